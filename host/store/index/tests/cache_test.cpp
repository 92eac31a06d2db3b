// The block cache, the change counter, write groups and the index cursors,
// as one process sees them (stations are in the record tests).
#include <dlfcn.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>
#include <nucleus/nucleus.h>
#include <store/engine.h>
#include <store/locks.h>
#include "index_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"
#include <testkit/wait.h>
#include "util.h"

// Write-backs go through pwritev; a test can make them fail, or note the
// ranges written to one descriptor.
namespace {
std::atomic<bool> fail_writes{false};
std::atomic<int> noted_fd{-1};
std::mutex noted_mutex;
std::vector<std::pair<uint64_t, uint64_t>> noted;  // [from, to) of each write-back
}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  using Real = ssize_t (*)(int, const struct iovec*, int, off_t);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "pwritev"));
  if (fail_writes.load()) {
    errno = EIO;
    return -1;
  }
  if (fd == noted_fd.load()) {
    uint64_t n = 0;
    for (int i = 0; i < count; ++i) n += iov[i].iov_len;
    std::lock_guard<std::mutex> g(noted_mutex);
    noted.push_back({uint64_t(offset), uint64_t(offset) + n});
  }
  return real(fd, iov, count, offset);
}

namespace ixtest {
namespace {

class CacheTest : public IndexTest {
 protected:
  void TearDown() override {
    fail_writes = false;
    noted_fd = -1;
    store::set_cache_limit(0);
    IndexTest::TearDown();
  }
  uint64_t counter() const { return file_at(fmt::kChangeCounter); }
  uint64_t file_at(uint64_t pos) const {
    const std::vector<uint8_t> b = file_bytes();
    uint64_t v = 0;
    if (pos + 8 <= b.size()) std::memcpy(&v, &b[pos], 8);
    return v;
  }
  std::string name_of(uint64_t id) const {
    Mod r(record::rec_read(db, id));
    if (!r.get()) return "<none>";
    const char* t = field::fld_get(r, 1, 0);
    return t ? t : "";
  }
  static uint64_t calls() {
    const store::IoCounts c = store::io_counts();
    return c.preads + c.pwrites + c.fcntls + c.fstats;
  }
};

TEST_F(CacheTest, EveryWriteHoldRaisesTheChangeCounterByOne) {
  const uint64_t kept = add({"kept", 1, 1});
  struct Case {
    const char* name;
    std::function<void()> act;
    uint64_t rise;
  };
  const Case cases[] = {
      {"a write", [&] { add({"one", 2, 2}); }, 1},
      {"an update", [&] { update(kept, {"kept", 1, 3}); }, 1},
      {"a bracket of five writes",
       [&] {
         record::rec_batch_begin();
         for (int i = 0; i < 5; ++i) add({"five", uint16_t(i), 5});
         record::rec_batch_end();
       },
       1},
      {"a raw write",
       [&] {
         char bytes[4];
         const uint64_t block = record::rec_rcddma(db, kept);
         ASSERT_EQ(record::rec_read_raw(db, block + 24, 4, bytes), 1);
         EXPECT_EQ(record::rec_write_raw(db, block + 24, 4, bytes), 1);
       },
       1},
      {"an index rebuilt", [&] { EXPECT_EQ(indexes::idx_rebuild(db, kItem, 0, kByName, ""), 1); }, 1},
      {"a refused write", [&] { EXPECT_EQ(record::rec_write(db, nullptr), 0u); }, 0},
      {"reads", [&] { EXPECT_EQ(name_of(kept), "kept"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = counter();
    c.act();
    EXPECT_EQ(counter(), before + c.rise);
  }
}

TEST_F(CacheTest, WarmLookUpsAndStepsMakeNoSystemCall) {
  std::vector<uint64_t> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(add({"name" + std::to_string(1000 + i), uint16_t(i), uint64_t(i)}));
  Mod ix = open(kItem, kByName);
  auto look_up_all = [&] {
    for (int i = 0; i < 300; ++i) {
      const std::string key = text_key("name" + std::to_string(1000 + i), 12) + std::string(8, '\0');
      const uint64_t id = record::rec_find(db, ix, key.data());
      EXPECT_EQ(id, ids[i]);
      Mod r(record::rec_read(db, id));
      EXPECT_TRUE(r.get());
    }
    return walk(ix).size();
  };
  EXPECT_EQ(look_up_all(), 300u);  // fills the cache
  const uint64_t before = calls();
  EXPECT_EQ(look_up_all(), 300u);
  EXPECT_EQ(calls(), before) << "warm reads went to the OS";
}

TEST_F(CacheTest, StepsMatchTheTreeAcrossEveryLeafBothWaysWhateverTheCacheSize) {
  for (const size_t limit : {size_t(0), size_t(65536)}) {
    SCOPED_TRACE(limit);
    store::set_cache_limit(limit);
    record::rec_close_database(db);
    db = record::rec_open_database(path.c_str());
    ASSERT_NE(db, 0);
    // 255-byte keys: 15 to a leaf, so 180 records make a dozen leaves.
    std::set<std::pair<std::string, uint64_t>> want;
    for (int i = 0; i < 180; ++i) {
      const std::string name = "k" + std::to_string((i * 37) % 180 + 1000) + (limit ? "b" : "a");
      want.insert({text_key(name, 255), add({name, 1, 1})});
    }
    Mod ix = open(kItem, kByLong);
    const std::vector<Found> forward = walk(ix, 1), back = walk(ix, 255);
    ASSERT_EQ(forward.size(), back.size());
    for (size_t i = 0; i < forward.size(); ++i) EXPECT_EQ(forward[i], back[back.size() - 1 - i]) << i;
    // This round's records, every one in key order.
    std::vector<std::pair<std::string, uint64_t>> mine;
    for (const Found& f : forward)
      if (f.key.find(limit ? "b" : "a") != std::string::npos) mine.push_back({f.key, f.id});
    EXPECT_EQ(mine, (std::vector<std::pair<std::string, uint64_t>>(want.begin(), want.end())));
  }
}

TEST_F(CacheTest, ACursorAnswersOnlyForTheEntryItHandedOutAndAnUnchangedFile) {
  std::vector<uint64_t> ids;
  for (int i = 0; i < 40; ++i) ids.push_back(add({"n" + std::to_string(100 + i), 1, 1}));
  Mod ix = open(kItem, kByName);
  uint8_t key[kKeyBuffer] = {};
  auto at = [&](uint64_t id) { return id ? name_of(id) : std::string("<end>"); };
  ASSERT_EQ(at(record::rec_step(db, ix, key, 1)), "n100");
  ASSERT_EQ(at(record::rec_step(db, ix, key, 1)), "n101");

  // Another thread of the process deletes the next entry and adds one
  // before it: the step sees both.
  std::thread([&] {
    testkit::ThreadTrace trace;
    remove(ids[2]);
    add({"n101x", 1, 1});
  }).join();
  // The key handed out as well as the record: a deleted record's id may
  // come back for the one added.
  auto key_text = [&] { return std::string(reinterpret_cast<const char*>(key), strnlen(reinterpret_cast<const char*>(key), 12)); };
  EXPECT_EQ(at(record::rec_step(db, ix, key, 1)), "n101x");
  EXPECT_EQ(key_text(), "n101x");
  EXPECT_EQ(at(record::rec_step(db, ix, key, 1)), "n103");
  EXPECT_EQ(key_text(), "n103");

  // The caller moved its buffer: the step starts from what the buffer says
  // (a key with id 0 stands before the entries of that key).
  const std::string far = text_key("n130", 12) + std::string(8, '\0');
  std::memcpy(key, far.data(), far.size());
  EXPECT_EQ(at(record::rec_step(db, ix, key, 1)), "n130");
  EXPECT_EQ(at(record::rec_step(db, ix, key, 255)), "n129");

  // A raw write of a record's name is seen in the record the next step finds.
  const uint64_t block = record::rec_rcddma(db, ids[30]);
  Mod r(record::rec_read(db, ids[30]));
  const char* name = field::fld_get(r, 1, 0);
  ASSERT_NE(name, nullptr);
  const uint64_t name_at = block + uint64_t(name - r.get()->cursor);
  EXPECT_EQ(record::rec_write_raw(db, name_at, 1, "m"), 1);
  EXPECT_EQ(at(record::rec_step(db, ix, key, 1)), "m130") << "the key is the index's, the record the file's";
  EXPECT_EQ(record::rec_write_raw(db, name_at, 1, "n"), 1);

  // A handle freed and another made in its place steps its own index.
  ix.reset();
  Mod other = open(kItem, kByCode);
  uint8_t code_key[kKeyBuffer] = {};
  EXPECT_NE(record::rec_step(db, other, code_key, 1), 0u);
  uint16_t code = 0;
  std::memcpy(&code, code_key, 2);
  EXPECT_EQ(code, 1);
}

TEST_F(CacheTest, ScansWhileAnotherThreadChangesTheIndexStaySortedAndComplete) {
  // Fixed records a scan must always find, and records another thread
  // renames, deletes and adds again (some inside brackets) meanwhile.
  std::set<std::string> fixed;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "a" + std::to_string(100 + i);
    fixed.insert(text_key(name, 12));
    add({name, 1, 1});
  }
  std::vector<uint64_t> moving;
  for (int i = 0; i < 40; ++i) moving.push_back(add({"b" + std::to_string(100 + i), 2, 2}));
  std::atomic<bool> stop{false};
  std::atomic<int> steps{0};
  std::thread writer([&] {
    testkit::ThreadTrace trace;
    for (int round = 0; !stop; ++round) {
      const bool bracket = round % 3 == 0;
      if (bracket) record::rec_batch_begin();
      for (size_t i = 0; i < moving.size(); i += 3) {
        const size_t k = (i + size_t(round)) % moving.size();
        if (round % 2 == 0) {
          update(moving[k], {"c" + std::to_string(round % 7) + std::to_string(k), 2, 2});
        } else {
          remove(moving[k]);
          moving[k] = add({"b" + std::to_string(k), 2, 2});
        }
      }
      if (bracket) record::rec_batch_end();
      ++steps;
    }
  });
  Mod ix = open(kItem, kByName);
  int scans = 0;
  const auto deadline = std::chrono::steady_clock::now() + testkit::kWaitLimit;
  while ((steps < 30 || scans < 30) && std::chrono::steady_clock::now() < deadline) {
    const std::vector<Found> all = walk(ix, scans % 2 ? 255 : 1);
    std::vector<std::string> keys;
    for (const Found& f : all) keys.push_back(f.key);
    if (scans % 2) std::reverse(keys.begin(), keys.end());
    ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "scan " << scans;
    std::set<std::string> seen;
    for (const std::string& k : keys)
      if (fixed.count(k)) { EXPECT_TRUE(seen.insert(k).second) << "twice: " << k; }
    EXPECT_EQ(seen.size(), fixed.size()) << "scan " << scans;
    ++scans;
  }
  stop = true;
  writer.join();
  EXPECT_GE(steps.load(), 30) << "the writer hardly ran";
  EXPECT_GE(scans, 30);
}

TEST_F(CacheTest, AWriteBackCarriesOnlyTheBytesThatChanged) {
  const uint64_t id = add({"payload", 1, 1, {}, std::string(200, 'n')});
  Mod r(record::rec_read(db, id));
  ASSERT_TRUE(r.get());
  const char* note = field::fld_get(r, 3, 0);
  ASSERT_NE(note, nullptr);
  const uint64_t at = record::rec_rcddma(db, id) + uint64_t(note - r.get()->cursor) + 40;
  // Each case writes 16 bytes at `at` in a bracket: the file must end with
  // all of them, and only the ones that differ may have been written.
  struct Case {
    const char* what;
    std::vector<std::pair<int, char>> changes;  // offset in the 16, new byte
    int from, to;                               // the range expected written, [from, to)
  };
  const Case cases[] = {
      {"two bytes in the middle", {{7, 'a'}, {8, 'b'}}, 7, 9},
      {"the first and the last", {{0, 'c'}, {15, 'd'}}, 0, 16},
      {"nothing", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char bytes[16];
    ASSERT_EQ(record::rec_read_raw(db, at, 16, bytes), 1);
    for (const auto& [k, v] : c.changes) bytes[k] = v;
    {
      std::lock_guard<std::mutex> g(noted_mutex);
      noted.clear();
    }
    noted_fd = nucleus::gbl()->database_handles[db];
    record::rec_batch_begin();
    ASSERT_EQ(record::rec_write_raw(db, at, 16, bytes), 1);
    record::rec_batch_end();
    noted_fd = -1;
    const std::vector<uint8_t> file = file_bytes();
    ASSERT_GE(file.size(), at + 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[at]), 16), std::string(bytes, 16));
    std::set<int> written;
    std::lock_guard<std::mutex> g(noted_mutex);
    for (const auto& [from, to] : noted)
      for (uint64_t p = std::max(from, at); p < std::min(to, at + 16); ++p) written.insert(int(p - at));
    std::set<int> want;
    for (int k = c.from; k < c.to; ++k) want.insert(k);
    EXPECT_EQ(written, want);
  }
}

TEST_F(CacheTest, IndexPagesStayCachedWhileRecordsPassThrough) {
  // Records of about 500 bytes, far more of them than the cache holds; the
  // name index takes a few pages.
  std::vector<uint64_t> ids;
  record::rec_batch_begin();
  for (int i = 0; i < 1500; ++i)
    ids.push_back(add({"name" + std::to_string(10000 + i), uint16_t(i), 1, {}, std::string(480, char('a' + i % 26))}));
  record::rec_batch_end();
  store::set_cache_limit(512 << 10);
  record::rec_close_database(db);
  db = record::rec_open_database(path.c_str());
  ASSERT_NE(db, 0);
  Mod ix = open(kItem, kByName);
  ASSERT_EQ(walk(ix).size(), 1500u);
  // Every record read, four times over: several times what the cache holds.
  for (int pass = 0; pass < 4; ++pass)
    for (const uint64_t id : ids) {
      Mod r(record::rec_read(db, id));
      ASSERT_TRUE(r.get());
    }
  const uint64_t reads = store::io_counts().preads;
  EXPECT_EQ(walk(ix).size(), 1500u);
  EXPECT_EQ(store::io_counts().preads, reads) << "the walk read index pages again";
  // The records themselves did not stay: reading them goes to the file.
  for (const uint64_t id : ids) Mod r(record::rec_read(db, id));
  EXPECT_GT(store::io_counts().preads, reads);
}

TEST_F(CacheTest, AFailedWriteBackIsReportedAtTheBracketEndAndTheCacheGoes) {
  const uint64_t id = add({"before", 1, 1});
  const uint64_t count = file_at(fmt::count_slot(kItem));
  record::rec_batch_begin();
  update(id, {"inside", 1, 1});
  add({"more", 2, 2});
  EXPECT_EQ(name_of(id), "inside");
  const uint64_t counter_inside = counter();
  fail_writes = true;
  record::rec_batch_end();
  fail_writes = false;
  EXPECT_EQ(record::rec_last_error(), store::ERR_IO);
  EXPECT_GT(counter(), counter_inside) << "the other stations must read the file again";
  EXPECT_EQ(file_at(fmt::count_slot(kItem)), count);
  EXPECT_EQ(name_of(id), "before") << "the frames that never reached the file were dropped";
}

TEST_F(CacheTest, ABracketLetsItsLockGoOnTheWay) {
  const uint64_t count = file_at(fmt::count_slot(kItem));
  record::rec_batch_begin();
  for (int i = 0; i < 2000; ++i) add({"x" + std::to_string(i), uint16_t(i), 1});
  // At the latest after 1,000 changes the group wrote back and let go.
  EXPECT_GE(file_at(fmt::count_slot(kItem)), count + 1000);
  record::rec_batch_end();
  EXPECT_EQ(record::rec_last_error(), store::ERR_NONE);
  EXPECT_EQ(file_at(fmt::count_slot(kItem)), count + 2000);
}

TEST_F(CacheTest, AThreadEndingInsideABracketLetsItsChangesAndLockGo) {
  std::thread([&] {
    testkit::ThreadTrace trace;
    record::rec_batch_begin();
    add({"orphan", 1, 1});
  }).join();
  EXPECT_NE(add({"next", 2, 2}), 0u);  // would wait for ever on a lock left held
  Mod ix = open(kItem, kByName);
  std::vector<std::string> names;
  for (const Found& f : walk(ix)) names.push_back(name_of(f.id));
  EXPECT_EQ(names, (std::vector<std::string>{"next", "orphan"}));
}

}  // namespace
}  // namespace ixtest
