// Message queues: cross-thread sends, the order in which messages come, the
// WM_QUIT rule, timers and waits on the clock, spin-wait pumping, and input.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include <testkit/clock.h>
#include <win/win.h>
#include "window_fixture.h"

namespace {
using namespace wintest;

// Exercises message queues with windows on the test's thread and on helper threads, whose
// procedures record what reaches them for comparison with the expected order. Helpers find their
// data through a pointer set before they start, and an event tells the test that their window
// exists. Where a ClockScope is in force, waits run on its clock, so elapsed ticks can be compared
// exactly. Data shared with a helper is mostly local to the test, so the thread must have ended
// before the test returns.
HWND make(const char* cls, win::DWORD style = 0) {
  return win::CreateWindowExA(0, cls, "", style, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
}

// --- cross-thread SendMessage ------------------------------------------------

struct Pair {
  // Belongs to the test's own thread, while b belongs to the helper thread.
  HWND a = nullptr;
  HWND b = nullptr;
  // Set once b holds its window; until then the test must not use b.
  win::HANDLE ready = nullptr;
  win::HANDLE go = nullptr;
  // Atomic because one thread writes them and another reads them. Zero means the procedure has not
  // run for that message.
  std::atomic<win::DWORD> a_ran_on{0};
  std::atomic<win::DWORD> b_ran_on{0};
};
// Points to a local of the running test, so it is set before the threads start and is valid until
// that test returns.
Pair* pair;

LRESULT a_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == win::WM_USER + 2) {
    // Shows on which thread the nested send is served. It has to be the one that owns the window,
    // even though that thread is blocked in a send of its own.
    pair->a_ran_on = win::GetCurrentThreadId();
    return 7;
  }
  return win::DefWindowProcA(h, m, w, l);
}

LRESULT b_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == win::WM_USER + 1) {
    pair->b_ran_on = win::GetCurrentThreadId();
    // Sends back to the first thread's window while that thread is blocked
    // in its own send to us.
    return win::SendMessageA(pair->a, win::WM_USER + 2, 0, 0) + 100 + static_cast<LRESULT>(w);
  }
  if (m == win::WM_DESTROY) {
    // The code travels in WM_QUIT's wParam, which window_loop returns, and so becomes the thread's
    // exit code.
    win::PostQuitMessage(5);
    return 0;
  }
  return win::DefWindowProcA(h, m, w, l);
}

// Makes a window of `cls` on the calling thread, signals `ready` and runs the
// message loop until WM_QUIT; answers its code.
win::DWORD window_loop(const char* cls, HWND* made, win::HANDLE ready) {
  *made = make(cls);
  // Signalled after the handle is stored, so whoever waits on the event finds it filled in.
  win::SetEvent(ready);
  win::MSG msg;
  while (win::GetMessageA(&msg, nullptr, 0, 0) > 0) win::DispatchMessageA(&msg);
  // GetMessageA fills msg for WM_QUIT too, although it returns 0, so wParam can still be read
  // after the loop.
  return static_cast<win::DWORD>(msg.wParam);
}

// Waits `ms` on the clock (a fake clock moves on once every thread waits).
void sleep_on_clock(win::DWORD ms) {
  // Nothing sets this event, so the wait ends by running out of time.
  win::HANDLE never = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  win::WaitForSingleObject(never, ms);
  win::CloseHandle(never);
}

win::DWORD b_loop(void*) { return window_loop("MsgB", &pair->b, pair->ready); }

TEST(SendMessage, OwnerAnswersWhileTheSenderServesItsOwnSends) {
  testkit::ClockScope scope;
  ensure_class("MsgA", a_proc);
  ensure_class("MsgB", b_proc);
  Pair p;
  pair = &p;
  p.a = make("MsgA");
  p.ready = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  win::DWORD b_id = 0;
  win::HANDLE t = win::CreateThread(nullptr, 0, b_loop, nullptr, 0, &b_id);
  ASSERT_EQ(win::WaitForSingleObject(p.ready, 60000), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::GetWindowThreadProcessId(p.b, nullptr), b_id);

  // The reply shows the whole round trip: a_proc answers 7, b_proc adds 100 and the wParam 3,
  // which makes 110. If the blocked sender did not serve incoming sends, the two threads would
  // wait for each other.
  EXPECT_EQ(win::SendMessageA(p.b, win::WM_USER + 1, 3, 0), 110);
  EXPECT_EQ(p.b_ran_on.load(), b_id);
  EXPECT_EQ(p.a_ran_on.load(), win::GetCurrentThreadId());
  // Another thread's window cannot be destroyed from here.
  EXPECT_FALSE(win::DestroyWindow(p.b));
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);

  // The default handling of WM_CLOSE destroys the window on its own thread. That leads to
  // WM_DESTROY, the quit code 5 and the end of the loop.
  win::PostMessageA(p.b, win::WM_CLOSE, 0, 0);
  ASSERT_EQ(win::WaitForSingleObject(t, 60000), win::WAIT_OBJECT_0);
  win::DWORD code = 0;
  win::GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 5u);  // WM_QUIT carried PostQuitMessage's code
  EXPECT_FALSE(win::IsWindow(p.b));
  win::DestroyWindow(p.a);
  win::CloseHandle(t);
  win::CloseHandle(p.ready);
}

win::DWORD make_and_leave(void*) {
  pair->b = make("MsgB");
  win::SetEvent(pair->ready);
  // Waits on an event without looking at its messages, so a send to b stays pending until the
  // thread ends.
  win::WaitForSingleObject(pair->go, win::INFINITE);
  return 0;  // ends with a send still waiting for it
}

win::DWORD release_later(void*) {
  sleep_on_clock(50);  // runs out once every thread waits
  // On the fake clock the 50 ms pass once the sender is blocked as well. The owner is therefore
  // let go while the send is already waiting for it.
  win::SetEvent(pair->go);
  return 0;
}

TEST(SendMessage, SendToAThreadThatEndsReturnsZero) {
  testkit::ClockScope scope;
  ensure_class("MsgB", b_proc);
  Pair p;
  pair = &p;
  p.ready = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  p.go = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  win::HANDLE owner = win::CreateThread(nullptr, 0, make_and_leave, nullptr, 0, nullptr);
  ASSERT_EQ(win::WaitForSingleObject(p.ready, 60000), win::WAIT_OBJECT_0);
  win::HANDLE releaser = win::CreateThread(nullptr, 0, release_later, nullptr, 0, nullptr);
  // The owner ends without running b_proc, so the sender is released with 0 instead of hanging.
  // The untouched b_ran_on below confirms that the procedure did not run.
  EXPECT_EQ(win::SendMessageA(p.b, win::WM_USER + 1, 0, 0), 0);
  EXPECT_EQ(win::WaitForSingleObject(owner, 60000), win::WAIT_OBJECT_0);
  EXPECT_FALSE(win::IsWindow(p.b));
  EXPECT_EQ(p.b_ran_on.load(), 0u);
  // The window went with its thread, so there is no queue left to post to.
  EXPECT_FALSE(win::PostMessageA(p.b, win::WM_USER, 0, 0));
  win::WaitForSingleObject(releaser, 60000);
  for (win::HANDLE h : {owner, releaser, p.ready, p.go}) win::CloseHandle(h);
}

// --- the order of messages ---------------------------------------------------

std::vector<std::string> seen;  // by the window procedure, on the main thread

LRESULT order_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // A sent message goes straight to the window procedure and does not come out of GetMessageA, so
  // it has to be recorded here rather than in the loop.
  if (m == win::WM_USER + 50) seen.push_back("sent");
  if (m == win::WM_CHAR) seen.push_back(std::string("char ") + static_cast<char>(w));
  return win::DefWindowProcA(h, m, w, l);
}

struct SendArgs {
  HWND to;
  UINT message;
};

win::DWORD send_one(void* p) {
  auto* a = static_cast<SendArgs*>(p);
  win::SendMessageA(a->to, a->message, 0, 0);
  return 0;
}

// Gives a message a readable name together with its wParam, which tells the two WM_USER posts
// apart and shows the key, the timer id or the quit code.
std::string name_of(const win::MSG& m) {
  switch (m.message) {
    case win::WM_USER: return "posted " + std::to_string(m.wParam);
    case win::WM_KEYDOWN: return "key " + std::to_string(m.wParam);
    case win::WM_QUIT: return "quit " + std::to_string(m.wParam);
    case win::WM_PAINT: return "paint";
    case win::WM_TIMER: return "timer " + std::to_string(m.wParam);
    default: return "other " + std::to_string(m.message);
  }
}

TEST(MessageOrder, SentPostedInputQuitPaintTimers) {
  testkit::ClockScope scope;
  ensure_class("Order", order_proc);
  seen.clear();
  HWND w = make("Order", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE);  // waits to be painted
  win::SetFocus(w);
  ASSERT_EQ(win::SetTimer(w, 9, 100, nullptr), 9u);
  // 150 ms is past the timer's 100 ms, so it is due before anything else is queued and still has
  // to come last.
  scope.clock().advance(150);  // the timer is due
  ASSERT_TRUE(win::inject_key(win::VK_F5, true));
  win::PostMessageA(w, win::WM_USER, 1, 0);
  // Called between the two posts on purpose: the quit must wait for the second one although it was
  // asked for earlier.
  win::PostQuitMessage(3);
  win::PostMessageA(w, win::WM_USER, 2, 0);
  SendArgs args{w, win::WM_USER + 50};
  win::HANDLE sender = win::CreateThread(nullptr, 0, send_one, &args, 0, nullptr);
  // With no handles to wait for, WAIT_OBJECT_0 stands for the queue itself. This makes sure that
  // the other thread's send has arrived before the loop starts.
  ASSERT_EQ(win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 60000, win::QS_SENDMESSAGE), win::WAIT_OBJECT_0);

  std::vector<std::string> taken;
  for (int i = 0; i < 6; ++i) {
    win::MSG m;
    win::BOOL r = win::GetMessageA(&m, nullptr, 0, 0);
    // GetMessageA returns 0 for WM_QUIT and for no other message in this sequence.
    EXPECT_EQ(r == 0, m.message == win::WM_QUIT);
    taken.push_back(name_of(m));
    if (m.message == win::WM_PAINT) {
      // WM_PAINT stays until the window is validated.
      win::MSG again;
      // Even PM_REMOVE does not take WM_PAINT away, because it stands for the window's update
      // region. The dispatch further down lets the default procedure validate the window; without
      // that the loop would get paint again and not reach the timer.
      ASSERT_TRUE(win::PeekMessageA(&again, nullptr, 0, 0, win::PM_REMOVE));
      EXPECT_EQ(again.message, win::WM_PAINT);
    }
    if (m.message != win::WM_QUIT) win::DispatchMessageA(&m);
    // The send was served inside the first GetMessageA, before that call returned "posted 1".
    if (i == 0) {
      EXPECT_EQ(seen, std::vector<std::string>{"sent"});
    }
  }
  // Posted messages come before input, although the key was injected first. 116 is VK_F5.
  EXPECT_EQ(taken, (std::vector<std::string>{"posted 1", "posted 2", "key 116", "quit 3", "paint", "timer 9"}));
  win::MSG none;
  EXPECT_FALSE(win::PeekMessageA(&none, nullptr, 0, 0, win::PM_REMOVE));
  // Lets the key go and takes its message, so that neither a held F5 nor a leftover release
  // reaches a later test.
  win::inject_key(win::VK_F5, false);
  win::PeekMessageA(&none, nullptr, 0, 0, win::PM_REMOVE);
  EXPECT_EQ(win::WaitForSingleObject(sender, 60000), win::WAIT_OBJECT_0);
  win::CloseHandle(sender);
  win::DestroyWindow(w);
}

TEST(MessageOrder, PostedQuitIsAnOrdinaryMessageAndFiltersApply) {
  ensure_class("Order", order_proc);
  HWND parent = make("Order");
  HWND child = win::CreateWindowExA(0, "Order", "", win::WS_CHILD, 0, 0, 5, 5, parent, nullptr, nullptr, nullptr);
  HWND other = make("Order");
  win::PostMessageA(other, win::WM_USER + 7, 0, 0);
  // Posted as a message, WM_QUIT keeps its place in the queue. PostQuitMessage instead holds it
  // back until the posted messages have been taken.
  win::PostMessageA(nullptr, win::WM_QUIT, 8, 0);
  win::PostMessageA(child, win::WM_USER + 3, 0, 0);
  win::PostMessageA(parent, win::WM_USER + 1, 0, 0);
  win::MSG m;
  // A window filter takes the window and its descendants, in posting order.
  ASSERT_TRUE(win::PeekMessageA(&m, parent, 0, 0, win::PM_REMOVE));
  // The child's message was posted before the parent's, so it comes first. The earlier message for
  // the other window is passed over and stays queued.
  EXPECT_EQ(m.hwnd, child);
  ASSERT_TRUE(win::PeekMessageA(&m, nullptr, win::WM_USER + 1, win::WM_USER + 1, win::PM_REMOVE));
  EXPECT_EQ(m.hwnd, parent);
  // With no filter the rest comes in posting order: first the other window's message, then the
  // WM_QUIT, for which GetMessageA still answers FALSE.
  EXPECT_EQ(win::GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, win::WM_USER + 7u);
  EXPECT_EQ(win::GetMessageA(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, win::WM_QUIT);
  EXPECT_EQ(m.wParam, 8u);
  // A handle that names no window gives -1, which is not zero. A loop that tests for zero alone
  // would go on, which is why window_loop tests for a value above 0.
  EXPECT_EQ(win::GetMessageA(&m, reinterpret_cast<HWND>(0x123), 0, 0), -1);
  win::DestroyWindow(parent);
  win::DestroyWindow(other);
}

// PostQuitMessage's WM_QUIT comes through any message range, after the
// posted messages in that range; a window filter never takes it.
TEST(MessageOrder, QuitComesThroughAnyRangeButNotThroughAWindowFilter) {
  ensure_class("Order", order_proc);
  HWND w = make("Order");
  const UINT key = win::WM_USER + 50;
  // Called before both posts, yet the message inside the range must still be returned ahead of it.
  win::PostQuitMessage(5);
  win::PostMessageA(w, win::WM_USER + 1, 0, 0);  // outside the range: does not hold WM_QUIT back
  win::PostMessageA(w, key, 0, 0);
  win::MSG m;
  ASSERT_TRUE(win::PeekMessageA(&m, nullptr, key, key, win::PM_REMOVE));
  EXPECT_EQ(m.message, key);
  EXPECT_FALSE(win::PeekMessageA(&m, w, key, key, win::PM_REMOVE));
  // The window filter keeps WM_QUIT out even when the range asks for exactly that message.
  EXPECT_FALSE(win::PeekMessageA(&m, w, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
  // PM_NOREMOVE leaves the quit pending, since the checks that follow need to find it again.
  ASSERT_TRUE(win::PeekMessageA(&m, nullptr, key, key, win::PM_NOREMOVE));
  EXPECT_EQ(m.message, win::WM_QUIT);
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(m.wParam, 5u);
  // (HWND)-1 takes what has no window, WM_QUIT among it.
  ASSERT_TRUE(win::PeekMessageA(&m, reinterpret_cast<HWND>(-1), win::WM_PAINT, win::WM_PAINT, win::PM_NOREMOVE));
  EXPECT_EQ(m.message, win::WM_QUIT);
  // GetMessage with the range returns it at once, and takes it.
  EXPECT_EQ(win::GetMessageA(&m, nullptr, key, key), FALSE);
  EXPECT_EQ(m.message, win::WM_QUIT);
  EXPECT_EQ(m.wParam, 5u);
  // The quit was taken by the GetMessageA above and does not come twice. The message outside the
  // range was passed over and is still there for the next call.
  EXPECT_FALSE(win::PeekMessageA(&m, nullptr, key, key, win::PM_REMOVE));
  ASSERT_TRUE(win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(m.message, win::WM_USER + 1u);
  win::DestroyWindow(w);
}

struct RangeWait {
  HWND w = nullptr;
  win::HANDLE ready = nullptr;
  // GetMessageA does not return -2, so a thread that did not get that far cannot be mistaken for
  // one that received WM_QUIT.
  win::BOOL got = -2;
  win::MSG m{};
};

// Waits in GetMessage for one message number while a WM_QUIT is pending.
win::DWORD wait_in_range(void* p) {
  auto* r = static_cast<RangeWait*>(p);
  r->w = make("Order");
  win::SetEvent(r->ready);
  // Has to be called on this thread, because PostQuitMessage acts on the queue of its caller.
  win::PostQuitMessage(9);
  r->got = win::GetMessageA(&r->m, nullptr, win::WM_USER + 50, win::WM_USER + 50);
  return 0;
}

TEST(MessageOrder, GetMessageWithARangeDoesNotWaitPastQuit) {
  testkit::ClockScope scope;
  ensure_class("Order", order_proc);
  RangeWait r;
  r.ready = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  win::HANDLE t = win::CreateThread(nullptr, 0, wait_in_range, &r, 0, nullptr);
  ASSERT_EQ(win::WaitForSingleObject(r.ready, 60000), win::WAIT_OBJECT_0);
  if (win::WaitForSingleObject(t, 60000) != win::WAIT_OBJECT_0) {
    ADD_FAILURE() << "GetMessage waited past WM_QUIT";
    // The thread writes into r, a local of this test, so it must be brought to an end even after a
    // failure. A message inside its range makes GetMessageA return.
    win::PostMessageA(r.w, win::WM_USER + 50, 0, 0);  // lets the thread end
    win::WaitForSingleObject(t, win::INFINITE);
  }
  EXPECT_EQ(r.got, FALSE);
  EXPECT_EQ(r.m.message, win::WM_QUIT);
  EXPECT_EQ(r.m.wParam, 9u);
  win::CloseHandle(t);
  win::CloseHandle(r.ready);
}

// --- timers and waits on the clock -------------------------------------------

std::vector<win::UINT_PTR> fired;
void on_timer(HWND, UINT m, win::UINT_PTR id, win::DWORD) {
  if (m == win::WM_TIMER) fired.push_back(id);
}

TEST(Timers, GetMessageWaitsOnTheClockForTheNextTimer) {
  testkit::ClockScope scope;
  ensure_class("Order", order_proc);
  HWND w = make("Order");
  win::SetTimer(w, 1, 500, nullptr);
  win::DWORD t0 = win::GetTickCount();
  win::MSG m;
  ASSERT_TRUE(win::GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, win::WM_TIMER);
  EXPECT_EQ(m.wParam, 1u);
  // Exactly 500, because the clock moves on to the timer's due time while the thread waits.
  EXPECT_EQ(win::GetTickCount() - t0, 500u);
  ASSERT_TRUE(win::GetMessageA(&m, nullptr, 0, 0));
  // The timer repeats without being set again, so the second message comes at twice the period.
  EXPECT_EQ(win::GetTickCount() - t0, 1000u);
  EXPECT_TRUE(win::KillTimer(w, 1));
  EXPECT_FALSE(win::KillTimer(w, 1));
  // Ten periods pass after the timer was killed, and still no message may appear.
  scope.clock().advance(5000);
  EXPECT_FALSE(win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE));

  // A timer without a window calls its procedure through DispatchMessage.
  fired.clear();
  // Without a window the id passed in is not used. The system picks one, and KillTimer below needs
  // that returned value.
  win::UINT_PTR id = win::SetTimer(nullptr, 0, 200, on_timer);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(win::GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.hwnd, nullptr);
  win::DispatchMessageA(&m);
  EXPECT_EQ(fired, std::vector<win::UINT_PTR>{id});
  win::KillTimer(nullptr, id);
  win::DestroyWindow(w);
}

// A window's timers are set by its own thread: another thread is refused,
// and no timer reaches the owner waiting in GetMessage; the owner's own
// SetTimer is delivered within its period.
struct TimerOwner {
  HWND w = nullptr;
  win::HANDLE ready = nullptr;
  // Written on the owner's thread and read by the test after a send to that thread has returned,
  // which keeps the two accesses apart.
  std::vector<std::pair<win::UINT_PTR, win::DWORD>> timers;  // id, tick, on the owner's thread
};
TimerOwner* timer_owner;

LRESULT timer_owner_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // SetTimer returns the id it was given, so the reply to the send shows whether it worked: 8 in
  // gives 8 out.
  if (m == win::WM_USER + 2) return static_cast<LRESULT>(win::SetTimer(h, w, 10, nullptr));
  if (m == win::WM_TIMER) {
    timer_owner->timers.emplace_back(w, win::GetTickCount());
    // Killed at its first tick, so a 10 ms timer leaves one entry although the test waits 1000 ms.
    win::KillTimer(h, w);
  }
  if (m == win::WM_DESTROY) win::PostQuitMessage(0);
  return win::DefWindowProcA(h, m, w, l);
}

win::DWORD timer_owner_loop(void*) {
  return window_loop("TimerOwner", &timer_owner->w, timer_owner->ready);
}

TEST(Timers, OnlyTheWindowsThreadSetsItsTimers) {
  testkit::ClockScope scope;
  ensure_class("TimerOwner", timer_owner_proc);
  TimerOwner o;
  timer_owner = &o;
  o.ready = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  win::HANDLE t = win::CreateThread(nullptr, 0, timer_owner_loop, nullptr, 0, nullptr);
  ASSERT_EQ(win::WaitForSingleObject(o.ready, 60000), win::WAIT_OBJECT_0);
  win::SendMessageA(o.w, win::WM_NULL, 0, 0);  // answered from inside its GetMessage

  // Clears any older error, so the code read below must come from the refused SetTimer.
  win::SetLastError(0);
  EXPECT_EQ(win::SetTimer(o.w, 7, 10, nullptr), 0u);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  // A hundred times the refused timer's period, long enough for a tick to show if the timer had
  // been set after all.
  sleep_on_clock(1000);
  win::SendMessageA(o.w, win::WM_NULL, 0, 0);  // the owner looked at its queue again
  EXPECT_TRUE(o.timers.empty());

  // Asked through a message, the owner sets it; it comes 10 ms later.
  win::DWORD t0 = win::GetTickCount();
  EXPECT_EQ(win::SendMessageA(o.w, win::WM_USER + 2, 8, 0), 8);
  sleep_on_clock(1000);
  win::SendMessageA(o.w, win::WM_NULL, 0, 0);
  ASSERT_EQ(o.timers.size(), 1u);
  EXPECT_EQ(o.timers[0].first, 8u);
  // The send takes no time on the fake clock, so t0 is also the moment at which the timer was set.
  EXPECT_EQ(o.timers[0].second - t0, 10u);

  win::PostMessageA(o.w, win::WM_CLOSE, 0, 0);
  EXPECT_EQ(win::WaitForSingleObject(t, 60000), win::WAIT_OBJECT_0);
  win::CloseHandle(t);
  win::CloseHandle(o.ready);
}

struct DelayedPost {
  HWND to;
  win::DWORD after;
};

win::DWORD post_later(void* p) {
  auto* d = static_cast<DelayedPost*>(p);
  // Runs on the clock, so the post comes once the main thread is in its own wait.
  sleep_on_clock(d->after);
  win::PostMessageA(d->to, win::WM_USER, 0, 0);
  return 0;
}

TEST(MsgWait, WakesForNewQueueActivityObjectsAndTimeOuts) {
  testkit::ClockScope scope;
  ensure_class("Order", order_proc);
  HWND w = make("Order");
  win::MSG m;
  // Looks at the queue without taking anything, so activity left from making the window does not
  // end the first wait early.
  win::PeekMessageA(&m, nullptr, 0, 0, win::PM_NOREMOVE);

  // The main loop's 1 ms wait on an empty queue.
  win::DWORD t0 = win::GetTickCount();
  // Here a timeout is the expected answer, and the clock has moved by exactly the 1 ms asked for.
  EXPECT_EQ(win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, win::QS_ALLINPUT), win::WAIT_TIMEOUT);
  EXPECT_EQ(win::GetTickCount() - t0, 1u);

  // A message posted by another thread 100 ms later.
  DelayedPost d{w, 100};
  t0 = win::GetTickCount();
  win::HANDLE t = win::CreateThread(nullptr, 0, post_later, &d, 0, nullptr);
  // Ends after the poster's 100 ms, well short of its own limit of 10000.
  EXPECT_EQ(win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, win::QS_ALLINPUT), win::WAIT_OBJECT_0);
  EXPECT_EQ(win::GetTickCount() - t0, 100u);
  win::WaitForSingleObject(t, 60000);
  win::CloseHandle(t);

  // A message already looked at does not wake the wait again; nor does one
  // outside the wake mask.
  ASSERT_TRUE(win::PeekMessageA(&m, nullptr, 0, 0, win::PM_NOREMOVE));
  // The posted message is still in the queue, but the peek has marked it as seen. The wait answers
  // to new arrivals, so it runs its full 50 ms.
  EXPECT_EQ(win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, win::QS_ALLINPUT), win::WAIT_TIMEOUT);
  win::PostMessageA(w, win::WM_USER, 0, 0);
  // A posted message is not key input, so this mask does not react to it. The wait leaves it
  // unseen, which is why the same message satisfies the next wait.
  EXPECT_EQ(win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, win::QS_KEY), win::WAIT_TIMEOUT);
  EXPECT_EQ(win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, win::QS_POSTMESSAGE), win::WAIT_OBJECT_0);
  // Empties the queue so that the waits below start with nothing in it.
  while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) {
  }

  // An object before the queue; a timer falling due.
  win::HANDLE e = win::CreateEventA(nullptr, FALSE, TRUE, nullptr);
  // The event starts signalled and resets itself, so this wait uses up its signal. In the next
  // wait it stays quiet, and the result WAIT_OBJECT_0 + 1, one past the single handle, means the
  // queue.
  EXPECT_EQ(win::MsgWaitForMultipleObjects(1, &e, FALSE, 50, win::QS_ALLINPUT), win::WAIT_OBJECT_0);
  win::SetTimer(w, 4, 30, nullptr);
  t0 = win::GetTickCount();
  EXPECT_EQ(win::MsgWaitForMultipleObjects(1, &e, FALSE, 1000, win::QS_TIMER), win::WAIT_OBJECT_0 + 1);
  EXPECT_EQ(win::GetTickCount() - t0, 30u);
  win::CloseHandle(e);
  win::DestroyWindow(w);
}

// --- a thread idle in its message wait ------------------------------------------

struct Busy {
  HWND w = nullptr;
  // The handler sets entered when it has begun and then holds the thread until release is set,
  // which gives the test a stretch in which a message is surely being handled.
  win::HANDLE ready = nullptr, entered = nullptr, release = nullptr;
};
Busy* busy;

LRESULT busy_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == win::WM_USER) {
    win::SetEvent(busy->entered);
    // Blocks without serving messages, so the thread stays inside this handler with its queue
    // already empty.
    win::WaitForSingleObject(busy->release, win::INFINITE);
    return 0;
  }
  if (m == win::WM_DESTROY) {
    win::PostQuitMessage(0);
    return 0;
  }
  return win::DefWindowProcA(h, m, w, l);
}
win::DWORD busy_loop(void*) { return window_loop("Busy", &busy->w, busy->ready); }
win::DWORD busy_main_loop(void*) {
  // The program's loop: take what is there, then wait 1 ms for more.
  busy->w = make("Busy");
  win::SetEvent(busy->ready);
  for (;;) {
    win::MSG m;
    while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) {
      // PeekMessageA reports WM_QUIT like any other message and returns TRUE, so this loop has to
      // look for it itself.
      if (m.message == win::WM_QUIT) return 0;
      win::DispatchMessageA(&m);
    }
    win::MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, win::QS_ALLINPUT);
  }
}

// Polls in real time, since no fake clock is in force here. The thread signals ready before it
// enters its wait, so asking once could be too early. It gives up after 30000 tries of at least
// about a millisecond.
bool becomes_idle(win::DWORD thread) {
  for (int i = 0; i < 30000; ++i) {
    if (win::queue_idle(thread)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(QueueIdle, AThreadHandlingAMessageIsNotIdleThoughItsQueueIsEmpty) {
  ensure_class("Busy", busy_proc);
  // Runs the same checks on a thread blocked in GetMessageA and on one that keeps waking from a 1
  // ms wait.
  for (auto loop : {busy_loop, busy_main_loop}) {
    Busy b;
    busy = &b;
    b.ready = win::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    b.entered = win::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    b.release = win::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    win::DWORD id = 0;
    win::HANDLE t = win::CreateThread(nullptr, 0, loop, nullptr, 0, &id);
    ASSERT_EQ(win::WaitForSingleObject(b.ready, 60000), win::WAIT_OBJECT_0);
    EXPECT_TRUE(becomes_idle(id)) << "waiting with nothing queued";

    win::PostMessageA(b.w, win::WM_USER, 0, 0);
    ASSERT_EQ(win::WaitForSingleObject(b.entered, 60000), win::WAIT_OBJECT_0);
    EXPECT_FALSE(win::queue_idle(id)) << "the message left the queue but is still being handled";
    // Now something is queued as well. It cannot be taken until the handler returns, so the thread
    // counts as busy on both grounds.
    win::PostMessageA(b.w, win::WM_USER + 1, 0, 0);
    EXPECT_FALSE(win::queue_idle(id));
    win::SetEvent(b.release);
    EXPECT_TRUE(becomes_idle(id)) << "back in its wait once both are handled";

    // The thread has to end before b leaves scope, because its window procedure goes through the
    // pointer to it.
    win::PostMessageA(b.w, win::WM_CLOSE, 0, 0);
    EXPECT_EQ(win::WaitForSingleObject(t, 60000), win::WAIT_OBJECT_0);
    EXPECT_TRUE(win::queue_idle(id)) << "a thread without a queue";
    for (win::HANDLE h : {t, b.ready, b.entered, b.release}) win::CloseHandle(h);
  }
}

// --- pumping in spin waits -----------------------------------------------------

int handled = 0;
LRESULT count_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Counts the messages the test sends and posts itself and leaves out system messages such as
  // those of window creation.
  if (m >= win::WM_USER) ++handled;
  return win::DefWindowProcA(h, m, w, l);
}

TEST(SpinWaitPump, DispatchesSentPostedAndLeavesPaintAndQuit) {
  testkit::ClockScope scope;
  ensure_class("Count", count_proc);
  handled = 0;
  HWND w = make("Count", win::WS_VISIBLE);
  win::PostMessageA(w, win::WM_USER, 0, 0);
  win::PostMessageA(w, win::WM_USER + 1, 0, 0);
  win::set_message_pump([] { return 1; });
  // The hook's return value is added to the number of messages dispatched: 2 + 1 = 3.
  EXPECT_EQ(win::DispatchThreadMessages(), 3);  // two messages and the hook
  // Taken out again, otherwise the later count of 1 would come out as 2.
  win::set_message_pump(nullptr);
  EXPECT_EQ(handled, 2);
  EXPECT_TRUE(win::GetUpdateRect(w, nullptr, FALSE));  // the paint waits for the loop

  // A spin wait serves another thread's send to this thread's window.
  SendArgs args{w, win::WM_USER + 2};
  win::HANDLE sender = win::CreateThread(nullptr, 0, send_one, &args, 0, nullptr);
  // The sender may not have started yet, so the pump is tried repeatedly. The bound turns a send
  // that is not served into a failed check.
  for (int i = 0; i < 100000 && handled < 3; ++i) {
    win::Sleep(1);
    win::DispatchThreadMessages();
  }
  EXPECT_EQ(handled, 3);
  EXPECT_EQ(win::WaitForSingleObject(sender, 60000), win::WAIT_OBJECT_0);
  win::CloseHandle(sender);

  win::PostQuitMessage(0);
  win::PostMessageA(w, win::WM_USER, 0, 0);
  // The posted message is counted and the quit is left alone, though it was asked for first.
  EXPECT_EQ(win::DispatchThreadMessages(), 1);
  win::MSG m;
  // Shows that the quit is still there for the main loop, and takes it so that it cannot end a
  // later test's loop.
  ASSERT_TRUE(win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(m.message, win::WM_QUIT);
  win::DestroyWindow(w);
}

// --- input --------------------------------------------------------------------

struct KeySeen {
  std::string chars;
  std::vector<std::string> keys;
};
KeySeen keys_seen;

LRESULT key_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  // GetKeyState answers for the moment of the message being handled, not for the present. A
  // negative value means that the key was down.
  bool shift = win::GetKeyState(win::VK_SHIFT) < 0;
  switch (m) {
    case win::WM_KEYDOWN:
      keys_seen.keys.push_back("down " + std::to_string(w) + (shift ? " shift" : ""));
      break;
    case win::WM_SYSKEYDOWN:
      keys_seen.keys.push_back("sysdown " + std::to_string(w));
      break;
    case win::WM_CHAR:
      keys_seen.chars += static_cast<char>(w);
      break;
    case win::WM_SYSCHAR:
      keys_seen.chars += "<alt " + std::string(1, static_cast<char>(w)) + ">";
      break;
    default:
      break;
  }
  return win::DefWindowProcA(h, m, w, l);
}

void pump() {
  win::MSG m;
  while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) {
    // Turns key presses into character messages and queues them, so the same loop picks them up in
    // a later round.
    win::TranslateMessage(&m);
    win::DispatchMessageA(&m);
  }
}

TEST(Input, KeysBecomeCharactersWithTheKeyStateOfTheirTime) {
  ensure_class("Keys", key_proc);
  keys_seen = {};
  HWND w = make("Keys");
  win::SetFocus(w);
  ASSERT_TRUE(win::inject_text("aB!\r"));
  EXPECT_GE(win::GetKeyState(win::VK_SHIFT), 0);  // not yet taken: the current state
  pump();
  EXPECT_EQ(keys_seen.chars, "aB!\r");
  // The text arrives as key presses: 65 is the A key, 66 the B key, 49 the 1 key that gives "!"
  // with Shift, and 13 is Enter. Shift (16) is pressed anew for "B" and for "!", and its own press
  // already sees itself as down.
  EXPECT_EQ(keys_seen.keys, (std::vector<std::string>{"down 65", "down 16 shift", "down 66 shift",
                                                      "down 16 shift", "down 49 shift", "down 13"}));
  keys_seen = {};
  win::inject_key(win::VK_MENU, true);
  win::inject_key('X', true);
  win::inject_key('X', false);
  win::inject_key(win::VK_CONTROL, true);
  win::inject_key(win::VK_F5, true);
  win::inject_key(win::VK_F5, false);
  win::inject_key(win::VK_CONTROL, false);
  win::inject_key(win::VK_MENU, false);
  pump();
  // With Alt down, presses arrive as system keys: 18 is Alt itself and 88 is X. Once Ctrl is down
  // too they are ordinary key presses again: 17 is Ctrl and 116 is F5.
  EXPECT_EQ(keys_seen.keys, (std::vector<std::string>{"sysdown 18", "sysdown 88", "down 17", "down 116"}));
  EXPECT_EQ(keys_seen.chars, "<alt x>");
  EXPECT_FALSE(win::inject_text("\x01"));

  // The asynchronous state remembers a press until it is read.
  win::inject_key(win::VK_CANCEL, true);
  win::inject_key(win::VK_CANCEL, false);
  // The key is up again, so the sign bit is clear and just the low bit reports the press. Reading
  // clears it, hence 0 the second time.
  EXPECT_EQ(win::GetAsyncKeyState(win::VK_CANCEL), 1);
  EXPECT_EQ(win::GetAsyncKeyState(win::VK_CANCEL), 0);
  pump();
  win::DestroyWindow(w);
}

std::vector<std::string> mouse_seen;
LRESULT mouse_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == win::WM_NCHITTEST) mouse_seen.push_back("hittest");
  // The low word of lParam is the hit-test code and the high word the mouse message, so "setcursor
  // 1 513" means the client area and WM_LBUTTONDOWN.
  if (m == win::WM_SETCURSOR)
    mouse_seen.push_back("setcursor " + std::to_string(win::LOWORD(static_cast<uintptr_t>(l))) + " " +
                         std::to_string(win::HIWORD(static_cast<uintptr_t>(l))));
  return win::DefWindowProcA(h, m, w, l);
}

TEST(Input, MouseMessagesHitTestSetCursorAndButtons) {
  ensure_class("Mouse", mouse_proc);
  mouse_seen.clear();
  HWND w = win::CreateWindowExA(0, "Mouse", "", win::WS_OVERLAPPEDWINDOW, 100, 50, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_TRUE(win::inject_mouse(w, win::WM_LBUTTONDOWN, 5, 6));
  // The asynchronous state changes with the injection, before the message is taken from the queue.
  EXPECT_LT(win::GetAsyncKeyState(win::VK_LBUTTON), 0);
  win::POINT at;
  win::GetCursorPos(&at);
  // Client coordinates plus the window's corner and its frame: 100 + 8 + 5 = 113 across, and 50 +
  // 8 + 23 + 6 = 87 down, where 23 is the caption.
  EXPECT_EQ(at.x, 100 + 8 + 5);
  EXPECT_EQ(at.y, 50 + 8 + 23 + 6);
  win::MSG m;
  ASSERT_TRUE(win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE));
  EXPECT_EQ(m.message, win::WM_LBUTTONDOWN);
  EXPECT_EQ(m.wParam, win::MK_LBUTTON);
  EXPECT_EQ(win::GET_X_LPARAM(m.lParam), 5);
  EXPECT_EQ(win::GET_Y_LPARAM(m.lParam), 6);
  // Nothing has been dispatched yet: the hit test and the cursor message are sent to the window
  // while PeekMessageA fetches the press.
  EXPECT_EQ(mouse_seen, (std::vector<std::string>{"hittest", "setcursor 1 513"}));
  win::inject_mouse(w, win::WM_LBUTTONUP, 5, 6);
  EXPECT_GE(win::GetAsyncKeyState(win::VK_LBUTTON), 0);
  EXPECT_FALSE(win::inject_mouse(reinterpret_cast<HWND>(0x99), win::WM_LBUTTONDOWN, 0, 0));
  pump();
  win::DestroyWindow(w);
}

// --- the pointer: routing, capture, double clicks, key repeat ----------------

std::vector<std::string> routed_seen;
HWND route_names[4];
// Null and foreign handles give "?" once Panes has filled the slots, so a capture that is simply
// released reads "lost to ?".
std::string route_name(HWND h) {
  for (int i = 0; i < 4; ++i)
    if (route_names[i] == h) return "w" + std::to_string(i);
  return "?";
}
LRESULT route_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto at = [&] {
    // The coordinates are read as signed values. A captured pointer left of its window gives
    // negative ones, such as -50.
    return " " + std::to_string(win::GET_X_LPARAM(l)) + "," + std::to_string(win::GET_Y_LPARAM(l));
  };
  switch (m) {
    case win::WM_LBUTTONDOWN:
      routed_seen.push_back(route_name(h) + " down" + at());
      if (h == route_names[2]) win::SetCapture(h);  // w2 is a splitter
      break;
    case win::WM_LBUTTONUP:
      routed_seen.push_back(route_name(h) + " up" + at());
      // Releasing sends WM_CAPTURECHANGED before it returns, so the loss is logged right after the
      // "up" line.
      if (win::GetCapture() == h) win::ReleaseCapture();
      break;
    case win::WM_MOUSEMOVE: routed_seen.push_back(route_name(h) + " move" + at()); break;
    case win::WM_LBUTTONDBLCLK: routed_seen.push_back(route_name(h) + " dblclk" + at()); break;
    case win::WM_NCLBUTTONDOWN:
      routed_seen.push_back(route_name(h) + " ncdown " + std::to_string(w) + at());
      break;
    case win::WM_CAPTURECHANGED:
      routed_seen.push_back(route_name(h) + " capture lost to " +
                            route_name(reinterpret_cast<HWND>(l)));
      break;
    default: break;
  }
  return win::DefWindowProcA(h, m, w, l);
}

void register_route_classes() {
  for (auto [name, style] : {std::pair{"Route", 0u}, std::pair{"RouteDbl", win::CS_DBLCLKS}}) {
    win::WNDCLASSA wc{};
    wc.style = style;
    wc.lpfnWndProc = route_proc;
    wc.lpszClassName = name;
    if (!win::RegisterClassA(&wc)) {
      // Another test may have registered the class already, which is fine; any other error stops
      // the caller through ASSERT_NO_FATAL_FAILURE.
      ASSERT_EQ(win::GetLastError(), win::ERROR_CLASS_ALREADY_EXISTS);
    }
  }
}

// A frame at (100, 50) with two panes side by side and a splitter between.
struct Panes {
  Panes(const char* cls = "Route") {
    frame = win::CreateWindowExA(0, cls, "F", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 100, 50,
                                 316, 231, nullptr, nullptr, nullptr, nullptr);
    auto child = [&](int x, int w) {
      return win::CreateWindowExA(0, cls, "", win::WS_CHILD | win::WS_VISIBLE, x, 0, w, 200, frame,
                                  nullptr, nullptr, nullptr);
    };
    // The three children fill the client width of 300 without a gap: 100 + 4 + 196, which is the
    // frame's 316 less two borders of 8.
    left = child(0, 100);
    splitter = child(100, 4);
    right = child(104, 196);
    route_names[0] = frame;
    route_names[1] = left;
    route_names[2] = splitter;
    route_names[3] = right;
  }
  // Destroying the frame takes its remaining children with it.
  ~Panes() { win::DestroyWindow(frame); }
  HWND frame, left, splitter, right;
  // The client corner of the frame on the screen.
  static constexpr int cx = 100 + 8, cy = 50 + 8 + 23;
};

TEST(Pointer, GoesToTheWindowUnderItOrItsFrameAndThroughCapture) {
  ASSERT_NO_FATAL_FAILURE(register_route_classes());
  Panes p;
  win::SetFocus(p.frame);
  // Handles what making the window and focusing it left behind, so that the log cleared next
  // starts with the injected input.
  pump();
  routed_seen.clear();
  const int x = Panes::cx, y = Panes::cy;
  EXPECT_TRUE(win::inject_pointer(win::WM_LBUTTONDOWN, x + 10, y + 10));
  EXPECT_TRUE(win::inject_pointer(win::WM_LBUTTONUP, x + 10, y + 10));
  EXPECT_TRUE(win::inject_pointer(win::WM_LBUTTONDOWN, x + 150, 50 + 8 + 5));  // the caption
  // The splitter: pressed, dragged over the left pane and out of the frame,
  // released there; the capture holds it all.
  EXPECT_TRUE(win::inject_pointer(win::WM_LBUTTONDOWN, x + 101, y + 20));
  // The capture begins when the splitter's procedure handles the press, so the queue has to be
  // pumped before the drag leaves the splitter.
  pump();
  EXPECT_EQ(win::GetCapture(), p.splitter);
  EXPECT_TRUE(win::inject_pointer(win::WM_MOUSEMOVE, x + 50, y + 20));
  EXPECT_TRUE(win::inject_pointer(win::WM_MOUSEMOVE, x - 60, y + 300));
  EXPECT_TRUE(win::inject_pointer(win::WM_LBUTTONUP, x - 60, y + 300));
  pump();
  EXPECT_EQ(win::GetCapture(), nullptr);
  // With the capture gone the pointer goes to the window beneath it again: 150 in the frame is 150
  // - 104 = 46 in the right pane.
  EXPECT_TRUE(win::inject_pointer(win::WM_MOUSEMOVE, x + 150, y + 20));
  pump();
  EXPECT_EQ(routed_seen, (std::vector<std::string>{
                             "w1 down 10,10", "w1 up 10,10",
                             "w0 ncdown 2 258,63",  // HTCAPTION, screen coordinates
                             "w2 down 1,20", "w2 move -50,20", "w2 move -160,300",
                             "w2 up -160,300", "w2 capture lost to ?", "w3 move 46,20"}));
  // No window under the point.
  EXPECT_FALSE(win::inject_pointer(win::WM_LBUTTONDOWN, 5000, 5000));
  // Capture moves: the old holder hears of it; a destroyed holder leaves none.
  routed_seen.clear();
  win::SetCapture(p.left);
  // Returns the previous holder. The message about the loss is sent directly, so the log is
  // complete without a pump.
  EXPECT_EQ(win::SetCapture(p.right), p.left);
  EXPECT_EQ(routed_seen, std::vector<std::string>{"w1 capture lost to w3"});
  win::DestroyWindow(p.right);
  EXPECT_EQ(win::GetCapture(), nullptr);
  EXPECT_EQ(win::SetCapture(reinterpret_cast<HWND>(0x77)), nullptr);
}

TEST(Pointer, DoubleClicksOnlyForTheirClassesInTimeAndPlace) {
  ASSERT_NO_FATAL_FAILURE(register_route_classes());
  testkit::ClockScope scope;
  struct Case {
    const char* what;
    const char* cls;
    // Time between the two presses. 500 ms still makes a double click and 501 does not.
    int wait_ms;
    // How far the second press lies from the first. Two pixels either way are accepted and three
    // are too many.
    int dx, dy;
    const char* second;
  } cases[] = {
      {"in time and place", "RouteDbl", 500, 2, -2, "dblclk"},
      {"too late", "RouteDbl", 501, 0, 0, "down"},
      {"too far right", "RouteDbl", 10, 3, 0, "down"},
      {"too far down", "RouteDbl", 10, 0, 3, "down"},
      {"class without double clicks", "Route", 10, 0, 0, "down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh windows for every case, so a press of the case before cannot serve as the first half
    // of a double click.
    Panes p(c.cls);
    pump();
    routed_seen.clear();
    const int x = Panes::cx + 20, y = Panes::cy + 20;
    win::inject_pointer(win::WM_LBUTTONDOWN, x, y);
    win::inject_pointer(win::WM_LBUTTONUP, x, y);
    scope.clock().advance(c.wait_ms);
    win::inject_pointer(win::WM_LBUTTONDOWN, x + c.dx, y + c.dy);
    win::inject_pointer(win::WM_LBUTTONUP, x + c.dx, y + c.dy);
    pump();
    ASSERT_EQ(routed_seen.size(), 4u);
    // Drops the coordinates. The search starts at index 3, past the space after "w1", so "w1
    // dblclk 22,18" is cut to "w1 dblclk".
    EXPECT_EQ(routed_seen[2].substr(0, routed_seen[2].find(' ', 3)),
              std::string("w1 ") + c.second);
  }
  // A third press after a double click is a plain press again.
  Panes p("RouteDbl");
  pump();
  routed_seen.clear();
  // The clock stands still and the place is the same, so the third press could be ruled out
  // neither by time nor by distance. The double click must have used up the first two.
  for (int i = 0; i < 3; ++i) {
    win::inject_pointer(win::WM_LBUTTONDOWN, Panes::cx + 5, Panes::cy + 5);
    win::inject_pointer(win::WM_LBUTTONUP, Panes::cx + 5, Panes::cy + 5);
  }
  pump();
  EXPECT_EQ(routed_seen, (std::vector<std::string>{"w1 down 5,5", "w1 up 5,5", "w1 dblclk 5,5",
                                                   "w1 up 5,5", "w1 down 5,5", "w1 up 5,5"}));
}

std::vector<LPARAM> key_params;
LRESULT repeat_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == win::WM_KEYDOWN || m == win::WM_KEYUP) key_params.push_back(l);
  return win::DefWindowProcA(h, m, w, l);
}

TEST(Input, RepeatedKeyDownsCarryThePreviousStateBit) {
  ensure_class("Repeat", repeat_proc);
  HWND w = make("Repeat");
  win::SetFocus(w);
  pump();
  key_params.clear();
  win::inject_key(win::VK_DOWN, true);
  win::inject_key(win::VK_DOWN, true);  // held: the presenter repeats the press
  win::inject_key(win::VK_DOWN, true);
  win::inject_key(win::VK_DOWN, false);
  pump();
  ASSERT_EQ(key_params.size(), 4u);
  // Bit 30 tells whether the key was down before this message: clear for the first press, set for
  // the repeats and for the release.
  const auto previous = [](LPARAM l) { return (static_cast<uint32_t>(l) >> 30) & 1; };
  // The low 16 bits hold the repeat count. It stays 1 because the held presses arrive as separate
  // messages and are not merged into one.
  const auto count = [](LPARAM l) { return static_cast<uint32_t>(l) & 0xFFFF; };
  EXPECT_EQ(previous(key_params[0]), 0u);
  EXPECT_EQ(previous(key_params[1]), 1u);
  EXPECT_EQ(previous(key_params[2]), 1u);
  EXPECT_EQ(previous(key_params[3]), 1u);
  for (LPARAM l : key_params) EXPECT_EQ(count(l), 1u);
  win::DestroyWindow(w);
}

}  // namespace
