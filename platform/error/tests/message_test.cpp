// message: which messages show a box, which are logged, the silence switch,
// escapes, nesting, the severe ending, and the short message window.
#include <string>
#include <vector>
#include <win/dialogs.h>
#include <zan/messages.h>
#include <testkit/dialogs.h>
#include "error_exports.h"
#include "error_test.h"
#include "../error_internal.h"

namespace errtest {
namespace {

using namespace zan;

class MessageTest : public ErrorTest {};

// Showing and logging are decided apart: information is logged and needs MSG_SHOW for a box, while
// important and trace messages do both unless a bit says otherwise.
TEST_F(MessageTest, FlagsDecideBetweenBoxAndLog) {
  const struct Case {
    const char* name;
    uint32_t flags;
    bool shown, logged;
  } cases[] = {
      {"info alone", MSG_INFO, false, true},
      {"info with show", MSG_INFO | MSG_SHOW, true, true},
      {"no logging bit (0x20)", 0x20, true, false},
      {"important", MSG_IMPORTANT, true, true},
      {"important, no log", MSG_IMPORTANT | MSG_NOLOG, true, false},
      {"trace", MSG_TRACE, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows through the whole loop, so each case is judged by the difference and not by
    // the total.
    const size_t before = records().size();
    testkit::Dialogs dialogs;
    // An answer is scripted only where a box should come, so a case marked as not shown has
    // nothing waiting to answer one.
    if (c.shown) dialogs.answer_message(win::IDOK, "hello");
    // The result is -1 whether the message was shown, logged or both. It does not tell the caller
    // which.
    EXPECT_EQ(error::message(c.flags, "hello"), -1);
    EXPECT_EQ(dialogs.shown().size(), c.shown ? 1u : 0u);
    EXPECT_EQ(records().size() - before, c.logged ? 1u : 0u);
  }
}

TEST_F(MessageTest, BoxTypeFollowsTheFlags) {
  const struct Case {
    uint32_t flags;
    // The values are Win32 message box types: 0x1000 is system modal, and 0x10, 0x20, 0x30 and
    // 0x40 are the stop, question, exclamation and information icons. Severe and stop messages
    // share 0x1010, and a message with no flags gets the question icon. MSG_PLAIN turns the
    // information icon of MSG_NOTE_ICON into the question icon.
    unsigned type;
  } cases[] = {{MSG_SEVERE | MSG_NOLOG, 0x1010}, {MSG_STOP, 0x1010},          {MSG_IMPORTANT | MSG_NOLOG, 0x1030},
               {MSG_PLAIN | MSG_NOTE_ICON, 0x1020}, {MSG_NOTE_ICON, 0x1040}, {0, 0x1020}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    testkit::Dialogs dialogs;
    dialogs.answer_message(win::IDOK);
    error::message(c.flags, "x");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].flags, c.type);
    EXPECT_EQ(dialogs.shown()[0].owner, nullptr);
  }
}

// The silence switch takes away both the box and the record of an important message, which is
// otherwise logged. A plain information message still reaches the log.
TEST_F(MessageTest, SilencedScreenSkipsImportantButStillLogsInfo) {
  error::noerrormsg_on();
  EXPECT_TRUE(env.pws()->flags[0] & F0_QUIET_UPDATE);
  testkit::Dialogs dialogs;  // no box expected
  EXPECT_EQ(error::message(MSG_IMPORTANT, "skipped"), -1);
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(error::message(MSG_INFO, "kept"), -1);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_NE(records()[0].find("kept"), std::string::npos);
  error::noerrormsg_off();
  EXPECT_FALSE(env.pws()->flags[0] & F0_QUIET_UPDATE);
}

TEST_F(MessageTest, NoMessageFlagsOfTheScreenSkipEverything) {
  const struct {
    int word;
    uint32_t bit;
  } cases[] = {{4, F4_NO_MESSAGES}, {10, F10_NO_MESSAGES}, {8, F8_NO_MESSAGES}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // The bit is set for one case and cleared at its end. Left set, it would silence the following
    // cases and hide a flag that no longer works.
    env.pws()->flags[c.word] |= c.bit;
    testkit::Dialogs dialogs;
    error::message(MSG_SEVERE | MSG_INFO, "nothing");
    env.pws()->flags[c.word] &= ~c.bit;
  }
  // Checked once after the loop, since a record from any of the three cases would still be in the
  // log.
  EXPECT_TRUE(records().empty());
  // The messages were severe, so this shows that the flags stop them before the session is ended.
  EXPECT_EQ(env.gbl()->sys_flags2 & SYS2_SEVERE_ENDED, 0u);
}

TEST_F(MessageTest, BackslashRBetweenTwoWordsShowsTwoLines) {
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDOK);
  // The text holds a backslash followed by r or n, two characters each. Both pairs become a single
  // CR, in the box and in the record alike.
  error::message(MSG_IMPORTANT | MSG_NOTRACE, "first\\rsecond\\nthird");
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].text, "first\rsecond\rthird");
  ASSERT_EQ(records().size(), 1u);
  // The record's heading ends with an empty line, the message follows, and one CR parts it from
  // the rule. records() gives the lines with CR alone, although the file holds CR LF.
  EXPECT_NE(records()[0].find("\r\rfirst\rsecond\rthird\r" + kRule), std::string::npos);
}

// The figure after the dot is a count of milliseconds and not a decimal fraction: .4 is 4 ms and
// .40 is 40 ms. The comma in each expected text makes sure no further digit follows.
TEST_F(MessageTest, LogTimeHasMillisecondsWithoutLeadingZeros) {
  const struct {
    int ms;
    const char* text;
  } cases[] = {{4, "Tm: 09:05:07.4,"}, {40, "Tm: 09:05:07.40,"}, {0, "Tm: 09:05:07.0,"}, {987, "Tm: 09:05:07.987,"}};
  for (const auto& c : cases) {
    env.clock().set_local(2026, 3, 4, 9, 5, 7, c.ms);
    error::message(MSG_INFO, "t");
  }
  const auto r = records();
  ASSERT_EQ(r.size(), 4u);
  for (size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].rfind("Dt: 03/04/2026, ", 0), 0u) << r[i];
    EXPECT_NE(r[i].find(cases[i].text), std::string::npos) << r[i];
  }
}

// A message given while the box of another is up (here by the code that
// answers the box) is dropped: neither shown nor logged.
int16_t inner_result = 0;
void give_inner_message(const win::DialogShown&, const std::string&) {
  // Given alone, these flags would both show and log, so a missing box or record can only come
  // from the nesting.
  inner_result = error::message(MSG_IMPORTANT | MSG_SHOW | MSG_INFO, "inner");
}

TEST_F(MessageTest, MessageFromInsideAMessageIsNeitherShownNorLogged) {
  // No answer is scripted here: the outer box goes to this handler, which gives the inner message
  // while the outer one is still being handled.
  win::set_unexpected_dialog_handler(&give_inner_message);
  inner_result = 0;
  EXPECT_EQ(error::message(MSG_IMPORTANT | MSG_NOTRACE, "outer"), -1);
  // The usual guard goes back before the first ASSERT, because a failing ASSERT leaves the test at
  // once and would leave this handler in place for later tests.
  testkit::install_dialog_guard();
  // Every message that is not dropped returns -1 in these tests, so 1 tells a dropped one apart.
  EXPECT_EQ(inner_result, 1) << "dropped, with the nesting count";
  auto shown = win::dialog_log();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "outer");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].find("inner"), std::string::npos);
  testkit::Dialogs after;  // the count is back at 0: the next message shows
  after.answer_message(win::IDOK, "again");
  EXPECT_EQ(error::message(MSG_IMPORTANT, "again"), -1);
}

TEST_F(MessageTest, WebAndSilentContextsLogButShowNoBox) {
  const struct {
    const char* name;
    // A pointer to the flag word lets one loop set and clear bits that live in different members
    // of the screen context.
    uint32_t* word;
    uint32_t bit;
  } cases[] = {{"web", &env.pws()->web_flags, PWS_WEB_CONTEXT}, {"silent", &env.pws()->flags[10], F10_SILENT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *c.word |= c.bit;
    testkit::Dialogs dialogs;
    error::message(MSG_IMPORTANT, c.name);
    EXPECT_TRUE(dialogs.shown().empty());
    *c.word &= ~c.bit;
  }
  EXPECT_EQ(records().size(), 2u);
}

TEST_F(MessageTest, BusyLogDropsTheRecordAndStillShowsTheBox) {
  // Set by hand to stand for another writer in the middle of a record. The message neither waits
  // for the mark nor clears it, so the test has to clear it itself at the end.
  env.gbl()->log_busy = 1;
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDOK, "while busy");
  error::message(MSG_IMPORTANT, "while busy");
  EXPECT_EQ(dialogs.shown().size(), 1u);
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(env.gbl()->log_busy, 1) << "the other writer keeps its mark";
  EXPECT_EQ(env.clock().slept_ms(), 0u) << "dropped, not delayed";
  env.gbl()->log_busy = 0;
}

TEST_F(MessageTest, LongTextsAreCutAndTheRecordKeepsItsTrailer) {
  env.gbl()->ktx_line = 12;
  const std::string text(5000, 'x');
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDOK);
  error::message(MSG_IMPORTANT | MSG_NOTRACE, text.c_str());
  ASSERT_EQ(dialogs.shown().size(), 1u);
  // The box and the record have separate limits: of 5000 characters the box shows 4001, while the
  // record as a whole stops at 3999, heading and trailer included.
  EXPECT_EQ(dialogs.shown()[0].text, std::string(4001, 'x'));
  const auto r = records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].size(), 3999u);
  const std::string trailer = "\rKTX Line Number: 12\r" + kRule + "\r\r";
  // The message gives way, not the trailer. The KTX line and the closing rule must survive the
  // cut, or the next record would run into this one.
  EXPECT_EQ(r[0].substr(r[0].size() - trailer.size()), trailer);
  // The limit of 3999 is counted before the LFs are added, so the file holds one more byte for
  // each CR of the record.
  EXPECT_EQ(log().size(), 3999u + std::count(r[0].begin(), r[0].end(), '\r')) << "every CR gets its LF";
}

// The sentences about not continuing go to the log only, and the box shows just the caller's text.
// Ending the session leaves marks in the globals and in the screen context, and takes 100 ms on
// the clock.
TEST_F(MessageTest, SevereMessageLogsTheSuffixShowsTheTextAndEndsTheSession) {
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDOK);
  error::message(MSG_SEVERE | MSG_NOTRACE, "disk gone");
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].text, "disk gone");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_NE(records()[0].find("Typ: Severe,"), std::string::npos);
  EXPECT_NE(records()[0].find("disk gone\rCan't continue.\rPress [Enter] to exit now."), std::string::npos);
  EXPECT_TRUE(env.gbl()->sys_flags2 & SYS2_SEVERE_ENDED);
  EXPECT_EQ(env.gbl()->exit_state, 1);
  EXPECT_TRUE(env.pws()->flags[6] & F6_ENDED_SEVERE);
  EXPECT_TRUE(env.gbl()->sys_flags & SYS_LOGGED_SERIOUS);
  EXPECT_EQ(env.clock().slept_ms(), 100u);
}

// The silent flag also holds back the ending: the record is written, but the exit state stays 0
// and the screen is not marked as ended.
TEST_F(MessageTest, SevereMessageOnASilentScreenEndsNothing) {
  env.pws()->flags[10] |= F10_SILENT;
  testkit::Dialogs dialogs;
  error::message(MSG_SEVERE, "quiet");
  EXPECT_EQ(env.gbl()->exit_state, 0);
  EXPECT_FALSE(env.pws()->flags[6] & F6_ENDED_SEVERE);
  EXPECT_EQ(records().size(), 1u);
}

// MSG_TRACE puts the stack into the text before it is shown, so box and record both have it.
TEST_F(MessageTest, TraceMessageShowsAndLogsTheTraceStack) {
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDOK);
  error::message(MSG_TRACE, "where");
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_NE(dialogs.shown()[0].text.find("where\r    Position: "), std::string::npos);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_NE(records()[0].find("Typ: Trace,"), std::string::npos);
  EXPECT_NE(records()[0].find("where\r    Position: "), std::string::npos);
}

// Unlike a trace message, an important one gets its stack only in the record. MSG_NOTRACE would
// leave it out there too.
TEST_F(MessageTest, ImportantMessageLogsTheTraceButShowsOnlyTheText) {
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDOK);
  error::message(MSG_IMPORTANT, "plain");
  EXPECT_EQ(dialogs.shown()[0].text, "plain");
  EXPECT_NE(records()[0].find("plain\r    Position: "), std::string::npos);
}

TEST_F(MessageTest, PwsBitsComeBackAfterTheMessage) {
  PWS* p = env.pws();
  // Set beforehand, so the checks below show that the bit is put back to what it was and not
  // merely cleared.
  p->flags[7] |= F7_HELD_BY_MESSAGE;
  p->click_state = 1;
  error::noerrormsg_on();
  error::message(MSG_IMPORTANT, "skipped");
  error::noerrormsg_off();
  EXPECT_TRUE(p->flags[7] & F7_HELD_BY_MESSAGE);
  EXPECT_FALSE(p->flags[10] & F10_MESSAGE_ACTIVE);
  EXPECT_EQ(p->click_state, 1) << "a skipped message leaves the button state";
  // This message shows no box either, yet it is handled and not skipped, and that is enough to set
  // the button state to 0.
  error::message(MSG_INFO, "y");
  EXPECT_EQ(p->click_state, 0);
  EXPECT_TRUE(p->flags[7] & F7_HELD_BY_MESSAGE);
  EXPECT_FALSE(p->flags[10] & F10_MESSAGE_ACTIVE);
}

TEST_F(MessageTest, DelayWaitsOnTheClockUnlessTheScreenIsSilent) {
  // With options 0 the wait is 2000 ms, with 1 there is none, and with 4 it is 3000 ms. The fake
  // clock adds these up, so the test itself does not wait.
  const struct {
    uint32_t options;
    uint64_t slept;
  } cases[] = {{0, 2000}, {1, 0}, {4, 3000}};
  for (const auto& c : cases) {
    env.gbl()->options = c.options;
    const uint64_t before = env.clock().slept_ms();
    error::message(MSG_DELAY | MSG_INFO, "later");
    EXPECT_EQ(env.clock().slept_ms() - before, c.slept) << c.options;
  }
  env.pws()->flags[10] |= F10_SILENT;
  const uint64_t before = env.clock().slept_ms();
  // The options still hold 4 from the last case, which would mean 3000 ms, so the missing wait is
  // due to the silent flag.
  error::message(MSG_DELAY | MSG_INFO, "later");
  EXPECT_EQ(env.clock().slept_ms(), before);
}

TEST_F(MessageTest, BoxIsAHookForTheDebuggerOnBothSides) {
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDOK);
  error::message(0, "x");
  // One box makes two calls, before and after it. The message below shows no box, so the total
  // stays at 2.
  EXPECT_EQ(testkit::late_calls("dbg_enter").size(), 2u);
  error::message(MSG_INFO, "not shown");
  EXPECT_EQ(testkit::late_calls("dbg_enter").size(), 2u);
}

TEST_F(MessageTest, MsgWindowTurnsEscapesInPlaceAndPausesForItsSeconds) {
  // A writable array and not a literal, because msg_window changes the caller's text. The
  // backslash and r become a blank and a CR: two characters for two, so the text keeps its length
  // and fits its buffer.
  char text[] = "one\\rtwo";
  error::msg_window(text, 3, 4, 2);
  EXPECT_STREQ(text, "one \rtwo");
  ASSERT_NE(box(), nullptr);
  EXPECT_EQ(box()->flags, 0x100C00u);
  EXPECT_EQ(box_text(), "one \rtwo");
  const GBL* g = env.gbl();
  // A row or column unit of 0 falls back to 22 or 10, so row 3 is at 66 and column 4 at 40 when
  // neither is set.
  EXPECT_EQ(box()->y, 3 * (g->row_height ? g->row_height : 22)) << "row 3";
  EXPECT_EQ(box()->x, 4 * (g->col_width ? g->col_width : 10)) << "column 4";
  EXPECT_EQ(env.clock().slept_ms(), 2000u);
}

TEST_F(MessageTest, DemoMessageSetsItsColoursAndReturnsTheRecordedWidth) {
  GBL* g = env.gbl();
  // Each colour is 1000 plus its index, so the values found later tell which entry was copied:
  // 1006 comes from entry 6.
  for (int i = 0; i < 64; ++i) g->colors[i] = 1000 + i;
  g->msg_line_height = 33;
  // The message block must exist before the test can set its width and read its colours.
  error::ini_G_error();
  auto* b = reinterpret_cast<error::MESSAGE_BLOCK*>(env.pws()->gblocks[zan::GB_ERROR]);
  ASSERT_NE(b, nullptr);
  b->box_width = 321;
  const int32_t width = error::demo_message(0x100000, "demo", 2, 3);
  ASSERT_NE(box(), nullptr);
  EXPECT_EQ(width, box()->width) << "the width the box recorded";
  // Comes to 86. The line counts 20 although the global line height was set to 33, so the
  // demonstration uses its own height for the time of the box.
  EXPECT_EQ(box()->height, 2 * 30 + 20 + 2 + 4) << "margins of 30 and a line of 20 in demonstration mode";
  const uint32_t want[10] = {1006, 1004, 1001, 1000, 1014, 1004, 1001, 1001, 1000, 1004};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b->demo_colors[i], want[i]) << i;
  EXPECT_EQ(b->demo, 0);
  // The caller's line height is back, and the demonstration mark is off again, so the next
  // ordinary message is not laid out as a demonstration.
  EXPECT_EQ(g->msg_line_height, 33);
  EXPECT_EQ(box_text(), "demo");
}

}  // namespace
}  // namespace errtest
