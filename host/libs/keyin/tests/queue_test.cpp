#include <atomic>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <screen/keys.h>
#include <testkit/env.h>
#include <testkit/keys.h>
#include <testkit/wait.h>
#include <win/input.h>
#include <win/sync.h>
#include <win/window.h>
#include "keyin_exports.h"
#include "screen_exports.h"

namespace {

using Codes = testkit::KeyQueueTest::Codes;

class KeyinQueueTest : public testkit::KeyQueueTest {
 protected:
  // What the window procedure does at the fifth and later key-downs of a held
  // F2 or F3: purge, push four times with F11_REPEAT_PUSH, push once.
  void held_key_down(uint16_t code) {
    keyin::inp_purge_key(pws(), code, 0xFFFF);
    pws()->flags[11] |= F11_REPEAT_PUSH;
    for (int i = 0; i < 4; ++i) keyin::inp_push_key(nullptr, code);
    pws()->flags[11] &= ~F11_REPEAT_PUSH;
    screen::queue_key(pws(), code, 0);
  }
};

TEST_F(KeyinQueueTest, PushWaitingAndFlushOnTheCurrentScreen) {
  EXPECT_EQ(keyin::inp_key_waiting(), 0);
  EXPECT_EQ(keyin::inp_push_key(nullptr, 65), 1);
  EXPECT_EQ(keyin::inp_key_waiting(), 1);
  keyin::inp_flush();
  EXPECT_EQ(keyin::inp_key_waiting(), 0);
  // A screen named goes first, from a thread that has none of its own.
  std::thread([&] { EXPECT_EQ(keyin::inp_push_key(pws(), 66), 1); }).join();
  EXPECT_EQ(queue(), (Codes{66}));
  keyin::inp_flush();
  pws()->key_state = nullptr;
  EXPECT_EQ(keyin::inp_push_key(nullptr, 65), 0);  // no key state: nothing queued
  EXPECT_EQ(pws()->key_count, 0);
}

TEST_F(KeyinQueueTest, PurgeAfterAutoRepeatLeavesNoBacklog) {
  keyin::inp_push_key(nullptr, 65);
  for (int i = 0; i < 30; ++i) keyin::inp_push_key(nullptr, 303);  // capped at 20 entries
  keyin::inp_push_key(nullptr, 66);                                // dropped: full
  EXPECT_EQ(pws()->key_count, 20);
  EXPECT_EQ(keyin::inp_purge_key(pws(), 303, 0xFFFF), 19);
  EXPECT_EQ(queue(), (Codes{65}));
}

TEST_F(KeyinQueueTest, HeldFunctionKeysCollapse) {
  struct Case {
    uint16_t code;
    size_t left;  // entries after ten repeats
  };
  // F2 and F3 keep the pushed one and the one queued after it; another key
  // pushed the same way keeps all five.
  for (const Case c : {Case{312, 2}, Case{313, 2}, Case{314, 5}}) {
    SCOPED_TRACE(c.code);
    keyin::inp_flush();
    for (int i = 0; i < 10; ++i) held_key_down(c.code);
    EXPECT_EQ(queue(), Codes(c.left, c.code));
  }
}

TEST_F(KeyinQueueTest, PushWithoutTheRepeatMarkIsPlain) {
  for (int i = 0; i < 4; ++i) keyin::inp_push_key(nullptr, 312);
  EXPECT_EQ(queue(), Codes(4, 312));
}

TEST_F(KeyinQueueTest, GetKeyReadsWhatAnotherThreadPushes) {
  std::vector<uint16_t> got;
  std::thread reader([&] {
    testkit::ThreadTrace trace;
    screen::scrn_select_pws(pws());
    for (int i = 0; i < 50; ++i) got.push_back(keyin::inp_get_key());
  });
  for (uint16_t c = 1; c <= 50; ++c) {
    ASSERT_TRUE(testkit::wait_until([&] { return screen::queued_keys(pws()) < kKeyQueueUsed; }));
    EXPECT_EQ(keyin::inp_push_key(nullptr, c), 1);
  }
  reader.join();
  ASSERT_EQ(got.size(), 50u);
  for (uint16_t c = 1; c <= 50; ++c) EXPECT_EQ(got[c - 1], c);
}

// inp_release ends a blocked inp_get_key with 0 while the program exits; at
// other times the screen goes on waiting for its key.
TEST_F(KeyinQueueTest, ReleaseEndsGetKeyOnlyWhileExiting) {
  for (int16_t exit_state : {1, 0}) {
    SCOPED_TRACE(exit_state);
    env.gbl()->exit_state = exit_state;
    std::atomic<int> got{-1};
    std::thread reader([&] {
      testkit::ThreadTrace trace;
      screen::scrn_select_pws(pws());
      got = keyin::inp_get_key();
    });
    ASSERT_TRUE(testkit::wait_until(
        [&] { return std::atomic_ref<uint32_t>(pws()->input_wait).load() == 1; }));
    EXPECT_TRUE(zan::test_bits(pws()->flags[8], F8_BLOCKING_INPUT))
        << "the screen is marked blocked while it waits";
    keyin::inp_release();
    if (exit_state == 0) {
      // Back to waiting after the wake; the next key answers.
      ASSERT_TRUE(testkit::wait_until(
          [&] { return std::atomic_ref<uint32_t>(pws()->input_wait).load() == 1; }));
      EXPECT_EQ(got.load(), -1);
      keyin::inp_push_key(nullptr, 65);
    }
    reader.join();
    EXPECT_EQ(got.load(), exit_state ? 0 : 65);
    EXPECT_EQ(pws()->flags[8] & F8_BLOCKING_INPUT, 0u) << "the mark goes with the wait";
    env.gbl()->exit_state = 0;
  }
}

// The release comes while the screen is not marked waiting yet (between its
// last look at the queue and its wait): the wait that follows still ends.
TEST_F(KeyinQueueTest, ReleaseReachesAScreenAboutToWait) {
  env.gbl()->exit_state = 1;
  ASSERT_EQ(pws()->input_wait, 0u);
  keyin::inp_release();
  std::atomic<int> got{-1};
  std::thread reader([&] {
    testkit::ThreadTrace trace;
    screen::scrn_select_pws(pws());
    got = keyin::inp_get_key();
  });
  const bool ended = testkit::wait_until([&] { return got.load() != -1; });
  if (!ended) screen::queue_key(pws(), 65, 0);  // lets the reader go
  reader.join();
  EXPECT_TRUE(ended) << "the release was missed";
  EXPECT_EQ(got.load(), 0);
  env.gbl()->exit_state = 0;
}

TEST_F(KeyinQueueTest, ReleaseReachesAScreenMarkedBlocked) {
  pws()->flags[8] |= F8_BLOCKING_INPUT;  // inside a question, not yet waiting
  keyin::inp_release();
  pws()->flags[8] &= ~F8_BLOCKING_INPUT;
  env.gbl()->exit_state = 1;
  EXPECT_EQ(keyin::inp_get_key(), 0);
  env.gbl()->exit_state = 0;
}

win::LRESULT plain_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  return win::DefWindowProcA(h, m, w, l);
}

TEST_F(KeyinQueueTest, CaretShowsAndHidesInBalance) {
  win::WNDCLASSA wc{};
  wc.lpfnWndProc = plain_proc;
  wc.lpszClassName = "KEYIN_CARET";
  win::RegisterClassA(&wc);
  win::HWND w = win::CreateWindowExA(0, "KEYIN_CARET", "caret", win::WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                     100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  pws()->hwnd = w;
  auto visible = [&] {
    win::CaretInfo info{};
    return win::caret_on(w, &info) && info.visible;
  };
  keyin::inp_caret(1);
  EXPECT_TRUE(visible());
  keyin::inp_caret(0);
  keyin::inp_caret(0);  // a second hide is not counted
  EXPECT_FALSE(visible());
  keyin::inp_caret(1);
  EXPECT_TRUE(visible());
  keyin::inp_caret(1);
  keyin::inp_caret(0);  // nor a second show
  EXPECT_FALSE(visible());
  pws()->hwnd = nullptr;
  win::DestroyCaret();
  win::DestroyWindow(w);
}

}  // namespace
