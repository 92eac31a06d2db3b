// Relation segments: an element of a relation field (element 1, or each
// element of an enumerated relation) as an 8-byte key segment compared as an
// unsigned number, and upper-cased text segments, from the schema text
// through the engine's key builder to the structure checker's own.
#include <filesystem>
#include <random>
#include <store/keys.h>
#include "util.h"

namespace ixtest {
namespace {

using store::keys::Layout;
using namespace std::string_literals;

// DOC: relation 1 and elastic 1 share a number, so a key builder that read
// the text field in place of the relation would give other keys.
constexpr const char* kRelationSchema = R"(
file 2 DOC
  fixed flags u16 2
  elastic name
  relation document
  relation other
  index by_document document
  index by_other_name other name:4
)";
constexpr uint16_t kDoc = 2, kByDocument = 1, kByOtherName = 2;

TEST(RelationSegmentTest, SchemaGivesAnEightByteSegmentTheEngineReads) {
  storehub::Schema s;
  storehub::SchemaError e;
  ASSERT_TRUE(storehub::parse_schema(kRelationSchema, s, e)) << e.text();
  const storehub::SchemaIndex& by_doc = s.files.at(0).indexes.at(0);
  ASSERT_EQ(by_doc.segments.size(), 1u);
  EXPECT_EQ(by_doc.segments[0].field, 1);
  EXPECT_EQ(by_doc.segments[0].attributes, storehub::kSegmentRelation);
  EXPECT_EQ(by_doc.segments[0].length, 8);
  EXPECT_EQ(by_doc.key_length, 8);
  const storehub::SchemaIndex& by_other = s.files.at(0).indexes.at(1);
  ASSERT_EQ(by_other.segments.size(), 2u);
  EXPECT_EQ(by_other.segments[0].field, 2);  // the relation's own number
  EXPECT_EQ(by_other.key_length, 12);

  uint8_t def[fmt::kIndexDefinition];
  storehub::index_definition_bytes(by_other, kDoc, kByOtherName, def);
  Layout l;
  ASSERT_TRUE(store::keys::parse(def, &l));
  EXPECT_TRUE(l.segment[0].integer);
  EXPECT_EQ(l.segment[1].offset, 8);

  // A written length must be 8.
  EXPECT_TRUE(storehub::parse_schema("file 2 X\n relation r\n index i r:8\n", s, e)) << e.text();
  EXPECT_FALSE(storehub::parse_schema("file 2 X\n relation r\n index i r:4\n", s, e));
  EXPECT_EQ(e.text(), "line 3: relation segment \"r\" is 8 bytes long, not 4");
}

TEST(RelationSegmentTest, DefinitionsWithARelationSegmentOfAnotherLengthAreRefused) {
  for (uint16_t length : {1, 2, 4, 7, 9, 16}) {
    std::vector<uint8_t> d(fmt::kIndexDefinition, 0);
    const fmt::KeySegment k{1, store::keys::kKindRelation, length, 0};
    std::memcpy(&d[fmt::kIndexSegments], &k, 8);
    d[fmt::kIndexKeyLength] = uint8_t(length);
    Layout l;
    EXPECT_FALSE(store::keys::parse(d.data(), &l)) << length;
  }
}

// The violations of a copy (at `copy`) of the file of database `db` (at
// `path`), with `bytes` written at `offset` into entry `entry` of the root
// page of index `index` of file `file`.
std::vector<std::string> planted(uint16_t db, const std::string& path, const std::string& copy, uint16_t file,
                                 uint16_t index, uint32_t entry, uint32_t offset, const std::string& bytes) {
  uint64_t root_at = 0;
  uint32_t size = 0;
  {
    store::DatabaseRef ref = store::database(db);
    store::ReadLock lock(*ref);
    store::btree::Tree t;
    EXPECT_TRUE(store::ix::file_tree(*ref, file, index, 0, &t));
    root_at = t.root_at;
    size = t.layout.entry_size();
  }
  std::filesystem::copy_file(path, copy);
  uint64_t root = 0;
  {
    std::ifstream in(copy, std::ios::binary);
    in.seekg(std::streamoff(root_at));
    in.read(reinterpret_cast<char*>(&root), 8);
  }
  EXPECT_NE(root, 0u);
  {
    std::fstream f(copy, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(root + 32 + uint64_t(entry) * size + offset));
    f.write(bytes.data(), std::streamsize(bytes.size()));
  }
  EXPECT_TRUE(testkit::store_touch(copy));
  return testkit::check_store(copy).violations;
}

bool mentions(const std::vector<std::string>& violations, const char* part) {
  return std::any_of(violations.begin(), violations.end(),
                     [&](const std::string& s) { return s.find(part) != std::string::npos; });
}

class RelationIndexTest : public IndexTest {
 protected:
  void SetUp() override {
    path = dir.file("rel.apl");
    db = storehub::storehub_create(path.c_str(), kRelationSchema);
    ASSERT_NE(db, 0) << storehub::last_create_error();
  }
  // A DOC record: `document` and `other` as relation lists, the name as
  // text field 1.
  uint64_t add_doc(const std::vector<uint64_t>& document, const std::string& name = "",
                   const std::vector<uint64_t>& other = {}) {
    Mod r(record::rec_new(db, kDoc));
    EXPECT_TRUE(r.get());
    if (!r.get()) return 0;
    put(r, document, other, name);
    const uint64_t id = record::rec_write(db, r);
    EXPECT_NE(id, 0u);
    return id;
  }
  static void put(MMD* r, const std::vector<uint64_t>& document, const std::vector<uint64_t>& other,
                  const std::string& name) {
    for (size_t i = 0; i < document.size(); ++i)
      EXPECT_EQ(field::fld_put_rel(r, 1, uint16_t(i + 1), lo(document[i]), hi(document[i])), 1);
    for (size_t i = 0; i < other.size(); ++i)
      EXPECT_EQ(field::fld_put_rel(r, 2, uint16_t(i + 1), lo(other[i]), hi(other[i])), 1);
    if (!name.empty()) { EXPECT_EQ(field::fld_put(r, 1, 0, name.c_str()), 1); }
  }
};

TEST_F(RelationIndexTest, KeyIsTheFirstElementOfTheRelationOrZero) {
  Mod h = open(kDoc, kByOtherName);
  Layout l;
  {
    uint8_t def[fmt::kIndexDefinition];
    storehub::Schema s;
    storehub::SchemaError e;
    ASSERT_TRUE(storehub::parse_schema(kRelationSchema, s, e));
    storehub::index_definition_bytes(s.files[0].indexes[1], kDoc, kByOtherName, def);
    ASSERT_TRUE(store::keys::parse(def, &l));
  }
  const struct {
    const char* name;
    std::vector<uint64_t> other;
    std::string text;
    std::string key;
  } cases[] = {
      {"first of two", {0x0102030405060708ull, 9}, "abcdef", u64_bytes(0x0102030405060708ull) + "abcd"},
      {"absent relation", {}, "ab", u64_bytes(0) + "ab\0\0"s},
      {"zero first, id after", {0, 77}, "", u64_bytes(0) + "\0\0\0\0"s},
      {"top of the range", {~0ull}, "z", u64_bytes(~0ull) + "z\0\0\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mod r(record::rec_new(db, kDoc));
    ASSERT_TRUE(r.get());
    put(r, {0xAAAA}, c.other, c.text);  // the document relation must not leak in
    std::string key(l.length, '?');
    ASSERT_TRUE(store::keys::build(l, r, 1, reinterpret_cast<uint8_t*>(key.data())));
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(store::keys::key_count(l, r), 1);
    // rec_build_key gives the same key and the record's id after it.
    uint8_t built[kKeyBuffer], work[16];
    uint16_t element = 1, more = 9;
    ASSERT_EQ(record::rec_build_key(r, built, h, &element, &more, kKeyBuffer, work, sizeof work), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(built), l.length), c.key);
    EXPECT_EQ(more, 0);
  }
}

TEST_F(RelationIndexTest, EntriesSortAsUnsignedNumbersAcrossTheWholeRange) {
  // Byte order and sign would both misplace some of these.
  const std::vector<uint64_t> sorted = {0,
                                        2,
                                        0xFF,
                                        0x100,
                                        0xFFFF,
                                        0x1'0000,
                                        0xFFFF'FFFFull,
                                        0x1'0000'0000ull,
                                        0x00FF'0000'0000'0001ull,
                                        0x7FFF'FFFF'FFFF'FFFFull,
                                        0x8000'0000'0000'0000ull,
                                        0x8000'0000'0000'0001ull,
                                        0xFFFF'FFFF'FFFF'FFFEull,
                                        0xFFFF'FFFF'FFFF'FFFFull};
  std::vector<uint64_t> order = sorted;
  std::mt19937 rng(25);
  std::shuffle(order.begin(), order.end(), rng);
  std::map<uint64_t, uint64_t> id_of;
  for (uint64_t v : order) id_of[v] = add_doc(v == 0 ? std::vector<uint64_t>{} : std::vector<uint64_t>{v, 5});

  Mod h = open(kDoc, kByDocument);
  std::vector<Found> walked = walk(h);
  ASSERT_EQ(walked.size(), sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(walked[i].key, u64_bytes(sorted[i])) << i;
    EXPECT_EQ(walked[i].id, id_of[sorted[i]]) << i;
  }
  std::vector<Found> back = walk(h, -1);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, walked);

  // An exact search by the 8-byte id finds each; a 30-byte key with the id
  // first and zeros after finds the same.
  for (uint64_t v : sorted) {
    uint8_t key[kKeyBuffer] = {};
    std::memcpy(key, &v, 8);
    EXPECT_EQ(record::rec_find(db, h, key), id_of[v]) << v;
  }
  uint8_t absent[kKeyBuffer] = {};
  const uint64_t none = 0x8000'0000'0000'0002ull;
  std::memcpy(absent, &none, 8);
  EXPECT_EQ(record::rec_find(db, h, absent), 0u);
  // Stepping from a key between two entries lands on the next one above.
  EXPECT_EQ(record::rec_find_from(db, h, absent), id_of[0xFFFF'FFFF'FFFF'FFFEull]);
  expect_sound();
}

TEST_F(RelationIndexTest, ChangedAndDeletedRelationsMoveTheirEntries) {
  const uint64_t a = add_doc({10}, "aaaa", {300});
  const uint64_t b = add_doc({20}, "bbbb", {300});
  const uint64_t c = add_doc({}, "cccc", {});
  Mod by_doc = open(kDoc, kByDocument);
  Mod by_other = open(kDoc, kByOtherName);
  auto ids = [&](MMD* h) {
    std::vector<uint64_t> out;
    for (const Found& f : walk(h)) out.push_back(f.id);
    return out;
  };
  EXPECT_EQ(ids(by_doc), (std::vector<uint64_t>{c, a, b}));
  EXPECT_EQ(ids(by_other), (std::vector<uint64_t>{c, a, b}));  // 300 "aaaa" before 300 "bbbb"

  {  // a's document becomes the largest; b's other list loses its first element
    Mod r(record::rec_read(db, a));
    ASSERT_TRUE(r.get());
    ASSERT_EQ(field::fld_put_rel(r, 1, 1, lo(~0ull), hi(~0ull)), 1);
    ASSERT_EQ(record::rec_write(db, r), a);
    Mod s(record::rec_read(db, b));
    ASSERT_TRUE(s.get());
    ASSERT_EQ(field::fld_del_rel(s, 2, 1), 1);
    ASSERT_EQ(record::rec_write(db, s), b);
  }
  EXPECT_EQ(ids(by_doc), (std::vector<uint64_t>{c, b, a}));
  EXPECT_EQ(ids(by_other), (std::vector<uint64_t>{b, c, a}));  // 0 "bbbb", 0 "cccc", 300 "aaaa"
  expect_sound();

  remove(b);
  EXPECT_EQ(ids(by_doc), (std::vector<uint64_t>{c, a}));
  EXPECT_EQ(ids(by_other), (std::vector<uint64_t>{c, a}));
}

TEST_F(RelationIndexTest, CheckerFindsARelationKeyThatIsNotItsRecords) {
  for (uint64_t v : {0ull, 2ull, 0x100ull, 1ull << 63}) add_doc(v ? std::vector<uint64_t>{v} : std::vector<uint64_t>{});
  expect_sound();
  // The first entry's key 0 becomes 1: still in order, but not its record's.
  const auto v = planted(db, path, dir.file("copy.apl"), kDoc, kByDocument, 0, 0, std::string(1, '\1'));
  EXPECT_TRUE(mentions(v, "does not match its record")) << ::testing::PrintToString(v);
  EXPECT_FALSE(mentions(v, "out of order")) << ::testing::PrintToString(v);
}

// ORDER: by_item enumerates relation 1 ("items"), one key per element, with
// the number in capitals after the element; by_customer takes element 1 of
// relation 2 and the number as stored. Elastic 1 and 2 share numbers with
// the relations.
constexpr const char* kLinesSchema = R"(
file 2 ORDER
  elastic number
  elastic note
  relation items
  relation customer
  index by_item     items items:element number:6:upper
  index by_customer customer number:6
)";
constexpr uint16_t kOrder = 2, kByItem = 1, kByCustomer = 2;
constexpr uint64_t kTop = 1ull << 63;

TEST(RelationElementTest, SchemaGivesAnElementSegmentOfTheRelation) {
  storehub::Schema s;
  storehub::SchemaError e;
  ASSERT_TRUE(storehub::parse_schema(kLinesSchema, s, e)) << e.text();
  const storehub::SchemaIndex& ix = s.files.at(0).indexes.at(0);
  ASSERT_EQ(ix.segments.size(), 3u);
  EXPECT_EQ(ix.segments[0].field, 1);
  EXPECT_EQ(ix.segments[0].attributes, storehub::kSegmentRelation);
  EXPECT_EQ(ix.segments[1].field, 1);
  EXPECT_EQ(ix.segments[1].attributes, storehub::kSegmentElement | storehub::kSegmentOfRelation);
  EXPECT_EQ(ix.segments[1].length, 2);
  EXPECT_EQ(ix.segments[2].attributes, storehub::kSegmentText | storehub::kSegmentUpper);
  EXPECT_EQ(ix.key_length, 16);
  uint8_t def[fmt::kIndexDefinition];
  storehub::index_definition_bytes(ix, kOrder, kByItem, def);
  Layout l;
  ASSERT_TRUE(store::keys::parse(def, &l));
  EXPECT_TRUE(l.element_relation);
  EXPECT_EQ(l.element_field, 1);
  EXPECT_EQ(l.element_offset(), 8);
  // An elastic field's element segment is not a relation's.
  ASSERT_TRUE(storehub::parse_schema("file 2 X\n elastic a\n index i a:4 a:element\n", s, e)) << e.text();
  storehub::index_definition_bytes(s.files[0].indexes[0], 2, 1, def);
  ASSERT_TRUE(store::keys::parse(def, &l));
  EXPECT_FALSE(l.element_relation);
}

class RelationElementIndexTest : public IndexTest {
 protected:
  void SetUp() override {
    path = dir.file("lines.apl");
    db = storehub::storehub_create(path.c_str(), kLinesSchema);
    ASSERT_NE(db, 0) << storehub::last_create_error();
  }
  uint64_t add_order(const std::vector<uint64_t>& items, const std::vector<uint64_t>& customer,
                     const std::string& number) {
    Mod r(record::rec_new(db, kOrder));
    EXPECT_TRUE(r.get());
    if (!r.get()) return 0;
    for (size_t i = 0; i < items.size(); ++i)
      EXPECT_EQ(field::fld_put_rel(r, 1, uint16_t(i + 1), lo(items[i]), hi(items[i])), 1);
    for (size_t i = 0; i < customer.size(); ++i)
      EXPECT_EQ(field::fld_put_rel(r, 2, uint16_t(i + 1), lo(customer[i]), hi(customer[i])), 1);
    EXPECT_EQ(field::fld_put(r, 1, 0, number.c_str()), 1);
    EXPECT_EQ(field::fld_put(r, 2, 0, "a note that is no key"), 1);
    const uint64_t id = record::rec_write(db, r);
    EXPECT_NE(id, 0u);
    return id;
  }
  static std::string item_key(uint64_t item, uint16_t element, const std::string& number) {
    return u64_bytes(item) + u16_bytes(element) + text_key(number, 6);
  }
  static std::string customer_key(uint64_t customer, const std::string& number) {
    return u64_bytes(customer) + text_key(number, 6);
  }
  std::vector<std::string> plant(uint16_t index, uint32_t entry, uint32_t offset, const std::string& bytes) {
    const std::string copy = dir.file("planted" + std::to_string(++copies_) + ".apl");
    return planted(db, path, copy, kOrder, index, entry, offset, bytes);
  }
  int copies_ = 0;
};

TEST_F(RelationElementIndexTest, KeysOfEachElementEmptyRelationsAndCapitalsInKeyOrder) {
  const uint64_t a = add_order({5, 3}, {9}, "ab1");
  const uint64_t b = add_order({}, {}, "Zz");
  const uint64_t c = add_order({3, kTop, 3}, {2, 7}, "b");
  const uint64_t d = add_order({0, 7}, {}, "aB1");
  const struct {
    uint64_t item;
    uint16_t element;
    const char* number;
    uint64_t id;
  } by_item[] = {
      {0, 1, "AB1", d},     // a zero element 1
      {0, 1, "ZZ", b},      // an empty relation: one key, element 1, id 0
      {3, 1, "B", c},       //
      {3, 2, "AB1", a},     // element 2 of a
      {3, 3, "B", c},       // the same id twice in one relation: two keys
      {5, 1, "AB1", a},     //
      {7, 2, "AB1", d},     //
      {kTop, 2, "B", c},    // the top bit sorts last
  };
  Mod items = open(kOrder, kByItem);
  std::vector<Found> want;
  for (const auto& r : by_item) want.push_back({item_key(r.item, r.element, r.number), r.id});
  EXPECT_TRUE(walk(items) == want) << ::testing::PrintToString(walk(items).size());
  // The number as stored, after element 1 of the customers alone.
  Mod customers = open(kOrder, kByCustomer);
  const std::vector<Found> by_customer = {{customer_key(0, "Zz"), b},
                                          {customer_key(0, "aB1"), d},
                                          {customer_key(2, "b"), c},
                                          {customer_key(9, "ab1"), a}};
  EXPECT_TRUE(walk(customers) == by_customer);

  // The engine's key builder gives the same keys, one per element.
  {
    Mod r(record::rec_read(db, c));
    ASSERT_TRUE(r.get());
    std::vector<uint8_t> entries;
    const auto* ih = reinterpret_cast<const store::IndexHandle*>(items.get()->data);
    Layout l;
    ASSERT_TRUE(store::keys::parse(ih->definition, &l));
    EXPECT_EQ(store::keys::key_count(l, r), 3);
    store::keys::entries(l, r, c, &entries);
    ASSERT_EQ(entries.size(), 3u * l.entry_size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(entries.data()), l.length), item_key(3, 1, "B"));
    // A capital looked up finds the text stored in small letters.
    uint8_t key[kKeyBuffer] = {};
    const std::string k = item_key(5, 1, "AB1");
    std::memcpy(key, k.data(), k.size());
    EXPECT_EQ(record::rec_find(db, items, key), a);
  }

  // Taking out c's first element moves its other keys down one element.
  {
    Mod r(record::rec_read(db, c));
    ASSERT_TRUE(r.get());
    ASSERT_EQ(field::fld_del_rel(r, 1, 1), 1);
    ASSERT_EQ(record::rec_write(db, r), c);
  }
  std::vector<Found> got = walk(items);
  const std::vector<Found> after = {{item_key(0, 1, "AB1"), d}, {item_key(0, 1, "ZZ"), b}, {item_key(3, 2, "AB1"), a},
                                    {item_key(3, 2, "B"), c},   {item_key(5, 1, "AB1"), a}, {item_key(7, 2, "AB1"), d},
                                    {item_key(kTop, 1, "B"), c}};
  EXPECT_TRUE(got == after) << got.size();
  expect_sound();
  remove(a);
  remove(c);
  EXPECT_EQ(walk(items).size(), 3u);
}

TEST_F(RelationElementIndexTest, CheckerFindsAPlantedWrongEntryOfEachKind) {
  add_order({5, 3}, {9}, "ab1");
  add_order({}, {}, "Zz");
  add_order({3, kTop, 3}, {2, 7}, "b");
  add_order({0, 7}, {}, "aB1");
  expect_sound();
  const struct {
    const char* what;
    uint16_t index;
    uint32_t entry, offset;
    std::string bytes;
  } plants[] = {
      // Entries of by_item: 0 (0,1,AB1) 1 (0,1,ZZ) 2 (3,1,B) 3 (3,2,AB1)
      // 4 (3,3,B) 5 (5,1,AB1) 6 (7,2,AB1) 7 (top,2,B).
      {"an enumerated element's id", kByItem, 5, 0, u64_bytes(4)},
      {"an element number past the relation", kByItem, 6, 8, u16_bytes(3)},
      {"text as stored, not in capitals", kByItem, 1, 11, "z"},
      // by_customer: 0 (0,Zz) 1 (0,aB1) 2 (2,b) 3 (9,ab1); 7 is element 2.
      {"element 2 in place of element 1", kByCustomer, 2, 0, u64_bytes(7)},
  };
  for (const auto& p : plants) {
    SCOPED_TRACE(p.what);
    const std::vector<std::string> v = plant(p.index, p.entry, p.offset, p.bytes);
    EXPECT_TRUE(mentions(v, "does not match its record")) << ::testing::PrintToString(v);
    EXPECT_FALSE(mentions(v, "out of order")) << ::testing::PrintToString(v);
  }
}

}  // namespace
}  // namespace ixtest
