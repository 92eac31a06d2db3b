// Threads writing indexed records at once, through two handles of a database,
// and threads looking up through one handle they share.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>
#include <store/database.h>
#include <store/indexes.h>
#include "util.h"

namespace ixtest {
namespace {

const char* const kThreadNames[] = {"apple", "pear", "plum", "fig", "kiwi", "lime"};

TEST_F(IndexTest, ThreadsWritingIndexedRecordsAtOnceLeaveThemSound) {
  const uint16_t second = record::rec_open_database(path.c_str());
  ASSERT_NE(second, 0);
  constexpr int kThreads = 4, kEach = 120;
  std::vector<std::vector<uint64_t>> made(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      testkit::ThreadTrace trace;
      const uint16_t number = t % 2 ? second : db;
      for (int i = 0; i < kEach; ++i) {
        MMD* r = record::rec_new(number, kItem);
        const std::string name = kThreadNames[i % std::size(kThreadNames)];
        const uint16_t code = uint16_t(t);
        field::fld_put(r, 1, 0, name.c_str());
        field::fld_put(r, -2, 2, &code);
        const uint64_t id = record::rec_write_release(number, r);
        if (!id) ++failures[t];
        made[t].push_back(id);
        if (i % 4 == 3) {  // one of its own goes again
          const uint64_t gone = made[t][made[t].size() - 2];
          if (record::rec_delete(number, record::rec_read(number, gone)) != 1) ++failures[t];
          made[t].erase(made[t].end() - 2);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  record::rec_close_database(second);
  size_t total = 0;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << t;
    total += made[t].size();
  }
  Mod ix = open(kItem, kByCode);
  const std::vector<Found> all = walk(ix);
  ASSERT_EQ(all.size(), total);
  for (const Found& f : all) {
    uint16_t code;
    std::memcpy(&code, f.key.data(), 2);
    EXPECT_TRUE(std::count(made[code].begin(), made[code].end(), f.id)) << f.id;
  }
}

// Threads sharing one handle may each be the first to look its tree up
// after the file changed under them (touched here, as another station's
// write would): each finds what the file holds. The handle's remembered
// definition record, read and set by all of them, is what ThreadSanitizer
// watches here (a stale one is only a hint, so the finds alone cannot fail).
TEST_F(IndexTest, ThreadsSharingAHandleLookItsTreeUpAtOnce) {
  std::map<std::string, uint64_t> ids;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "N" + std::to_string(i);
    ids[name] = add({name, uint16_t(i)});
  }
  Mod ix = open(kItem, kByName);
  constexpr int kThreads = 4, kRounds = 30;
  std::vector<int> misses(kThreads, 0);
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(testkit::store_touch(path));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        testkit::ThreadTrace trace;
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (const auto& [name, id] : ids)
          if (record::rec_find(db, ix, text_key(name, 12).data()) != id) ++misses[t];
      });
    }
    for (auto& th : threads) th.join();
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(misses[t], 0) << t;
}

}  // namespace
}  // namespace ixtest
