// The B+tree's pages, driven by records of an index with 255-byte keys (15
// entries a leaf, 15 children an inner page) and read through the tree
// itself: trees of one to three levels as they grow and empty, where pages
// split, the merge-or-share step at both edges of a parent, the leaf cursor,
// and damaged pages refused on every path.
#include <cstdio>
#include <map>
#include <random>
#include "util.h"

namespace ixtest {
namespace {

namespace bt = store::btree;

constexpr int kLeaf = int(bt::leaf_capacity(255));       // 15
constexpr int kFanOut = int(bt::inner_capacity(255)) + 1;  // 15
static_assert(kLeaf == 15 && kFanOut == 15, "the shapes below are worked out for these");
constexpr size_t kEntry = 255 + 8;

std::string name_of(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "k%05d", i);
  return b;
}

std::string entry_of(const std::string& name, uint64_t id) {
  return text_key(name, 255) + std::string(reinterpret_cast<const char*>(&id), 8);
}

std::string bytes(const uint8_t* e) { return std::string(reinterpret_cast<const char*>(e), kEntry); }

template <class T>
T read_at(const std::string& page, size_t at) {
  T v;
  std::memcpy(&v, page.data() + at, sizeof v);
  return v;
}

// One page of a level: where it lies and its entries (leaf) or children.
struct PageAt {
  uint64_t pos;
  int count;
};

enum class Order { kRising, kFalling, kRandom };

// 0 .. n - 1 in that order; `seed` picks the random one.
std::vector<int> ordered(int n, Order o, uint32_t seed = 1) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = o == Order::kFalling ? n - 1 - i : i;
  if (o == Order::kRandom) std::shuffle(v.begin(), v.end(), std::mt19937(seed));
  return v;
}

class IndexTreeTest : public IndexTest {
 protected:
  void add_named(int i) {
    const std::string name = name_of(i);
    model[name] = add({name, uint16_t(i)});
  }
  void add_named(const std::string& name) { model[name] = add({name}); }
  void remove_named(const std::string& name) {
    ASSERT_TRUE(model.count(name)) << name;
    remove(model[name]);
    model.erase(name);
  }
  std::vector<std::string> model_entries() const {
    std::vector<std::string> v;
    for (const auto& [name, id] : model) v.push_back(entry_of(name, id));
    return v;
  }

  // The pages of the tree level by level, each level in key order; [0] the
  // leaves. Empty for an empty tree.
  std::vector<std::vector<PageAt>> pages() const {
    TreeReader r(db);
    bt::Root root;
    if (!r.ok || !bt::read_root(r.tree, &root) || root.page == 0) return {};
    std::vector<std::vector<PageAt>> levels;
    std::vector<uint64_t> at{root.page};
    for (;;) {
      std::vector<PageAt> level;
      std::vector<uint64_t> below;
      bool leaves = false;
      for (uint64_t pos : at) {
        const std::string b = r.page(pos);
        const uint16_t count = read_at<uint16_t>(b, 10);
        leaves = read_at<uint16_t>(b, 8) == 0;
        level.push_back({pos, leaves ? count : count + 1});
        for (int k = 0; !leaves && k <= count; ++k) below.push_back(read_at<uint64_t>(b, 32 + k * (kEntry + 8)));
      }
      levels.insert(levels.begin(), level);
      if (leaves || levels.size() > 8) return levels;
      at = below;
    }
  }
  std::vector<int> counts(size_t level) const {
    std::vector<int> v;
    const auto all = pages();
    if (level < all.size())
      for (const PageAt& p : all[level]) v.push_back(p.count);
    return v;
  }

  // A scan, every key, and steps by signed counts from entries, from between
  // entries and from no position, each against the model.
  void expect_reachable() const {
    const std::vector<std::string> want = model_entries();
    TreeReader r(db);
    ASSERT_TRUE(r.ok);
    std::vector<std::string> scanned;
    EXPECT_TRUE(bt::scan(r.tree, nullptr, [&](const uint8_t* e) {
      scanned.push_back(bytes(e));
      return true;
    }));
    EXPECT_EQ(scanned, want);
    uint8_t out[kEntry];
    bool found = false;
    for (const std::string& e : want) {
      ASSERT_TRUE(bt::find_key(r.tree, reinterpret_cast<const uint8_t*>(e.data()), out, &found));
      EXPECT_TRUE(found && bytes(out) == e) << e.substr(0, 6);
    }

    const long count = long(want.size());
    const int32_t steps[] = {0, 1, -1, 2, -2, kLeaf, -kLeaf, kLeaf + 1, -kLeaf - 1, 200, -200, 32767, -32768};
    // from: -1 none, else entry `at` itself or (between) just after it.
    auto check = [&](long at, bool between, int32_t n) {
      long expected;
      std::string from;
      if (at < 0) {
        expected = n >= 0 ? std::max(n, 1) - 1 : count + n;
      } else {
        from = want[at];
        if (between) {
          const uint64_t id = read_at<uint64_t>(from, 255) + 1;
          std::memcpy(from.data() + 255, &id, 8);
        }
        expected = n == 0 ? at + (between ? 1 : 0) : at + n + (between && n < 0 ? 1 : 0);
      }
      const auto* f = at < 0 ? nullptr : reinterpret_cast<const uint8_t*>(from.data());
      ASSERT_TRUE(bt::step(r.tree, f, n, out, &found));
      const bool exists = expected >= 0 && expected < count;
      EXPECT_EQ(found, exists) << "from " << at << (between ? "+" : "") << " by " << n;
      if (found && exists) {
        EXPECT_EQ(bytes(out), want[expected]) << "from " << at << (between ? "+" : "") << " by " << n;
      }
    };
    for (int32_t n : steps) check(-1, false, n);
    for (long at : {0L, 1L, count / 2, count - 2, count - 1}) {
      if (at < 0 || at >= count) continue;
      for (int32_t n : steps) {
        check(at, false, n);
        check(at, true, n);
      }
    }
  }

  // Closes the file, writes `value` at `pos` and opens it again (so nothing
  // kept in memory hides the change); the bytes it replaced.
  template <class T>
  T poke(uint64_t pos, T value) {
    record::rec_close_database(db);
    T old{};
    {
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      f.seekg(std::streamoff(pos));
      f.read(reinterpret_cast<char*>(&old), sizeof old);
      f.seekp(std::streamoff(pos));
      f.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    db = record::rec_open_database(path.c_str());
    EXPECT_NE(db, 0);
    return old;
  }

  std::map<std::string, uint64_t> model;  // name -> record id
};

TEST_F(IndexTreeTest, TreesOfOneTwoAndThreeLevelsKeepEveryEntryReachableAsTheyGrowAndEmpty) {
  const uint64_t dictionary_pages = check().index_pages;
  const struct {
    int records;
    int levels;
    Order in, out;
    const char* name;
  } cases[] = {
      {12, 1, Order::kRising, Order::kFalling, "one level, rising in, falling out"},
      {12, 1, Order::kFalling, Order::kRising, "one level, falling in, rising out"},
      {12, 1, Order::kRandom, Order::kRandom, "one level, random"},
      {100, 2, Order::kRising, Order::kFalling, "two levels, rising in, falling out"},
      {100, 2, Order::kFalling, Order::kRising, "two levels, falling in, rising out"},
      {100, 2, Order::kRandom, Order::kRandom, "two levels, random"},
      {400, 3, Order::kRising, Order::kFalling, "three levels, rising in, falling out"},
      {400, 3, Order::kFalling, Order::kRising, "three levels, falling in, rising out"},
      {400, 3, Order::kRandom, Order::kRandom, "three levels, random"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<int> in = ordered(c.records, c.in);
    for (size_t k = 0; k < in.size(); ++k) {
      add_named(in[k]);
      if ((k + 1) % (in.size() / 3) == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_reachable());
      }
    }
    EXPECT_EQ(pages().size(), size_t(c.levels));
    expect_sound();

    const std::vector<int> out = ordered(c.records, c.out, 2);
    for (size_t k = 0; k < out.size(); ++k) {
      remove_named(name_of(out[k]));
      if ((k + 1) % (out.size() / 4) == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_reachable());
        expect_sound();
      }
    }
    EXPECT_TRUE(pages().empty());
    EXPECT_EQ(check().index_pages, dictionary_pages);
    if (HasFailure()) return;
  }
}

TEST_F(IndexTreeTest, RisingKeysFillTheirPagesAndFallingKeysSplitThemHalfway) {
  // 400 entries: 27 leaves under two inner pages. Rising keys split off a page
  // at the right edge: every leaf but the last is full, and every inner page
  // but the last keeps all its separators but the one going up and the one
  // beside the new child. Falling keys split the first page halfway, 16
  // entries (15 separators) into two halves: every page but the first keeps
  // its half.
  const struct {
    Order order;
    std::vector<int> leaves_but_edge, inner_but_edge;  // every page but the edge one
    bool last_is_edge;
    const char* name;
  } cases[] = {
      {Order::kRising, std::vector<int>(26, kLeaf), {kFanOut - 1}, true, "rising"},
      {Order::kFalling, std::vector<int>(49, 8), {8, 8, 8, 8, 8}, false, "falling"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i : ordered(400, c.order)) add_named(i);
    std::vector<int> leaves = counts(0), inner = counts(1);
    ASSERT_FALSE(leaves.empty() || inner.empty());
    if (c.last_is_edge) {
      leaves.pop_back();
      inner.pop_back();
    } else {
      leaves.erase(leaves.begin());
      inner.erase(inner.begin());
    }
    EXPECT_EQ(leaves, c.leaves_but_edge);
    EXPECT_EQ(inner, c.inner_but_edge);
    ASSERT_NO_FATAL_FAILURE(expect_reachable());
    for (int i = 0; i < 400; ++i) remove_named(name_of(i));
  }
}

TEST_F(IndexTreeTest, OnlyAnEntryPastEveryOtherSplitsOffAPageOfItsOwn) {
  for (int i = 0; i < 2 * kLeaf; ++i) add_named(i);
  ASSERT_EQ(counts(0), (std::vector<int>{15, 15}));
  add_named(name_of(14) + "a");  // at the end of the first leaf, which is not the last
  EXPECT_EQ(counts(0), (std::vector<int>{8, 8, 15}));
  add_named(name_of(30));  // past every other
  EXPECT_EQ(counts(0), (std::vector<int>{8, 8, 15, 1}));
  add_named(name_of(29) + "a");  // at the end of a full leaf that is no longer the last
  EXPECT_EQ(counts(0), (std::vector<int>{8, 8, 8, 8, 1}));
  ASSERT_NO_FATAL_FAILURE(expect_reachable());
}

TEST_F(IndexTreeTest, ALowPageSharesWithItsNeighbourOrMergesWithItAtEitherEdgeOfItsParent) {
  // 400 rising entries: 26 full leaves and one of 10 under two inner pages
  // of 14 and 13 children. Removing entries from one end, the page at that
  // end of its parent falls below 3 entries (separators) again and again: it
  // shares with the full neighbour beside it (17 entries: 8 on the left, 9 on
  // the right), then merges with it. Each merge takes a child from the inner
  // page at that end, which in turn shares with the other inner page and
  // then merges with it, and the root gives way.
  struct Seen {
    int removed;
    std::vector<int> pair;  // the two leaves at that end: (first, second) or (before last, last)
  };
  const struct {
    Order removal;
    std::vector<Seen> leaves;
    std::vector<std::vector<int>> inner;  // every shape the inner level takes, in turn
    const char* name;
  } cases[] = {
      {Order::kRising,
       {{12, {3, 15}}, {13, {8, 9}}, {18, {3, 9}}, {19, {11, 15}}},
       {{14, 13}, {13, 13}, {12, 13}, {11, 13}, {10, 13}, {9, 13}, {8, 13}, {7, 13}, {6, 13}, {5, 13}, {4, 13},
        {8, 8}, {7, 8}, {6, 8}, {5, 8}, {4, 8}, {11}},
       "from the first"},
      {Order::kFalling,
       {{7, {15, 3}}, {8, {8, 9}}, {14, {8, 3}}, {15, {15, 10}}},
       {{14, 13}, {14, 12}, {14, 11}, {14, 10}, {14, 9}, {14, 8}, {14, 7}, {14, 6}, {14, 5}, {14, 4},
        {9, 8}, {9, 7}, {9, 6}, {9, 5}, {9, 4}, {12}},
       "from the last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 400; ++i) add_named(i);
    std::vector<std::vector<int>> inner{counts(1)};
    size_t seen = 0;
    const std::vector<int> order = ordered(400, c.removal);
    for (int removed = 1; removed <= 400; ++removed) {
      remove_named(name_of(order[removed - 1]));
      const auto all = pages();
      ASSERT_GE(all.size(), 2u);
      if (seen < c.leaves.size() && c.leaves[seen].removed == removed) {
        const auto& leaves = all[0];
        const std::vector<int> pair = c.removal == Order::kRising
                                          ? std::vector<int>{leaves[0].count, leaves[1].count}
                                          : std::vector<int>{leaves.end()[-2].count, leaves.end()[-1].count};
        EXPECT_EQ(pair, c.leaves[seen].pair) << "after " << removed;
        ++seen;
      }
      std::vector<int> now;
      for (const PageAt& p : all[1]) now.push_back(p.count);
      if (now != inner.back()) inner.push_back(now);
      if (all.size() < 3) break;  // the root gave way
    }
    EXPECT_EQ(seen, c.leaves.size());
    EXPECT_EQ(inner, c.inner);
    expect_sound();
    ASSERT_NO_FATAL_FAILURE(expect_reachable());
    for (const auto& [name, id] : std::map<std::string, uint64_t>(model)) remove_named(name);
  }
}

TEST_F(IndexTreeTest, LeafCursorWalksEveryLeafBothWaysAsAScanDoes) {
  for (int i : ordered(400, Order::kRandom)) add_named(i);
  const size_t leaves = counts(0).size();
  ASSERT_GT(leaves, 30u);
  const std::vector<std::string> want = model_entries();
  TreeReader r(db);
  ASSERT_TRUE(r.ok);
  bt::LeafCursor c;
  bool found = false;

  // Forward from the first entry, one leaf after the other.
  std::vector<std::string> got;
  size_t loaded = 1;
  ASSERT_TRUE(bt::seek(r.tree, nullptr, 1, &c, &found));
  ASSERT_TRUE(found);
  EXPECT_EQ(c.prev, 0u);
  for (;;) {
    got.push_back(bytes(c.entry()));
    if (c.forward()) continue;
    EXPECT_EQ(c.at, c.count - 1) << "stays on the last entry of its leaf";
    if (c.next == 0) break;
    const uint64_t left = c.pos;
    ASSERT_TRUE(bt::load_leaf(r.tree, c.next, &c));
    EXPECT_EQ(c.prev, left);
    EXPECT_EQ(c.at, 0u);
    ++loaded;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(loaded, leaves);

  // Back from the last.
  got.clear();
  ASSERT_TRUE(bt::seek(r.tree, nullptr, -1, &c, &found));
  ASSERT_TRUE(found);
  EXPECT_EQ(c.next, 0u);
  for (;;) {
    got.push_back(bytes(c.entry()));
    if (c.back()) continue;
    EXPECT_EQ(c.at, 0u) << "stays on the first entry of its leaf";
    if (c.prev == 0) break;
    ASSERT_TRUE(bt::load_leaf(r.tree, c.prev, &c));
    c.at = c.count - 1;
  }
  std::reverse(got.begin(), got.end());
  EXPECT_EQ(got, want);

  // Every entry sought lands on itself; a step past the last finds none.
  for (const std::string& e : want) {
    ASSERT_TRUE(bt::seek(r.tree, reinterpret_cast<const uint8_t*>(e.data()), 0, &c, &found));
    EXPECT_TRUE(found && bytes(c.entry()) == e);
    EXPECT_EQ(c.size, kEntry);
  }
  ASSERT_TRUE(bt::seek(r.tree, reinterpret_cast<const uint8_t*>(want.back().data()), 1, &c, &found));
  EXPECT_FALSE(found);
}

TEST_F(IndexTreeTest, SeekInAnEmptyTreeFindsNothing) {
  TreeReader r(db, kPart, 1);
  ASSERT_TRUE(r.ok);
  bt::LeafCursor c;
  bool found = true;
  for (int32_t n : {0, 1, -1}) {
    EXPECT_TRUE(bt::seek(r.tree, nullptr, n, &c, &found));
    EXPECT_FALSE(found) << n;
  }
}

TEST_F(IndexTreeTest, DamagedPagesAreRefusedOnEveryPath) {
  // 100 rising entries: a root over 7 leaves.
  for (int i = 0; i < 100; ++i) add_named(i);
  const auto all = pages();
  ASSERT_EQ(all.size(), 2u);
  const uint64_t root = all[1][0].pos, first = all[0][0].pos, last = all[0].back().pos;
  const std::string smallest = entry_of(name_of(0), model[name_of(0)]);

  // What meets the damage: every look-up and change of the first entry (and a
  // load of the first leaf, when it is that leaf), or only the walks that go
  // on past the last leaf.
  enum Meets { kFirstLeaf, kRoot, kWalk };
  const struct {
    uint64_t at;
    uint64_t value;
    size_t width;
    Meets meets;
    const char* name;
  } cases[] = {
      {first, 0, 4, kFirstLeaf, "leaf without the marker"},
      {first + 8, 1, 2, kFirstLeaf, "leaf at level 1"},
      {first + 10, kLeaf + 1, 2, kFirstLeaf, "leaf one entry over capacity"},
      {root, 0, 4, kRoot, "root without the marker"},
      {root + 8, 2, 2, kRoot, "root at level 2 above leaves"},
      {root + 10, kFanOut, 2, kRoot, "root one separator over capacity"},
      {last + 24, first, 8, kWalk, "last leaf chained to the first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t old = c.width == 2 ? poke<uint16_t>(c.at, uint16_t(c.value))
                         : c.width == 4 ? poke<uint32_t>(c.at, uint32_t(c.value))
                                        : poke<uint64_t>(c.at, c.value);
    {
      TreeReader r(db);
      ASSERT_TRUE(r.ok);
      uint8_t out[kEntry];
      bool found = false;
      bt::LeafCursor cursor;
      auto refused = [](bool ok) { return !ok && store::last_error() == store::ERR_DAMAGED; };
      // Past every entry: a walk round the loop stops at the hop limit.
      constexpr int32_t kFar = 1 << 30;
      size_t visited = 0;
      EXPECT_TRUE(refused(bt::scan(r.tree, nullptr, [&](const uint8_t*) { return ++visited < 1000000; })));
      EXPECT_TRUE(refused(bt::step(r.tree, nullptr, kFar, out, &found)));
      EXPECT_TRUE(refused(bt::seek(r.tree, nullptr, kFar, &cursor, &found)));
      if (c.meets != kWalk) {
        const auto* key = reinterpret_cast<const uint8_t*>(smallest.data());
        EXPECT_TRUE(refused(bt::step(r.tree, nullptr, 1, out, &found)));
        EXPECT_TRUE(refused(bt::step(r.tree, key, 0, out, &found)));
        EXPECT_TRUE(refused(bt::find_key(r.tree, key, out, &found)));
      }
      EXPECT_EQ(refused(bt::load_leaf(r.tree, first, &cursor)), c.meets == kFirstLeaf);
    }
    if (c.meets != kWalk) {
      Mod fresh(record::rec_new(db, kItem));
      fill(fresh, {name_of(0) + "a"});
      EXPECT_EQ(record::rec_write(db, fresh), 0u);
      EXPECT_EQ(record::rec_last_error(), store::ERR_DAMAGED);
      MMD* gone = record::rec_read(db, model[name_of(0)]);
      ASSERT_TRUE(gone);
      EXPECT_EQ(record::rec_delete(db, gone), 0);
      EXPECT_EQ(record::rec_last_error(), store::ERR_DAMAGED);
    }
    if (c.width == 2) poke<uint16_t>(c.at, uint16_t(old));
    else if (c.width == 4) poke<uint32_t>(c.at, uint32_t(old));
    else poke<uint64_t>(c.at, old);
    expect_sound();  // the refused changes left nothing behind
    ASSERT_NO_FATAL_FAILURE(expect_reachable());
  }
}

TEST_F(IndexTreeTest, AChangeThatMeetsADamagedPageLeavesTheTreeAsItWas) {
  // A split reads the leaf after the one it splits, to point it back at the
  // new page; a merge of two inner pages reads the neighbour of the one that
  // fell low, after the merge of the leaves below that brought it there.
  const struct {
    int records;
    int damaged_level, damaged_page;  // from the pages as built
    bool removing;                    // from the first entry on; else the one insert
    const char* name;
  } cases[] = {
      {2 * kLeaf, 0, 1, false, "split before a damaged leaf"},
      {400, 1, 1, true, "merge below a damaged inner page"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.records; ++i) add_named(i);
    const uint64_t at = pages()[c.damaged_level][c.damaged_page].pos;
    const uint32_t marker = poke<uint32_t>(at, 0);
    int refused = 0;
    std::vector<std::vector<PageAt>> before;
    if (c.removing) {
      for (int i = 0; i < c.records && refused == 0; ++i) {
        before = pages();
        MMD* r = record::rec_read(db, model[name_of(i)]);
        ASSERT_TRUE(r);
        if (record::rec_delete(db, r) == 1) model.erase(name_of(i));
        else ++refused;
      }
    } else {
      before = pages();
      Mod r(record::rec_new(db, kItem));
      fill(r, {name_of(14) + "a"});  // into the full first leaf
      if (record::rec_write(db, r) == 0) ++refused;
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(record::rec_last_error(), store::ERR_DAMAGED);
    poke<uint32_t>(at, marker);
    EXPECT_EQ(pages().size(), before.size());
    for (size_t level = 0; level < before.size(); ++level) {
      const auto now = pages()[level];
      ASSERT_EQ(now.size(), before[level].size()) << level;
      for (size_t k = 0; k < now.size(); ++k) EXPECT_EQ(now[k].count, before[level][k].count) << level << "/" << k;
    }
    expect_sound();
    ASSERT_NO_FATAL_FAILURE(expect_reachable());
    for (const auto& [name, id] : std::map<std::string, uint64_t>(model)) remove_named(name);
  }
}

}  // namespace
}  // namespace ixtest
