// Comma lists of keywords: database flags, status codes, style words.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "string_exports.h"

namespace {

// Each row asks whether the first list holds at least one item of the second. The result is
// compared through != 0, so the table fixes only zero or non-zero, not one particular true value.
// In "3,0,5" against "0,1" the 0 matches, and the absent 1 does not matter.
TEST(StrListHas, AnyItemOfTheSecondListInTheFirst) {
  struct Case {
    const char* list;
    const char* items;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"CRT,HIQ", "HIQ", true},
      {"CRT,HIQ", "CRT", true},
      {"CRT,HIQ", "DRM", false},
      {"CRT,HIQ", "DRM,HIQ", true},  // any of the items
      {"WEB", "DRM,DORMANT", false},
      {"CRT, HIQ ", "HIQ", true},  // blanks around items do not count
      {"CRT,HIQ", " CRT", true},
      {"CRTX,HI", "CRT", false},  // whole items only
      {"CRT", "CR", false},
      {"HIQ", "hiq", false},  // case as written
      {"", "", false},
      {"A,,B", "", false},  // empty items never match
      {"A,,B", ",", false},
      {"3,0,5", "0,1", true},
      {"WEB\xFF"
       "DRM",
       "DRM", false},  // the list ends at the element mark
      {"WEB\xFF"
       "DRM",
       "WEB", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(string::str_list_has(c.list, c.items) != 0, c.expected) << c.list << " / " << c.items;
}

// Each row that expects no change also expects the list back as it was, blanks included. The
// joining comma counts towards the maximum: "ABC" and "DE" need 3 + 1 + 2 = 6 characters, which
// fits 6 but not 5.
TEST(StrListAdd, AddsOnceWithinTheMaximum) {
  struct Case {
    const char* list;
    const char* item;
    uint16_t max;
    bool changed;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"", "NEWTJ", 499, true, "NEWTJ"},
      {"NEWTJ", "NEWTJ", 499, false, "NEWTJ"},  // already there
      {"A, NEWTJ ", "NEWTJ", 499, false, "A, NEWTJ "},
      {"A", "B", 499, true, "A,B"},
      {"ABC", "DE", 6, true, "ABC,DE"},  // exactly the maximum
      {"ABC", "DE", 5, false, "ABC"},    // does not fit: unchanged
      {"", "ABCDEF", 5, false, ""},
      {"A", "", 499, false, "A"},
      {"A", "B,C", 499, false, "A"},  // not one keyword
      {"A", " B ", 499, true, "A,B"},
      {"A", "B", 0xFFFF, true, "A,B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " + " + c.item);
    // Room for max characters, the NUL and eight guard bytes. The cap of 100 applies to the buffer
    // size only: rows with 499 or 0xFFFF get 109 bytes, while the call still receives their full
    // maximum.
    std::vector<char> buf(static_cast<size_t>(std::min<uint32_t>(c.max, 100)) + 1 + 8, '#');
    std::strcpy(buf.data(), c.list);
    EXPECT_EQ(string::str_list_add(buf.data(), c.item, c.max) != 0, c.changed);
    EXPECT_STREQ(buf.data(), c.expected);
    // A row with a larger maximum has a buffer shorter than max + 1, so the index below would lie
    // outside it. For max 6 the list may use buf[0] to buf[6], and buf[7] is the first guard byte.
    if (c.max <= 100) {
      EXPECT_EQ(buf[c.max + 1u], '#');  // nothing past max + 1 bytes
    }
  }
}

// A removed item takes one comma and its surrounding blanks with it, and repeats go in the same
// call: "A,B,A" without "A" is "B". Removing the sole item leaves an empty text.
TEST(StrListRemove, RemovesTheItemInPlace) {
  struct Case {
    const char* list;
    const char* item;
    bool changed;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"A,B,C", "B", true, "A,C"},    {"A,B,C", "A", true, "B,C"},  {"A,B,C", "C", true, "A,B"},
      {"NEWTJ", "NEWTJ", true, ""},   {"A,B,A", "A", true, "B"},    {"A, B ,C", "B", true, "A,C"},
      {"A,B,C", "D", false, "A,B,C"}, {"AB,C", "A", false, "AB,C"}, {"A,B", "", false, "A,B"},
  };
  for (const Case& c : cases) {
    char buf[32];
    std::strcpy(buf, c.list);
    EXPECT_EQ(string::str_list_remove(buf, c.item) != 0, c.changed) << c.list << " - " << c.item;
    EXPECT_STREQ(buf, c.expected) << c.list << " - " << c.item;
  }
}

// The result is the one-based place of the item in the list, not a character position, and 0 means
// no match. Empty items still count as places, so ",,B" gives 3.
TEST(StrListFindPrefix, CopiesTheFirstKeywordWithThePrefix) {
  char out[40] = "old";
  EXPECT_EQ(string::str_list_find_prefix("OLD,NEWTJ,NEWX", "NEW", out, 39), 2);
  EXPECT_STREQ(out, "NEWTJ");
  EXPECT_EQ(string::str_list_find_prefix("OLD, NEWTJ", "NEW", out, 39), 2);
  EXPECT_STREQ(out, "NEWTJ");
  EXPECT_EQ(string::str_list_find_prefix("OLD,NEWTJ", "NEWTJ", out, 39), 2);
  EXPECT_EQ(string::str_list_find_prefix("OLD,NEWTJ", "MISSING", out, 39), 0);
  // An earlier call left NEWTJ here, so the empty text shows that a miss clears the output.
  EXPECT_STREQ(out, "");
  EXPECT_EQ(string::str_list_find_prefix("", "N", out, 39), 0);
  EXPECT_EQ(string::str_list_find_prefix(",,B", "", out, 39), 3);  // empty items are passed over
  EXPECT_STREQ(out, "B");
  EXPECT_EQ(string::str_list_find_prefix("A,NEWTJ", "NEW", nullptr, 39), 2);  // no output wanted

  // Three characters, the NUL and eight guard bytes: the cut keyword fills small[0] to small[3].
  char small[4 + 8];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(string::str_list_find_prefix("NEWTJ", "NEW", small, 3), 1);
  EXPECT_STREQ(small, "NEW");  // cut at the maximum
  EXPECT_EQ(small[4], '#');
}

}  // namespace
