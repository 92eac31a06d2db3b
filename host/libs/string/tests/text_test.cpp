// Bounded copies, concatenation, trimming, searching and in-place edits.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "string_exports.h"

namespace {

// A buffer with guard bytes after the room a caller gives, to show that a
// bounded routine writes no further than max + 1 bytes.
struct Guarded {
  // Fills everything with '#' first and then lays the start text and its NUL over the front.
  // Nothing checks the fit, so the start text may have at most room + 7 characters.
  explicit Guarded(size_t room, const char* start = "") : bytes(room + 8, '#') {
    std::memcpy(bytes.data(), start, std::strlen(start) + 1);
  }
  char* data() { return bytes.data(); }
  // The room counts the NUL, hence callers pass max + 1. Every byte from there to the end must
  // still be '#'.
  bool guard_intact(size_t room) const {
    for (size_t i = room; i < bytes.size(); ++i)
      if (bytes[i] != '#') return false;
    return true;
  }
  std::vector<char> bytes;
};

struct CopyCase {
  const char* source;
  uint16_t max;
  const char* expected;
};

// The element mark ends the copy before the maximum is looked at: the third character of "ab" and
// its mark stops a copy that had room for 5. A maximum of 0 still writes the NUL.
TEST(StrCopyMax, CopiesAtMostMaxAndEndsWithNul) {
  const std::vector<CopyCase> cases = {
      {"abcdefgh", 5, "abcde"},  // cut at the maximum
      {"abcde", 5, "abcde"},     // exactly the maximum
      {"abcd", 5, "abcd"},       // shorter
      {"", 5, ""},               //
      {"abc", 0, ""},            // room for the NUL only
      {"ab\xFF"
       "cd",
       5, "ab"},  // a copy ends at the element mark
      {"station 1   ", 39, "station 1   "},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.source);
    Guarded g(c.max + 1u);
    EXPECT_EQ(string::str_copy_max(c.source, g.data(), c.max), g.data());
    EXPECT_STREQ(g.data(), c.expected);
    EXPECT_TRUE(g.guard_intact(c.max + 1u));
  }
}

TEST(StrCopyMax, NoLimitAndOverlap) {
  // 70000 characters are more than 0xFFFF, so a full copy shows that this maximum means no limit
  // and not 65535.
  const std::string long_text(70000, 'x');
  std::vector<char> out(long_text.size() + 1);
  string::str_copy_max(long_text.c_str(), out.data(), 0xFFFF);
  EXPECT_EQ(std::string(out.data()), long_text);

  char both[16] = "0123456789";
  string::str_copy_max(both + 2, both, 0xFFFF);  // forward overlap
  EXPECT_STREQ(both, "23456789");
  char back[16] = "0123456789";
  // The length is measured before any byte moves, and memmove handles the shared bytes. "0123"
  // lands at index 2 with its NUL at 6, after the untouched "01".
  string::str_copy_max(back, back + 2, 4);  // backward overlap
  EXPECT_STREQ(back, "010123");
}

// The maximum covers the whole target, not just the added part: "abc" and "defg" make 7
// characters, so 3 of "hijkl" still fit under 10.
TEST(StrConcat, AppendsWithinTheMaximum) {
  struct Case {
    const char* target;
    int32_t max;
    const char* a;
    const char* b;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"abc", 10, "defg", "hijkl", "abcdefghij"},        // cut inside the second text
      {"abc", 10, "defg", "hij", "abcdefghij"},          // exactly the maximum
      {"abc", 10, "de", nullptr, "abcde"},               // one text
      {"abcdefghijkl", 10, "x", nullptr, "abcdefghij"},  // a longer target is cut
      {"", 3,
       "ab\xFF"
       "cd",
       "ef", "abe"},  // each text ends at 0xFF
      {"abc", 0, "x", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const size_t room = static_cast<size_t>(c.max) + 1;
    // The start text may be longer than the maximum allows: 12 characters under a maximum of 10
    // need 13 bytes, not 11.
    Guarded g(std::max(room, std::strlen(c.target) + 1), c.target);
    // The closing nullptr ends the argument list. str_concat reads pointers until it meets a null
    // one and would otherwise run past its arguments.
    char* r = c.b ? string::str_concat(c.max, g.data(), c.a, c.b, nullptr)
                  : string::str_concat(c.max, g.data(), c.a, nullptr);
    EXPECT_EQ(r, g.data());
    EXPECT_STREQ(g.data(), c.expected);
    // A start text that reaches beyond the room puts its own letters where the guard would be.
    // With 12 letters and a room of 11, index 11 holds 'l' from the start, so the check would fail
    // without any stray write.
    if (room > std::strlen(c.target)) {
      EXPECT_TRUE(g.guard_intact(room));
    }
  }
}

TEST(StrConcat, NoLimitAndNegativeMaximum) {
  // The zero filling makes the target an empty text, which str_concat needs because it measures
  // the target first. Two parts of 35000 pass 65535 and show that 0xFFFF sets no limit.
  std::vector<char> big(70010, '\0');
  const std::string part(35000, 'y');
  string::str_concat(0xFFFF, big.data(), part.c_str(), part.c_str(), nullptr);
  EXPECT_EQ(std::strlen(big.data()), 70000u);

  char kept[8] = "abc";
  // str_concat returns on a negative maximum before converting it to size_t, where -1 would become
  // a huge one.
  string::str_concat(-1, kept, "def", nullptr);
  EXPECT_STREQ(kept, "abc");
}

TEST(StrConcat, LockedRecordsMessage) {
  // The final-close message: a heading, then CR LF and each record id.
  char text[400] = "";
  char id[24];
  string::str_concat(399, text, "Records remain locked on exit", nullptr);
  // str_from_llong returns the buffer it filled, so it can stand as an argument. This call goes on
  // from the text of the one before, and 399 bounds the total, leaving one byte of the 400 for the
  // NUL.
  string::str_concat(399, text, "\r\n", string::str_from_llong(4242, 0, id), nullptr);
  EXPECT_STREQ(text, "Records remain locked on exit\r\n4242");
}

// For "  a b  " the front scan stops at 2 and the back scan at 5, so 3 characters move to the
// front. With blanks only, the front scan uses up the text and the NUL goes to index 0.
TEST(StrTrim, RemovesBlanksOnBothEnds) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"  a b  ", "a b"}, {"", ""}, {"    ", ""}, {"x", "x"}, {"\ta ", "\ta"}, {"STATION1 ", "STATION1"}};
  for (const auto& [in, out] : cases) {
    char buf[32];
    std::strcpy(buf, in);
    EXPECT_EQ(string::str_trim(buf), buf);
    EXPECT_STREQ(buf, out) << '"' << in << '"';
  }
}

TEST(StrReplaceChar, EveryOccurrenceOrCutAtTheFirst) {
  char dims[40] = "10|20|900|700|0|800|550|1";
  string::str_replace_char(dims, '|', 0xFF);
  EXPECT_STREQ(dims,
               "10\xFF"
               "20\xFF"
               "900\xFF"
               "700\xFF"
               "0\xFF"
               "800\xFF"
               "550\xFF"
               "1");
  char cut[16] = "name;comment";
  // A replacement of 0 turns the first match into the end of the text, and str_replace_char must
  // stop there: going on would walk past the new NUL.
  string::str_replace_char(cut, ';', 0);
  EXPECT_STREQ(cut, "name");
  char none[8] = "abc";
  string::str_replace_char(none, 'z', 'y');
  EXPECT_STREQ(none, "abc");
}

TEST(StrLen, StopsAtNulOrElementMark) {
  EXPECT_EQ(string::str_len("abc"), 3u);
  EXPECT_EQ(string::str_len(""), 0u);
  EXPECT_EQ(string::str_len("prog\xFFnowait"), 4u);
}

// The limit counts characters from the start, and 0 means the whole text. In "a.b.c" a limit of 3
// covers "a.b", so the dot at 2 is the last one seen; a limit of 1 covers no dot.
TEST(StrFindCharLast, PositionOfTheLastOccurrence) {
  struct Case {
    const char* text;
    char ch;
    uint32_t limit;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"C:\\VARNO\\USER.CFG", '.', 0, 14},
      {"a.b.c", '.', 0, 4},
      {"a.b.c", '.', 3, 2},  // only the first three characters
      {"a.b.c", '.', 1, 0},
      {"abc", '.', 0, 0},
      {"", '.', 0, 0},
      {"/data/co/db", '/', 0, 9},
  };
  for (const Case& c : cases)
    EXPECT_EQ(string::str_find_char_last(c.text, static_cast<uint8_t>(c.ch), c.limit), c.expected)
        << c.text << " limit " << c.limit;
}

// In "xBRENLOW" seven letters match from position 2 before the text ends, with the final E of the
// part still open, so the attempt fails and the result is 0.
TEST(StrFindNocase, PositionIgnoringCase) {
  struct Case {
    const char* text;
    const char* part;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"SOFTWARE\\Brenlowe\\VARNO", "BRENLOWE", 10},
      {"brenlowe", "BRENLOWE", 1},
      {"xBRENLOW", "BRENLOWE", 0},  // the part runs past the end
      {"abc", "d", 0},
      {"abcabc", "CA", 3},
      {"abc", "", 1},  // an empty part is found at the start
      {"", "a", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(string::str_find_nocase(c.text, c.part), c.expected) << c.text;
}

// The count is compared with what is left and not added to the position, so a large one cannot
// overflow. For "abcdef" at 5 with 10, two characters remain and two are deleted; the NUL moves
// along with the tail.
TEST(StrDeleteInsert, EditInPlaceWithOneBasedPositions) {
  struct Case {
    const char* text;
    uint32_t pos;
    uint32_t count;
    const char* expected;
  };
  const std::vector<Case> deletes = {
      {"Press [F2] now", 7, 4, "Press  now"},
      {"abcdef", 1, 2, "cdef"},
      {"abcdef", 5, 10, "abcd"},  // runs past the end
      {"abcdef", 6, 1, "abcde"},
      {"abcdef", 7, 1, "abcdef"},  // past the end
      {"abcdef", 0, 3, "abcdef"},  // 0 = not found
      {"abcdef", 2, 0, "abcdef"},
  };
  for (const Case& c : deletes) {
    char buf[32];
    std::strcpy(buf, c.text);
    EXPECT_EQ(string::str_delete(buf, c.pos, c.count), buf);
    EXPECT_STREQ(buf, c.expected) << c.text << " at " << c.pos;
  }

  // In str_insert a maximum of 0 means no limit, as 0xFFFF does, whereas str_copy_max takes 0 as
  // room for the NUL alone. With 8, "XYZ" in "abcdef" makes 9 characters and loses the last.
  struct Ins {
    const char* inserted;
    const char* text;
    uint32_t pos;
    uint16_t max;
    const char* expected;
  };
  const std::vector<Ins> inserts = {
      {"F2=Save ", "Press  now", 7, 0, "Press F2=Save  now"},
      {"Paid,", "remark", 1, 0, "Paid,remark"},
      {"!", "abc", 4, 0, "abc!"},           // after the last character
      {"!", "abc", 99, 0, "abc!"},          // past the end appends
      {"!", "abc", 0, 0, "abc"},            // 0 = not found
      {"XYZ", "abcdef", 3, 8, "abXYZcde"},  // cut at max
      {"XYZ", "abcde", 3, 8, "abXYZcde"},   // exactly max
      {"XY", "abc", 2, 0xFFFF, "aXYbc"},    // no limit
  };
  for (const Ins& c : inserts) {
    SCOPED_TRACE(c.expected);
    // Rows without a limit give no size to derive, so they get 32 bytes; their longest result has
    // 18 characters. The others get exactly max + 1 before the guard.
    const size_t room = c.max && c.max != 0xFFFF ? c.max + 1u : 32u;
    Guarded g(room, c.text);
    EXPECT_EQ(string::str_insert(c.inserted, g.data(), c.pos, c.max), g.data());
    EXPECT_STREQ(g.data(), c.expected);
    EXPECT_TRUE(g.guard_intact(room));
  }

  char self[32] = "abc";
  // str_insert copies the inserted text before it writes, so the source still reads "abc" while
  // the target changes: "a", then "abc", then "bc".
  string::str_insert(self, self, 2, 0);  // the inserted text is the text itself
  EXPECT_STREQ(self, "aabcbc");
}

}  // namespace
