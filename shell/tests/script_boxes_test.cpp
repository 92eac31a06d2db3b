// The script runner and message boxes of the error library drawn inside a
// screen: a box that waits for a key the script does not give gets Esc and a
// line on stderr; one the next step can answer is left to it. The screen runs
// under testkit's GUI thread, headless.
#include <atomic>
#include <functional>
#include <string>
#include <gtest/gtest.h>
#include <nucleus/late.h>
#include <screen/keys.h>
#include <screen/run.h>
#include <testkit/asking.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/wait.h>
#include "error_exports.h"
#include "screen_exports.h"
#include "script.h"

namespace {

zantor_script::Step step(const std::string& verb) { return {1, verb, {}}; }

class ScriptBoxesTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    late::set_intercept(false);  // errmsg reached by its ordinal is the renderer itself
    late::reset();
    env.gbl()->options = OPT_NO_BEEP;
    screen::ScreenDefinition d;
    d.prompts = {{"A", "Lot", 300, 250, 160, "L-1", 1, false, "The lot's number", true}};
    p_ = asking.open(d);
    ASSERT_NE(p_, nullptr) << "the screen did not open";
  }
  void TearDown() override {
    EXPECT_TRUE(asking.close()) << "a screen is still running";
    late::set_intercept(true);
    late::reset();
  }

  // The screen's thread runs `fn` and waits in it for a key.
  void ask(std::function<uint64_t()> fn) {
    ASSERT_TRUE(asking.ask([this, fn](PWS*) { result_ = fn(); }));
    ASSERT_TRUE(testkit::wait_until([&] {
      return (zan::load_word(p_->flags[10]) & F10_BOX_SHOWN) &&
             std::atomic_ref<uint32_t>(p_->input_wait).load() != 0 && screen::queued_keys(p_) == 0;
    })) << "the box does not wait for a key";
  }
  uint64_t answer() {
    EXPECT_TRUE(asking.wait_done()) << "no answer";
    return result_;
  }

  testkit::GuiThread gui;
  testkit::AskingScreen asking;
  PWS* p_ = nullptr;
  uint64_t result_ = 0;  // written by the screen's thread before it is done
};

uint64_t question() {
  std::string t = "Post the batch";
  return error::yesno(0, t.data(), 5, 10);  // Yes is the default
}

uint64_t question_no_default() {
  std::string t = "Abandon the batch";
  return error::noyes(0, t.data(), 5, 10);  // No is the default
}

uint64_t note() {
  char none[2] = {};
  return error::errmsg(0x4000 | 0x100000, "The lot is on hold.", 40, 60, none, "");
}

TEST_F(ScriptBoxesTest, ABoxTheScriptDoesNotAnswerGetsItsDefault) {
  const struct {
    const char* what;
    const char* next;  // null: after the last step
    std::function<uint64_t()> ask;
    uint64_t answer;
  } cases[] = {
      {"a question before a menu step", "menu", question, 1},
      {"a question before wait-screen", "wait-screen", question_no_default, 0},
      {"a question after the last step", nullptr, question_no_default, 0},
      {"a note after the last step", nullptr, note, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ask(c.ask);
    const zantor_script::Step next = step(c.next ? c.next : "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(zantor_script::answer_waiting_boxes(c.next ? &next : nullptr), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "zantor.exe: message box of screen \"ASKING\" not answered by the script, given its "
                    "default answer: Esc\n");
    EXPECT_EQ(answer(), c.answer);
    // Answered once: the screen waits in its own input again, which is not a box.
    ASSERT_TRUE(testkit::wait_until([&] { return std::atomic_ref<uint32_t>(p_->input_wait).load() != 0; }));
    EXPECT_EQ(zantor_script::answer_waiting_boxes(nullptr), 0);
    EXPECT_EQ(screen::queued_keys(p_), 0);
  }
}

TEST_F(ScriptBoxesTest, ABoxTheNextStepCanAnswerIsLeftToIt) {
  for (const char* verb : {"key", "text", "picture", "answer"}) {
    SCOPED_TRACE(verb);
    ask(question);
    const zantor_script::Step next = step(verb);
    EXPECT_EQ(zantor_script::answer_waiting_boxes(&next), 0);
    EXPECT_EQ(screen::queued_keys(p_), 0);
    EXPECT_FALSE(asking.done());
    ASSERT_TRUE(screen::queue_key(p_, 'n', 0));  // the script's key
    EXPECT_EQ(answer(), 0u);
  }
}

TEST_F(ScriptBoxesTest, AScreenWaitingForItsOwnInputIsLeftAlone) {
  ASSERT_TRUE(testkit::wait_until([&] { return std::atomic_ref<uint32_t>(p_->input_wait).load() != 0; }));
  EXPECT_EQ(zantor_script::answer_waiting_boxes(nullptr), 0);
  EXPECT_EQ(screen::queued_keys(p_), 0);
  EXPECT_EQ(screen::running_screens(), 1);
}

}  // namespace
