// Record and named locks between PWS of this process and between processes,
// locked reads whose lock goes with the buffer (released by the real fremod),
// the station's lock table in GBL, the write bracket and byte-range locks.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <store/database.h>
#include <store/locks.h>
#include "peer.h"
#include "screen_exports.h"
#include "util.h"

namespace rectest {
namespace {

using record::rec_lock;
using record::rec_unlock;

constexpr int16_t kOk = 1;

// Runs `f` on a thread of its own whose current PWS is `pws` (null: none).
template <class F>
auto on_thread(PWS* pws, F f) {
  decltype(f()) result{};
  std::thread th([&] {
    testkit::ThreadTrace trace;
    screen::scrn_select_pws(pws);
    result = f();
    screen::scrn_select_pws(nullptr);
  });
  th.join();
  return result;
}

int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

uint32_t module_flags(MMD* m) { return reinterpret_cast<MMD_HEADER*>(m->header)->flags; }

std::set<uint64_t> listed_locks() {
  std::set<uint64_t> out;
  const GBL* g = nucleus::gbl();
  for (const REC_LOCK& e : g->rec_locks)
    if (e.in_use) out.insert(e.id);
  return out;
}

// Locked buffers are freed through the real late import fremod -> rec_unlock.
class LockTest : public RecordTest {
 protected:
  void SetUp() override {
    RecordTest::SetUp();
    late::set_intercept(false);
    late::reset();
    other = screen::scrn_new_pws(nullptr);
  }
  void TearDown() override {
    EXPECT_TRUE(testkit::late_calls("rec_unlock").empty()) << "rec_unlock went to its fallback";
    RecordTest::TearDown();
    EXPECT_EQ(nucleus::gbl()->lock_count, 0) << "locks outlived their database";
  }
  // rec_lock / rec_read_lock and the like as the other PWS calls them.
  int16_t other_lock(uint64_t key) {
    return on_thread(other, [&] { return rec_lock(db, key); });
  }
  uint32_t held(uint64_t key) {
    store::DatabaseRef d = store::database(db);
    return d ? store::lock_held(*d, key) : 0;
  }

  PWS* other = nullptr;
};

TEST_F(LockTest, SamePwsRetakesAndCountsAnotherPwsIsRefusedUntilReleased) {
  const uint64_t record = add(2, "held");
  for (const uint64_t key : {uint64_t(8), uint64_t(30), uint64_t((5 + 127) * 8), record}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(rec_lock(db, key), kOk);
    EXPECT_EQ(rec_lock(db, key), kOk);
    EXPECT_EQ(held(key), 2u);
    const int32_t error = on_thread(other, [&] {
      return rec_lock(db, key) == 0 ? record::rec_last_error() : -1;
    });
    EXPECT_EQ(error, store::ERR_LOCKED);
    // The other PWS cannot release what it does not hold.
    EXPECT_EQ(on_thread(other, [&] { return rec_unlock(db, key); }), 0);
    EXPECT_EQ(rec_unlock(db, key), kOk);
    EXPECT_EQ(other_lock(key), 0) << "one count is still held";
    EXPECT_EQ(rec_unlock(db, key), kOk);
    EXPECT_EQ(rec_unlock(db, key), 0) << "nothing left to release";
    EXPECT_EQ(other_lock(key), kOk);
    EXPECT_EQ(rec_lock(db, key), 0);
    EXPECT_EQ(on_thread(other, [&] { return rec_unlock(db, key); }), kOk);
  }
  EXPECT_EQ(nucleus::gbl()->lock_count, 0);
}

TEST_F(LockTest, AThreadWithoutPwsIsAnOwnerOfItsOwn) {
  ASSERT_EQ(rec_lock(db, 8, 0), kOk);
  struct Seen {
    int16_t held_by_pws, own_first, own_again, unlocked_twice;
  };
  const Seen s = on_thread(nullptr, [&] {
    return Seen{rec_lock(db, 8, 0), rec_lock(db, 9, 0), rec_lock(db, 9, 0),
                int16_t(rec_unlock(db, 9, 0) + rec_unlock(db, 9, 0))};
  });
  EXPECT_EQ(s.held_by_pws, 0);
  EXPECT_EQ(s.own_first, kOk);
  EXPECT_EQ(s.own_again, kOk);
  EXPECT_EQ(s.unlocked_twice, 2);
  // Two threads without a PWS are two owners.
  const int16_t first = on_thread(nullptr, [&] { return rec_lock(db, 10, 0); });
  EXPECT_EQ(first, kOk);
  EXPECT_EQ(on_thread(nullptr, [&] { return rec_lock(db, 10, 0); }), 0);
  EXPECT_EQ(rec_lock(db, 10, 0), 0);
  record::rec_release_locks();
  // The first thread is gone; its lock stays until the database closes.
  EXPECT_EQ(nucleus::gbl()->lock_count, 1);
}

TEST_F(LockTest, KeysOutsideTheCallersRangeAndClosedDatabasesAreRefused) {
  struct Case {
    uint16_t database;
    uint64_t key;
    int16_t result;
    int32_t error;
  };
  const uint64_t top = store::kKeyLimit - 1;
  for (const Case& c : {Case{db, 0, 0, store::ERR_BAD_ARGUMENT},
                        Case{db, store::kKeyLimit, 0, store::ERR_BAD_ARGUMENT},
                        Case{db, ~uint64_t(0), 0, store::ERR_BAD_ARGUMENT},
                        Case{uint16_t(db + 1), 8, 0, store::ERR_NOT_OPEN},
                        Case{db, top, kOk, store::ERR_NONE}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(rec_lock(c.database, c.key), c.result);
    EXPECT_EQ(record::rec_last_error(), c.error);
  }
  EXPECT_EQ(other_lock(top), 0);
  // The highest key keeps clear of the engine's own write lock: writing works.
  EXPECT_NE(add(2, "still writable"), 0u);
  EXPECT_EQ(rec_unlock(db, top), kOk);
}

TEST_F(LockTest, LockedReadCarriesTheLockUntilFremodReleasesIt) {
  const uint64_t id = add(2, "customer");
  MMD* m = record::rec_read_lock(db, id);
  ASSERT_TRUE(m);
  EXPECT_EQ(text(m, 1, 0), "customer");
  EXPECT_TRUE(module_flags(m) & MMDH_LOCKED);
  EXPECT_EQ(store::prefix(m)->lock_db, db);
  EXPECT_EQ(store::prefix(m)->lock_key, id);

  const int32_t refused = on_thread(other, [&] {
    return record::rec_read_lock(db, id) == nullptr ? record::rec_last_error() : -1;
  });
  EXPECT_EQ(refused, store::ERR_LOCKED);
  // Reading without a lock is not refused.
  Buf plain(on_thread(other, [&] { return record::rec_read(db, id); }));
  EXPECT_TRUE(plain.get());
  EXPECT_FALSE(module_flags(plain) & MMDH_LOCKED);

  // rec_write keeps the lock with the buffer.
  field::fld_put(m, 1, 0, "changed");
  EXPECT_EQ(record::rec_write(db, m), id);
  EXPECT_EQ(other_lock(id), 0);

  nucleus::fremod(m);  // the kernel calls record's rec_unlock
  EXPECT_EQ(held(id), 0u);
  Buf theirs(on_thread(other, [&] { return record::rec_read_lock(db, id); }));
  ASSERT_TRUE(theirs.get());
  EXPECT_EQ(text(theirs, 1, 0), "changed");
  theirs.reset();  // freed on this thread: the lock is the other PWS's, and stays
  EXPECT_EQ(rec_lock(db, id), 0);
  on_thread(other, [] {
    record::rec_release_locks();
    return 0;
  });
}

TEST_F(LockTest, TwoLockedBuffersOfOneRecordEachHoldACount) {
  const uint64_t id = add(2, "twice");
  MMD* a = record::rec_read_lock(db, id);
  MMD* b = record::rec_read_lock(db, id);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(held(id), 2u);
  record::rec_write_release(db, a);
  EXPECT_EQ(other_lock(id), 0) << "the second buffer still holds the record";
  nucleus::fremod(b);
  EXPECT_EQ(other_lock(id), kOk);
  on_thread(other, [] {
    record::rec_release_locks();
    return 0;
  });
}

TEST_F(LockTest, FileAndOneOfAKindLockedReads) {
  const uint64_t id = add(3, "of file 3");
  EXPECT_EQ(record::rec_read_file_lock(db, id, 2), nullptr);
  EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD);
  EXPECT_EQ(held(id), 0u) << "a failed read gives its lock back";
  Buf f(record::rec_read_file_lock(db, id, 3));
  ASSERT_TRUE(f.get());
  EXPECT_EQ(other_lock(id), 0);
  f.reset();
  EXPECT_EQ(held(id), 0u);

  const uint16_t n = 11;
  Buf one(store::buffer_new(uint16_t(fmt::kOneOfAKindFileBase + n), 0));
  store::header(one)->id = n;
  field::fld_put(one, 1, 0, "PRINTER DEFS");
  ASSERT_EQ(record::rec_write(db, one), n);
  one.reset();

  MMD* locked = record::rec_read_oneofakind_lock(db, n);
  ASSERT_TRUE(locked);
  const uint64_t key = 2 * n + 100;
  EXPECT_EQ(store::prefix(locked)->lock_key, key);
  EXPECT_EQ(listed_locks(), std::set<uint64_t>{key});
  EXPECT_EQ(other_lock(key), 0);
  EXPECT_EQ(on_thread(other, [&] { return record::rec_read_oneofakind_lock(db, n); }), nullptr);
  nucleus::fremod(locked);  // the kernel's key for a one-of-a-kind buffer: 2n + 100
  EXPECT_TRUE(listed_locks().empty());
  EXPECT_EQ(other_lock(key), kOk);
  on_thread(other, [&] { return rec_unlock(db, key); });

  // Missing or out-of-range numbers: null, nothing left locked.
  EXPECT_EQ(record::rec_read_oneofakind_lock(db, 12), nullptr);
  EXPECT_EQ(record::rec_read_oneofakind_lock(db, 0), nullptr);
  EXPECT_EQ(record::rec_read_oneofakind_lock(db, 128), nullptr);
  EXPECT_EQ(nucleus::gbl()->lock_count, 0);
}

TEST_F(LockTest, ReadOfAMissingRecordReleasesTheLockItTook) {
  const uint64_t id = add(2, "gone");
  Buf r(record::rec_read(db, id));
  ASSERT_EQ(record::rec_delete(db, r.release()), 1);
  EXPECT_EQ(record::rec_read_lock(db, id), nullptr);
  EXPECT_EQ(record::rec_last_error(), store::ERR_NO_RECORD);
  EXPECT_EQ(nucleus::gbl()->lock_count, 0);
  EXPECT_EQ(other_lock(id), kOk);
  // Held by another PWS: refused before any read.
  EXPECT_EQ(record::rec_read_lock(db, id), nullptr);
  EXPECT_EQ(record::rec_last_error(), store::ERR_LOCKED);
  on_thread(other, [] {
    record::rec_release_locks();
    return 0;
  });
}

// A locked buffer whose header id changed before rec_write_release (a patch
// writing the record as another) must let go of the lock it took, not of its
// new id's.
TEST_F(LockTest, WriteReleaseAndDeleteReleaseTheLockActuallyTaken) {
  const uint64_t id = add(2, "source");
  MMD* m = record::rec_read_lock(db, id);
  ASSERT_TRUE(m);
  store::header(m)->id = 0;  // written as a new record
  const uint64_t copy = record::rec_write_release(db, m);
  ASSERT_NE(copy, 0u);
  EXPECT_NE(copy, id);
  EXPECT_EQ(nucleus::gbl()->lock_count, 0);
  EXPECT_EQ(other_lock(id), kOk);
  on_thread(other, [&] { return rec_unlock(db, id); });

  MMD* d = record::rec_read_lock(db, copy);
  ASSERT_TRUE(d);
  EXPECT_EQ(record::rec_delete(db, d), 1);
  EXPECT_EQ(nucleus::gbl()->lock_count, 0);
}

TEST_F(LockTest, TryLockNamedKeysAndRecordsForChange) {
  // Mode 1: 0 when this caller has it.
  EXPECT_EQ(record::rec_try_lock(db, 8, 0, 1, 0, 0, nullptr), 0);
  EXPECT_NE(on_thread(other, [&] { return record::rec_try_lock(db, 8, 0, 1, 0, 0, nullptr); }), 0);
  EXPECT_EQ(rec_unlock(db, 8, 0), kOk);

  const uint64_t id = add(2, "name");
  // Mode 3 into an empty address: a new locked buffer.
  MMD* fresh = nullptr;
  ASSERT_EQ(record::rec_try_lock(db, id, 3, &fresh), 0);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(module_flags(fresh) & MMDH_LOCKED);
  EXPECT_EQ(text(fresh, 1, 0), "name");

  // Refused for another PWS: its buffer is left as it was.
  Buf shown(record::rec_read(db, id));
  MMD* theirs = shown.get();
  EXPECT_NE(on_thread(other, [&] { return record::rec_try_lock(db, id, 3, &theirs); }), 0);
  EXPECT_EQ(theirs, shown.get());
  EXPECT_FALSE(module_flags(theirs) & MMDH_LOCKED);

  // The record changes; mode 3 into a buffer read earlier refreshes that
  // same buffer and locks it.
  field::fld_put(fresh, 1, 0, "a much longer name than the one read before");
  ASSERT_EQ(record::rec_write_release(db, fresh), id);
  MMD* same = shown.get();
  ASSERT_EQ(record::rec_try_lock(db, id, 3, &same), 0);
  EXPECT_EQ(same, shown.get());
  EXPECT_EQ(text(same, 1, 0), "a much longer name than the one read before");
  EXPECT_TRUE(module_flags(same) & MMDH_LOCKED);
  EXPECT_EQ(held(id), 1u);
  // Again into the buffer that holds the lock: still one count.
  ASSERT_EQ(record::rec_try_lock(db, id, 3, &same), 0);
  EXPECT_EQ(held(id), 1u);
  shown.reset();
  EXPECT_EQ(held(id), 0u);

  // Unknown modes, no address, a missing record.
  MMD* none = nullptr;
  EXPECT_NE(record::rec_try_lock(db, id, 2, &none), 0);
  EXPECT_NE(record::rec_try_lock(db, id, 3, nullptr), 0);
  EXPECT_NE(record::rec_try_lock(db, 4096 + 2, 0, 3, 0, 0, &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(nucleus::gbl()->lock_count, 0);
}

TEST_F(LockTest, RefileIsBlockedByAnotherHolderOrADeletedRecord) {
  const uint64_t id = add(2, "edited");
  EXPECT_EQ(record::rec_refile_blocked(db, 0, 0), 0) << "a record not filed yet";
  EXPECT_EQ(record::rec_refile_blocked(db, id), 0);
  ASSERT_EQ(rec_lock(db, id), kOk);
  EXPECT_EQ(record::rec_refile_blocked(db, id), 0) << "held by this PWS";
  EXPECT_NE(on_thread(other, [&] { return record::rec_refile_blocked(db, id); }), 0);
  EXPECT_EQ(rec_unlock(db, id), kOk);
  Buf r(record::rec_read(db, id));
  ASSERT_EQ(record::rec_delete(db, r.release()), 1);
  EXPECT_NE(record::rec_refile_blocked(db, id), 0);
}

TEST_F(LockTest, ReleaseLocksDropsEveryLockOfTheCurrentPwsOnly) {
  const uint64_t id = add(2, "a");
  ASSERT_EQ(rec_lock(db, 8, 0), kOk);
  ASSERT_EQ(rec_lock(db, 8, 0), kOk);
  ASSERT_EQ(rec_lock(db, 1032, 0), kOk);
  MMD* m = record::rec_read_lock(db, id);
  ASSERT_TRUE(m);
  ASSERT_EQ(other_lock(30), kOk);
  EXPECT_EQ(nucleus::gbl()->lock_count, 4);

  record::rec_release_locks();
  EXPECT_EQ(listed_locks(), std::set<uint64_t>{30});
  EXPECT_EQ(nucleus::gbl()->lock_count, 1);
  EXPECT_EQ(other_lock(8), kOk);
  EXPECT_EQ(other_lock(id), kOk);
  // The buffer still carries its mark; freeing it releases nothing of the
  // other PWS.
  nucleus::fremod(m);
  EXPECT_EQ(rec_lock(db, id), 0);
  on_thread(other, [] {
    record::rec_release_locks();
    return 0;
  });
  EXPECT_EQ(nucleus::gbl()->lock_count, 0);
}

TEST_F(LockTest, TheStationTableListsAHundredLocksAndCountsThemAll) {
  GBL* g = nucleus::gbl();
  std::set<uint64_t> keys;
  for (uint64_t k = 1; k <= 105; ++k) {
    ASSERT_EQ(rec_lock(db, k * 1000), kOk);
    keys.insert(k * 1000);
  }
  EXPECT_EQ(g->lock_count, 105);
  std::set<uint64_t> listed = listed_locks();
  EXPECT_EQ(listed.size(), 100u);
  EXPECT_TRUE(std::includes(keys.begin(), keys.end(), listed.begin(), listed.end()));

  // Listed locks let go: the unlisted ones take their entries.
  for (int i = 0; i < 7; ++i) {
    const uint64_t k = *listed_locks().begin();
    ASSERT_EQ(rec_unlock(db, k), kOk);
    keys.erase(k);
  }
  EXPECT_EQ(g->lock_count, 98);
  EXPECT_EQ(listed_locks(), keys);
  // A retake adds no entry.
  const uint64_t again = *keys.begin();
  ASSERT_EQ(rec_lock(db, again), kOk);
  EXPECT_EQ(g->lock_count, 98);
  EXPECT_EQ(rec_unlock(db, again), kOk);
  record::rec_release_locks();
  EXPECT_EQ(g->lock_count, 0);
  EXPECT_TRUE(listed_locks().empty());
}

TEST_F(LockTest, ClosingADatabaseReleasesItsLocksAndItsFile) {
  const uint64_t id = add(2, "kept");  // the first write opens the file's journal too
  const int before = open_descriptors();
  testkit::TempDir other_dir;
  const std::string second = other_dir.file("b.apl");
  ASSERT_TRUE(store::create_file(second.c_str()));
  const uint16_t db2 = record::rec_open_database(second.c_str());
  ASSERT_NE(db2, 0);
  ASSERT_EQ(rec_lock(db, 8, 0), kOk);
  ASSERT_EQ(rec_lock(db2, 8, 0), kOk);
  Buf locked(record::rec_read_lock(db, id));
  ASSERT_TRUE(locked.get());
  EXPECT_EQ(nucleus::gbl()->lock_count, 3);

  record::rec_close_database(db2);
  EXPECT_EQ(listed_locks(), (std::set<uint64_t>{8, id}));
  EXPECT_EQ(open_descriptors(), before) << "a lock kept the closed file open";
  record::rec_close_database(db);
  EXPECT_EQ(nucleus::gbl()->lock_count, 0);
  EXPECT_EQ(open_descriptors(), before - 2) << "the file and its journal stay open";
  locked.reset();  // rec_unlock of a closed database: nothing happens
  reopen();
  EXPECT_EQ(other_lock(8), kOk);
  EXPECT_EQ(other_lock(id), kOk);
  on_thread(other, [] {
    record::rec_release_locks();
    return 0;
  });
}

// Two opens of one file in this process share its locks: the owner finds its
// own lock through either, another PWS is refused through either, and closing
// one open leaves the locks taken through the other.
TEST_F(LockTest, TwoOpensOfOneFileShareTheLocks) {
  const uint16_t again = record::rec_open_database(path.c_str());
  ASSERT_NE(again, 0);
  ASSERT_NE(again, db);
  ASSERT_EQ(rec_lock(db, 8, 0), kOk);
  EXPECT_EQ(rec_lock(again, 8, 0), kOk);
  EXPECT_EQ(held(8), 2u);
  EXPECT_EQ(on_thread(other, [&] { return rec_lock(again, 8, 0); }), 0);
  record::rec_close_database(again);
  EXPECT_EQ(held(8), 2u);
  EXPECT_EQ(rec_unlock(db, 8, 0), kOk);
  EXPECT_EQ(rec_unlock(db, 8, 0), kOk);
  EXPECT_EQ(other_lock(8), kOk);
  on_thread(other, [] {
    record::rec_release_locks();
    return 0;
  });
}

TEST_F(LockTest, BatchBracketKeepsItsChangesUntilTheOutermostEnd) {
  testkit::TempDir other_dir;
  const std::string second = other_dir.file("b.apl");
  ASSERT_TRUE(store::create_file(second.c_str()));
  const uint16_t db2 = record::rec_open_database(second.c_str());
  ASSERT_NE(db2, 0);
  auto on_disk = [](const std::string& file, int f) { return file_at<uint64_t>(file, fmt::count_slot(f)); };

  record::rec_batch_end();  // without a begin: nothing
  EXPECT_EQ(store::batch_depth(), 0);
  EXPECT_NE(add(2, "outside"), 0u);
  EXPECT_EQ(on_disk(path, 2), 1u) << "outside a bracket a write reaches the file at once";

  record::rec_batch_begin();
  record::rec_batch_begin();
  EXPECT_EQ(store::batch_depth(), 2);
  const uint64_t one = add(2, "one");
  EXPECT_NE(one, 0u);
  EXPECT_NE(add(2, "two"), 0u);
  EXPECT_EQ(on_disk(path, 2), 1u) << "kept in the bracket";
  Buf seen(record::rec_read(db, one));
  EXPECT_EQ(text(seen, 1, 0), "one") << "the bracket's own thread reads its changes";
  // Another thread's write of another database is not this bracket's.
  const uint64_t theirs = on_thread(other, [&] {
    Buf r(record::rec_new(db2, 2));
    return record::rec_write(db2, r);
  });
  EXPECT_NE(theirs, 0u);
  EXPECT_EQ(on_disk(second, 2), 1u);
  record::rec_batch_end();
  EXPECT_EQ(store::batch_depth(), 1);
  EXPECT_EQ(on_disk(path, 2), 1u) << "the inner end writes nothing back yet";
  Buf r(record::rec_new(db2, 3));
  EXPECT_NE(record::rec_write(db2, r), 0u);
  EXPECT_EQ(on_disk(second, 3), 0u);
  // A database closed inside the bracket has its changes written back then.
  record::rec_close_database(db2);
  EXPECT_EQ(on_disk(second, 3), 1u);
  record::rec_batch_end();
  EXPECT_EQ(record::rec_last_error(), store::ERR_NONE);
  EXPECT_EQ(store::batch_depth(), 0);
  EXPECT_EQ(on_disk(path, 2), 3u);
  record::rec_batch_end();
  EXPECT_EQ(store::batch_depth(), 0);
  EXPECT_TRUE(testkit::check_store(second).violations.empty());
}

// ---------------------------------------------------------------------------
// Between processes.

class StationsTest : public LockTest {
 protected:
  void SetUp() override {
    LockTest::SetUp();
    ASSERT_TRUE(peer.running());
    ASSERT_EQ(peer.ask("open " + path).substr(0, 2), "ok");
  }
  void TearDown() override {
    peer.quit();
    LockTest::TearDown();
  }
  Peer peer;
};

TEST_F(StationsTest, ASecondProcessReadsWhatTheFirstWroteAndIsRefusedItsLock) {
  const uint64_t id = add(2, "written here");
  const std::string ids = std::to_string(id);
  EXPECT_EQ(peer.ask("read " + ids), "written here");

  MMD* m = record::rec_read_lock(db, id);
  ASSERT_TRUE(m);
  EXPECT_EQ(peer.ask("readlock " + ids), "none " + std::to_string(store::ERR_LOCKED));
  EXPECT_EQ(peer.ask("lock " + ids), "0");
  EXPECT_EQ(peer.ask("blocked " + ids), "1");
  EXPECT_EQ(peer.ask("read " + ids), "written here") << "reading without a lock is not refused";
  nucleus::fremod(m);
  EXPECT_EQ(peer.ask("blocked " + ids), "0");
  EXPECT_EQ(peer.ask("readlock " + ids), "ok");

  // Now the peer holds it.
  EXPECT_EQ(record::rec_read_lock(db, id), nullptr);
  EXPECT_EQ(record::rec_last_error(), store::ERR_LOCKED);
  EXPECT_NE(record::rec_refile_blocked(db, id), 0);
  MMD* address = nullptr;
  EXPECT_NE(record::rec_try_lock(db, id, 3, &address), 0);
  EXPECT_EQ(address, nullptr);
  EXPECT_EQ(peer.ask("free " + ids), "ok");  // its fremod releases it
  Buf mine(record::rec_read_lock(db, id));
  EXPECT_TRUE(mine.get());
  mine.reset();

  // A station that ends while holding locks leaves them to the OS.
  EXPECT_EQ(peer.ask("lock 30"), "1");
  EXPECT_EQ(peer.ask("readlock " + ids), "ok");
  EXPECT_EQ(rec_lock(db, 30, 0), 0);
  peer.quit();
  EXPECT_EQ(rec_lock(db, 30, 0), kOk);
  EXPECT_EQ(rec_unlock(db, 30, 0), kOk);
  Buf after(record::rec_read_lock(db, id));
  EXPECT_TRUE(after.get());
}

TEST_F(StationsTest, NamedKeysAndCloseReleaseBetweenProcesses) {
  ASSERT_EQ(rec_lock(db, 1032, 0), kOk);
  EXPECT_EQ(peer.ask("lock 1032"), "0");
  EXPECT_EQ(peer.ask("lock 8"), "1");
  EXPECT_EQ(rec_lock(db, 8, 0), 0);
  EXPECT_NE(record::rec_try_lock(db, 8, 0, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(peer.ask("unlock 8"), "1");
  EXPECT_EQ(record::rec_try_lock(db, 8, 0, 1, 0, 0, nullptr), 0);
  EXPECT_EQ(rec_unlock(db, 8, 0), kOk);
  // Closing the database lets the other station have the key.
  close();
  EXPECT_EQ(peer.ask("lock 1032"), "1");
  reopen();
  EXPECT_EQ(rec_lock(db, 1032, 0), 0);
}

TEST_F(StationsTest, TwoProcessesInsertingAtOnceLeaveTheFileSound) {
  constexpr int kEach = 400;
  peer.send("insert 2 " + std::to_string(kEach));
  ASSERT_EQ(peer.reply(), "started");
  int mine = 0;
  for (; mine < kEach; ++mine) {
    Buf r(record::rec_new(db, 3));
    const std::string name = "here " + std::to_string(mine);
    if (field::fld_put(r, 1, 0, name.c_str()) != 1 || record::rec_write(db, r) == 0) break;
  }
  EXPECT_EQ(mine, kEach);
  EXPECT_EQ(peer.reply(), "ok " + std::to_string(kEach));
  EXPECT_EQ(count(2), uint64_t(kEach));
  EXPECT_EQ(count(3), uint64_t(kEach));
  expect_sound();
  // What the peer wrote reads back here.
  const uint64_t first = head(2);
  Buf r(record::rec_read(db, first));
  ASSERT_TRUE(r.get());
  EXPECT_EQ(text(r, 1, 0).substr(0, 5), "peer ");
}

TEST_F(StationsTest, ByteRangeLocksOfAnOrdinaryFileKeepProcessesApart) {
  const std::string log = dir.file("shared.log");
  const int fd = ::open(log.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(record::rec_lock_range(fd, 0, 0, 1, 0), kOk);
  EXPECT_EQ(peer.ask("range " + log + " 0 1"), "0");
  EXPECT_EQ(peer.ask("range " + log + " 1 1"), "1") << "the next byte is free";
  EXPECT_EQ(record::rec_unlock_range(fd, 0, 0, 1, 0), kOk);
  EXPECT_EQ(peer.ask("range " + log + " 0 1"), "1");
  EXPECT_EQ(record::rec_lock_range(fd, 0, 0, 1, 0), 0);
  EXPECT_EQ(record::rec_last_error(), store::ERR_LOCKED);
  EXPECT_EQ(peer.ask("unrange 0 1"), "1");
  EXPECT_EQ(record::rec_lock_range(fd, 0, 0, 1, 0), kOk);
  EXPECT_EQ(record::rec_unlock_range(fd, 0, 0, 1, 0), kOk);

  // Refused: no length, ranges reaching the engine's lock bytes, no file.
  const uint64_t base = store::kKeyLockBase;
  EXPECT_EQ(record::rec_lock_range(fd, 0, 0, 0, 0), 0);
  EXPECT_EQ(record::rec_lock_range(fd, base, 1), 0);
  EXPECT_EQ(record::rec_lock_range(fd, base - 1, 2), 0);
  EXPECT_EQ(record::rec_lock_range(fd, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF), 0);
  EXPECT_EQ(record::rec_last_error(), store::ERR_BAD_ARGUMENT);
  EXPECT_EQ(record::rec_lock_range(-1, 0, 0, 1, 0), 0);
  ::close(fd);
}

}  // namespace
}  // namespace rectest
