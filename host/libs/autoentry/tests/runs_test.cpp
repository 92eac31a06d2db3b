// Exerciser runs typing into a screen's type-ahead queue: the test takes the
// keys as the screen would, one at a time as they come.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <autoentry/autoentry.h>
#include <screen/keys.h>
#include <testkit/keys.h>
#include <testkit/wait.h>
#include <win/input.h>
#include <win/system.h>
#include <win/window.h>
#include <zan/messages.h>
#include <zan/spin.h>
#include "autoentry_exports.h"
#include "screen_exports.h"

namespace {

using Keys = std::vector<uint16_t>;

Keys keys_of(uint32_t seed, uint32_t entries) {
  autoentry::Typist typist(seed);
  Keys keys;
  for (uint32_t i = 0; i < entries; ++i) {
    const Keys entry = typist.entry();
    keys.insert(keys.end(), entry.begin(), entry.end());
  }
  return keys;
}

class RunsTest : public testkit::KeyQueueTest {
 protected:
  void TearDown() override {
    autoentry::auto_exercise_stop();
    EXPECT_FALSE(autoentry::exercising()) << "a run outlived its test";
    win::SetEnvironmentVariableA("ZAN_AUTOENTRY_SEED", nullptr);
    KeyQueueTest::TearDown();
  }

  // Moves what `p`'s queue holds into `got`.
  static void take(PWS* p, Keys& got) {
    uint16_t code = 0;
    while (screen::queued_keys(p) > 0 && screen::take_key(p, &code, nullptr, 0)) got.push_back(code);
  }
  // The keys `p` reads until `count` have come.
  static Keys read(PWS* p, size_t count) {
    Keys got;
    EXPECT_TRUE(testkit::wait_until([&] {
      take(p, got);
      return got.size() >= count;
    })) << got.size() << " keys of " << count;
    got.resize(count);  // the run may have typed one more meanwhile
    return got;
  }
  // The keys `p` reads until no run is left.
  static Keys read_to_end(PWS* p) {
    Keys got;
    EXPECT_TRUE(testkit::wait_until([&] {
      take(p, got);
      return !autoentry::exercising() && screen::queued_keys(p) == 0;
    }));
    return got;
  }
  // PWS.use_count, read as the run writes it: under GBL.screen_lock.
  int uses(PWS* p) {
    zan::SpinGuard lock(env.gbl()->screen_lock, env.gbl());
    return p->use_count;
  }
  // The texts the exerciser logged.
  static std::vector<std::string> logged() {
    std::vector<std::string> out;
    for (const late::Call& c : testkit::late_calls("message")) {
      EXPECT_EQ(c.args[0], std::to_string(zan::MSG_INFO | zan::MSG_NOTRACE)) << "logged, never shown";
      out.push_back(c.args[1]);
    }
    return out;
  }
  // The seed of logged run `i`.
  static uint32_t logged_seed(size_t i) {
    const std::vector<std::string> texts = logged();
    if (i >= texts.size()) {
      ADD_FAILURE() << "run " << i << " was not logged";
      return 0;
    }
    return static_cast<uint32_t>(std::stoul(texts[i].substr(std::strlen("Exerciser seed "))));
  }
};

TEST_F(RunsTest, ARunTypesItsSeedsEntriesAndEnds) {
  ASSERT_TRUE(autoentry::start_run(pws(), 11, 77, 5));
  EXPECT_EQ(read_to_end(pws()), keys_of(77, 5));
  EXPECT_EQ(logged(), std::vector<std::string>{"Exerciser seed 77 (kind 11) on TEST"});
}

TEST_F(RunsTest, RunsQueuedTogetherTypeOneAfterAnother) {
  ASSERT_TRUE(autoentry::start_run(pws(), 11, 5, 3));
  ASSERT_TRUE(autoentry::start_run(pws(), 12, 6, 2));
  Keys want = keys_of(5, 3);
  const Keys second = keys_of(6, 2);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(read_to_end(pws()), want);
  EXPECT_EQ(logged(), (std::vector<std::string>{"Exerciser seed 5 (kind 11) on TEST",
                                                "Exerciser seed 6 (kind 12) on TEST"}));
}

TEST_F(RunsTest, ARandomRunTypesTheSameKeysAgainWithItsLoggedSeed) {
  env.gbl()->current_screen = pws();
  autoentry::auto_exercise_random();
  const Keys first = read(pws(), 60);
  autoentry::auto_exercise_stop();
  const uint32_t seed = logged_seed(0);
  Keys want = keys_of(seed, 60);  // at least one key an entry
  want.resize(60);
  EXPECT_EQ(first, want);

  screen::flush_keys(pws());
  win::SetEnvironmentVariableA("ZAN_AUTOENTRY_SEED", std::to_string(seed).c_str());
  autoentry::auto_exercise_random();
  EXPECT_EQ(read(pws(), 60), first);
  EXPECT_EQ(logged_seed(1), seed);
  EXPECT_EQ(logged()[1], "Exerciser seed " + std::to_string(seed) + " (random) on TEST");
}

TEST_F(RunsTest, ASeedVariableThatIsNoNumberIsNotTaken) {
  const struct {
    const char* text;
    bool taken;
  } cases[] = {{"4294967295", true}, {"0", true}, {"12x", false}, {"-3", false}, {"", false},
               {"4294967296", false}, {" 7", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    win::SetEnvironmentVariableA("ZAN_AUTOENTRY_SEED", c.text);
    if (c.taken) {
      EXPECT_EQ(autoentry::next_seed(), std::stoul(c.text));
    } else {
      // A fresh seed each time: two in a row are equal only by a 1 in 2^32 chance.
      EXPECT_NE(autoentry::next_seed(), autoentry::next_seed());
    }
  }
}

TEST_F(RunsTest, TheInvoiceCommandRunsOneDocumentOfTheFramesKind) {
  env.gbl()->current_screen = pws();
  pws()->exercise_kind = 12;  // the calling thread's PWS, as the frame's command sets it
  autoentry::auto_exercise();
  const Keys got = read_to_end(pws());
  EXPECT_EQ(got, keys_of(logged_seed(0), autoentry::kDocumentEntries));
  EXPECT_EQ(logged()[0].substr(logged()[0].find('(')), "(kind 12) on TEST");
}

TEST_F(RunsTest, WithoutACurrentScreenNothingRuns) {
  autoentry::auto_exercise_random();
  autoentry::auto_exercise();
  EXPECT_FALSE(autoentry::start_run(nullptr, 0, 1, 0));
  EXPECT_FALSE(autoentry::exercising());
  EXPECT_TRUE(logged().empty());
}

TEST_F(RunsTest, ARunEndsWhenItsScreenIsFreedAndTheNextOneTypes) {
  PWS* other = screen::scrn_new_pws(nullptr);
  std::strcpy(other->screen_name, "OTHER");
  KEY_STATE state{};
  other->key_state = &state;
  ASSERT_TRUE(autoentry::start_run(other, 0, 8, 0));
  ASSERT_TRUE(autoentry::start_run(pws(), 0, 9, 2));
  read(other, 3);
  screen::scrn_free_pws(other, 0);  // waits while the run holds a use
  EXPECT_EQ(read_to_end(pws()), keys_of(9, 2));
}

TEST_F(RunsTest, AKeyWaitsUntilTheScreenHasReadTheOneBefore) {
  ASSERT_TRUE(screen::queue_key(pws(), 'X', 0));
  ASSERT_TRUE(autoentry::start_run(pws(), 0, 21, 4));
  // One look of the run at the queue, begun and over.
  ASSERT_TRUE(testkit::wait_until([&] { return uses(pws()) > 0; }));
  ASSERT_TRUE(testkit::wait_until([&] { return uses(pws()) == 0; }));
  EXPECT_EQ(queue(), Keys{'X'});
  Keys want = keys_of(21, 4);
  want.insert(want.begin(), 'X');
  EXPECT_EQ(read_to_end(pws()), want);
}

// What ends a run: each ends the run typing and drops the one queued behind.
class RunEndTest : public RunsTest {
 protected:
  void SetUp() override {
    RunsTest::SetUp();
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = win::DefWindowProcA;
    wc.lpszClassName = "ExerciserKeys";
    win::RegisterClassA(&wc);  // already there for a later test
    window = win::CreateWindowExA(0, "ExerciserKeys", "", win::WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    win::SetFocus(window);
  }
  void TearDown() override {
    win::inject_key(win::VK_ESCAPE, false);
    win::GetAsyncKeyState(win::VK_ESCAPE);
    win::DestroyWindow(window);
    std::atomic_ref<int16_t>(env.gbl()->exit_state).store(0);
    RunsTest::TearDown();
  }
  win::HWND window = nullptr;
};

TEST_F(RunEndTest, EscTheStopCommandOrTheExitEndTheRuns) {
  const struct {
    const char* name;
    std::function<void()> end;
  } cases[] = {
      {"Esc held", [] { ASSERT_TRUE(win::inject_key(win::VK_ESCAPE, true)); }},
      {"Esc pressed and let go",
       [] {
         ASSERT_TRUE(win::inject_key(win::VK_ESCAPE, true));
         ASSERT_TRUE(win::inject_key(win::VK_ESCAPE, false));
       }},
      {"the stop command", [] { autoentry::auto_exercise_stop(); }},
      {"the program's exit", [&] { std::atomic_ref<int16_t>(env.gbl()->exit_state).store(EXIT_REQUESTED); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(autoentry::start_run(pws(), 0, 31, 0));
    ASSERT_TRUE(autoentry::start_run(pws(), 11, 32, 3));
    read(pws(), 2);
    c.end();
    EXPECT_TRUE(testkit::wait_until([] { return !autoentry::exercising(); }));
    // Back to a running program with no key held, the queue emptied.
    win::inject_key(win::VK_ESCAPE, false);
    std::atomic_ref<int16_t>(env.gbl()->exit_state).store(0);
    screen::flush_keys(pws());
  }
}

TEST_F(RunEndTest, AnEscPressedBeforeTheRunDoesNotEndIt) {
  ASSERT_TRUE(win::inject_key(win::VK_ESCAPE, true));
  ASSERT_TRUE(win::inject_key(win::VK_ESCAPE, false));
  ASSERT_TRUE(autoentry::start_run(pws(), 0, 41, 3));
  EXPECT_EQ(read_to_end(pws()), keys_of(41, 3));
}

}  // namespace
