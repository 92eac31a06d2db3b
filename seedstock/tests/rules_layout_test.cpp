// The lot-directory layout from INI lines, and the settings values.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <seedstock/rules.h>

namespace {

using namespace seedstock::rules;

// Finds a column's index by its key; the column, width and caption arrays of a Layout share that
// index. An unknown key records a failure and gives 0, a usable index, so the test runs on and
// also reports the comparisons that follow.
int col(const char* key) {
  for (int i = 0; i < kColumns; ++i)
    if (std::string(kColumnDefaults[i].key) == key) return i;
  ADD_FAILURE() << key;
  return 0;
}

// Starts from a fresh default layout on each call, so no case sees another's changes. Renumbering
// comes last because the lines decide which columns are hidden and where the others stand.
Layout applied(const std::vector<std::string>& lines, bool renumbered = false) {
  Layout l = default_layout();
  apply_section(l, lines);
  if (renumbered) renumber(l);
  return l;
}

// "D" in a value stands for the column's default: D+40 on a width of 200 gives 240, and D-300
// stops at 0 instead of -100. Keys match whole, so GERMCOLD_WD leaves GERM at 30.
TEST(LotDirectoryLayout, LinesChangeWidthsColumnsAndCaptions) {
  struct Case {
    std::vector<std::string> lines;
    const char* key;
    int32_t column, width;
    const char* caption;
  } cases[] = {
      {{"VAR_WD=D+40"}, "VAR", 3, 240, "Variety"},
      {{"VAR_WD=D-300"}, "VAR", 3, 0, "Variety"},
      {{"VAR_WD=D"}, "VAR", 3, 200, "Variety"},
      {{"VAR_WD=D+"}, "VAR", 3, 200, "Variety"},          // "D+" without a number
      {{"var_wd = 5"}, "VAR", 3, 200, "Variety"},         // blank before "=": no key
      {{"  var_wd=75  "}, "VAR", 3, 75, "Variety"},
      {{"VAR_WD=99999"}, "VAR", 3, 32767, "Variety"},    // 16-bit values
      {{"VAR_WD=-5"}, "VAR", 3, 0, "Variety"},
      {{"VAR_CL=D+2"}, "VAR", 5, 200, "Variety"},
      {{"VAR_CL=DX2"}, "VAR", 1, 200, "Variety"},         // any other character subtracts
      {{"LOT_CL=5#"}, "LOT", 1, 0, "Lot\\#"},             // hidden whatever the value
      {{"LOT_CL=5\\#"}, "LOT", 5, 100, "Lot\\#"},          // a backslash keeps the mark
      {{"LOT_CP=Lot\\#"}, "LOT", 1, 100, "Lot\\#"},
      {{"LOT_CP=  Lot No#hidden"}, "LOT", 1, 100, "Lot No"},
      {{"LOT_CP=" + std::string(60, 'x')}, "LOT", 1, 100, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {{"ORIGIN_WD=40"}, "ORIGIN", 4, 40, "Orgn"},
      {{"GERMCOLD_WD=20"}, "GERM", 5, 30, "Gm"},
      {{"GERMCOLD_WD=20"}, "GERMCOLD", 5, 20, "CldGm"},
      {{"VARNUM_WD=20"}, "VAR", 3, 200, "Variety"},
      {{"; VAR_WD=10", "VAR_WD=20 ; note"}, "VAR", 3, 20, "Variety"},
      {{"NOTAKEY=5", "VAR_WD", "=", "VAR_WD=7"}, "VAR", 3, 7, "Variety"},
      {{"[NEXT]", "VAR_WD=7"}, "VAR", 3, 200, "Variety"},  // the section ends
  };
  for (const Case& c : cases) {
    const Layout l = applied(c.lines);
    const int i = col(c.key);
    // Column, width and caption are all compared, though most lines set just one of them, so a
    // line that spills over into another value fails too.
    EXPECT_EQ(l.column[i], c.column) << c.lines[0];
    EXPECT_EQ(l.width[i], c.width) << c.lines[0];
    EXPECT_EQ(l.caption[i], c.caption) << c.lines[0];
  }
}

TEST(LotDirectoryLayout, RenumbersVisibleColumnsInKeyOrder) {
  // A width makes CAT visible. It becomes number 3, and VAR, 3 by default, moves on to 4.
  const Layout l = applied({"CAT_WD=50"}, true);
  const std::pair<const char*, int32_t> expected[] = {
      {"LOT", 1},      {"LOCATION", 2}, {"CAT", 3},   {"VAR", 4},   {"SC", 5},   {"GERM", 6},
      {"PURE", 7},     {"TESTDATE", 8}, {"AVAIL", 9}, {"HOWPAK", 10}, {"VARNUM", 0}, {"ORIGIN", 0},
  };
  for (const auto& [key, n] : expected) EXPECT_EQ(l.column[col(key)], n) << key;
  // Hidden and moved columns.
  const Layout m = applied({"LOT_CL=5#", "VAR_CL=1", "UGS_WD=10"}, true);
  // A hidden column gets 0 and leaves no gap: VAR takes 1 and LOCATION stays at 2.
  EXPECT_EQ(m.column[col("LOT")], 0);
  EXPECT_EQ(m.column[col("VAR")], 1);
  EXPECT_EQ(m.column[col("LOCATION")], 2);
  EXPECT_EQ(m.column[col("UGS")], 9);  // 15: after HOWPAK (9)
}

TEST(LotDirectoryLayout, DefaultsStandWithoutASection) {
  // Not renumbered, so VARNUM and VAR both still carry 3.
  const Layout l = default_layout();
  EXPECT_EQ(l.column[col("VARNUM")], 3);  // shared numbers of hidden columns stay
  EXPECT_EQ(l.width[col("VAR")], 200);
  EXPECT_EQ(l.caption[col("LOT")], "Lot\\#");
  EXPECT_EQ(l.caption[col("UGS")], "UGS");
}

TEST(SeedSettingValues, YesNoAndTheDormantLength) {
  EXPECT_TRUE(setting_yes("Y"));
  EXPECT_TRUE(setting_yes("yes"));
  EXPECT_FALSE(setting_yes(""));
  EXPECT_FALSE(setting_yes("N"));
  // An empty setting counts as yes here but as no in setting_yes, so the two functions cannot be
  // swapped.
  EXPECT_TRUE(setting_unless_no(""));
  EXPECT_TRUE(setting_unless_no("x"));
  EXPECT_FALSE(setting_unless_no("n"));
  EXPECT_FALSE(setting_unless_no("No"));
  // Empty, zero and non-numeric texts all fall back to 20.
  EXPECT_EQ(dormant_length(""), 20);
  EXPECT_EQ(dormant_length("0"), 20);
  EXPECT_EQ(dormant_length("12"), 12);
  EXPECT_EQ(dormant_length("abc"), 20);
}

}  // namespace
