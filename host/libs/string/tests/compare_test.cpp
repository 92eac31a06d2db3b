// Comparisons: positive when the first text sorts before the second.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "string_exports.h"

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

struct Case {
  const char* a;
  const char* b;
  int expected_sign;
};

TEST(StrCompare, PositiveWhenTheFirstSortsBefore) {
  const std::vector<Case> cases = {
      {"a", "b", 1},     {"b", "a", -1},     {"same", "same", 0},
      {"", "", 0},       {"ab", "abc", 1},  // a shorter text sorts before a longer one that begins with it
      {"abc", "ab", -1}, {"", "a", 1},       {"B", "a", 1},  // case-sensitive: capitals sort first
      {"a", "B", -1},    {"z", "\xE9", 1},                   // bytes compare unsigned: 0xE9 sorts after 'z'
      {"CRT", "DRM", 1}, {"HIQ", "CRT", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sign(string::str_compare(c.a, c.b)), c.expected_sign) << c.a << " / " << c.b;
}

TEST(StrCompareNocase, IgnoresLetterCase) {
  const std::vector<Case> cases = {
      {"varno", "VARNO", 0},   {"Varno", "VARNO2", 1},  {"apple", "BANANA", 1},
      {"BANANA", "apple", -1}, {"nowait", "NOWAIT", 0}, {"a", "", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sign(string::str_compare_nocase(c.a, c.b)), c.expected_sign) << c.a << " / " << c.b;
}

TEST(StrCompareNNocase, AtMostTheFirstNCharacters) {
  struct NCase {
    const char* a;
    const char* b;
    uint32_t n;
    int expected_sign;
  };
  const std::vector<NCase> cases = {
      {"PrinterA1", "printera2", 8, 0},
      {"PrinterA1", "printera2", 9, 1},
      {"PrinterA1", "printera2", 120, 1},
      {"abc", "ABD", 2, 0},
      {"abc", "xyz", 0, 0},
      {"ab", "AB", 120, 0},  // both end before n
      {"ab", "abc", 3, 1},
  };
  for (const NCase& c : cases)
    EXPECT_EQ(sign(string::str_compare_n_nocase(c.a, c.b, c.n)), c.expected_sign)
        << c.a << " / " << c.b << " n " << c.n;
}

// The sorts of the callers: neighbour swaps while str_compare says the first
// sorts after the second, and the printer list's qsort comparator, which
// compares the second name with the first and answers 1 for equal names.
TEST(StrCompare, CallersSortAscending) {
  std::vector<std::string> lines = {"HIQ", "CRT", "DRM", "ATQ", "CRT"};
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
      if (string::str_compare(lines[i].c_str(), lines[i + 1].c_str()) < 0) {
        std::swap(lines[i], lines[i + 1]);
        swapped = true;
      }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"ATQ", "CRT", "CRT", "DRM", "HIQ"}));

  struct Row {
    char name[122];
  };
  std::vector<Row> rows(4);
  const char* names[] = {"laser 2", "Brother", "LASER 1", "adobe PDF"};
  for (size_t i = 0; i < rows.size(); ++i) std::strcpy(rows[i].name, names[i]);
  std::qsort(rows.data(), rows.size(), sizeof(Row), [](const void* x, const void* y) -> int {
    const int r =
        string::str_compare_n_nocase(static_cast<const Row*>(y)->name, static_cast<const Row*>(x)->name, 120);
    return r == 0 ? 1 : r;
  });
  std::vector<std::string> sorted;
  for (const Row& r : rows) sorted.push_back(r.name);
  EXPECT_EQ(sorted, (std::vector<std::string>{"adobe PDF", "Brother", "LASER 1", "laser 2"}));
}

}  // namespace

// The hash is frozen: these values must never change.
TEST(StrHash, FrozenFnv1a) {
  struct Case { const char* text; uint32_t hash; };
  const Case cases[] = {{"", 2166136261u}, {"a", 0xe40c292cu}, {"foobar", 0xbf9cf968u}};
  for (const Case& c : cases) {
    EXPECT_EQ(string::str_hash(c.text), c.hash) << c.text;
  }
  EXPECT_EQ(string::str_hash(nullptr), 2166136261u);
  EXPECT_NE(string::str_hash("\xFF\x80"), string::str_hash("\x80\xFF"));
}
