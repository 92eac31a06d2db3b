// Session start and end: the company database, the session log, refusals.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <store/database.h>
#include <testkit/env.h>
#include <win/files.h>
#include <win/sync.h>
#include <zanini/session.h>
#include "zanini_exports.h"

namespace {
using namespace zanini;

// Starts and ends sessions in a temporary data directory and checks what is left in GBL, on the
// calling thread's PWS, in the store and on disk. A test writes USERDEFS.INI through settings,
// calls ses_start and compares its result code, the log text and the open databases. Since a
// process gets one start, forget_session runs before and after each test, and between the cases of
// a loop. Refusals are checked for their side effects as well: no log handle and no current
// database.
class SesTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    forget_session();
    set_dir(dir.path().string() + "/");
    ASSERT_TRUE(store::create_file(dir.file("company.apl").c_str()));
  }
  // The database is closed first, then the log handle that ses_end leaves open. Clearing the
  // pointer keeps the next test from seeing a closed handle as its log.
  void TearDown() override {
    ses_end();
    if (env.gbl()->session_log) win::CloseHandle(env.gbl()->session_log);
    env.gbl()->session_log = nullptr;
    forget_session();
  }
  void set_dir(const std::string& d) {
    // Zeroing first removes the tail of a longer earlier path and supplies the terminator, as
    // strncpy below stops one byte short of the end.
    std::memset(env.gbl()->data_dir, 0, sizeof env.gbl()->data_dir);
    std::strncpy(env.gbl()->data_dir, d.c_str(), sizeof env.gbl()->data_dir - 1);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // ses_start reads it. Each call replaces the whole file.
  void settings(const std::string& text) { std::ofstream(dir.file("USERDEFS.INI")) << text; }
  // Binary mode keeps the "\r\n" of the log as written. A missing file reads as an empty string.
  std::string read(const std::string& name) {
    std::ifstream in(dir.file(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& name) { return std::ifstream(dir.file(name)).good(); }
  testkit::TempDir dir;
};

TEST_F(SesTest, StartOpensTheDatabaseAndMakesTheLog) {
  // The blanks around the first '=' check that the database name is trimmed before it is used.
  settings("[COMPANY]\nDATABASE = company.apl\nUSER=ANN\n");
  std::strcpy(env.gbl()->station_id, "ST7");
  ASSERT_EQ(ses_start(), 0);
  GBL* g = env.gbl();
  EXPECT_STREQ(g->user_id, "ANN");
  EXPECT_STREQ(g->database_name, "company.apl");
  ASSERT_NE(g->session_log, nullptr);
  const uint16_t db = env.pws()->database;  // made current on the caller's screen
  ASSERT_NE(db, 0);
  EXPECT_TRUE(store::is_open(db));
  EXPECT_EQ(store::path_of(db), dir.file("company.apl"));
  // Read while the session still holds the log open, so the start line has to reach the file
  // without waiting for a flush or a close.
  EXPECT_EQ(read("VARNO_ANN.LOG"), "Session start 12/17/2026 09:30:00, user ANN, station ST7\r\n");

  // The final close starts it again: refused, nothing changes.
  win::HANDLE log = g->session_log;
  EXPECT_EQ(ses_start(), 1);
  EXPECT_EQ(g->session_log, log);
  EXPECT_TRUE(store::is_open(db));

  ses_end();
  EXPECT_FALSE(store::is_open(db));
  ses_end();  // once more: nothing to close
  // ses_end closes the database but leaves the started mark set; only forget_session clears it.
  EXPECT_EQ(ses_start(), 1);  // one session per process
}

TEST_F(SesTest, DemoUserByDefaultAndAKeptLogIsAppendedTo) {
  settings("[COMPANY]\nDATABASE=company.apl\n");
  std::ofstream(dir.file("VARNO_DEMO.LOG")) << "kept after a severe error\r\n";
  env.clock().set_local(2027, 1, 2, 3, 4, 5);
  ASSERT_EQ(ses_start(), 0);
  EXPECT_STREQ(env.gbl()->user_id, "DEMO");
  // The old line stays in front because writing begins at the end of the file. With no station id
  // the line ends in "station " and its blank.
  EXPECT_EQ(read("VARNO_DEMO.LOG"),
            "kept after a severe error\r\nSession start 01/02/2027 03:04:05, user DEMO, station \r\n");
}

TEST_F(SesTest, RefusesUserIdsThatWouldLeaveTheDataDirectory) {
  struct Case {
    const char* preset;   // GBL.user_id before the start
    const char* setting;  // the company's USER
  } cases[] = {
      {"../victim", nullptr}, {"a/b", nullptr},   {"a\\b", nullptr},
      {"..", nullptr},        {"C:DEMO", nullptr}, {"", "../../etc/x"},
      {"", "sub/DEMO"},       {"", "x..y"},        {"", "0123456789012345678901234567890123456789"},
  };
  int n = 0;
  for (const Case& c : cases) {
    forget_session();
    std::memset(env.gbl()->user_id, 0, sizeof env.gbl()->user_id);
    // An empty preset makes the start fall back to the company's USER, so the later cases test the
    // setting and the earlier ones GBL.user_id itself.
    std::strncpy(env.gbl()->user_id, c.preset, sizeof env.gbl()->user_id - 1);
    settings(std::string("[COMPANY]\nDATABASE=company.apl\n") +
             (c.setting ? std::string("USER=") + c.setting + "\n" : ""));
    // The last case has no forbidden character: its 40 digits are refused for length alone.
    EXPECT_EQ(ses_start(), 2) << c.preset << (c.setting ? c.setting : "");
    EXPECT_EQ(env.gbl()->session_log, nullptr);
    EXPECT_EQ(env.pws()->database, 0);  // no database opened
    ++n;
  }
  // The messages add up over the loop, so this count means exactly one for each refused start.
  EXPECT_EQ(testkit::message_count("The session cannot start: the user id cannot be used."),
            static_cast<size_t>(n));
  // Nothing was made beside the data directory, nor in it.
  EXPECT_FALSE(exists("../victim"));
  // The log name for the user ".." would be "VARNO_" + ".." + ".LOG", which gives these three
  // dots.
  EXPECT_FALSE(exists("VARNO_...LOG"));
}

TEST_F(SesTest, RefusesAMissingOrOutsideDatabase) {
  struct Case {
    const char* file;  // settings file, or none
    bool data_dir;
  } cases[] = {
      {nullptr, true},                                   // no settings file
      {"[COMPANY]\nUSER=DEMO\n", true},                  // no DATABASE
      {"[USER DEMO]\nDATABASE=company.apl\n", true},     // a user's setting does not count
      {"[COMPANY]\nDATABASE=none.apl\n", true},          // no such file
      {"[COMPANY]\nDATABASE=../company.apl\n", true},    // outside the data directory
      {"[COMPANY]\nDATABASE=/tmp/company.apl\n", true},
      {"[COMPANY]\nDATABASE=company.apl\n", false},      // no data directory
  };
  for (const Case& c : cases) {
    forget_session();
    // Removes the file of the case before, so that a case with a null file really runs without
    // settings.
    std::remove(dir.file("USERDEFS.INI").c_str());
    if (c.file) settings(c.file);
    set_dir(c.data_dir ? dir.path().string() + "/" : "");
    EXPECT_EQ(ses_start(), 3) << (c.file ? c.file : "(no file)") << c.data_dir;
    EXPECT_EQ(env.gbl()->session_log, nullptr);
    EXPECT_EQ(env.pws()->database, 0);
    EXPECT_FALSE(exists("VARNO_DEMO.LOG"));
  }
  // One message for each refusal, whichever check stopped the start.
  EXPECT_EQ(testkit::late_calls("message").size(), std::size(cases));
  // A start that failed still counts as the process's one start.
  set_dir(dir.path().string() + "/");
  settings("[COMPANY]\nDATABASE=company.apl\n");
  EXPECT_EQ(ses_start(), 1);
}

TEST_F(SesTest, LogThatCannotBeMadeClosesTheDatabaseAgain) {
  // A data directory whose log path would pass the 199 characters the
  // shell deletes it by.
  std::string deep = dir.path().string() + "/" + std::string(150, 'd');
  std::filesystem::create_directory(deep);
  ASSERT_TRUE(store::create_file((deep + "/company.apl").c_str()));
  std::ofstream(deep + "/USERDEFS.INI") << "[COMPANY]\nDATABASE=company.apl\nUSER=A_RATHER_LONG_USER_NAME\n";
  set_dir(deep + "/");
  EXPECT_EQ(ses_start(), 4);
  EXPECT_EQ(env.gbl()->session_log, nullptr);
  // The database is opened before the log is tried, so every number is checked to show that the
  // failed start closed it again.
  for (uint16_t db = 1; db <= kDatabases; ++db) EXPECT_FALSE(store::is_open(db)) << db;
  EXPECT_FALSE(std::filesystem::exists(deep + "/VARNO_A_RATHER_LONG_USER_NAME.LOG"));
}

// The calls by ordinal find the libraries a company registers by walking
// the open-library table.
TEST_F(SesTest, TheCompanyDatabaseStandsInTheOpenLibraryTableWhileTheSessionRuns) {
  late::set_intercept(false);  // the table keeps its names through the record and field libraries
  settings("[COMPANY]\nDATABASE=company.apl\n");
  ASSERT_EQ(ses_start(), 0);
  const uint16_t db = env.pws()->database;
  GBL* g = env.gbl();
  // Noted before the lookups, so that a second open of the same library would show as a changed
  // handle.
  const uint16_t handle = g->lib_handles[db];
  char name[200] = "";
  EXPECT_EQ(nucleus::otherlib(name, 1, sizeof name), db) << "the first open library";
  EXPECT_EQ(name, store::path_of(db));
  char base[] = "company.apl";
  // The table holds the full path, yet the bare file name has to find it.
  EXPECT_EQ(nucleus::otherlib(base, 0, 0), db) << "found by its name";
  EXPECT_EQ(g->lib_handles[db], handle) << "not opened again";

  ses_end();
  EXPECT_FALSE(store::is_open(db));
  EXPECT_EQ(nucleus::otherlib(nullptr, 1, 0), 25) << "only the system slot is left";
}

TEST_F(SesTest, AToolOpensTheCompanyAsTheSessionDoesWithoutStartingOne) {
  late::set_intercept(false);
  const std::string company = dir.file("company.apl");
  const uint16_t db = ses_open_company(company.c_str());
  ASSERT_NE(db, 0);
  EXPECT_EQ(env.pws()->database, db) << "made current";
  EXPECT_EQ(nucleus::otherlib(nullptr, 1, 0), db);
  // Refused even for the same file: the second call returns 0, not the number already open.
  EXPECT_EQ(ses_open_company(company.c_str()), 0) << "one company database at a time";
  EXPECT_EQ(env.gbl()->session_log, nullptr) << "no session";
  ses_end();
  EXPECT_FALSE(store::is_open(db));
  // ses_end has made room for another company, so this 0 comes from the missing file and not from
  // one still open.
  EXPECT_EQ(ses_open_company(dir.file("none.apl").c_str()), 0);
  for (uint16_t d = 1; d <= kDatabases; ++d) EXPECT_FALSE(store::is_open(d)) << d;

  late::set_intercept(true);  // the session's printer-list worker runs on the recorded calls
  settings("[COMPANY]\nDATABASE=company.apl\n");
  // ses_open_company leaves the started mark alone, so this is still the first start.
  EXPECT_EQ(ses_start(), 0) << "the process's one session may still start";
}

TEST_F(SesTest, ExitAfterASevereErrorAsksForTheEnd) {
  struct Case {
    // Only 0 turns into 1. An exit already under way keeps its state, so 2 and 3 come back
    // unchanged.
    int16_t before, after;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}};
  for (const Case& c : cases) {
    env.gbl()->exit_state = c.before;
    // A bit set beforehand shows that the severe-error mark is added to the flags and does not
    // replace them.
    env.gbl()->sys_flags2 = 0x1;
    ses_exit();
    EXPECT_EQ(env.gbl()->exit_state, c.after) << c.before;
    EXPECT_EQ(env.gbl()->sys_flags2, 0x1u | SYS2_SEVERE_ENDED);
  }
}

}  // namespace
