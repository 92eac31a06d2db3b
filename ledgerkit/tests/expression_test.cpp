// The arithmetic text evaluator and the comma-separated fields.
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <ledgerkit/ledgerkit.h>

namespace {
using namespace ledgerkit;

// Feeds fixed and random texts to fortran and to the field splitters csv_parse and
// csv_parse_multi, and compares what they return with values worked out beforehand. The evaluator
// tests go from plain operators to signs, then to nesting depth and length, and end with seeded
// random input, where just a bounded result is asked for. The field tests reach the splitters
// through two helpers: split copies one field and the rest into strings, and slots turns a
// fixed-width buffer into a vector. The last test quotes fields and reads them back both ways.
TEST(EvaluatorTest, EachLevelSplitsAtItsFirstOperator) {
  // The right part of a split is worked out before the operator is applied: "2*3+4" is 2*(3+4) =
  // 14 and "8/4/2" is 8/(4/2) = 4. In "10-4+2" the minus goes with the 4, so 10 + (-4+2) = 8.
  // Division by 0 gives back the dividend. Text without an operator comes back as text without its
  // outer blanks, so "7" gets no decimals.
  struct Case {
    std::string text, result;
  } cases[] = {
      {"2*3+4", "14.00000000"},
      {"(2*3)+4", "10.00000000"},
      {"8/0", "8.00000000"},
      {"7", "7"},
      {" 7 ", "7"},
      {"5MAX7", "7.00000000"},
      {"5MIN7", "5.00000000"},
      {"7 MAX 5", "7.00000000"},
      {"-(2+3)", "-5.00000000"},
      {"10-4+2", "8.00000000"},
      {"10-2+4", "12.00000000"},
      {"8/4/2", "4.00000000"},
      {"2*-3", "-6.00000000"},
      {"2*(1-3)", "-4.00000000"},
      {"1.5+1.25", "2.75000000"},
      {"1/3", "0.33333333"},
      {"5max7", "5max7"},  // lower-case words are no operators
      {"", ""},
      {"abc", "abc"},
      {"(2+3", "3.00000000"},  // an open "(" stays and reads as no number
      {"2+3)", ""},
      {")(", ""},
      {"1e400*1", ""},          // not finite
      {"1e95*1", ""},           // wider than 99 characters
      {"12\xFF" "+5", "12"},
  };
  // The std::string on the right makes this compare characters; two char pointers would be
  // compared by address.
  for (const Case& c : cases) EXPECT_EQ(fortran(c.text.c_str()), c.result) << c.text;
  // A null text yields an empty string, not a null pointer, so a caller can read the result
  // without a check.
  EXPECT_STREQ(fortran(nullptr), "");
}

// Values worked by hand from the splitting steps: the right part of a "-"
// is evaluated with that "-" as the sign of its first number, and a sign in
// front of a value already negative makes a plus.
TEST(EvaluatorTest, SignsInFrontOfNegativeValuesMakeAPlus) {
  // Traced example: "-2MAX1-4" splits at MAX first, giving -2 and 1-4 = -3, and the larger is -2.
  // "6/0*5" splits at the slash, its right part 0*5 becomes 0, and the dividend 6 stays.
  struct Case {
    const char* name;
    std::string text, result;
  } cases[] = {
      {"minus before a negative parenthesis", "5-(2-3)", "6.00000000"},
      {"minus before a negative parenthesis from zero", "0-(0-1)", "1.00000000"},
      {"minus before a signed number in parentheses", "1-(-3)", "4.00000000"},
      {"minus before a sign", "4--2", "6.00000000"},
      // 10 + (-2 - -5): the two signs before 5 make a plus, so not 3.
      {"two minus signs before a signed five", "10-2-(-5)", "13.00000000"},
      {"nested parentheses under a product", "2*(3-(4-5))", "8.00000000"},
      {"nested parentheses four deep", "1-(2-(3-(4-5)))", "3.00000000"},
      {"two parentheses side by side", "((1+2)*(3-5))", "-6.00000000"},
      {"sign at the start before a negative parenthesis", "-(1-3)", "2.00000000"},
      {"sign at the start before a positive parenthesis", "-(2-(3-7))", "-6.00000000"},
      {"three signs before a value", "-(-(1-3))", "-2.00000000"},
      {"sign at the start, then a plus", "-3+5", "2.00000000"},
      {"sign at the start, then a minus", "-3-5", "-8.00000000"},
      {"sign at the start and after a product", "-3*-2", "6.00000000"},
      {"sign after a division", "4/-2", "-2.00000000"},
      {"sign before a parenthesis after a product", "3*-(2+1)", "-9.00000000"},
      {"sign before a negative parenthesis after a plus", "3+-(1-4)", "6.00000000"},
      {"sign before a negative parenthesis, then a minus", "-(1-3)-1", "1.00000000"},
      {"MAX of two negative numbers", "-5MAX-7", "-5.00000000"},
      {"MIN of two negative numbers", "-5MIN-7", "-7.00000000"},
      {"MAX of two negative parentheses", "(1-3)MAX(0-1)", "-1.00000000"},
      {"MIN with a sign before a negative parenthesis", "5MIN-(2-9)", "5.00000000"},
      {"MAX with a sign before a negative parenthesis", "-1MAX-(2-5)", "3.00000000"},
      {"MAX binds looser than a minus", "-2MAX1-4", "-2.00000000"},
      {"a negative number divided by 0", "-8/0", "-8.00000000"},
      {"a divisor that a parenthesis makes 0", "6/(2-2)", "6.00000000"},
      {"a divisor that its right part makes 0", "6/0*5", "6.00000000"},
      {"a divisor of minus 0", "5/-0", "5.00000000"},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure report, since many of these texts differ by one sign.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fortran(c.text.c_str()), c.result) << c.text;
  }
}

TEST(EvaluatorTest, DeepParenthesesAndTheLongestTextEvaluate) {
  // Each inner result is longer than its parentheses; the text stays within
  // 499 characters here.
  const std::string nested = std::string(240, '(') + "1+1" + std::string(240, ')');
  // The text has 240 + 3 + 240 = 483 characters. Replacing the innermost "(1+1)", 5 characters, by
  // "2.00000000", 10 characters, makes it longer before the outer pairs shrink it again.
  EXPECT_STREQ(fortran(nested.c_str()), "2.00000000");

  // Starting at one character and growing by two keeps the length odd, so the loop stops at
  // exactly 499: 250 ones joined by 249 plus signs, with the sum 250.
  std::string ones = "1";
  while (ones.size() < 499) ones += "+1";
  ASSERT_EQ(ones.size(), 499u);
  EXPECT_STREQ(fortran(ones.c_str()), "250.00000000");
  // The added "+1000" begins at the 500th character, so the cut drops it whole and the sum stays
  // 250.
  EXPECT_STREQ(fortran((ones + "+1000").c_str()), "250.00000000") << "the text is cut at 499 characters";

  // At 501 characters this one passes the limit: the cut takes two closing parentheses and leaves
  // 250 open against 248 closed. The value of such a text is not fixed here, just the length of
  // the result.
  const std::string deeper = std::string(250, '(') + "2" + std::string(250, ')');
  const char* r = fortran(deeper.c_str());
  EXPECT_LE(std::strlen(r), 499u);
}

TEST(EvaluatorTest, TheResultStaysUntilTheThreadsNextCall) {
  const char* first = fortran("1+1");
  EXPECT_STREQ(first, "2.00000000");
  // Copies the characters before the second call, because the returned pointer holds this result
  // only until the same thread calls fortran again.
  const std::string kept = first;
  fortran("3*3");
  EXPECT_EQ(kept, "2.00000000");
}

TEST(EvaluatorTest, RandomTextsEndInABoundedResult) {
  const std::vector<std::string> pieces = {"0", "1", "7", "9", "12.5", "+", "-", "*", "/", "(", ")", "MAX",
                                           "MIN", " ", "x", "e", ".", "\x80", "\xFE", "<", ">", "99999999"};
  // A fixed seed gives the same 3000 texts on every run, so a failure can be repeated.
  std::mt19937 rng(24);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    // Lengths run from 0 to 600, so part of the texts go beyond the 499 characters that are
    // evaluated.
    const size_t length = rng() % 601;
    while (text.size() < length) text += pieces[rng() % pieces.size()];
    // The last piece may overshoot by up to 7 characters. Trimming it can also leave half a word
    // such as "MA", which is welcome input here.
    text.resize(length);
    const char* r = fortran(text.c_str());
    // Has to come before strlen, which may not be given a null pointer.
    ASSERT_NE(r, nullptr);
    ASSERT_LE(std::strlen(r), 499u) << text;
  }
}

struct Split {
  std::string field, rest;
};

Split split(const std::string& text) {
  // Neither part can be longer than the text it is taken from, so the text's size plus one byte
  // for the terminator is enough for both.
  std::vector<char> field(text.size() + 1), rest(text.size() + 1);
  csv_parse(text.c_str(), field.data(), rest.data());
  return {field.data(), rest.data()};
}

TEST(CsvTest, TheFirstFieldAndTheRest) {
  // A comma or line end inside quotes belongs to the field, and a doubled quote stands for one
  // quote without ending the quoted part. Characters after the closing quote are still added, so
  // "ab" in quotes followed by cd reads abcd. The byte 0xFF ends the text: the field stops there
  // and the rest is empty.
  struct Case {
    std::string text, field, rest;
  } cases[] = {
      {"a,b,c", "a", "b,c"},
      {"\"a\"\"b\",c", "a\"b", "c"},
      {"\"last\"", "last", ""},
      {"\"a,b\",c", "a,b", "c"},
      {"\"a\"\",b\",c", "a\",b", "c"},
      {"\"one\r\ntwo\",x", "one\r\ntwo", "x"},
      {",b", "", "b"},
      {"a,", "a", ""},
      {"", "", ""},
      {"\"open", "open", ""},
      {"\"ab\"cd,e", "abcd", "e"},
      {"plain\r\n", "plain", ""},
      {"\"q\"\r\n", "q", ""},
      {"a\xFF" "b,c", "a", ""},
  };
  for (const Case& c : cases) {
    const Split s = split(c.text);
    EXPECT_EQ(s.field, c.field) << c.text;
    EXPECT_EQ(s.rest, c.rest) << c.text;
  }
}

TEST(CsvTest, TheTextAndTheRestMayShareABuffer) {
  char text[] = "\"x,y\",z,w";
  char field[16];
  // Passing the text as its own rest lets a caller walk a line in place. The rest "z,w" moves to
  // the front of the buffer while the field goes to separate storage.
  csv_parse(text, field, text);
  EXPECT_STREQ(field, "x,y");
  EXPECT_STREQ(text, "z,w");
}

std::vector<std::string> slots(const char* fields, int n, int w) {
  std::vector<std::string> out;
  // Slot i starts at byte i * w and is read up to its terminator, so a slot left unterminated
  // would run into the next and show in the comparison.
  for (int i = 0; i < n; ++i) out.emplace_back(fields + i * w);
  return out;
}

TEST(CsvTest, ManyFieldsFillTheirSlots) {
  char fields[5 * 8];
  // Filling with a letter makes a slot that was not written visible; zeros would look like empty
  // fields.
  std::memset(fields, 'z', sizeof fields);
  EXPECT_EQ(csv_parse_multi("a,\"b\",c", fields, 5, 8), 0);
  EXPECT_EQ(slots(fields, 5, 8), (std::vector<std::string>{"a", "b", "c", "", ""}));
  EXPECT_EQ(csv_parse_multi("a,\"b\",c", fields, 3, 8), 3);
  EXPECT_EQ(slots(fields, 3, 8), (std::vector<std::string>{"a", "b", "c"}));

  EXPECT_EQ(csv_parse_multi("a,b,", fields, 3, 8), 0) << "a trailing comma adds no field";
  EXPECT_EQ(slots(fields, 3, 8), (std::vector<std::string>{"a", "b", ""}));
  // Ten letters do not fit a slot of 8 bytes, so 7 are kept with the terminator. The cut does not
  // disturb the next field or the count.
  EXPECT_EQ(csv_parse_multi("abcdefghij,\"x\"\"y\"", fields, 2, 8), 2);
  EXPECT_EQ(slots(fields, 2, 8), (std::vector<std::string>{"abcdefg", "x\"y"}));
  EXPECT_EQ(csv_parse_multi(",,", fields, 4, 8), 0);
  EXPECT_EQ(slots(fields, 4, 8), (std::vector<std::string>{"", "", "", ""}));
  EXPECT_EQ(csv_parse_multi("", fields, 2, 8), 0);

  char untouched[4] = "abc";
  EXPECT_EQ(csv_parse_multi("a,b", untouched, 2, 0), 2) << "width 0 writes nothing";
  EXPECT_STREQ(untouched, "abc");
}

// Fields are taken while the text left is not empty: the return value is n
// only when n fields were taken, else 0 with the slots left over emptied.
TEST(CsvTest, ManyFieldsReturnTheCountOnlyWhenEverySlotGotAField) {
  struct Case {
    const char* name;
    std::string text;
    uint16_t n;
    uint16_t result;
    std::vector<std::string> slots;
  } cases[] = {
      {"a trailing comma, one slot more", "a,b,", 3, 0, {"a", "b", ""}},
      {"a trailing comma, as many slots as fields", "a,b,", 2, 2, {"a", "b"}},
      {"a trailing comma before the line end", "a,b,\r\n", 3, 0, {"a", "b", ""}},
      {"a trailing comma after a quoted field", "a,\"b,\",", 3, 0, {"a", "b,", ""}},
      {"more fields than slots", "a,b,c", 2, 2, {"a", "b"}},
      {"a lone comma, one slot", ",", 1, 1, {""}},
      {"a lone comma, two slots", ",", 2, 0, {"", ""}},
      {"two commas: two empty fields", ",,", 3, 0, {"", "", ""}},
      {"empty fields before a last one", ",,x", 3, 3, {"", "", "x"}},
      {"an empty text", "", 2, 0, {"", ""}},
      {"an empty text and no slot", "", 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One slot more than the largest n of 3, so the byte at n * 8 is still inside the array when
    // it is checked below.
    char fields[4 * 8];
    std::memset(fields, 'z', sizeof fields);
    EXPECT_EQ(csv_parse_multi(c.text.c_str(), fields, c.n, 8), c.result);
    EXPECT_EQ(slots(fields, c.n, 8), c.slots);
    EXPECT_EQ(fields[c.n * 8], 'z') << "nothing written past the last slot";
  }
}

std::string quoted(const std::string& field) {
  // A field needs quotes just when it holds a comma, a quote or a line-end character.
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string out = "\"";
  for (char c : field) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

TEST(CsvTest, FieldsWrittenWithTheQuotingRulesReadBackUnchanged) {
  // The last field is not empty on purpose: an empty one would leave a bare comma at the end,
  // which csv_parse_multi does not count as a field.
  const std::vector<std::string> fields = {"plain", "", "with,comma", "say \"hi\"", "\"", "a\r\nb", ",", "x y", "\"\""};
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + quoted(fields[i]);
  line += "\r\n";
  std::vector<std::string> read;
  std::string text = line;
  for (size_t i = 0; i < fields.size(); ++i) {
    const Split s = split(text);
    read.push_back(s.field);
    // The rest becomes the next text, so nine rounds use up the line and its line end.
    text = s.rest;
  }
  EXPECT_EQ(read, fields);
  EXPECT_EQ(text, "") << "nothing after the last field";

  std::vector<char> buffer(fields.size() * 20);
  EXPECT_EQ(csv_parse_multi(line.c_str(), buffer.data(), uint16_t(fields.size()), 20), fields.size());
  EXPECT_EQ(slots(buffer.data(), int(fields.size()), 20), fields);
}

}  // namespace
