// Rules of the document numbers and the small services.
#include <cstring>
#include <set>
#include <string>
#include <gtest/gtest.h>
#include <ledgerkit/rules.h>

namespace {
using namespace ledgerkit::rules;

// These tests call the ledgerkit rules directly, with no company file or environment behind them.
// Most go through a table of inputs and expected answers: the next document number, state names,
// check digits and random values. Some rules return a new text, while modulo10 changes the
// caller's text in place and random_step moves the caller's seed on. Where the byte 0xFF appears
// in a text it marks the end of an element, and what follows it is left out of the work.
TEST(DocumentNumberTest, TheNextNumberOfEachKindOfText) {
  // Digits count up and keep their leading zeros, so "0099" becomes "0100", and a full run grows,
  // as "9" does to "10"; a letter after the digits stays. Without digits the letters carry from
  // right to left: "AZ" gives "BA" and "ZZ" gives "AAA". In "A-Z" the carry moves the "-" to the
  // next character, ".". Outer blanks are dropped, and an empty text starts at "1".
  struct Case {
    std::string text, next;
  } cases[] = {
      {"  SO-0099  ", "SO-0100"},
      {"PO12-7", "PO12-8"},
      {"ZZ9", "ZZ10"},
      {"A-Z", "A.A"},
      {"INV0099A", "INV0100A"},
      {"000", "001"},
      {"0", "1"},
      {"9", "10"},
      {"A9", "A10"},
      {"0999", "1000"},
      {"ABC", "ABD"},
      {"AZ", "BA"},
      {"ZZ", "AAA"},
      {"Z", "AA"},
      {"", "1"},
      {"    ", "1"},
      {"1234567890123456789012345", "1234567890123456789012346"},
      {"X99999999999999999999999", "X100000000000000000000000"},
      {"18446744073709551615", "18446744073709551616"},  // past 64 bits
      {"A-07\xFF" "99", "A-08"},                         // ends at the element mark
  };
  for (const Case& c : cases) EXPECT_EQ(next_document_number(c.text), c.next) << c.text;
}

TEST(DocumentNumberTest, AResultLongerThanThirtyNineCharactersLeavesTheTextUnchanged) {
  // One more than 39 nines needs 40 characters, so the text is returned as it was. The last case
  // has 39 characters before and after, which is the longest that fits.
  const std::string nines(39, '9');
  EXPECT_EQ(next_document_number(nines), nines);
  const std::string zs(39, 'Z');
  EXPECT_EQ(next_document_number(zs), zs);
  const std::string fits = std::string(37, 'A') + "98";
  EXPECT_EQ(next_document_number(fits), std::string(37, 'A') + "99");
}

TEST(StateNameTest, EveryCodeNamesItsStateAndOthersAreUnknown) {
  const char* const codes[] = {"AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN",
                               "IA", "KS", "KY", "LA", "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV",
                               "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK", "OR", "PA", "RI", "SC", "SD", "TN",
                               "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC", "PR", "VI"};
  ASSERT_EQ(std::size(codes), 53u);
  // A set drops duplicates, so its size shows whether two codes share a name.
  std::set<std::string> names;
  for (const char* code : codes) {
    const std::string name = state_name(code);
    EXPECT_NE(name, "UNKNOWN") << code;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 53u) << "each code its own name";
  EXPECT_STREQ(state_name("TX"), "Texas");
  EXPECT_STREQ(state_name("DC"), "District of Columbia");
  EXPECT_STREQ(state_name("PR"), "Puerto Rico");
  EXPECT_STREQ(state_name("VI"), "Virgin Islands");
  EXPECT_STREQ(state_name("NY"), "New York");
  for (const char* other : {"tx", "GU", "T", "", "XX", "Tx"}) EXPECT_STREQ(state_name(other), "UNKNOWN") << other;
  // The length 3 is given because the view would otherwise end at the NUL by itself. Cut there,
  // the code is just "T".
  EXPECT_STREQ(state_name(std::string_view("T\0X", 3)), "UNKNOWN") << "the text ends at its NUL";
}

TEST(NameWordsTest, SixtyThreeEntriesEachEndingInItsKindLetter) {
  const char* const* words = name_words();
  const char* expected_first[] = {"CONGRESSMANF", "CORPORATIONE", "ASSEMBLYMANF"};
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(words[i], expected_first[i]);
  EXPECT_STREQ(words[25], "ASSOCE");
  EXPECT_STREQ(words[26], "SONSE");
  EXPECT_STREQ(words[34], "M .DE");
  EXPECT_STREQ(words[56], "&E");
  EXPECT_STREQ(words[57], ".F");
  EXPECT_STREQ(words[62], " E");
  for (int i = 0; i < kNameWords; ++i) {
    const std::string w = words[i];
    // With the kind letter at the end, two characters is the shortest entry that still holds a
    // word, as "&E" does.
    ASSERT_GE(w.size(), 2u) << i;
    EXPECT_TRUE(w.back() == 'F' || w.back() == 'E') << w;
  }
}

TEST(CheckDigitTest, TheGs1CheckDigitReplacesTheLastCharacter) {
  // Digits are weighted 3, 1, 3 and so on, from the one before the last character leftwards. For
  // "12345678901?" the sum is 98, and 2 brings it to 100. What stood in the last place doesn't
  // matter. A single character has no digits before it, so its sum is 0 and so is its check digit.
  struct Case {
    std::string text, checked;
  } cases[] = {
      {"12345678901?", "123456789012"},
      {"123456789010", "123456789012"},
      {"03600029145X", "036000291452"},   // a UPC-A code
      {"400638133393?", "4006381333931"},  // an EAN-13 code
      {"7", "0"},
      {"", ""},
      {"1A3?", "1A38"},  // "A" counts as 0: 3 x 3 + 0 x 1 + 1 x 3 = 12
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    modulo10(text.data());
    EXPECT_EQ(text, c.checked) << c.text;
  }
  char marked[] = "12345678901?\xFF" "55";
  modulo10(marked);
  EXPECT_EQ(std::string(marked, 12), "123456789012") << "the text ends at the element mark";
  // Index 12 is the mark and 13 the first character after it, which must stay untouched.
  EXPECT_EQ(marked[13], '5');
}

TEST(RandomTest, TheGeneratorStepsAndValuesStayInTheirRange) {
  uint32_t seed = 1;
  // The return value is the upper half of the new seed, 2745024 / 65536 = 41, while the seed keeps
  // the whole number for the next step.
  EXPECT_EQ(random_step(&seed), 41u);  // (214013 + 2531011) >> 16
  EXPECT_EQ(seed, 2745024u);
  uint32_t a = 12345, b = 12345;
  for (int i = 0; i < 100; ++i) EXPECT_EQ(random_step(&a), random_step(&b));
  // r runs from 0, which gives low, to 32767, which gives high, with rounding to the nearest value
  // between. From INT64_MIN to INT64_MAX the distance doesn't fit in a signed 64-bit number, so
  // those rows guard the arithmetic against overflow.
  struct Case {
    int64_t low, high;
    uint32_t r;
    int64_t value;
  } cases[] = {
      {1, 6, 0, 1},
      {1, 6, 32767, 6},
      {1, 6, 16383, 3},   // 5 * 16383 / 32767 = 2.4999: 2
      {1, 6, 16384, 4},   // 2.5002: rounds up
      {0, 100, 32767, 100},
      {-50, 50, 0, -50},
      {INT64_MIN, INT64_MAX, 32767, INT64_MAX},
      {INT64_MIN, INT64_MAX, 0, INT64_MIN},
      {10, 0, 32767, 0},  // bounds the other way round
  };
  for (const Case& c : cases) EXPECT_EQ(random_between(c.low, c.high, c.r), c.value) << c.low << " " << c.high;
}

TEST(TrimmedUpperTest, BlanksGoAndLettersRise) {
  EXPECT_EQ(trimmed_upper(" directory ", 99), "DIRECTORY");
  EXPECT_EQ(trimmed_upper("   ", 99), "");
  // The limit counts characters of the result, so three are kept of "abc def".
  EXPECT_EQ(trimmed_upper("abc def", 3), "ABC");
  EXPECT_EQ(trimmed_upper("ab\xFF" "cd", 99), "AB");
}

}  // namespace
