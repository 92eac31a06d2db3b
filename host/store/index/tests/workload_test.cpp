// Longer runs: a randomised workload over several files and indexes checked
// against a model and by the structure checker, and damaged indexes rebuilt.
#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <tuple>
#include <store/database.h>
#include <store/indexes.h>
#include "util.h"

namespace ixtest {
namespace {

const char* const kNames[] = {"apple", "pear", "plum", "fig", "kiwi", "lime"};
const char* const kTags[] = {"red", "green", "blue", "sour", "sweet"};

std::string random_text(std::mt19937& rng, size_t most) {
  std::string s(1 + rng() % most, 'a');
  for (char& c : s) c = char('a' + rng() % 26);
  return s;
}

Item random_item(std::mt19937& rng) {
  Item it;
  // Half the names from a small pool, so many keys are equal.
  it.name = rng() % 2 ? kNames[rng() % std::size(kNames)] : random_text(rng, 20);
  it.code = uint16_t(rng() % 40);
  it.amount = (uint64_t(rng()) << 32 | rng()) >> (rng() % 64);
  for (unsigned n = rng() % 5; n > 0; --n) it.tags.push_back(kTags[rng() % std::size(kTags)]);
  // Notes from empty to a few thousand bytes: updates grow and shrink records.
  const unsigned size = rng() % 4 == 0 ? rng() % 3000 : rng() % 40;
  it.note = size ? random_text(rng, size) : "";
  return it;
}


struct Live {
  uint16_t file;
  Item item;
};

// What an index should hold, in its order, from the model.
std::vector<Found> expected(const std::map<uint64_t, Live>& live, uint16_t file, uint16_t index) {
  std::vector<std::tuple<std::string, uint16_t, uint64_t, uint64_t, std::string>> rows;  // sort key parts, key
  for (const auto& [id, l] : live) {
    if (l.file != file) continue;
    const Item& it = l.item;
    if (file == kPart) {
      if (index == 1) rows.push_back({text_key(it.name, 8), 0, 0, id, text_key(it.name, 8)});
      else rows.push_back({"", it.code, 0, id, u16_bytes(it.code)});
      continue;
    }
    switch (index) {
      case kByName:
        rows.push_back({text_key(it.name, 12), 0, 0, id, text_key(it.name, 12)});
        break;
      case kByCode:
        rows.push_back({"", it.code, it.amount, id, u16_bytes(it.code) + u64_bytes(it.amount)});
        break;
      case kByTag:
        if (it.tags.empty()) rows.push_back({std::string(6, '\0'), 1, 0, id, std::string(6, '\0') + u16_bytes(1)});
        for (size_t e = 0; e < it.tags.size(); ++e) {
          const std::string t = text_key(it.tags[e], 6);
          rows.push_back({t, uint16_t(e + 1), 0, id, t + u16_bytes(uint16_t(e + 1))});
        }
        break;
      case kByLong:
        rows.push_back({text_key(it.name, 255), 0, 0, id, text_key(it.name, 255)});
        break;
    }
  }
  std::sort(rows.begin(), rows.end());
  std::vector<Found> out;
  for (auto& r : rows) out.push_back({std::get<4>(r), std::get<3>(r)});
  return out;
}

TEST_F(IndexTest, RandomisedWorkloadKeepsEveryIndexSound) {
  std::mt19937 rng(20250117);
  std::map<uint64_t, Live> live;
  auto pick = [&] {
    auto it = live.begin();
    std::advance(it, rng() % live.size());
    return it;
  };
  auto compare_all = [&] {
    for (auto [file, index] : {std::pair{kItem, kByName}, {kItem, kByCode}, {kItem, kByTag}, {kItem, kByLong},
                               {kPart, uint16_t(1)}, {kPart, uint16_t(2)}}) {
      Mod ix = open(file, index);
      const std::vector<Found> got = walk(ix), want = expected(live, file, index);
      EXPECT_EQ(got.size(), want.size()) << file << "/" << index;
      EXPECT_TRUE(got == want) << file << "/" << index;
    }
  };
  constexpr int kSteps = 9000;
  for (int step = 1; step <= kSteps; ++step) {
    const unsigned op = rng() % 10;
    if (op < 5 || live.size() < 10) {
      const unsigned f = rng() % 10;
      const uint16_t file = f < 7 ? kItem : f < 9 ? kPart : kPlain;
      Live l{file, random_item(rng)};
      const uint64_t id = add(l.item, file);
      ASSERT_NE(id, 0u) << step;
      live[id] = l;
    } else if (op < 8) {
      auto it = pick();
      Item next = random_item(rng);
      // Now and then only the note changes (no key changes).
      if (rng() % 3 == 0) {
        Item same = it->second.item;
        same.note = next.note;
        next = same;
      }
      update(it->first, next);
      it->second.item = next;
    } else {
      auto it = pick();
      remove(it->first);
      live.erase(it);
    }
    if (HasFatalFailure()) return;
    if (step % 3000 == 0) {
      SCOPED_TRACE(step);
      expect_sound();
      compare_all();
    }
  }
  EXPECT_GE(root_level(kItem, kByLong), 2);
  expect_sound();

  // Reopened, the same; then every record goes and with it every page of the
  // files' indexes.
  record::rec_close_database(db);
  db = record::rec_open_database(path.c_str());
  ASSERT_NE(db, 0);
  compare_all();
  for (auto& [id, l] : live) remove(id);
  live.clear();
  compare_all();
  const testkit::StoreCheck c = check();
  EXPECT_TRUE(c.violations.empty()) << ::testing::PrintToString(c.violations);
  EXPECT_EQ(c.unaccounted, 0u);
  EXPECT_LE(c.index_pages, 2u);  // the dictionary's
}

class DamagedIndexTest : public IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    for (int i = 0; i < 400; ++i) ids.push_back(add({"name" + std::to_string(i), uint16_t(i)}));
  }
  // Where the root word of an index lies in the file.
  uint64_t root_at(uint16_t file, uint16_t index) {
    store::DatabaseRef ref = store::database(db);
    store::ReadLock lock(*ref);
    store::btree::Tree t;
    EXPECT_TRUE(store::ix::file_tree(*ref, file, index, 0, &t));
    return t.root_at;
  }
  template <class T>
  T peek(uint64_t at) {
    std::ifstream in(path, std::ios::binary);
    T v{};
    in.seekg(std::streamoff(at));
    in.read(reinterpret_cast<char*>(&v), sizeof v);
    return v;
  }
  // Changes bytes past the engine; the change counter is raised after.
  template <class T>
  void poke(uint64_t at, T v) {
    {
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(std::streamoff(at));
      f.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
    EXPECT_TRUE(testkit::store_touch(path));
  }
  bool mentions(const std::vector<std::string>& v, const std::string& text) {
    return std::any_of(v.begin(), v.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  std::vector<uint64_t> ids;
};

TEST_F(DamagedIndexTest, RebuildsAnIndexWhoseEntriesWereDamaged) {
  // The first key byte of the first leaf changed.
  uint64_t page = peek<uint64_t>(root_at(kItem, kByName));
  while (peek<uint16_t>(page + 8) > 0) page = peek<uint64_t>(page + 32);
  poke<uint8_t>(page + 32, 'Z');
  const testkit::StoreCheck damaged = check();
  EXPECT_TRUE(mentions(damaged.violations, "index 2/1: entry for record"))
      << ::testing::PrintToString(damaged.violations);
  EXPECT_TRUE(mentions(damaged.violations, "is missing"));

  ASSERT_EQ(indexes::idx_rebuild(db, kItem, 0, kByName, ""), 1);
  expect_sound();  // the old pages were the tree's own: all given back
  Mod ix = open(kItem, kByName);
  EXPECT_EQ(walk(ix).size(), ids.size());
  EXPECT_EQ(record::rec_find(db, ix, text_key("name0", 12).data()), ids[0]);
}

TEST_F(DamagedIndexTest, RebuildsAnIndexWhoseRootIsLost) {
  const testkit::StoreCheck sound = check();
  // The root word of by_long points at a record block.
  const uint64_t at = root_at(kItem, kByLong);
  poke<uint64_t>(at, record::rec_rcddma(db, ids[5]));
  const testkit::StoreCheck damaged = check();
  EXPECT_TRUE(mentions(damaged.violations, "index 2/4: page")) << ::testing::PrintToString(damaged.violations);
  Mod ix = open(kItem, kByLong);
  EXPECT_EQ(walk(ix).size(), 0u);  // refused, not followed

  ASSERT_EQ(indexes::idx_rebuild(db, kItem, 0, kByLong, ""), 1);
  // The record it pointed at is untouched, the old pages are lost space.
  Mod r(record::rec_read(db, ids[5]));
  ASSERT_TRUE(r.get());
  EXPECT_STREQ(field::fld_get(r, 1, 1), "name5");
  const testkit::StoreCheck rebuilt = check();
  EXPECT_TRUE(testkit::besides_lost_space(rebuilt).empty()) << ::testing::PrintToString(rebuilt.violations);
  EXPECT_GT(rebuilt.unaccounted, 0u);
  EXPECT_EQ(rebuilt.unaccounted % fmt::kPageSize, 0u);
  EXPECT_LE(rebuilt.unaccounted, sound.index_pages * fmt::kPageSize);
  EXPECT_EQ(walk(ix).size(), ids.size());
  record::rec_close_database(db);
  db = 0;
}

TEST_F(DamagedIndexTest, ChangesADamagedIndexRefusesLeaveNothingBehind) {
  Mod by_name = open(kItem, kByName);
  Mod by_code = open(kItem, kByCode);
  const std::vector<Found> names = walk(by_name), codes = walk(by_code);
  const uint32_t count = storehub::storehub_record_count(db, kItem);
  // Index 3 points at a record block: indexes 1 and 2 change before it fails.
  poke<uint64_t>(root_at(kItem, kByTag), record::rec_rcddma(db, ids[0]));

  Mod r(record::rec_new(db, kItem));
  fill(r, {"newcomer", 999});
  EXPECT_EQ(record::rec_write(db, r), 0u);
  EXPECT_EQ(record::rec_last_error(), store::ERR_DAMAGED);
  EXPECT_EQ(store::header(r)->id, 0u);
  EXPECT_EQ(storehub::storehub_record_count(db, kItem), count);

  // An update that changes no key of the damaged index goes through; one
  // that does is refused.
  Mod old(record::rec_read(db, ids[3]));
  fill(old, {"name3", 3, 0, {}, "a note"});
  EXPECT_EQ(record::rec_write(db, old), ids[3]);
  fill(old, {"changed", 3, 0, {"tag"}});
  EXPECT_EQ(record::rec_write(db, old), 0u);
  Mod again(record::rec_read(db, ids[3]));
  EXPECT_STREQ(field::fld_get(again, 1, 1), "name3");

  EXPECT_EQ(record::rec_delete(db, record::rec_read(db, ids[4])), 0);
  Mod still(record::rec_read(db, ids[4]));
  EXPECT_TRUE(still.get());
  // The sound indexes hold what they held.
  EXPECT_EQ(walk(by_name), names);
  EXPECT_EQ(walk(by_code), codes);

  // Rebuilt, the index takes changes again.
  ASSERT_EQ(indexes::idx_rebuild(db, kItem, 0, kByTag, ""), 1);
  EXPECT_NE(record::rec_write(db, r), 0u);
  const testkit::StoreCheck c = check();
  EXPECT_TRUE(testkit::besides_lost_space(c).empty()) << ::testing::PrintToString(c.violations);
  record::rec_close_database(db);
  db = 0;  // the damaged tree's pages stay lost
}

TEST_F(DamagedIndexTest, RebuildRefusesWhatIsNoIndex) {
  EXPECT_EQ(indexes::idx_rebuild(db, kItem, 0, 9, ""), 0);
  EXPECT_EQ(indexes::idx_rebuild(db, kPlain, 0, 1, ""), 0);
  EXPECT_EQ(indexes::idx_rebuild(db, 1, 0, 3, "DD"), 0);
  EXPECT_EQ(indexes::idx_rebuild(db + 3, kItem, 0, 1, ""), 0);
  // Rebuilding a sound index changes nothing it holds.
  Mod ix = open(kItem, kByCode);
  const std::vector<Found> before = walk(ix);
  ASSERT_EQ(indexes::idx_rebuild(db, kItem, 0, kByCode, ""), 1);
  EXPECT_EQ(walk(ix), before);
}

}  // namespace
}  // namespace ixtest
