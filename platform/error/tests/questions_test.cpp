// Questions, against the calls they make: errmsg (recorded while the box
// renderer is missing) with its flags, text and answer width, and the window
// restore during shutdown. What errmsg returns is the recording's 0 here.
#include <cstring>
#include <string>
#include <win/kernel.h>
#include <win/message.h>
#include "error_exports.h"
#include "error_test.h"

namespace errtest {
namespace {

// One recorded errmsg call. The flags are turned back into a number so that tests can compare them
// with hex constants; the other arguments stay as the strings that were recorded.
struct Asked {
  uint32_t flags;
  std::string text, row, column, answer_width;
};

// Reads the recording's arguments by position: flags, text, row, column, answer width. The
// recording keeps growing until late::clear_recorded(), so a test that expects a single call per
// case clears it first.
std::vector<Asked> asked() {
  std::vector<Asked> out;
  for (auto& c : testkit::late_calls("errmsg"))
    out.push_back({uint32_t(std::stoul(c.args[0])), c.args[1], c.args[2], c.args[3], c.args[4]});
  return out;
}

using QuestionTest = ErrorTest;

// The default answer picks the base flags, 0x8081800 for yesno and 0x10081800 for noyes, and the
// caller's flags are or'ed in: 0x40000004 with noyes gives 0x50081804. The text gains "? *", where
// the bare * is the answer field. Field characters in the caller's text get a backslash so that
// they show as themselves, but one that already has a backslash does not get a second.
TEST_F(QuestionTest, YesOrNoQuestionsAskErrmsgWithTheirFlagsAndText) {
  struct Case {
    bool yes_default;
    uint32_t flags;
    const char* text;
    uint32_t errmsg_flags;
    const char* shown;
  } cases[] = {
      {true, 0, "Delete this lot", 0x8081800, "Delete this lot? *"},
      {false, 0, "Abandon your changes", 0x10081800, "Abandon your changes? *"},
      {true, 0x80000000, "Post the batch", 0x88081800, "Post the batch? *"},
      {false, 0x40000000 | 0x4, "Replace all", 0x50081804, "Replace all? *"},
      {true, 0, "~ or * and #5 |x| 10%", 0x8081800, "\\~ or \\* and \\#5 \\|x\\| 10\\%? *"},
      {true, 0, "already \\~ shown", 0x8081800, "already \\~ shown? *"},
  };
  for (const Case& k : cases) {
    late::clear_recorded();
    char text[100];
    // The question routines take a writable char*, so the literal is copied; a case's text must
    // fit in 100 bytes with its NUL.
    std::strcpy(text, k.text);
    const uint8_t r = k.yes_default ? error::yesno(k.flags, text, 3, 4) : error::noyes(k.flags, text, 3, 4);
    EXPECT_EQ(r, 0) << "the recording answers 0";
    const auto calls = asked();
    ASSERT_EQ(calls.size(), 1u) << k.text;
    EXPECT_EQ(calls[0].flags, k.errmsg_flags) << k.text;
    EXPECT_EQ(calls[0].text, k.shown);
    EXPECT_EQ(calls[0].row, "3");
    EXPECT_EQ(calls[0].column, "4");
  }
}

// The limit applies to the finished text, so here the "? *" that normally ends a question is cut
// off as well.
TEST_F(QuestionTest, ALongTextIsCutTo999Characters) {
  std::string text(1500, 'a');
  error::yesno(0, text.data(), 0, 0);
  ASSERT_EQ(asked().size(), 1u);
  EXPECT_EQ(asked()[0].text, std::string(999, 'a'));
}

// The fields start with nonzero values, and the flag words carry extra low bits, so that a
// question which zeroed a field instead of restoring it, or put back only its own bits, would be
// noticed.
TEST_F(QuestionTest, TheScreenStateIsAsBeforeAfterAQuestion) {
  PWS* p = env.pws();
  p->event = 5;
  p->input_mode = 3;
  p->flags[0] = F0_QUIET_UPDATE | 0x1;
  p->flags[2] = F2_ALT_F4 | F2_BUSY | 0x2;
  p->flags[8] = 0x1;
  p->flags[12] = 0x1;
  p->modal_depth = 2;
  char text[] = "Go on";
  for (uint32_t flags : {0u, 0x80000000u, 0x40000000u}) {
    error::yesno(flags, text, 0, 0);
    EXPECT_EQ(p->event, 5);
    EXPECT_EQ(p->input_mode, 3);
    EXPECT_EQ(p->flags[0], F0_QUIET_UPDATE | 0x1);
    EXPECT_EQ(p->flags[2], F2_ALT_F4 | F2_BUSY | 0x2);
    EXPECT_EQ(p->flags[8], 0x1u);
    EXPECT_EQ(p->flags[12], 0x1u);
    EXPECT_EQ(p->modal_depth, 2);
    EXPECT_EQ(p->question_thread, 0u);
    // Unlike the other fields, the button procedure stays set after the question.
    EXPECT_NE(p->button_proc, nullptr);
  }
  // question_default also outlives the call: 1 after yesno, 0 after noyes.
  EXPECT_EQ(p->question_default, 1);
  error::noyes(0, text, 0, 0);
  EXPECT_EQ(p->question_default, 0);
  char answer[40] = "";
  error::query(0, text, 0, 0, answer, nullptr);
  EXPECT_EQ(p->event, 5);
  EXPECT_EQ(p->input_mode, 3);
  EXPECT_EQ(p->flags[0], F0_QUIET_UPDATE | 0x1);
  EXPECT_EQ(p->flags[2], F2_ALT_F4 | F2_BUSY | 0x2);
  EXPECT_EQ(p->flags[8], 0x1u);
  EXPECT_EQ(p->modal_depth, 2);
}

// With exit_state 3 and this thread marked as waiting for input, the question sends one WM_COMMAND
// with APPCMD_RESTORE before asking. It ends the input wait but leaves exit_state alone, so the
// shutdown is still under way afterwards.
TEST_F(QuestionTest, AQuestionDuringShutdownRestoresTheWindowFirst) {
  GBL* g = env.gbl();
  PWS* p = env.pws();
  g->exit_state = 3;
  p->input_wait = 1;
  p->input_thread = win::GetCurrentThreadId();
  char text[] = "Save first";
  error::yesno(0, text, 0, 0);
  const auto sent = testkit::late_calls("send_message");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].args[0], std::to_string(win::WM_COMMAND));
  EXPECT_EQ(sent[0].args[1], std::to_string(APPCMD_RESTORE));
  EXPECT_EQ(g->exit_state, 3);
  EXPECT_EQ(p->input_wait, 0u);
  EXPECT_EQ(asked().size(), 1u);

  late::clear_recorded();
  g->exit_state = 0;
  error::yesno(0, text, 0, 0);
  EXPECT_TRUE(testkit::late_calls("send_message").empty()) << "not during shutdown";
}

// A plain query gets " ~" appended, or " *" with 0x4000000. With 0x80000 the caller places the
// field: its ~ is not escaped, and the blanks after it give the width and are then dropped. The ~
// and 31 blanks make 32 characters of 5 units, hence 160. Without a ~ nothing is added and the
// width is 0.
TEST_F(QuestionTest, QueryOffersItsAnswerField) {
  struct Case {
    uint32_t flags;
    std::string text;
    std::string shown;
    std::string width;
  } cases[] = {
      {0x80000, "Search String (case sensitive): ~" + std::string(31, ' '), "Search String (case sensitive): ~", "160"},
      {0x80000, "No field here", "No field here", "0"},
      {0, "File name", "File name ~", "0"},
      {0x4000000, "Print, Preview or Quit (P/V/Q)", "Print, Preview or Quit (P/V/Q) *", "0"},
      {0, "Discount 10%", "Discount 10\\% ~", "0"},
  };
  for (const Case& k : cases) {
    late::clear_recorded();
    std::string text = k.text;
    char answer[40] = "";
    char accepted[] = "PVQ";
    error::query(k.flags, text.data(), 1, 2, answer, accepted);
    const auto calls = asked();
    ASSERT_EQ(calls.size(), 1u) << k.text;
    EXPECT_EQ(calls[0].flags, k.flags | 0x2000800);
    EXPECT_EQ(calls[0].text, k.shown);
    EXPECT_EQ(calls[0].answer_width, k.width) << k.text;
  }
  // The library's block is read as 16-bit words; the second one holds the field width.
  const auto* b = reinterpret_cast<const uint16_t*>(env.pws()->gblocks[zan::GB_ERROR]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[1], 0) << "the field width is cleared afterwards";
}

TEST_F(QuestionTest, TheButtonProcedureOnlyRemovesWhenAsked) {
  PWS* p = env.pws();
  p->buttons_remove = 1;
  p->question_buttons[0] = 0;
  char text[] = "Go on";
  error::yesno(0, text, 0, 0);
  ASSERT_NE(p->button_proc, nullptr);
  // Called by hand with no question button listed: the removal request must end up cleared and the
  // button list unchanged.
  p->button_proc(p);
  EXPECT_EQ(p->buttons_remove, 0);
  EXPECT_EQ(p->question_buttons[0], 0);
}

}  // namespace
}  // namespace errtest

#include <memory>
#include <testkit/standin.h>
#include "fake_errmsg.h"

namespace errtest {
namespace {

// errmsg answering as scripted (the stand-in library in a folder of its own).
class AnsweredTest : public ErrorTest {
 protected:
  // The library is loaded after the base environment is up, and its two helper routines are
  // fetched by ordinal. If either is missing, the fatal assertion keeps the test body from calling
  // a null pointer.
  void SetUp() override {
    ErrorTest::SetUp();
    standins = std::make_unique<testkit::StandIns>(FAKE_ERRMSG_DIR);
    set_script = standins->routine<void(void*)>("error", 200);
    get_seen = standins->routine<void(void*)>("error", 201);
    ASSERT_TRUE(set_script && get_seen);
  }
  // Undone in the reverse order of SetUp. The two routine pointers come from standins and must not
  // be called once it is gone.
  void TearDown() override {
    standins.reset();
    ErrorTest::TearDown();
  }
  // Sets what errmsg returns and, with a nonzero set_event, the event it leaves behind, as when
  // the user leaves the screen. One script serves several questions until the next call.
  void answer(uint64_t result, uint16_t set_event = 0) {
    fake::Script s{result, set_event};
    set_script(&s);
  }
  fake::Seen seen() {
    fake::Seen s{};
    get_seen(&s);
    return s;
  }
  std::unique_ptr<testkit::StandIns> standins;
  void (*set_script)(void*) = nullptr;
  void (*get_seen)(void*) = nullptr;
};

// A letter and its number mean the same: Y or 1, N or 0, Q or 2, A or 3. Escape (27) gives 0 even
// from yesno, whose default is yes.
TEST_F(AnsweredTest, AnswersBecomeResults) {
  struct Case {
    uint64_t errmsg;
    uint8_t result;
  } cases[] = {{'Y', 1}, {1, 1}, {'N', 0}, {0, 0}, {'Q', 2}, {2, 2}, {'A', 3}, {3, 3}, {27, 0}};
  char text[] = "Go on";
  for (const Case& k : cases) {
    answer(k.errmsg);
    EXPECT_EQ(error::yesno(0, text, 0, 0), k.result) << k.errmsg;
    EXPECT_EQ(error::noyes(0, text, 0, 0), k.result) << k.errmsg;
  }
  // An event raised during the question outweighs the answer: the Y is dropped and the result is
  // 0.
  answer('Y', 6);
  EXPECT_EQ(error::yesno(0, text, 0, 0), 0) << "the screen is being left";
}

// The fake errmsg notes the screen's fields while it runs, since yesno has restored them by the
// time it returns. During the question the depth goes from 1 to 2, event and input mode are 0, and
// the quiet, Alt+F4 and busy bits are off.
TEST_F(AnsweredTest, WhileAskedTheQuestionHoldsTheScreen) {
  PWS* p = env.pws();
  p->event = 5;
  p->input_mode = 3;
  p->modal_depth = 1;
  p->flags[0] = F0_QUIET_UPDATE | 0x1;
  p->flags[2] = F2_ALT_F4 | F2_BUSY;
  answer('Y');
  char text[] = "Go on";
  error::yesno(0x80000000, text, 0, 0);
  const fake::Seen s = seen();
  EXPECT_EQ(s.modal_depth, 2);
  EXPECT_EQ(s.event, 0);
  EXPECT_EQ(s.input_mode, 0);
  EXPECT_EQ(s.question_thread, win::GetCurrentThreadId());
  EXPECT_EQ(s.word0, 0x1u);
  EXPECT_EQ(s.word2, F2_QUESTION);
  EXPECT_EQ(s.word12 & (F12_ALL | F12_QUIT), F12_QUIT) << "Quit asked for";
  EXPECT_TRUE(s.button_proc);
  EXPECT_EQ(p->event, 5);
  EXPECT_EQ(p->modal_depth, 1);
}

// The fake leaves event 6 behind. With bit 0x4 set in flags[12] the 6 stays; without it query puts
// back the 5 from before. Either way the answer buffer's address, which errmsg returns as a
// number, comes back as the result.
TEST_F(AnsweredTest, QueryKeepsOrDropsTheEventOfLeaving) {
  PWS* p = env.pws();
  char text[] = "File name";
  char answer_text[40] = "";
  for (uint32_t keep : {0u, 0x4u}) {
    p->event = 5;
    p->flags[12] = keep;
    answer(reinterpret_cast<uint64_t>(answer_text), 6);
    EXPECT_EQ(error::query(0, text, 0, 0, answer_text, nullptr), answer_text);
    EXPECT_EQ(p->event, keep ? 6 : 5) << keep;
  }
}

}  // namespace
}  // namespace errtest
