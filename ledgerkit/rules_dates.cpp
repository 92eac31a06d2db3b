// Date rules: valid date texts, period bounds, the working-date answer,
// weekdays, business days, the newest of a list, the twelve-month window and
// the 12-hour clock. Day numbers and texts go through the string library and
// <zan/days.h>; a day number never wraps.
#include <algorithm>
#include <cstring>
#include <string>
#include <ledgerkit/rules.h>
#include <zan/days.h>
#include "string_exports.h"

namespace ledgerkit::rules {
namespace {

constexpr char kMark = '\xFF';

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Weekday of a day as 0 Saturday, 1 Sunday ... 6 Friday (days may lie
// before day 0 while a sum is worked out).
int weekday(int64_t day) { return static_cast<int>(((day % 7) + 7) % 7); }

int64_t month_start(int64_t day) { return day - (zan::date_of_day(day).day - 1); }

}  // namespace

std::string_view element_text(const char* text) {
  if (!text) return {};
  size_t n = 0;
  while (text[n] != '\0' && text[n] != kMark) ++n;
  return std::string_view(text, n);
}

int32_t valid_date(std::string_view text) {
  text = text.substr(0, text.find(kMark));
  if ((text.size() != 6 && text.size() != 8) || !all_digits(text)) return -1;
  const std::string copy(text);
  const uint16_t day = string::str_to_day(copy.c_str());
  if (day == 0) return -1;
  char back[16] = {};
  if (text.size() == 6) string::str_day_to_mmddyy(day, back);
  else string::str_day_to_mmddyyyy(day, back);
  return copy == back ? day : -1;
}

uint16_t bound_day(std::string_view text) {
  text = text.substr(0, text.find(kMark));
  if (text.empty()) return 0;
  const std::string copy(text);
  return string::str_to_day(copy.c_str());
}

bool in_period(uint16_t day, uint16_t start, uint16_t end) {
  return !(start != 0 && day < start) && !(end != 0 && day > end);
}

std::string complete_date(std::string_view a, std::string_view base) {
  const std::string_view month = base.substr(0, 2), year = base.substr(4, 4);
  std::string out;
  switch (a.size()) {
    case 6: return out.append(a.substr(0, 4)).append(base.substr(4, 2)).append(a.substr(4, 2));
    case 4: return out.append(a).append(year);
    case 3: return out.append(a.substr(0, 2)).append("0").append(a.substr(2, 1)).append(year);
    case 2: return out.append(month).append(a).append(year);
    case 1: return out.append(month).append("0").append(a).append(year);
    default: return std::string(a);
  }
}

const char* weekday_name(uint16_t day) {
  static const char* const names[] = {"Saturday", "Sunday",   "Monday", "Tuesday",
                                      "Wednesday", "Thursday", "Friday"};
  return names[day % 7];
}

int16_t weekday_number(uint16_t day) { return day % 7 == 0 ? 7 : static_cast<int16_t>(day % 7); }

// Whole weeks of five business days are seven calendar days each; the rest
// steps over Monday to Friday from a weekday start.
uint16_t business_days(uint16_t day, uint16_t n) {
  if (n == 0) return day;
  int64_t base = day;
  if (weekday(base) == 0) base -= 1;       // Saturday: from the Friday before
  else if (weekday(base) == 1) base -= 2;  // Sunday
  const int from_monday = weekday(base) - 2;
  const int rest = n % 5;
  int64_t result = base + 7 * int64_t(n / 5) + rest;
  if (from_monday + rest > 4) result += 2;  // over a weekend
  return result > 0xFFFF ? 0 : static_cast<uint16_t>(result);
}

uint16_t newest_position(int16_t flag, std::string_view list) {
  list = list.substr(0, list.find('\0'));
  uint16_t position = 0, newest_at = 0, other_at = 0;
  uint16_t newest = 0;
  size_t at = 0;
  while (at < list.size()) {
    ++position;
    const size_t end = std::min(list.find(kMark, at), list.size());
    const std::string_view element = list.substr(at, end - at);
    const bool skipped = element.empty() || static_cast<unsigned char>(element[0]) >= 0x80;
    if (!skipped) {
      const std::string copy(element);
      const uint16_t day = string::str_to_day(copy.c_str());
      if (day > newest) {
        newest = day;
        newest_at = position;
      } else {
        other_at = position;
      }
    }
    at = end + 1;
  }
  const uint16_t chosen = flag ? newest_at : other_at;
  return chosen ? chosen : 1;
}

bool in_year(uint16_t start, uint16_t day, int16_t years) {
  const int64_t s = int64_t(start) + 366 * int64_t(years);
  const int64_t open = std::max<int64_t>(month_start(s), 0);
  const int64_t close = std::min<int64_t>(month_start(s + 375) - 1, 0xFFFF);
  return open <= day && day <= close;
}

void twelve_hour(char* text) {
  if (!text || std::strlen(text) < 7) return;
  const int hour = (text[0] - '0') * 10 + (text[1] - '0');
  char letter = 'a';
  int shown = hour;
  if (hour >= 12 && hour <= 23) {
    letter = 'p';
    shown = hour - 12 == 0 ? 12 : hour - 12;
  } else if (hour == 0) {
    shown = 12;
  }
  text[0] = static_cast<char>('0' + shown / 10);
  text[1] = static_cast<char>('0' + shown % 10);
  text[5] = letter;
  text[6] = 'm';
}

bool date_stands(bool check_on, bool was_held, bool outside_allowed, bool right) {
  return (!check_on && !was_held) || outside_allowed || right;
}

}  // namespace ledgerkit::rules
