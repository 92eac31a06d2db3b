// Terminal output into a screen window: line breaks, scrolling at the
// bottom, raw output, the position it leaves, xtcrt's controls and the
// pending repaint area.
#include <string>
#include <gtest/gtest.h>
#include <nucleus/drawing.h>
#include <win/input.h>
#include "drawing_fixture.h"
#include "nucleus_exports.h"

namespace {
using namespace nucleus;

// Three colours that differ clearly, so a scan of the pixels can tell one text from another and
// from the background.
constexpr win::COLORREF kWhite = win::RGB(255, 255, 255);
constexpr win::COLORREF kRed = win::RGB(200, 0, 0);
constexpr win::COLORREF kBlue = win::RGB(0, 0, 200);

// Each test starts with red text on a window cleared to white, so rows in another colour can be
// traced to the output that drew them.
class TerminalTest : public drawtest::DrawingTest {
 protected:
  void SetUp() override {
    drawtest::DrawingTest::SetUp();
    xtcrt(TRM_BACK_COLOR, static_cast<int32_t>(kWhite));
    xtcrt(TRM_TEXT_COLOR, static_cast<int32_t>(kRed));
    // Control 0 fills the window with the terminal's back colour, so it has to come after that
    // colour is set.
    xtcrt(TRM_CONTROL, 0);
    win::SIZE cell{};
    win::GetTextExtentPoint32A(p->draw_dc, "X", 1, &cell);
    // A line is the character height plus a quarter of it in whole numbers: a height of 18 gives
    // 18 + 4 = 22. The tests expect a line break to move down by this much.
    line = cell.cy + cell.cy / 4;
  }
  win::POINT position() {
    win::POINT at{};
    win::GetCurrentPositionEx(p->draw_dc, &at);
    return at;
  }
  int text_width(const std::string& s) {
    win::SIZE e{};
    win::GetTextExtentPoint32A(p->draw_dc, s.c_str(), static_cast<int>(s.size()), &e);
    return e.cx;
  }
  int line = 0;
};

// The first text's break still fits, so nothing scrolls; the second text stands on the last line
// and its break forces one scroll. With a height of 200 and a line of 20, AAAA is drawn at 160 and
// BBBB at 180. The scroll moves them to 140 and 160, and the position stays at 180.
TEST_F(TerminalTest, LineEndingInCrLfOnTheLastLineScrollsOnceAndStartsANewBottomLine) {
  const int last = height - line;  // the last line that fits
  xtcrt(0, last - line);
  // Column and row 0, 0 go on from the current position instead of moving to the corner.
  outtrm(0, 0, "AAAA\r\n");
  EXPECT_EQ(position().y, last);
  ASSERT_EQ(rows_with(p->draw_dc, kBlue, 0, height).size(), 0u);

  xtcrt(TRM_TEXT_COLOR, static_cast<int32_t>(kBlue));
  outtrm(0, 0, "BBBB\r\n");
  const win::POINT at = position();
  EXPECT_EQ(at.x, 0);
  EXPECT_EQ(at.y, last) << "the position is on the new bottom line";

  // Everything moved up by one line; the bottom strip has the back colour.
  const int top = height - 4 * line;
  auto red = rows_with(p->draw_dc, kRed, top, height);
  auto blue = rows_with(p->draw_dc, kBlue, top, height);
  ASSERT_FALSE(red.empty());
  ASSERT_FALSE(blue.empty());
  EXPECT_GE(*red.begin(), last - 2 * line);
  EXPECT_LT(*red.rbegin(), last - line);
  EXPECT_GE(*blue.begin(), last - line);
  EXPECT_LT(*blue.rbegin(), last);
  EXPECT_TRUE(all(p->draw_dc, 0, last, width, line, kWhite)) << "the scrolled-in strip is cleared";
  // The back buffer took the output, so a repaint keeps it.
  EXPECT_EQ(rows_with(p->mem_dc, kBlue, top, height), blue);
  EXPECT_TRUE(all(p->mem_dc, 0, last, width, line, kWhite));
}

TEST_F(TerminalTest, RawOutputDrawsBreaksAsTheyComeAndNeverScrolls) {
  const int below = height - line / 2;  // a line here would reach below the window
  xtcrt(0, height - 3 * line);
  outtrm(0, 0, "AAAA");
  auto before = rows_with(p->draw_dc, kRed, 0, height);
  p->flags[6] |= F6_RAW_OUTPUT;
  xtcrt(TRM_TEXT_COLOR, static_cast<int32_t>(kBlue));
  xtcrt(10, below);
  outtrm(0, 0, "CC\r\n");
  EXPECT_EQ(rows_with(p->draw_dc, kRed, 0, height), before) << "nothing scrolled";
  // The width includes the CR and LF, because raw output draws them as characters and does not
  // return to the left edge.
  EXPECT_EQ(position().x, 10 + text_width("CC\r\n"));
  EXPECT_EQ(position().y, below);
}

// A lone LF acts differently at the two ends. In front of the text it moves down a line and keeps
// column 10; after the text it returns to the left edge and stays on the line, so the position
// becomes 0, 40.
TEST_F(TerminalTest, LineBreaksAtTheEndsOfATextMoveThePosition) {
  // Each text starts at (10, 40).
  struct Case {
    const char* text;
    bool starts_left;  // drawn from the left edge
    int lines_before;  // lines down before it is drawn
    bool ends_left;    // the position ends at the left edge, else after the text
    int lines_after;   // lines down after it is drawn
  } cases[] = {
      {"ab", false, 0, false, 0}, {"ab\n", false, 0, true, 0}, {"ab\r\n", false, 0, true, 1},
      {"\rab", true, 0, false, 0}, {"\nab", false, 1, false, 0}, {"\r\nab", true, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    xtcrt(10, 40);
    outtrm(0, 0, c.text);
    const win::POINT at = position();
    EXPECT_EQ(at.x, c.ends_left ? 0 : (c.starts_left ? 0 : 10) + text_width("ab"));
    EXPECT_EQ(at.y, 40 + (c.lines_before + c.lines_after) * line);
  }
}

// Scales are percentages: column 20 at 150 becomes 30 and row 30 at 200 becomes 60. The text width
// is added unscaled.
TEST_F(TerminalTest, ColumnAndRowAreDesignUnitsOfTheScreensScale) {
  p->scale_x = 150;
  p->scale_y = 200;
  outtrm(20, 30, "x");
  EXPECT_EQ(position().x, 30 + text_width("x"));
  EXPECT_EQ(position().y, 60);
  xtcrt(40, 10);
  EXPECT_EQ(position().x, 60);
  EXPECT_EQ(position().y, 20);
}

TEST_F(TerminalTest, TextsAreCutAfter601Characters) {
  xtcrt(0, 0);
  outtrm(0, 0, std::string(700, 'w').c_str());
  EXPECT_EQ(position().x, text_width(std::string(601, 'w')));
}

// The terminal draws in its own colours, so these values would be lost if outtrm did not put the
// context's settings back.
TEST_F(TerminalTest, OutputKeepsTheContextsOwnColoursAndMode) {
  win::SetTextColor(p->draw_dc, win::RGB(1, 2, 3));
  win::SetBkColor(p->draw_dc, win::RGB(4, 5, 6));
  win::SetBkMode(p->draw_dc, win::TRANSPARENT);
  outtrm(5, 5, "kept");
  EXPECT_EQ(win::GetTextColor(p->draw_dc), win::RGB(1, 2, 3));
  EXPECT_EQ(win::GetBkColor(p->draw_dc), win::RGB(4, 5, 6));
  EXPECT_EQ(win::GetBkMode(p->draw_dc), win::TRANSPARENT);
}

TEST_F(TerminalTest, ClearFillsTheWindowWithTheTerminalsBackColour) {
  outtrm(5, 5, "text");
  xtcrt(TRM_BACK_COLOR, static_cast<int32_t>(kBlue));
  xtcrt(TRM_NOTHING, 99);
  xtcrt(TRM_CONTROL, 0);
  EXPECT_TRUE(all(p->draw_dc, 0, 0, 120, 40, kBlue));
  EXPECT_EQ(win::GetPixel(p->draw_dc, width - 1, height - 1), kBlue);
  EXPECT_EQ(env.gbl()->trm_colors[1], kBlue);
}

// Control 28 shows the caret and 29 hides it. Win32 counts hides, so two in a row would need two
// shows; here a repeated request must not add to that count.
TEST_F(TerminalTest, CaretAskedForTwiceIsShownOnceAndOneHideHidesIt) {
  xtcrt(TRM_CONTROL, 28);
  xtcrt(TRM_CONTROL, 28);
  win::CaretInfo info{};
  ASSERT_TRUE(win::caret_on(p->hwnd, &info));
  EXPECT_TRUE(info.visible);
  EXPECT_EQ(env.gbl()->caret_on, 1);
  xtcrt(TRM_CONTROL, 29);
  ASSERT_TRUE(win::caret_on(p->hwnd, &info));
  EXPECT_FALSE(info.visible);
  EXPECT_EQ(env.gbl()->caret_on, 0);
  xtcrt(TRM_CONTROL, 29);
  xtcrt(TRM_CONTROL, 28);
  win::caret_on(p->hwnd, &info);
  EXPECT_TRUE(info.visible) << "a second hide did not pile up";
  win::DestroyCaret();
}

class InvalRectTest : public testkit::RuntimeTest {};

// Rectangles are x, y, width and height. In the right and below case the far edges become 75 and
// 95, so the size is 75 - 50 = 25 by 95 - 60 = 35.
TEST_F(InvalRectTest, TheAreaGrowsToHoldEveryRectangleAdded) {
  struct Case {
    const char* name;
    int32_t start[4];
    int32_t add[4];
    // A start width of 0 does not hold the old edge at 50, so the last case ends with width 5, not
    // 10. A negative corner moves to 0 but keeps its size.
    int32_t want[4];
  } cases[] = {
      {"empty grows from the origin", {0, 0, 0, 0}, {10, 20, 30, 40}, {0, 0, 40, 60}},
      {"left and above move the edges", {50, 60, 10, 10}, {20, 30, 5, 5}, {20, 30, 40, 40}},
      {"right and below stretch it", {50, 60, 10, 10}, {55, 65, 20, 30}, {50, 60, 25, 35}},
      {"inside changes nothing", {50, 60, 10, 10}, {52, 62, 2, 2}, {50, 60, 10, 10}},
      {"negative corner counts as 0", {50, 60, 10, 10}, {-5, -7, 20, 20}, {0, 0, 60, 70}},
      {"an empty width stays empty on the left", {50, 60, 0, 0}, {40, 70, 5, 5}, {40, 60, 5, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::copy(c.start, c.start + 4, env.pws()->invalid_rect);
    nucleus::inval_rect(c.add[0], c.add[1], c.add[2], c.add[3]);
    EXPECT_EQ(std::vector<int32_t>(env.pws()->invalid_rect, env.pws()->invalid_rect + 4),
              std::vector<int32_t>(c.want, c.want + 4));
  }
}

}  // namespace
