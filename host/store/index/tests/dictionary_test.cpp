// The dictionary's two indexes: look-ups of files by name and number through
// them, walks by kind, their rebuild from the records when the header has
// lost them, and the INDEX records that carry the other indexes' roots.
#include <fstream>
#include <store/dictionary.h>
#include "util.h"

namespace ixtest {
namespace {

class DictionaryTest : public IndexTest {
 protected:
  // A dictionary record of (kind, owner, number) named `name`; its id.
  uint64_t add_definition(uint16_t kind, uint16_t owner, uint16_t number, const char* name) {
    Mod r(record::rec_new(db, 1));
    EXPECT_EQ(field::fld_put(r, fmt::kDictKind, 2, &kind), 1);
    EXPECT_EQ(field::fld_put(r, fmt::kDictOwner, 2, &owner), 1);
    EXPECT_EQ(field::fld_put(r, fmt::kDictNumber, 2, &number), 1);
    EXPECT_EQ(field::fld_put(r, fmt::kDictName, 1, name), 1);
    return record::rec_write(db, r);
  }
  // Zeros bytes past the engine; the change counter is raised after.
  void poke_zeros(uint64_t at, size_t n) {
    {
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      const std::string zeros(n, '\0');
      f.seekp(std::streamoff(at));
      f.write(zeros.data(), std::streamsize(n));
    }
    EXPECT_TRUE(testkit::store_touch(path));
  }
  std::string name_of(uint64_t id) {
    Mod r(record::rec_read(db, id));
    return r.get() ? std::string(field::fld_get(r, 1, 1)) : "<none>";
  }
};

TEST_F(DictionaryTest, LooksUpFilesByNameAndNumber) {
  const struct {
    const char* name;
    uint16_t file;
  } names[] = {{"item", kItem}, {"Part", kPart}, {"  plain ", kPlain}, {"DATADICTIONARY", 1},
               {"nothing", 0},  {"", 0},         {"ITEMS", 0}};
  for (const auto& n : names) EXPECT_EQ(record::rec_file_number(db, n.name), n.file) << n.name;
  EXPECT_STREQ(record::rec_file_name(db, kPart), "PART");
  EXPECT_STREQ(record::rec_file_name(db, 1), "DATADICTIONARY");
  EXPECT_STREQ(record::rec_file_name(db, 77), "");

  // A definition under owner 1 is found when there is none under owner 0;
  // by name, owner 0 comes first.
  add_definition(fmt::KIND_FILE, 1, 9, "OTHER");
  EXPECT_STREQ(record::rec_file_name(db, 9), "OTHER");
  EXPECT_EQ(record::rec_file_number(db, "other"), 9);
  add_definition(fmt::KIND_FILE, 0, 10, "OTHER");
  EXPECT_EQ(record::rec_file_number(db, "other"), 10);
  add_definition(fmt::KIND_FILE, 0, 9, "NINE");
  EXPECT_STREQ(record::rec_file_name(db, 9), "NINE");
  // A dictionary record of another kind with a file's name is no file.
  add_definition(fmt::KIND_SCREEN, 0, 1, "SCREENONLY");
  EXPECT_EQ(record::rec_file_number(db, "screenonly"), 0);
}

TEST_F(DictionaryTest, WalksTheNumberIndexByKind) {
  GBL* g = nucleus::gbl();
  // The INDEX records of ITEM, in index order, as a caller walks them.
  uint8_t key[kKeyBuffer] = {};
  const uint16_t kind = fmt::KIND_INDEX, owner = kItem;
  std::memcpy(key, &kind, 2);
  std::memcpy(key + 2, &owner, 2);
  std::vector<std::string> names;
  for (uint64_t id = record::rec_step(db, g->dd_by_number[db], key, 0); id;
       id = record::rec_step(db, g->dd_by_number[db], key, 1)) {
    uint16_t k, o;
    std::memcpy(&k, key, 2);
    std::memcpy(&o, key + 2, 2);
    if (k != fmt::KIND_INDEX || o != kItem) break;
    names.push_back(name_of(id));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"BY_NAME", "BY_CODE", "BY_TAG", "BY_LONG"}));

  // Back from (2, 0xFFFF, 0): the last FILE record; from (1, 0xFFFF, 0):
  // nothing, no entry sorts before it.
  std::memset(key, 0, sizeof key);
  const uint16_t file_kind = fmt::KIND_FILE, top = 0xFFFF;
  std::memcpy(key, &file_kind, 2);
  std::memcpy(key + 2, &top, 2);
  EXPECT_EQ(name_of(record::rec_step(db, g->dd_by_number[db], key, -1)), "PLAIN");
  std::memset(key, 0, sizeof key);
  const uint16_t screen_kind = fmt::KIND_SCREEN;
  std::memcpy(key, &screen_kind, 2);
  std::memcpy(key + 2, &top, 2);
  EXPECT_EQ(record::rec_step(db, g->dd_by_number[db], key, 255), 0u);

  // idx_open gives handles of the same two indexes.
  Mod by_name(indexes::idx_open(db, 1, 1));
  std::memset(key, 0, sizeof key);
  std::memcpy(key, "PART", 4);
  std::memcpy(key + 30, &file_kind, 2);
  std::memcpy(key + 34, &kPart, 2);  // owner 0, number 3: the whole key
  const uint64_t part = record::rec_find(db, by_name, key);
  EXPECT_EQ(name_of(part), "PART");
  EXPECT_EQ(record::rec_find(db, g->dd_by_name[db], key), part);
}

TEST_F(DictionaryTest, RebuildsTheDictionaryIndexesOfARebuiltHeader) {
  for (int i = 0; i < 300; ++i) add_definition(fmt::KIND_PROMPT, 0, uint16_t(i), ("P" + std::to_string(i)).c_str());
  const uint64_t pages = check().index_pages;
  // A header rebuild leaves the definitions (and so the roots) zero: the
  // dictionary's indexes are empty and their pages lost.
  poke_zeros(fmt::kDictNameIndex, 2 * fmt::kIndexDefinition);
  EXPECT_EQ(record::rec_file_number(db, "item"), 0);
  EXPECT_EQ(store::find_dictionary_record(db, fmt::KIND_PROMPT, 0, 17), nullptr);
  const testkit::StoreCheck lost = check();
  EXPECT_FALSE(lost.violations.empty());

  ASSERT_EQ(indexes::idx_rebuild(db, 1, 0, 1, "DD"), 1);
  ASSERT_EQ(indexes::idx_rebuild(db, 1, 0, 2, "DD"), 1);
  EXPECT_EQ(record::rec_file_number(db, "item"), kItem);
  Mod prompt(store::find_dictionary_record(db, fmt::KIND_PROMPT, 0, 17));
  ASSERT_TRUE(prompt.get());
  EXPECT_STREQ(field::fld_get(prompt, 1, 1), "P17");
  // The old pages are lost space, nothing worse; the new trees are sound
  // though the header's definitions are still zero.
  const testkit::StoreCheck rebuilt = check();
  EXPECT_TRUE(testkit::besides_lost_space(rebuilt).empty()) << ::testing::PrintToString(rebuilt.violations);
  EXPECT_EQ(rebuilt.unaccounted, pages * fmt::kPageSize);
  // Records written now keep the rebuilt indexes up.
  add_definition(fmt::KIND_FILE, 0, 12, "LATE");
  EXPECT_EQ(record::rec_file_number(db, "late"), 12);
  const testkit::StoreCheck after = check();
  EXPECT_TRUE(testkit::besides_lost_space(after).empty()) << ::testing::PrintToString(after.violations);
  record::rec_close_database(db);
  db = 0;  // the lost pages stay lost: nothing for TearDown to check
}

TEST_F(DictionaryTest, IndexRecordsKeepBuildAndGiveBackTheirTrees) {
  std::vector<uint64_t> ids;
  for (int i = 0; i < 200; ++i) ids.push_back(add({"name" + std::to_string(i % 50), uint16_t(i)}));
  add({"a part", 1}, kPart);
  add({"b part", 2}, kPart);

  // Renamed, its layout unchanged: the index keeps its tree.
  Mod def(store::find_dictionary_record(db, fmt::KIND_INDEX, kItem, kByName));
  ASSERT_TRUE(def.get());
  ASSERT_EQ(field::fld_put(def, 1, 1, "RENAMED"), 1);
  ASSERT_EQ(record::rec_write(db, def), store::header(def)->id);
  {
    Mod ix = open(kItem, kByName);
    EXPECT_EQ(walk(ix).size(), 200u);
    EXPECT_NE(record::rec_find(db, ix, text_key("name7", 12).data()), 0u);
  }
  expect_sound();

  // A new layout (6-byte names): the tree is built again for it.
  uint32_t length = 0;
  std::vector<uint8_t> bytes(fmt::kIndexDefinition);
  std::memcpy(bytes.data(), field::fld_get_bytes(def, 3, 1, &length), bytes.size());
  ASSERT_EQ(length, fmt::kIndexDefinition);
  bytes[fmt::kIndexKeyLength] = 6;
  bytes[fmt::kIndexSegments + 4] = 6;
  ASSERT_EQ(field::fld_put_bytes(def, 3, 0, bytes.data(), uint32_t(bytes.size())), 1);
  ASSERT_NE(record::rec_write(db, def), 0u);
  {
    Mod ix = open(kItem, kByName);
    EXPECT_EQ(record::rec_key_length(ix), 6);
    const std::vector<Found> all = walk(ix);
    ASSERT_EQ(all.size(), 200u);
    EXPECT_EQ(all.front().key, text_key("name0", 6));
  }
  expect_sound();

  // Deleted: its pages go back to the page chain.
  const uint64_t before = check().index_pages, chained = page_chain_length();
  ASSERT_GE(root_level(kItem, kByLong), 0);
  MMD* long_def = store::find_dictionary_record(db, fmt::KIND_INDEX, kItem, kByLong);
  ASSERT_TRUE(long_def);
  ASSERT_EQ(record::rec_delete(db, long_def), 1);
  EXPECT_EQ(indexes::idx_open(db, kItem, kByLong), nullptr);
  const testkit::StoreCheck gone = check();
  EXPECT_LT(gone.index_pages, before);
  EXPECT_EQ(page_chain_length(), chained + before - gone.index_pages);

  // A new index of a file that has records is built at once.
  Mod fresh(record::rec_new(db, 1));
  const uint16_t kind = fmt::KIND_INDEX, owner = kPart, number = 3;
  field::fld_put(fresh, fmt::kDictKind, 2, &kind);
  field::fld_put(fresh, fmt::kDictOwner, 2, &owner);
  field::fld_put(fresh, fmt::kDictNumber, 2, &number);
  field::fld_put(fresh, 1, 1, "BY_INITIAL");
  uint8_t initial[fmt::kIndexDefinition] = {};
  const fmt::KeySegment seg{1, 8, 1, 0};
  std::memcpy(initial + fmt::kIndexSegments, &seg, 8);
  initial[fmt::kIndexKeyLength] = 1;
  std::memset(initial + 4, 0xAB, 12);  // a stale root is not believed
  ASSERT_EQ(field::fld_put_bytes(fresh, 3, 0, initial, sizeof initial), 1);
  ASSERT_NE(record::rec_write(db, fresh), 0u);
  Mod ix = open(kPart, 3);
  const std::vector<Found> all = walk(ix);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].key, "a");
  EXPECT_EQ(all[1].key, "b");
}

}  // namespace
}  // namespace ixtest

namespace ixtest {
namespace {

// The segments of an opened index, as (kind, length) pairs.
TEST_F(DictionaryTest, AnOpenedIndexGivesItsSegments) {
  const struct {
    uint16_t file, index;
    std::vector<uint16_t> pairs;
  } cases[] = {
      {kItem, kByName, {8, 12}},
      {kItem, kByCode, {2, 2, 4, 8}},
      {kItem, kByTag, {8, 6, 12, 2}},
      {kPart, kByCode, {2, 2}},
      {1, 1, {}},  // the dictionary's name index: its own kinds, checked by count only
  };
  for (const auto& c : cases) {
    Mod ix(indexes::idx_open(db, c.file, c.index));
    ASSERT_NE(ix.get(), nullptr) << c.file << " " << c.index;
    uint16_t pairs[2 * fmt::kMaxSegments + 2];
    std::fill(std::begin(pairs), std::end(pairs), 0xEEEE);
    const int16_t n = indexes::idx_segments(ix, pairs);
    if (c.file == 1) {
      EXPECT_GT(n, 0);
      continue;
    }
    EXPECT_EQ(n, int16_t(c.pairs.size() / 2));
    EXPECT_EQ(std::vector<uint16_t>(pairs, pairs + 2 * n), c.pairs);
    EXPECT_EQ(pairs[2 * n], 0xEEEE) << "nothing written past the pairs";
  }
  uint16_t pairs[42];
  EXPECT_EQ(indexes::idx_segments(nullptr, pairs), 0);
}

}  // namespace
}  // namespace ixtest
