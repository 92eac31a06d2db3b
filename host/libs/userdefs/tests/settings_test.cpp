// Settings by scope from the hand-edited settings file, and writing them back.
#include <filesystem>
#include <gtest/gtest.h>
#include "fixture.h"
#include "userdefs_exports.h"

namespace {
using namespace userdefs;

// Blanks, comments, a CR LF section, duplicate keys and a rights section.
const char* kEdited =
    "; settings of the company\n"
    "# kept by hand\n"
    "\n"
    "  [ company ]   \n"
    "Info Log Users = -DEMO|+ANN|  \n"
    "scaleport=COM2:9600,8,1,N\n"
    "BASECURRENCY=Euro\n"
    "PHOTOS PATH=/srv/photos\n"
    "dup=first\n"
    "dup=second\n"
    "\n"
    "[USER  demo]\n"
    "   BARCODE PREFIX=  *B  \n"
    "BASECURRENCY=Swiss Franc\n"
    "; PIM=N (commented out)\n"
    "PHOTOS PATH=\n"
    "[user ann]\r\n"
    "PIM=Y\r\n"
    "[RIGHTS DEMO]\n"
    "MODULES=1\n";

class SettingsTest : public usrtest::DataDirTest {
 protected:
  std::string get(int16_t scope, const char* key, uint16_t max = 999) {
    char out[1000];
    std::memset(out, 'x', sizeof out);
    char* r = usr_setting_max(nullptr, scope, key, out, max);
    EXPECT_EQ(r, out);
    return out;
  }
};

TEST_F(SettingsTest, ReadsByScopeFromAnEditedFile) {
  write("USERDEFS.INI", kEdited);
  struct Case {
    const char* user;
    int16_t scope;
    const char* key;
    const char* want;
  } cases[] = {
      {"DEMO", 0, "INFO LOG USERS", "-DEMO|+ANN|"},  // key case and blanks around it ignored
      {"DEMO", 0, "Info Log Users", "-DEMO|+ANN|"},
      {"DEMO", 0, "scaleport", "COM2:9600,8,1,N"},
      {"DEMO", -1, "BARCODE PREFIX", "*B"},          // the user's own
      {"DEMO", -1, "BASECURRENCY", "Swiss Franc"},   // the user's before the company's
      {"DEMO", 0, "BASECURRENCY", "Euro"},           // scope 0 reads only the company's
      {"ANN", -1, "BASECURRENCY", "Euro"},           // no line of the user's: the company's
      {"ANN", -1, "PIM", "Y"},                       // CR LF lines
      {"DEMO", -1, "PIM", ""},                       // commented out; another user's is not read
      {"DEMO", 0, "BARCODE PREFIX", ""},
      {"DEMO", -1, "PHOTOS PATH", ""},               // set empty by the user: no fallback
      {"ANN", -1, "PHOTOS PATH", "/srv/photos"},
      {"DEMO", 0, "dup", "first"},
      {"DEMO", -1, "MODULES", ""},                   // rights are not settings
      {"DEMO", 0, "missing", ""},
      {"", -1, "scaleport", "COM2:9600,8,1,N"},      // nobody logged in: the company's
      {"../x", -1, "BASECURRENCY", "Euro"},
  };
  for (const Case& c : cases) {
    login(c.user);
    EXPECT_EQ(get(c.scope, c.key), c.want) << c.user << " " << c.scope << " " << c.key;
  }
}

TEST_F(SettingsTest, MissingFileOrDataDirectoryReadsEmpty) {
  login("DEMO");
  EXPECT_EQ(get(-1, "BASECURRENCY"), "");
  write("USERDEFS.INI", kEdited);
  env.gbl()->data_dir[0] = '\0';  // never looked for anywhere else
  EXPECT_EQ(get(0, "scaleport"), "");
  char* none = usr_setting(nullptr, 0, "scaleport", nullptr);
  EXPECT_EQ(none, nullptr);
}

TEST_F(SettingsTest, CopiesAreBounded) {
  std::string long_value(60, 'v');
  write("USERDEFS.INI", "[COMPANY]\nLONG=" + long_value + "\n");
  char out[48];
  std::memset(out, 'x', sizeof out);
  usr_setting(nullptr, 0, "LONG", out);  // callers give at least 40 bytes
  EXPECT_EQ(std::string(out), std::string(39, 'v'));
  EXPECT_EQ(out[40], 'x');
  EXPECT_EQ(get(0, "LONG", 9), std::string(9, 'v'));
  EXPECT_EQ(get(0, "LONG", 0), "");
  EXPECT_EQ(get(0, "LONG"), long_value);
}

TEST_F(SettingsTest, PutThenGetKeepsEveryOtherLine) {
  write("USERDEFS.INI", kEdited);
  login("DEMO");
  struct Case {
    int16_t scope;
    const char* key;
    const char* value;
  } cases[] = {
      {0, "INFO LOG USERS", "-DEMO|+ANN|+BOB|-CAROL|-DAVID|-EVE|+FRANK|"},  // replaces, > 39 chars
      {0, "CC MERCHANT ID", "4711"},        // new key in an existing section
      {-1, "UOM", "LB"},                    // new key of the user
      {-1, "BARCODE PREFIX", ""},           // emptied
      {0, "EDITOR", "  /usr/bin/vi  "},     // blanks at the ends are dropped
  };
  for (const Case& c : cases) ASSERT_EQ(usr_setting_put(1, c.scope, c.key, c.value), 1) << c.key;
  EXPECT_EQ(get(0, "Info Log Users"), "-DEMO|+ANN|+BOB|-CAROL|-DAVID|-EVE|+FRANK|");
  EXPECT_EQ(get(0, "CC MERCHANT ID"), "4711");
  EXPECT_EQ(get(-1, "UOM"), "LB");
  EXPECT_EQ(get(0, "UOM"), "");
  EXPECT_EQ(get(-1, "BARCODE PREFIX"), "");
  EXPECT_EQ(get(0, "EDITOR"), "/usr/bin/vi");

  // Everything else is as the person wrote it, the key's own spelling too.
  std::string text = read("USERDEFS.INI");
  for (const char* kept :
       {"; settings of the company\n# kept by hand\n\n  [ company ]   \n",
        "Info Log Users=-DEMO|+ANN|+BOB|", "scaleport=COM2:9600,8,1,N\nBASECURRENCY=Euro\n",
        "dup=first\ndup=second\nCC MERCHANT ID=4711\nEDITOR=/usr/bin/vi\n\n[USER  demo]\n",
        "   BARCODE PREFIX=\n", "; PIM=N (commented out)\nPHOTOS PATH=\nUOM=LB\n",
        "[user ann]\r\nPIM=Y\r\n[RIGHTS DEMO]\nMODULES=1\n"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept << "\n--- in ---\n" << text;
  login("ANN");
  EXPECT_EQ(get(-1, "PIM"), "Y");
}

TEST_F(SettingsTest, PutMakesTheFileAndSections) {
  login("ANN");
  EXPECT_EQ(usr_setting_put(1, -1, "PIM", "N"), 1);
  EXPECT_EQ(usr_setting_put(1, 0, "Info Log Users", "-ANN|"), 1);
  EXPECT_EQ(read("USERDEFS.INI"), "[USER ANN]\nPIM=N\n\n[COMPANY]\nInfo Log Users=-ANN|\n");
  EXPECT_EQ(get(-1, "pim"), "N");
  EXPECT_EQ(get(-1, "INFO LOG USERS"), "-ANN|");
  // A file without a final line end gets one before the new line.
  write("USERDEFS.INI", "[COMPANY]\nA=1");
  EXPECT_EQ(usr_setting_put(1, 0, "B", "2"), 1);
  EXPECT_EQ(read("USERDEFS.INI"), "[COMPANY]\nA=1\nB=2\n");
}

TEST_F(SettingsTest, PutRefusesWhatCannotBeWrittenSafely) {
  write("USERDEFS.INI", kEdited);
  login("DEMO");
  struct Case {
    const char* user;
    int16_t scope;
    const char* key;
    const char* value;
  } cases[] = {
      {"DEMO", 0, "A=B", "1"},          // a key with '=' would read back as another key
      {"DEMO", 0, "[RIGHTS DEMO]", "1"},
      {"DEMO", 0, "", "1"},
      {"DEMO", 0, nullptr, "1"},
      {"DEMO", 0, "NOTE", "two\nlines"},
      {"DEMO", 0, "NOTE", "x\r"},
      {"", -1, "PIM", "Y"},             // no user logged in
      {"../../etc", -1, "PIM", "Y"},    // an id that cannot name a section
      {"A]B", -1, "PIM", "Y"},
  };
  for (const Case& c : cases) {
    login(c.user);
    EXPECT_EQ(usr_setting_put(1, c.scope, c.key, c.value), 0) << (c.key ? c.key : "(null)");
  }
  EXPECT_EQ(read("USERDEFS.INI"), kEdited);
  env.gbl()->data_dir[0] = '\0';
  login("DEMO");
  EXPECT_EQ(usr_setting_put(1, 0, "X", "1"), 0);
}

TEST_F(SettingsTest, PutNeverWritesOverAFileItCannotRead) {
  // A file that is there but cannot be read (here a link to itself): writing
  // the one new line would lose every other setting.
  std::filesystem::create_symlink("USERDEFS.INI", dir.file("USERDEFS.INI"));
  EXPECT_EQ(usr_setting_put(1, 0, "X", "1"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("USERDEFS.INI")));
}

TEST_F(SettingsTest, DemoFileNamesTheDatabaseAndUser) {
  std::ifstream in(USERDEFS_DEMO_FILE);
  std::stringstream s;
  s << in.rdbuf();
  write("USERDEFS.INI", s.str());
  EXPECT_EQ(get(0, "DATABASE"), "company.apl");
  EXPECT_EQ(get(0, "USER"), "DEMO");
}

}  // namespace
