// Crop years and the ship-date language.
#include <cstdlib>
#include <seedstock/rules.h>
#include <zan/days.h>
#include "string_exports.h"

namespace seedstock::rules {
namespace {

// Turns typed text into day numbers, which count days in 16 bits. crop_boundary reduces a setting
// to MMDD, and crop_year uses that to find the crop year around a day. interpret_ship_date tries
// one form after another, from numeric dates to month words, business-day words and company words,
// and each attempt may rewrite the text for the next. Only a company word sends it back to the
// start. When no form fits, both dates are the base day and the result carries the word that
// ship_date_message can ask the user to define.
constexpr int64_t kLastDay = 0xFFFF;
constexpr size_t kTextMax = 99, kRangeMax = 39, kMessageMax = 99;

bool digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!digit(c)) return false;
  return true;
}
// Reading past the end gives a zero character, so the shape tests below can look at fixed
// positions without checking the length first.
char at(std::string_view s, size_t i) { return i < s.size() ? s[i] : '\0'; }
// The copy supplies the terminating zero that atoi needs and a view does not have.
int number(std::string_view s) { return std::atoi(std::string(s).c_str()); }

// The day number of a calendar date, none when the date does not exist or
// lies outside day numbers 0 to 65535.
std::optional<uint16_t> day_of(int y, int m, int d) {
  if (m < 1 || m > 12 || d < 1 || d > zan::days_in_month(y, m)) return std::nullopt;
  const int64_t n = zan::day_number(y, m, d);
  if (n < 0 || n > kLastDay) return std::nullopt;
  return uint16_t(n);
}

int year_of(uint16_t day) { return zan::date_of_day(day).year; }

// A two-digit year as the string library reads it.
int full_year(int yy) { return yy < 80 ? 2000 + yy : 1900 + yy; }

// MMDD in year y, or in y + 1 when that day is before the base day.
std::optional<uint16_t> mmdd_on_or_after(std::string_view mmdd, int y, uint16_t base) {
  const int m = number(mmdd.substr(0, 2)), d = number(mmdd.substr(2, 2));
  auto day = day_of(y, m, d);
  // With a base day of 10 December, 0105 moves to January of the next year, while 1220 stays in
  // the base year.
  if (day && *day < base) day = day_of(y + 1, m, d);
  return day;
}

// A full date MM/DD/YY or MM/DD/YYYY.
bool full_date(std::string_view t) {
  if ((t.size() != 8 && t.size() != 10) || t[2] != '/' || t[5] != '/') return false;
  return all_digits(t.substr(0, 2)) && all_digits(t.substr(3, 2)) && all_digits(t.substr(6));
}
// Expects text that full_date has accepted, because the positions are fixed. Eight characters mean
// a two-digit year.
std::optional<uint16_t> full_date_day(std::string_view t) {
  const int y = t.size() == 8 ? full_year(number(t.substr(6))) : number(t.substr(6));
  return day_of(y, number(t.substr(0, 2)), number(t.substr(3, 2)));
}

// "M/..." gets a leading 0; "MM/D" followed by a non-digit gets a 0 before D.
void pad_month_day(std::string& t) {
  if (at(t, 1) == '/' && digit(at(t, 0))) t.insert(0, 1, '0');
  if (at(t, 2) == '/' && digit(at(t, 3)) && !digit(at(t, 4))) t.insert(3, 1, '0');
}

std::string without(std::string t, char c) {
  std::string out;
  for (char x : t)
    if (x != c) out += x;
  return out;
}

// One side of a range "A-C": a full date, or MM/DD in the base year (the
// next when before the base day); 0 when it is neither.
uint16_t range_side(std::string a, int yb, uint16_t base) {
  if (full_date(a)) return full_date_day(a).value_or(0);
  pad_month_day(a);
  if (digit(at(a, 0)) && at(a, 2) == '/' && digit(at(a, 3))) {
    const std::string d = without(a, '/');
    // Only MM/DD is left to accept: 3/15 was padded to 03/15 and becomes 0315. Anything with a
    // different count of digits falls through to 0.
    if (d.size() == 4 && all_digits(d)) return mmdd_on_or_after(d, yb, base).value_or(0);
  }
  return 0;
}

constexpr const char* kMonthWords[][3] = {
    {"JAN", "JANUARY", nullptr}, {"FEB", "FEBRUARY", nullptr}, {"MAR", "MARCH", nullptr},
    {"APR", "APRIL", nullptr},   {"MAY", nullptr, nullptr},    {"JUN", "JUNE", nullptr},
    {"JUL", "JULY", nullptr},    {"AUG", "AUGUST", nullptr},   {"SEP", "SEPT", "SEPTEMBER"},
    {"OCT", "OCTOBER", nullptr}, {"NOV", "NOVEMBER", nullptr}, {"DEC", "DECEMBER", nullptr},
};
int month_of_word(std::string_view w) {
  for (int m = 0; m < 12; ++m)
    for (const char* word : kMonthWords[m])
      if (word && w == word) return m + 1;
  return 0;
}

void cut_trailing_marks(std::string& t) {
  while (!t.empty() && std::string_view("',-./").find(t.back()) != std::string_view::npos) t.pop_back();
}

}  // namespace

std::string crop_boundary(std::string_view text) {
  const std::string t = trim(text.substr(0, std::min<size_t>(text.size(), 19)));
  const char c0 = at(t, 0), c1 = at(t, 1), c2 = at(t, 2);
  // Month names are told apart by as few letters as needed: AP is April and any other A is August,
  // JUN is June and any other J past JA is July.
  switch (c0) {
    case 'A': return c1 == 'P' ? "0401" : "0801";
    case 'D': return "1201";
    case 'F': return "0201";
    case 'J': return c1 == 'A' ? "0101" : (c2 == 'N' ? "0601" : "0701");
    case 'M': return c1 == 'A' && c2 == 'Y' ? "0501" : "0301";
    case 'N': return "1101";
    case 'O': return "1001";
    case 'S': return "0901";
  }
  std::string d = t;
  for (char& c : d)
    if (c == '-') c = '/';
  // Only a slash in second place means a one-digit month, so 3-15 turns into 3/15, then 03/15,
  // then 0315.
  if (d.find('/') == 1) d.insert(0, 1, '0');
  d = without(d, '/');
  if (d.size() >= 4 && all_digits(d.substr(0, 4))) {
    const int m = number(d.substr(0, 2)), day = number(d.substr(2, 2));
    // The year 2000 is a leap year, so 0229 is accepted as a boundary; crop_year fits it to
    // shorter Februaries.
    if (m >= 1 && m <= 12 && day >= 1 && day <= zan::days_in_month(2000, m)) return d.substr(0, 4);
  }
  // Unreadable or empty text makes the crop year equal to the calendar year.
  return "1231";
}

// Expects a valid MMDD such as crop_boundary returns, since the month goes straight into the
// calendar functions.
CropYear crop_year(std::string_view mmdd, uint16_t day) {
  const int m = number(mmdd.substr(0, 2));
  const int d = number(mmdd.substr(2, 2));
  // The boundary day of a year as a calendar day (29 February: the month's
  // last day).
  auto boundary = [&](int y) { return zan::day_number(y, m, std::min(d, zan::days_in_month(y, m))); };
  CropYear c;
  int y = year_of(day);
  // The boundary day still belongs to the year it closes. With 0630, 30 June 2023 is in crop year
  // 2023 and 1 July 2023 is in 2024.
  if (boundary(y) < int64_t(day)) ++y;
  c.year = y;
  // A crop year begins the day after the previous boundary, so neighbouring years neither overlap
  // nor leave a gap.
  const int64_t last = boundary(y), first = boundary(y - 1) + 1;
  // A bound that does not fit a 16-bit day number is given as 0.
  c.last = last >= 0 && last <= kLastDay ? uint16_t(last) : 0;
  c.first = first >= 0 && first <= kLastDay ? uint16_t(first) : 0;
  return c;
}

std::string ship_date_message(uint32_t kind, std::string_view source, std::string_view word) {
  std::string m = kind == 1 ? "Can't interpret origin date" : "Can't interpret shipdate";
  if (!source.empty()) m += " from " + std::string(source);
  m += ".\rPlease define '" + std::string(word) + "'.";
  // The word comes last, so a long source text can push it out of the message.
  if (m.size() > kMessageMax) m.resize(kMessageMax);
  return m;
}

ShipDates interpret_ship_date(std::string_view text, uint16_t base, const ShipWords& words) {
  ShipDates r;
  const int yb = year_of(base);
  std::string t = trim(upper(text.substr(0, std::min(text.size(), kTextMax))));
  // This goes before the trailing marks are cut, so that the dash of 03/15/24-WK is at the end by
  // then and goes too.
  if (t.size() >= 2 && t.compare(t.size() - 2, 2, "WK") == 0) {
    t.resize(t.size() - 2);
    while (!t.empty() && t.back() == ' ') t.pop_back();
  }
  cut_trailing_marks(t);
  bool week = false;
  int substitutions = 0;
  uint16_t earliest = 0, latest = 0;
  // The word reported is the text as rewritten so far, not as typed. After a substitution it is
  // the company word's value that could not be read.
  auto unknown = [&] {
    r.unknown = true;
    r.word = t;
    earliest = latest = base;
  };
  // Each pass ends in a break or a return unless a company word was replaced, and those
  // replacements are counted.
  for (;;) {
    // Step 4: points and apostrophes go; the immediate words.
    t = without(without(t, '.'), '\'');
    if (t.empty() || t == "ASAP" || t == "RUSH") {
      r.earliest = r.latest = base;
      return r;
    }
    // A second dash means the dashes separate the parts of one date: 3-15-24 becomes 3/15/24. A
    // single dash, as in 03-05, is left for the range tests.
    if ((at(t, 1) == '-' || at(t, 2) == '-') && t.size() > 3 && t.find('-', 3) != std::string::npos)
      for (char& c : t)
        if (c == '-') c = '/';
    if ((t.rfind("WEEK", 0) == 0 || t.rfind("WKOF", 0) == 0) && t.find("OF") != std::string::npos) {
      week = true;
      t = t.substr(t.find("OF") + 2);
      while (!t.empty() && t.front() == ' ') t.erase(0, 1);
    }
    // A range of two dates.
    if (const size_t dash = t.find('-'); dash != std::string::npos) {
      // Each side finds its own year. With a base day of 10 December, 12/20-1/5 runs from this
      // December to next January.
      const uint16_t a = range_side(t.substr(0, dash), yb, base);
      const uint16_t c = range_side(t.substr(dash + 1, kRangeMax), yb, base);
      // Month words and bare month numbers give 0 here and go on to the steps below.
      if (c) {
        earliest = a;
        latest = c;
        break;
      }
    }
    // Month numbers "03-05" become month words.
    if (digit(at(t, 0)) && at(t, 1) == '-') t.insert(0, "0");
    if (at(t, 2) == '-') {
      const char fifth = at(t, 4);
      if ((fifth == '-' || fifth == '/' || fifth == ' ' || fifth == '\0') && digit(at(t, 3))) t.insert(3, "0");
    }
    if (digit(at(t, 0)) && digit(at(t, 1)) && at(t, 2) == '-' && digit(at(t, 3)) && digit(at(t, 4))) {
      const char after = at(t, 5);
      // Dropping the separator puts a year directly behind the months: 03-05 24 ends up as
      // MAR-MAY24, and the year is picked up from the tail later.
      if (after == ' ' || after == '-' || after == '/') t.erase(5, 1);
      const int m1 = number(t.substr(0, 2)), m2 = number(t.substr(3, 2));
      auto word = [](int m) { return m >= 1 && m <= 12 ? std::string(kMonthWords[m - 1][0]) : std::string(); };
      t = word(m1) + "-" + word(m2) + t.substr(5);
    }
    // Single numeric dates.
    if ((t.size() == 6 || t.size() == 8) && all_digits(t)) t = t.substr(0, 2) + "/" + t.substr(2, 2) + "/" + t.substr(4);
    else if (t.size() == 4 && all_digits(t)) t = "01/01/" + t;
    // By now 031524 has become 03/15/24 and a bare 2024 has become 01/01/2024, so one test covers
    // them all.
    if (full_date(t)) {
      const auto d = full_date_day(t);
      if (!d) {
        unknown();
        break;
      }
      earliest = latest = *d;
      break;
    }
    pad_month_day(t);
    if (digit(at(t, 0)) && at(t, 2) == '/' && digit(at(t, 3))) {
      std::optional<uint16_t> d;
      // Five characters are a month and a year here: 03/25 is 1 March 2025. range_side reads the
      // same shape as month and day. Seven characters such as 03/2024 carry the full year.
      if (t.size() == 5 && digit(at(t, 4)))
        d = day_of(full_year(number(t.substr(3, 2))), number(t.substr(0, 2)), 1);
      else if (t.size() == 7 && digit(at(t, 5)) && all_digits(t.substr(3)))
        d = day_of(number(t.substr(3, 4)), number(t.substr(0, 2)), 1);
      else if (const std::string digits = without(t, '/'); digits.size() == 4 && all_digits(digits))
        d = mmdd_on_or_after(digits, yb, base);
      if (!d) {
        unknown();
        break;
      }
      earliest = latest = *d;
      break;
    }
    // Month words, with a year from the last four characters.
    int y = 0;
    {
      const std::string tail = t.substr(t.size() > 4 ? t.size() - 4 : 0);
      std::string digits;
      // Gathers digits rather than parsing a fixed position, so MAY24 gives 24 and MARCH 2024
      // gives 2024. No digits leave y at 0, which below means that no year was typed.
      for (char c : tail)
        if (digit(c)) digits += c;
      y = digits.empty() ? 0 : number(digits);
      char buf[kTextMax + 1];
      string::str_copy_max(t.c_str(), buf, kTextMax);
      t = string::str_drop_digits(buf);
      // Removing the year can bare its separator: MAR/24 leaves MAR/ and must end as MAR to match.
      cut_trailing_marks(t);
    }
    {
      size_t cut = t.find('-');
      if (cut == std::string::npos) cut = t.find('/');
      // Without a separator both sides are the same word, so MARCH alone covers 1 to 31 March.
      const std::string a = trim(cut == std::string::npos ? t : t.substr(0, cut));
      const std::string c = trim(cut == std::string::npos ? t : t.substr(cut + 1));
      const int ma = month_of_word(a), mc = month_of_word(c);
      if (ma && mc) {
        // A number from 100 to 999 leaves the year unset, and the text is then reported as
        // unknown.
        std::optional<int> year;
        if (y == 0) year = yb;
        else if (y < 100) year = full_year(y);
        else if (y >= 1000) year = y;
        auto first = [&](int yy) { return zan::day_number(yy, ma, 1); };
        auto last = [&](int yy) { return zan::day_number(yy, mc, zan::days_in_month(yy, mc)); };
        if (year) {
          int ye = *year;
          if (y == 0 && first(ye) < base) ++ye;  // both days move one year on
          int64_t e = first(ye), l = last(ye);
          // The months run over a year's end. For NOV-FEB without a year, the end moves to the
          // next February. With a typed year, as in NOV-FEB 25, that year belongs to February and
          // the start is taken from the base day's year.
          if (l < e) {
            if (y != 0) e = first(yb);
            else l = last(ye + 1);
          }
          if (e >= 0 && e <= kLastDay && l >= 0 && l <= kLastDay) {
            earliest = uint16_t(e);
            latest = uint16_t(l);
            break;
          }
        }
        unknown();
        break;
      }
    }
    // Business-day words.
    if (t == "IMMED" || t == "IMMEDIATE" || t == "PROMPT") {
      const uint16_t n = t == "PROMPT" ? 10 : 3;
      // Without a calendar callback the base day serves for both dates.
      earliest = latest = words.business_days ? words.business_days(base, n) : base;
      break;
    }
    // Company words.
    if (substitutions < kMaxWordSubstitutions && words.word_value) {
      if (const auto value = words.word_value(t)) {
        ++substitutions;
        // The year was stripped before the lookup and is put back for the next pass: a value of
        // SEP-OCT with 24 becomes SEP-OCT24.
        t = *value + (y != 0 ? std::to_string(y) : std::string());
        continue;
      }
    }
    unknown();
    break;
  }
  // A text that cannot be read gives the base day for both dates.
  if (week && earliest == latest && !r.unknown) latest = earliest + 7 > kLastDay ? uint16_t(kLastDay) : uint16_t(earliest + 7);
  r.earliest = earliest;
  r.latest = latest;
  return r;
}

}  // namespace seedstock::rules
