// Day numbers and date texts both ways. Reference day numbers are the usual
// serial dates counted from 30 December 1899 (1 January 2000 = 36526).
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "string_exports.h"

namespace {

struct DayCase {
  const char* mmddyyyy;
  uint16_t day;
};

const std::vector<DayCase> kDays = {
    {"12301899", 0},                        // day 0
    {"12311899", 1},                        // day 1
    {"01011900", 2},     {"02281900", 60},  // 1900 is no leap year
    {"03011900", 61},    {"02281999", 36219}, {"03011999", 36220},
    {"12311999", 36525}, {"01012000", 36526},                       // a Saturday
    {"02292000", 36585},                                            // 2000 is a leap year
    {"03012000", 36586}, {"02292004", 38046}, {"06042079", 65535},  // the last 16-bit day
};

TEST(StrToDay, EightDigitTexts) {
  for (const DayCase& c : kDays) {
    EXPECT_EQ(string::str_to_day(c.mmddyyyy), c.day) << c.mmddyyyy;
    char out[9];
    EXPECT_EQ(string::str_day_to_mmddyyyy(c.day, out), out);
    EXPECT_STREQ(out, c.mmddyyyy) << c.day;
  }
}

TEST(StrToDay, SixDigitTextsAndTheCenturyRule) {
  const std::vector<DayCase> cases = {
      {"123199", 36525},                     // 99 is 1999
      {"010100", 36526},                     // 00 is 2000
      {"022900", 36585}, {"010180", 29221},  // 80 is 1980
      {"060479", 65535},                     // 79 is 2079
  };
  // 12/31/2079 lies beyond the last day, so its six-digit text is invalid.
  EXPECT_EQ(string::str_to_day("123179"), 0);
  EXPECT_EQ(string::str_to_day("12312079"), 0);
  for (const DayCase& c : cases) EXPECT_EQ(string::str_to_day(c.mmddyyyy), c.day) << c.mmddyyyy;
  char out[7];
  EXPECT_STREQ(string::str_day_to_mmddyy(36525, out), "123199");
  EXPECT_STREQ(string::str_day_to_mmddyy(36526, out), "010100");
  EXPECT_STREQ(string::str_day_to_mmddyy(65535, out), "060479");
  // Day 0 is in 1899; its six digits read back as 1999.
  EXPECT_STREQ(string::str_day_to_mmddyy(0, out), "123099");
  EXPECT_EQ(string::str_to_day("123099"), 36524);
}

TEST(StrToDay, InvalidTextsGiveZero) {
  const std::vector<const char*> invalid = {
      "",         "12319",    "1231999",  "123119999",  // 5, 7 and 9 digits
      "12/31/99", "1231a9",   " 123199",  "123199 ",   "-12319",
      "001599",   "131599",   "00152000", "13152000",               // months 0 and 13
      "010099",   "043199",   "022999",   "02291900",  "02302000",  // days that do not exist
      "12291899", "06052079", "01012080", "00000000",               // outside days 0-65535
  };
  for (const char* text : invalid) EXPECT_EQ(string::str_to_day(text), 0) << '"' << text << '"';
}

TEST(StrToDay, TextEndsAtTheElementMark) {
  EXPECT_EQ(string::str_to_day("123199\xFF"
                               "010100"),
            36525);
  EXPECT_EQ(string::str_to_day("\xFF"
                               "123199"),
            0);
}

TEST(DayNumbers, SaturdayIsDayModSevenZero) {
  EXPECT_EQ(string::str_to_day("01012000") % 7, 0);  // Saturday
  EXPECT_EQ(string::str_to_day("07042021") % 7, 1);  // Sunday
  EXPECT_EQ(string::str_to_day("12252023") % 7, 2);  // Monday
}

// Every day converts to eight digits and back; six digits come back for the
// years 1980 to 2079 only.
TEST(DayNumbers, EveryDayRoundTrips) {
  for (uint32_t d = 0; d <= 0xFFFF; ++d) {
    const uint16_t day = static_cast<uint16_t>(d);
    char eight[9], six[7];
    string::str_day_to_mmddyyyy(day, eight);
    ASSERT_EQ(string::str_to_day(eight), day) << eight;
    string::str_day_to_mmddyy(day, six);
    const int year = std::stoi(std::string(eight + 4));
    ASSERT_EQ(std::string(six), std::string(eight, 4) + std::string(eight + 6)) << day;
    if (year >= 1980) {
      ASSERT_EQ(string::str_to_day(six), day) << six;
    } else {
      ASSERT_NE(string::str_to_day(six), day) << six;
    }
  }
}

TEST(StrTimeText, TwentyFourHourDigits) {
  const std::vector<std::pair<uint16_t, const char*>> cases = {
      {0, "0000"},   {59, "0059"},   {60, "0100"},   {570, "0930"},  {720, "1200"},
      {780, "1300"}, {1439, "2359"}, {1440, "0000"}, {1500, "0100"},  // past a day: modulo 1440
  };
  for (const auto& [minutes, text] : cases) {
    char out[5];
    EXPECT_EQ(string::str_time_text(minutes, out), out);
    EXPECT_STREQ(out, text) << minutes;
  }
}

}  // namespace
