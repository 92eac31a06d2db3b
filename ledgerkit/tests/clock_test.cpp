// Today's date and the time of day on the fake clock, and the kernel's late
// import of today's date reaching this library.
#include <cstdio>
#include <gtest/gtest.h>
#include <ledgerkit/ledgerkit.h>
#include <nucleus/late.h>
#include <testkit/env.h>
#include "string_exports.h"

namespace {

class ClockTest : public testkit::RuntimeTest {};

// Hours and minutes become one number, hour * 60 + minute: 13:30:45 gives 13 * 60 + 30 = 810.
// Seconds are cut, not rounded, so 0:07:59 stays 7.
TEST_F(ClockTest, TimeOfDayIsMinutesSinceMidnightWithSecondsDropped) {
  struct Case {
    int hour, minute, second;
    uint16_t minutes;
  } cases[] = {{0, 0, 0, 0}, {0, 7, 59, 7}, {12, 0, 0, 720}, {13, 30, 45, 810}, {23, 59, 59, 1439}};
  for (const Case& c : cases) {
    env.clock().set_local(2025, 3, 15, c.hour, c.minute, c.second);
    EXPECT_EQ(ledgerkit::zan_time(), c.minutes) << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST_F(ClockTest, TodayRoundTripsWithTheDateTextOfItsDayNumber) {
  for (uint16_t day : {uint16_t{1}, uint16_t{61}, uint16_t{36526}, uint16_t{45658}, uint16_t{45716},
                       uint16_t{65535}}) {
    char text[16] = {};
    string::str_day_to_mmddyyyy(day, text);
    // The eight digits are split by field width, and the clock is set to the date the library
    // itself wrote; zan_date must then give back the starting number, up to the 16-bit limit
    // 65535.
    int m = 0, d = 0, y = 0;
    ASSERT_EQ(std::sscanf(text, "%2d%2d%4d", &m, &d, &y), 3) << text;
    env.clock().set_local(y, m, d, 23, 59);
    EXPECT_EQ(ledgerkit::zan_date(), day) << text;
  }
}

TEST_F(ClockTest, KernelsLateImportOfTodayReachesThisLibrary) {
  env.clock().set_local(2025, 7, 4, 9, 30);
  // Interception is off just around the call, so that the import can resolve to this library; the
  // cleared record must then show no zan_date call.
  late::set_intercept(false);
  late::reset();
  late::clear_recorded();
  const uint16_t today = late::zan_date();
  late::set_intercept(true);
  EXPECT_EQ(today, string::str_to_day("07042025"));
  EXPECT_TRUE(testkit::late_calls("zan_date").empty()) << "the fallback was used";
}

}  // namespace
