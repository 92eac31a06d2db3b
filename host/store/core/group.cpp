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
// At the outermost end every database the bracket changed is written back,
// its lock let go, and, at sync level "full" (ZAN_STORE_SYNC, read when the
// bracket begins; "normal" does not sync), flushed to the disk.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <store/locks.h>
#include "group.h"

namespace store {
namespace {

constexpr uint64_t kLetGoChanges = 1000;
constexpr uint64_t kLetGoTime = 100'000'000;  // ns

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
  bool sync = true;
  bool failed = false;  // a write-back failed
  std::vector<Member> members;

  Member* member(const Database& db) {
    for (Member& m : members)
      if (m.db.get() == &db) return &m;
    return nullptr;
  }
  void let_go(Member& m) {
    if (!m.holding) return;
    m.holding = false;
    if (!m.db->unlock_exclusive()) failed = true;
  }
  // Ends the group: everything written back and let go, then flushed.
  bool finish() {
    for (Member& m : members) let_go(m);
    bool ok = !failed;
    if (sync)
      for (Member& m : members) {
        int r;
        do r = ::fdatasync(m.db->fd());
        while (r != 0 && errno == EINTR);
        if (r != 0) ok = false;
      }
    members.clear();
    failed = false;
    return ok;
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
  if (++m->changes >= kLetGoChanges || now_ns() - m->since >= kLetGoTime) group.let_go(*m);
}

void group_release(Database& db) {
  if (Member* m = group.member(db)) group.let_go(*m);
}

void batch_begin() {
  if (group.depth == 0) {
    const char* level = std::getenv("ZAN_STORE_SYNC");
    group.sync = !(level && std::strcmp(level, "normal") == 0);
  }
  if (group.depth < INT32_MAX) ++group.depth;
}

bool batch_end() {
  if (group.depth == 0 || --group.depth > 0) return true;
  if (group.finish()) return true;
  set_error(ERR_IO);
  return false;
}

int batch_depth() { return group.depth; }

}  // namespace store
