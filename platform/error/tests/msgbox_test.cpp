// errmsg on a screen context without a window: the lines the text box drew,
// the box's place, the answers by scripted keys, and the box taken away at
// the next drawing of the screen.
#include <algorithm>
#include <memory>
#include <cstring>
#include <string>
#include <vector>
#include <keyin/box.h>
#include <keyin/keyin.h>
#include <nucleus/late.h>
#include <screen/keys.h>
#include <win/gdi.h>
#include <win/picture.h>
#include <win/sync.h>
#include <win/system.h>
#include "error_exports.h"
#include "error_test.h"
#include "nucleus_exports.h"
#include "keyin_exports.h"
#include "screen_exports.h"

namespace errtest {
namespace {

using Kind = keyin::DrawnRun::Kind;

constexpr win::COLORREF kBack = win::RGB(255, 255, 225);
constexpr win::COLORREF kInk = win::RGB(0, 0, 0);
// Unlike the box's background, its ink and its grey frame, so one pixel tells whether a point
// belongs to the box or to the untouched screen.
constexpr win::COLORREF kScreen = win::RGB(10, 120, 200);
constexpr int kWidth = 800, kHeight = 600;

class MsgboxTest : public ErrorTest {
 protected:
  // Sets up a screen context that draws into a bitmap in memory, so the tests can read pixels back
  // without a window.
  void SetUp() override {
    ErrorTest::SetUp();
    PWS* p = env.pws();
    p->key_state = &state_;
    // An auto-reset event, not signalled at the start. The fixture owns it and closes it after the
    // context has let go of it.
    event_ = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
    p->run_event[0] = event_;
    win::HDC screen_dc = win::GetDC(nullptr);
    dc_ = win::CreateCompatibleDC(screen_dc);
    // Made from the screen's context and not from dc_: a new memory context holds a monochrome
    // bitmap, and one compatible with it would have no colours.
    bitmap_ = win::CreateCompatibleBitmap(screen_dc, kWidth, kHeight);
    win::ReleaseDC(nullptr, screen_dc);
    // The former bitmap is kept because a bitmap cannot be deleted while it is selected. TearDown
    // selects this one back first.
    old_ = win::SelectObject(dc_, bitmap_);
    const win::RECT all{0, 0, kWidth, kHeight};
    win::HBRUSH b = win::CreateSolidBrush(kScreen);
    win::FillRect(dc_, &all, b);
    win::DeleteObject(b);
    p->draw_dc = dc_;
    p->client_size[0] = kWidth;
    p->client_size[1] = kHeight;
    GBL* g = env.gbl();
    g->msg_style[0] = kBack;
    g->msg_style[1] = kInk;
    // With no option set the beep is on, which the beep test relies on for its plain case.
    g->options = 0;
    keyin::clear_drawn_lines();
    win::clear_host_logs();
  }
  void TearDown() override {
    PWS* p = env.pws();
    // Must come while draw_dc is still set, since taking the box away paints the saved area back
    // into it.
    screen::scrn_draw(0);  // takes a box still up away
    p->draw_dc = nullptr;
    p->run_event[0] = nullptr;
    p->key_state = nullptr;
    win::SelectObject(dc_, old_);
    win::DeleteObject(bitmap_);
    win::DeleteDC(dc_);
    win::CloseHandle(event_);
    keyin::clear_drawn_lines();
    ErrorTest::TearDown();
  }
  void type(const std::vector<uint16_t>& keys) {
    // Keys are queued before the call under test, which then reads them as type-ahead. A failing
    // ASSERT leaves only this helper, and the test goes on.
    for (uint16_t k : keys) ASSERT_TRUE(screen::queue_key(env.pws(), k, 0));
  }
  uint64_t show(uint32_t flags, const char* text, uint16_t row = 5, uint16_t column = 10) {
    // Room for a NUL and no more, so this helper suits messages and yes/no questions, whose result
    // is the return value. A question with a typed answer needs errmsg itself and a larger buffer.
    char none[1] = "";
    return error::errmsg(flags, text, row, column, none, "");
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& l : keyin::drawn_lines()) out.push_back(l.text);
    return out;
  }
  // Left, top, width and height, not four edges. The pointer leads into the live context, so the
  // values change with the next box, and the width goes back to 0 when the box is taken away.
  const int32_t* box() { return env.pws()->msgbox_rect; }
  // What the back buffer holds, whatever the clipping a box left on it.
  win::COLORREF pixel(int x, int y) {
    // GetPixel gives no colour for a point outside the clipping region. The clipping stays off
    // afterwards, so a test about the clipping itself has to read the pixel directly.
    win::SelectClipRgn(dc_, nullptr);
    return win::GetPixel(dc_, x, y);
  }

  KEY_STATE state_{};
  win::HANDLE event_ = nullptr;
  win::HDC dc_ = nullptr;
  win::HBITMAP bitmap_ = nullptr;
  win::HGDIOBJ old_ = nullptr;
};

TEST_F(MsgboxTest, EveryLineEndMakesTheSameTwoLineBox) {
  std::vector<keyin::DrawnLine> first;
  for (const char* text : {"First line\xFESecond", "First line\rSecond", "First line<\\r>Second"}) {
    SCOPED_TRACE(text);
    keyin::clear_drawn_lines();
    EXPECT_EQ(show(0x100000, text), 0u);
    const auto lines = keyin::drawn_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "First line");
    EXPECT_EQ(lines[1].text, "Second");
    EXPECT_GT(lines[1].y, lines[0].y);
    // The first text sets the measure, and the others must match it in place and width.
    if (first.empty()) {
      first = lines;
    } else {
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(lines[i].x, first[i].x);
        EXPECT_EQ(lines[i].y, first[i].y);
        EXPECT_EQ(lines[i].width, first[i].width);
      }
    }
    EXPECT_NE(env.pws()->msgbox, nullptr) << "the box stays up";
  }
}

TEST_F(MsgboxTest, BoxSitsWhereAskedAndFitsItsLines) {
  show(0x100000, "Short\rA somewhat longer line", 5, 10);
  const auto lines = keyin::drawn_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(box()[0], 100) << "column 10 of 10 units";
  EXPECT_EQ(box()[1], 110) << "row 5 of 22 units";
  const int widest = keyin::inp_text_width("A somewhat longer line", 0, env.gbl()->msg_style);
  // Left margin 12, a further 12, the widest line, 4, and 12 on the right. The width follows the
  // longer second line, not the first.
  EXPECT_EQ(box()[2], 12 + 12 + widest + 4 + 12);
  // For two lines of 20 this comes to 70.
  EXPECT_EQ(box()[3], 12 + 12 + 20 * 2 + 2 + 4);
  for (const auto& l : lines) {
    EXPECT_GE(l.x, box()[0]);
    EXPECT_LE(l.x + l.width, box()[0] + box()[2]);
  }
  // The middle of the top edge, away from the corners.
  EXPECT_EQ(pixel(box()[0] + box()[2] / 2, box()[1]), win::RGB(64, 64, 64)) << "frame edge";
  // Near the lower left corner: inside the frame but beside the text, where only background shows.
  EXPECT_EQ(pixel(box()[0] + 14, box()[1] + box()[3] - 13), kBack) << "inside";
  EXPECT_EQ(pixel(box()[0] - 1, box()[1] - 1), kScreen) << "outside untouched";
}

TEST_F(MsgboxTest, RuleLineDrawsARuleAndNoText) {
  for (const char* rule : {"[line]", "[LINE]"}) {
    SCOPED_TRACE(rule);
    keyin::clear_drawn_lines();
    show(0x100000, (std::string("Title\r") + rule + "\rEnd").c_str());
    const auto lines = keyin::drawn_lines();
    ASSERT_EQ(lines.size(), 3u);
    // The rule still takes a line of its own, whose text is a single blank.
    EXPECT_EQ(lines[1].text, " ");
    const int mid = lines[1].y + lines[1].height / 2;
    EXPECT_EQ(pixel(lines[1].x + 10, mid), kInk);
    // The top of the same line is still background, so the rule is a thin stroke through the
    // middle and not a filled line.
    EXPECT_EQ(pixel(lines[1].x + 10, lines[1].y), kBack);
    screen::scrn_draw(0);
  }
}

TEST_F(MsgboxTest, FieldCharactersShowInAMessageAndOpenTheFieldInAQuestion) {
  show(0x100000, "Cost ~ 5 @ 3 #");
  auto lines = keyin::drawn_lines();
  ASSERT_EQ(lines.size(), 1u);
  // In a message the tilde, at sign and hash get a backslash, so all of them are drawn as text and
  // none opens a field.
  EXPECT_EQ(lines[0].text, "Cost \\~ 5 \\@ 3 \\#");
  for (const auto& r : lines[0].runs) EXPECT_EQ(r.kind, Kind::Text);

  keyin::clear_drawn_lines();
  screen::scrn_draw(0);  // a box still up would discard the type-ahead
  type({'a', 'b', 13});
  char answer[200] = "";
  // The question bit leaves the tilde unescaped, and it becomes the field in which the answer is
  // typed.
  const uint64_t got = error::errmsg(0x2000000 | 0x100000, "Name: ~", 5, 10, answer, "");
  // A typed answer comes back in the caller's buffer, and the return value is that buffer's
  // address.
  EXPECT_EQ(got, reinterpret_cast<uint64_t>(answer));
  EXPECT_STREQ(answer, "ab");
  lines = keyin::drawn_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].answer_line);
  EXPECT_TRUE(std::any_of(lines[0].runs.begin(), lines[0].runs.end(), [](const auto& r) { return r.kind == Kind::Field; }));
}

// The caller's buffer may be just large enough for what it expects: only the
// answer and its NUL are written.
TEST_F(MsgboxTest, ATypedAnswerWritesOnlyItsOwnBytes) {
  screen::scrn_draw(0);
  type({'a', 'b', 13});
  // Filled with x to show stray writes, with the first byte 0 so that the answer starts empty.
  // "ab" and its NUL take bytes 0 to 2, and the five bytes after them must still be x.
  std::vector<char> answer(8, 'x');
  answer[0] = 0;
  error::errmsg(0x2000000 | 0x100000, "Name: ~", 5, 10, answer.data(), "");
  EXPECT_STREQ(answer.data(), "ab");
  EXPECT_EQ(std::string(answer.data() + 3, 5), "xxxxx");
}

// The answer is the return value itself, a capital Y or N even for a small letter typed. Enter
// takes the default, and a letter answers at once without Enter.
TEST_F(MsgboxTest, YesNoAnswers) {
  const struct {
    const char* name;
    uint32_t flags;
    uint8_t default_yes;
    std::vector<uint16_t> keys;
    char result;
  } cases[] = {
      {"yesno, Enter", 0x8081800, 1, {13}, 'Y'},
      {"noyes, Enter", 0x10081800, 0, {13}, 'N'},
      {"yesno, n typed", 0x8081800, 1, {'n'}, 'N'},
      {"noyes, y typed", 0x10081800, 0, {'y'}, 'Y'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env.pws()->question_default = c.default_yes;
    // Comes before the keys are queued, because the box of the last case would discard them.
    screen::scrn_draw(0);
    type(c.keys);
    EXPECT_EQ(show(c.flags, "Go on? \\*"), static_cast<uint64_t>(c.result));
    EXPECT_EQ(keyin::drawn_lines().back().options, uint32_t(INP_YESNO_LINE));
  }
}

TEST_F(MsgboxTest, OneKeyAnswerAndEndingKeys) {
  char answer[200] = "";
  type({'f'});
  // One key is enough, without Enter. The small f is accepted against the capitals in the list and
  // reaches the buffer as typed.
  EXPECT_EQ(error::errmsg(0x6000000, "Which one? ~", 5, 10, answer, "FPQ"),
            reinterpret_cast<uint64_t>(answer));
  EXPECT_STREQ(answer, "f");
  EXPECT_NE(keyin::drawn_lines().back().text.find('*'), std::string::npos) << "the trailing field is one key";

  screen::scrn_draw(0);
  type({28});
  // This key ends the question with 1 instead of the buffer's address and marks the screen to
  // stay.
  EXPECT_EQ(error::errmsg(0x2000800, "Name ~", 5, 10, answer, ""), 1u);
  EXPECT_TRUE(env.pws()->flags[0] & F0_STAY);

  // Cleared first, so the 6 found below must come from this call.
  env.pws()->event = 0;
  screen::scrn_draw(0);
  type({6});
  error::errmsg(0x2000800, "Name ~", 5, 10, answer, "");
  EXPECT_EQ(env.pws()->event, 6);
}

// The context takes a plain function with no room for data, so the count lives outside the test
// and is set to 0 at its start.
int button_calls = 0;
void count_buttons(PWS*) { ++button_calls; }

TEST_F(MsgboxTest, ButtonQuestionAddsAndRemovesItsButtons) {
  button_calls = 0;
  env.pws()->button_proc = &count_buttons;
  type({13});
  env.pws()->question_default = 1;
  EXPECT_EQ(show(0x8081800 | 0x1000, "Delete? \\*"), uint64_t('Y'));
  EXPECT_EQ(button_calls, 2) << "added, then removed";
  EXPECT_GT(env.pws()->button_place[2], 0);
  EXPECT_GT(env.pws()->query_box[1], env.pws()->query_box[0]);
  env.pws()->button_proc = nullptr;
}

TEST_F(MsgboxTest, QuietCallsDrawNothing) {
  // Either the caller's bit 0x10000 or the context's quiet flag is enough to suppress the box, and
  // 0x200000 overrides both. The return value is 0 either way, so it does not tell whether a box
  // was drawn.
  const struct {
    const char* name;
    uint32_t flags;
    bool programmatic, drawn;
  } cases[] = {
      {"quiet", 0x10000, false, false},
      {"programmatic update", 0, true, false},
      {"quiet but shown", 0x10000 | 0x200000, false, true},
      {"programmatic but shown", 0x200000, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keyin::clear_drawn_lines();
    if (c.programmatic) env.pws()->flags[0] |= F0_QUIET_UPDATE;
    EXPECT_EQ(show(c.flags | 0x100000, "quiet?"), 0u);
    env.pws()->flags[0] &= ~F0_QUIET_UPDATE;
    EXPECT_EQ(keyin::drawn_lines().size(), c.drawn ? 1u : 0u);
    EXPECT_EQ(env.pws()->msgbox != nullptr, c.drawn);
    screen::scrn_draw(0);
  }
}

TEST_F(MsgboxTest, AbsoluteZeroPositionCentresTheBox) {
  // Row 0 and column 0 together do not mean the upper left corner here: what is left of the window
  // around the box is halved on each axis.
  show(0x100000, "In the middle", 0, 0);
  EXPECT_EQ(box()[0], (kWidth - box()[2]) / 2);
  EXPECT_EQ(box()[1], (kHeight - box()[3]) / 2);
}

TEST_F(MsgboxTest, BeepUnlessTheTextBringsItsSound) {
  // A message beeps unless the option 0x200 is set or its text has a W= item in double braces. A
  // question is silent unless 0x20 is added to its 0x800.
  const struct {
    const char* name;
    const char* text;
    uint32_t flags, options;
    size_t beeps;
  } cases[] = {
      {"plain", "Stop", 0, 0, 1},
      {"own sound", "{{W=chime}}Stop", 0, 0, 0},
      {"own sound, any case", "{{c=red}}Stop{{w=chime}}", 0, 0, 0},
      {"beeps off", "Stop", 0, 0x200, 0},
      {"question", "Stop", 0x800, 0, 0},
      {"question asking for it", "Stop", 0x820, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win::clear_host_logs();
    env.gbl()->options = c.options;
    show(c.flags | 0x100000, c.text);
    EXPECT_EQ(win::beep_log().size(), c.beeps);
    screen::scrn_draw(0);
  }
}

TEST_F(MsgboxTest, ScrollingRegionShowsThreeLinesAndScrollsWithKeys) {
  const char* text = "a\rb\rc\r[SCROLL]\rd\re\rf\rg\rh";
  env.pws()->modal_depth = 1;
  // Six keys that move the region, then one the box does not handle. That last key closes the box
  // and stays in the queue.
  type({303, 307, 306, 531, 530, 302, 312});
  show(0x100000, text);
  std::vector<std::string> got;
  for (const auto& l : keyin::drawn_lines()) got.push_back(l.text);
  // Shown: a b c; Down: b c d; PgDn: e f g; PgUp: b c d; wheel down: e f g;
  // wheel up: b c d; Up: a b c.
  const std::vector<std::string> want = {"a", "b", "c", "b", "c", "d", "e", "f", "g", "b", "c", "d",
                                         "e", "f", "g", "b", "c", "d", "a", "b", "c"};
  EXPECT_EQ(got, want);
  // Was 1 before the call, so the box lowers it.
  EXPECT_EQ(env.pws()->modal_depth, 0);
  uint16_t key = 0;
  ASSERT_TRUE(screen::take_key(env.pws(), &key, nullptr, 0));
  EXPECT_EQ(key, 312) << "F2 reaches the screen";
}

TEST_F(MsgboxTest, ScrollingBoxClosedByF1HandsItToTheNextScreen) {
  env.gbl()->open_arg = 0;
  type({303, 311});
  // Here 311 is taken by the box: it closes, sets the go-on flag and leaves 1 in open_arg. F2, by
  // contrast, is left for the screen.
  show(0x100000, "a\rb\r[SCROLL]\rc\rd");
  EXPECT_TRUE(env.pws()->flags[1] & F1_GO_ON);
  EXPECT_EQ(env.gbl()->open_arg, 1u);
  EXPECT_EQ(screen::queued_keys(env.pws()), 0);
  env.pws()->flags[1] &= ~F1_GO_ON;
  env.gbl()->open_arg = 0;
}

TEST_F(MsgboxTest, NoteSitsAboveItsPointAndWaitsForAKey) {
  type({'x', 27});
  // For a note the two position arguments are x and then y, used as they are: 200 becomes the left
  // edge and 300 the point it sits above. They are not multiplied by the column and row units.
  show(0x4000 | 0x100, "A note", 200, 300);
  EXPECT_EQ(box()[1] + box()[3], 300 - 6) << "its bottom 6 above the point";
  EXPECT_EQ(box()[0], 200);
  EXPECT_EQ(env.pws()->last_input, 510);
  // Both keys are used up, so the first one does not reach the screen.
  EXPECT_EQ(screen::queued_keys(env.pws()), 0);
}

TEST_F(MsgboxTest, NextDrawingOfTheScreenPutsTheAreaBack) {
  // A point 40 right of and 20 below the corner that column 10 and row 5 give, so it is covered by
  // the box.
  const int x = 100 + 40, y = 110 + 20;
  ASSERT_EQ(pixel(x, y), kScreen);
  show(0x100000, "Covering\rthe screen\rfor a while", 5, 10);
  EXPECT_NE(pixel(x, y), kScreen);
  screen::scrn_draw(0);
  EXPECT_EQ(pixel(x, y), kScreen);
  EXPECT_EQ(env.pws()->msgbox, nullptr);
  EXPECT_EQ(env.pws()->msgbox_rect[2], 0);
}

TEST_F(MsgboxTest, ASecondBoxReplacesTheFirst) {
  show(0x100000, "A long first message line", 5, 10);
  void* first = env.pws()->msgbox;
  // Row 15 and column 60 put this box at 600, 330, far from the first, so the point read below is
  // not covered by it.
  show(0x100000, "x", 15, 60);
  EXPECT_NE(env.pws()->msgbox, nullptr);
  EXPECT_EQ(pixel(100 + 40, 110 + 20), kScreen) << "the first box's area was put back";
  (void)first;
}

TEST_F(MsgboxTest, BadInputStaysInsideTheWindow) {
  // Far wider than the window as one line, and longer than the box of a message can be expected to
  // hold.
  std::string long_text(20000, 'w');
  const struct {
    const char* name;
    std::string text;
    uint16_t row, column;
  } cases[] = {
      {"very long", long_text, 5, 10},
      {"unbalanced braces", "{{c=red text {oops", 5, 10},
      {"lone backslash", "ends in \\", 5, 10},
      {"scroll marker last", "a\rb\r[SCROLL]", 5, 10},
      {"far outside", "far", 60000, 60000},
      {"many lines", std::string(200, '\r'), 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show(0x100000, c.text.c_str(), c.row, c.column);
    EXPECT_GE(box()[0], 0);
    EXPECT_GE(box()[1], 0);
    // A box wider than the window cannot have both edges inside. For such a box only the left edge
    // is checked, and likewise only the top for one that is too high.
    if (box()[2] <= kWidth) { EXPECT_LE(box()[0] + box()[2], kWidth); }
    if (box()[3] <= kHeight) { EXPECT_LE(box()[1] + box()[3], kHeight); }
    screen::scrn_draw(0);
  }
}

TEST_F(MsgboxTest, RedrawUsesTheKeptStateWithoutABeep) {
  env.pws()->scale_x = 150;
  env.pws()->scale_y = 120;
  show(0x100000, "Kept ~ text", 5, 10);
  // Copied, because box() points at the values that the redraw may write again.
  const int32_t first[4] = {box()[0], box()[1], box()[2], box()[3]};
  // Column 10 is 100 units, at 150 percent 150. Row 5 is 110 units, at 120 percent 132.
  EXPECT_EQ(first[0], 150);
  EXPECT_EQ(first[1], 132);
  const auto drawn = keyin::drawn_lines();
  keyin::clear_drawn_lines();
  win::clear_host_logs();
  // The redraw bit takes text and place from the kept state: the null text is not read, and the
  // zeros do not centre the box.
  EXPECT_EQ(show(0x8000, nullptr, 0, 0), 0u);
  const auto again = keyin::drawn_lines();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].text, drawn[0].text) << "prepared again: the tilde stays escaped";
  EXPECT_EQ(again[0].x, drawn[0].x);
  EXPECT_EQ(again[0].y, drawn[0].y);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(box()[i], first[i]) << i;
  EXPECT_TRUE(win::beep_log().empty());
  env.pws()->scale_x = env.pws()->scale_y = 0;
}

TEST_F(MsgboxTest, KeptStateIsReturned) {
  const uint64_t got = show(0x20000000 | 0x100000, "kept");
  // With 0x20000000 the call returns the state in place of 0. It is the pointer the screen context
  // holds, which the next drawing of the screen sets back to null.
  EXPECT_EQ(got, reinterpret_cast<uint64_t>(env.pws()->msgbox));
  const auto* s = reinterpret_cast<const MSGBOX_STATE*>(got);
  EXPECT_STREQ(s->text, "kept");
  EXPECT_EQ(s->line_count, 1);
}

TEST_F(MsgboxTest, DemonstrationBoxAsksForAnyKey) {
  GBL* g = env.gbl();
  // A colour of its own for this entry, so the check below shows that the last line is drawn in
  // it.
  g->colors[4] = win::RGB(200, 0, 0);
  type({'x'});
  const int32_t width = error::demo_message(0x100000, "Look here", 5, 10);
  const auto lines = keyin::drawn_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Look here");
  const keyin::DrawnLine& press = lines[1];
  EXPECT_EQ(press.text, "Press any key to continue");
  ASSERT_FALSE(press.runs.empty());
  EXPECT_EQ(press.runs[0].colour, g->colors[4]);
  EXPECT_EQ(press.x, box()[0] + width - 204) << "moved right by the recorded width less 204";
  // The line sits 26 under the first: 2, a line of 20, and 4 from the division.
  EXPECT_EQ(press.y, lines[0].y + 2 + 20 + 100 / 25) << "below the last line";
  EXPECT_EQ(width, box()[2]);
  EXPECT_EQ(screen::queued_keys(env.pws()), 0) << "the key was waited for";
}

TEST_F(MsgboxTest, AbandonedBoxIsRepaintedFromItsFirstContext) {
  // The box is framed but given up before its text is drawn.
  env.pws()->flags[8] |= F8_ABANDON_BOX;
  EXPECT_EQ(show(0x100000, "Never mind"), 0u);
  env.pws()->flags[8] &= ~F8_ABANDON_BOX;
  EXPECT_TRUE(keyin::drawn_lines().empty()) << "no line drawn";
  // Read directly and not with pixel(), which would lift the clipping and so hide what this line
  // checks.
  EXPECT_EQ(win::GetPixel(dc_, 2, 2), kScreen) << "the screen draws anywhere again";
  // The first context holds the box as framed; the screen shows it.
  auto* s = static_cast<MSGBOX_STATE*>(env.pws()->msgbox);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->text_dc, nullptr);
  const int32_t* b = box();
  const win::COLORREF dark = win::RGB(64, 64, 64);
  // This context has its origin at the box's corner, so its 0, 0 is the point b[0], b[1] of the
  // screen. The pairs below compare the same points in both.
  EXPECT_EQ(win::GetPixel(s->text_dc, 0, 0), dark);
  EXPECT_EQ(win::GetPixel(s->text_dc, b[2] / 2, b[3] / 2), kBack);
  EXPECT_EQ(win::GetPixel(dc_, b[0], b[1]), dark);
  EXPECT_EQ(win::GetPixel(dc_, b[0] + b[2] / 2, b[1] + b[3] / 2), kBack);
}

// A hot spot left in the PWS when the answer line ends: "keep" asks the box to
// be drawn again, a plain one does not.
class HotSpotBoxTest : public MsgboxTest {
 protected:
  void leave_hot_spot(const char* text) {
    // One byte more than the text, for its NUL. The renderer frees the block, so the tests only
    // check that the pointer is gone.
    MMD* m = nucleus::getmod(uint32_t(std::strlen(text) + 1));
    std::memcpy(m->data, text, std::strlen(text) + 1);
    env.pws()->hot_spot = m;
  }
};

TEST_F(HotSpotBoxTest, HotSpotLeftOnTheAnswerLineRedrawsTheBoxWhenItAsks) {
  const struct {
    const char* name;
    const char* hot_spot;
    size_t answer_lines;
    std::string answer;
  } cases[] = {
      {"kept, box again", "x;keep", 2, "ab"},
      {"nothing to redraw", "plain", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen::scrn_draw(0);
    keyin::clear_drawn_lines();
    env.pws()->modal_depth = 1;
    leave_hot_spot(c.hot_spot);
    // Esc ends the line with the hot spot left: do_hotdata(1).
    type({27});
    const bool again = c.answer_lines > 1;
    // Only a box that is drawn again reads these. In the other case they would stay queued for
    // whatever reads next.
    if (again) type({'a', 'b', 13});
    char answer[200] = "";
    error::errmsg(0x2000000 | 0x100000, "Pick {{hot}}{DRM} or type: ~", 5, 10, answer, "");
    EXPECT_EQ(env.pws()->hot_spot, nullptr);
    size_t asked = 0;
    // A bool added as 0 or 1, so this counts how often the answer line was drawn.
    for (const auto& l : keyin::drawn_lines()) asked += l.answer_line;
    EXPECT_EQ(asked, c.answer_lines);
    EXPECT_STREQ(answer, c.answer.c_str());
    EXPECT_EQ(env.pws()->modal_depth, again ? 0 : 1) << "lowered for the redraw";
  }
  env.pws()->modal_depth = 0;
}

TEST_F(HotSpotBoxTest, AnyOtherEndingKeyDropsTheHotSpot) {
  // Acted on, this hot spot would draw the box again.
  leave_hot_spot("x;keep");
  keyin::clear_drawn_lines();
  // Enter instead of Esc: the hot spot is dropped even though its text asks for a redraw.
  type({13});
  char answer[200] = "";
  error::errmsg(0x2000000 | 0x100000, "Type: ~", 5, 10, answer, "");
  size_t asked = 0;
  for (const auto& l : keyin::drawn_lines()) asked += l.answer_line;
  EXPECT_EQ(asked, 1u) << "not acted on";
  EXPECT_EQ(env.pws()->hot_spot, nullptr) << "freed by the renderer";
}

TEST_F(MsgboxTest, AKeyLegendCapsuleShowsItsTitleRuleAndBody) {
  // The four characters of the text are replaced by a whole help text: a title, a rule drawn as a
  // blank line, and four lines of body.
  show(0x100000, "[F2]", 1, 1);
  const std::vector<std::string> want = {"{{s24,v3}}{F2:NEXT}", " ",
                                         "Press the {F2} key to display the first record or",
                                         "step to the next record in this file. If search",
                                         "keys have been set, only matching records will", "display."};
  EXPECT_EQ(texts(), want);
  const std::string png = dir.file("f2.png");
  ASSERT_TRUE(win::save_dc_png(dc_, png.c_str()));
  const std::string data = read_file(png);
  ASSERT_GT(data.size(), 8u);
  // A PNG file starts with a byte that is not a letter, followed by these three, within a
  // signature of eight bytes.
  EXPECT_EQ(data.substr(1, 3), "PNG");
  const auto lines = keyin::drawn_lines();
  ASSERT_EQ(lines.size(), want.size());
  EXPECT_EQ(pixel(lines[1].x + 10, lines[1].y + lines[1].height / 2), kInk) << "the rule";
  // Black ink, anti-aliased: text-dark pixels (the channels together below
  // 3 x 96).
  int ink = 0;
  for (int x = lines[2].x; x < lines[2].x + lines[2].width; ++x)
    for (int y = lines[2].y; y < lines[2].y + lines[2].height; ++y) {
      const win::COLORREF c = pixel(x, y);
      // The comparison is made before the addition, so each dark pixel adds 1 and any other adds
      // 0.
      ink += win::GetRValue(c) + win::GetGValue(c) + win::GetBValue(c) < 3 * 96;
    }
  EXPECT_GT(ink, 100) << "the body's first line is drawn";
}

// The status list in a scrolling box: a click on a code's hot spot toggles
// the code in the field being edited, the box staying up for more clicks.
TEST_F(MsgboxTest, AClickOnAStatusCodeTogglesItInTheFieldBeingEdited) {
  // The literal is split before "end" because the e would otherwise be read as a further digit of
  // the hex escape.
  const char* text = "Statuses\xFE[LOTSTATUS]\xFE[SCROLL]\xFE" "end";
  PWS* p = env.pws();
  // The click reaches the hot spot routine by its ordinal.
  late::set_intercept(false);
  late::reset();
  type({13});
  // A first showing, closed by Enter, only to learn where the code is drawn. The later clicks rely
  // on the box coming up at the same place.
  show(0x100000, text, 1, 1);
  const size_t drawn_once = keyin::drawn_lines().size();
  keyin::DrawnRun drm;
  for (const auto& l : keyin::drawn_lines())
    for (const auto& r : l.runs)
      if (r.hot && r.text == "DRM") drm = r;
  ASSERT_EQ(drm.text, "DRM") << "the code is drawn as a hot spot";

  screen::scrn_draw(0);  // a box still up would discard the type-ahead
  std::strcpy(p->gkout, "CRT,HIQ");
  // The middle of the drawn code, so the click is well inside it.
  p->mouse_pos[0] = static_cast<int16_t>(drm.x + drm.width / 2);
  p->mouse_pos[1] = static_cast<int16_t>(drm.y + drm.height / 2);
  type({501, 504, 13});
  show(0x100000, text, 1, 1);
  // The code is put between the two already there, not at the end, and the commas are kept right.
  EXPECT_STREQ(p->gkout, "CRT,DRM,HIQ");
  EXPECT_EQ(p->hot_spot, nullptr) << "the hot spot's text is freed";
  EXPECT_EQ(p->hot_spot_pos[0], drm.x + drm.width / 2) << "design units at 100 %";

  screen::scrn_draw(0);
  type({501, 13});
  show(0x100000, text, 1, 1);
  EXPECT_STREQ(p->gkout, "CRT,HIQ") << "a second click takes it out again";

  p->mouse_pos[0] = 1;  // outside the box: it closes, and Down is not taken
  screen::scrn_draw(0);
  keyin::clear_drawn_lines();
  // The click outside comes first. If the box had stayed up, the 303 after it would have drawn the
  // region again and raised the count of lines.
  type({501, 303, 13});
  show(0x100000, text, 1, 1);
  EXPECT_STREQ(p->gkout, "CRT,HIQ");
  EXPECT_EQ(keyin::drawn_lines().size(), drawn_once) << "drawn once, not scrolled";
}

}  // namespace
}  // namespace errtest
