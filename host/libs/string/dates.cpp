// Day numbers and date and time texts. Day 0 is 30 December 1899, a
// Saturday (day % 7 == 0); the last 16-bit day, 65535, is 4 June 2079.
#include <cstdint>
#include <zan/days.h>

#include "string_exports.h"
#include "text_internal.h"

namespace string {
using namespace detail;

namespace {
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
  if (m < 1 || m > 12 || d < 1 || d > zan::days_in_month(y, m)) return 0;
  const int64_t day = zan::day_number(y, m, d);
  if (day < 0 || day > 0xFFFF) return 0;
  return static_cast<uint16_t>(day);
}

// MMDDYYYY and the NUL (9 bytes).
char* str_day_to_mmddyyyy(uint16_t day, char* target) {
  if (!target) return target;
  const zan::CivilDate c = zan::date_of_day(day);
  put2(target, c.month);
  put2(target + 2, c.day);
  put2(target + 4, c.year / 100);
  put2(target + 6, c.year % 100);
  target[8] = '\0';
  return target;
}

// MMDDYY and the NUL (7 bytes); YY is the year modulo 100, so only years
// 1980 to 2079 convert back to the same day.
char* str_day_to_mmddyy(uint16_t day, char* target) {
  if (!target) return target;
  const zan::CivilDate c = zan::date_of_day(day);
  put2(target, c.month);
  put2(target + 2, c.day);
  put2(target + 4, c.year % 100);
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
