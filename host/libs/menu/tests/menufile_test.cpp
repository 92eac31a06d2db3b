// The menu file: what is read, what is refused, and the look-up of an
// entry's screen name by its item value.
#include <fstream>
#include <gtest/gtest.h>
#include <menu/menu.h>
#include <testkit/env.h>
#include <win/kernel.h>
#include "menu_exports.h"
#include "screen_exports.h"

namespace {

// Checks the menu text at two levels. The ParseMenu tests hand strings straight to parse_menu and
// look at the items, or at the error and its line. The MenuFile tests write the file into a
// temporary data directory, let menu_show load it, and then ask resolve_entry for names or count
// the messages reported. The loaded menu outlives a single call, so SetUp resets it before each of
// those tests. Throughout, titles have the value 0 and entries are numbered from 1 in file order.
TEST(ParseMenu, ReadsTitlesAndEntriesInOrder) {
  const std::string text =
      "; the main menu\r\n"
      "Login Again = LOGIN\r\n"
      "\r\n"
      "[ General Ledger ]\r\n"
      "  Chart of Accounts =  GLACCOUNTS \r\n"
      "# a remark\n"
      "Journal\tEntry = GJ\n"
      "[Payroll]\n"
      "Employees = EMPLOYEE";  // no line end at the end
  menu::MenuParse p = menu::parse_menu(text);
  ASSERT_TRUE(p.ok) << p.error << " line " << p.line;
  // Nine lines give six items: the two remarks and the blank line leave nothing behind and use up
  // no value.
  ASSERT_EQ(p.items.size(), 6u);
  // Blanks around titles, captions and names are dropped, but the tab inside a caption is kept,
  // the one control character here that is not refused.
  struct Want {
    const char* caption;
    const char* screen;
    uint32_t value;
  } want[] = {{"Login Again", "LOGIN", 1},         {"General Ledger", "", 0},
              {"Chart of Accounts", "GLACCOUNTS", 2}, {"Journal\tEntry", "GJ", 3},
              {"Payroll", "", 0},                    {"Employees", "EMPLOYEE", 4}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(p.items[i].caption, want[i].caption) << i;
    EXPECT_EQ(p.items[i].screen, want[i].screen) << i;
    EXPECT_EQ(p.items[i].value, want[i].value) << i;
  }
}

TEST(ParseMenu, AcceptsTextsAtTheirLimits) {
  std::string caption(menu::kCaptionMax, 'c');
  std::string name(menu::kNameMax, 'N');
  std::string line = caption + "=" + name;
  // The padding brings the line to its limit without lengthening the name, as trailing blanks are
  // trimmed. Caption, equals sign and name must together fit kLineMax, or the unsigned subtraction
  // would wrap.
  line += std::string(menu::kLineMax - line.size(), ' ');  // exactly the longest line
  std::string text = line + "\n[" + std::string(menu::kCaptionMax, 't') + "]\n";
  // Starts at 2 because the long entry and the title are already two items, so the total is
  // exactly kItemsMax. The repeated lines also show that equal entries are each kept.
  for (size_t i = 2; i < menu::kItemsMax; ++i) text += "a=B\n";
  menu::MenuParse p = menu::parse_menu(text);
  ASSERT_TRUE(p.ok) << p.error << " line " << p.line;
  EXPECT_EQ(p.items.size(), menu::kItemsMax);
  EXPECT_EQ(p.items[0].caption, caption);
  EXPECT_EQ(p.items[0].screen, name);
  // Latin-1 letters are fine in captions (the frame menu has "Sablo\xAE").
  EXPECT_TRUE(menu::parse_menu("Sablo\xAE Exchange = SABLOSETUP\n").ok);
}

TEST(ParseMenu, AFileWrittenInUtf8IsReadInWindows1252) {
  struct Case {
    const char* name;
    std::string text;
    const char* title;
    const char* caption;
  };
  // Both texts must end as the same bytes. The euro sign takes three bytes in UTF-8 and becomes
  // the single byte 0x80; in the second text 0xE9 is followed by a space, which is not valid
  // UTF-8, so its bytes are kept as they are.
  const Case cases[] = {
      {"UTF-8", "[Sablo\u00ae]\nCaf\u00e9 \u20ac = CAFE\n", "Sablo\xAE", "Caf\xE9 \x80"},
      {"Windows-1252", "[Sablo\xAE]\nCaf\xE9 \x80 = CAFE\n", "Sablo\xAE", "Caf\xE9 \x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const menu::MenuParse p = menu::parse_menu(c.text);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[0].caption, c.title);
    EXPECT_EQ(p.items[1].caption, c.caption);
  }
  // A caption's limit counts characters, not the bytes UTF-8 takes for them.
  std::string longest;
  // Each of these letters takes two bytes, so the caption is 2 * kCaptionMax bytes long but
  // exactly kCaptionMax characters.
  for (size_t i = 0; i < menu::kCaptionMax; ++i) longest += "\u00e9";
  const menu::MenuParse p = menu::parse_menu(longest + " = LONG\n");
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.items[0].caption, std::string(menu::kCaptionMax, '\xE9'));
}

TEST(ParseMenu, RefusesMalformedFilesWhole) {
  std::string many;
  // The <= adds one entry more than allowed, so the error is expected on line kItemsMax + 1, the
  // first entry that no longer fits.
  for (size_t i = 0; i <= menu::kItemsMax; ++i) many += "a=B\n";
  // Built from remarks alone, which yield no items, so the size is the only thing that can get it
  // refused.
  std::string huge;
  while (huge.size() <= menu::kFileMax) huge += ";\n";
  // Lines count from 1, and 0 means the error concerns the file as a whole. The text with a NUL is
  // given its length, 8, because a string built from the bare literal would end at the NUL and
  // leave a valid "A=B".
  struct Case {
    std::string text;
    size_t line;
    const char* error;
  } cases[] = {
      {"A=B\n" + std::string(menu::kLineMax + 1, 'x') + "\n", 2, "the line is too long"},
      {"A=B\nC\x01=D\n", 2, "the line holds a control character"},
      {std::string("A=B\0C=D\n", 8), 1, "the line holds a control character"},
      {"A=B\x7F\n", 1, "the line holds a control character"},
      {"[Ledger\nA=B\n", 1, "the title has no closing ]"},
      {"[  ]\n", 1, "the title is empty"},
      {"A=B\njust words\n", 2, "the line is neither a title nor caption = screen name"},
      {" = GJ\n", 1, "the caption is empty"},
      {"Journal =  \n", 1, "the screen name is empty"},
      {std::string(menu::kCaptionMax + 1, 'c') + "=GJ\n", 1, "the caption is too long"},
      {"[" + std::string(menu::kCaptionMax + 1, 't') + "]\n", 1, "the title is too long"},
      {"J=" + std::string(menu::kNameMax + 1, 'N') + "\n", 1, "the screen name is too long"},
      {"J=../GJ\n", 1, "the screen name holds a character not allowed"},
      {"J=C:\\GJ\n", 1, "the screen name holds a character not allowed"},
      {"J=G=J\n", 1, "the screen name holds a character not allowed"},
      {"J=G\xE9J\n", 1, "the screen name holds a character not allowed"},
      {many, menu::kItemsMax + 1, "the menu has too many items"},
      {huge, 0, "the file is too large"},
  };
  for (const Case& c : cases) {
    menu::MenuParse p = menu::parse_menu(c.text);
    EXPECT_FALSE(p.ok) << c.error;
    EXPECT_EQ(p.line, c.line) << c.error;
    EXPECT_EQ(p.error, c.error);
    // Several cases begin with a good "A=B" line; it must not survive an error further down.
    EXPECT_TRUE(p.items.empty()) << c.error;
  }
}

// menu_show without a frame only loads the menu.
class MenuFile : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    menu::reset_state();
    std::string dir = tmp.path().string();
    std::snprintf(env.gbl()->data_dir, sizeof env.gbl()->data_dir, "%s", dir.c_str());
  }
  void write(const std::string& text) {
    std::ofstream(tmp.file(menu::kMenuFile), std::ios::binary) << text;
  }
  static std::string name_of(uint32_t value) {
    // The buffer starts as "junk" to show whether a refused look-up empties it: "(none:)" means it
    // did, "(none:junk)" that it was left untouched.
    char name[80] = "junk";
    return menu::resolve_entry(value, name, sizeof name) ? name : "(none:" + std::string(name) + ")";
  }
  testkit::TempDir tmp;
};

TEST_F(MenuFile, EntryValuesResolveToScreenNames) {
  // The title takes no number, so the chart is 1, the journal 2, and 3 lies just past the last
  // entry.
  write("[Ledger]\nChart = GLACCOUNTS\nJournal = GJ\n");
  menu::menu_show();
  EXPECT_EQ(name_of(1), "GLACCOUNTS");
  EXPECT_EQ(name_of(2), "GJ");
  EXPECT_EQ(name_of(0), "(none:)");  // titles have no screen
  EXPECT_EQ(name_of(3), "(none:)");
  EXPECT_TRUE(testkit::late_calls("message").empty());

  char small[3] = "xx";  // "GJ" and its terminator fit, "GLACCOUNTS" does not
  EXPECT_TRUE(menu::resolve_entry(2, small, sizeof small));
  EXPECT_STREQ(small, "GJ");
  // A name that does not fit is refused and the buffer emptied; a cut name could be taken for
  // another screen's.
  EXPECT_FALSE(menu::resolve_entry(1, small, sizeof small));
  EXPECT_STREQ(small, "");
  EXPECT_FALSE(menu::resolve_entry(1, nullptr, 10));
}

// scrn_open_entry opens the screen the menu names for the value: an entry
// whose screen is not defined ends in scrn_open's "not found"; a value the
// menu does not know opens nothing at all.
TEST_F(MenuFile, ScreenLibraryOpensEntriesThroughTheMenu) {
  write("[Ledger]\nChart = NO SUCH SCREEN\n");
  menu::menu_show();
  // Cleared first, so that the error read below can only come from the call in between.
  win::SetLastError(0);
  screen::scrn_open_entry(1, 1, 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  win::SetLastError(0);
  screen::scrn_open_entry(2, 1, 0);
  // Cut to 32 bits this value would be 1, the entry above, and the look-up would end in "not
  // found". The last error staying 0 shows that the upper half is not dropped, and that value 2,
  // past the only entry, opens nothing either.
  screen::scrn_open_entry(0x100000001ull, 1, 0);
  EXPECT_EQ(win::GetLastError(), 0u);
}

TEST_F(MenuFile, RefusedFileLeavesNoMenuAndSaysWhere) {
  write("[Ledger]\nChart = GLACCOUNTS\n");
  menu::menu_show();
  // Without a menu known to be loaded, the empty answer after the refusal would prove nothing.
  ASSERT_EQ(name_of(1), "GLACCOUNTS");

  write("[Ledger]\nChart = GLACCOUNTS\n = GJ\n");
  menu::menu_show();
  EXPECT_EQ(name_of(1), "(none:)");  // the old menu does not linger
  EXPECT_EQ(testkit::message_count("The menu file MENU.TXT was refused, line 3: the caption is empty."), 1u);
}

TEST_F(MenuFile, OversizedOrMissingFileIsRefused) {
  // Begins with a valid entry and goes well past the limit, so a reader that merely stopped at the
  // limit would load that entry instead of refusing the file.
  std::string huge = "Chart = GLACCOUNTS\n";
  while (huge.size() <= menu::kFileMax + 10000) huge += "; filler filler filler\n";
  write(huge);
  menu::menu_show();
  EXPECT_EQ(name_of(1), "(none:)");
  EXPECT_EQ(testkit::message_count("The menu file MENU.TXT was refused: the file is too large."), 1u);

  std::filesystem::remove(tmp.file(menu::kMenuFile));
  menu::menu_show();
  EXPECT_EQ(testkit::message_count("The menu file MENU.TXT could not be read."), 1u);
}

TEST_F(MenuFile, PaneSelectionIsKept) {
  uint32_t value = 7;
  uint16_t db = 7;
  // Before the first selection there is nothing to report, and the answer is false.
  EXPECT_FALSE(menu::last_pane_select(&value, &db));
  menu::menu_pane_select(42, 3);
  menu::menu_pane_select(43, 2);
  // The later selection replaces the earlier one as a pair: 43 comes with 2, although 3 was the
  // larger second number.
  ASSERT_TRUE(menu::last_pane_select(&value, &db));
  EXPECT_EQ(value, 43u);
  EXPECT_EQ(db, 2);
}

}  // namespace
