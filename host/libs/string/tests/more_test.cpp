// List copies and lengths, byte copies and clears, the first-character
// search, short numbers and the limited comparisons.
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "string_exports.h"

namespace {

using namespace string;

// The literals are split because a hex escape takes in every hex digit after it, so an unsplit
// \xFF before C or E would swallow that letter. The text has 8 characters: 2 + 1 + 2 + 2 + 1.
const std::string kList = "AB\xFF" "CD\xFF\xFF" "E";  // three elements, one empty

// The maximum counts element marks like other characters: with 4, the copy holds A, B, the mark
// and C. A maximum of 9 exceeds the 8 characters of kList, so nothing is cut.
TEST(StrCopyList, CopiesThroughElementMarksWithinTheMaximum) {
  struct Case {
    std::string source;
    uint16_t max;
    std::string expected;
  } cases[] = {
      {kList, 0xFFFF, kList},
      {kList, 9, kList},
      {kList, 4, "AB\xFF" "C"},     // cut inside the second element
      {kList, 3, "AB\xFF"},         // cut just after a mark
      {kList, 0, ""},
      {"\xFF\xFF", 0xFFFF, "\xFF\xFF"},  // only marks
      {"", 10, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> out(32, '#');
    EXPECT_EQ(str_copy_list(c.source.c_str(), out.data(), c.max), out.data());
    EXPECT_EQ(std::string(out.data()), c.expected) << c.max;
    // The NUL sits at index expected.size(), so the check starts one byte later and runs to the
    // end of the 32-byte buffer.
    for (size_t i = c.expected.size() + 1; i < out.size(); ++i)
      ASSERT_EQ(out[i], '#') << "written past the end, max " << c.max;
  }
  char out[4] = "xyz";
  // A null source counts as an empty text and still replaces "xyz" with a NUL, while a null target
  // is handed back without a write.
  EXPECT_STREQ(str_copy_list(nullptr, out, 3), "");
  EXPECT_EQ(str_copy_list("AB", nullptr, 3), nullptr);
}

TEST(StrLenList, CountsElementMarksUpToNul) {
  EXPECT_EQ(str_len_list(kList.c_str()), kList.size());
  EXPECT_EQ(str_len_list("\xFF"), 1u);
  EXPECT_EQ(str_len_list(""), 0u);
  EXPECT_EQ(str_len_list(nullptr), 0u);
  EXPECT_EQ(str_len(kList.c_str()), 2u);  // the element's own length stops at the mark
}

TEST(StrCopyBytes, ExactlyTheCountWithoutNulAndOverlapping) {
  char out[8] = "#######";
  EXPECT_EQ(str_copy_bytes("AB\0CD", out, 5), out);
  // memcmp is needed because a string comparison would stop at the embedded NUL and miss both the
  // C and D after it and the untouched '#' bytes.
  EXPECT_EQ(std::memcmp(out, "AB\0CD##", 8), 0);  // through the NUL, no NUL added
  char up[] = "ABCDEFG";
  // Source and target share two bytes. A plain copy from the first byte upwards would read its own
  // output and give "ABABABG"; the expected text needs the source as it was before the call.
  str_copy_bytes(up, up + 2, 4);  // forward overlap
  EXPECT_STREQ(up, "ABABCDG");
  char down[] = "ABCDEFG";
  str_copy_bytes(down + 2, down, 4);  // backward overlap
  EXPECT_STREQ(down, "CDEFEFG");
  EXPECT_EQ(str_copy_bytes("A", out, 0), out);
  EXPECT_EQ(out[0], 'A');
}

TEST(StrClear, ZeroesExactlyTheCount) {
  // The same counts go through the 16-bit and the 32-bit routine, on separate buffers. Zero must
  // change nothing, and 5 must clear the letters.
  for (uint32_t n : {0u, 1u, 5u}) {
    char a[6] = "ABCDE";
    char b[6] = "ABCDE";
    EXPECT_EQ(str_clear(a, uint16_t(n)), a);
    EXPECT_EQ(str_clear_long(b, n), b);
    for (uint32_t i = 0; i < 6; ++i) {
      const char want = i < n ? 0 : "ABCDE"[i];
      EXPECT_EQ(a[i], want) << n << " " << i;
      EXPECT_EQ(b[i], want) << n << " " << i;
    }
  }
  std::vector<char> big(70000, 'x');
  // Narrowed to 16 bits, 69999 would become 4463 and big[69998] would stay 'x'. The last byte of
  // the vector lies just outside the count and must survive.
  str_clear_long(big.data(), 69999);  // beyond a 16-bit count
  EXPECT_EQ(big[69998], 0);
  EXPECT_EQ(big[69999], 'x');
}

// Positions start at 1, which leaves 0 free for "absent". Searching for character 0 also gives 0,
// not the place of the NUL. The element mark is an ordinary character here: it can be found
// itself, and the search goes on past it.
TEST(StrFindChar, PositionOfTheFirstOccurrence) {
  struct Case {
    const char* text;
    uint8_t ch;
    uint32_t at;
  } cases[] = {
      {"ABCABC", 'B', 2}, {"ABC", 'A', 1}, {"ABC", 'C', 3}, {"ABC", 'D', 0},
      {"", 'A', 0},       {"ABC", 0, 0},   {"A\xFF" "B", 0xFF, 2}, {"A\xFF" "B", 'B', 3},
  };
  for (const Case& c : cases) EXPECT_EQ(str_find_char(c.text, c.ch), c.at) << c.text << c.ch;
  EXPECT_EQ(str_find_char(nullptr, 'A'), 0u);
}

TEST(StrFromShort, DecimalTextOfTheWholeRange) {
  struct Case {
    int16_t value;
    const char* text;
  } cases[] = {{0, "0"}, {7, "7"}, {-1, "-1"}, {32767, "32767"}, {-32768, "-32768"}};
  for (const Case& c : cases) {
    // The longest text, "-32768", takes 7 bytes with its NUL.
    char out[8] = "#######";
    EXPECT_EQ(str_from_short(c.value, out), out);
    EXPECT_STREQ(out, c.text);
  }
  EXPECT_EQ(str_from_short(1, nullptr), nullptr);
}

// The sign is the reverse of strcmp: the result is positive when the second text sorts later, as
// with "ABCX" and "ABCY" over 4 characters. A count of 0 compares nothing and gives equality.
TEST(StrCompareLimited, OverTheFirstCharacters) {
  struct Case {
    const char* a;
    const char* b;
    uint32_t n;
    int sign;
  } cases[] = {
      {"ABCX", "ABCY", 3, 0}, {"ABCX", "ABCY", 4, 1}, {"ABCY", "ABCX", 4, -1},
      {"AB", "ABC", 3, 1},    {"AB", "ABC", 2, 0},    {"x", "y", 0, 0},
      {"ab", "AB", 2, -1},  // case counts
  };
  // Reduces a result to -1, 0 or 1, since the tables fix its direction and not its size.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) EXPECT_EQ(sign(str_compare_n(c.a, c.b, c.n)), c.sign) << c.a << c.b << c.n;
  // The elastic comparison goes past element marks but not past its length.
  struct Elastic {
    std::string a, b;
    uint16_t length;
    int sign;
  } elastic[] = {
      {"A\xFF" "B", "A\xFF" "C", 3, 1},
      {"A\xFF" "B", "A\xFF" "C", 2, 0},
      {"A\xFF" "C", "A\xFF" "B", 3, -1},
      {"A\xFF", "A", 5, -1},  // the mark sorts after the end
      {"AB", "AB", 10, 0},
  };
  // The length is an upper bound, so two equal texts of 2 characters compare equal under a length
  // of 10. The row with a mark against the end needs bytes compared as unsigned: 0xFF is then
  // above 0, whereas as a signed char it would be -1 and reverse the sign.
  for (const Elastic& c : elastic)
    EXPECT_EQ(sign(str_compare_elastic(c.a.c_str(), c.b.c_str(), c.length)), c.sign) << c.length;
}

}  // namespace
