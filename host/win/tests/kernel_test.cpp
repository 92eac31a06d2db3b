#include <gtest/gtest.h>
#include <testkit/clock.h>
#include <thread>
#include <win/kernel.h>

namespace {

TEST(Tls, SlotsStartNullPerThreadAndNeverZero) {
  win::DWORD a = win::TlsAlloc();
  ASSERT_NE(a, win::TLS_OUT_OF_INDEXES);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(win::TlsGetValue(a), nullptr);
  int here = 1, there = 2;
  ASSERT_TRUE(win::TlsSetValue(a, &here));
  void* seen_on_other = &there;
  std::thread t([&] {
    seen_on_other = win::TlsGetValue(a);
    win::TlsSetValue(a, &there);
  });
  t.join();
  EXPECT_EQ(seen_on_other, nullptr);
  EXPECT_EQ(win::TlsGetValue(a), &here);
  EXPECT_TRUE(win::TlsFree(a));
  EXPECT_FALSE(win::TlsFree(a));
}

TEST(Tls, ReusedSlotReadsNullAgain) {
  win::DWORD a = win::TlsAlloc();
  int v = 7;
  win::TlsSetValue(a, &v);
  win::TlsFree(a);
  win::DWORD b = win::TlsAlloc();
  EXPECT_EQ(b, a);  // lowest free index
  EXPECT_EQ(win::TlsGetValue(b), nullptr);
  win::TlsFree(b);
}

TEST(Tls, BadIndexesAreRefused) {
  EXPECT_FALSE(win::TlsSetValue(0, nullptr));
  EXPECT_EQ(win::TlsGetValue(0), nullptr);
  EXPECT_FALSE(win::TlsSetValue(100000, nullptr));
}

TEST(Heap, ZeroFillSizeAndRealloc) {
  win::HANDLE h = win::HeapCreate(0, 0, 0);
  auto* p = static_cast<unsigned char*>(win::HeapAlloc(h, win::HEAP_ZERO_MEMORY, 100));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(win::HeapSize(h, 0, p), 100u);
  p[99] = 0xAB;
  auto* q = static_cast<unsigned char*>(win::HeapReAlloc(h, win::HEAP_ZERO_MEMORY, p, 300));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[99], 0xAB);
  EXPECT_EQ(q[299], 0);
  EXPECT_EQ(win::HeapSize(h, 0, q), 300u);
  EXPECT_EQ(win::HeapReAlloc(h, win::HEAP_REALLOC_IN_PLACE_ONLY, q, 400), nullptr);
  EXPECT_TRUE(win::HeapFree(h, 0, q));
  EXPECT_TRUE(win::HeapDestroy(h));
}

TEST(Heap, BlocksOfAnotherHeapAreRefused) {
  win::HANDLE a = win::HeapCreate(0, 0, 0);
  win::HANDLE b = win::HeapCreate(0, 0, 0);
  void* p = win::HeapAlloc(a, 0, 16);
  EXPECT_EQ(win::HeapSize(b, 0, p), static_cast<win::SIZE_T>(-1));
  EXPECT_FALSE(win::HeapFree(b, 0, p));
  EXPECT_TRUE(win::HeapFree(a, 0, p));
  EXPECT_TRUE(win::HeapFree(a, 0, nullptr));
  win::HeapDestroy(a);
  win::HeapDestroy(b);
}

TEST(Heap, DestroyReleasesWhatIsLeft) {
  // Leak checking (ASan) fails this test if the blocks stay allocated.
  win::HANDLE h = win::HeapCreate(0, 0, 0);
  for (int i = 0; i < 50; ++i) ASSERT_NE(win::HeapAlloc(h, 0, 64 + i), nullptr);
  EXPECT_TRUE(win::HeapDestroy(h));
  EXPECT_FALSE(win::HeapDestroy(win::GetProcessHeap()));
}

TEST(Clock, FakeClockDrivesSleepTicksAndCalendar) {
  testkit::ClockScope scope;
  auto& c = scope.clock();
  c.set_local(2026, 12, 31, 23, 59, 59, 900);
  win::DWORD t0 = win::GetTickCount();
  win::Sleep(250);
  EXPECT_EQ(win::GetTickCount() - t0, 250u);
  win::SYSTEMTIME st{};
  win::GetLocalTime(&st);
  EXPECT_EQ(st.wYear, 2027);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wHour, 0);
  EXPECT_EQ(st.wSecond, 0);
  EXPECT_EQ(st.wMilliseconds, 150);
  EXPECT_EQ(st.wDayOfWeek, 5);  // a Friday
  EXPECT_EQ(c.slept_ms(), 250u);
}

TEST(Clock, RealClockReturnsWhenScopeEnds) {
  {
    testkit::ClockScope scope;
    scope.clock().set_local(1999, 1, 1);
  }
  win::SYSTEMTIME st{};
  win::GetSystemTime(&st);
  EXPECT_GE(st.wYear, 2024);
}

TEST(Threads, IdsDifferAndKeysReadUp) {
  win::DWORD mine = win::GetCurrentThreadId();
  win::DWORD other = 0;
  std::thread t([&] { other = win::GetCurrentThreadId(); });
  t.join();
  EXPECT_NE(mine, 0u);
  EXPECT_NE(other, mine);
  EXPECT_EQ(win::GetAsyncKeyState(win::VK_CANCEL), 0);
}

int pumped = 0;
TEST(Threads, DispatchCallsTheInstalledPump) {
  pumped = 0;
  EXPECT_EQ(win::DispatchThreadMessages(), 0);
  win::set_message_pump([] { return ++pumped; });
  EXPECT_EQ(win::DispatchThreadMessages(), 1);
  win::set_message_pump(nullptr);
  EXPECT_EQ(pumped, 1);
}

}  // namespace
