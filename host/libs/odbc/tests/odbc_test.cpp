// The ODBC calls over unixODBC, with SQLite's ODBC driver and data sources
// of the test's own.
#include <algorithm>
#include <cstdlib>
#include <vector>
#include <fstream>
#include <string>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include "odbc_exports.h"

namespace {

const std::string kLongName(150, 'N');

// One set of data sources for the whole program: unixODBC keeps what it read
// of its files for the process.
class OdbcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testkit::TempDir;
    std::ofstream(dir->file("odbcinst.ini")) << "[SQLite3]\nDriver=" SQLITE_ODBC_DRIVER "\n";
    std::ofstream(dir->file("odbc.ini")) << "[VARNO]\nDriver=SQLite3\nDescription=the books\nDatabase="
                                         << dir->file("v.db") << "\n[OTHER]\nDriver=SQLite3\n[" << kLongName
                                         << "]\nDriver=SQLite3\n";
    ::setenv("ODBCSYSINI", dir->path().c_str(), 1);
    ::setenv("ODBCINI", dir->file("odbc.ini").c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("ODBCSYSINI");
    ::unsetenv("ODBCINI");
    delete dir;
  }
  uint16_t environment() {
    uint16_t env = 0;
    EXPECT_GE(odbc::odbc_alloc_handle(1, 0, &env), 0);
    EXPECT_GE(odbc::odbc_set_env(env), 0);
    return env;
  }
  // Every data source name, as the walk from first to next gives them.
  std::vector<std::string> names(int16_t* end) {
    const uint16_t env = environment();
    char name[100], description[100];
    std::vector<std::string> seen;
    int16_t rc = odbc::odbc_data_sources(env, 2, name, sizeof name, description, sizeof description);
    while (rc == 0 || rc == 1) {
      seen.push_back(name);
      rc = odbc::odbc_data_sources(env, 1, name, sizeof name, description, sizeof description);
    }
    *end = rc;
    return seen;
  }
  static testkit::TempDir* dir;
};
testkit::TempDir* OdbcTest::dir = nullptr;

TEST_F(OdbcTest, DataSourcesAreWalkedToTheirEnd) {
  int16_t end = 0;
  const auto seen = names(&end);
  EXPECT_EQ(end, 100);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "VARNO"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "OTHER"), seen.end());
  // A name longer than its field is cut.
  EXPECT_NE(std::find(seen.begin(), seen.end(), kLongName.substr(0, 99)), seen.end());
}

TEST_F(OdbcTest, ConnectsToAnSqliteSource) {
  const uint16_t env = environment();
  uint16_t dbc = 0;
  ASSERT_GE(odbc::odbc_alloc_handle(2, env, &dbc), 0);
  ASSERT_NE(dbc, 0);
  const int16_t rc = odbc::odbc_connect(dbc, "VARNO", "", "");
  EXPECT_TRUE(rc == 0 || rc == 1) << rc;
  uint16_t second = 0;
  ASSERT_GE(odbc::odbc_alloc_handle(2, env, &second), 0);
  EXPECT_LT(odbc::odbc_connect(second, "MISSING", "", ""), 0);
}

TEST_F(OdbcTest, BadHandlesAreRefused) {
  uint16_t out = 7;
  EXPECT_LT(odbc::odbc_alloc_handle(3, 0, &out), 0);
  EXPECT_EQ(out, 0);
  EXPECT_LT(odbc::odbc_alloc_handle(2, 999, &out), 0) << "no such environment";
  EXPECT_LT(odbc::odbc_set_env(999), 0);
  EXPECT_LT(odbc::odbc_connect(0, "VARNO", "", ""), 0);
  char name[100], description[100];
  EXPECT_LT(odbc::odbc_data_sources(999, 2, name, sizeof name, description, sizeof description), 0);
}

}  // namespace
