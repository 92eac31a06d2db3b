// The date rules against std::chrono's calendar: valid texts, completion of
// short answers, weekdays, business days, the newest of a list, the
// twelve-month window and the 12-hour clock.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <gtest/gtest.h>
#include <ledgerkit/rules.h>

namespace {
using namespace ledgerkit::rules;
namespace chr = std::chrono;

// Day numbers count from 30 December 1899 as day 0 and end at 65535, which is 4 June 2079. The
// tests work out the expected answers with std::chrono, through small helpers that turn day
// numbers into dates, texts and weekdays, and compare them with what the ledgerkit rules give. The
// helpers use 64-bit days, so a test can name a day before the start or past the end without
// wrapping. In the rules themselves 0 often stands for "no date" or "no bound".
constexpr chr::sys_days kDayZero = chr::year{1899} / 12 / 30;

chr::year_month_day date_of(int64_t day) { return chr::year_month_day{kDayZero + chr::days{day}}; }
int64_t day_of(int y, unsigned m, unsigned d) {
  return (chr::sys_days{chr::year{y} / m / d} - kDayZero).count();
}
// Gives the eight-digit form that valid_date reads, zeros included: day 45842 becomes "07042025".
std::string mmddyyyy(int64_t day) {
  const auto ymd = date_of(day);
  char text[16];
  std::snprintf(text, sizeof text, "%02u%02u%04d", unsigned(ymd.month()), unsigned(ymd.day()), int(ymd.year()));
  return text;
}
// Day 0 was a Saturday and day 1 a Sunday, so both count as weekend here.
bool weekend(int64_t day) {
  const chr::weekday w{kDayZero + chr::days{day}};
  return w == chr::Saturday || w == chr::Sunday;
}

TEST(DateRulesTest, ValidTextsConvertBackUnchangedAndBadOnesAreRefused) {
  // Six digits carry a two-digit year and eight a full one. The year 79 is read as 2079: "060479"
  // is the last day, 65535, while "061579" lies beyond it and is refused. In the last row the
  // literal is split after \xFF, because the following 9s would otherwise be read as part of the
  // hex escape.
  struct Case {
    const char* text;
    int64_t day;  // -1: invalid
  } cases[] = {
      {"070425", day_of(2025, 7, 4)},
      {"07042025", day_of(2025, 7, 4)},
      {"02292024", day_of(2024, 2, 29)},
      {"123179", -1},      // 31 December 2079
      {"060479", 65535},
      {"06042079", 65535},
      {"061579", -1},    // past the last day number
      {"06052079", -1},
      {"02292025", -1},  // a common year
      {"02302025", -1},
      {"13012025", -1},
      {"00012025", -1},
      {"01002025", -1},
      {"0704202", -1},   // seven digits
      {"07042", -1},
      {"", -1},
      {"07-04-25", -1},
      {"0704 025", -1},
      {"12301899", -1},  // day 0 is no date
      {"12311899", 1},
      {"070425\xFF" "99", day_of(2025, 7, 4)},  // ends at the element mark
  };
  for (const Case& c : cases) EXPECT_EQ(valid_date(c.text), c.day) << c.text;
}

TEST(DateRulesTest, EveryDayNumberRoundTripsThroughItsText) {
  // A step of 97 tests 676 days from 1 to 65476. As 97 is no multiple of 7, the weekday changes
  // from one sample to the next.
  for (int64_t day = 1; day <= 65535; day += 97) {
    EXPECT_EQ(valid_date(mmddyyyy(day)), day) << mmddyyyy(day);
  }
}

TEST(DateRulesTest, ShortAnswersAreCompletedFromThePreviousDate) {
  // The parts left out come from the previous date, 03152025. "0704" lacks the year, "121" is
  // month 12 and day 1, and "20" is a day in month 03. Five digits fit none of these forms and
  // come back unchanged, as do eight digits and the empty text.
  struct Case {
    const char* answer;
    const char* completed;
  } cases[] = {
      {"0704", "07042025"}, {"123125", "12312025"}, {"121", "12012025"}, {"20", "03202025"},
      {"7", "03072025"},    {"07042026", "07042026"}, {"12345", "12345"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(complete_date(c.answer, "03152025"), c.completed) << c.answer;
  EXPECT_EQ(complete_date("010199", "03151999"), "01011999") << "the century comes from the previous date";
}

TEST(DateRulesTest, BoundsAreInclusiveAndEmptyOnesOpen) {
  const uint16_t start = uint16_t(day_of(2025, 1, 1)), end = uint16_t(day_of(2025, 12, 31));
  // An empty text, a lone element mark and an unreadable text all give 0, which in_period takes as
  // an open side.
  EXPECT_EQ(bound_day(""), 0);
  EXPECT_EQ(bound_day("\xFF"), 0);
  EXPECT_EQ(bound_day("garbage"), 0);
  EXPECT_EQ(bound_day("010125"), start);
  struct Case {
    int64_t day;
    uint16_t start, end;
    bool inside;
  } cases[] = {
      {start, start, end, true},      {end, start, end, true},      {start - 1, start, end, false},
      {end + 1, start, end, false},   {1, 0, 0, true},              {65535, 0, 0, true},
      {start - 1, 0, end, true},      {end + 1, start, 0, true},    {end + 1, 0, end, false},
  };
  // Both bounds belong to the period. With start 0 everything up to end is inside, and with end 0
  // everything from start on; with both 0 the first and last days pass.
  for (const Case& c : cases) EXPECT_EQ(in_period(uint16_t(c.day), c.start, c.end), c.inside) << c.day;
}

TEST(DateRulesTest, WeekdaysFollowTheCalendar) {
  static const char* const names[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  for (uint16_t day : {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(45842), uint16_t(65535)}) {
    const chr::weekday w{kDayZero + chr::days{day}};
    EXPECT_STREQ(weekday_name(day), names[w.c_encoding()]) << day;
    // c_encoding counts from Sunday as 0, while weekday_number counts from Sunday as 1, hence the
    // added 1.
    EXPECT_EQ(weekday_number(day), int16_t(w.c_encoding() + 1)) << day;
  }
  // Days 7 and 8 stand on either side of the week's turn: Saturday 6 January 1900 is number 7 and
  // the next day starts again at 1.
  EXPECT_STREQ(weekday_name(7), "Saturday");
  EXPECT_EQ(weekday_number(7), 7);
  EXPECT_STREQ(weekday_name(8), "Sunday");
  EXPECT_EQ(weekday_number(8), 1);
}

// Counting Monday-to-Friday days one by one.
int64_t count_business_days(int64_t day, int n) {
  // Each round moves on at least one day before it skips the weekend, so the start day itself
  // isn't counted. From a Friday, n = 1 passes Saturday and Sunday and ends on Monday; n = 0
  // returns the start even when it is a weekend day.
  while (n-- > 0) {
    ++day;
    while (weekend(day)) ++day;
  }
  return day;
}

TEST(DateRulesTest, BusinessDaysAgreeWithACountOfWeekdaysFromEveryStart) {
  const int64_t monday = day_of(2025, 7, 7);
  // The seven starts run from Saturday 5 July to Friday 11 July 2025, one for each weekday, and 30
  // business days span six weeks, so the weekend skip is tried at each offset.
  for (int64_t start = monday - 2; start < monday + 5; ++start)
    for (int n = 0; n <= 30; ++n)
      EXPECT_EQ(business_days(uint16_t(start), uint16_t(n)), count_business_days(start, n))
          << "start " << mmddyyyy(start) << " n " << n;
}

TEST(DateRulesTest, BusinessDayExamplesAndThePromptShipDate) {
  const int64_t monday = day_of(2025, 7, 7);
  EXPECT_EQ(business_days(uint16_t(monday), 3), monday + 3);          // Thursday
  // Thursday and Friday are the first two days counted; the weekend is skipped and Monday is the
  // third.
  EXPECT_EQ(business_days(uint16_t(monday + 2), 3), monday + 7);      // Wednesday: the next Monday
  EXPECT_EQ(business_days(uint16_t(monday + 4), 3), monday + 9);      // Friday: the next Wednesday
  EXPECT_EQ(business_days(uint16_t(monday + 5), 3), monday + 9);      // Saturday: the next Wednesday
  EXPECT_EQ(business_days(uint16_t(monday + 5), 0), monday + 5);      // the day itself
  // "PROMPT": ten business days, two weeks later on the same weekday.
  for (int64_t start = monday; start < monday + 5; ++start)
    EXPECT_EQ(business_days(uint16_t(start), 10), start + 14) << mmddyyyy(start);
  EXPECT_EQ(business_days(uint16_t(monday + 5), 10), monday + 18);  // Saturday: Friday two weeks on
  EXPECT_EQ(business_days(uint16_t(monday + 6), 10), monday + 18);
}

TEST(DateRulesTest, BusinessDaysPastTheLastDayGiveNoDate) {
  // Day 65535 is Sunday 4 June 2079; the Friday before it is 65533.
  ASSERT_TRUE(weekend(65535));
  // Day 65530 is a Tuesday, so two business days end on Thursday 65532, still within the calendar.
  EXPECT_EQ(business_days(65530, 2), count_business_days(65530, 2));
  // The next business day after Saturday 65534 would be Monday 65536, which no longer fits a day
  // number, so the answer is 0.
  EXPECT_EQ(business_days(65534, 1), 0);
  EXPECT_EQ(business_days(65535, 1), 0);
  // With n = 0 no day is added, so the last day is returned although it is a Sunday.
  EXPECT_EQ(business_days(65535, 0), 65535);
  EXPECT_EQ(business_days(60000, 65535), 0);
  // From Saturday, day 0, one business day leads to Monday, day 2. From Sunday, day 1, three lead
  // to Wednesday, day 4.
  EXPECT_EQ(business_days(0, 1), count_business_days(0, 1)) << "a Saturday start before day 0's Friday";
  EXPECT_EQ(business_days(1, 3), count_business_days(1, 3));
}

TEST(DateRulesTest, NewestOfAListOfDates) {
  const std::string jan = mmddyyyy(day_of(2025, 1, 1)), mar = mmddyyyy(day_of(2025, 3, 1)),
                    feb = mmddyyyy(day_of(2025, 2, 1));
  const std::string list = jan + "\xFF" + mar + "\xFF" + feb;
  // With 1 the answer is the newest date's position, counted from 1. With 0 it is the position of
  // a date that was not later than the newest before it: in January, March, February that is
  // February, at 3. When no date qualifies the answer is 1.
  EXPECT_EQ(newest_position(1, list), 2);
  EXPECT_EQ(newest_position(0, list), 3);
  EXPECT_EQ(newest_position(1, ""), 1);
  EXPECT_EQ(newest_position(0, ""), 1);
  // Empty elements are skipped but counted.
  const std::string gaps = std::string("\xFF") + jan + "\xFF\xFF" + mar;
  EXPECT_EQ(newest_position(1, gaps), 4);
  EXPECT_EQ(newest_position(0, gaps), 1) << "no date was not later than the newest";
  EXPECT_EQ(newest_position(1, jan), 1);
  // An equal date counts as not later, so the second of two equal dates is found.
  EXPECT_EQ(newest_position(0, jan + "\xFF" + jan), 2);
}

TEST(DateRulesTest, TheTwelveMonthWindowOpensAndClosesOnMonthStarts) {
  // Start 15 March 2024, 0 years: 1 March 2024 to the day before the first
  // of the month holding 15 March + 375 days (24 March 2025): 28 February 2025.
  const uint16_t start = uint16_t(day_of(2024, 3, 15));
  // years moves the whole window. With 1 it runs from 1 March 2025 to 28 February 2026, and with
  // -1 it opens on 1 March 2023. The rows stand on the first and last days and just outside them.
  struct Case {
    int64_t day;
    int16_t years;
    bool inside;
  } cases[] = {
      {day_of(2024, 3, 1), 0, true},   {day_of(2024, 2, 29), 0, false}, {day_of(2025, 2, 28), 0, true},
      {day_of(2025, 3, 1), 0, false},  {day_of(2025, 3, 16), 1, true},  {day_of(2025, 3, 1), 1, true},
      {day_of(2025, 2, 28), 1, false}, {day_of(2026, 2, 28), 1, true},  {day_of(2026, 3, 1), 1, false},
      {day_of(2023, 3, 1), -1, true},  {day_of(2023, 2, 28), -1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(in_year(start, uint16_t(c.day), c.years), c.inside) << mmddyyyy(c.day);
}

TEST(DateRulesTest, TheWindowHoldsBeforeNineteenEightyAndIsCutAtTheEnds) {
  const uint16_t start = uint16_t(day_of(1975, 6, 10));
  // A start on 10 June 1975 gives a window from 1 June 1975 to 31 May 1976; the day of the start
  // within its month plays no part.
  EXPECT_TRUE(in_year(start, uint16_t(day_of(1975, 6, 1)), 0));
  EXPECT_TRUE(in_year(start, uint16_t(day_of(1976, 5, 31)), 0));
  EXPECT_FALSE(in_year(start, uint16_t(day_of(1976, 6, 1)), 0));
  EXPECT_FALSE(in_year(start, uint16_t(day_of(2075, 6, 1)), 0)) << "no century mix-up";
  // Windows that reach past the calendar's ends.
  EXPECT_FALSE(in_year(10, 0, 0)) << "day 10 lies in January 1900";
  // Day 10 is 9 January 1900, so its window opens on 1 January, day 2. One year back the window
  // closes on 31 December 1899, day 1, which leaves days 0 and 1 inside and day 2 outside.
  EXPECT_TRUE(in_year(10, 2, 0));
  EXPECT_TRUE(in_year(10, 0, -1)) << "a window from before day 0";
  EXPECT_TRUE(in_year(10, 1, -1));
  EXPECT_FALSE(in_year(10, 2, -1));
  // Day 65535 lies in June 2079. Its own window opens on 1 June and is cut at the last day number,
  // while the next year's window has no day left in it.
  EXPECT_TRUE(in_year(65535, 65535, 0));
  EXPECT_FALSE(in_year(65535, 65535, 1)) << "a window wholly past day 65535";
  EXPECT_FALSE(in_year(65000, 64000, 32767)) << "the sum does not wrap in 16 bits";
}

TEST(DateRulesTest, TwelveHourTexts) {
  struct Case {
    const char* formatted;
    const char* shown;
  } cases[] = {
      {"00:07 m", "12:07am"}, {"12:00 m", "12:00pm"}, {"13:30 m", "01:30pm"}, {"09:30 m", "09:30am"},
      {"11:59 m", "11:59am"}, {"23:59 m", "11:59pm"}, {"22:05 m", "10:05pm"},
  };
  for (const Case& c : cases) {
    // The text is rewritten in place and keeps its seven characters: the blank before "m" becomes
    // "a" or "p", and the hour changes to the 12-hour form. Hour 00 becomes 12am, 12 stays as
    // 12pm, and 13 becomes 01pm.
    char text[10];
    std::strcpy(text, c.formatted);
    twelve_hour(text);
    EXPECT_STREQ(text, c.shown) << c.formatted;
  }
}

TEST(DateRulesTest, AFieldDateStandsOnlyWhenAllowed) {
  // The six rows fit one rule: a date stands when outside dates are allowed, when the user has the
  // right, or when the check is off and the date isn't held. A held date therefore needs one of
  // the first two even with the check off.
  struct Case {
    bool check_on, held, outside_allowed, right, stands;
  } cases[] = {
      {false, false, false, false, true}, {false, true, false, false, false}, {true, false, false, false, false},
      {true, false, true, false, true},   {true, true, false, true, true},    {false, true, true, false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(date_stands(c.check_on, c.held, c.outside_allowed, c.right), c.stands)
        << c.check_on << c.held << c.outside_allowed << c.right;
}

}  // namespace
