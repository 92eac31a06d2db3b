// Quit/Void/Delete and the caller's button questions on a running screen,
// with testkit's GUI thread in the shell's place: the screen's own thread
// asks through the real message box, the test clicks or types the answer.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <ledgerkit/ledgerkit.h>
#include <nucleus/late.h>
#include <screen/keys.h>
#include <screen/run.h>
#include <testkit/asking.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/wait.h>
#include <win/input.h>
#include <win/window.h>
#include "screen_exports.h"

namespace {

// Flag words change on other threads (the GUI thread's paint among them).
using zan::flag_word;

// The order is that in which scrn_button_area fills its array. query_box on the screen is ordered
// differently: left, right, top, bottom.
struct Area {
  int left, top, right, bottom;
};

// Two threads take part. ask hands a function to the screen's thread, which blocks in the
// question; the test thread waits for the buttons, clicks or types, and collects the result with
// answer.
class QuestionsTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    // The other tests record late calls; here they have to go through so that the real message box
    // appears. TearDown turns the interception back on.
    late::set_intercept(false);
    late::reset();
    env.gbl()->options = OPT_NO_BEEP;
    screen::ScreenDefinition d;
    screen::PromptDef prompt;
    prompt.label = "A";
    prompt.caption = "Document";
    prompt.x = 300;
    prompt.y = 60;
    prompt.width = 160;
    d.prompts = {prompt};
    p_ = asking.open(d);
    ASSERT_NE(p_, nullptr) << "the screen did not open";
  }
  void TearDown() override {
    EXPECT_TRUE(asking.close()) << "a screen is still running";
    late::set_intercept(true);
    late::reset();
  }

  // The function is copied into the lambda because it runs on the screen's thread after this call
  // has returned. An expectation inside it is best expressed through the returned text.
  void ask(std::function<std::string(PWS*)> fn) {
    ASSERT_TRUE(asking.ask([this, fn](PWS* p) { result_ = fn(p); }));
  }
  // The question waits for its answer with `n` buttons up.
  bool waiting_with_buttons(size_t n) {
    return testkit::wait_until([&] {
      // Buttons alone are not enough: input sent before the screen waits could come too early. The
      // screen's thread writes input_wait, hence the atomic read.
      return std::atomic_ref<uint32_t>(p_->input_wait).load() != 0 && areas().size() == n;
    });
  }
  // The screen's buttons as the window shows them.
  std::vector<Area> areas() {
    std::vector<Area> out;
    // The button calls work on the selected screen, so the asking screen is selected for the loop
    // and the test's own one put back afterwards. The first index without a button ends the loop.
    screen::scrn_select_pws(p_);
    int32_t r[4];
    for (uint16_t i = 0; screen::scrn_button_area(i, r); ++i) out.push_back({r[0], r[1], r[2], r[3]});
    screen::scrn_select_pws(env.pws());
    return out;
  }
  void click(const Area& a) {
    // The middle of the button, so the click does not touch an edge shared with a neighbour.
    const int x = (a.left + a.right) / 2, y = (a.top + a.bottom) / 2;
    ASSERT_TRUE(win::inject_mouse(p_->hwnd, win::WM_LBUTTONDOWN, x, y));
    ASSERT_TRUE(win::inject_mouse(p_->hwnd, win::WM_LBUTTONUP, x, y));
  }
  void type(std::initializer_list<uint16_t> keys) {
    for (uint16_t k : keys) ASSERT_TRUE(screen::queue_key(p_, k, 0));
  }
  std::string answer() {
    // result_ may be read only after this wait, because the screen's thread writes it.
    EXPECT_TRUE(asking.wait_done()) << "no answer";
    return result_;
  }

  // Members are destroyed in reverse order, so gui stands before asking and outlives it.
  testkit::GuiThread gui;
  testkit::AskingScreen asking;
  PWS* p_ = nullptr;
  std::string result_;  // written by the screen's thread before it is done
};

std::string letter(uint8_t c) { return std::string(1, char(c)); }

// Keys ABC with three captions, default B, buttons 60 wide; the answer.
std::string ask_abc() {
  char text[] = "Which kind";
  char deflt[] = "B";
  char keys[] = "ABC";
  // Captions are separated by zero bytes, and the literal's own terminator ends the last one.
  // Their order matches the keys: Apples answers A, Beans B and Corn C.
  char captions[] = "Apples\0Beans\0Corn";
  const char* r = ledgerkit::query_with_buttons(text, 11, 20, deflt, 60, 3, keys, captions);
  // Keeps just the first character of an answer; 6 is the length of "(null)", which stands for no
  // answer.
  return std::string(r ? r : "(null)", r ? 1 : 6);
}

TEST_F(QuestionsTest, QvdAnsweredByItsVoidButtonGivesV) {
  ask([](PWS* p) {
    char answer[8] = "Q";
    const uint32_t word0 = flag_word(p, 0);
    const std::string r = letter(ledgerkit::qvd(answer));
    const bool void_bit_cleared = !(flag_word(p, 8) & F8_BLOCKING_INPUT);
    // A flag left changed is added to the answer, so the comparison with "V" fails on the test's
    // own thread.
    return r + (void_bit_cleared && flag_word(p, 0) == word0 ? "" : "!flags");
  });
  ASSERT_TRUE(waiting_with_buttons(3));
  EXPECT_TRUE(flag_word(p_, 8) & F8_BLOCKING_INPUT) << "word 8 marks the void question while it is up";
  const std::vector<Area> a = areas();
  // Three buttons fill the answer line exactly, side by side.
  const int left = p_->query_box[0], right = p_->query_box[1];
  EXPECT_EQ(a[0].left, left);
  EXPECT_EQ(a[0].right, a[1].left);
  EXPECT_EQ(a[1].right, a[2].left);
  EXPECT_EQ(a[2].right, right);
  // The middle button is a third of the line rounded down, and the outer two take the rest: a line
  // of 200 gives 66 in the middle and 134 for the others together.
  EXPECT_EQ(a[1].right - a[1].left, (right - left) / 3);
  for (const Area& b : a) {
    EXPECT_EQ(b.top, p_->query_box[2]);
    EXPECT_EQ(b.bottom, p_->query_box[3]);
  }
  click(a[1]);
  EXPECT_EQ(answer(), "V");
  // The box took its buttons with it.
  EXPECT_TRUE(areas().empty());
  for (uint16_t id : p_->qvd_buttons) EXPECT_EQ(id, 0);
}

TEST_F(QuestionsTest, QvdAnsweredByEnterTakesQuitItsDefault) {
  ask([](PWS*) {
    // The answer starts empty, so the Q comes from the question's own default.
    char answer[8] = "";
    return letter(ledgerkit::qvd(answer));
  });
  ASSERT_TRUE(waiting_with_buttons(3));
  type({13});
  EXPECT_EQ(answer(), "Q");
}

TEST_F(QuestionsTest, QudOffersUnvoidAndNeverTakesV) {
  ask([](PWS*) {
    char answer[8] = "Q";
    return letter(ledgerkit::qud(answer));
  });
  ASSERT_TRUE(waiting_with_buttons(3));
  EXPECT_EQ(p_->void_kind, 'U');
  type({'V'});  // not one of its answers
  // Until the queue is empty V may not have been looked at, and the check that nothing was
  // answered would prove nothing.
  ASSERT_TRUE(testkit::wait_until([&] { return screen::queued_keys(p_) == 0; }));
  EXPECT_FALSE(asking.done()) << "V answers nothing";
  click(areas()[1]);
  EXPECT_EQ(answer(), "U");
}

TEST_F(QuestionsTest, QdHasTwoButtonsThatFillTheAnswerLine) {
  ask([](PWS*) {
    char answer[8] = "Q";
    return letter(ledgerkit::qd(answer));
  });
  ASSERT_TRUE(waiting_with_buttons(2));
  const std::vector<Area> a = areas();
  EXPECT_EQ(a[0].left, p_->query_box[0]);
  EXPECT_EQ(a[0].right, a[1].left);
  EXPECT_EQ(a[1].right, p_->query_box[1]);
  click(a[1]);
  EXPECT_EQ(answer(), "D");
  EXPECT_TRUE(areas().empty());
}

TEST_F(QuestionsTest, CallersButtonsStandInARowEndingAtTheAnswerField) {
  int answer_x = 0;
  ask([](PWS*) { return ask_abc(); });
  ASSERT_TRUE(waiting_with_buttons(3));
  const std::vector<Area> a = areas();
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].right - a[i].left, 60);
    EXPECT_EQ(a[i].bottom - a[i].top, 25);
    EXPECT_EQ(a[i].top, a[0].top);
    if (i) {
      EXPECT_EQ(a[i].left, a[i - 1].right);
    }
  }
  // The answer field has moved to the left end of the row, where the first button begins.
  answer_x = p_->answer_pos[0];
  EXPECT_EQ(answer_x, a[0].left) << "the answer field's x becomes the first button's";
  click(a[2]);
  EXPECT_EQ(answer(), "C");
  EXPECT_TRUE(areas().empty());
}

TEST_F(QuestionsTest, EnterTakesTheDefaultB) {
  ask([](PWS*) { return ask_abc(); });
  ASSERT_TRUE(waiting_with_buttons(3));
  EXPECT_EQ(p_->choice_answer[0], 'B');
  type({13});
  EXPECT_EQ(answer(), "B");
  EXPECT_TRUE(areas().empty());
}

TEST_F(QuestionsTest, CallersButtonsStandInAColumnEndingAtTheAnswerLine) {
  ask([](PWS* p) {
    // Set on the screen's thread before asking and cleared after the answer, so the column layout
    // holds for this one question.
    zan::set_bits(p->flags[9], F9_BUTTON_COLUMN);
    const std::string r = ask_abc();
    zan::clear_bits(p->flags[9], F9_BUTTON_COLUMN);
    return r;
  });
  ASSERT_TRUE(waiting_with_buttons(3));
  const std::vector<Area> a = areas();
  for (size_t i = 1; i < a.size(); ++i) {
    EXPECT_EQ(a[i].left, a[0].left) << i;
    EXPECT_EQ(a[i].top, a[i - 1].top + 25) << i;
  }
  // With buttons 25 high the first of the three therefore stands 50 above the answer line.
  EXPECT_EQ(a[2].top, p_->answer_pos[1]) << "the last one stands at the answer line";
  EXPECT_EQ(p_->choice_answer[0], 'B') << "the answer starts as the default";
  click(a[0]);
  EXPECT_EQ(answer(), "A");
  EXPECT_TRUE(areas().empty());
}

TEST_F(QuestionsTest, NoMoreButtonsThanKeysAndMissingCaptionsAreEmpty) {
  ask([](PWS*) {
    char text[] = "Pick";
    char keys[] = "XY";
    char captions[] = "Only one";
    // Nine buttons are asked for but there are only two keys, so two appear. The second has no
    // caption and still answers with its key, Y.
    const char* r = ledgerkit::query_with_buttons(text, 11, 20, nullptr, 40, 9, keys, captions);
    return std::string(r ? r : "(null)", r ? 1 : 6);
  });
  ASSERT_TRUE(waiting_with_buttons(2));
  EXPECT_EQ(p_->choice_count, 2);
  click(areas()[1]);
  EXPECT_EQ(answer(), "Y");
}

}  // namespace
