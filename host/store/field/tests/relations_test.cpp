// Relation fields: 64-bit values kept verbatim, zero elements, the end flag,
// inserts, deletes and the position walk.
#include <cstring>
#include <functional>
#include <vector>
#include <gtest/gtest.h>
#include "field_exports.h"
#include "record_fixture.h"

namespace {
using namespace field;
using fieldtest::Record;

// Both 32-bit halves of this value are 0xFFFFFFFF, so a sign or a bit lost in either half on the
// way in or out would show.
constexpr uint64_t kAllOnes = ~0ull;

// The id goes in as two halves, low first: 0x8000000000000001 is passed as 1 and 0x80000000. A
// failed ASSERT here returns from this helper only, and the calling test goes on.
void put(MMD* r, int16_t f, uint16_t e, uint64_t id) {
  ASSERT_EQ(fld_put_rel(r, f, e, uint32_t(id), uint32_t(id >> 32)), 1);
}

// The field's values as fld_get_rel_end walks them, element 1 up to the end flag.
std::vector<uint64_t> walk(MMD* r, int16_t f) {
  std::vector<uint64_t> out;
  // The bound ends the loop even if the end flag never gets set.
  for (uint16_t e = 1; e < 1000; ++e) {
    // Starts nonzero so that fld_get_rel_end has to clear it for a present element. Left
    // untouched, it would end the walk early and the count check below would fail.
    uint16_t end = 7;
    const uint64_t id = fld_get_rel_end(r, f, e, &end);
    if (end) {
      EXPECT_EQ(id, 0u);
      break;
    }
    out.push_back(id);
  }
  // The walk and the count must agree, so a zero element has to be counted like any other.
  EXPECT_EQ(fld_count_rels(r, f), out.size());
  return out;
}

struct RelCase {
  const char* name;
  // Must keep to relation field 4: the loop below reads the result there and expects fields 3 and
  // 5 unchanged.
  std::function<void(MMD*)> ops;  // on relation field 4
  std::vector<uint64_t> values;
};

class RelationTest : public testkit::RuntimeTest {};

TEST_F(RelationTest, ElementSemantics) {
  // Inserting past the count fills the gap with zeros first. From {5}, adding 9 before element 3
  // makes element 2 zero and gives {5, 0, 9}; in an absent field, adding after element 2 makes 9
  // the third. The last two arguments of the add calls are the low and high halves, so 9 and 1
  // give 0x100000009.
  const std::vector<RelCase> cases = {
      {"first value through element 0", [](MMD* r) { put(r, 4, 0, 5); }, {5}},
      {"append", [](MMD* r) { put(r, 4, 1, 5); put(r, 4, 2, 6); }, {5, 6}},
      {"zero appended stays an element", [](MMD* r) { put(r, 4, 1, 5); put(r, 4, 2, 0); }, {5, 0}},
      {"zero stored clears the element and keeps it", [](MMD* r) { put(r, 4, 1, 5); put(r, 4, 2, 6); put(r, 4, 1, 0); },
       {0, 6}},
      {"gap filled with zeros", [](MMD* r) { put(r, 4, 1, 5); put(r, 4, 4, 8); }, {5, 0, 0, 8}},
      {"values kept verbatim", [](MMD* r) { put(r, 4, 1, kAllOnes); put(r, 4, 2, 0x8000000000000001ull); },
       {kAllOnes, 0x8000000000000001ull}},
      {"delete moves up", [](MMD* r) { put(r, 4, 1, 5); put(r, 4, 2, 6); put(r, 4, 3, 7); fld_del_rel(r, 4, 2); },
       {5, 7}},
      {"delete element 0 is the first", [](MMD* r) { put(r, 4, 1, 5); put(r, 4, 2, 6); fld_del_rel(r, 4, 0); }, {6}},
      {"delete past the count", [](MMD* r) { put(r, 4, 1, 5); fld_del_rel(r, 4, 3); }, {5}},
      {"delete the last removes the field", [](MMD* r) { put(r, 4, 1, 5); fld_del_rel(r, 4, 1); }, {}},
      {"add before the first", [](MMD* r) { put(r, 4, 1, 5); fld_rel_add_before(r, 4, 1, 9, 0); }, {9, 5}},
      {"add before 0 is before the first", [](MMD* r) { put(r, 4, 1, 5); fld_rel_add_before(r, 4, 0, 9, 0); }, {9, 5}},
      {"add before past the count", [](MMD* r) { put(r, 4, 1, 5); fld_rel_add_before(r, 4, 3, 9, 0); }, {5, 0, 9}},
      {"add after in the middle", [](MMD* r) { put(r, 4, 1, 5); put(r, 4, 2, 6); fld_rel_add_after(r, 4, 1, 9, 1); },
       {5, 0x100000009ull, 6}},
      {"add after 0 is after the first", [](MMD* r) { put(r, 4, 1, 5); put(r, 4, 2, 6); fld_rel_add_after(r, 4, 0, 9, 0); },
       {5, 9, 6}},
      {"add after past the count", [](MMD* r) { fld_rel_add_after(r, 4, 2, 9, 0); }, {0, 0, 9}},
      {"add into an absent field", [](MMD* r) { fld_rel_add_before(r, 4, 1, 0, 0); }, {0}},
  };
  for (const RelCase& c : cases) {
    SCOPED_TRACE(c.name);
    Record r;
    put(r, 3, 1, 33);  // neighbours that must survive
    put(r, 5, 1, 55);
    ASSERT_EQ(fld_put(r, 4, 1, "a text field 4 apart from relation 4"), 1);
    c.ops(r);
    // Deletes and inserts past the count are accepted calls, so no case may leave an error code.
    EXPECT_EQ(store::last_error(), store::ERR_NONE);
    EXPECT_EQ(walk(r, 4), c.values);
    // Element 0 reads as the first value, which exists only when the field has one.
    if (!c.values.empty()) {
      EXPECT_EQ(fld_get_rel(r, 4, 0), c.values[0]);
    }
    for (size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(fld_get_rel(r, 4, uint16_t(k + 1)), c.values[k]);
    // One past the last reads 0, just as a stored zero does; the end flag is what tells them
    // apart.
    EXPECT_EQ(fld_get_rel(r, 4, uint16_t(c.values.size() + 1)), 0u);
    EXPECT_EQ(walk(r, 3), std::vector<uint64_t>{33});
    EXPECT_EQ(walk(r, 5), std::vector<uint64_t>{55});
    EXPECT_EQ(std::string(fld_get(r, 4, 0)), "a text field 4 apart from relation 4");
    fieldtest::checked_entries(r);
  }
}

TEST_F(RelationTest, EndFlag) {
  Record r;
  uint16_t end = 0;
  EXPECT_EQ(fld_get_rel_end(r, 1, 0, &end), 0u);
  EXPECT_NE(end, 0);  // absent field: past the last at once
  put(r, 1, 1, 0);
  put(r, 1, 2, 12);
  // Preset to the opposite of what is expected, so the call has to write the flag.
  end = 1;
  EXPECT_EQ(fld_get_rel_end(r, 1, 1, &end), 0u);
  EXPECT_EQ(end, 0);  // a zero element is not the end
  EXPECT_EQ(fld_get_rel_end(r, 1, 2, &end), 12u);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(fld_get_rel_end(r, 1, 3, &end), 0u);
  EXPECT_NE(end, 0);
  // The end pointer may be null; the value is still returned.
  EXPECT_EQ(fld_get_rel_end(r, 1, 2, nullptr), 12u);
}

TEST_F(RelationTest, IterGivesPositionsInTheImage) {
  Record r;
  ASSERT_EQ(fld_put(r, 1, 0, "text first"), 1);
  // All eight bytes differ, so a wrong offset or byte order would change the value read back.
  put(r, 2, 1, 0x0102030405060708ull);
  put(r, 2, 2, 0);
  put(r, 2, 3, kAllOnes);
  int16_t field = 2;
  uint16_t element = 0;
  uint16_t end = 0;
  // Positions are byte offsets from this pointer. It is taken after the last put, because a store
  // may move the record.
  const auto* img = reinterpret_cast<const uint8_t*>(r.get()->cursor);
  std::vector<uint64_t> seen;
  uint32_t first = 0;
  // Three values and the call that reports the end take four rounds; the bound only stops a walk
  // that never ends.
  for (int i = 0; i < 10; ++i) {
    const uint32_t pos = fld_rel_iter(r, &field, &element, &end);
    if (end) {
      EXPECT_EQ(pos, 0u);
      break;
    }
    ASSERT_NE(pos, 0u);
    if (!first) first = pos;
    // The values lie side by side, 8 bytes each: first, first + 8, first + 16. The size is read
    // before this value is added to the list.
    EXPECT_EQ(pos, first + 8 * seen.size());
    uint64_t v;
    // Copied out because nothing here guarantees that the position is aligned for a 64-bit read.
    std::memcpy(&v, img + pos, 8);
    seen.push_back(v);
  }
  EXPECT_EQ(seen, (std::vector<uint64_t>{0x0102030405060708ull, 0, kAllOnes}));
  EXPECT_EQ(field, 2);
  // The walk began at element 0, which stood for the first, and leaves the number just past the
  // third value.
  EXPECT_EQ(element, 4);
  // The field's data: its entry head lies just before it.
  const auto entries = fieldtest::checked_entries(r);
  ASSERT_EQ(entries.size(), 2u);
  // The text field is the other entry, at index 0, and the entry head takes 8 bytes between the
  // entry's position and its first value.
  EXPECT_EQ(first, entries[1].pos + 8);

  field = 3;
  element = 1;
  end = 0;
  EXPECT_EQ(fld_rel_iter(r, &field, &element, &end), 0u);  // absent
  EXPECT_NE(end, 0);
  // Reaching the end does not advance the element.
  EXPECT_EQ(element, 1);
  EXPECT_EQ(fld_rel_iter(r, nullptr, &element, &end), 0u);
  EXPECT_EQ(store::last_error(), store::ERR_BAD_ARGUMENT);
}

TEST_F(RelationTest, FieldZeroIsRefused) {
  Record r;
  put(r, 1, 1, 5);
  // The calls below are either refused or only read, so the image must still match this copy at
  // the end.
  const auto before = fieldtest::image_copy(r);
  EXPECT_EQ(fld_put_rel(r, 0, 1, 1, 0), 0);
  EXPECT_EQ(store::last_error(), store::ERR_BAD_ARGUMENT);
  EXPECT_EQ(fld_put_rel(r, -1, 1, 1, 0), 0);
  EXPECT_EQ(fld_rel_add_before(r, 0, 1, 1, 0), 0);
  EXPECT_EQ(fld_rel_add_after(r, 0, 1, 1, 0), 0);
  EXPECT_EQ(fld_del_rel(r, 0, 1), 0);
  uint16_t end = 0;
  EXPECT_EQ(fld_get_rel_end(r, 0, 1, &end), 0u);
  // The flag is set for a refused field too, so a walk over field 0 stops at once.
  EXPECT_NE(end, 0);
  EXPECT_EQ(fld_get_rel(r, 0, 1), 0u);
  EXPECT_EQ(fld_count_rels(r, 0), 0);
  EXPECT_EQ(fieldtest::image_copy(r), before);
}

}  // namespace
