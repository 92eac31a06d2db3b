// Helpers of the index tests: a database made from a small schema, records
// of its files, walks through its indexes, and a reader of an index's tree.
#pragma once
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <store/btree.h>
#include <store/buffer.h>
#include <store/database.h>
#include <store/dictionary.h>
#include <store/format.h>
#include <store/index.h>
#include <store/indexes.h>
#include <storehub/schema.h>
#include <testkit/module.h>
#include <testkit/store.h>
#include "field_exports.h"
#include "index_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"

namespace ixtest {

namespace fmt = store::format;

// The bytes of a number as a key segment holds them.
inline std::string u16_bytes(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
inline std::string u64_bytes(uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

// ITEM: by_name (12-byte text, many equal keys), by_code (u16 then u64),
// by_tag (one key per element of "tags"), by_long (255-byte keys: 15 a leaf,
// so the tree grows tall soon). PART: two small indexes. PLAIN: none.
constexpr const char* kSchema = R"(
file 2 ITEM
  fixed code u16 2
  fixed amount i64 8 16
  elastic name
  elastic tags
  elastic note
  index by_name name:12
  index by_code code amount
  index by_tag tags:6 tags:element
  index by_long name:255
file 3 PART
  fixed code u16 2
  elastic name
  index by_name name:8
  index by_code code
file 4 PLAIN
  elastic name
)";
constexpr uint16_t kItem = 2, kPart = 3, kPlain = 4;
constexpr uint16_t kByName = 1, kByCode = 2, kByTag = 3, kByLong = 4;
constexpr size_t kKeyBuffer = 300;

inline uint32_t lo(uint64_t id) { return uint32_t(id); }
inline uint32_t hi(uint64_t id) { return uint32_t(id >> 32); }

// A memory module freed at the end of the scope.
using Mod = testkit::Module;

struct Item {
  Item(std::string n = "", uint16_t c = 0, uint64_t a = 0, std::vector<std::string> t = {}, std::string o = "")
      : name(std::move(n)), code(c), amount(a), tags(std::move(t)), note(std::move(o)) {}
  std::string name;
  uint16_t code;
  uint64_t amount;
  std::vector<std::string> tags;
  std::string note;
};

inline std::string joined(const std::vector<std::string>& elements) {
  std::string s;
  for (size_t i = 0; i < elements.size(); ++i) s += (i ? "\xFF" : "") + elements[i];
  return s;
}

inline void fill(MMD* r, const Item& it) {
  ASSERT_EQ(field::fld_put(r, 1, 0, it.name.c_str()), 1);
  ASSERT_EQ(field::fld_put(r, -2, 2, &it.code), 1);
  ASSERT_EQ(field::fld_put(r, -16, 8, &it.amount), 1);
  ASSERT_EQ(field::fld_put(r, 2, 0, joined(it.tags).c_str()), 1);
  ASSERT_EQ(field::fld_put(r, 3, 0, it.note.c_str()), 1);
}

// A key of `length` bytes: the text NUL-padded.
inline std::string text_key(const std::string& text, size_t length) {
  std::string k(length, '\0');
  std::memcpy(k.data(), text.data(), std::min(text.size(), length));
  return k;
}

// One index entry as rec_step hands it out.
struct Found {
  std::string key;  // key bytes
  uint64_t id;
  bool operator==(const Found& o) const { return key == o.key && id == o.id; }
};

// The tree of an index as a look-up sees it, under the database's read lock
// while the reader lives: no record call may be made meanwhile.
class TreeReader {
 public:
  TreeReader(uint16_t database, uint16_t file = kItem, uint16_t index = kByLong)
      : ref_(store::database(database)), lock_(*ref_) {
    EXPECT_TRUE(lock_.held());
    ok = lock_.held() && store::ix::file_tree(*ref_, file, index, 0, &tree);
  }
  // The page at `pos`, as the engine reads it.
  std::string page(uint64_t pos) const {
    std::string b(fmt::kPageSize, '\0');
    EXPECT_TRUE(ref_->read(pos, b.data(), b.size())) << pos;
    return b;
  }

  store::btree::Tree tree;
  bool ok = false;

 private:
  store::DatabaseRef ref_;
  store::ReadLock lock_;
};

class IndexTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    path = dir.file("ix.apl");
    db = storehub::storehub_create(path.c_str(), kSchema);
    ASSERT_NE(db, 0) << storehub::last_create_error();
  }
  // A test that leaves the file unsound on purpose closes it and sets db 0.
  void TearDown() override {
    if (!db) return;
    expect_sound();
    record::rec_close_database(db);
  }
  testkit::StoreCheck check() const { return testkit::check_store(path); }
  std::vector<uint8_t> file_bytes() const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void expect_sound(uint64_t lost = 0) const {
    const testkit::StoreCheck c = check();
    EXPECT_TRUE(testkit::besides_lost_space(c).empty()) << ::testing::PrintToString(c.violations);
    EXPECT_EQ(c.violations.size(), lost ? 1u : 0u) << ::testing::PrintToString(c.violations);
    EXPECT_EQ(c.unaccounted, lost);
  }

  uint64_t add(const Item& it, uint16_t file = kItem) {
    Mod r(record::rec_new(db, file));
    EXPECT_TRUE(r.get());
    if (!r.get()) return 0;
    fill(r, it);
    const uint64_t id = record::rec_write(db, r);
    EXPECT_NE(id, 0u);
    return id;
  }
  void update(uint64_t id, const Item& it) {
    Mod r(record::rec_read(db, id));
    ASSERT_TRUE(r.get());
    fill(r, it);
    ASSERT_EQ(record::rec_write(db, r), id);
  }
  void remove(uint64_t id) {
    MMD* r = record::rec_read(db, id);
    ASSERT_TRUE(r);
    ASSERT_EQ(record::rec_delete(db, r), 1);
  }
  Mod open(uint16_t file, uint16_t index) {
    Mod h(indexes::idx_open(db, file, index));
    EXPECT_TRUE(h.get()) << file << "/" << index;
    return h;
  }

  // Every entry of an index in order, by rec_step from no position.
  std::vector<Found> walk(MMD* ix, int16_t direction = 1) const {
    const uint16_t length = record::rec_key_length(ix);
    std::vector<Found> out;
    uint8_t key[kKeyBuffer] = {};
    for (uint64_t id; (id = record::rec_step(db, ix, key, direction)) != 0;) {
      uint64_t suffix;
      std::memcpy(&suffix, key + length, 8);
      EXPECT_EQ(suffix, id);
      out.push_back({std::string(reinterpret_cast<char*>(key), length), id});
      if (out.size() > 1000000) break;
    }
    return out;
  }

  // Pages on the page chain.
  uint64_t page_chain_length() const {
    const std::vector<uint8_t> b = file_bytes();
    uint64_t n = 0, p = 0;
    std::memcpy(&p, &b[fmt::kPageChain], 8);
    for (; p != 0 && p + 16 <= b.size() && n < b.size() / 4096; ++n) std::memcpy(&p, &b[p + 8], 8);
    return n;
  }


  // The level of an index's root page (0: a leaf), from the file.
  int root_level(uint16_t file, uint16_t index) const {
    Mod h(indexes::idx_open(db, file, index));
    if (!h.get()) return -1;
    const auto* ih = reinterpret_cast<const store::IndexHandle*>(h.get()->data);
    Mod def(record::rec_read(db, ih->definition_id));
    if (!def.get()) return -1;
    uint32_t length = 0;
    const auto* p = static_cast<const uint8_t*>(field::fld_get_bytes(def, 3, 1, &length));
    if (!p || length != fmt::kIndexDefinition) return -1;
    uint64_t root;
    std::memcpy(&root, p + 4, 8);
    if (root == 0) return -1;
    std::ifstream in(path, std::ios::binary);
    uint16_t level = 0;
    in.seekg(std::streamoff(root + 8));
    in.read(reinterpret_cast<char*>(&level), 2);
    return level;
  }

  testkit::TempDir dir;
  std::string path;
  uint16_t db = 0;
};

}  // namespace ixtest
