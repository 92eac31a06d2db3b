// Flag letters, packed terms and packed measures, both ways.
#include <cstdint>
#include <string>
#include <gtest/gtest.h>
#include <ledgerkit/ledgerkit.h>

namespace {
using namespace ledgerkit;

// All 32 letters with commas take 63 characters and the end mark, so 100 bytes hold them; the
// std::string copies the text before the local buffer goes away.
std::string flags(uint32_t set) {
  char out[100];
  return flagtb(set, out);
}
// The export takes the set as two halves, low one first: bit 35 travels as bit 3 of the second
// argument.
std::string flags64(uint64_t set) {
  char out[200];
  return flagtbll(uint32_t(set), uint32_t(set >> 32), out);
}
std::string terms(uint32_t word) {
  char out[100];
  return termtb(word, out);
}
std::string measure(uint32_t word) {
  char out[100];
  return sbymtb(word, out);
}

// A letter sets the bit of its place in 0-9, A-V, so 0,3,A is 1 + 8 + 0x400 = 0x409. W to Z wrap
// round to bits 0 to 3, blanks and punctuation are skipped, and 0xFF ends the text, so the 4 after
// it adds nothing. That literal is split because the hex escape would otherwise take in the 4.
TEST(FlagLettersTest, TextsReadAsTheirSets) {
  struct Case {
    const char* text;
    uint32_t set;
  } cases[] = {
      {"0,3,A", 0x409},        {"w", 0x1},          {"", 0},
      {"V", 0x80000000},       {"W,X,Y,Z", 0xF},    {"a b;c!", 0x1C00},
      {"9", 0x200},            {"3\xFF" "4", 0x8},  {"\x80", 1u << 9},
      {"\x9A", 1u << 3},       {"\xA0", 1u << 9},   {"\xA5", 1u << 14},
      {"\xE0", 1u << 9},       {"\xEF", 1u << 24},  {"\x9B\x9F\xA6\xDF\xF0\xFE", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(btflag(c.text), c.set) << c.text;
}

TEST(FlagLettersTest, EveryCharacterOfTheThirtyTwoBitSetGoesBothWays) {
  const std::string letters = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  for (int b = 0; b < 32; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(flags(1u << b), std::string(1, letters[b]));
    EXPECT_EQ(btflag(std::string(1, letters[b]).c_str()), 1u << b);
    // Digits have no lower case; from bit 10 on, adding 32 to an ASCII capital gives its small
    // letter.
    if (b >= 10) {
      EXPECT_EQ(btflag(std::string(1, char(letters[b] + 32)).c_str()), 1u << b) << "lower case";
    }
  }
  EXPECT_EQ(flags(0x409), "0,3,A");
  EXPECT_EQ(flags(0), "");
  EXPECT_EQ(flags(0xFFFFFFFF), "0,1,2,3,4,5,6,7,8,9,A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P,Q,R,S,T,U,V");
  EXPECT_EQ(btflag(flags(0xA5A5F00F).c_str()), 0xA5A5F00Fu);
}

TEST(FlagLettersTest, EveryCharacterOfTheSixtyFourBitSetGoesBothWays) {
  const std::string letters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ~!@#$%^&*()-=_+[]{}|<>/?";
  // The loop indexes the letters by bit number, so one character is needed for each of bits 0 to
  // 59.
  ASSERT_EQ(letters.size(), 60u);
  for (int b = 0; b < 60; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(flags64(uint64_t(1) << b), std::string(1, letters[b]));
    EXPECT_EQ(btflagll(std::string(1, letters[b]).c_str()), uint64_t(1) << b);
  }
  const uint64_t zt = (uint64_t(1) << 35) | (uint64_t(1) << 36) | (uint64_t(1) << 59);
  EXPECT_EQ(btflagll("Z,~,?"), zt);
  EXPECT_EQ(flags64(zt), "Z,~,?");
  // Bit 62 has no character: alone it writes an empty text, and beside bit 0 it leaves no stray
  // comma.
  EXPECT_EQ(flags64(uint64_t(1) << 62), "");
  EXPECT_EQ(flags64((uint64_t(1) << 62) | 1), "0");
  EXPECT_EQ(btflagll("z"), uint64_t(1) << 35);
  EXPECT_EQ(btflagll("\x80\xE0 ,.;:'\"`\\"), 0u) << "high bytes and other punctuation are ignored";
}

TEST(PackedTermsTest, TextsReadAsTheirWords) {
  struct Case {
    const char* text;
    uint32_t word;
  } cases[] = {
      {"2% 10 NET 30, CASH", 2000u * 8192 + 10 * 256 + 30 * 2 + 0x20000000},
      {"NET 0", 0x1},
      {"NET 10TH", 10 * 2 + (1u << 28)},
      {"COD", 0x1},
      {"CARD,CONS", (1u << 30) | (1u << 31)},
      {"1.5%5TH NET 20", 1500u * 8192 + 5 * 256 + 20 * 2 + (1u << 28)},
      {"30", 60},
      {"0", 0x1},
      {"cash", 0},
      {"NET 30,\xFF" "CASH", 60},
      {"NET 200", 127 * 2},                                  // held at its widest
      {"1%40 NET 10", 1000u * 8192 + 31 * 256 + 10 * 2},     // 40 discount days held at 31
      {"40%10 NET 10", 32767u * 8192 + 10 * 256 + 10 * 2},   // percent held at 32.767
  };
  for (const Case& c : cases) EXPECT_EQ(btterm(c.text), c.word) << c.text;
}

TEST(PackedTermsTest, WordsWriteAsTheirTexts) {
  struct Case {
    uint32_t word;
    const char* text;
  } cases[] = {
      {2000u * 8192 + 10 * 256 + 30 * 2 + 0x20000000, "2%10 NET 30,CASH"},
      {0x1, "COD"},
      {0x1 | (1u << 29), "COD,CASH"},
      {10 * 2 + (1u << 28), "NET 10TH"},
      {1500u * 8192 + 5 * 256 + (1u << 28), "1.5%5TH "},  // the blank before a net stays
      {1u << 31, "CONS"},
      {0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(terms(c.word), c.text) << c.word;
  // NET 0 and COD share the word 0x1, so the way back can only give COD.
  EXPECT_EQ(terms(btterm("NET 0")), "COD");
}

// The quantity sits in hundredths from bit 15, SQ, CU or FL from bit 11, the unit from bit 5 and
// the package from bit 0: 100 LB BAG is 10000 * 32768 + 1 * 32 + 8. Codes are added, so LB LB sums
// to 2 * 32. An unknown word adds nothing, and 17 bits limit the quantity to 131071.
TEST(PackedMeasureTest, TextsReadAsTheirWords) {
  struct Case {
    const char* text;
    uint32_t word;
  } cases[] = {
      {"100 LB BAG", 10000u * 32768 + 32 + 8},
      {"LB LB", 2 * 32},
      {"2.5 GAL", 250u * 32768 + 6 * 32},
      {"100,lb,bag", 10000u * 32768 + 32 + 8},
      {"5 SQ FT", 500u * 32768 + (1 << 11) + 14 * 32},
      {"10 LB C", 1000u * 32768 + 32 + 5},
      {"C LB", 32},                                  // one letter only as the last word
      {"2000 LB", 131071u * 32768 + 32},              // held at 1310.71
      {"12 XX", 1200u * 32768},
      {"1 LB\xFF" "BAG", 100u * 32768 + 32},
  };
  for (const Case& c : cases) EXPECT_EQ(btsbym(c.text), c.word) << c.text;
}

TEST(PackedMeasureTest, EveryWordAddsItsCode) {
  struct Case {
    const char* word;
    uint32_t code;
  } cases[] = {
      {"LB", 1 << 5},   {"POUND", 1 << 5},  {"OUNCE", 2 << 5},  {"OZ", 2 << 5},    {"TN", 3 << 5},
      {"TON", 3 << 5},  {"CWT", 4 << 5},    {"PINT", 5 << 5},   {"PT", 5 << 5},    {"GALLON", 6 << 5},
      {"GL", 6 << 5},   {"LITER", 7 << 5},  {"LT", 7 << 5},     {"ML", 8 << 5},    {"CC", 8 << 5},
      {"KG", 9 << 5},   {"GM", 10 << 5},    {"GRAM", 10 << 5},  {"MG", 11 << 5},   {"MILE", 12 << 5},
      {"YARD", 13 << 5}, {"YD", 13 << 5},   {"FOOT", 14 << 5},  {"FT", 14 << 5},   {"INCH", 15 << 5},
      {"KM", 16 << 5},  {"METER", 17 << 5}, {"MT", 17 << 5},    {"CM", 18 << 5},   {"MM", 19 << 5},
      {"QT", 20 << 5},  {"QUART", 20 << 5}, {"YEAR", 21 << 5},  {"YR", 21 << 5},   {"MONTH", 22 << 5},
      {"WEEK", 23 << 5}, {"WK", 23 << 5},   {"DAY", 24 << 5},   {"DM", 24 << 5},   {"HOUR", 25 << 5},
      {"HR", 25 << 5},  {"MN", 26 << 5},    {"MINUTE", 26 << 5}, {"SQ", 1 << 11},  {"CU", 2 << 11},
      {"FL", 3 << 11},  {"BX", 1},          {"BOX", 1},         {"CASE", 2},       {"CN", 2},
      {"DRUM", 3},      {"DOZEN", 4},       {"DZ", 4},          {"HN", 5},         {"HUNDRED", 5},
      {"C", 5},         {"GS", 6},          {"GROSS", 6},       {"TH", 7},         {"THOUSAND", 7},
      {"M", 7},         {"BAG", 8},         {"BG", 8},          {"PAIL", 9},       {"PL", 9},
      {"BT", 10},       {"BOTTLE", 10},     {"EA", 11},         {"EACH", 11},      {"E", 11},
      {"ZZ", 0},        {"X", 0},
  };
  // Without a number the quantity is zero, so the result is the code of the word alone.
  for (const Case& c : cases) EXPECT_EQ(btsbym(c.word), c.code) << c.word;
}

// One short name is written per code, so a BAG comes back as BG. Trailing zeros of the quantity
// are dropped, 250 hundredths giving 2.5, and a zero quantity is left out.
TEST(PackedMeasureTest, WordsWriteAsTheirTexts) {
  struct Case {
    uint32_t word;
    const char* text;
  } cases[] = {
      {10000u * 32768 + 32 + 8, "100 LB BG"},
      {250u * 32768 + 6 * 32, "2.5 GL"},
      {500u * 32768 + (1 << 11) + 14 * 32, "5 SQ FT"},
      {5, "C"},
      {11, "EA"},
      {0, ""},
      {131071u * 32768, "1310.71"},
  };
  for (const Case& c : cases) EXPECT_EQ(measure(c.word), c.text) << c.word;
  const char* units[] = {"LB", "OZ", "TN", "CW", "PT", "GL", "LT", "ML", "KG", "GR", "MG", "MI", "YD",
                         "FT", "IN", "KM", "MT", "CM", "MM", "QT", "YR", "MO", "WK", "DM", "HR", "MN"};
  // Codes start at 1, hence units[u - 1]; code 0 means no unit.
  for (uint32_t u = 1; u <= 26; ++u) EXPECT_EQ(measure(u << 5), units[u - 1]) << u;
  const char* packages[] = {"BX", "CN", "DM", "DZ", "C", "GS", "M", "BG", "PL", "BT", "EA"};
  for (uint32_t p = 1; p <= 11; ++p) EXPECT_EQ(measure(p), packages[p - 1]) << p;
}

}  // namespace
