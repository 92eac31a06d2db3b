// Events, waits and the clock, threads, critical sections, interlocked
// operations and handle duplication.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <testkit/clock.h>
#include <win/win.h>

namespace {
using win::BOOL;
using win::FALSE;
using win::TRUE;

TEST(Events, AutoResetReleasesOneWaitManualStaysSet) {
  win::HANDLE automatic = win::CreateEventA(nullptr, FALSE, TRUE, nullptr);
  win::HANDLE manual = win::CreateEventA(nullptr, TRUE, TRUE, nullptr);
  // A zero timeout polls without blocking. The auto-reset event was created set, so this wait
  // succeeds and resets it, and the next one finds nothing.
  EXPECT_EQ(win::WaitForSingleObject(automatic, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(automatic, 0), win::WAIT_TIMEOUT);
  EXPECT_EQ(win::WaitForSingleObject(manual, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::WaitForSingleObject(manual, 0), win::WAIT_OBJECT_0);
  win::ResetEvent(manual);
  EXPECT_EQ(win::WaitForSingleObject(manual, 0), win::WAIT_TIMEOUT);
  win::SetEvent(automatic);
  EXPECT_EQ(win::WaitForSingleObject(automatic, 0), win::WAIT_OBJECT_0);
  win::CloseHandle(automatic);
  win::CloseHandle(manual);
  // The handle is closed, so the wait must fail rather than time out. The error code is read
  // straight afterwards, before another call can replace it.
  EXPECT_EQ(win::WaitForSingleObject(manual, 0), win::WAIT_FAILED);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(win::SetEvent(manual));
}

TEST(Waits, TimeOutUnderTheFakeClockMovesTheClockInsteadOfSleeping) {
  testkit::ClockScope scope;
  win::HANDLE never = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  win::DWORD t0 = win::GetTickCount();
  // No thread ever signals this event, so only the timeout can end the wait.
  EXPECT_EQ(win::WaitForSingleObject(never, 5000), win::WAIT_TIMEOUT);
  EXPECT_EQ(win::GetTickCount() - t0, 5000u);
  EXPECT_EQ(scope.clock().slept_ms(), 0u);  // advanced, not slept
  win::CloseHandle(never);
}

// Lives on the test's stack and is shared with the thread by pointer. The thread writes the plain
// result fields, and the test reads them only once its wait on the thread handle has succeeded.
struct Waiter {
  win::HANDLE event;
  win::DWORD timeout;
  win::DWORD result = 0;
  win::DWORD waited = 0;
};

win::DWORD wait_on_event(void* p) {
  auto* w = static_cast<Waiter*>(p);
  // Both ticks are taken inside the thread, so the difference covers the wait alone. Unsigned
  // subtraction stays right even if the tick count wraps between them.
  win::DWORD t0 = win::GetTickCount();
  w->result = win::WaitForSingleObject(w->event, w->timeout);
  w->waited = win::GetTickCount() - t0;
  return 0;
}

TEST(Waits, ThreadWaitingWithTimeOutIsWokenBySignal) {
  testkit::ClockScope scope;
  Waiter w{win::CreateEventA(nullptr, FALSE, FALSE, nullptr), 60000};
  win::HANDLE t = win::CreateThread(nullptr, 0, wait_on_event, &w, 0, nullptr);
  // The main thread's own wait runs out first (both threads are blocked, so
  // the clock jumps 1,000 ms); then it signals the waiting thread.
  win::HANDLE pause = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(win::WaitForSingleObject(pause, 1000), win::WAIT_TIMEOUT);
  win::SetEvent(w.event);
  // This limit is longer than the waiter's own 60,000 ms. A lost signal would therefore still let
  // the thread finish, and the failure would show in its result below.
  ASSERT_EQ(win::WaitForSingleObject(t, 120000), win::WAIT_OBJECT_0);
  EXPECT_EQ(w.result, win::WAIT_OBJECT_0);
  EXPECT_EQ(w.waited, 1000u);
  for (win::HANDLE h : {t, pause, w.event}) win::CloseHandle(h);
}

TEST(Waits, ThreadWaitingWithTimeOutTimesOutAtItsDeadline) {
  testkit::ClockScope scope;
  Waiter w{win::CreateEventA(nullptr, FALSE, FALSE, nullptr), 3000};
  win::HANDLE t = win::CreateThread(nullptr, 0, wait_on_event, &w, 0, nullptr);
  // This wait has no deadline, so the thread's 3,000 ms is the only one the clock can move to.
  ASSERT_EQ(win::WaitForSingleObject(t, win::INFINITE), win::WAIT_OBJECT_0);
  EXPECT_EQ(w.result, win::WAIT_TIMEOUT);
  EXPECT_EQ(w.waited, 3000u);
  win::CloseHandle(t);
  win::CloseHandle(w.event);
}

// The clock pointer is borrowed from the test's ClockScope, which is declared first and so
// outlives this struct. The flag is atomic because the main thread sets it while the driver polls
// it.
struct HandDriver {
  testkit::FakeClock* clock;
  std::atomic<bool> done{false};
};

win::DWORD drive_clock_by_hand(void* p) {
  // Counted and never blocked in host/win, this thread keeps host/win from
  // moving the clock: only its own steps can end the main thread's wait.
  auto* d = static_cast<HandDriver*>(p);
  // Each pass adds 100 ms, so a 500 ms wait needs about five. The yield gives the waiting thread a
  // chance to notice.
  while (!d->done.load()) {
    d->clock->advance(100);
    std::this_thread::yield();
  }
  return 0;
}

TEST(Waits, ClockMovedByHandEndsTheWait) {
  testkit::ClockScope scope;
  win::HANDLE never = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HandDriver d{&scope.clock()};
  win::HANDLE t = win::CreateThread(nullptr, 0, drive_clock_by_hand, &d, 0, nullptr);
  win::DWORD t0 = win::GetTickCount();
  EXPECT_EQ(win::WaitForSingleObject(never, 500), win::WAIT_TIMEOUT);
  // Only a lower bound holds here: the driver goes on stepping the clock between the end of the
  // wait and this reading.
  EXPECT_GE(win::GetTickCount() - t0, 500u);
  // Must come before the wait on the thread, whose loop has no other way to end.
  d.done = true;
  EXPECT_EQ(win::WaitForSingleObject(t, 10000), win::WAIT_OBJECT_0);
  win::CloseHandle(never);
  win::CloseHandle(t);
}

TEST(Waits, MultipleObjectsAnyTakesLowestAllTakesEveryOne) {
  win::HANDLE e[3];
  for (auto& h : e) h = win::CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // Signalled in reverse order, so that the first result shows the index deciding and not the
  // order of signalling.
  win::SetEvent(e[2]);
  win::SetEvent(e[1]);
  EXPECT_EQ(win::WaitForMultipleObjects(3, e, FALSE, 0), win::WAIT_OBJECT_0 + 1);
  // The previous wait reset only the event it reported, so e[2] is still set.
  EXPECT_EQ(win::WaitForMultipleObjects(3, e, FALSE, 0), win::WAIT_OBJECT_0 + 2);
  EXPECT_EQ(win::WaitForMultipleObjects(3, e, FALSE, 0), win::WAIT_TIMEOUT);
  // Wait-all takes nothing until every object is signalled at once.
  win::SetEvent(e[0]);
  win::SetEvent(e[1]);
  EXPECT_EQ(win::WaitForMultipleObjects(3, e, TRUE, 0), win::WAIT_TIMEOUT);
  EXPECT_EQ(win::WaitForSingleObject(e[0], 0), win::WAIT_OBJECT_0);  // still set
  // The check above consumed e[0], so it is set again. e[1] is still set from before, because the
  // failed wait-all left it alone.
  win::SetEvent(e[0]);
  win::SetEvent(e[2]);
  EXPECT_EQ(win::WaitForMultipleObjects(3, e, TRUE, 0), win::WAIT_OBJECT_0);
  for (auto& h : e) EXPECT_EQ(win::WaitForSingleObject(h, 0), win::WAIT_TIMEOUT);
  // One invalid handle fails the whole call, even beside a valid one.
  win::HANDLE bad[2] = {e[0], reinterpret_cast<win::HANDLE>(0x7777)};
  EXPECT_EQ(win::WaitForMultipleObjects(2, bad, FALSE, 0), win::WAIT_FAILED);
  for (auto& h : e) win::CloseHandle(h);
}

struct Worker {
  win::HANDLE go;
  win::DWORD id_seen = 0;
};

win::DWORD work(void* p) {
  auto* w = static_cast<Worker*>(p);
  // Recorded before blocking, so the test can compare it with the id that CreateThread reported.
  w->id_seen = win::GetCurrentThreadId();
  win::WaitForSingleObject(w->go, win::INFINITE);
  return 42;
}

TEST(Threads, ExitCodeHandleSignalAndWatchdogList) {
  testkit::ClockScope scope;
  Worker w{win::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  win::DWORD id = 0;
  // Starting suspended holds the thread still while its exit code, list entry and priority are
  // checked.
  win::HANDLE t = win::CreateThread(nullptr, 0, work, &w, win::CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  win::DWORD code = 0;
  EXPECT_TRUE(win::GetExitCodeThread(t, &code));
  EXPECT_EQ(code, win::STILL_ACTIVE);
  bool listed = false;
  for (auto& info : win::live_threads()) listed |= info.id == id && info.start == work && info.parameter == &w;
  EXPECT_TRUE(listed);
  EXPECT_EQ(win::WaitForSingleObject(t, 0), win::WAIT_TIMEOUT);
  EXPECT_TRUE(win::SetThreadPriority(t, win::THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(win::GetThreadPriority(t), win::THREAD_PRIORITY_LOWEST);
  // The return value is the suspend count before the call: 1 means this call set the thread
  // running, 0 that it was already running.
  EXPECT_EQ(win::ResumeThread(t), 1u);
  EXPECT_EQ(win::ResumeThread(t), 0u);
  // The event is manual-reset, so it does not matter whether the thread has reached its wait yet.
  win::SetEvent(w.go);
  ASSERT_EQ(win::WaitForSingleObject(t, 60000), win::WAIT_OBJECT_0);
  EXPECT_EQ(w.id_seen, id);
  EXPECT_TRUE(win::GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  // The thread leaves the list when it ends, although its handle is still open.
  for (auto& info : win::live_threads()) EXPECT_NE(info.id, id);
  win::CloseHandle(t);
  win::CloseHandle(w.go);
}

struct Shared {
  win::CRITICAL_SECTION cs;
  long counter = 0;  // guarded by cs only
  win::HANDLE held;
  win::HANDLE release;
  // Starts as TRUE so that a FALSE can only have come from the thread.
  win::BOOL try_result = TRUE;
};

win::DWORD add_many(void* p) {
  auto* s = static_cast<Shared*>(p);
  for (int i = 0; i < 20000; ++i) {
    win::EnterCriticalSection(&s->cs);
    // Each enter needs its own leave; one leave too few would keep the other thread out for good.
    win::EnterCriticalSection(&s->cs);  // recursion
    ++s->counter;
    win::LeaveCriticalSection(&s->cs);
    win::LeaveCriticalSection(&s->cs);
  }
  return 0;
}

win::DWORD try_while_held(void* p) {
  auto* s = static_cast<Shared*>(p);
  s->try_result = win::TryEnterCriticalSection(&s->cs);
  return 0;
}

TEST(CriticalSections, ExcludeOtherThreadsAndNest) {
  testkit::ClockScope scope;
  Shared s;
  win::InitializeCriticalSection(&s.cs);
  win::HANDLE a = win::CreateThread(nullptr, 0, add_many, &s, 0, nullptr);
  win::HANDLE b = win::CreateThread(nullptr, 0, add_many, &s, 0, nullptr);
  win::HANDLE both[2] = {a, b};
  ASSERT_EQ(win::WaitForMultipleObjects(2, both, TRUE, 600000), win::WAIT_OBJECT_0);
  // Two threads add 20,000 each. Without exclusion, overlapping increments could be lost and the
  // sum would fall short.
  EXPECT_EQ(s.counter, 40000);
  win::EnterCriticalSection(&s.cs);
  // The attempt needs another thread, since the owner may enter again. It returns at once instead
  // of blocking, so waiting for it while holding the section cannot deadlock.
  win::HANDLE c = win::CreateThread(nullptr, 0, try_while_held, &s, 0, nullptr);
  ASSERT_EQ(win::WaitForSingleObject(c, 60000), win::WAIT_OBJECT_0);
  EXPECT_FALSE(s.try_result);
  win::LeaveCriticalSection(&s.cs);
  win::DeleteCriticalSection(&s.cs);
  for (win::HANDLE h : {a, b, c}) win::CloseHandle(h);
}

TEST(Interlocked, ReturnValuesAsDocumented) {
  volatile win::LONG v = 5;
  // Increment and decrement return the new value; the exchange calls below return the old one.
  EXPECT_EQ(win::InterlockedIncrement(&v), 6);
  EXPECT_EQ(win::InterlockedDecrement(&v), 5);
  EXPECT_EQ(win::InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(win::InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  // The new value comes before the comparand: 12 is compared with 7, so 1 is not stored.
  EXPECT_EQ(win::InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(v, 12);
  EXPECT_EQ(win::InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  int x = 0, y = 0;
  void* volatile p = &x;
  EXPECT_EQ(win::InterlockedCompareExchangePointer(&p, &y, &x), &x);
  EXPECT_EQ(p, &y);
}

TEST(Handles, DuplicateRefersToTheSameObject) {
  win::HANDLE e = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  win::HANDLE copy = nullptr;
  ASSERT_TRUE(win::DuplicateHandle(win::GetCurrentProcess(), e, win::GetCurrentProcess(), &copy, 0,
                                   FALSE, win::DUPLICATE_SAME_ACCESS));
  EXPECT_NE(copy, e);
  win::SetEvent(copy);
  // Manual reset keeps the event set after this wait, so the copy can be checked again below.
  EXPECT_EQ(win::WaitForSingleObject(e, 0), win::WAIT_OBJECT_0);
  win::CloseHandle(e);
  EXPECT_EQ(win::WaitForSingleObject(copy, 0), win::WAIT_OBJECT_0);  // the object lives on
  // The source handle is closed, so this fails. It must leave copy as it was, because the next
  // line closes that handle.
  EXPECT_FALSE(win::DuplicateHandle(win::GetCurrentProcess(), e, win::GetCurrentProcess(), &copy, 0,
                                    FALSE, win::DUPLICATE_SAME_ACCESS));
  EXPECT_TRUE(win::CloseHandle(copy));
  EXPECT_FALSE(win::CloseHandle(copy));
}

TEST(Time, PerformanceCounterFollowsTheClock) {
  testkit::ClockScope scope;
  win::LARGE_INTEGER f, a, b;
  ASSERT_TRUE(win::QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 1000000);
  win::QueryPerformanceCounter(&a);
  win::Sleep(5);
  win::QueryPerformanceCounter(&b);
  // At 1,000,000 counts a second, 5 ms is 5 x 1,000 counts. The exact match relies on the fake
  // clock.
  EXPECT_EQ(b.QuadPart - a.QuadPart, 5000);
}

}  // namespace
