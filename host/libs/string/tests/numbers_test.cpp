// Numbers to and from text at the edges of their ranges.
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "string_exports.h"

namespace {

// The row shape for the tables of text-to-number conversions, with T as the result type of the
// routine under test. The second unnamed namespace further down can use it too, because all
// unnamed namespaces of one translation unit are the same one.
template <class T>
struct Case {
  const char* text;
  T expected;
};

// Reading passes leading blanks and one sign, then stops at the first character that is no digit.
// Fractions are therefore cut and not rounded: "12.9" gives 12 and "-7.5" gives -7. A value out of
// range takes the nearest limit; 32768 gives 32767, where a plain cast would wrap to -32768.
TEST(StrToShort, WholeNumberAtTheStartClampedTo16Bits) {
  const std::vector<Case<int16_t>> cases = {
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {".5", 0},
      {"42", 42},
      {"  42", 42},
      {"+5", 5},
      {"42abc", 42},
      {"12.9", 12},
      {"-7.5", -7},
      {"-0", 0},
      {"32767", 32767},
      {"32768", 32767},
      {"-32768", -32768},
      {"-32769", -32768},
      {"99999999999999999999999", 32767},
      {"800\xFF"
       "550",
       800},
  };
  for (const auto& c : cases) EXPECT_EQ(string::str_to_short(c.text), c.expected) << '"' << c.text << '"';
}

// The same reading with 32-bit limits. Leading zeros do not switch to octal: "00042" is 42, not
// 34.
TEST(StrToLong, WholeNumberAtTheStartClampedTo32Bits) {
  const std::vector<Case<int32_t>> cases = {
      {"", 0},
      {"x1", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"1234567.89", 1234567},
      {"  -550", -550},
      {"00042", 42},
  };
  for (const auto& c : cases) EXPECT_EQ(string::str_to_long(c.text), c.expected) << '"' << c.text << '"';
}

// The limits are 0 and 255 at both ends. Without them 256 would wrap to 0 and -1 to 255.
TEST(StrToByte, OneByteFromADecimalPart) {
  const std::vector<Case<uint8_t>> cases = {
      {"0", 0},  {"27", 27}, {"255", 255}, {"256", 255}, {"1000", 255},
      {"-1", 0}, {"", 0},    {"x", 0},     {" 7", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(string::str_to_byte(c.text), c.expected) << '"' << c.text << '"';
}

// The two halves form one two's complement number, low half first. {1, 1} is 4294967296 + 1, and
// the top bit of high makes the value negative.
TEST(StrFromLlong, SignedDecimalOfTheTwoHalves) {
  struct LCase {
    uint32_t low, high;
    const char* expected;
  };
  const std::vector<LCase> cases = {
      {0, 0, "0"},
      {1, 0, "1"},
      {0xFFFFFFFFu, 0, "4294967295"},
      {1, 1, "4294967297"},
      {0xFFFFFFFFu, 0x7FFFFFFFu, "9223372036854775807"},
      {0, 0x80000000u, "-9223372036854775808"},
      {0xFFFFFFFFu, 0xFFFFFFFFu, "-1"},
  };
  for (const LCase& c : cases) {
    // The longest text, that of the lowest 64-bit value, has 20 characters and needs 21 bytes.
    char out[24];
    EXPECT_EQ(string::str_from_llong(c.low, c.high, out), out);
    EXPECT_STREQ(out, c.expected);
  }
}

TEST(Numbers, TextRoundTripsAtThe32BitEdges) {
  for (int64_t v : {int64_t(INT32_MIN), int64_t(-1), int64_t(0), int64_t(INT32_MAX)}) {
    char out[24];
    // Converting to unsigned keeps the bit pattern, so the shift below yields the sign half as
    // plain bits: -1 splits into 0xFFFFFFFF and 0xFFFFFFFF.
    const uint64_t bits = static_cast<uint64_t>(v);
    string::str_from_llong(static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), out);
    EXPECT_EQ(string::str_to_long(out), v) << out;
  }
}

}  // namespace

namespace {

// An exponent counts only when digits follow it: "2e3" is 2000, but "2e" and "2e+" are 2.
// Hexadecimal, inf and nan, which strtod accepts, are not taken as numbers; "0x10" ends after its
// first 0.
TEST(StrToDouble, DecimalNumberAtTheStart) {
  const std::vector<Case<double>> cases = {
      {" 12.5x", 12.5}, {"", 0.0}, {"abc", 0.0}, {"-", 0.0}, {".", 0.0}, {".5", 0.5},
      {"-3.25", -3.25}, {"+7", 7.0}, {"1.5.6", 1.5}, {"2e3", 2000.0}, {"2e", 2.0},
      {"2e+", 2.0}, {"1E-2x", 0.01}, {"0x10", 0.0}, {"inf", 0.0}, {"nan", 0.0},
      {"12\xFF" "5", 12.0},
  };
  for (const auto& c : cases) EXPECT_EQ(string::str_to_double(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(string::str_to_double(nullptr), 0.0);
}

TEST(StrFromLong, DecimalText) {
  char out[16];
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "0"}, {-1, "-1"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& [v, want] : cases) EXPECT_EQ(string::str_from_long(v, out), want);
}

TEST(StrFromDouble, FifteenDigitsWithinTheMaximum) {
  struct Row { double v; uint16_t max; const char* want; } rows[] = {
      {double(0.1f), 10, "0.10000000"},  // the float's own digits, cut to ten
      {0.1, 0xFFFF, "0.1"},
      {1e15, 10, "1e+15"},
      {1e14, 0xFFFF, "100000000000000"},
      {1e-5, 10, "1e-05"},
      {1e-4, 10, "0.0001"},
      {std::nan(""), 10, "nan"},
      {-2.5, 0xFFFF, "-2.5"},
      {123.456, 3, "123"},
      {5.0, 0, ""},
  };
  for (const auto& r : rows) {
    char out[64];
    EXPECT_STREQ(string::str_from_double(r.v, out, r.max), r.want) << r.v;
  }
}

}  // namespace
