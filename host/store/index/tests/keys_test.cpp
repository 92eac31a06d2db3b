// Key layouts, comparison and the keys built from records, through the
// engine's key rules and the record library's rec_build_key.
#include <thread>
#include <store/index.h>
#include <store/keys.h>
#include <record/keys.h>
#include "util.h"

namespace ixtest {
namespace {

using store::keys::Layout;

// Follows a key from its definition to the index entry. Raw definition bytes, made by definition()
// or from a parsed schema, go through store::keys::parse into a Layout, which then drives the
// comparison of entries and the building of keys from a record. The later tests use the fixture's
// database to show that rec_build_key gives the same entries as the indexes hold, and that handles
// report matching lengths and element offsets.
struct Seg {
  int16_t field;
  uint16_t attributes, length;
};

// A definition from (field, attributes, length) segments; the key length
// byte is their total unless given.
std::vector<uint8_t> definition(std::vector<Seg> segs, int key_length = -1) {
  // Segment slots past those given stay zero, so an empty list gives a definition with no segments
  // at all.
  std::vector<uint8_t> d(fmt::kIndexDefinition, 0);
  int total = 0;
  for (size_t s = 0; s < segs.size(); ++s) {
    const fmt::KeySegment k{segs[s].field, segs[s].attributes, segs[s].length, 0};
    std::memcpy(&d[fmt::kIndexSegments + 8 * s], &k, 8);
    total += segs[s].length;
  }
  // The length is a single byte, so a total above 255 wraps here. A test that wants another value
  // passes key_length.
  d[fmt::kIndexKeyLength] = uint8_t(key_length >= 0 ? key_length : total);
  return d;
}

TEST(KeyLayoutTest, ReadsDefinitionsAndRefusesBadOnes) {
  Layout l;
  uint8_t dict[fmt::kIndexDefinition];
  store::dictionary_index_definition(1, dict);
  ASSERT_TRUE(store::keys::parse(dict, &l));
  // The name index's key is 30 bytes of name and three 2-byte numbers: kind, owner and number. The
  // number index keeps just those three, hence 6 below.
  EXPECT_EQ(l.length, 36);
  EXPECT_EQ(l.count, 4);
  // Offset 0 means that the layout has no element segment. It can't be mistaken for a real offset,
  // as a definition with the element first is refused.
  EXPECT_EQ(l.element_offset(), 0);
  store::dictionary_index_definition(2, dict);
  ASSERT_TRUE(store::keys::parse(dict, &l));
  EXPECT_EQ(l.length, 6);

  ASSERT_TRUE(store::keys::parse(definition({{3, 8, 6}, {3, 12, 2}, {-2, 2, 2}}).data(), &l));
  // The element number follows the 6 text bytes of the same field, and the total is 6 + 2 + 2 =
  // 10.
  EXPECT_EQ(l.element_offset(), 6);
  EXPECT_EQ(l.element_field, 3);
  EXPECT_EQ(l.length, 10);

  // Each definition breaks one rule. In the last, 200 + 100 = 300 wraps to 44 in a byte, so the
  // length byte given agrees with the wrapped sum and the refusal has to come from the full total.
  // Field -1 is refused for a 2-byte segment, where -2 was accepted above.
  const struct {
    const char* what;
    std::vector<uint8_t> def;
  } bad[] = {
      {"no segments", definition({})},
      {"key length byte differs", definition({{1, 8, 10}}, 12)},
      {"element first", definition({{3, 12, 2}, {3, 8, 6}})},
      {"two element segments", definition({{3, 8, 6}, {3, 12, 2}, {4, 12, 2}})},
      {"element of 4 bytes", definition({{3, 8, 6}, {3, 12, 4}})},
      {"element of a fixed field", definition({{3, 8, 6}, {-2, 12, 2}})},
      {"fixed segment before the area", definition({{-1, 2, 2}})},
      {"key over 255 bytes", definition({{1, 8, 200}, {2, 8, 100}}, 44)},
  };
  // The same Layout is passed again after good parses, so only the return value is looked at, not
  // what a refused definition leaves in it.
  for (const auto& b : bad) EXPECT_FALSE(store::keys::parse(b.def.data(), &l)) << b.what;
}

TEST(KeyLayoutTest, ComparesNumbersAsNumbersAndTextAsBytes) {
  Layout l;
  ASSERT_TRUE(store::keys::parse(definition({{-2, 2, 2}, {1, 8, 3}, {-16, 4, 8}}).data(), &l));
  // The layout takes 2 + 3 + 8 = 13 bytes and the record id follows at 13. Text is copied without
  // its terminator, and the zeros already there pad it to 3 bytes.
  auto key = [](uint16_t a, const char* text, uint64_t b, uint64_t id) {
    std::vector<uint8_t> k(13 + 8, 0);
    std::memcpy(&k[0], &a, 2);
    std::memcpy(&k[2], text, std::strlen(text));
    std::memcpy(&k[5], &b, 8);
    std::memcpy(&k[13], &id, 8);
    return k;
  };
  // Numbers are stored low byte first, so comparing them as bytes would turn several cases round:
  // 255 begins with FF and 1 << 56 with 00, yet the latter is greater. The ids are compared as
  // numbers too: 1 << 40 sorts after 4096, though its second byte is 00 against 10.
  const struct {
    std::vector<uint8_t> a, b;
    int expected;
  } cases[] = {
      {key(1, "", 0, 0), key(256, "", 0, 0), -1},  // as bytes 01 00 would sort after 00 01
      {key(2, "B", 0, 0), key(2, "a", 0, 0), -1},   // bytes: 'B' before 'a'
      {key(2, "ab", 0, 0), key(2, "a", 0, 0), 1},
      {key(2, "a", 1ull << 56, 0), key(2, "a", 255, 0), 1},
      {key(2, "a", ~0ull, 0), key(2, "a", 1, 0), 1},  // unsigned
      {key(2, "a", 5, 4096), key(2, "a", 5, 8192), -1},
      {key(2, "a", 5, 1ull << 40), key(2, "a", 5, 4096), 1},
      {key(7, "xyz", 9, 4096), key(7, "xyz", 9, 4096), 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(store::keys::compare_entries(l, c.a.data(), c.b.data()), c.expected) << i;
    // Swapping the two sides must negate the result exactly, so the comparison has to return -1, 0
    // or 1 and not just any signed value.
    EXPECT_EQ(store::keys::compare_entries(l, c.b.data(), c.a.data()), -c.expected) << i;
  }
  // Keys alone ignore the ids.
  EXPECT_EQ(store::keys::compare_keys(l, key(2, "a", 5, 4096).data(), key(2, "a", 5, 8192).data()), 0);
}

TEST(SchemaElementTest, ElementSegmentsInSchemas) {
  storehub::Schema s;
  storehub::SchemaError e;
  const char* good =
      "file 2 X\n"
      "  fixed code u16 2\n"
      "  elastic phones\n"
      "  index by_phone phones:10 phones:element code\n";
  ASSERT_TRUE(storehub::parse_schema(good, s, e)) << e.text();
  // A reference into s, which the refused schemas further down are parsed into as well, so ix must
  // not be used after them.
  const storehub::SchemaIndex& ix = s.files.at(0).indexes.at(0);
  // 10 bytes of text, 2 for the element number and 2 for the u16 code.
  EXPECT_EQ(ix.key_length, 14);
  ASSERT_EQ(ix.segments.size(), 3u);
  // The first elastic field has number 1, and its element segment names the same field as the text
  // segment before it.
  EXPECT_EQ(ix.segments[1].field, 1);
  EXPECT_EQ(ix.segments[1].attributes, storehub::kSegmentElement);
  EXPECT_EQ(ix.segments[1].length, 2);
  // The definition it gives is one the engine reads, its element at 10.
  uint8_t def[fmt::kIndexDefinition];
  storehub::index_definition_bytes(ix, 2, 1, def);
  Layout l;
  ASSERT_TRUE(store::keys::parse(def, &l));
  EXPECT_EQ(l.element_offset(), 10);

  const struct {
    const char* index;
    const char* reason;
  } bad[] = {
      {"phones:element phones:10", "cannot be the first segment"},
      {"phones:10 phones:element phones:element", "more than one element segment"},
      {"code phones:10 code:element", "needs an elastic or a relation field"},
      {"phones:10 nothing:element", "needs an elastic or a relation field"},
  };
  for (const auto& b : bad) {
    const std::string text = std::string("file 2 X\n  fixed code u16 2\n  elastic phones\n  index i ") + b.index + "\n";
    EXPECT_FALSE(storehub::parse_schema(text.c_str(), s, e)) << b.index;
    // The index is the fourth line of the text: file, fixed, elastic, index.
    EXPECT_EQ(e.line, 4) << b.index;
    EXPECT_NE(e.reason.find(b.reason), std::string::npos) << b.index << ": " << e.reason;
  }
}

class BuildKeyTest : public IndexTest {};

TEST_F(BuildKeyTest, BuildsKeysFromFixedBytesTextAndElements) {
  Layout l;
  // Upper-cased text of field 1, element number and text of field 2, the
  // u16 at -4, 4 bytes of field 9 (a bytes value), a field that is absent.
  ASSERT_TRUE(store::keys::parse(
      definition({{1, 0x2008, 5}, {2, 12, 2}, {2, 8, 4}, {-4, 2, 2}, {9, 8, 4}, {5, 8, 3}}).data(), &l));
  Mod r(record::rec_new_buffer());
  ASSERT_EQ(field::fld_put(r, 1, 0, "abcdefg"), 1);
  // The byte FF separates elements, so two in a row leave an empty one between them: "one", "" and
  // "three". The empty element counts, which makes three keys.
  ASSERT_EQ(field::fld_put(r, 2, 0, "one\xFF" "\xFF" "three"), 1);
  const uint16_t number = 0x1234;
  ASSERT_EQ(field::fld_put(r, -4, 2, &number), 1);
  // The value has a zero in the middle. In the key the segment ends there and is padded, giving x
  // and three zeros, and the "yz" behind it is lost.
  ASSERT_EQ(field::fld_put_bytes(r, 9, 0, "x\0yz", 4), 1);
  ASSERT_EQ(store::keys::key_count(l, r), 3);
  auto built = [&](uint16_t element) {
    // Filled with '?' so that a byte build() fails to write shows up in the comparison.
    std::string k(l.length, '?');
    if (!store::keys::build(l, r, element, reinterpret_cast<uint8_t*>(k.data()))) return std::string("none");
    return k;
  };
  using namespace std::string_literals;
  // The s suffix keeps the zeros inside the literals; a plain C string would stop at the first.
  // The element number and the u16 appear low byte first, so 0x1234 is 34 12.
  EXPECT_EQ(built(1), "ABCDE"s + "\x01\x00"s + "one\0"s + "\x34\x12"s + "x\0\0\0"s + "\0\0\0"s);
  EXPECT_EQ(built(0), built(1));
  EXPECT_EQ(built(2), "ABCDE"s + "\x02\x00"s + "\0\0\0\0"s + "\x34\x12"s + "x\0\0\0"s + "\0\0\0"s);
  // "three" is cut to the segment's 4 bytes. Only the element number and its text differ between
  // the three keys.
  EXPECT_EQ(built(3), "ABCDE"s + "\x03\x00"s + "thre"s + "\x34\x12"s + "x\0\0\0"s + "\0\0\0"s);
  EXPECT_EQ(built(4), "none");

  // A fixed area shorter than a segment reads as zeros past its end.
  Layout far;
  ASSERT_TRUE(store::keys::parse(definition({{-40, 2, 2}}).data(), &far));
  std::string k(2, '?');
  ASSERT_TRUE(store::keys::build(far, r, 1, reinterpret_cast<uint8_t*>(k.data())));
  EXPECT_EQ(k, "\0\0"s);
}

TEST_F(BuildKeyTest, RecBuildKeySetsMoreAndTheMultipleKeyFlag) {
  const uint64_t id = add({"name", 9, 0, {"red", "green"}});
  Mod rec(record::rec_read(db, id));
  ASSERT_TRUE(rec.get());
  Mod by_tag = open(kItem, kByTag);
  Mod by_name = open(kItem, kByName);
  uint8_t key[kKeyBuffer], work[16];
  // more starts at 7 so that the 0 expected after the first call proves that the call wrote it.
  uint16_t element = 1, more = 7;

  // The flag outlives a call, so it is cleared first; a key without elements must then leave it at
  // 0.
  record::multiple_key_flag() = 0;
  ASSERT_EQ(record::rec_build_key(rec, key, by_name, &element, &more, kKeyBuffer, work, sizeof work), 1);
  EXPECT_EQ(more, 0);
  EXPECT_EQ(record::multiple_key_flag(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 12), text_key("name", 12));
  // The record id is appended after the 12 key bytes, which makes the buffer a whole index entry
  // that a look-up can take as it stands.
  uint64_t suffix;
  std::memcpy(&suffix, key + 12, 8);
  EXPECT_EQ(suffix, id);
  // What it built is the entry the index holds.
  EXPECT_EQ(record::rec_find(db, by_name, key), id);

  element = 1;
  ASSERT_EQ(record::rec_build_key(rec, key, by_tag, &element, &more, kKeyBuffer, work, sizeof work), 1);
  // Two tags give two keys, so element 1 reports that another follows and element 2, the last,
  // reports none. Element 3 has no key and the call returns 0.
  EXPECT_EQ(more, 1);
  EXPECT_EQ(record::multiple_key_flag(), 1);
  EXPECT_EQ(record::rec_step(db, by_tag, key, 0), id);
  element = 2;
  ASSERT_EQ(record::rec_build_key(rec, key, by_tag, &element, &more, kKeyBuffer, work, sizeof work), 1);
  EXPECT_EQ(more, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 6), text_key("green", 6));
  element = 3;
  EXPECT_EQ(record::rec_build_key(rec, key, by_tag, &element, &more, kKeyBuffer, work, sizeof work), 0);
  // Element 0 is element 1; a key buffer too small for key and id is refused.
  element = 0;
  ASSERT_EQ(record::rec_build_key(rec, key, by_tag, &element, &more, kKeyBuffer, work, sizeof work), 1);
  // The caller's variable is changed from 0 to 1 as well, so a loop that starts at 0 goes on from
  // the right element.
  EXPECT_EQ(element, 1);
  // A by_tag entry needs 8 key bytes and 8 id bytes, so 15 is one short.
  EXPECT_EQ(record::rec_build_key(rec, key, by_tag, &element, &more, 15, work, sizeof work), 0);
  EXPECT_EQ(record::rec_build_key(rec, key, nullptr, &element, &more, kKeyBuffer, work, sizeof work), 0);

  // The flag belongs to the PWS: another thread with no PWS has its own.
  uint16_t other = 9;
  // Joined before other is read. It starts at 9, so the 0 expected below has to come from the
  // thread.
  std::thread([&] { other = record::multiple_key_flag(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(record::multiple_key_flag(), 1);
}

TEST_F(BuildKeyTest, KeyLengthsAndElementOffsets) {
  GBL* g = nucleus::gbl();
  EXPECT_EQ(record::rec_key_length(g->dd_by_name[db]), 36);
  EXPECT_EQ(record::rec_key_length(g->dd_by_number[db]), 6);
  EXPECT_EQ(record::rec_key_sub_offset(g->dd_by_name[db]), 0);
  // by_tag has 6 bytes of text before its 2-byte element number, hence length 8 and offset 6.
  // by_long uses 255, the most that the length byte can hold.
  const struct {
    uint16_t file, index, length, offset;
  } cases[] = {{kItem, kByName, 12, 0}, {kItem, kByCode, 10, 0}, {kItem, kByTag, 8, 6},
               {kItem, kByLong, 255, 0}, {kPart, 1, 8, 0},       {kPart, 2, 2, 0}};
  for (const auto& c : cases) {
    Mod h = open(c.file, c.index);
    EXPECT_EQ(record::rec_key_length(h), c.length) << c.file << "/" << c.index;
    EXPECT_EQ(record::rec_key_sub_offset(h), c.offset) << c.file << "/" << c.index;
  }
  // A plain record buffer is no index handle, and its key length reads as 0.
  Mod not_handle(record::rec_new_buffer());
  EXPECT_EQ(record::rec_key_length(not_handle), 0);
}

}  // namespace
}  // namespace ixtest
