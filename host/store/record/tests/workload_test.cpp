// Longer runs: a randomised workload against a model of what the file should
// hold, and threads writing at once through one and through two opens of the
// same file.
#include <map>
#include <random>
#include <set>
#include <thread>
#include <store/database.h>
#include <store/engine.h>
#include "util.h"

namespace rectest {
namespace {

// Checks record storage by keeping an in-memory copy of what each record should hold and comparing
// the file with it. The first test makes random inserts, rewrites and deletes from one thread,
// checks structure and counts along the way, then reads everything back after reopen(). The second
// runs four threads through two database numbers for one file and compares once they have joined.
// Both use random_text for contents and expect_record for the comparison.
struct Expected {
  uint16_t file;
  std::string text;
  uint32_t number;
};

std::string random_text(std::mt19937& rng) {
  // Mostly small, now and then large, so blocks of many chains come and go.
  static const size_t sizes[] = {1, 5, 20, 60, 150, 400, 1200, 5000, 20000};
  // The length runs from 1 to the chosen size, so the text is never empty: size 1 gives exactly
  // one letter, size 20000 up to 20000.
  const size_t n = 1 + rng() % sizes[rng() % std::size(sizes)];
  std::string s(n, 'a');
  for (char& c : s) c = char('a' + rng() % 26);
  return s;
}

void expect_record(uint16_t db, uint64_t id, const Expected& e) {
  Buf r(record::rec_read_file(db, id, e.file));
  ASSERT_TRUE(r.get()) << id;
  EXPECT_EQ(text(r, 1, 0), e.text) << id;
  uint32_t n = 0;
  // Field -4 is the fixed field ending at byte 4, so these four bytes are the number stored with
  // the same arguments to fld_put.
  std::memcpy(&n, field::fld_get(r, -4, 4), 4);
  EXPECT_EQ(n, e.number) << id;
}

TEST_F(RecordTest, RandomisedWorkloadLeavesASoundFile) {
  std::mt19937 rng(20250117);
  std::map<uint64_t, Expected> live;
  auto pick = [&] {
    auto it = live.begin();
    std::advance(it, rng() % live.size());
    return it;
  };
  for (int step = 1; step <= 1500; ++step) {
    const unsigned op = rng() % 10;
    // Of ten values, 0 to 3 insert, 4 to 7 rewrite and 8 or 9 delete. An empty model forces an
    // insert, since pick() would otherwise divide by zero.
    if (op < 4 || live.empty()) {
      Expected e{uint16_t(2 + rng() % 4), random_text(rng), uint32_t(rng())};
      Buf r(record::rec_new(db, e.file));
      field::fld_put(r, 1, 0, e.text.c_str());
      field::fld_put(r, -4, 4, &e.number);
      const uint64_t id = record::rec_write(db, r);
      ASSERT_NE(id, 0u) << step;
      // Only ids still in the model are refused, so the id of a deleted record may come back.
      ASSERT_FALSE(live.count(id)) << step;
      live[id] = e;
    } else if (op < 8) {
      auto it = pick();
      Buf r(record::rec_read(db, it->first));
      ASSERT_TRUE(r.get()) << step;
      it->second.text = random_text(rng);
      it->second.number = uint32_t(rng());
      field::fld_put(r, 1, 0, it->second.text.c_str());
      field::fld_put(r, -4, 4, &it->second.number);
      ASSERT_EQ(record::rec_write(db, r), it->first) << step;
    } else {
      auto it = pick();
      MMD* r = record::rec_read(db, it->first);
      ASSERT_TRUE(r) << step;
      ASSERT_EQ(record::rec_delete(db, r), 1) << step;
      live.erase(it);
    }
    // Checked six times, at steps 250 to 1500, which narrows a fault down to 250 steps.
    if (step % 250 == 0) {
      SCOPED_TRACE(step);
      expect_sound();
      std::map<uint16_t, uint64_t> counts;
      for (auto& [id, e] : live) ++counts[e.file];
      for (uint16_t f = 2; f <= 5; ++f) EXPECT_EQ(count(f), counts[f]) << f;
    }
  }
  reopen();
  for (auto& [id, e] : live) expect_record(db, id, e);
  // Walking each file's list finds exactly its records.
  for (uint16_t f = 2; f <= 5; ++f) {
    std::set<uint64_t> walked, wanted;
    for (auto& [id, e] : live)
      if (e.file == f) wanted.insert(id);
    // A repeated id stops the walk; without that, a list that loops back on itself would never
    // end.
    for (uint64_t id = record::rec_first_in_file(db, f); id; id = record::rec_next_in_file(db, id, 1))
      ASSERT_TRUE(walked.insert(id).second) << "loop at " << id;
    EXPECT_EQ(walked, wanted) << f;
  }
}

// Each thread inserts, rewrites and deletes records of its own file through
// its database number; two numbers name the same file.
TEST_F(RecordTest, ThreadsWritingAtOnceLeaveASoundFile) {
  const uint16_t second = store::open_database(path.c_str());
  ASSERT_NE(second, 0);
  constexpr int kThreads = 4, kRounds = 60;
  std::vector<std::thread> threads;
  std::vector<std::map<uint64_t, Expected>> kept(kThreads);
  std::vector<int> failures(kThreads, 0);
  // Threads 0 and 2 write through db, 1 and 3 through second. Each touches only its own slots of
  // kept and failures, which are sized beforehand, so the test's own data needs no lock.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      testkit::ThreadTrace trace;
      std::mt19937 rng(1000 + t);
      const uint16_t number = t % 2 ? second : db;
      const uint16_t file = uint16_t(20 + t);
      std::vector<uint64_t> mine;
      for (int i = 0; i < kRounds; ++i) {
        Expected e{file, random_text(rng), uint32_t(i)};
        MMD* r = record::rec_new(number, file);
        field::fld_put(r, 1, 0, e.text.c_str());
        field::fld_put(r, -4, 4, &e.number);
        const uint64_t id = record::rec_write_release(number, r);
        if (!id) ++failures[t];
        kept[t][id] = e;
        mine.push_back(id);
        // At i = 2 the ids of rounds 0, 1 and 2 are in mine: round 1's record grows and round 0's
        // goes. Sixty rounds delete 20, so 40 remain per thread.
        if (i % 3 == 2) {  // grow one, delete another
          auto& grow = kept[t][mine[mine.size() - 2]];
          grow.text += std::string(700, 'g');
          MMD* g = record::rec_read(number, mine[mine.size() - 2]);
          field::fld_put(g, 1, 0, grow.text.c_str());
          if (record::rec_write_release(number, g) != mine[mine.size() - 2]) ++failures[t];
          const uint64_t gone = mine[mine.size() - 3];
          if (record::rec_delete(number, record::rec_read(number, gone)) != 1) ++failures[t];
          kept[t].erase(gone);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  store::close_database(second);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << t;
    EXPECT_EQ(count(20 + t), kept[t].size()) << t;
    // Everything is read through db, including what threads 1 and 3 wrote through second.
    for (auto& [id, e] : kept[t]) expect_record(db, id, e);
  }
}

}  // namespace
}  // namespace rectest
