// Elastic text fields: elements, gaps, marks, inserts and deletes, walks,
// copies from the same record, and bytes values.
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "field_exports.h"
#include "record_fixture.h"

namespace {
using namespace field;
using fieldtest::Record;
using fieldtest::str;

// Kept as a separate string because a hex escape takes in every hex digit after it: "\xFFbb" would
// not be a mark followed by "bb".
const std::string FF = "\xFF";

// How element k of a field reads: its text, a present but empty element
// (first byte 0xFF), or an absent one (empty text).
std::string describe(const char* p) {
  // The first byte is enough to tell the cases apart. In "a" plus two marks, element 2 starts on
  // the second mark and so is present but empty, while element 3 starts on the NUL and is absent.
  if (!p) return "<null>";
  if (uint8_t(p[0]) == 0xFF) return "<empty>";
  if (!p[0]) return "<absent>";
  // fld_get returns a pointer into the whole field text, so an element other than the last runs on
  // into the next one; the copy has to stop at the mark.
  std::string s;
  while (*p && uint8_t(*p) != 0xFF) s += *p++;
  return s;
}

struct TextCase {
  const char* name;
  std::function<void(MMD*)> ops;  // applied to field 7 of a new record
  // Compared with its marks, so a missing or surplus mark at the end fails even when the elements
  // read the same.
  std::string whole;              // element 0, exactly
  std::vector<std::string> elements;  // elements 1..n as describe() gives them
};

class TextTest : public testkit::RuntimeTest {};

TEST_F(TextTest, ElementSemantics) {
  const std::vector<TextCase> cases = {
      {"one element", [](MMD* r) { fld_put(r, 7, 1, "abc"); }, "abc", {"abc"}},
      {"whole field with marks", [](MMD* r) { fld_put(r, 7, 0, ("a" + FF + "bb" + FF + "c").c_str()); },
       "a" + FF + "bb" + FF + "c", {"a", "bb", "c"}},
      {"element 0 empty empties the field",
       [](MMD* r) {
         fld_put(r, 7, 0, ("a" + FF + "b").c_str());
         // An empty whole text becomes an empty element list, and storing that removes the entry.
         // An empty text put as element 1 leaves one empty element instead.
         fld_put(r, 7, 0, "");
       },
       "", {}},
      {"gap filled with empty elements", [](MMD* r) { fld_put(r, 7, 3, "x"); }, FF + FF + "x",
       {"<empty>", "<empty>", "x"}},
      {"empty last element kept",
       [](MMD* r) {
         fld_put(r, 7, 1, "a");
         // The list is {"a", ""}. Joining adds one more mark when the last element is empty;
         // without it the text would be "a" and one mark, which splits back into "a" alone.
         fld_put(r, 7, 2, "");
       },
       "a" + FF + FF, {"a", "<empty>"}},
      {"single empty element", [](MMD* r) { fld_put(r, 7, 1, ""); }, FF, {"<empty>"}},
      {"element text ends at a mark", [](MMD* r) { fld_put(r, 7, 2, ("ab" + FF + "zz").c_str()); }, FF + "ab",
       {"<empty>", "ab"}},
      {"trailing mark of a whole text only ends it", [](MMD* r) { fld_put(r, 7, 0, ("a" + FF).c_str()); }, "a",
       {"a"}},
      {"whole text of one empty element", [](MMD* r) { fld_put(r, 7, 0, FF.c_str()); }, FF, {"<empty>"}},
      {"whole text ending in an empty element", [](MMD* r) { fld_put(r, 7, 0, ("a" + FF + FF).c_str()); },
       "a" + FF + FF, {"a", "<empty>"}},
      {"element replaced",
       [](MMD* r) {
         fld_put(r, 7, 0, ("a" + FF + "b" + FF + "c").c_str());
         // Only the second list item is replaced; the longer text is then joined and stored as a
         // whole.
         fld_put(r, 7, 2, "BBB");
       },
       "a" + FF + "BBB" + FF + "c", {"a", "BBB", "c"}},
      {"element emptied in the middle",
       [](MMD* r) {
         fld_put(r, 7, 0, ("a" + FF + "b" + FF + "c").c_str());
         // An empty element in the middle needs no extra mark, since the marks on both sides
         // already show it.
         fld_put(r, 7, 2, "");
       },
       "a" + FF + FF + "c", {"a", "<empty>", "c"}},
      {"delete moves later elements up",
       [](MMD* r) {
         fld_put(r, 7, 0, ("a" + FF + "b" + FF + "c").c_str());
         fld_del(r, 7, 2);
       },
       "a" + FF + "c", {"a", "c"}},
      {"delete leaving an empty last element",
       [](MMD* r) {
         fld_put(r, 7, 0, ("a" + FF + FF + "c").c_str());
         // Deleting "c" leaves {"a", ""}, whose last element is now empty, so the join adds a
         // closing mark.
         fld_del(r, 7, 3);
       },
       "a" + FF + FF, {"a", "<empty>"}},
      {"delete past the count changes nothing",
       [](MMD* r) {
         fld_put(r, 7, 1, "a");
         // Element 4 is beyond the count of 1, so the call returns 1 before storing anything.
         // Unlike a put, it fills no gap.
         fld_del(r, 7, 4);
       },
       "a", {"a"}},
      {"deleting the only element removes the field",
       [](MMD* r) {
         fld_put(r, 7, 1, "a");
         // The list becomes empty, so the entry itself goes and the count is 0.
         fld_del(r, 7, 1);
       },
       "", {}},
      {"add before the first",
       [](MMD* r) {
         fld_put(r, 7, 0, ("a" + FF + "b").c_str());
         fld_add_before(r, 7, 1, "z");
       },
       "z" + FF + "a" + FF + "b", {"z", "a", "b"}},
      {"add before 0 is before the first",
       [](MMD* r) {
         fld_put(r, 7, 1, "a");
         // fld_add_before raises element 0 to 1, so both numbers insert at the front.
         fld_add_before(r, 7, 0, "z");
       },
       "z" + FF + "a", {"z", "a"}},
      {"add before an element past the count",
       [](MMD* r) {
         fld_put(r, 7, 1, "a");
         // The list is first extended to three elements, {"a", "", ""}, and "z" then goes in as
         // the fourth.
         fld_add_before(r, 7, 4, "z");
       },
       "a" + FF + FF + FF + "z", {"a", "<empty>", "<empty>", "z"}},
      {"add before into an absent field", [](MMD* r) { fld_add_before(r, 7, 1, "z"); }, "z", {"z"}},
      {"add after in the middle",
       [](MMD* r) {
         fld_put(r, 7, 0, ("a" + FF + "b").c_str());
         fld_add_after(r, 7, 1, "z");
       },
       "a" + FF + "z" + FF + "b", {"a", "z", "b"}},
      {"add after the last appends",
       [](MMD* r) {
         fld_put(r, 7, 0, ("a" + FF + "b").c_str());
         // Inserts at position 3, which is the count plus one, so there is no gap to fill.
         fld_add_after(r, 7, 2, "z");
       },
       "a" + FF + "b" + FF + "z", {"a", "b", "z"}},
      {"add after an element past the count",
       [](MMD* r) {
         fld_put(r, 7, 1, "a");
         // After element 2 means position 3. The list has one element, so it is extended to two
         // and "z" becomes the third.
         fld_add_after(r, 7, 2, "z");
       },
       "a" + FF + FF + "z", {"a", "<empty>", "z"}},
      {"add an empty element in the middle",
       [](MMD* r) {
         fld_put(r, 7, 0, ("a" + FF + "b").c_str());
         fld_add_before(r, 7, 2, "");
       },
       "a" + FF + FF + "b", {"a", "<empty>", "b"}},
      {"inserted text ends at a mark",
       [](MMD* r) {
         fld_put(r, 7, 1, "a");
         // An insert adds exactly one element: its text is cut at the first mark and "c" is
         // dropped.
         fld_add_after(r, 7, 1, ("b" + FF + "c").c_str());
       },
       "a" + FF + "b", {"a", "b"}},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    ASSERT_NE(r.get(), nullptr);
    fld_put(r, 8, 1, "neighbour");  // a field after it, which must survive
    // Fields 6 and 8 lie on either side of field 7 by number and are stored first, so the changes
    // to field 7 happen with both present.
    fld_put(r, 6, 1, "before");
    c.ops(r);
    EXPECT_EQ(store::last_error(), store::ERR_NONE);
    EXPECT_EQ(str(fld_get(r, 7, 0)), c.whole);
    EXPECT_EQ(fld_count(r, 7), c.elements.size());
    for (size_t k = 1; k <= c.elements.size(); ++k)
      EXPECT_EQ(describe(fld_get(r, 7, uint16_t(k))), c.elements[k - 1]) << "element " << k;
    // Reading one past the last element gives an empty text, not null and not an error.
    EXPECT_EQ(describe(fld_get(r, 7, uint16_t(c.elements.size() + 1))), "<absent>");
    EXPECT_EQ(str(fld_get(r, 8, 0)), "neighbour");
    EXPECT_EQ(str(fld_get(r, 6, 0)), "before");
    fieldtest::checked_entries(r);
  }
}

TEST_F(TextTest, ReadingAnAbsentFieldChangesNothing) {
  Record r;
  fld_put(r, 2, 1, "x");
  const auto before = fieldtest::image_copy(r);
  EXPECT_EQ(describe(fld_get(r, 3, 0)), "<absent>");
  EXPECT_EQ(describe(fld_get(r, 3, 1)), "<absent>");
  EXPECT_EQ(fld_count(r, 3), 0);
  // The result says whether the record is as asked afterwards. The element is already absent, so
  // this is 1 and nothing is stored.
  EXPECT_EQ(fld_del(r, 3, 1), 1);
  EXPECT_EQ(fieldtest::image_copy(r), before);
}

TEST_F(TextTest, NextLineWalksMarksAndStopsAtTheEnd) {
  Record r;
  // Byte offsets: "a" at 0, marks at 1, 4 and 5, "bc" at 2, "d" at 6 and the NUL at 7. The four
  // elements therefore start at 0, 2, 5 and 6.
  const std::string text = "a" + FF + "bc" + FF + FF + "d";
  ASSERT_EQ(fld_put(r, 1, 0, text.c_str()), 1);
  const char* p = fld_get(r, 1, 0);
  const char* nul = p + text.size();
  ASSERT_EQ(*nul, 0);
  EXPECT_EQ(fld_next_line(p, 0, 0), p);
  EXPECT_EQ(fld_next_line(p, 0, 1), p + 2);
  EXPECT_EQ(fld_next_line(p, 0, 2), p + 5);  // the empty third element
  EXPECT_EQ(fld_next_line(p, 0, 3), p + 6);
  // Three steps reach "d" at 6; the fourth finds no mark and stops on the NUL without passing it.
  EXPECT_EQ(fld_next_line(p, 0, 4), nul);
  // The loop also ends at the NUL, so a count far beyond the text never reads past it.
  EXPECT_EQ(fld_next_line(p, 0, 40), nul);
  EXPECT_EQ(fld_next_line(fld_next_line(p, 0, 1), 0, 1), p + 5);
  // Element k is k - 1 lines on from element 1.
  for (uint16_t k = 1; k <= 4; ++k) EXPECT_EQ(fld_next_line(p, 0, k - 1), fld_get(r, 1, k)) << k;

  // Any marked text, also a caller's own copy.
  const std::string copy = "x" + FF + "yy";
  EXPECT_EQ(str(fld_next_line(copy.c_str(), 0, 1)), "yy");
  // Empty and null lines both give an empty text, so a caller can read the result without a null
  // check.
  EXPECT_EQ(str(fld_next_line("", 0, 1)), "");
  EXPECT_EQ(str(fld_next_line(nullptr, 0, 1)), "");
}

TEST_F(TextTest, PutFromTheSameRecord) {
  // A small buffer, so that the stores below move it.
  Record r(5, 0, 64);
  // Far longer than the 64 given to the record, so storing it has to enlarge the buffer.
  const std::string long_text(3000, 'w');
  ASSERT_EQ(fld_put(r, 1, 0, ("hello" + FF + long_text).c_str()), 1);

  // A whole-field copy of an element into a field after it.
  char* stored = fld_put_from(r, 2, 0, fld_get(r, 1, 2));
  // The source pointed into the record being changed. The text is copied before the store, and the
  // returned pointer is looked up afterwards, so it refers to the new place.
  EXPECT_EQ(str(stored), long_text);
  EXPECT_EQ(stored, fld_get(r, 2, 0));

  // Into the same field, ahead of the source.
  stored = fld_put_from(r, 1, 1, fld_get(r, 1, 2));
  // Element 1 is followed by element 2 in the same text, so the comparison has to stop at the
  // mark.
  EXPECT_EQ(describe(stored), long_text);
  EXPECT_EQ(stored, fld_get(r, 1, 1));
  // "hello" was element 1 and has been replaced, while the source, element 2, stays as it was.
  EXPECT_EQ(str(fld_get(r, 1, 0)), long_text + FF + long_text);

  // Into a field before the source, which moves the source.
  stored = fld_put_from(r, 1, 3, fld_get(r, 2, 0));
  EXPECT_EQ(describe(stored), long_text);
  EXPECT_EQ(fld_count(r, 1), 3);
  // Field 1 grew in front of the source, yet the source field must still hold its full text.
  EXPECT_EQ(str(fld_get(r, 2, 0)), long_text);

  // Adds and element puts from the record itself.
  EXPECT_EQ(fld_add_before(r, 3, 1, fld_get(r, 2, 0)), 1);
  // Field 4 was absent, so writing element 2 also creates an empty element 1.
  EXPECT_EQ(fld_put(r, 4, 2, fld_get(r, 3, 1)), 1);
  EXPECT_EQ(describe(fld_get(r, 4, 2)), long_text);
  fieldtest::checked_entries(r);
}

// A whole text holds at most 65,535 elements, counted as the element calls
// count them (a last mark only ends the last element); one more is refused.
TEST_F(TextTest, AWholeTextOfTheMostElementsIsStoredAndOneMoreRefused) {
  struct Limit {
    const char* name;
    std::string text;
    int stored;  // 1 stored, 0 refused
    uint16_t count;
  };
  std::string most;  // 65,535 elements "x"
  // The first round adds no mark, so 65,535 elements are joined by 65,534 marks, 131,069 bytes in
  // all.
  for (int i = 0; i < 0xFFFF; ++i) most += i ? FF + "x" : std::string("x");
  // The limit counts marks, plus one when the text does not end in a mark. One closing mark gives
  // 65,535 + 0 and is stored; a second gives 65,536, and so does a mark followed by "y" (65,535 +
  // 1), so both are refused.
  const std::vector<Limit> limits = {
      {"the most elements", most, 1, 0xFFFF},
      {"the most elements and a mark that ends the last", most + FF, 1, 0xFFFF},
      {"one element more, empty", most + FF + FF, 0, 0},
      {"one element more", most + FF + "y", 0, 0},
  };
  for (const Limit& c : limits) {
    SCOPED_TRACE(c.name);
    Record r;
    // Cleared for each case so that a code left by an earlier one cannot pass for this one.
    store::set_error(store::ERR_NONE);
    EXPECT_EQ(fld_put(r, 3, 0, c.text.c_str()), c.stored);
    if (!c.stored) {
      EXPECT_EQ(store::last_error(), store::ERR_BAD_ARGUMENT);
    }
    // A refused text leaves the new record without the field, so the count is 0 rather than that
    // of a shortened text.
    EXPECT_EQ(fld_count(r, 3), c.count);
    if (c.stored) {
      EXPECT_EQ(str(fld_get(r, 3, 0)), most) << "a mark that only ends the last element is not kept";
      // 0xFFFF is the highest number a 16-bit element argument can name, so the last element can
      // still be reached.
      EXPECT_EQ(describe(fld_get(r, 3, 0xFFFF)), "x");
    }
  }
}

TEST_F(TextTest, RefusedCallsLeaveTheRecord) {
  Record r;
  fld_put(r, 1, 1, "keep");
  const auto before = fieldtest::image_copy(r);
  struct Refusal {
    const char* name;
    std::function<int(MMD*)> call;
  };
  // Each call must return 0, set the error code and leave the image as it was. Adding after 0xFFFF
  // asks for position 65,536; the sum is made in size_t, so it exceeds the limit instead of
  // wrapping to 0. Deleting element 0 is refused because that number names the whole field.
  const std::vector<Refusal> refusals = {
      {"put into field 0", [](MMD* m) { return fld_put(m, 0, 1, "x"); }},
      {"put of a null text", [](MMD* m) { return fld_put(m, 1, 1, nullptr); }},
      {"delete of element 0", [](MMD* m) { return fld_del(m, 1, 0); }},
      {"delete in field 0", [](MMD* m) { return fld_del(m, 0, 1); }},
      {"add into a fixed field", [](MMD* m) { return fld_add_before(m, -2, 1, "x"); }},
      {"add of a null text", [](MMD* m) { return fld_add_after(m, 1, 1, nullptr); }},
      {"add after the last element number", [](MMD* m) { return fld_add_after(m, 1, 0xFFFF, "x"); }},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    store::set_error(store::ERR_NONE);
    EXPECT_EQ(c.call(r), 0);
    EXPECT_EQ(store::last_error(), store::ERR_BAD_ARGUMENT);
    EXPECT_EQ(fieldtest::image_copy(r), before);
  }
  EXPECT_EQ(str(fld_get(r, 0, 0)), "");
  EXPECT_EQ(store::last_error(), store::ERR_BAD_ARGUMENT);
  EXPECT_EQ(fld_count(r, 0), 0);
  // A refused fld_put_from returns an empty text, not null, for a field number that is not
  // negative.
  EXPECT_EQ(str(fld_put_from(r, 0, 1, "x")), "");
}

TEST_F(TextTest, BytesValues) {
  Record r;
  // Contains NULs and a 0xFF byte, so the length has to come from the entry and not from scanning
  // for an end or a mark.
  const uint8_t value[] = {0, 1, 0xFF, 0, 'a', 0xFE, 0, 0, 0x80, 9};
  ASSERT_EQ(fld_put_bytes(r, 20, 1, value, sizeof value), 1);
  uint32_t length = 99;
  const void* p = fld_get_bytes(r, 20, 1, &length);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(length, sizeof value);
  EXPECT_EQ(std::memcmp(p, value, sizeof value), 0);
  // Element 0 and 1 both name the value; fld_get hands out the raw bytes.
  EXPECT_EQ(fld_get_bytes(r, 20, 0, &length), p);
  EXPECT_EQ(static_cast<const void*>(fld_get(r, 20, 1)), p);
  EXPECT_EQ(static_cast<const void*>(fld_get(r, 20, 0)), p);
  // A bytes value has no second element: the result is null and the length is reset to 0, not left
  // at its last value.
  EXPECT_EQ(fld_get_bytes(r, 20, 2, &length), nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(fld_count(r, 20), 1);
  EXPECT_EQ(fld_put_bytes(r, 20, 2, value, sizeof value), 0);  // one value per field
  EXPECT_EQ(store::last_error(), store::ERR_BAD_ARGUMENT);

  // A text replaces the bytes value and the other way round.
  ASSERT_EQ(fld_put(r, 20, 0, "text"), 1);
  EXPECT_EQ(str(fld_get(r, 20, 0)), "text");
  auto entries = fieldtest::checked_entries(r);
  // One number holds a single elastic value: storing a text removes the bytes entry and storing
  // bytes removes the text entry.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, store::ENTRY_TEXT);
  ASSERT_EQ(fld_put_bytes(r, 20, 0, value, 3), 1);
  EXPECT_EQ(std::memcmp(fld_get_bytes(r, 20, 1, &length), value, 3), 0);
  EXPECT_EQ(length, 3u);
  entries = fieldtest::checked_entries(r);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].kind, store::ENTRY_BYTES);

  // An element written into a bytes field keeps the value's text as element 1.
  const uint8_t letters[] = {'a', 'b', 0, 'c'};
  ASSERT_EQ(fld_put_bytes(r, 21, 1, letters, sizeof letters), 1);
  // The value is read as one element up to its first NUL, "ab". Storing the list {"ab", "x"} turns
  // the field into text, and the bytes from the NUL on are lost.
  ASSERT_EQ(fld_put(r, 21, 2, "x"), 1);
  EXPECT_EQ(str(fld_get(r, 21, 0)), "ab" + FF + "x");

  // Length 0 empties the field, whatever it held.
  EXPECT_EQ(fld_put_bytes(r, 20, 1, nullptr, 0), 1);
  // Field 21 holds a text by now, so emptying it has to remove the text entry as well as a bytes
  // entry.
  EXPECT_EQ(fld_put_bytes(r, 21, 1, "", 0), 1);
  EXPECT_EQ(fld_get_bytes(r, 20, 1, &length), nullptr);
  EXPECT_EQ(fld_count(r, 21), 0);
  EXPECT_TRUE(fieldtest::checked_entries(r).empty());
  // Null data is accepted only with length 0.
  EXPECT_EQ(fld_put_bytes(r, 20, 1, nullptr, 4), 0);
}

TEST_F(TextTest, BytesOfATextField) {
  Record r;
  ASSERT_EQ(fld_put(r, 1, 0, ("abc" + FF + FF + "de").c_str()), 1);
  uint32_t length = 0;
  const void* p = fld_get_bytes(r, 1, 0, &length);
  EXPECT_EQ(p, fld_get(r, 1, 0));
  EXPECT_EQ(length, 7u);  // the whole text without its NUL
  p = fld_get_bytes(r, 1, 1, &length);
  EXPECT_EQ(p, fld_get(r, 1, 1));
  // For a single element the length stops at its mark, although the pointer leads into the whole
  // text.
  EXPECT_EQ(length, 3u);
  p = fld_get_bytes(r, 1, 2, &length);
  EXPECT_EQ(p, fld_get(r, 1, 2));
  // Length 0 alone does not mean absent: a present empty element gives a pointer and an absent one
  // gives null.
  EXPECT_EQ(length, 0u);  // present but empty
  p = fld_get_bytes(r, 1, 3, &length);
  // The last element ends at the NUL instead of a mark.
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(fld_get_bytes(r, 1, 4, &length), nullptr);  // absent
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(fld_get_bytes(r, 2, 1, &length), nullptr);
}

}  // namespace
