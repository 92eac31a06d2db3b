// Crop years and the ship-date language; expected days from std::chrono's
// calendar.
#include <chrono>
#include <map>
#include <string>
#include <gtest/gtest.h>
#include <seedstock/rules.h>

namespace {

using namespace seedstock::rules;
using namespace std::chrono;

// Day number of a date: days since 30 December 1899.
uint16_t day(int y, unsigned m, unsigned d) {
  const auto n = (sys_days(year(y) / month(m) / d) - sys_days(year(1899) / December / 30)).count();
  // Day numbers have 16 bits: 65535 is 4 June 2079. The check fails the test for a date outside
  // the range, which the cast below would otherwise wrap to a wrong day.
  EXPECT_TRUE(n >= 0 && n <= 0xFFFF) << y << "-" << m << "-" << d;
  return uint16_t(n);
}
unsigned weekday_of(uint16_t n) {
  return weekday(sys_days(year(1899) / December / 30) + days(n)).c_encoding();  // 0 Sunday
}

// The stand-in's business days: n days on, Saturdays and Sundays skipped.
uint16_t business(uint16_t base, uint16_t n) {
  uint16_t d = base;
  // The count falls only on weekdays and the base day itself is not counted: three days on from
  // Monday 2 June 2025 is Thursday the 5th, ten days on is Monday the 16th. Holidays are not known
  // here, and n = 0 gives the base back even on a weekend.
  while (n) {
    ++d;
    if (weekday_of(d) != 0 && weekday_of(d) != 6) --n;
  }
  return d;
}

TEST(CropBoundary, LettersAndDates) {
  // Month names go by their first letters in capitals: A alone is August, MA is March, and
  // lower-case june is not recognized. Numbers need two digits for the day, so 6/15 is read but
  // 6/5 is not. Whatever cannot be read, or names no real day such as 04/31, falls back to 1231;
  // 02/29 is accepted.
  const std::pair<const char*, const char*> cases[] = {
      {"APRIL", "0401"}, {"AUGUST", "0801"}, {"A", "0801"},     {"DEC", "1201"},   {"FEB", "0201"},
      {"JAN", "0101"},   {"JUNE", "0601"},   {"JULY", "0701"},  {"MAY", "0501"},   {"MARCH", "0301"},
      {"MA", "0301"},    {"NOV", "1101"},    {"OCT", "1001"},   {"SEPT", "0901"},  {"12/31", "1231"},
      {"6/15", "0615"},  {"06-30", "0630"},  {" 9/1x ", "1231"}, {"02/29", "0229"}, {"june", "1231"},
      {"13/45", "1231"}, {"6/5", "1231"},    {"", "1231"},      {"04/31", "1231"}, {"1015", "1015"},
  };
  for (const auto& [text, mmdd] : cases) EXPECT_EQ(crop_boundary(text), mmdd) << text;
}

// The boundary is the last day of a crop year, and the year is named after the calendar year in
// which it ends. With 0601, 1 June 2025 still belongs to 2025 and 2 June opens 2026. A boundary of
// 0229 means 28 February in years without a leap day, and a last day beyond the 16-bit range is
// given as 0.
TEST(CropYear, YearAndItsDays) {
  struct Case {
    const char* mmdd;
    uint16_t d;
    int32_t year;
    uint16_t first, last;
  } cases[] = {
      {"1231", day(2025, 6, 15), 2025, day(2025, 1, 1), day(2025, 12, 31)},
      {"1231", day(2025, 12, 31), 2025, day(2025, 1, 1), day(2025, 12, 31)},
      {"1231", day(2026, 1, 1), 2026, day(2026, 1, 1), day(2026, 12, 31)},
      {"0601", day(2025, 6, 2), 2026, day(2025, 6, 2), day(2026, 6, 1)},
      {"0601", day(2025, 6, 1), 2025, day(2024, 6, 2), day(2025, 6, 1)},
      {"0229", day(2025, 3, 1), 2026, day(2025, 3, 1), day(2026, 2, 28)},
      {"0229", day(2024, 2, 29), 2024, day(2023, 3, 1), day(2024, 2, 29)},
      {"1231", 0xFFFF, 2079, day(2079, 1, 1), 0},  // the last day lies beyond day 65535
      {"0401", 0xFFFF, 2080, day(2079, 4, 2), 0},
  };
  for (const Case& c : cases) {
    const CropYear y = crop_year(c.mmdd, c.d);
    EXPECT_EQ(y.year, c.year) << c.mmdd << " " << c.d;
    EXPECT_EQ(y.first, c.first) << c.mmdd << " " << c.d;
    EXPECT_EQ(y.last, c.last) << c.mmdd << " " << c.d;
  }
}

// One text, the day it is read on and the expected days. Where `unknown` is set, both days equal
// the base.
struct Ship {
  const char* text;
  uint16_t base;
  uint16_t earliest, latest;
  bool unknown = false;
};

ShipWords words_of(std::map<std::string, std::string> values, int* calls = nullptr) {
  ShipWords w;
  w.business_days = business;
  // The map is captured by copy because the lambda outlives the parameter. `calls` is captured as
  // a pointer, so the counter has to live as long as the returned words. Misses are counted too.
  w.word_value = [values, calls](const std::string& word) -> std::optional<std::string> {
    if (calls) ++*calls;
    auto it = values.find(word);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  return w;
}

TEST(ShipDates, TheLanguage) {
  const uint16_t jan10 = day(2025, 1, 10), jun1 = day(2025, 6, 1), dec15 = day(2025, 12, 15);
  const uint16_t monday = day(2025, 6, 2);
  // The expected days for IMMED and PROMPT, three and ten business days on, hold only if the base
  // is a Monday.
  ASSERT_EQ(weekday_of(monday), 1u);
  // Two numbers alone are month and year, so 03/15 is March 2015, but in a range such as 3/15-3/20
  // they are month and day. A month without a year that has already begun goes to the next year:
  // DEC read on 15 December 2025 is December 2026. NOV-FEB ends in the year after it starts. WEEK
  // OF adds seven days, held at 65535 when the sum would pass it.
  const Ship cases[] = {
      {"ASAP", jan10, jan10, jan10},
      {"rush", jan10, jan10, jan10},
      {"", jan10, jan10, jan10},
      {"...", jan10, jan10, jan10},
      {"-/-", jan10, jan10, jan10},
      {"IMMED", monday, day(2025, 6, 5), day(2025, 6, 5)},
      {"immediate", monday, day(2025, 6, 5), day(2025, 6, 5)},
      {"PROMPT", monday, day(2025, 6, 16), day(2025, 6, 16)},
      {"03/2025", jan10, day(2025, 3, 1), day(2025, 3, 1)},
      {"03/15", jan10, day(2015, 3, 1), day(2015, 3, 1)},
      {"03/15/2025", jan10, day(2025, 3, 15), day(2025, 3, 15)},
      {"031525", jan10, day(2025, 3, 15), day(2025, 3, 15)},
      {"3/15-3/20", jan10, day(2025, 3, 15), day(2025, 3, 20)},
      {"3/15-3/20", day(2025, 3, 17), day(2026, 3, 15), day(2025, 3, 20)},
      {"MARCH", jun1, day(2026, 3, 1), day(2026, 3, 31)},
      {"MAR-MAY", jan10, day(2025, 3, 1), day(2025, 5, 31)},
      {"DEC", dec15, day(2026, 12, 1), day(2026, 12, 31)},
      {"NOV-FEB", jan10, day(2025, 11, 1), day(2026, 2, 28)},
      {"03-05", jan10, day(2025, 3, 1), day(2025, 5, 31)},
      {"3-5", jan10, day(2025, 3, 1), day(2025, 5, 31)},
      {"2025", jan10, day(2025, 1, 1), day(2025, 1, 1)},
      {"WEEK OF 03/15/2025", jan10, day(2025, 3, 15), day(2025, 3, 22)},
      {"wkof 03/15/2025", jan10, day(2025, 3, 15), day(2025, 3, 22)},
      {"WEEK OF HARVEST", jan10, jan10, jan10, true},
      {"12-31-2025", jan10, day(2025, 12, 31), day(2025, 12, 31)},
      {"MARCH 2027", jun1, day(2027, 3, 1), day(2027, 3, 31)},
      {"MAR '26", jun1, day(2026, 3, 1), day(2026, 3, 31)},
      {"Sept.", jan10, day(2025, 9, 1), day(2025, 9, 30)},
      {"03/20 wk", jan10, day(2020, 3, 1), day(2020, 3, 1)},
      {"02/30", jan10, day(2030, 2, 1), day(2030, 2, 1)},  // MM/YY
      {"13/45/2025", jan10, jan10, jan10, true},
      {"02/30/2025", jan10, jan10, jan10, true},
      {"00/00", jan10, jan10, jan10, true},
      {"HARVEST", jan10, jan10, jan10, true},
      {"DEC", day(2078, 12, 15), day(2078, 12, 15), day(2078, 12, 15), true},  // beyond day 65535
      {"WEEK OF 06/01/2079", jan10, day(2079, 6, 1), 0xFFFF},
  };
  for (const Ship& c : cases) {
    // No words are defined here, so HARVEST has to come out as unknown.
    const ShipDates d = interpret_ship_date(c.text, c.base, words_of({}));
    EXPECT_EQ(d.earliest, c.earliest) << c.text;
    EXPECT_EQ(d.latest, c.latest) << c.text;
    EXPECT_EQ(d.unknown, c.unknown) << c.text;
  }
  // PROMPT on each weekday gives the stand-in's tenth business day.
  for (uint16_t b = monday; b < monday + 7; ++b) {
    const ShipDates d = interpret_ship_date("PROMPT", b, words_of({}));
    EXPECT_EQ(d.earliest, business(b, 10));
    EXPECT_NE(weekday_of(d.earliest), 0u);
    EXPECT_NE(weekday_of(d.earliest), 6u);
  }
}

TEST(ShipDates, CompanyWordsAndTheirGuards) {
  const uint16_t jan10 = day(2025, 1, 10);
  // Keys are in capitals and the lookup is exact, so the text "early" below is found only because
  // the word is put into capitals before it is asked for.
  const auto words = words_of({{"SPRING", "MAR-MAY"}, {"EARLY", "SPRING"}, {"LOOP", "LOOP"},
                               {"PING", "PONG"}, {"PONG", "PING"}});
  ShipDates d = interpret_ship_date("SPRING", jan10, words);
  EXPECT_EQ(d.earliest, day(2025, 3, 1));
  EXPECT_EQ(d.latest, day(2025, 5, 31));
  // The word is replaced within the text, and the year after it then applies to both ends of
  // MAR-MAY.
  d = interpret_ship_date("SPRING 2026", jan10, words);
  EXPECT_EQ(d.earliest, day(2026, 3, 1));
  EXPECT_EQ(d.latest, day(2026, 5, 31));
  d = interpret_ship_date("early", jan10, words);  // a word naming a word
  EXPECT_EQ(d.earliest, day(2025, 3, 1));
  for (const char* loop : {"LOOP", "PING"}) {
    // Starts at 0 for each text. LOOP names itself, PING and PONG name each other, and neither
    // would ever end without the limit. The lookups stop at exactly kMaxWordSubstitutions, and the
    // text then counts as unknown with both days at the base.
    int calls = 0;
    const auto counted = words_of({{"LOOP", "LOOP"}, {"PING", "PONG"}, {"PONG", "PING"}}, &calls);
    d = interpret_ship_date(loop, jan10, counted);
    EXPECT_TRUE(d.unknown) << loop;
    EXPECT_EQ(d.earliest, jan10);
    EXPECT_EQ(d.latest, jan10);
    EXPECT_EQ(calls, kMaxWordSubstitutions) << loop;
  }
}

TEST(ShipDates, AnyBytesAndLengths) {
  const uint16_t base = day(2025, 1, 10);
  // Very long runs, separators with nothing between them, and bytes above 0x7F, which are negative
  // where char is signed. No fixed result is expected for a text, only that the call returns and
  // that an unknown one leaves both days at the base.
  std::string texts[] = {std::string(500, '9'), std::string(500, '-'), std::string(300, '/'),
                         "\x80\xFF\xC3\xA9", "12345/", "1/2/3/4-5/6/7", "WEEK OF", "OF-OF-", "-", "00-00",
                         "99-99", "12/", "1/", "/1/", std::string(200, 'A') + "-" + std::string(200, 'B')};
  int unknown = 0;
  for (const std::string& t : texts) {
    const ShipDates d = interpret_ship_date(t, base, words_of({}));
    unknown += d.unknown;
    if (d.unknown) {
      EXPECT_EQ(d.earliest, base) << t;
      EXPECT_EQ(d.latest, base) << t;
    }
  }
  // At least one text has to be unknown, or the two checks in the loop would never have run.
  EXPECT_GT(unknown, 0);
}

// The first argument chooses the wording, with 0 for a ship date and 1 for an origin date. With an
// empty source the "from" part is absent.
TEST(ShipDates, TheMessage) {
  EXPECT_EQ(ship_date_message(0, "LOT 12", "HARVEST"),
            "Can't interpret shipdate from LOT 12.\rPlease define 'HARVEST'.");
  EXPECT_EQ(ship_date_message(1, "", "X"), "Can't interpret origin date.\rPlease define 'X'.");
  // A source of 200 characters would overrun the limit, so the finished message is cut to 99.
  EXPECT_EQ(ship_date_message(3, std::string(200, 's'), "X").size(), 99u);
}

}  // namespace
