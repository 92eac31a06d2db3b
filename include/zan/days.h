// Day numbers and calendar dates. Day 0 is 30 December 1899, a Saturday;
// the calendar is the proleptic Gregorian one (1900 is no leap year, 2000 is).
#pragma once
#include <cstdint>

namespace zan {

struct CivilDate {
  int year, month, day;
};

// Days since 1 March of year 0, and back.
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

constexpr CivilDate civil_from_days(int64_t z) {
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<int>(era * 400 + yoe + (m <= 2)), static_cast<int>(m),
                   static_cast<int>(d)};
}

constexpr int64_t kDayNumberEpoch = days_from_civil(1899, 12, 30);

// The day number of a date, and the date of a day number.
constexpr int64_t day_number(int y, int m, int d) { return days_from_civil(y, m, d) - kDayNumberEpoch; }
constexpr CivilDate date_of_day(int64_t day) { return civil_from_days(kDayNumberEpoch + day); }

constexpr bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr int days_in_month(int y, int m) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : days[m - 1];
}

static_assert(day_number(1899, 12, 30) == 0);
static_assert(day_number(2079, 6, 4) == 65535);

}  // namespace zan
