/*
 * Checks the key queue of a PWS from both ends: queue_key appends, merges or drops codes and wakes
 * the screen, while take_key removes them in order or waits. A release ends one wait without a
 * key, and forget_screen discards a release not yet taken. The first tests run on one thread and
 * compare the queue's content, modifiers and return values. The last two put take_key on a second
 * thread, so they depend on the wake-up and on joining the reader before its results are read.
 */
#include <atomic>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <screen/keys.h>
#include <testkit/env.h>
#include <testkit/keys.h>
#include <testkit/wait.h>
#include <win/sync.h>

namespace {

using Codes = testkit::KeyQueueTest::Codes;

using KeysTest = testkit::KeyQueueTest;

// Codes are queued one by one from an empty queue; queued is what must remain, oldest first.
struct QueueCase {
  const char* name;
  Codes typed;
  Codes queued;
};

TEST_F(KeysTest, QueueingRules) {
  Codes many;
  for (uint16_t c = 1; c <= 25; ++c) many.push_back(c);
  Codes first20(many.begin(), many.begin() + 20);
  Codes full_then_move = first20;
  // Codes 1 to 19 and then a move in the twentieth and last place.
  full_then_move.back() = 510;
  Codes full_move_key = full_then_move;
  full_move_key.push_back(65);  // full: dropped, the move is not replaced
  const QueueCase cases[] = {
      {"cap of twenty", many, first20},
      {"plain move replaced by a move", {65, 510, 510}, {65, 510}},
      {"plain move replaced by a key", {510, 66}, {66}},
      {"key after key kept", {65, 65}, {65, 65}},
      {"two wheel turns forward coalesce", {530, 530}, {530}},
      {"forward then backward kept", {530, 531}, {530, 531}},
      {"backward turns coalesce", {531, 531, 531}, {531}},
      {"wheel after a move", {530, 510, 530}, {530}},
      {"code 0 never queued", {0, 65, 0}, {65}},
      {"full queue keeps its last move", full_move_key, full_then_move},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one PWS, so entries left by the previous case would count towards this one's
    // limit and could merge with its first code.
    screen::flush_keys(pws());
    for (uint16_t code : c.typed) {
      screen::queue_key(pws(), code, 0);
      // Checked after each call, so codes that are dropped or merged must set the event as well.
      EXPECT_TRUE(woken()) << "every attempt sets the event, code " << code;
    }
    EXPECT_EQ(queue(), c.queued);
    EXPECT_EQ(screen::queued_keys(pws()), static_cast<int>(c.queued.size()));
  }
}

TEST_F(KeysTest, TwentyFiveKeysQueueTwentyAndReportTheDrops) {
  int queued = 0;
  // The return value tells the caller about a drop: codes 21 to 25 find the queue full and give
  // false.
  for (uint16_t c = 1; c <= 25; ++c) queued += screen::queue_key(pws(), c, 0) ? 1 : 0;
  EXPECT_EQ(queued, 20);
  EXPECT_EQ(pws()->key_count, 20);
}

TEST_F(KeysTest, NothingQueuedWithoutKeyStateButTheScreenIsWoken) {
  // The wake-up must not depend on the key state, since the call fails here and still has to set
  // the event.
  pws()->key_state = nullptr;
  EXPECT_FALSE(screen::queue_key(pws(), 65, 0));
  EXPECT_TRUE(woken());
  EXPECT_EQ(pws()->key_count, 0);
}

TEST_F(KeysTest, PurgeRemovesEveryEntryWithItsModifiers) {
  // Down held with auto-repeat between other keys.
  for (int i = 0; i < 6; ++i) {
    // The nine entries become 303 65 303 303 67 303 303 69 303. The neighbouring pairs matter: a
    // removal that skips the entry moved into the gap would leave one behind.
    screen::queue_key(pws(), 303, 2);
    if (i % 2 == 0) screen::queue_key(pws(), static_cast<uint16_t>(65 + i), static_cast<uint16_t>(i + 1));
  }
  EXPECT_EQ(screen::purge_key(pws(), 303), 6);
  EXPECT_EQ(queue(), (Codes{65, 67, 69}));
  // Modifiers have to move together with their codes, or 67 would end up with the 2 of a removed
  // 303.
  EXPECT_EQ(mods(), (Codes{1, 3, 5}));
  EXPECT_EQ(screen::purge_key(pws(), 303), 0);
}

TEST_F(KeysTest, TakeKeyReadsInOrderWithModifiers) {
  screen::queue_key(pws(), 13, 0);
  screen::queue_key(pws(), 439, 2);
  uint16_t code = 0, m = 0;
  ASSERT_TRUE(screen::take_key(pws(), &code, &m, 0));
  EXPECT_EQ(code, 13);
  EXPECT_EQ(m, 0);
  ASSERT_TRUE(screen::take_key(pws(), &code, &m, 0));
  EXPECT_EQ(code, 439);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(pws()->key_count, 0);
}

TEST_F(KeysTest, TakeKeyTimesOutOnTheClock) {
  // The time limit has to hold both when there is an event to wait on and when there is none.
  for (bool with_event : {true, false}) {
    SCOPED_TRACE(with_event ? "event" : "no event");
    pws()->run_event[0] = with_event ? event_ : nullptr;
    const uint64_t before = win::GetTickCount64();
    uint16_t code = 1;
    EXPECT_FALSE(screen::take_key(pws(), &code, nullptr, 500));
    EXPECT_GE(win::GetTickCount64() - before, 500u);
    // On a timeout the caller's variable keeps its value, and the waiting marks in the PWS are
    // cleared again.
    EXPECT_EQ(code, 1);
    EXPECT_EQ(pws()->input_wait, 0u);
    EXPECT_EQ(pws()->input_thread, 0u);
  }
}

TEST_F(KeysTest, ReleaseIsTakenOnce) {
  screen::release_input(pws());
  const uint64_t before = win::GetTickCount64();
  // The release is used up here, so the next call returns the key instead of failing again.
  EXPECT_FALSE(screen::take_key(pws(), nullptr, nullptr, 1000));
  EXPECT_EQ(win::GetTickCount64(), before) << "a release answers at once";
  screen::queue_key(pws(), 65, 0);
  uint16_t code = 0;
  EXPECT_TRUE(screen::take_key(pws(), &code, nullptr, 1000));
  EXPECT_EQ(code, 65);
}

TEST_F(KeysTest, ForgottenScreenIsNotWokenByAnOldRelease) {
  screen::release_input(pws());
  EXPECT_TRUE(screen::input_released(pws()));
  screen::forget_screen(pws());
  EXPECT_FALSE(screen::input_released(pws()));
  const uint64_t before = win::GetTickCount64();
  EXPECT_FALSE(screen::take_key(pws(), nullptr, nullptr, 500));
  EXPECT_GE(win::GetTickCount64() - before, 500u) << "waited its time: no release left";
}

TEST_F(KeysTest, ReaderTakesKeysInOrderWhileAWriterQueues) {
  // Codes 1 to 300 stay below the move and wheel codes, so none are merged and each must arrive.
  constexpr int kKeys = 300;
  std::vector<uint16_t> got;
  std::thread reader([&] {
    testkit::ThreadTrace trace;
    for (int i = 0; i < kKeys; ++i) {
      uint16_t code = 0;
      // A false return ends the loop early, and the size check after the join then fails.
      if (!screen::take_key(pws(), &code, nullptr, win::INFINITE)) break;
      got.push_back(code);
    }
  });
  for (int i = 1; i <= kKeys; ++i) {
    // One writer: the queue cannot fill between the look and the append.
    ASSERT_TRUE(testkit::wait_until([&] { return screen::queued_keys(pws()) < kKeyQueueUsed; }));
    ASSERT_TRUE(screen::queue_key(pws(), static_cast<uint16_t>(i), 0));
  }
  reader.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(kKeys));
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ(got[i], i + 1);
}

TEST_F(KeysTest, ReleaseWakesAWaitingReader) {
  std::atomic<int> result{-1};
  std::atomic<uint32_t> thread_id{0};
  std::thread reader([&] {
    testkit::ThreadTrace trace;
    thread_id = win::GetCurrentThreadId();
    result = screen::take_key(pws(), nullptr, nullptr, win::INFINITE) ? 1 : 0;
  });
  // Releasing only once the reader has marked itself as waiting tests the wake-up, not a release
  // found on entry. The fields are plain integers written by the other thread, hence atomic_ref.
  auto waiting = [&] {
    return std::atomic_ref<uint32_t>(pws()->input_wait).load() == 1 &&
           std::atomic_ref<uint32_t>(pws()->input_thread).load() == thread_id.load();
  };
  ASSERT_TRUE(testkit::wait_until(waiting));
  screen::release_input(pws());
  reader.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(pws()->input_wait, 0u);
}

}  // namespace
