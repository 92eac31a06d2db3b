/*
 * Checks the kernel layer's thread-local slots, heaps, clock, thread ids and message dispatch
 * through their public calls. Several of these are shared by the whole process, so the tests undo
 * what they set: slots are freed, created heaps destroyed and the message pump removed. The fake
 * clock is in force only while a ClockScope lives. Where threads are started, their results are
 * read after join.
 */
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <testkit/clock.h>
#include <win/kernel.h>

namespace {

TEST(Tls, SlotsStartNullPerThreadAndNeverZero) {
  win::DWORD a = win::TlsAlloc();
  ASSERT_NE(a, win::TLS_OUT_OF_INDEXES);
  EXPECT_NE(a, 0u);
  EXPECT_EQ(win::TlsGetValue(a), nullptr);
  int here = 1, there = 2;
  ASSERT_TRUE(win::TlsSetValue(a, &here));
  // Starts out non-null, so the null seen later must have come from the other thread's read.
  void* seen_on_other = &there;
  std::thread t([&] {
    seen_on_other = win::TlsGetValue(a);
    win::TlsSetValue(a, &there);
  });
  t.join();
  EXPECT_EQ(seen_on_other, nullptr);
  // The other thread stored its own pointer under the same index, yet this thread's value is
  // unchanged.
  EXPECT_EQ(win::TlsGetValue(a), &here);
  EXPECT_TRUE(win::TlsFree(a));
  // The index is already free, so a second release is refused.
  EXPECT_FALSE(win::TlsFree(a));
}

// The slot is freed while it still holds &v. Its next owner must not see that pointer, even though
// it gets the same index.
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

// Index 0 is refused because TlsAlloc does not hand it out, and 100000 lies beyond the slots.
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
  // A successful reallocation ends the life of p, so only q is used from here on. The two bytes
  // checked are the last of the old content, which must be carried over, and the last of the new
  // part, which must be zero.
  auto* q = static_cast<unsigned char*>(win::HeapReAlloc(h, win::HEAP_ZERO_MEMORY, p, 300));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[99], 0xAB);
  EXPECT_EQ(q[299], 0);
  EXPECT_EQ(win::HeapSize(h, 0, q), 300u);
  // 400 bytes do not fit in the 300-byte block and moving is forbidden, so the call fails. q stays
  // valid, as the free below relies on.
  EXPECT_EQ(win::HeapReAlloc(h, win::HEAP_REALLOC_IN_PLACE_ONLY, q, 400), nullptr);
  EXPECT_TRUE(win::HeapFree(h, 0, q));
  EXPECT_TRUE(win::HeapDestroy(h));
}

TEST(Heap, BlocksOfAnotherHeapAreRefused) {
  win::HANDLE a = win::HeapCreate(0, 0, 0);
  win::HANDLE b = win::HeapCreate(0, 0, 0);
  void* p = win::HeapAlloc(a, 0, 16);
  // A size of -1 is the error value. The refused calls must leave the block untouched, since its
  // own heap still frees it afterwards.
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
  // The process heap is shared and cannot be destroyed.
  EXPECT_FALSE(win::HeapDestroy(win::GetProcessHeap()));
}

TEST(Heap, IdentityIsNeverGivenAgainAndADestroyedHeapHasNone) {
  alignas(16) static uint64_t not_a_heap[8] = {};
  EXPECT_NE(win::HeapIdentity(win::GetProcessHeap()), 0u);
  EXPECT_EQ(win::HeapIdentity(not_a_heap), 0u);
  EXPECT_EQ(win::HeapIdentity(nullptr), 0u);

  // The counter covers the whole process and other tests add to it, so only the difference is
  // compared.
  const uint64_t destroys = win::HeapDestroyCount().load();
  win::HANDLE first = win::HeapCreate(0, 0, 0);
  const uint64_t first_identity = win::HeapIdentity(first);
  EXPECT_NE(first_identity, 0u);
  ASSERT_TRUE(win::HeapDestroy(first));
  EXPECT_EQ(win::HeapDestroyCount().load(), destroys + 1);
  // A stale handle reads as no heap, and is refused as one.
  EXPECT_EQ(win::HeapIdentity(first), 0u);
  EXPECT_EQ(win::HeapAlloc(first, 0, 8), nullptr);
  EXPECT_FALSE(win::HeapDestroy(first));
  // The refused second destroy must not be counted.
  EXPECT_EQ(win::HeapDestroyCount().load(), destroys + 1);

  // The next heap may reuse the object, never the identity.
  win::HANDLE second = win::HeapCreate(0, 0, 0);
  const uint64_t second_identity = win::HeapIdentity(second);
  EXPECT_NE(second_identity, 0u);
  // A handle value can come back after a destroy, so whoever remembers a heap has to compare
  // identities, not handles.
  EXPECT_NE(second_identity, first_identity);
  EXPECT_NE(second_identity, win::HeapIdentity(win::GetProcessHeap()));
  EXPECT_TRUE(win::HeapDestroy(second));
}

// Follows one block through its sizes. The size is what was last asked for, while the capacity is
// what the block can hold in place; only a move sets the capacity anew.
TEST(Heap, BlockInfoReadsTheHeaderAndInPlaceSizesStayWithinTheCapacity) {
  win::HANDLE h = win::HeapCreate(0, 0, 0);
  auto* p = static_cast<unsigned char*>(win::HeapAlloc(h, 0, 100));
  ASSERT_NE(p, nullptr);
  win::HEAP_BLOCK_INFO info{};
  ASSERT_TRUE(win::HeapBlockInfo(p, &info));
  EXPECT_EQ(info.heap, h);
  EXPECT_EQ(info.identity, win::HeapIdentity(h));
  EXPECT_EQ(info.size, 100u);
  EXPECT_EQ(info.capacity, 100u);

  // Shrunk in place, the block keeps what it holds and may grow back to it.
  std::memset(p, 0xCD, 100);
  EXPECT_EQ(win::HeapReAlloc(h, win::HEAP_REALLOC_IN_PLACE_ONLY, p, 60), p);
  EXPECT_EQ(win::HeapSize(h, 0, p), 60u);
  ASSERT_TRUE(win::HeapBlockInfo(p, &info));
  EXPECT_EQ(info.size, 60u);
  EXPECT_EQ(info.capacity, 100u);
  // Growing from 60 back to 100 fits the capacity, so the address stays. Bytes 60 to 99 still held
  // 0xCD from the fill above and must be cleared, while byte 59 keeps its value.
  EXPECT_EQ(win::HeapReAlloc(h, win::HEAP_REALLOC_IN_PLACE_ONLY | win::HEAP_ZERO_MEMORY, p, 100), p);
  EXPECT_EQ(win::HeapSize(h, 0, p), 100u);
  EXPECT_EQ(p[59], 0xCD);
  for (int i = 60; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;  // grown back: zeroed as asked
  // One byte over the capacity is enough for a refusal, and the block keeps its size.
  EXPECT_EQ(win::HeapReAlloc(h, win::HEAP_REALLOC_IN_PLACE_ONLY, p, 101), nullptr);
  EXPECT_EQ(win::HeapSize(h, 0, p), 100u);

  // Moved, the block holds what was asked for.
  auto* q = static_cast<unsigned char*>(win::HeapReAlloc(h, 0, p, 40));
  ASSERT_NE(q, nullptr);
  ASSERT_TRUE(win::HeapBlockInfo(q, &info));
  EXPECT_EQ(info.size, 40u);
  EXPECT_EQ(info.capacity, 40u);

  // What is no heap block is refused.
  alignas(16) unsigned char plain[128] = {};
  // The pointer lies in the middle of the array, so reading a supposed header just in front of it
  // stays inside zeroed memory.
  EXPECT_FALSE(win::HeapBlockInfo(plain + 64, &info));
  EXPECT_FALSE(win::HeapBlockInfo(nullptr, &info));
  EXPECT_TRUE(win::HeapDestroy(h));
}

// Threads allocate, resize, measure and free on one heap at once, each on its
// own blocks; the blocks left over go with the heap (leak checking fails the
// test otherwise).
TEST(Heap, ThreadsSharingAHeapEachKeepTheirBlocks) {
  constexpr int kThreads = 4, kRounds = 2000, kKept = 16;
  win::HANDLE h = win::HeapCreate(0, 0, 0);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      void* kept[kKept] = {};
      for (int i = 0; i < kRounds; ++i) {
        // Each thread cycles through 16 slots, so round 16 frees the block made in round 0 and up
        // to 16 blocks stay live at a time.
        void*& slot = kept[i % kKept];
        // Sizes run from 8 to 307 and depend on the thread: round 2 asks for 8 + 14 = 22 bytes in
        // thread 0 and 23 in thread 1. A block mixed up between threads would thus tend to show a
        // wrong size.
        const win::SIZE_T want = 8 + (i * 7 + t) % 300;
        if (slot && !win::HeapFree(h, 0, slot)) ++wrong;
        slot = win::HeapAlloc(h, 0, want);
        if (!slot || win::HeapSize(h, 0, slot) != want) ++wrong;
        // Every fifth round doubles the block, which goes past its capacity and so mixes moves
        // with the other threads' calls.
        if (i % 5 == 0) {
          slot = win::HeapReAlloc(h, 0, slot, want * 2);
          if (!slot || win::HeapSize(h, 0, slot) != want * 2) ++wrong;
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(win::HeapDestroy(h));
}

TEST(Clock, FakeClockDrivesSleepTicksAndCalendar) {
  testkit::ClockScope scope;
  auto& c = scope.clock();
  // 100 ms before the new year, so the 250 ms sleep carries over into every calendar field: 900 +
  // 250 = 1150 ms leaves 150 ms in the first second of 2027.
  c.set_local(2026, 12, 31, 23, 59, 59, 900);
  win::DWORD t0 = win::GetTickCount();
  win::Sleep(250);
  // The unsigned difference stays right even if the tick count wraps between the two reads.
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
    // The inner block ends the scope before the time is read; a fake clock still in place would
    // report 1999.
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

// Lives outside the test because the pump is a lambda without captures.
int pumped = 0;
TEST(Threads, DispatchCallsTheInstalledPump) {
  pumped = 0;
  EXPECT_EQ(win::DispatchThreadMessages(), 0);
  win::set_message_pump([] { return ++pumped; });
  EXPECT_EQ(win::DispatchThreadMessages(), 1);
  // Removes the pump again so that it does not stay installed for later tests.
  win::set_message_pump(nullptr);
  EXPECT_EQ(pumped, 1);
}

}  // namespace
