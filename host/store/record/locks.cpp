// Locks as callers see them: named locks, locked reads whose lock goes with
// the buffer, the try of a record for change, the write bracket, the test
// before a refiling, and byte-range locks of ordinary files. The rules (keys,
// owners, counts, between processes) are those of store/locks.h.
//
// A locked read marks its buffer: bit MMDH_LOCKED of the module's flag word,
// and the database and key of the lock in the buffer's prefix. fremod sees
// the bit and calls rec_unlock(MMD.database, key from the header);
// rec_write_release and rec_delete release by the prefix instead (so a
// buffer whose id or database was changed after the read still lets go of
// the lock it took).
#include "record_exports.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <store/database.h>
#include <store/locks.h>
#include <zan/messages.h>
#include "common.h"
#include "locks.h"

namespace record {
namespace detail {
using namespace store;
using namespace store::format;

namespace {

constexpr uint16_t kTryNamed = 1, kTryRecord = 3;

std::atomic_ref<uint32_t> module_flags(MMD* m) {
  return std::atomic_ref<uint32_t>(reinterpret_cast<MMD_HEADER*>(m->header)->flags);
}

void mark_locked(MMD* m, uint16_t database, uint64_t key) {
  prefix(m)->lock_db = database;
  prefix(m)->lock_key = key;
  module_flags(m).fetch_or(MMDH_LOCKED);
}

void unmark(MMD* m) {
  module_flags(m).fetch_and(~MMDH_LOCKED);
  prefix(m)->lock_db = 0;
  prefix(m)->lock_key = 0;
}

bool marked(MMD* m) { return (module_flags(m).load() & MMDH_LOCKED) && prefix(m)->lock_db != 0; }

// Takes `key` in the database, then reads the record with `read`(number);
// when the read fails the lock taken is given back. Null with ERR_LOCKED
// when another owner holds the key.
template <class Read>
MMD* lock_and_read(uint16_t database, uint64_t key, Read read) {
  const uint16_t number = effective(database);
  DatabaseRef db = store::database(number);
  if (!db || take_lock(db, key) != LockResult::obtained) return nullptr;
  MMD* m = read(number);
  if (!m) {
    const Error e = last_error();
    release_lock(*db, key);
    return fail(e, nullptr);
  }
  mark_locked(m, number, key);
  return m;
}

// The caller's buffer `to` takes over the record and lock of `from` (freed);
// a lock `to` held before is released. Pointers to `to` stay good.
bool adopt(MMD* to, MMD* from) {
  const uint32_t used = header(from)->used, before = header(to)->used;
  if (!buffer_reserve(to, used)) return false;
  const bool had = marked(to);
  const uint16_t old_db = prefix(to)->lock_db;
  const uint64_t old_key = prefix(to)->lock_key;
  std::memcpy(image(to), image(from), used);
  if (before > used) std::memset(image(to) + used, 0, before - used);
  to->database = from->database;
  prefix(to)->database = prefix(from)->database;
  mark_locked(to, prefix(from)->lock_db, prefix(from)->lock_key);
  unmark(from);
  nucleus::fremod(from);
  if (had)
    if (DatabaseRef db = store::database(old_db)) release_lock(*db, old_key);
  return true;
}

}  // namespace

void free_buffer(MMD* m) {
  const Error e = last_error();
  if (is_record(m) && marked(m)) {
    const uint16_t number = prefix(m)->lock_db;
    const uint64_t key = prefix(m)->lock_key;
    unmark(m);
    if (DatabaseRef db = store::database(number)) release_lock(*db, key);
  }
  nucleus::fremod(m);
  set_error(e);
}

}  // namespace detail

using namespace store;
using namespace store::format;

MMD* rec_read_oneofakind_lock(uint16_t database, uint16_t n) {
  zan::Trace t(zan::TraceId::RCONEL);
  set_error(ERR_NONE);
  if (n < 1 || n > kOneOfAKindMax) return fail(ERR_BAD_ARGUMENT, nullptr);
  return detail::lock_and_read(database, oneofakind_key(n),
                               [n](uint16_t number) { return rec_read_oneofakind(number, n); });
}

MMD* rec_read_lock(uint16_t database, uint32_t id_low, uint32_t id_high) {
  zan::Trace t(zan::TraceId::RCREDL);
  set_error(ERR_NONE);
  return detail::lock_and_read(database, detail::id_of(id_low, id_high), [=](uint16_t number) {
    return rec_read_file(number, id_low, id_high, 0);
  });
}

MMD* rec_read_file_lock(uint16_t database, uint32_t id_low, uint32_t id_high, uint16_t file) {
  zan::Trace t(zan::TraceId::RCREDLF);
  set_error(ERR_NONE);
  return detail::lock_and_read(database, detail::id_of(id_low, id_high), [=](uint16_t number) {
    return rec_read_file(number, id_low, id_high, file);
  });
}

int16_t rec_lock(uint16_t database, uint32_t key_low, uint32_t key_high) {
  zan::Trace t(zan::TraceId::RCDLOK);
  set_error(ERR_NONE);
  DatabaseRef db = store::database(database);
  return db && take_lock(db, detail::id_of(key_low, key_high)) == LockResult::obtained ? 1 : 0;
}

int16_t rec_unlock(uint16_t database, uint32_t key_low, uint32_t key_high) {
  zan::Trace t(zan::TraceId::RCDUNLOK);
  set_error(ERR_NONE);
  DatabaseRef db = store::database(database);
  return db && release_lock(*db, detail::id_of(key_low, key_high)) ? 1 : 0;
}

// Mode 1 takes the named key; mode 3 reads the record with that id locked
// into *address: a null *address receives a new buffer, a record buffer there
// is filled with the record as it is now (the same MMD, so the caller's other
// pointers to it stay good) and a lock it held is given back. On refusal
// *address is left as it was. The two words after the mode are not used.
int16_t rec_try_lock(uint16_t database, uint32_t key_low, uint32_t key_high, uint16_t mode, uint32_t,
                     uint32_t, MMD** address) {
  zan::Trace t(zan::TraceId::TESTLOCK);
  set_error(ERR_NONE);
  if (mode == detail::kTryNamed) return rec_lock(database, key_low, key_high) ? 0 : 1;
  if (mode != detail::kTryRecord || !address || (*address && !is_record(*address))) return fail(ERR_BAD_ARGUMENT, 1);
  t.at(2);
  MMD* fresh = rec_read_lock(database, key_low, key_high);
  if (!fresh) return 1;
  if (!*address) {
    *address = fresh;
    return 0;
  }
  if (detail::adopt(*address, fresh)) return 0;
  detail::free_buffer(fresh);
  return 1;
}

void rec_batch_begin() {
  zan::Trace t(zan::TraceId::RCDB);
  batch_begin();
}

// A group whose commit failed lost its changes to those files: the thread's
// error says so to the caller, and a message names each file for the user
// (said once the group has let every lock go).
void rec_batch_end() {
  zan::Trace t(zan::TraceId::RCDB);
  set_error(ERR_NONE);
  std::vector<std::string> failed;
  if (batch_end(&failed)) return;
  for (const std::string& path : failed) {
    const std::string text = "Changes to " + path + " were not saved: the write group could not commit them";
    late::message(zan::MSG_IMPORTANT, text.c_str());
  }
  set_error(ERR_IO);
}

int16_t rec_refile_blocked(uint16_t database, uint32_t id_low, uint32_t id_high) {
  zan::Trace t(zan::TraceId::TESTLOCK);
  set_error(ERR_NONE);
  const uint64_t id = detail::id_of(id_low, id_high);
  // A record not filed yet has nothing to be blocked by.
  if (id == 0) return 0;
  DatabaseRef db = store::database(database);
  if (!db || lock_blocked(*db, id) != 0) return 1;
  return read_call(*db, int16_t(1), [&]() -> int16_t {
    Entry e;
    uint16_t file = 0;
    return find_entry(*db, id, &e, &file) ? 0 : 1;
  });
}

void rec_release_locks() {
  zan::Trace t(zan::TraceId::RCDUNLOK);
  set_error(ERR_NONE);
  release_owner_locks(lock_owner());
}

int16_t rec_lock_range(int32_t handle, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
                       uint32_t length_high) {
  zan::Trace t(zan::TraceId::LOCK);
  set_error(ERR_NONE);
  return lock_range(handle, detail::id_of(offset_low, offset_high), detail::id_of(length_low, length_high))
             ? 1
             : 0;
}

int16_t rec_unlock_range(int32_t handle, uint32_t offset_low, uint32_t offset_high, uint32_t length_low,
                         uint32_t length_high) {
  zan::Trace t(zan::TraceId::UNLOCK);
  set_error(ERR_NONE);
  return unlock_range(handle, detail::id_of(offset_low, offset_high),
                      detail::id_of(length_low, length_high))
             ? 1
             : 0;
}

}  // namespace record
