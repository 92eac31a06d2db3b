// Fixed fields: -k with width w is bytes k - w .. k - 1 of the fixed area.
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "field_exports.h"
#include "record_fixture.h"

namespace {
using namespace field;
using fieldtest::Record;

// Writes fixed fields of several widths and compares the raw bytes after the 24-byte header with
// the place each datum should take. The area's length follows the deepest field touched, by a read
// as well as a write, and the entries behind it move along, so texts, bytes and relations are
// stored beside the fixed data and read back after growth. Refused calls must leave the whole
// image byte for byte as it was.
class FixedTest : public testkit::RuntimeTest {};

struct FixedCase {
  int16_t field;
  uint16_t width;
};

TEST_F(FixedTest, WidthsAndPositions) {
  // Field -7 with width 4 is bytes 3 to 6, so a datum need not be aligned. -4096 is the deepest
  // field; with width 8 it takes bytes 4088 to 4095.
  const std::vector<FixedCase> cases = {{-1, 1}, {-2, 2},   {-4, 2},   {-7, 4},     {-8, 8},
                                        {-16, 8}, {-13, 1}, {-100, 4}, {-4096, 8}, {-4096, 1}};
  for (const FixedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "field " << c.field << " width " << c.width);
    Record r;
    ASSERT_EQ(fld_put(r, 3, 1, "text after the fixed area"), 1);
    const uint32_t k = uint32_t(-c.field);

    // Unset: zeros, and the fixed area grows to reach it.
    const char* p = fld_get(r, c.field, c.width);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, c.width), std::string(c.width, '\0'));
    // The read alone sets the length, exactly k and not rounded up: 7 for field -7.
    EXPECT_EQ(fieldtest::raw_header(r).fixed_len, k);

    // Eight different bytes, so a shifted or reversed datum shows. Narrower widths take the first
    // bytes in memory, which the memcpy into expect mirrors.
    const uint64_t value = 0x8877665544332211ull;
    ASSERT_EQ(fld_put(r, c.field, c.width, &value), 1);
    uint64_t back = 0;
    std::memcpy(&back, fld_get(r, c.field, c.width), c.width);
    uint64_t expect = 0;
    std::memcpy(&expect, &value, c.width);
    EXPECT_EQ(back, expect);

    // The raw fixed area: the datum at [k - w, k), zeros elsewhere.
    const auto* area = reinterpret_cast<const uint8_t*>(r.get()->cursor) + 24;
    for (uint32_t i = 0; i < k; ++i) {
      const bool in = i >= k - c.width;
      const uint8_t want = in ? reinterpret_cast<const uint8_t*>(&value)[i - (k - c.width)] : 0;
      EXPECT_EQ(area[i], want) << "byte " << i;
    }
    uint32_t length = 0;
    EXPECT_EQ(fld_get_bytes(r, c.field, c.width, &length), static_cast<const void*>(fld_get(r, c.field, c.width)));
    EXPECT_EQ(length, c.width);
    EXPECT_EQ(std::string(fld_get(r, 3, 0)), "text after the fixed area");
    fieldtest::checked_entries(r);
  }
}

TEST_F(FixedTest, NeighboursStayApartAndTheAreaKeepsItsLength) {
  Record r;
  const uint16_t a = 0x1234, b = 0xABCD;
  const uint32_t c = 0xDEADBEEF;
  ASSERT_EQ(fld_put(r, -2, 2, &a), 1);
  ASSERT_EQ(fld_put(r, -8, 4, &c), 1);
  // Bytes 2 and 3, written last between bytes 0 to 1 and 4 to 7, so a write that is too wide would
  // damage a neighbour.
  ASSERT_EQ(fld_put(r, -4, 2, &b), 1);
  uint16_t ra, rb;
  uint32_t rc;
  std::memcpy(&ra, fld_get(r, -2, 2), 2);
  std::memcpy(&rb, fld_get(r, -4, 2), 2);
  std::memcpy(&rc, fld_get(r, -8, 4), 4);
  EXPECT_EQ(ra, a);
  EXPECT_EQ(rb, b);
  EXPECT_EQ(rc, c);
  // Reading a field inside the area does not change its length.
  EXPECT_EQ(fieldtest::raw_header(r).fixed_len, 8u);
  fld_get(r, -3, 1);
  EXPECT_EQ(fieldtest::raw_header(r).fixed_len, 8u);
  // The datum may come from the record itself.
  ASSERT_EQ(fld_put(r, -40, 2, fld_get(r, -2, 2)), 1);
  // The put grew the area from 8 to 40 bytes while its source lay in that same area; the copy is
  // at bytes 38 and 39.
  std::memcpy(&ra, fld_get(r, -40, 2), 2);
  EXPECT_EQ(ra, a);
}

TEST_F(FixedTest, GrowthMovesTheEntriesIntact) {
  Record r;
  ASSERT_EQ(fld_put(r, 1, 0, "one"), 1);
  ASSERT_EQ(fld_put_rel(r, 1, 1, 0x11111111, 0x22222222), 1);
  const uint8_t bytes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(fld_put_bytes(r, 2, 1, bytes, sizeof bytes), 1);
  // From shallow to deep, so each round grows the area. The first entry starts at 32, then 40,
  // 1024 and 4120: 24 plus the area's length, rounded up to a multiple of 8.
  for (int16_t f : {-3, -9, -1000, -4096}) {
    const uint8_t one = 1;
    ASSERT_EQ(fld_put(r, f, 1, &one), 1);
    EXPECT_EQ(std::string(fld_get(r, 1, 0)), "one");
    EXPECT_EQ(fld_get_rel(r, 1, 1), 0x2222222211111111ull);
    uint32_t length = 0;
    const void* p = fld_get_bytes(r, 2, 1, &length);
    ASSERT_EQ(length, sizeof bytes);
    EXPECT_EQ(std::memcmp(p, bytes, sizeof bytes), 0);
    fieldtest::checked_entries(r);
  }
  for (int16_t f : {-3, -9, -1000, -4096}) EXPECT_EQ(*fld_get(r, f, 1), 1) << f;
}

TEST_F(FixedTest, BadFieldsAreRefused) {
  Record r;
  ASSERT_EQ(fld_put(r, 1, 0, "x"), 1);
  const auto before = fieldtest::image_copy(r);
  const uint64_t value = ~0ull;
  // In turn: two widths larger than k, which would begin before the area; width 0; a field past
  // 4096; and the lowest int16_t, whose negation does not fit the type.
  const std::vector<FixedCase> bad = {{-3, 4}, {-1, 2}, {-8, 0}, {-4097, 8}, {-32768, 2}};
  for (const FixedCase& c : bad) {
    SCOPED_TRACE(testing::Message() << "field " << c.field << " width " << c.width);
    store::set_error(store::ERR_NONE);
    EXPECT_EQ(fld_put(r, c.field, c.width, &value), 0);
    EXPECT_EQ(store::last_error(), store::ERR_BAD_ARGUMENT);
    store::set_error(store::ERR_NONE);
    const char* p = fld_get(r, c.field, c.width);
    ASSERT_NE(p, nullptr);  // an empty value, never null
    EXPECT_EQ(std::string(p, 8), std::string(8, '\0'));
    EXPECT_EQ(store::last_error(), store::ERR_BAD_ARGUMENT);
    uint32_t length = 5;
    EXPECT_EQ(fld_get_bytes(r, c.field, c.width, &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(fld_put_bytes(r, c.field, c.width, &value, 8), 0);
    EXPECT_EQ(fieldtest::image_copy(r), before);
  }
  EXPECT_EQ(fld_put(r, -2, 2, nullptr), 0);
  EXPECT_EQ(fieldtest::image_copy(r), before);
}

TEST_F(FixedTest, PutBytesTakesAtMostTheWidth) {
  Record r;
  const uint8_t eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(fld_put(r, -8, 8, eight), 1);
  const uint8_t two[] = {9, 9};
  ASSERT_EQ(fld_put_bytes(r, -8, 4, two, 2), 1);  // the rest of the width is zeroed
  const uint8_t sevens[] = {7, 7, 7, 7, 7, 7, 7, 7};
  ASSERT_EQ(fld_put_bytes(r, -2, 2, sevens, 8), 1);  // cut to the width
  const auto* area = reinterpret_cast<const uint8_t*>(r.get()->cursor) + 24;
  // Field -8 with width 4 is bytes 4 to 7: 9, 9, then two zeros over the old 7 and 8. Field -2 is
  // bytes 0 and 1, so 3 and 4 stay.
  EXPECT_EQ(std::vector<uint8_t>(area, area + 8), std::vector<uint8_t>({7, 7, 3, 4, 9, 9, 0, 0}));
  EXPECT_EQ(fieldtest::raw_header(r).fixed_len, 8u);
}

}  // namespace
