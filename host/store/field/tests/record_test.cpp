// The record as a whole: which record a call names, the size limit, the image
// layout after mixed changes, growth of the buffer, and the layout counts.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <store/body.h>
#include "field_exports.h"
#include "record_fixture.h"
#include "screen_exports.h"

namespace {
using namespace field;
using fieldtest::Record;
using fieldtest::str;

// Tests what the calls share across text, bytes, relation and fixed fields: how null and -1 lead
// to a record through the program state, what a refused call returns, and how one image of limited
// size holds everything. Refusals are checked by return value, error code and, at the size limit,
// an unchanged copy of the image. After mixed changes and growth checked_entries walks the raw
// image, and values are read back by the field calls.
constexpr uint32_t kMaxImage = 999999;  // the block also needs its final zero byte

class RecordTest : public testkit::RuntimeTest {};

TEST_F(RecordTest, RecordZeroAndMinusOne) {
  Record own, opener_rec;
  PWS* opener = screen::scrn_new_pws(nullptr);
  ASSERT_NE(opener, nullptr);
  // Null leads to the data_record of the current state and -1 to that of its parent, so both links
  // have to be set before the calls.
  env.pws()->data_record = own;
  env.pws()->parent = opener;
  opener->data_record = opener_rec;
  MMD* const minus_one = reinterpret_cast<MMD*>(intptr_t(-1));

  ASSERT_EQ(fld_put(nullptr, 1, 0, "screen"), 1);
  ASSERT_EQ(fld_put(minus_one, 1, 0, "opener"), 1);
  EXPECT_EQ(str(fld_get(own, 1, 0)), "screen");
  EXPECT_EQ(str(fld_get(opener_rec, 1, 0)), "opener");
  ASSERT_EQ(fld_put_rel(minus_one, 2, 1, 7, 0), 1);
  EXPECT_EQ(fld_get_rel(opener_rec, 2, 1), 7u);
  EXPECT_EQ(fld_count_rels(own, 2), 0);
  uint32_t length = 0;
  EXPECT_EQ(fld_get_bytes(nullptr, 1, 0, &length), static_cast<const void*>(fld_get(own, 1, 0)));
  // Six bytes: the length reported for a text leaves out its NUL.
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(fld_count(minus_one, 1), 1);

  // Without an opener record, -1 names nothing.
  opener->data_record = nullptr;
  EXPECT_EQ(fld_put(minus_one, 1, 0, "x"), 0);
  EXPECT_EQ(store::last_error(), store::ERR_BAD_ARGUMENT);
  EXPECT_EQ(str(fld_get(minus_one, 1, 0)), "");
  // Both records are freed when the scope ends, so the state must not go on pointing at them.
  env.pws()->parent = nullptr;
  env.pws()->data_record = nullptr;
}

TEST_F(RecordTest, NoRecordGivesEmptyResults) {
  MMD* plain = nucleus::getmod(200);  // a memory module, not a record buffer
  ASSERT_NE(plain, nullptr);
  std::vector<uint8_t> plain_before(plain->data, plain->data + 200);
  MMD* const minus_one = reinterpret_cast<MMD*>(intptr_t(-1));
  // Three ways to have no record: null with no screen record set, -1 with no opener, and a module
  // that is not a record buffer.
  for (MMD* rec : {static_cast<MMD*>(nullptr), minus_one, plain}) {
    SCOPED_TRACE(testing::Message() << "record " << rec);
    const uint64_t v = 1;
    store::set_error(store::ERR_NONE);
    EXPECT_EQ(str(fld_get(rec, 1, 0)), "");
    EXPECT_EQ(store::last_error(), store::ERR_BAD_ARGUMENT);
    const char* fixed = fld_get(rec, -8, 8);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(std::string(fixed, 8), std::string(8, '\0'));
    EXPECT_EQ(fld_put(rec, 1, 0, "x"), 0);
    EXPECT_EQ(fld_put(rec, -8, 8, &v), 0);
    EXPECT_EQ(str(fld_put_from(rec, 1, 0, "x")), "");
    EXPECT_EQ(fld_count(rec, 1), 0);
    EXPECT_EQ(fld_del(rec, 1, 1), 0);
    EXPECT_EQ(fld_add_before(rec, 1, 1, "x"), 0);
    EXPECT_EQ(fld_add_after(rec, 1, 1, "x"), 0);
    uint32_t length = 9;
    EXPECT_EQ(fld_get_bytes(rec, 1, 1, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(fld_put_bytes(rec, 1, 1, "ab", 2), 0);
    EXPECT_EQ(fld_put_rel(rec, 1, 1, 1, 0), 0);
    EXPECT_EQ(fld_get_rel(rec, 1, 1), 0u);
    uint16_t end = 0;
    EXPECT_EQ(fld_get_rel_end(rec, 1, 1, &end), 0u);
    EXPECT_NE(end, 0);
    EXPECT_EQ(fld_count_rels(rec, 1), 0);
    EXPECT_EQ(fld_del_rel(rec, 1, 1), 0);
    EXPECT_EQ(fld_rel_add_before(rec, 1, 1, 1, 0), 0);
    EXPECT_EQ(fld_rel_add_after(rec, 1, 1, 1, 0), 0);
    int16_t field = 1;
    uint16_t element = 1;
    EXPECT_EQ(fld_rel_iter(rec, &field, &element, &end), 0u);
    // Starting at 9 shows that the call writes all three. The sum is taken in int and cannot wrap,
    // so it is 0 only if each of them is.
    uint16_t a = 9, b = 9, n = 9;
    fld_field_counts(rec, &a, &b, &n);
    EXPECT_EQ(a + b + n, 0);
    EXPECT_EQ(store::last_error(), store::ERR_BAD_ARGUMENT);
  }
  EXPECT_EQ(std::vector<uint8_t>(plain->data, plain->data + 200), plain_before);
  nucleus::fremod(plain);
}

TEST_F(RecordTest, SizeLimit) {
  Record r;
  // Header 24, entry head 8: a bytes value of this length fills the image.
  const uint32_t most = kMaxImage - 32;
  // One byte longer than fits: most is 999967, and 24 + 8 + 999967 = 999999. The same vector
  // serves the refused and the accepted put.
  std::vector<uint8_t> big(most + 1, 'b');
  EXPECT_EQ(fld_put_bytes(r, 1, 1, big.data(), most + 1), 0);
  EXPECT_EQ(store::last_error(), store::ERR_TOO_LARGE);
  EXPECT_EQ(fld_count(r, 1), 0);
  ASSERT_EQ(fld_put_bytes(r, 1, 1, big.data(), most), 1);
  EXPECT_EQ(fieldtest::raw_header(r).used, kMaxImage);

  const auto before = fieldtest::image_copy(r);
  const uint16_t two = 2;
  struct Change {
    const char* name;
    int16_t result;
  };
  // The calls run here, in the order written, while the list is built; the loop below only looks
  // at their results. The error code checked after the loop is therefore the one left by the last
  // put.
  const std::vector<Change> changes = {
      {"text", fld_put(r, 2, 1, "x")},
      {"element past the count", fld_put(r, 5, 3, "x")},
      {"insert", fld_add_before(r, 3, 1, "x")},
      {"relation", fld_put_rel(r, 1, 1, 1, 0)},
      {"fixed area growth", fld_put(r, -2, 2, &two)},
      {"longer bytes", fld_put_bytes(r, 1, 1, big.data(), most + 1)},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, 0);
  }
  EXPECT_EQ(store::last_error(), store::ERR_TOO_LARGE);
  EXPECT_EQ(fieldtest::image_copy(r), before);
  // A fixed field read needs the area to grow: refused, an empty value given.
  EXPECT_EQ(std::string(fld_get(r, -2, 2), 2), std::string(2, '\0'));
  EXPECT_EQ(fieldtest::image_copy(r), before);

  // Shrinking is always possible.
  ASSERT_EQ(fld_put_bytes(r, 1, 1, big.data(), 10), 1);
  // With the payload down to 10 bytes used is 42, and the same put that was refused above now
  // fits.
  ASSERT_EQ(fld_put(r, -2, 2, &two), 1);
  fieldtest::checked_entries(r);
}

TEST_F(RecordTest, EntriesStaySortedAndAligned) {
  Record r;
  std::mt19937 rng(12345);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  // Random changes of every kind; the image is checked after each.
  for (int step = 0; step < 600; ++step) {
    // Twelve fields and elements 0 to 4 keep the changes meeting on the same entries; the texts
    // run from empty to 19 characters.
    const int16_t f = int16_t(1 + pick(12));
    const uint16_t e = uint16_t(pick(5));
    const std::string text(size_t(pick(20)), char('a' + pick(26)));
    switch (pick(9)) {
      case 0: fld_put(r, f, e, text.c_str()); break;
      case 1: fld_del(r, f, uint16_t(e + 1)); break;
      case 2: fld_add_before(r, f, e, text.c_str()); break;
      case 3: fld_put_bytes(r, f, 1, text.data(), uint32_t(text.size())); break;
      case 4: fld_put_rel(r, f, e, uint32_t(rng()), uint32_t(rng())); break;
      case 5: fld_del_rel(r, f, e); break;
      case 6: fld_rel_add_after(r, f, e, 1, 2); break;
      case 7: {
        const uint32_t v = rng();
        fld_put(r, int16_t(-(4 + pick(60))), 4, &v);
        break;
      }
      case 8: fld_put(r, f, 0, ""); break;
    }
    const auto entries = fieldtest::checked_entries(r);
    // checked_entries reports without ending the test, so the loop stops itself at the first
    // damaged image and names the step that caused it.
    if (testing::Test::HasFailure()) {
      ADD_FAILURE() << "after step " << step;
      break;
    }
    // Every entry is one the field calls see.
    for (const auto& en : entries) {
      // Relations have a numbering of their own, so the kind picks the call to ask. A text or
      // bytes field that a change has emptied must leave no entry, hence a count above 0.
      if (en.kind == store::ENTRY_RELATIONS)
        EXPECT_EQ(fld_count_rels(r, int16_t(en.number)), en.length / 8);
      else
        EXPECT_GT(fld_count(r, int16_t(en.number)), 0);
    }
  }
}

TEST_F(RecordTest, GrowingBufferKeepsTheData) {
  // Asks for 32 bytes, the header and 8 more. The texts below add up to over 100,000, so the
  // buffer has to grow.
  Record r(5, 0, 32);
  const uint64_t stamp = 0x0123456789ABCDEFull;
  ASSERT_EQ(fld_put(r, -8, 8, &stamp), 1);
  ASSERT_EQ(fld_put(r, 1, 0, "first"), 1);
  ASSERT_EQ(fld_put_rel(r, 1, 1, 0xAAAA, 0xBBBB), 1);
  const char* const start = r.get()->cursor;
  std::vector<std::string> texts;
  for (int f = 2; f <= 120; ++f) {
    texts.push_back(std::string(size_t(100 + f * 13), char('A' + f % 26)));
    ASSERT_EQ(fld_put(r, int16_t(f), uint16_t(f % 3), texts.back().c_str()), 1) << f;
  }
  EXPECT_NE(r.get()->cursor, start);  // the block moved at least once
  // cursor points into the block, 96 bytes from its start, and has to follow when the block moves.
  EXPECT_EQ(r.get()->cursor, r.get()->data + 96);
  uint64_t back = 0;
  std::memcpy(&back, fld_get(r, -8, 8), 8);
  EXPECT_EQ(back, stamp);
  EXPECT_EQ(str(fld_get(r, 1, 0)), "first");
  EXPECT_EQ(fld_get_rel(r, 1, 1), 0x0000BBBB0000AAAAull);
  for (int f = 2; f <= 120; ++f) {
    const uint16_t e = uint16_t(f % 3);
    const char* p = fld_get(r, int16_t(f), e == 0 ? 0 : e);
    // Copying stops at the NUL or at a byte 0xFF. The texts hold only A to Z, so neither can cut
    // one short.
    std::string got;
    while (*p && uint8_t(*p) != 0xFF) got += *p++;
    EXPECT_EQ(got, texts[size_t(f - 2)]) << f;
  }
  fieldtest::checked_entries(r);
}

TEST_F(RecordTest, FieldCounts) {
  Record r;
  uint16_t fixed_len = 9, relations = 9, elastic = 9;
  fld_field_counts(r, &fixed_len, &relations, &elastic);
  EXPECT_EQ(fixed_len, 0);
  EXPECT_EQ(relations, 0);
  EXPECT_EQ(elastic, 0);
  const uint16_t v = 1;
  fld_put(r, -14, 2, &v);
  fld_put(r, 1, 0, "a");
  fld_put(r, 2, 0, "b");
  fld_put_bytes(r, 6, 1, "\0z", 2);
  fld_put_rel(r, 3, 1, 1, 0);
  // Both elements are zero, the first as gap filler, yet the entry stays and makes 9 the highest
  // relation field.
  fld_put_rel(r, 9, 2, 0, 0);
  fld_field_counts(r, &fixed_len, &relations, &elastic);
  EXPECT_EQ(fixed_len, 14);
  EXPECT_EQ(relations, 9);  // the highest relation field present
  EXPECT_EQ(elastic, 6);    // the highest elastic field present, bytes included
  fld_field_counts(r, nullptr, nullptr, &elastic);
  EXPECT_EQ(elastic, 6);
}

}  // namespace
