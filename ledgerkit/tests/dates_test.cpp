// Dates, periods and times through the exports: the clock, the period
// checks against the company record, the field check of document screens
// and the working-date question answered by script.
#include <cstring>
#include <string>
#include <gtest/gtest.h>
#include <ledgerkit/ledgerkit.h>
#include <testkit/env.h>
#include "asked.h"
#include "company.h"
#include "string_exports.h"

namespace {
using lktest::AskedTest;
using lktest::CompanyTest;
namespace dflt = ledgerkit::defaults;

constexpr const char* kOutside = "Date is outside current period";

uint16_t day(const char* text) { return string::str_to_day(text); }

using ClockTest = CompanyTest;

// Hour 0 and hour 12 both show as 12, with am and pm telling them apart, and 13 becomes 01. The 42
// seconds must not appear.
TEST_F(ClockTest, StringTimeGivesTheTwelveHourClockInTheSharedText) {
  struct Case {
    int hour, minute;
    const char* text;
  } cases[] = {{0, 7, "12:07am"}, {12, 0, "12:00pm"}, {13, 30, "01:30pm"}, {9, 5, "09:05am"}, {23, 59, "11:59pm"}};
  for (const Case& c : cases) {
    env.clock().set_local(2025, 3, 15, c.hour, c.minute, 42);
    const char* t = ledgerkit::string_time();
    // This compares addresses, not texts: the result is the buffer in the global block, so the
    // next call overwrites it.
    EXPECT_EQ(t, env.gbl()->time_text);
    EXPECT_STREQ(t, c.text) << c.hour << ":" << c.minute;
  }
}

using PeriodTest = CompanyTest;

// Six digits carry a two-digit year and eight a full one; other lengths fail. 02292025 is refused
// because 2025 is not a leap year.
TEST_F(PeriodTest, CheckDateAcceptsValidTextsAndSaysDateErrorOtherwise) {
  struct Case {
    const char* text;
    int16_t result;
  } cases[] = {{"070425", 1}, {"07042025", 1}, {"02302025", 0}, {"02292025", 0}, {"061579", 0},
               {"13012025", 0}, {"0704", 0},    {"", 0},         {"07a425", 0}};
  for (const Case& c : cases) {
    // The record is emptied for each case, so that the count below belongs to this text alone.
    late::clear_recorded();
    EXPECT_EQ(ledgerkit::check_date(c.text), c.result) << c.text;
    EXPECT_EQ(testkit::message_count("Date error"), c.result ? 0u : 1u) << c.text;
  }
}

// Both bounds belong to the period, and an empty bound leaves its side open. With a start of
// 010125 and no end, 123124 is one day too early and warns.
TEST_F(PeriodTest, PeriodDateWarnsOnlyOutsideNonEmptyBounds) {
  struct Case {
    const char* start;
    const char* end;
    const char* date;
    bool warned;
  } cases[] = {
      {"", "", "01011990", false},           {"01012025", "12312025", "01012025", false},
      {"01012025", "12312025", "123125", false}, {"01012025", "12312025", "12312024", true},
      {"01012025", "12312025", "01012026", true}, {"", "12312025", "01011950", false},
      {"01012025", "", "06042079", false},      {"010125", "", "123124", true},
  };
  for (const Case& c : cases) {
    put_defaults(dflt::kPeriodStart, c.start);
    put_defaults(dflt::kPeriodEnd, c.end);
    late::clear_recorded();
    ledgerkit::period_date(c.date);
    EXPECT_EQ(testkit::message_count(kOutside), c.warned ? 1u : 0u) << c.start << "-" << c.end << " " << c.date;
  }
}

TEST_F(PeriodTest, GetPeriodDatesGivesTheBoundsOrZeroForOpenOnes) {
  // The 99 shows that an open bound is really written as 0 and not just left alone.
  uint16_t end = 99;
  EXPECT_EQ(ledgerkit::GetPeriodDates(&end), 0);
  EXPECT_EQ(end, 0);
  put_defaults(dflt::kPeriodStart, "01012025");
  put_defaults(dflt::kPeriodEnd, "123125");
  EXPECT_EQ(ledgerkit::GetPeriodDates(&end), day("01012025"));
  EXPECT_EQ(end, day("12312025"));
  // The end is optional; with a null pointer the start is still returned.
  EXPECT_EQ(ledgerkit::GetPeriodDates(nullptr), day("01012025"));
  // A company record that cannot be read: both open.
  env.pws()->database = 24;
  end = 99;
  EXPECT_EQ(ledgerkit::GetPeriodDates(&end), 0);
  EXPECT_EQ(end, 0);
  // The screen gets its real database back before the test ends.
  env.pws()->database = db;
}

// The date field of a document screen: field 3, row 1 of the screen record.
class FieldDateTest : public CompanyTest {
 protected:
  // The base must run first, since put_defaults needs the open database. gkout_old holds the
  // earlier text of the field, which a refused date is replaced with.
  void SetUp() override {
    CompanyTest::SetUp();
    put_defaults(dflt::kPeriodStart, "01012025");
    put_defaults(dflt::kPeriodEnd, "12312025");
    PWS* p = env.pws();
    p->data_record = record::rec_new_buffer();
    p->field = 3;
    p->row = 1;
    std::strcpy(p->gkout_old, "06012025");
  }
  // The buffer belongs to this fixture, so it is released here and the pointer cleared before the
  // base takes the rest down.
  void TearDown() override {
    nucleus::fremod(env.pws()->data_record);
    env.pws()->data_record = nullptr;
    CompanyTest::TearDown();
  }
  // A null record stands for the data record of the current screen, which SetUp provides.
  std::string field_text() { return field::fld_get(nullptr, 3, 1); }
  void type(const char* text) { field::fld_put(nullptr, 3, 1, text); }
};

TEST_F(FieldDateTest, ADateInsideThePeriodStandsUntouched) {
  env.gbl()->options |= OPT_PERIOD_CHECK;
  // The bit is set beforehand to show that a date inside the period leaves it as it was, neither
  // set nor cleared.
  env.pws()->flags[0] |= F0_STAY;
  for (const char* text : {"01012025", "07042025", "12312025"}) {
    type(text);
    ledgerkit::check_tj_date();
    EXPECT_EQ(field_text(), text);
    EXPECT_EQ(testkit::message_count(kOutside), 0u);
  }
  EXPECT_TRUE(env.pws()->flags[0] & F0_STAY) << "nothing was decided";
}

// The date is outside the period in all cases. A refusal sets F0_STAY and puts the old text back;
// quitting with Esc or F9 refuses too, but without the message. A right or the feature flag lets
// the date stand, yet the message is still given. With the check off the date stands as well,
// unless F0_STAY was already set.
TEST_F(FieldDateTest, OutsideThePeriodTheFieldIsRefusedUnlessAllowed) {
  struct Case {
    const char* name;
    uint32_t options, features, word0;
    uint16_t event, command;
    const char* rights;
    bool stands, warned;
  } cases[] = {
      {"check on, no right", OPT_PERIOD_CHECK, 0, 0, 0, 0, "", false, true},
      {"quit with Esc", OPT_PERIOD_CHECK, 0, 0, 6, 0, "", false, false},
      {"quit with F9", OPT_PERIOD_CHECK, 0, 0, 14, 319, "", false, false},
      {"another key", OPT_PERIOD_CHECK, 0, 0, 14, 13, "", false, true},
      {"the right", OPT_PERIOD_CHECK, 0, 0, 0, 0, "RIGHT 1 15=0x8000\n", true, true},
      {"a right of another item", OPT_PERIOD_CHECK, 0, 0, 0, 0, "RIGHT 1 14=0x8000\n", false, true},
      {"filing outside allowed", OPT_PERIOD_CHECK, FEATURE_OUTSIDE_PERIOD, 0, 0, 0, "", true, true},
      {"check off", 0, 0, 0, 0, 0, "", true, true},
      {"check off, field already held", 0, 0, F0_STAY, 0, 0, "", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written anew for each case, so a right granted in one does not carry over to the
    // next.
    settings(std::string("[RIGHTS CLERK]\n") + c.rights);
    GBL* g = env.gbl();
    PWS* p = env.pws();
    // Plain assignments, not |=, clear whatever the previous case or call left in these words.
    g->options = c.options;
    g->feature_flags = c.features;
    p->flags[0] = c.word0;
    p->event = c.event;
    p->command = c.command;
    type("12312024");
    late::clear_recorded();
    ledgerkit::check_tj_date();
    EXPECT_EQ(testkit::message_count(kOutside), c.warned ? 1u : 0u);
    EXPECT_EQ(testkit::message_count("You do not have the rights to do this."), 0u) << "the right is asked quietly";
    EXPECT_EQ(bool(p->flags[0] & F0_STAY), !c.stands);
    EXPECT_EQ(field_text(), c.stands ? "12312024" : "06012025");
    EXPECT_FALSE(p->flags[0] & F0_QUIET_UPDATE) << "the quiet bit is cleared again";
  }
}

using DayTest = CompanyTest;

// The numbers run from Sunday 1 to Saturday 7 and agree with the day number modulo 7, where
// remainder 0 counts as 7: 65535 leaves 1, a Sunday.
TEST_F(DayTest, DayOfWeekNamesAndNumbersTheDay) {
  struct Case {
    uint16_t day;
    const char* name;
    int16_t number;
  } cases[] = {{7, "Saturday", 7}, {8, "Sunday", 1}, {9, "Monday", 2}, {13, "Friday", 6}, {65535, "Sunday", 1}};
  for (const Case& c : cases) {
    char out[16] = "xxxxxxxxxxxxxxx";
    int16_t number = 0;
    EXPECT_EQ(ledgerkit::DayOfWeek(c.day, out, &number), out);
    EXPECT_STREQ(out, c.name);
    EXPECT_EQ(number, c.number);
    // Both outputs may be null; the name is then returned all the same.
    EXPECT_STREQ(ledgerkit::DayOfWeek(c.day, nullptr, nullptr), c.name);
  }
}

TEST_F(DayTest, MonthYearNewestDateAndTheArithmeticExports) {
  char out[8] = "zzzzzzz";
  EXPECT_EQ(ledgerkit::MonthYear(day("07042025"), out), out);
  EXPECT_STREQ(out, "072025");

  // A writable array is needed because newest_date changes the bars in place. The result is a
  // position counted from 1: with 1 as first argument it is 2, the element 03012025. The second
  // call already reads the converted list.
  char list[] = "01012025|03012025|02012025";
  EXPECT_EQ(ledgerkit::newest_date(1, list), 2);
  EXPECT_STREQ(list, "01012025\xFF" "03012025\xFF" "02012025") << "the bars became element marks";
  EXPECT_EQ(ledgerkit::newest_date(0, list), 3);
  // An empty list and a null one both give position 1.
  char empty[] = "";
  EXPECT_EQ(ledgerkit::newest_date(1, empty), 1);
  EXPECT_EQ(ledgerkit::newest_date(0, nullptr), 1);

  // Ten business days from a Monday are two full weeks, so July 7 leads to July 21.
  EXPECT_EQ(ledgerkit::BusinessDays(day("07072025"), 10), day("07212025"));
  // Day 65534 is a Saturday, so the next business day would be 65536, which no longer fits 16
  // bits; the result is 0.
  EXPECT_EQ(ledgerkit::BusinessDays(65534, 1), 0);
  EXPECT_EQ(ledgerkit::InYear(day("03152024"), day("02282025"), 0), 1);
  // March 1, 2025 is out although fewer than 365 days have passed since March 15, 2024, while
  // February 28 is still in.
  EXPECT_EQ(ledgerkit::InYear(day("03152024"), day("03012025"), 0), 0);
}

// The working date, asked with answers typed by script.
class WorkingDateTest : public AskedTest {
 protected:
  // A session date of 0 means that no working date is set yet, so the company date written here
  // serves as the previous one.
  void SetUp() override {
    AskedTest::SetUp();
    put_defaults(dflt::kSystemDate, "03152025");
    env.gbl()->session_date = 0;
  }
};

// Missing parts come from March 15, 2025: 0704 lacks just the year, while 20 and 7 are days of
// March. Three digits are a two-digit month and a day, so 121 is December 1.
TEST_F(WorkingDateTest, ShortAnswersAreCompletedFromThePreviousDate) {
  struct Case {
    const char* typed;
    const char* date;
  } cases[] = {{"0704", "07042025"}, {"123125", "12312025"}, {"121", "12012025"}, {"20", "03202025"}, {"7", "03072025"}};
  for (const Case& c : cases) {
    // Each accepted answer becomes the previous date of the next question, so it is set back for
    // every case.
    env.gbl()->session_date = day("03152025");
    answer({c.typed});
    ledgerkit::system_date();
    EXPECT_EQ(env.gbl()->session_date, day(c.date)) << c.typed;
  }
  // One question per case means that no answer was refused and asked again.
  EXPECT_EQ(asked().size(), std::size(cases));
  EXPECT_EQ(asked()[0], "Enter System Date: ##/##/####");
  EXPECT_EQ(defaults_text(dflt::kSystemDate), "03152025") << "written only while the working date was 0";
}

TEST_F(WorkingDateTest, TheCompanyDateIsWrittenOnlyWhileTheWorkingDateIsUnset) {
  answer({"0704"});
  ledgerkit::system_date();
  EXPECT_EQ(env.gbl()->session_date, day("07042025"));
  EXPECT_EQ(defaults_text(dflt::kSystemDate), "07042025");
  // The working date is now set, so this second answer changes it but leaves the company record
  // alone.
  answer({"0801"});
  ledgerkit::system_date();
  EXPECT_EQ(env.gbl()->session_date, day("08012025"));
  EXPECT_EQ(defaults_text(dflt::kSystemDate), "07042025");
}

TEST_F(WorkingDateTest, ABadDateIsRefusedAndAskedAgain) {
  // The 32 is completed to March 32 and refused just like February 30; each refusal costs one
  // message and one more question.
  answer({"02302025", "32", "0704"});
  ledgerkit::system_date();
  EXPECT_EQ(asked().size(), 3u);
  EXPECT_EQ(testkit::message_count("Date error"), 2u);
  EXPECT_EQ(env.gbl()->session_date, day("07042025"));
}

TEST_F(WorkingDateTest, ADateOutsideThePeriodNeedsTheRightWhileTheCheckIsOn) {
  put_defaults(dflt::kPeriodStart, "01012025");
  put_defaults(dflt::kPeriodEnd, "12312025");
  env.gbl()->options = OPT_PERIOD_CHECK;
  settings("[RIGHTS CLERK]\n");
  // The first answer lies one day past the period and is refused without the right, so a second
  // one must be ready.
  answer({"01012026", "0704"});
  ledgerkit::system_date();
  EXPECT_EQ(asked().size(), 2u);
  EXPECT_EQ(testkit::message_count(kOutside), 1u);
  EXPECT_EQ(env.gbl()->session_date, day("07042025"));

  // With this right the same date is accepted at the first question, though the message still
  // comes.
  settings("[RIGHTS CLERK]\nRIGHT 0x70000 0=0x8000\n");
  late::clear_recorded();
  answer({"01012026"});
  ledgerkit::system_date();
  EXPECT_EQ(testkit::message_count(kOutside), 1u) << "still said";
  EXPECT_EQ(env.gbl()->session_date, day("01012026"));

  env.gbl()->options = 0;
  // The right is taken away again, so the date below can pass only because the check is off.
  settings("");
  late::clear_recorded();
  answer({"12312030"});
  ledgerkit::system_date();
  EXPECT_EQ(env.gbl()->session_date, day("12312030")) << "the check is off";
}

TEST_F(WorkingDateTest, WithoutAUsableCompanyDateShortAnswersTakeTodaysYear) {
  put_defaults(dflt::kSystemDate, "");
  env.clock().set_local(2026, 5, 20, 10, 0);
  answer({"0704"});
  ledgerkit::system_date();
  EXPECT_EQ(env.gbl()->session_date, day("07042026"));
  EXPECT_EQ(defaults_text(dflt::kSystemDate), "07042026");
  // A company date of four digits is not a full date, so it cannot serve as the previous one.
  put_defaults(dflt::kSystemDate, "0315");
  // The first answer set the working date; without this reset it would complete the next answer
  // instead of today's date. The 9 thus becomes May 9, 2026.
  env.gbl()->session_date = 0;
  answer({"9"});
  ledgerkit::system_date();
  EXPECT_EQ(env.gbl()->session_date, day("05092026"));
}

}  // namespace
