// Indexes of a file through their handles: exact finds, finds from a key,
// steps over equal keys and by signed counts, the upkeep on writes and
// deletes, and the pages as trees grow and shrink.
#include <algorithm>
#include <map>
#include <set>
#include "util.h"

namespace ixtest {
namespace {

std::string name_of(int i) { return "N" + std::to_string(i % 10); }

TEST_F(IndexTest, FindsExactlyFromAKeyAndStepsOverEqualKeys) {
  // 300 records, 30 each of ten names: equal keys across many pages.
  std::map<std::string, std::vector<uint64_t>> ids;
  for (int i = 0; i < 300; ++i) ids[name_of(i)].push_back(add({name_of(i), uint16_t(i)}));
  Mod ix = open(kItem, kByName);
  ASSERT_EQ(record::rec_key_length(ix), 12);

  // Exact: the first entry of the key (lowest id), 0 for an absent key.
  for (auto& [name, list] : ids) {
    const std::string key = text_key(name, 12);
    EXPECT_EQ(record::rec_find(db, ix, key.data()), *std::min_element(list.begin(), list.end())) << name;
  }
  EXPECT_EQ(record::rec_find(db, ix, text_key("N", 12).data()), 0u);
  EXPECT_EQ(record::rec_find(db, ix, text_key("N99", 12).data()), 0u);

  // From a key: the first entry at or after it; the buffer gets that entry.
  uint8_t key[kKeyBuffer] = {};
  std::memcpy(key, "N35", 3);
  const uint64_t from = record::rec_find_from(db, ix, key);
  EXPECT_EQ(from, *std::min_element(ids["N4"].begin(), ids["N4"].end()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 3), std::string("N4\0", 3));
  std::memset(key, 0, sizeof key);
  std::memcpy(key, "O", 1);
  EXPECT_EQ(record::rec_find_from(db, ix, key), 0u);

  // Forward over the equal keys of "N7": every record once, in id order;
  // back again (255 and -1 alike) gives the same in reverse.
  std::vector<uint64_t> want = ids["N7"];
  std::sort(want.begin(), want.end());
  std::memset(key, 0, sizeof key);
  std::memcpy(key, "N7", 2);
  std::vector<uint64_t> forward{record::rec_step(db, ix, key, 0)};
  while (forward.size() < 40) {
    const uint64_t id = record::rec_step(db, ix, key, 1);
    if (std::string(reinterpret_cast<char*>(key), 2) != "N7") break;
    forward.push_back(id);
  }
  EXPECT_EQ(forward, want);
  std::vector<uint64_t> back{forward.back()};
  for (int16_t direction : {int16_t(255), int16_t(-1)}) {
    back.resize(1);
    std::memset(key, 0, sizeof key);
    std::memcpy(key, "N7", 2);
    std::memcpy(key + 12, &back[0], 8);
    while (back.size() < 40) {
      const uint64_t id = record::rec_step(db, ix, key, direction);
      if (std::string(reinterpret_cast<char*>(key), 2) != "N7") break;
      back.push_back(id);
    }
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want) << direction;
    std::reverse(back.begin(), back.end());
  }
  // Direction 0 on an entry's own key and id stays on it.
  std::memset(key, 0, sizeof key);
  std::memcpy(key, "N7", 2);
  std::memcpy(key + 12, &want[5], 8);
  EXPECT_EQ(record::rec_step(db, ix, key, 0), want[5]);
  EXPECT_EQ(record::rec_step(db, ix, key, 1), want[6]);
}

TEST_F(IndexTest, StepsBySignedCounts) {
  // Codes given in a scrambled order; the index sorts them as numbers.
  constexpr int kCount = 5000;
  std::vector<uint64_t> by_code(kCount);
  for (int i = 0; i < kCount; ++i) {
    const int code = (i * 7919) % kCount;
    by_code[code] = add({"x", uint16_t(code), uint64_t(code) << 40});
  }
  Mod ix = open(kItem, kByCode);
  const std::vector<Found> all = walk(ix);
  ASSERT_EQ(all.size(), size_t(kCount));
  for (int c = 0; c < kCount; ++c) ASSERT_EQ(all[c].id, by_code[c]) << c;

  auto at = [&](int position) {  // a buffer standing on entry `position`
    std::vector<uint8_t> key(kKeyBuffer, 0);
    std::memcpy(key.data(), all[position].key.data(), all[position].key.size());
    std::memcpy(key.data() + all[position].key.size(), &all[position].id, 8);
    return key;
  };
  const struct {
    int from;  // -1: no position
    int16_t steps;
    int expected;  // -1: nothing
  } cases[] = {
      {-1, 1, 0},          {-1, 0, 0},        {-1, 37, 36},       {-1, -1, kCount - 1}, {-1, 255, kCount - 1},
      {-1, -3, kCount - 3}, {100, 37, 137},   {100, -37, 63},     {100, 0, 100},        {100, -100, 0},
      {100, -101, -1},      {0, 32000, -1},   {4000, 999, 4999},  {4000, 1000, -1},     {4999, 1, -1},
      {2500, -2499, 1},     {0, 4999, 4999},  {4999, -4999, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> key = c.from < 0 ? std::vector<uint8_t>(kKeyBuffer, 0) : at(c.from);
    const uint64_t id = record::rec_step(db, ix, key.data(), c.steps);
    if (c.expected < 0) {
      EXPECT_EQ(id, 0u) << c.from << " " << c.steps;
    } else {
      EXPECT_EQ(id, all[c.expected].id) << c.from << " " << c.steps;
      EXPECT_EQ(std::memcmp(key.data(), all[c.expected].key.data(), all[c.expected].key.size()), 0);
    }
  }
  // Walking backwards from no position gives the same entries reversed.
  std::vector<Found> back = walk(ix, -1);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, all);
}

TEST_F(IndexTest, GivesAKeyPerElementOfAMultiElementField) {
  const uint64_t a = add({"a", 1, 0, {"red", "green", "blue"}});
  const uint64_t b = add({"b", 2, 0, {"green"}});
  const uint64_t c = add({"c", 3, 0, {}});  // no elements: one key, element 1, empty text
  Mod ix = open(kItem, kByTag);
  ASSERT_EQ(record::rec_key_sub_offset(ix), 6);
  ASSERT_EQ(record::rec_key_length(ix), 8);
  auto key = [](const std::string& tag, uint16_t element) {
    std::string k = text_key(tag, 6);
    k.append(reinterpret_cast<const char*>(&element), 2);
    return k;
  };
  std::vector<Found> want{{key("", 1), c},      {key("blue", 3), a}, {key("green", 1), b},
                          {key("green", 2), a}, {key("red", 1), a}};
  EXPECT_EQ(walk(ix), want);

  // A changed list: the entries of the removed element go, the new come.
  update(a, {"a", 1, 0, {"red", "pink"}});
  want = {{key("", 1), c}, {key("green", 1), b}, {key("pink", 2), a}, {key("red", 1), a}};
  EXPECT_EQ(walk(ix), want);
  EXPECT_EQ(record::rec_find(db, ix, key("pink", 2).data()), a);
  EXPECT_EQ(record::rec_find(db, ix, key("blue", 3).data()), 0u);
}

TEST_F(IndexTest, UpdatesAndDeletesKeepTheKeysRight) {
  const uint64_t a = add({"alpha", 5, 50, {"t"}, "short"});
  const uint64_t b = add({"beta", 6, 60});
  Mod by_name = open(kItem, kByName);
  Mod by_code = open(kItem, kByCode);

  // A key field changes: the old key goes, the new one comes.
  update(a, {"gamma", 5, 50, {"t"}, "short"});
  EXPECT_EQ(record::rec_find(db, by_name, text_key("alpha", 12).data()), 0u);
  EXPECT_EQ(record::rec_find(db, by_name, text_key("gamma", 12).data()), a);

  // A record that grows out of its block keeps its id and its keys.
  update(a, {"gamma", 7, 70, {"t"}, std::string(5000, 'g')});
  uint8_t code_key[10] = {7, 0};
  const uint64_t seventy = 70;
  std::memcpy(code_key + 2, &seventy, 8);
  EXPECT_EQ(record::rec_find(db, by_code, code_key), a);
  expect_sound();

  // Only non-key fields change, the block stays: nothing but the record's
  // block (and the change counter) is written.
  const auto before = file_bytes();
  update(a, {"gamma", 7, 70, {"t"}, std::string(5000, 'h')});
  const auto after = file_bytes();
  ASSERT_EQ(before.size(), after.size());
  const uint64_t block = record::rec_rcddma(db, a);
  uint32_t size = 0;
  std::memcpy(&size, &after[block], 4);
  for (size_t i = 0; i < after.size(); ++i) {
    if (before[i] != after[i]) {
      const bool counter = i >= fmt::kChangeCounter && i < fmt::kChangeCounter + 8;
      ASSERT_TRUE(counter || (i >= block && i < block + size)) << "byte " << i << " changed";
    }
  }

  // A delete takes the record's keys away, from the image on disk even when
  // the buffer was changed before.
  MMD* r = record::rec_read(db, b);
  ASSERT_TRUE(r);
  field::fld_put(r, 1, 0, "changed");
  ASSERT_EQ(record::rec_delete(db, r), 1);
  EXPECT_EQ(record::rec_find(db, by_name, text_key("beta", 12).data()), 0u);
  EXPECT_EQ(walk(by_name).size(), 1u);
  EXPECT_EQ(walk(by_code).size(), 1u);
}

TEST_F(IndexTest, PagesSplitAndMergeAndComeBackToThePageChain) {
  const uint64_t dictionary_pages = check().index_pages;
  // 255-byte keys: 15 entries a leaf, so 1,500 records make a tall tree.
  auto item = [](int i) { return Item(std::to_string(i * 7 % 1500), uint16_t(i)); };
  std::vector<uint64_t> ids;
  for (int i = 0; i < 1500; ++i) ids.push_back(add(item(i)));
  EXPECT_GE(root_level(kItem, kByLong), 2);
  const testkit::StoreCheck grown = check();
  EXPECT_TRUE(grown.violations.empty()) << ::testing::PrintToString(grown.violations);
  EXPECT_GT(grown.index_pages, dictionary_pages + 100);

  // Nine records in ten go: the emptied pages merge with their neighbours.
  for (size_t i = 0; i < ids.size(); ++i)
    if (i % 10 != 0) remove(ids[i]);
  const testkit::StoreCheck thinned = check();
  EXPECT_TRUE(thinned.violations.empty()) << ::testing::PrintToString(thinned.violations);
  EXPECT_LT(thinned.index_pages - dictionary_pages, (grown.index_pages - dictionary_pages) / 3);
  EXPECT_EQ(thinned.unaccounted, 0u);
  Mod ix = open(kItem, kByLong);
  EXPECT_EQ(walk(ix).size(), 150u);

  // All go: every page of the file's indexes is free again.
  for (size_t i = 0; i < ids.size(); i += 10) remove(ids[i]);
  const testkit::StoreCheck empty = check();
  EXPECT_TRUE(empty.violations.empty()) << ::testing::PrintToString(empty.violations);
  EXPECT_EQ(empty.index_pages, dictionary_pages);
  EXPECT_EQ(empty.unaccounted, 0u);
  EXPECT_EQ(root_level(kItem, kByLong), -1);
  EXPECT_TRUE(walk(ix).empty());

  const uint64_t chained = page_chain_length();
  EXPECT_EQ(chained, grown.index_pages - dictionary_pages);

  // The same records again take their pages from the page chain first.
  for (int i = 0; i < 1500; ++i) add(item(i));
  const uint64_t used = check().index_pages - dictionary_pages;
  EXPECT_EQ(page_chain_length(), used >= chained ? 0u : chained - used);
}

TEST_F(IndexTest, FindsByWildcardPattern) {
  const uint64_t smith = add({"SMITH"});
  const uint64_t small = add({"SMALL"});
  const uint64_t smyth = add({"SMYTH"});
  const uint64_t jones = add({"JONES"});
  Mod ix = open(kItem, kByName);
  // Key order: JONES, SMALL, SMITH, SMYTH. A key matches when it begins with
  // the pattern, '?' standing for any one character.
  const struct {
    const char* pattern;
    uint64_t expected;
  } cases[] = {
      {"SM?TH", smith}, {"SMY?H", smyth}, {"?ONES", jones}, {"S????", small}, {"SM", small},
      {"J?N", jones},   {"?", jones},     {"X?", 0},        {"??????", 0},   {"SM?TX", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(record::rec_find_wild(ix, c.pattern), c.expected) << c.pattern;
  }
  // An index whose key starts with a number is looked through entry by entry.
  Mod codes = open(kItem, kByCode);
  EXPECT_EQ(record::rec_find_wild(codes, "?"), 0u);  // every code is 0: its first byte is NUL
}

TEST_F(IndexTest, TemporaryIndexesHoldEntriesInKeyOrder) {
  const uint16_t pairs[] = {8, 20, 0};
  Mod temp(indexes::idx_tmp_new(pairs));
  ASSERT_TRUE(temp.get());
  EXPECT_EQ(record::rec_key_length(temp), 20);
  EXPECT_EQ(record::rec_key_sub_offset(temp), 0);
  auto entry = [](const std::string& name, uint64_t id) {
    std::string e = text_key(name, 20);
    e.append(reinterpret_cast<const char*>(&id), 8);
    return e;
  };
  // Out of order, one key twice with two ids, one entry given twice; enough
  // entries that the module grows several times.
  std::vector<std::pair<std::string, uint64_t>> want;
  for (int i = 0; i < 500; ++i) {
    const std::string name = "S" + std::to_string((i * 37) % 250);
    ASSERT_EQ(record::rec_tmp_add(db, temp, entry(name, 10000 + i).data()), 1);
    want.push_back({text_key(name, 20), 10000 + i});
  }
  ASSERT_EQ(record::rec_tmp_add(db, temp, entry(want[7].first.c_str(), want[7].second).data()), 1);  // there
  std::sort(want.begin(), want.end());
  const std::vector<Found> all = walk(temp);
  ASSERT_EQ(all.size(), want.size());
  for (size_t i = 0; i < all.size(); ++i)
    EXPECT_TRUE(all[i].key == want[i].first && all[i].id == want[i].second) << i;
  const auto first_of = [&](const std::string& name) {
    return size_t(std::find_if(want.begin(), want.end(), [&](auto& w) { return w.first == text_key(name, 20); }) -
                  want.begin());
  };
  EXPECT_EQ(record::rec_find(db, temp, text_key("S100", 20).data()), want[first_of("S100")].second);
  EXPECT_EQ(record::rec_find(db, temp, text_key("S1000", 20).data()), 0u);
  uint8_t key[kKeyBuffer] = {};
  std::memcpy(key, "S2", 2);
  EXPECT_EQ(record::rec_find_from(db, temp, key), want[first_of("S2")].second);
  EXPECT_EQ(record::rec_step(db, temp, key, -1), want[first_of("S2") - 1].second);
  EXPECT_EQ(record::rec_step(db, temp, key, 3), want[first_of("S2") + 2].second);

  // Bad layouts and foreign handles are refused.
  const uint16_t none[] = {0};
  const uint16_t zero_length[] = {8, 0, 0};
  const uint16_t element[] = {8, 4, 12, 2, 0};
  EXPECT_EQ(indexes::idx_tmp_new(none), nullptr);
  EXPECT_EQ(indexes::idx_tmp_new(zero_length), nullptr);
  EXPECT_EQ(indexes::idx_tmp_new(element), nullptr);
  Mod file_index = open(kItem, kByName);
  EXPECT_EQ(record::rec_tmp_add(db, file_index, entry("x", 1).data()), 0);
  indexes::idx_tmp_free(db, file_index);  // not a temporary index: left alone
  EXPECT_EQ(record::rec_key_length(file_index), 12);
  indexes::idx_tmp_free(db, temp.release());
}

TEST_F(IndexTest, OpensOnlyIndexesThatExist) {
  EXPECT_EQ(indexes::idx_open(db, kItem, 5), nullptr);
  EXPECT_EQ(indexes::idx_open(db, kPlain, 1), nullptr);
  EXPECT_EQ(indexes::idx_open(db, 1, 3), nullptr);
  EXPECT_EQ(indexes::idx_open(db, 99, 1), nullptr);
  EXPECT_EQ(indexes::idx_open(db + 5, kItem, 1), nullptr);
  Mod file_record(record::rec_read_file(db, 0, 0, 1));
  EXPECT_EQ(file_record.get(), nullptr);
  // By the FILE record, as the structure check opens them.
  Mod part(store::find_file_record(db, kPart));
  ASSERT_TRUE(part.get());
  Mod h(indexes::idx_open_check(db, part, 2));
  ASSERT_TRUE(h.get());
  EXPECT_EQ(record::rec_key_length(h), 2);
  Mod not_file(record::rec_new(db, kPart));
  EXPECT_EQ(indexes::idx_open_check(db, not_file, 1), nullptr);
}

}  // namespace
}  // namespace ixtest
