// Message panes: six per screen, lines split at line ends, the last rows - 1
// lines shown, and terminal output for a pane that is not there.
#include <string>
#include <vector>
#include <keyin/keyin.h>
#include <win/gdi.h>
#include "../error_internal.h"
#include "error_exports.h"
#include "error_test.h"
#include "field_exports.h"

namespace errtest {
namespace {

class PanesTest : public ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    keyin::clear_drawn_lines();
  }
  // The texts of the lines drawn since the last look (a line ends at NUL or
  // at the element mark 0xFF).
  std::vector<std::string> drawn() {
    std::vector<std::string> out;
    for (const auto& l : keyin::drawn_lines()) out.push_back(l.text.substr(0, l.text.find('\xFF')));
    keyin::clear_drawn_lines();
    return out;
  }
};

TEST_F(PanesTest, SeventhPaneOfAScreenIsRefused) {
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(error::message_window_ini(0, 10, 10, 200, 3, "Log"), n);
  EXPECT_EQ(error::message_window_ini(0, 10, 10, 200, 3, "Log"), 0);
  EXPECT_EQ(error::message_window_ini(4, 0, 0, 0, 0, nullptr), 1) << "removed";
  EXPECT_EQ(error::message_window_ini(4, 0, 0, 0, 0, nullptr), 0) << "no longer in use";
  EXPECT_EQ(error::message_window_ini(0, 10, 10, 200, 3, ""), 4) << "the freed pane is taken again";
  EXPECT_EQ(error::message_window_ini(9, 0, 0, 0, 0, nullptr), 0);
}

TEST_F(PanesTest, ThreeRowPaneAfterTenLinesShowsLinesNineAndTen) {
  const int n = error::message_window_ini(0, 10, 10, 200, 3, "Progress");
  ASSERT_EQ(n, 1);
  for (int i = 1; i <= 10; ++i) {
    drawn();
    EXPECT_EQ(error::message_window(1, ("line " + std::to_string(i)).c_str()), 1);
  }
  EXPECT_EQ(drawn(), (std::vector<std::string>{"line 9", "line 10"}));
}

// A line that has scrolled out is not kept, so that writing a line costs the
// same after many lines as after a few.
TEST_F(PanesTest, APaneHoldsOnlyTheLinesItShows) {
  ASSERT_EQ(error::message_window_ini(0, 10, 10, 200, 3, "Progress"), 1);
  for (int i = 1; i <= 100; ++i) error::message_window(1, ("line " + std::to_string(i)).c_str());
  const auto* b = reinterpret_cast<const error::MESSAGE_BLOCK*>(env.pws()->gblocks[zan::GB_ERROR]);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->panes[0].count, 2);
  EXPECT_EQ(field::fld_count(b->panes[0].lines, 1), 2);
  drawn();
  error::message_window(1, "a\rb\rc");  // three lines at once
  EXPECT_EQ(drawn(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(field::fld_count(b->panes[0].lines, 1), 2);
}

TEST_F(PanesTest, TextIsSplitAtLineEnds) {
  error::message_window_ini(0, 0, 0, 300, 6, nullptr);
  error::message_window(1, "a\r\nb\xFE" "c\rd");
  EXPECT_EQ(drawn(), (std::vector<std::string>{"a", "b", "c", "d"}));
  error::message_window_reset(1);
  error::message_window(1, "fresh");
  EXPECT_EQ(drawn(), (std::vector<std::string>{"fresh"}));
}

// Terminal output of a text: drawn on the screen's context, whose position
// then stands behind it.
TEST_F(PanesTest, PaneZeroWritesNothingAndPanesNotInUseGoToTheTerminal) {
  constexpr win::COLORREF kInk = win::RGB(200, 0, 0);
  constexpr win::COLORREF kPaper = win::RGB(255, 255, 255);
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::HBITMAP bitmap = win::CreateBitmap(400, 40, 1, 32, nullptr);
  win::HGDIOBJ old = win::SelectObject(dc, bitmap);
  win::RECT all{0, 0, 400, 40};
  win::HBRUSH white = win::CreateSolidBrush(kPaper);
  win::FillRect(dc, &all, white);
  win::DeleteObject(white);
  GBL* g = env.gbl();
  g->trm_colors[0] = kInk;
  g->trm_colors[1] = kPaper;
  PWS* p = env.pws();
  p->draw_dc = dc;
  auto position = [&] {
    win::POINT at{};
    win::GetCurrentPositionEx(dc, &at);
    return at;
  };
  auto inked = [&](int x0, int x1) {
    for (int y = 0; y < 40; ++y)
      for (int x = x0; x < x1; ++x)
        if (win::GetPixel(dc, x, y) == kInk) return true;
    return false;
  };

  EXPECT_EQ(error::message_window(0, "zero"), 0);
  EXPECT_EQ(position().x, 0);
  EXPECT_FALSE(inked(0, 400));

  const std::string text = "to the screen";
  win::SIZE extent{};
  win::GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &extent);
  ASSERT_GT(extent.cx, 0);
  EXPECT_EQ(error::message_window(2, text.c_str()), 0);
  EXPECT_EQ(position().x, extent.cx) << "the position stands behind the text";
  EXPECT_TRUE(inked(0, extent.cx));
  EXPECT_FALSE(inked(extent.cx, 400));
  EXPECT_EQ(error::message_window(7, "also"), 0);
  EXPECT_GT(position().x, extent.cx) << "the next text follows";
  EXPECT_TRUE(inked(extent.cx, 400));
  EXPECT_TRUE(testkit::late_calls("outtrm").empty()) << "no late import on the way";
  EXPECT_TRUE(drawn().empty()) << "no pane line";
  error::message_window_reset(2);  // nothing to reset

  p->draw_dc = nullptr;
  win::SelectObject(dc, old);
  win::DeleteObject(bitmap);
  win::DeleteDC(dc);
}

}  // namespace
}  // namespace errtest
