// Message panes: six per screen, lines split at line ends, the last rows - 1
// lines shown, and terminal output for a pane that is not there.
#include <string>
#include <vector>
#include <keyin/keyin.h>
#include "error_exports.h"
#include "error_test.h"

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

TEST_F(PanesTest, TextIsSplitAtLineEnds) {
  error::message_window_ini(0, 0, 0, 300, 6, nullptr);
  error::message_window(1, "a\r\nb\xFE" "c\rd");
  EXPECT_EQ(drawn(), (std::vector<std::string>{"a", "b", "c", "d"}));
  error::message_window_reset(1);
  error::message_window(1, "fresh");
  EXPECT_EQ(drawn(), (std::vector<std::string>{"fresh"}));
}

TEST_F(PanesTest, PaneZeroAndPanesNotInUseWriteNoLine) {
  EXPECT_EQ(error::message_window(0, "zero"), 0);
  EXPECT_TRUE(testkit::late_calls("outtrm").empty());
  EXPECT_EQ(error::message_window(2, "to the screen"), 0);
  EXPECT_EQ(error::message_window(7, "also"), 0);
  auto calls = testkit::late_calls("outtrm");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"0", "0", "to the screen"}));
  EXPECT_TRUE(drawn().empty());
  error::message_window_reset(2);  // nothing to reset
}

}  // namespace
}  // namespace errtest
