// The structure checker's index checks against hand-damaged copies of a
// sound file: each fault gives its violation.
#include <filesystem>
#include <fstream>
#include <functional>
#include <store/database.h>
#include <store/indexes.h>
#include "util.h"

namespace ixtest {
namespace {

// Damages one structure at a time in a copy of a sound store and checks that the store checker
// reports it. SetUp fills the file with 400 records and notes where the by_name and by_long trees
// keep their roots. The cases derive from these the byte positions to overwrite. A case runs
// through damaged(), which copies the file, applies the damage with poke() and returns the
// checker's violations.
class IndexCheckerTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    for (int i = 0; i < 400; ++i) ids.push_back(add({"name" + std::to_string(i), uint16_t(i)}));
    store::DatabaseRef ref = store::database(db);
    store::ReadLock lock(*ref);
    store::btree::Tree t;
    ASSERT_TRUE(store::ix::file_tree(*ref, kItem, kByName, 0, &t));
    // A position in the file, not a page: the eight bytes there give the root page, and the entry
    // count follows at + 8. The cases overwrite both.
    name_root_at = t.root_at;
    ASSERT_TRUE(store::ix::file_tree(*ref, kItem, kByLong, 0, &t));
    long_root_at = t.root_at;
    long_root = at<uint64_t>(path, long_root_at);
    ASSERT_GE(at<uint16_t>(path, long_root + 8), 1);  // an inner page
    first_leaf = at<uint64_t>(path, name_root_at);
    while (at<uint16_t>(path, first_leaf + 8) > 0) first_leaf = at<uint64_t>(path, first_leaf + 32);
  }
  template <class T>
  static T at(const std::string& file, uint64_t pos) {
    // A read that starts past the end of the file gives zero, as v starts zeroed.
    std::ifstream in(file, std::ios::binary);
    T v{};
    in.seekg(std::streamoff(pos));
    in.read(reinterpret_cast<char*>(&v), sizeof v);
    return v;
  }
  // Changes bytes past the engine; the change counter is raised after.
  template <class T>
  static void poke(const std::string& file, uint64_t pos, T v) {
    {
      // The inner scope closes the stream, and so flushes the bytes, before store_touch() works on
      // the same file.
      std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(std::streamoff(pos));
      f.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
    EXPECT_TRUE(testkit::store_touch(file)) << file;
  }
  // The copy is made afresh for each call, so damage from one case never reaches the next and the
  // fixture's own file stays sound.
  std::vector<std::string> damaged(const std::function<void(const std::string&)>& damage) {
    const std::string copy = dir.file("copy.apl");
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    damage(copy);
    return testkit::check_store(copy).violations;
  }

  std::vector<uint64_t> ids;
  uint64_t name_root_at = 0, long_root_at = 0, long_root = 0, first_leaf = 0;
};

TEST_F(IndexCheckerTest, EachIndexDamageGivesItsViolation) {
  const uint64_t entry = first_leaf + 32;  // first entry of the first by_name leaf
  // The offsets within a page: marker 0, index number 6, level 8, entry count 10, next leaf 24,
  // first entry or child 32. A by_long separator is 255 key bytes and an 8-byte id, so the second
  // child lies at 32 + 8 + 263 = 303. A by_name key has 12 bytes: entry + 11 is its last, too late
  // to upset the order, and entry + 12 starts the id.
  const struct {
    const char* what;
    std::function<void(const std::string&)> damage;
    const char* expected;
  } cases[] = {
      {"marker", [&](auto& p) { poke<uint32_t>(p, long_root, 0); }, "has no index-page marker"},
      {"tag", [&](auto& p) { poke<uint16_t>(p, first_leaf + 6, 3); }, "belongs to index 2/3"},
      {"level", [&](auto& p) { poke<uint16_t>(p, long_root + 8, 7); }, "at level"},
      {"order", [&](auto& p) { poke<uint8_t>(p, entry, 'z'); }, "out of order"},
      {"empty page", [&](auto& p) { poke<uint16_t>(p, first_leaf + 10, 0); }, "is empty"},
      {"too many entries", [&](auto& p) { poke<uint16_t>(p, first_leaf + 10, 999); }, "room for"},
      {"leaf chain", [&](auto& p) { poke<uint64_t>(p, first_leaf + 24, 0); }, "is chained to"},
      {"count", [&](auto& p) { poke<uint32_t>(p, name_root_at + 8, 3); }, "400 entries, root count 3"},
      {"child twice",
       [&](auto& p) { poke<uint64_t>(p, long_root + 32 + 8 + 263, at<uint64_t>(p, long_root + 32)); },
       "is reached twice"},
      {"page on the page chain", [&](auto& p) { poke<uint64_t>(p, fmt::kPageChain, first_leaf); },
       "also on a free chain or the page chain"},
      {"id of no record", [&](auto& p) { poke<uint64_t>(p, entry + 12, 4098); }, "names no readable record"},
      {"key not the record's", [&](auto& p) { poke<uint8_t>(p, entry + 11, 'x'); }, "does not match its record"},
      {"key missing", [&](auto& p) { poke<uint64_t>(p, name_root_at, 0); }, "a key of record"},
      {"root outside the file", [&](auto& p) { poke<uint64_t>(p, long_root_at, uint64_t(1) << 40); },
       "not a page inside the high-water mark"},
  };
  for (const auto& c : cases) {
    const auto v = damaged(c.damage);
    // One damage can bring several violations: a 'z' at the start of the first key breaks the
    // order and also parts the key from its record. So the expected text is searched for among
    // them.
    const bool found =
        std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.find(c.expected) != std::string::npos; });
    EXPECT_TRUE(found) << c.what << ": " << ::testing::PrintToString(v);
  }
}

}  // namespace
}  // namespace ixtest
