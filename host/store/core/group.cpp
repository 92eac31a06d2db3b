// Write groups: a thread's batch bracket keeps the write lock of each
// database it changes from the first change to the outermost end, so the
// changes of many calls are written back together. Other threads of the
// process wait on the database's in-process lock as for a write; other
// stations wait on its OFD lock. So that they wait at most about
// kLetGoChanges changes or kLetGoTime, the group then writes back, lets the
// lock go and takes it again at its next change.
//
// A group holds locks across calls: two threads (or stations) each in a
// bracket over two databases, each waiting to read what the other holds,
// wait on each other until one of them ends its bracket, as with any two
// locks taken in different orders.
//
// Every let-go, and the outermost end, commits the lock hold as one
// transaction (journal.h), synced at level "full".
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <store/locks.h>
#include "group.h"

namespace store {
namespace {

constexpr uint64_t kLetGoChanges = 1000;
constexpr uint64_t kLetGoTime = 100'000'000;  // ns
std::atomic<uint64_t> let_go_changes{kLetGoChanges};
std::atomic<uint64_t> let_go_time{kLetGoTime};

uint64_t now_ns() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

struct Member {
  DatabaseRef db;
  bool holding = false;  // the write lock is held now
  uint64_t changes = 0;  // since the lock was taken
  uint64_t since = 0;    // when it was taken
};

struct Group {
  int depth = 0;
  std::vector<std::string> failed;  // files a commit of the group failed on, once each
  std::vector<Member> members;

  Member* member(const Database& db) {
    for (Member& m : members)
      if (m.db.get() == &db) return &m;
    return nullptr;
  }
  // A failed commit has dropped the database's cache (unlock_exclusive), so
  // the thread reads the file as it is from here on.
  void let_go(Member& m) {
    if (!m.holding) return;
    m.holding = false;
    if (!m.db->unlock_exclusive() && std::find(failed.begin(), failed.end(), m.db->path()) == failed.end())
      failed.push_back(m.db->path());
  }
  // Ends the group: everything committed and let go; the files whose
  // changes did not all reach them.
  std::vector<std::string> finish() {
    for (Member& m : members) let_go(m);
    members.clear();
    return std::exchange(failed, {});
  }
  ~Group() { finish(); }
};
thread_local Group group;

}  // namespace

bool group_active() { return group.depth > 0; }

bool group_take(Database& db) {
  Member* m = group.member(db);
  if (m && m->holding) return true;
  if (!db.lock_exclusive()) return false;
  if (!m) {
    group.members.push_back(Member{db.shared_from_this()});
    m = &group.members.back();
  }
  m->holding = true;
  m->changes = 0;
  m->since = now_ns();
  return true;
}

void group_changed(Database& db) {
  Member* m = group.member(db);
  if (!m || !m->holding) return;
  if (++m->changes >= let_go_changes.load(std::memory_order_relaxed) ||
      now_ns() - m->since >= let_go_time.load(std::memory_order_relaxed))
    group.let_go(*m);
}

void group_release(Database& db) {
  if (Member* m = group.member(db)) group.let_go(*m);
}

void set_let_go(uint64_t changes, uint64_t ns) {
  let_go_changes.store(changes ? changes : kLetGoChanges, std::memory_order_relaxed);
  let_go_time.store(ns ? ns : kLetGoTime, std::memory_order_relaxed);
}

void batch_begin() {
  if (group.depth < INT32_MAX) ++group.depth;
}

bool batch_end(std::vector<std::string>* failed) {
  if (group.depth == 0 || --group.depth > 0) return true;
  std::vector<std::string> lost = group.finish();
  if (lost.empty()) return true;
  if (failed) *failed = std::move(lost);
  return fail(ERR_IO);
}

int batch_depth() { return group.depth; }

}  // namespace store
