// Pictures as the callers use them: time and date texts, dump lines, the
// expression evaluator's number picture and the amount masks.
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "string_exports.h"
#include "using_exports.h"

namespace {

std::string format1(const char* picture, const char* value, int32_t max = 199) {
  std::vector<char> out(static_cast<size_t>(max) + 1);
  using_::use_format(max, picture, out.data(), value, nullptr);
  return out.data();
}

// The time of day: the 24-hour digits through "' : ' m" give the hour in
// characters 1-2, ':' in 3, the minutes in 4-5, a blank in 6 (the caller
// puts 'a' or 'p' there) and 'm' in 7.
TEST(UseFormat, TimeTexts) {
  const std::vector<std::pair<uint16_t, const char*>> cases = {
      {0, "00:00 m"}, {570, "09:30 m"}, {720, "12:00 m"}, {1439, "23:59 m"}};
  for (const auto& [minutes, expected] : cases) {
    char digits[5];
    char time_text[9];
    string::str_time_text(minutes, digits);
    EXPECT_EQ(using_::use_format(8, "' : ' m", time_text, digits, nullptr), time_text);
    EXPECT_STREQ(time_text, expected);
  }
}

// Dates as MM/DD/YY through "' /  / '".
TEST(UseFormat, DateTexts) {
  char six[7];
  EXPECT_EQ(format1("' /  / '", "123199"), "12/31/99");
  EXPECT_EQ(format1("' /  / '", string::str_day_to_mmddyy(36526, six)), "01/01/00");
  EXPECT_EQ(format1("' /  / '", string::str_day_to_mmddyy(0, six)), "12/30/99");
  EXPECT_EQ(format1("' /  / '", ""), "  /  /  ");          // positions without a character are blank
  EXPECT_EQ(format1("' /  / '", "12319999"), "12/31/99");  // extra characters are dropped
  EXPECT_EQ(format1("'", "x"), "'");                       // an unclosed quote stands as written
}

TEST(UseFormat, WholeTexts) {
  char line[64];
  EXPECT_STREQ(using_::use_format(63, "~: ~", line, "CUSTNO", "10042", nullptr), "CUSTNO: 10042");
  EXPECT_STREQ(using_::use_format(63, "  ~", line, "second element", nullptr), "  second element");
  EXPECT_STREQ(using_::use_format(63, "~: ~", line, "NAME", nullptr), "NAME: ");  // values ran out
  EXPECT_STREQ(using_::use_format(63, "~: ~", line, "CITY",
                                  "Fresno\xFF"
                                  "Reno",
                                  nullptr),
               "CITY: Fresno");
  EXPECT_STREQ(using_::use_format(63, "no fields", line, nullptr), "no fields");
}

TEST(UseFormat, OneCharacterFields) {
  char line[64];
  // The item rows' quantity: colour, number, unit letter.
  EXPECT_STREQ(using_::use_format(63, "{{c=~}}###,###^#### !{{c=}}", line, "red", "-50000", "Lbs", nullptr),
               "{{c=red}}-5.0000 L{{c=}}");
  EXPECT_STREQ(using_::use_format(63, "[!]", line, "", nullptr), "[ ]");
  EXPECT_STREQ(using_::use_format(63, "[!][!]", line, "Ab", nullptr), "[A][ ]");  // values ran out
}

struct NumberCase {
  const char* picture;
  const char* value;
  const char* expected;
};

TEST(UseFormat, Numbers) {
  const char* const kEval = "################.########";
  const std::vector<NumberCase> cases = {
      // The evaluator's picture: eight decimals, a leading '-' when negative.
      {kEval, "14", "14.00000000"},
      {kEval, "-5", "-5.00000000"},
      {kEval, "2.5", "2.50000000"},
      {kEval, "0.123456789", "0.12345679"},
      {kEval, "-0.000000001", "0.00000000"},  // rounds to zero: no sign
      {kEval, "", "0.00000000"},
      {kEval, "abc", "0.00000000"},
      {kEval, "  7", "7.00000000"},
      {kEval, "9999999999999999.999999999",
       "10000000000000000.00000000"},  // digits beyond the positions are kept
      // An implied point: the value is a whole number of ten-thousandths.
      {"###,###,###^####", "123456789", "12,345.6789"},
      {"###,###,###^####", "5", "0.0005"},
      {"###,###,###^####", "-1234567", "-123.4567"},
      {"###,###,###,###^####", "12345678901234560000", "1,234,567,890,123,456.0000"},
      {"$$###,###,###^####", "1000000", "$100.0000"},
      {"$$###,###,###^####", "-250000", "-$25.0000"},
      {"###,###,###^##-", "-123456", "1,234.56-"},
      {"###,###,###^##-", "123456", "1,234.56 "},
      {"###,###,###^##-", "0", "0.00 "},
      // Whole numbers: rounding half away from zero.
      {"#####", "12.5", "13"},
      {"#####", "-12.5", "-13"},
      {"#####", "99.5", "100"},
      {"#####", "12.4", "12"},
      {"##.#", "9.96", "10.0"},
      {"###,###", "1234567", "1,234,567"},
      {"Total: ###.", "7", "Total: 7."},  // a point with no digit after it is text
  };
  for (const NumberCase& c : cases)
    EXPECT_EQ(format1(c.picture, c.value), c.expected) << c.picture << " " << c.value;
}

// Column masks fill every position of "/--/" from the value, cut or blank.
TEST(UseFormat, ColumnMasks) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"abc", "abc  |"}, {"abcdefgh", "abcde|"}, {"", "     |"}, {"12345", "12345|"}};
  for (const auto& [value, expected] : cases) EXPECT_EQ(format1("/---/|", value), expected) << value;
  EXPECT_EQ(format1("a//b", "x"), "a//b");      // no minus signs: written as is
  EXPECT_EQ(format1("/--x/ ~", "v"), "/--x/ v");  // not a mask
  char out[80];
  using_::use_format(79, "/----/ /-/  /---/", out, "NAME", "12", "9", nullptr);
  EXPECT_STREQ(out, "NAME   12   9    ");
}

TEST(UseFormat, SeveralFieldsTakeTheValuesInOrder) {
  char out[64];
  EXPECT_STREQ(
      using_::use_format(63, "~ owes $$#,###^## since ' /  / '", out, "Smith", "123456", "070421", nullptr),
      "Smith owes $1,234.56 since 07/04/21");
}

TEST(UseFormat, NeverWritesPastTheMaximum) {
  struct Case {
    int32_t max;
    const char* expected;
  };
  const std::vector<Case> cases = {{8, "12/31/99"}, {9, "12/31/99"}, {5, "12/31"}, {0, ""}};
  for (const Case& c : cases) {
    std::vector<char> out(static_cast<size_t>(c.max) + 1 + 8, '#');
    using_::use_format(c.max, "' /  / '", out.data(), "123199", nullptr);
    EXPECT_STREQ(out.data(), c.expected) << c.max;
    for (size_t i = static_cast<size_t>(c.max) + 1; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << c.max;
  }

  char kept[8] = "abc";
  using_::use_format(-1, "~", kept, "x", nullptr);  // a negative maximum writes nothing
  EXPECT_STREQ(kept, "abc");

  const std::string long_value(70000, 'v');  // 0xFFFF: no limit
  std::vector<char> big(long_value.size() + 1);
  using_::use_format(0xFFFF, "~", big.data(), long_value.c_str(), nullptr);
  EXPECT_EQ(std::strlen(big.data()), long_value.size());
}

TEST(UsingExports, FormatThroughItsInvoker) {
  const zan::ExportEntry* e = zan::find_export(&using_exports, 1);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "use_format");
  char out[40];
  const zan::ExportValue args[] = {zan::arg<int32_t>(39), zan::arg<const char*>("~: ~"), zan::arg<char*>(out),
                                   zan::arg<const char*>("AMOUNT"), zan::arg<const char*>("12")};
  zan::ExportValue result;
  ASSERT_TRUE(e->invoke(e->function, args, 5, &result));
  EXPECT_EQ(result.p, out);
  EXPECT_STREQ(out, "AMOUNT: 12");
}

}  // namespace
