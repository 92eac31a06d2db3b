// Day numbers and date and time texts. Day 0 is 30 December 1899, a
// Saturday (day % 7 == 0); the last 16-bit day, 65535, is 4 June 2079.
#include <cstdint>

#include "string_exports.h"
#include "text_internal.h"

namespace string {
using namespace detail;

namespace {
// Days since 1 March of year 0 of the proleptic Gregorian calendar, and back.
constexpr int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

struct Civil {
  int y, m, d;
};

Civil civil_from_days(int64_t z) {
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return Civil{static_cast<int>(era * 400 + yoe + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

constexpr int64_t kEpoch = days_from_civil(1899, 12, 30);

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

int number(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

void put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
}
}  // namespace

// A date text of exactly 6 (MMDDYY) or 8 (MMDDYYYY) digits, ending at NUL or
// the element mark 0xFF. A two-digit year YY is 20YY for 00-79 and 19YY for
// 80-99. An empty text, another length, a non-digit, a month or day that does
// not exist, or a date outside days 0-65535 gives 0.
uint16_t str_to_day(const char* text) {
  const size_t len = copy_length(text);
  if (len != 6 && len != 8) return 0;
  for (size_t i = 0; i < len; ++i)
    if (!is_digit(text[i])) return 0;
  const int m = number(text, 2);
  const int d = number(text + 2, 2);
  int y = number(text + 4, static_cast<int>(len) - 4);
  if (len == 6) y += y < 80 ? 2000 : 1900;
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return 0;
  const int64_t day = days_from_civil(y, m, d) - kEpoch;
  if (day < 0 || day > 0xFFFF) return 0;
  return static_cast<uint16_t>(day);
}

// MMDDYYYY and the NUL (9 bytes).
char* str_day_to_mmddyyyy(uint16_t day, char* target) {
  if (!target) return target;
  const Civil c = civil_from_days(kEpoch + day);
  put2(target, c.m);
  put2(target + 2, c.d);
  put2(target + 4, c.y / 100);
  put2(target + 6, c.y % 100);
  target[8] = '\0';
  return target;
}

// MMDDYY and the NUL (7 bytes); YY is the year modulo 100, so only years
// 1980 to 2079 convert back to the same day.
char* str_day_to_mmddyy(uint16_t day, char* target) {
  if (!target) return target;
  const Civil c = civil_from_days(kEpoch + day);
  put2(target, c.m);
  put2(target + 2, c.d);
  put2(target + 4, c.y % 100);
  target[6] = '\0';
  return target;
}

// The minute of the day as the 24-hour digits HHMM and the NUL (5 bytes).
// Minutes past the end of a day are taken modulo 1440.
char* str_time_text(uint16_t minutes, char* target) {
  if (!target) return target;
  const int m = minutes % 1440;
  put2(target, m / 60);
  put2(target + 2, m % 60);
  target[4] = '\0';
  return target;
}

}  // namespace string
