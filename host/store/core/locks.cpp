// Record and named locks: the in-process table by (file identity, key) and
// the OFD byte locks between processes; byte-range locks of ordinary files.
#include <store/locks.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>
#include <nucleus/nucleus.h>
#include "io_count.h"

namespace store {
namespace {

struct TableKey {
  dev_t dev;
  ino_t ino;
  uint64_t key;
  bool operator<(const TableKey& o) const {
    return std::tie(dev, ino, key) < std::tie(o.dev, o.ino, o.key);
  }
};

struct Held {
  LockOwner owner;
  uint32_t count;
  DatabaseRef via;  // the open database whose descriptor holds the byte lock
  int slot;         // entry of GBL.rec_locks, -1 while not listed
};

std::mutex lock_table_mutex;
std::map<TableKey, Held> table;
std::array<bool, kRecLocks> slot_used{};
size_t unlisted = 0;  // held locks without an entry of GBL.rec_locks

bool identity(const Database& db, uint64_t key, TableKey* out) {
  *out = TableKey{dev_t(db.device()), ino_t(db.inode()), key};
  return true;
}

bool key_valid(uint64_t key) {
  if (key != 0 && key < kKeyLimit) return true;
  return fail(ERR_BAD_ARGUMENT);
}

// Places or removes an OFD lock of `length` bytes at `start` without waiting:
// 0 done, 1 another open file description holds a conflicting lock, -1 error.
int ofd_set(int fd, short type, uint64_t start, uint64_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  int r;
  io::count(io::kFcntl);
  do r = ::fcntl(fd, F_OFD_SETLK, &fl);
  while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  return (errno == EAGAIN || errno == EACCES) ? 1 : -1;
}

// 1 when another open file description holds a lock on the byte, 0 when not,
// -1 on error.
int ofd_taken(int fd, uint64_t start) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = 1;
  int r;
  io::count(io::kFcntl);
  do r = ::fcntl(fd, F_OFD_GETLK, &fl);
  while (r != 0 && errno == EINTR);
  if (r != 0) return -1;
  return fl.l_type == F_UNLCK ? 0 : 1;
}

// GBL.rec_locks and GBL.lock_count follow the table; lock_table_mutex held.
void list(Held& h, uint64_t key) {
  h.slot = -1;
  for (int s = 0; s < kRecLocks; ++s)
    if (!slot_used[s]) {
      slot_used[s] = true;
      h.slot = s;
      GBL* g = nucleus::gbl();
      g->rec_locks[s].id = key;
      g->rec_locks[s].in_use = 1;
      return;
    }
  ++unlisted;
}

void unlist(Held& h) {
  if (h.slot < 0) {
    --unlisted;
    return;
  }
  GBL* g = nucleus::gbl();
  g->rec_locks[h.slot].in_use = 0;
  g->rec_locks[h.slot].id = 0;
  slot_used[h.slot] = false;
  h.slot = -1;
  if (unlisted == 0) return;
  // A lock held without an entry takes the one freed.
  for (auto& [k, other] : table)
    if (other.slot < 0 && &other != &h) {
      --unlisted;
      list(other, k.key);
      return;
    }
}

void count_held() {
  nucleus::gbl()->lock_count = static_cast<int16_t>(std::min<size_t>(table.size(), INT16_MAX));
}

// Lets the byte lock go and forgets the entry; lock_table_mutex held.
std::map<TableKey, Held>::iterator drop(std::map<TableKey, Held>::iterator it) {
  Held& h = it->second;
  ofd_set(h.via->fd(), F_UNLCK, kKeyLockBase + it->first.key, 1);
  unlist(h);
  it = table.erase(it);
  count_held();
  return it;
}

}  // namespace

LockOwner lock_owner() {
  if (PWS* p = nucleus::current_pws()) return reinterpret_cast<LockOwner>(p);
  // PWS addresses are even; a thread's tag is odd.
  return (LockOwner(::gettid()) << 1) | 1;
}

LockResult take_lock(const DatabaseRef& db, uint64_t key) {
  if (!db) return fail(ERR_NOT_OPEN, LockResult::failed);
  TableKey tk;
  if (!key_valid(key) || !identity(*db, key, &tk)) return LockResult::failed;
  const LockOwner owner = lock_owner();
  std::lock_guard<std::mutex> g(lock_table_mutex);
  auto it = table.find(tk);
  if (it != table.end()) {
    Held& h = it->second;
    if (h.owner != owner) return fail(ERR_LOCKED, LockResult::refused);
    if (h.count == UINT32_MAX) return fail(ERR_BAD_ARGUMENT, LockResult::failed);
    ++h.count;
    return LockResult::obtained;
  }
  const short type = db->writable() ? F_WRLCK : F_RDLCK;
  const int r = ofd_set(db->fd(), type, kKeyLockBase + key, 1);
  if (r > 0) return fail(ERR_LOCKED, LockResult::refused);
  if (r < 0) return fail(ERR_IO, LockResult::failed);
  Held& h = table.emplace(tk, Held{owner, 1, db, -1}).first->second;
  list(h, key);
  count_held();
  return LockResult::obtained;
}

bool release_lock(const Database& db, uint64_t key) {
  TableKey tk;
  if (!key_valid(key) || !identity(db, key, &tk)) return false;
  const LockOwner owner = lock_owner();
  std::lock_guard<std::mutex> g(lock_table_mutex);
  auto it = table.find(tk);
  if (it == table.end() || it->second.owner != owner) return fail(ERR_BAD_ARGUMENT);
  if (--it->second.count == 0) drop(it);
  return true;
}

int lock_blocked(const Database& db, uint64_t key) {
  TableKey tk;
  if (!key_valid(key) || !identity(db, key, &tk)) return -1;
  const LockOwner owner = lock_owner();
  std::lock_guard<std::mutex> g(lock_table_mutex);
  auto it = table.find(tk);
  if (it != table.end()) return it->second.owner != owner ? 1 : 0;
  // Not held in this process: any lock on the byte is another process's.
  const int r = ofd_taken(db.fd(), kKeyLockBase + key);
  return r < 0 ? fail(ERR_IO, r) : r;
}

uint32_t lock_held(const Database& db, uint64_t key) {
  TableKey tk;
  if (!key_valid(key) || !identity(db, key, &tk)) return 0;
  const LockOwner owner = lock_owner();
  std::lock_guard<std::mutex> g(lock_table_mutex);
  auto it = table.find(tk);
  return it != table.end() && it->second.owner == owner ? it->second.count : 0;
}

int release_owner_locks(LockOwner owner) {
  std::lock_guard<std::mutex> g(lock_table_mutex);
  int n = 0;
  for (auto it = table.begin(); it != table.end();) {
    if (it->second.owner == owner) {
      it = drop(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

int release_database_locks(const Database& db) {
  std::lock_guard<std::mutex> g(lock_table_mutex);
  int n = 0;
  for (auto it = table.begin(); it != table.end();) {
    if (it->second.via.get() == &db) {
      it = drop(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

namespace {
bool range_valid(int fd, uint64_t offset, uint64_t length) {
  if (fd >= 0 && length != 0 && offset < kKeyLockBase && length <= kKeyLockBase - offset) return true;
  return fail(ERR_BAD_ARGUMENT);
}
}  // namespace

bool lock_range(int fd, uint64_t offset, uint64_t length) {
  if (!range_valid(fd, offset, length)) return false;
  const int r = ofd_set(fd, F_WRLCK, offset, length);
  return r == 0 || fail(r > 0 ? ERR_LOCKED : ERR_IO);
}

bool unlock_range(int fd, uint64_t offset, uint64_t length) {
  if (!range_valid(fd, offset, length)) return false;
  const int r = ofd_set(fd, F_UNLCK, offset, length);
  return r == 0 || fail(ERR_IO);
}

}  // namespace store
