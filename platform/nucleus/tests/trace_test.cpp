/*
 * Checks how a thread's call stack is recorded and dumped. A Trace object pushes its routine
 * number and the caller's step when built, at() moves the step, and the destructor puts the
 * earlier state back. The record comes from a thread-local slot, with a shared fallback for
 * threads that have none. A dump reads the calling thread's record, or another one when trace_busy
 * and trace_slot choose it from GBL.threads.
 */
#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <gtest/gtest.h>
#include <error/error.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <testkit/env.h>
#include <testkit/wait.h>
#include <win/kernel.h>
#include <zan/thread_trace.h>

namespace {
using zan::Trace;
using zan::TraceId;

class TraceTest : public testkit::RuntimeTest {
 protected:
  // The buffer has to start as zeros, because zantrace appends to the text it finds there.
  std::string dump() {
    std::string buf(8192, '\0');
    error::zantrace(buf.data());
    return buf.c_str();
  }
};

// Depth counts entries, two for each routine: its number and the step its caller had reached. A
// push sets the step to 1, and the pop of TILE brings back 7 from entries[3].
TEST_F(TraceTest, PushesPairsAndPopsBack) {
  TRACE_REC* r = env.trace();
  {
    Trace a(TraceId::THREAD_AAAAGO);
    a.at(7);
    EXPECT_EQ(r->depth, 2);
    EXPECT_EQ(r->step, 7);
    {
      Trace b(TraceId::TILE);
      EXPECT_EQ(r->depth, 4);
      EXPECT_EQ(r->step, 1);
      EXPECT_EQ(r->entries[0], 248);
      EXPECT_EQ(r->entries[1], 0);  // the step before the first push
      EXPECT_EQ(r->entries[2], 445);
      EXPECT_EQ(r->entries[3], 7);  // where THREAD_AAAAGO called TILE
      b.at(4);
    }
    EXPECT_EQ(r->depth, 2);
    EXPECT_EQ(r->step, 7);
  }
  EXPECT_EQ(r->depth, 0);
}

// A routine's position comes from the pair pushed after it, and the innermost one takes the
// current step. That is why the 2 of GETMOD appears again after Position.
TEST_F(TraceTest, DumpReadsAsNamesAndPositions) {
  Trace a(TraceId::THREAD_AAAAGO);
  a.at(3);
  Trace t(TraceId::TILE);
  t.at(4);
  Trace g(TraceId::GETMOD);
  g.at(2);
  env.trace()->lib = 17;
  env.trace()->entry = 5;
  EXPECT_EQ(dump(),
            "\r    THREAD_AAAAGO <3>\r    TILE <4>\r    GETMOD <2>"
            "\r    Position: 2, T: 17, E: 5");
  env.trace()->lib = env.trace()->entry = 0;
}

TEST_F(TraceTest, DumpAppendsToTheText) {
  std::string buf(1024, '\0');
  std::strcpy(buf.data(), "Before:");
  Trace a(TraceId::FILE);
  error::zantrace(buf.data());
  EXPECT_EQ(std::string(buf.c_str()), "Before:\r    FILE <1>\r    Position: 1, T: 0, E: 0");
}

// The fallback can be held by several threads at once, so pushes and pops leave it alone: depth
// stays 2 and the entries stay 0 through both Trace objects.
TEST_F(TraceTest, ThreadWithoutRecordUsesTheSharedFallback) {
  std::thread th([] {
    TRACE_REC* outer;
    {
      Trace a(TraceId::GETMOD);
      Trace b(TraceId::FREMOD);
      outer = a.record();
      EXPECT_EQ(outer, b.record());
      EXPECT_EQ(outer->shared, 1);
      EXPECT_EQ(outer->depth, 2);
      b.at(9);
    }
    EXPECT_EQ(outer->depth, 2);
    for (uint16_t e : outer->entries) EXPECT_EQ(e, 0);
    std::string buf(256, '\0');
    error::zantrace(buf.data());
    EXPECT_STREQ(buf.c_str(), "\r    No stack information.");
  });
  th.join();
  EXPECT_EQ(env.gbl()->trace_dumping, 0);
}

// A thread's registration ends with its record out of GBL.threads and out
// of the trace slot: a push after it goes to the shared fallback, not to the
// record just freed.
TEST_F(TraceTest, AThreadTraceSlotTakesItsRecordOutOfGblAndTheTraceSlot) {
  GBL* g = env.gbl();
  ASSERT_NE(g->tls_trace, 0u);
  auto listed = [g](TRACE_REC* r) {
    for (TRACE_REC*& slot : g->threads)
      if (std::atomic_ref<TRACE_REC*>(slot).load() == r) return true;
    return false;
  };
  std::thread th([&] {
    // Kept after the record is freed, but from then on just compared as an address, never read
    // through.
    TRACE_REC* mine = nullptr;
    {
      zan::ThreadTraceSlot slot(g);
      mine = static_cast<TRACE_REC*>(win::TlsGetValue(g->tls_trace));
      ASSERT_NE(mine, nullptr);
      EXPECT_TRUE(listed(mine));
      Trace a(TraceId::GETMOD);
      EXPECT_EQ(a.record(), mine);
    }
    EXPECT_EQ(win::TlsGetValue(g->tls_trace), nullptr);
    EXPECT_FALSE(listed(mine));
    Trace after(TraceId::FREMOD);
    EXPECT_EQ(after.record()->shared, 1);
  });
  th.join();
}

// Sixty nested routines reach depth 120, passing 100, 102 and 104 on the way. The overflow flag
// stays set afterwards, and the second nesting gives no message.
TEST_F(TraceTest, OverflowMessagesAtDepths100To104OnlyOncePerProcess) {
  std::vector<int> depth_at_message;
  std::function<void(int)> nest = [&](int n) {
    Trace t(TraceId::PSHPOP);
    // A count above the messages noted so far means this very push gave one, so its depth is
    // noted.
    if (testkit::message_count("!!! Stack Overflow !!!") > depth_at_message.size())
      depth_at_message.push_back(env.trace()->depth);
    if (n > 1) nest(n - 1);
  };
  nest(60);  // depth 120
  EXPECT_EQ(depth_at_message, (std::vector<int>{100, 102, 104}));
  EXPECT_EQ(env.clock().slept_ms(), 100u);  // the one pause of 100 ms
  EXPECT_TRUE(env.gbl()->sys_flags & SYS_STACK_OVERFLOWED);
  EXPECT_EQ(env.trace()->depth, 0);

  late::clear_recorded();
  nest(60);
  EXPECT_EQ(testkit::message_count("!!! Stack Overflow !!!"), 0u);
}

// n counts down to 1, so GETPWS is the innermost push. With 50 routines it is the one that reaches
// 100, and no message comes; with 51, PSHPOP reaches 100 and gives the single message.
TEST_F(TraceTest, GetPwsNeverGivesTheOverflowMessage) {
  std::function<void(int)> nest = [&](int n) {
    Trace t(n == 1 ? TraceId::GETPWS : TraceId::PSHPOP);
    if (n > 1) nest(n - 1);
  };
  nest(50);  // the push to depth 100 is GETPWS
  EXPECT_EQ(testkit::message_count("!!! Stack Overflow !!!"), 0u);
  nest(51);  // the push to 102 is GETPWS, the one to 100 is not
  EXPECT_EQ(testkit::message_count("!!! Stack Overflow !!!"), 1u);
}

// Ten entries hold five pairs, so 15 of the 20 pushes find no room. They must write nothing, yet
// still balance their pops so that depth returns to 0.
TEST_F(TraceTest, NestingBeyondCapacityStoresNothingPastTheRecord) {
  // A record of 10 entries, followed by a canary.
  struct {
    TRACE_REC head;
    uint16_t canary[8];
  } small{};
  small.head.capacity = 10;
  small.head.stack = small.head.entries;
  for (auto& c : small.canary) c = 0xBEEF;
  win::TlsSetValue(env.gbl()->tls_trace, &small.head);
  std::function<void(int)> nest = [&](int n) {
    Trace t(TraceId::SCHIN);
    if (n > 1) nest(n - 1);
  };
  nest(20);
  EXPECT_EQ(small.head.depth, 0);
  for (int i = 10; i < kTraceEntries; ++i) ASSERT_EQ(small.head.entries[i], 0) << i;
  for (auto c : small.canary) EXPECT_EQ(c, 0xBEEF);
  // The small record is a local variable, so the slot must stop pointing to it before the test
  // returns.
  win::TlsSetValue(env.gbl()->tls_trace, env.trace());
}

// Of the 110 pairs pushed, 101 appear in the dump. The current step is kept apart from them, so
// the position is still that of the innermost routine, where n is 1.
TEST_F(TraceTest, DumpOfADeeperStackShowsOnlyStoredPairs) {
  std::string text;
  std::function<void(int)> nest = [&](int n) {
    Trace t(TraceId::SCHOUT);
    t.at(static_cast<uint16_t>(n));
    if (n > 1) nest(n - 1);
    else text = dump();
  };
  nest(110);
  size_t lines = 0;
  for (size_t p = text.find("SCHOUT"); p != std::string::npos; p = text.find("SCHOUT", p + 1)) ++lines;
  EXPECT_EQ(lines, 101u);
  EXPECT_NE(text.find("Position: 1,"), std::string::npos);
}

// trace_slot is one above the index in GBL.threads, so 5 picks threads[4] and 0 picks none.
TEST_F(TraceTest, ThreadTraceDumpsTheChosenRecordOrNothingWhenFinished) {
  TRACE_REC other{};
  other.stack = other.entries;
  other.depth = 2;
  other.entries[0] = 250;  // THREAD_IDLE_PROCESS
  other.step = 6;
  env.gbl()->threads[4] = &other;
  env.gbl()->trace_busy = 1;
  env.gbl()->trace_slot = 5;
  EXPECT_EQ(dump(), "\r    THREAD_IDLE_PROCESS <6>\r    Position: 6, T: 0, E: 0");

  other.step = kTraceFinished;
  EXPECT_EQ(dump(), "");
  EXPECT_EQ(env.gbl()->trace_dumping, 0);

  env.gbl()->trace_slot = 0;
  env.gbl()->trace_dump = nullptr;
  EXPECT_EQ(dump(), "\r    No stack information.");
}

// Another thread's record, chosen through GBL.threads, dumped over and over
// while that thread keeps pushing and popping: every dump reads as the stack
// at some moment (ThreadSanitizer checks that the reads do not race).
TEST_F(TraceTest, DumpOfAThreadThatKeepsPushingAndPopping) {
  std::atomic<TRACE_REC*> published{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> rounds{0};
  std::thread worker([&] {
    testkit::ThreadTrace trace;
    published.store(trace.record(), std::memory_order_release);
    while (!stop.load(std::memory_order_relaxed)) {
      {
        Trace a(TraceId::GETMOD);
        a.at(3);
        {
          Trace b(TraceId::FREMOD);
          b.at(5);
          {
            Trace c(TraceId::ENLARGE);
            c.at(7);
          }
          b.at(6);
        }
      }
      rounds.fetch_add(1, std::memory_order_release);
    }
  });
  // Both ways out need this: a std::thread destroyed while still joinable ends the program.
  auto finish = [&] {
    stop = true;
    worker.join();
    env.gbl()->threads[6] = nullptr;
    env.gbl()->trace_busy = 0;
    env.gbl()->trace_slot = 0;
  };
  // After one round every stack entry holds the value it will always hold.
  if (!testkit::wait_until([&] { return rounds.load(std::memory_order_acquire) >= 1; })) {
    finish();
    FAIL() << "the worker never ran";
  }

  // What a dump may read: the first 0 to 3 routines with their positions,
  // the last one at any position the worker sets.
  const char* names[] = {"GETMOD", "FREMOD", "ENLARGE"};
  const unsigned called_at[] = {3, 5};
  std::set<std::string> possible;
  // Depth and step can be read at different moments, so each depth is paired with each step, 4 x 6
  // = 24 texts. Two routines at step 6 read GETMOD <3>, FREMOD <6>, Position: 6.
  for (int routines = 0; routines <= 3; ++routines)
    for (unsigned step : {0u, 1u, 3u, 5u, 6u, 7u}) {
      std::string text;
      for (int i = 0; i < routines; ++i)
        text += std::string("\r    ") + names[i] + " <" +
                std::to_string(i + 1 < routines ? called_at[i] : step) + ">";
      possible.insert(text + "\r    Position: " + std::to_string(step) + ", T: 0, E: 0");
    }

  GBL* g = env.gbl();
  // The acquire pairs with the worker's release, so the record is seen fully set up before a dump
  // reads it.
  g->threads[6] = published.load(std::memory_order_acquire);
  g->trace_busy = 1;
  g->trace_slot = 7;
  const uint32_t first = rounds.load();
  int dumps = 0;
  std::set<std::string> seen;
  const bool overlapped = testkit::wait_until([&] {
    std::string text = dump();
    ++dumps;
    // The limit of 34 keeps the set small but lies above the 24 possible texts, so there is room
    // for wrong ones to be caught.
    if (seen.size() < possible.size() + 10) seen.insert(text);
    // Asking for 200 rounds as well as 200 dumps makes sure the worker kept running while the
    // dumps were taken.
    return dumps >= 200 && rounds.load() - first >= 200;
  });
  finish();
  EXPECT_TRUE(overlapped) << dumps << " dumps, " << rounds.load() - first << " rounds";
  for (const std::string& text : seen) EXPECT_TRUE(possible.count(text)) << text;
  EXPECT_EQ(g->trace_dumping, 0);
}

}  // namespace
