// One-sided trims, part and set searches, wildcard matches, pieces, word
// edits and fixed-point texts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "string_exports.h"

namespace {

using namespace string;

// Runs an in-place edit on a copy of `text` in a buffer with room to spare
// and checks nothing was written past the result's NUL.
template <class Edit>
std::string edited(const std::string& text, Edit edit) {
  // The 64 extra bytes hold both the growth of an edit that lengthens the text and the guard bytes
  // behind it. A new row whose result grows by more needs a larger allowance.
  std::vector<char> buf(text.size() + 64, '#');
  std::memcpy(buf.data(), text.c_str(), text.size() + 1);
  char* r = edit(buf.data());
  // The edits give back the pointer they were handed, which lets callers nest them.
  EXPECT_EQ(r, buf.data());
  const size_t n = std::strlen(buf.data());
  // An edit that shortens the text leaves old bytes between the new NUL and the former one, so the
  // check starts after the longer of the two. For "MARCH 2025" reduced to "MARCH" that is index
  // 11, not 6.
  for (size_t i = std::max(n, text.size()) + 1; i < buf.size(); ++i)
    if (buf[i] != '#') ADD_FAILURE() << "written past the end for '" << text << "'";
  return buf.data();
}

TEST(StrTrimSides, RemoveBlanksOnOneSideOnly) {
  struct Case {
    const char *text, *left, *right;
  } cases[] = {
      {"  ab c  ", "ab c  ", "  ab c"},
      {"abc", "abc", "abc"},
      {"    ", "", ""},
      {"", "", ""},
      {"\tab\t", "\tab\t", "\tab\t"},  // only blanks count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edited(c.text, str_trim_left), c.left) << c.text;
    EXPECT_EQ(edited(c.text, str_trim_right), c.right) << c.text;
  }
  EXPECT_EQ(str_trim_left(nullptr), nullptr);
  EXPECT_EQ(str_trim_right(nullptr), nullptr);
}

// Positions are one-based with 0 for absent. An empty part is found at 1, whereas an empty set of
// characters finds nothing. Case matters, so "abc" is not in "ABC".
TEST(StrFind, PartsSetsAndLastCharacter) {
  struct Case {
    const char *text, *part;
    uint32_t at;
  } finds[] = {
      {"ABCABC", "CA", 3}, {"ABC", "abc", 0}, {"ABC", "", 1}, {"", "A", 0},
      {"AB", "ABC", 0},    {"X:Y;Z", ";", 4},
  };
  for (const Case& c : finds) EXPECT_EQ(str_find(c.text, c.part), c.at) << c.text << "/" << c.part;
  EXPECT_EQ(str_find(nullptr, "A"), 0u);
  // The earliest place in the text wins, whatever the order of the set: ':' at 4 comes before ';'
  // at 6, although ';' is listed first.
  EXPECT_EQ(str_find_any("LOT:7;2", ";:"), 4u);
  EXPECT_EQ(str_find_any("LOT", ";:"), 0u);
  EXPECT_EQ(str_find_any("LOT", ""), 0u);
  char text[] = "LINE]";
  EXPECT_EQ(*str_last_char(text), ']');
  char empty[] = "";
  // With no last character the result points at the NUL, so the addresses are compared and the
  // caller can still read through the pointer.
  EXPECT_EQ(str_last_char(empty), empty);
}

// A '*' may stand for no characters at all, but a '?' needs exactly one. Where plain characters
// differ, the sign is positive if the text has the larger one: "ABC" against "ABD" is positive,
// "abc" against "ABC" negative.
TEST(StrMatch, WildcardsAndTheSignOfAMismatch) {
  struct Case {
    const char *pattern, *text;
    int sign;  // 0 match, 1 positive, -1 negative
  } cases[] = {
      {"*", "", 0},         {"*", "ANY", 0},     {"A?C", "ABC", 0},   {"A*C", "AXXC", 0},
      {"A*C*", "ACBC", 0},  {"*.INI", "SEED.INI", 0}, {"A?C", "AC", 1},  {"A*D", "ABC", 1},
      {"ABC", "ABD", 1},    {"abc", "ABC", -1},   {"", "A", 1},        {"?", "", -1},
  };
  for (const Case& c : cases) {
    const int16_t r = str_match(c.pattern, c.text);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.pattern << " / " << c.text;
  }
}

// Pieces are numbered from 1. Number 0 and a number past the last piece both give an empty text,
// and other separators are plain characters: with ':' the second piece keeps its ';'.
TEST(StrPieces, GetAndSetPiecesAtASeparator) {
  struct Get {
    const char* text;
    uint16_t n;
    char sep;
    uint16_t max;
    const char* piece;
  } gets[] = {
      {"50 Lb Bag:North;2 Bag", 1, ':', 99, "50 Lb Bag"},
      {"50 Lb Bag:North;2 Bag", 2, ':', 99, "North;2 Bag"},
      {"50 Lb Bag:North;2 Bag", 2, ';', 99, "2 Bag"},
      {"A;B;C", 3, ';', 99, "C"},
      {"A;B;C", 4, ';', 99, ""},
      {"A;B;C", 0, ';', 99, ""},
      {"ABCDEF;G", 1, ';', 3, "ABC"},
      {"A\xFF" "B;C", 2, ';', 99, ""},  // the element mark ends the text
      {"", 1, ';', 99, ""},
  };
  for (const Get& g : gets) {
    char out[16];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(str_get_piece(g.text, g.n, static_cast<uint8_t>(g.sep), out, g.max), out);
    EXPECT_STREQ(out, g.piece) << g.text << " " << g.n;
    // The byte after the NUL must keep its filling. The longest piece has 11 characters, so this
    // index stays within the 16 bytes.
    EXPECT_EQ(out[std::strlen(g.piece) + 1], '#');
  }
  // Here the maximum bounds the whole text and not the new piece: "A;B;" uses 4 of 8 characters,
  // which leaves room for "LONG". Missing separators are added, so setting piece 3 of "A" gives
  // "A;;C", and an empty value keeps the separators around it.
  struct Set {
    const char* text;
    uint16_t n;
    const char* value;
    uint16_t max;
    const char* result;
  } sets[] = {
      {"A;B;C", 2, "XY", 99, "A;XY;C"},
      {"A;B;C", 1, "", 99, ";B;C"},
      {"A", 3, "C", 99, "A;;C"},
      {"", 1, "X", 99, "X"},
      {"A;B;C", 3, "LONGER", 8, "A;B;LONG"},
  };
  for (const Set& s : sets) {
    // The lambda binds the other arguments, because edited passes just the buffer.
    EXPECT_EQ(edited(s.text, [&](char* t) { return str_set_piece(t, s.n, ';', s.value, s.max); }), s.result)
        << s.text << " " << s.n;
  }
}

// A blank before dropped digits goes as well: "MAR 2025-MAY 2025" becomes "MAR-MAY". Packing
// raises the first character and lowers the rest; in "2PK" the digit takes that first place, so
// the result is "2pk".
TEST(StrWords, DropDigitsAndPackWords) {
  struct Case {
    const char *text, *result;
  } drops[] = {
      {"MARCH 2025", "MARCH"}, {"MAR 2025-MAY 2025", "MAR-MAY"}, {"12345", ""},
      {"A1B2", "AB"},          {"NONE", "NONE"},                 {"", ""},
  };
  for (const Case& c : drops) EXPECT_EQ(edited(c.text, str_drop_digits), c.result) << c.text;
  const Case packs[] = {{"CRATE", "Crate"}, {"crate", "Crate"}, {"x", "X"}, {"", ""}, {"2PK", "2pk"}};
  for (const Case& c : packs) EXPECT_EQ(edited(c.text, str_pack_word), c.result) << c.text;
}

TEST(StrFixed, DecimalTextsAndImpliedDecimals) {
  struct To {
    const char* text;
    uint16_t places;
    const char* fixed;
  } tos[] = {
      {"12.5", 4, "125000"},     {"-1.23456", 4, "-12346"}, {"0.00004", 4, "0"},
      {"0.00005", 4, "1"},       {"9.99995", 4, "100000"},  {"", 4, "0"},
      {"abc", 2, "0"},           {"007", 0, "7"},           {"-0.00001", 4, "0"},
      {"4.53592370", 4, "45359"},
  };
  for (const To& t : tos)
    EXPECT_EQ(edited(t.text, [&](char* s) { return str_to_fixed(s, t.places); }), t.fixed) << t.text;
  // The way back puts the point in and pads with zeros until a digit stands before it: -5 with 4
  // places is -0.0005. With 0 places no point is written.
  struct From {
    const char* text;
    uint16_t places;
    const char* decimal;
  } froms[] = {
      {"12346", 4, "1.2346"}, {"-5", 4, "-0.0005"}, {"0", 4, "0.0000"}, {"", 2, "0.00"},
      {"125000", 4, "12.5000"}, {"42", 0, "42"},    {"-0", 2, "0.00"},
  };
  for (const From& f : froms)
    EXPECT_EQ(edited(f.text, [&](char* s) { return str_from_fixed(s, f.places); }), f.decimal) << f.text;
}

// Rounding to even would give 2 for 2.5 and 6 for 6.5, so these rows tell the two rules apart.
// -0.4 becomes "0" without a sign, as does a NaN. The maximum cuts the finished text, so 1e6 under
// 3 keeps its first digits.
TEST(StrFromDoubleInt, RoundsHalfAwayFromZero) {
  struct Case {
    double value;
    uint16_t max;
    const char* text;
  } cases[] = {
      {220462.26, 0xFFFF, "220462"}, {2.5, 0xFFFF, "3"}, {-2.5, 0xFFFF, "-3"}, {-0.4, 0xFFFF, "0"},
      {1e6, 3, "100"},               {std::nan(""), 0xFFFF, "0"}, {6.5, 0xFFFF, "7"},
  };
  for (const Case& c : cases) {
    char out[400];
    EXPECT_STREQ(str_from_double_int(c.value, out, c.max), c.text) << c.value;
  }
}

}  // namespace
