// The body accessors the record library uses directly.
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <store/body.h>
#include "field_exports.h"
#include "record_fixture.h"

namespace {
using namespace store;
using fieldtest::Record;

// Drives the body functions on fresh record buffers and checks the outcome both through the
// accessors and through checked_entries, which reads the raw image bytes. keys walks the entries
// in stored order, so sorting is tested along with content. Some records are filled by body::put
// and some by the field calls; both work on one image of a 24-byte header, the fixed area and
// 8-byte aligned entries.
class BodyTest : public testkit::RuntimeTest {};

std::vector<std::pair<int, int>> keys(MMD* m) {
  std::vector<std::pair<int, int>> out;
  for (EntryHead* e = body::first(m); e; e = body::next(m, e)) out.emplace_back(e->kind, e->number);
  return out;
}

TEST_F(BodyTest, PutFindRemoveKeepOrder) {
  Record r;
  // Put in an order other than the sorted one: text 9 has to go in front of the relation entry,
  // bytes 2 between the two, and text 3 to the front. The text lengths count the NUL.
  ASSERT_NE(body::put(r, ENTRY_RELATIONS, 1, "12345678", 8), nullptr);
  ASSERT_NE(body::put(r, ENTRY_TEXT, 9, "nine", 5), nullptr);
  ASSERT_NE(body::put(r, ENTRY_BYTES, 2, "\0\1\2", 3), nullptr);
  ASSERT_NE(body::put(r, ENTRY_TEXT, 3, "three", 6), nullptr);
  EXPECT_EQ(keys(r), (std::vector<std::pair<int, int>>{{1, 3}, {1, 9}, {2, 2}, {3, 1}}));
  fieldtest::checked_entries(r);

  // A longer and a shorter payload in the middle.
  ASSERT_NE(body::put(r, ENTRY_TEXT, 9, "nine, now longer", 17), nullptr);
  EXPECT_STREQ(body::text(r, 9, 0), "nine, now longer");
  fieldtest::checked_entries(r);
  ASSERT_NE(body::put(r, ENTRY_TEXT, 9, "9", 2), nullptr);
  fieldtest::checked_entries(r);
  // The relation entry sorts last, so both size changes of text 9 moved it: payloads of 5, 17 and
  // 2 bytes take 8, 24 and 8 once padded.
  EXPECT_EQ(std::memcmp(body::payload(body::find(r, ENTRY_RELATIONS, 1)), "12345678", 8), 0);

  body::remove(r, ENTRY_TEXT, 9);
  EXPECT_EQ(body::find(r, ENTRY_TEXT, 9), nullptr);
  EXPECT_EQ(keys(r), (std::vector<std::pair<int, int>>{{1, 3}, {2, 2}, {3, 1}}));
  body::remove(r, ENTRY_TEXT, 9);  // absent: nothing happens
  // Null here means removed, not failed. A caller that reads null as failure, as store_values
  // does, has to deal with the empty case before calling put.
  EXPECT_EQ(body::put(r, ENTRY_RELATIONS, 1, "x", 0), nullptr);  // length 0 removes
  EXPECT_EQ(keys(r), (std::vector<std::pair<int, int>>{{1, 3}, {2, 2}}));
  fieldtest::checked_entries(r);

  // A payload taken from the record itself, long enough that the buffer
  // has to grow to take the copy. AddressSanitizer's allocator always moves a
  // grown block; others may grow it in place.
  const std::string long_text(600, 'L');
  ASSERT_NE(body::put(r, ENTRY_TEXT, 3, long_text.c_str(), uint32_t(long_text.size() + 1)), nullptr);
  [[maybe_unused]] const char* const before = r.get()->cursor;
  const uint32_t used_before = fieldtest::raw_header(r).used;
  EntryHead* three = body::find(r, ENTRY_TEXT, 3);
  // The source lies in the buffer being changed: text 1 sorts before text 3, so the insertion
  // shifts the source even if the block stays where it is. `three` is stale afterwards, hence the
  // lookups by number below.
  ASSERT_NE(body::put(r, ENTRY_TEXT, 1, body::payload(three), three->length), nullptr);
  EXPECT_GT(fieldtest::raw_header(r).used, used_before + 600);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_NE(r.get()->cursor, before);
#endif
  EXPECT_EQ(std::string(body::text(r, 1, 0)), long_text);
  EXPECT_EQ(std::string(body::text(r, 3, 0)), long_text);
  fieldtest::checked_entries(r);
}

TEST_F(BodyTest, ClearKeepsTheFixedLength) {
  Record r;
  const uint32_t v = 0xFFFFFFFF;
  ASSERT_EQ(field::fld_put(r, -12, 4, &v), 1);
  ASSERT_EQ(field::fld_put(r, 1, 0, "text"), 1);
  ASSERT_EQ(field::fld_put_rel(r, 1, 1, 1, 1), 1);
  body::clear(r);
  EXPECT_EQ(body::first(r), nullptr);
  EXPECT_EQ(fieldtest::raw_header(r).fixed_len, 12u);
  // The area's end is not rounded up: 36, not 40, since padding counts only when an entry follows
  // it.
  EXPECT_EQ(fieldtest::raw_header(r).used, 24u + 12u);
  const auto* area = reinterpret_cast<const uint8_t*>(r.get()->cursor) + 24;
  EXPECT_EQ(std::vector<uint8_t>(area, area + 12), std::vector<uint8_t>(12, 0));
  fieldtest::checked_entries(r);
}

TEST_F(BodyTest, FixedLengthChanges) {
  Record r;
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(field::fld_put(r, -10, 10, bytes), 1);
  ASSERT_EQ(field::fld_put(r, 2, 0, "entry"), 1);
  ASSERT_TRUE(body::set_fixed_len(r, 4));  // cut: bytes 4.. dropped, entries move down
  EXPECT_EQ(fieldtest::raw_header(r).fixed_len, 4u);
  EXPECT_STREQ(body::text(r, 2, 0), "entry");
  fieldtest::checked_entries(r);
  ASSERT_TRUE(body::set_fixed_len(r, 10));  // what comes back is zero
  const auto* area = reinterpret_cast<const uint8_t*>(r.get()->cursor) + 24;
  // Bytes 4 to 9 would read 5 to 10 if the cut had left the old data for the growth to uncover.
  EXPECT_EQ(std::vector<uint8_t>(area, area + 10), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
  EXPECT_STREQ(body::text(r, 2, 0), "entry");
  fieldtest::checked_entries(r);
  EXPECT_FALSE(body::set_fixed_len(r, 4097));
  EXPECT_EQ(fieldtest::raw_header(r).fixed_len, 10u);

  // Without leave to grow, a field past the area is not there.
  EXPECT_EQ(body::fixed(r, -12, 2, false), nullptr);
  EXPECT_NE(body::fixed(r, -10, 2, false), nullptr);
  EXPECT_EQ(fieldtest::raw_header(r).fixed_len, 10u);
}

TEST_F(BodyTest, TextWithoutItsNulIsNotRead) {
  Record r;
  EntryHead* e = body::put(r, ENTRY_TEXT, 4, "abcd", 4);  // no NUL: not a sound text
  ASSERT_NE(e, nullptr);
  // put took the four bytes as they are; the missing NUL is noticed on reading, which gives an
  // empty text although the entry exists.
  EXPECT_STREQ(body::text(r, 4, 0), "");
  EXPECT_STREQ(body::text(r, 4, 1), "");
  EXPECT_EQ(body::text_count(r, 4), 0);
}

TEST_F(BodyTest, UnsoundHeaderIsLeftAlone) {
  Record r;
  ASSERT_EQ(field::fld_put(r, 1, 0, "x"), 1);
  auto* h = store::header(r);
  const uint32_t used = h->used;
  h->used = prefix(r)->capacity + 100;  // claims more than the buffer holds
  EXPECT_EQ(body::first(r), nullptr);
  EXPECT_EQ(body::put(r, ENTRY_TEXT, 2, "y", 2), nullptr);
  EXPECT_STREQ(field::fld_get(r, 1, 0), "");
  EXPECT_EQ(field::fld_put(r, 1, 0, "z"), 0);
  h->used = used;
  // With the true size back the old text is still there, so the refused put did not replace it.
  EXPECT_STREQ(field::fld_get(r, 1, 0), "x");
}

}  // namespace
