#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <testkit/env.h>

#include "runstmt_exports.h"

using namespace runstmt;

namespace {

class RunstmtTest : public testkit::RuntimeTest {
 protected:
  void set(const std::string& data_dir, const std::string& user) {
    std::strncpy(env.gbl()->data_dir, data_dir.c_str(), sizeof(GBL::data_dir) - 1);
    std::strncpy(env.gbl()->user_id, user.c_str(), sizeof(GBL::user_id) - 1);
  }
};

// The text is the bare name: the text-file routines find it in the data
// directory, whatever that directory's path holds.
TEST_F(RunstmtTest, SystemText23IsTheBarePerUserName) {
  struct Case {
    std::string data_dir, user, want;
  } cases[] = {
      {"/srv/varno", "DEMO", "VARNO_DEMO.LOG"},
      {"/srv/varno-15.0/data", "DEMO", "VARNO_DEMO.LOG"},  // a dot in the directory
      {"data", "DEMO", "VARNO_DEMO.LOG"},                  // a relative directory
      {"", "DEMO", "VARNO_DEMO.LOG"},
      {"/srv/varno", std::string(39, 'U'), "VARNO_" + std::string(39, 'U') + ".LOG"},
      {"/srv/varno", "", ""},
      {"/srv/varno", "../DEMO", ""},
      {"/srv/varno", "..", ""},
      {"/srv/varno", "a/b", ""},
      {"/srv/varno", "/etc/x", ""},
      {"/srv/varno", "a\\b", ""},
      {"/srv/varno", "J.SMITH", ""},  // cut at its first "." it would be user J's file
      {"/srv/varno", ".", ""},
      {"/srv/varno", "DEMO.", ""},
  };
  for (const Case& c : cases) {
    set(c.data_dir, c.user);
    EXPECT_EQ(std::string(rt_system_text(23)), c.want) << c.data_dir << " " << c.user;
  }
}

TEST_F(RunstmtTest, OtherSystemTextsAreEmpty) {
  set("/srv/varno", "DEMO");
  for (uint16_t item : {0, 1, 22, 24, 0xFFFF}) EXPECT_STREQ(rt_system_text(item), "") << item;
}

TEST_F(RunstmtTest, SystemTextIsKeptPerThread) {
  set("/srv/varno", "DEMO");
  const char* mine = rt_system_text(23);
  std::thread([] { rt_system_text(1); }).join();  // another thread's call
  EXPECT_STREQ(mine, "VARNO_DEMO.LOG");
}

// First and last day of every month of a year, from the day number of its
// 1 January and its month lengths.
struct Year {
  int year;
  uint16_t jan1;
  int days[12];
};

TEST_F(RunstmtTest, MonthBoundsForEveryMonth) {
  const Year years[] = {
      {1900, 2, {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}},      // no leap year
      {2000, 36526, {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}},  // leap (400)
      {2023, 44927, {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}},
      {2024, 45292, {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}},
  };
  for (const Year& y : years) {
    uint16_t first = y.jan1;
    for (int m = 0; m < 12; ++m) {
      const uint16_t last = static_cast<uint16_t>(first + y.days[m] - 1);
      for (uint16_t day : {first, static_cast<uint16_t>(first + 14), last}) {
        EXPECT_EQ(rt_month_day(7, day), first) << y.year << "/" << m + 1 << " day " << day;
        EXPECT_EQ(rt_month_day(8, day), last) << y.year << "/" << m + 1 << " day " << day;
      }
      first = static_cast<uint16_t>(last + 1);
    }
  }
}

TEST_F(RunstmtTest, MonthBoundsAtTheEdgesOfTheDayRange) {
  struct Case {
    uint16_t day;
    uint16_t first, last;
  } cases[] = {
      {0, 0, 1},              // 30 Dec 1899: 1 Dec 1899 is held at day 0
      {1, 0, 1},              // 31 Dec 1899
      {2, 2, 32},             // 1 Jan 1900
      {60, 33, 60},           // 28 Feb 1900, the last day of that February
      {61, 61, 91},           // 1 Mar 1900
      {36585, 36557, 36585},  // 29 Feb 2000
      {65532, 65532, 65535},  // 1 Jun 2079: 30 Jun 2079 is held at 65535
      {65535, 65532, 65535},  // 4 Jun 2079, the last day number
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt_month_day(7, c.day), c.first) << c.day;
    EXPECT_EQ(rt_month_day(8, c.day), c.last) << c.day;
  }
}

TEST_F(RunstmtTest, OtherKindsGiveZero) {
  for (int16_t kind : {0, 1, 6, 9, -7}) EXPECT_EQ(rt_month_day(kind, 45351), 0) << kind;
}

}  // namespace
