// Record and named locks, the write bracket and byte-range locks of ordinary
// files.
//
// Lock keys: one space for every caller. A record's key is its id, one-of-a-
// kind record n uses 2n + 100, named keys are used as given (8, 30, the
// master-list head slot of file f at (f + 127) x 8). Callers may give keys
// 1 .. kKeyLimit - 1; the bytes from kOfdLockOffset on (the file-wide write
// lock) are the engine's own and no key reaches them.
//
// Owner: a lock belongs to the PWS current on the calling thread; a thread
// without a PWS is an owner of its own. Taking a lock the owner holds already
// succeeds and counts: each take (a lock, a try, a locked read) adds one and
// each release takes one away; the lock goes when the count reaches zero.
// Releasing all of an owner's locks, closing the database the lock was taken
// through, and the end of the process drop it whatever its count.
//
// Between processes a held key is a non-blocking OFD write lock on the byte
// kKeyLockBase + key of the database file, taken on the descriptor of the
// open database (kept open while the lock is held). OFD locks are shared by
// every thread using one open file description, so within the process a
// table keyed by (file identity, key) decides first: another owner of this
// process is refused there, and the same owner reaching the file through a
// second open of it finds its own lock. A database opened read-only takes
// shared byte locks: they keep writers of other processes out, but two
// read-only processes do not exclude each other (neither can write).
//
// Every lock this process holds, named keys as well as records, is listed in
// GBL.rec_locks (its key, in use 1) while there is room among the 100 entries
// (a lock beyond them is listed when an entry frees up); GBL.lock_count is
// the number held (at most 32,767 shown). A key held by one owner is one
// entry whatever its count.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <zan/exports.h>
#include <store/engine.h>

namespace store {

constexpr uint64_t kKeyLockBase = 0x4000000000000000ull;
constexpr uint64_t kKeyLimit = kOfdLockOffset - kKeyLockBase;

// Lock key of one-of-a-kind record n.
constexpr uint64_t oneofakind_key(uint16_t n) { return 2 * uint64_t(n) + 100; }

// The owner the calling thread takes locks for: its PWS, or, without one,
// the thread itself.
using LockOwner = uintptr_t;
ZAN_API LockOwner lock_owner();

enum class LockResult { obtained, refused, failed };

// Takes `key` of `db` for the calling owner without waiting. refused
// (ERR_LOCKED) when another owner of this process or another process holds
// it; failed with ERR_BAD_ARGUMENT for a key out of range, ERR_NOT_OPEN for
// no database, ERR_IO when the OS refuses.
ZAN_API LockResult take_lock(const DatabaseRef& db, uint64_t key);

// Takes one count of the calling owner's lock on `key` (the lock goes at
// zero). False when the owner does not hold it.
ZAN_API bool release_lock(const Database& db, uint64_t key);

// 1 when another owner of this process or another process holds `key`, 0
// when it is free or the calling owner's, -1 (error set) when that cannot be
// told.
ZAN_API int lock_blocked(const Database& db, uint64_t key);

// How many times the calling owner holds `key` (0: not at all).
ZAN_API uint32_t lock_held(const Database& db, uint64_t key);

// Drops every lock of `owner`, whatever its count; the number dropped.
ZAN_API int release_owner_locks(LockOwner owner);

// Drops every lock taken through `db` (the database is being closed).
ZAN_API int release_database_locks(const Database& db);

// ---------------------------------------------------------------------------
// The write bracket of a thread: its write group (group.cpp). Brackets nest;
// an end without a begin does nothing. Inside, the thread keeps the write
// lock of each database it changes; when the outermost bracket ends, the
// changes are written back, the locks let go and, at sync level "full", the
// files flushed (fdatasync). False (ERR_IO) when a write-back or a flush
// failed, with the paths of the files it failed on in *failed (when
// given); each such file's cache was dropped, so the thread then reads what
// the file holds, not the changes that did not reach it.
ZAN_API void batch_begin();
ZAN_API bool batch_end(std::vector<std::string>* failed = nullptr);
ZAN_API int batch_depth();

// ---------------------------------------------------------------------------
// Byte-range locks of ordinary files: a non-blocking OFD write lock of
// `length` bytes from `offset` on descriptor `fd`. Refused for a length of 0
// and for ranges reaching kKeyLockBase (the bytes of the engine's locks).
// Like all OFD locks they keep apart descriptors opened on their own, not
// threads sharing one descriptor.
ZAN_API bool lock_range(int fd, uint64_t offset, uint64_t length);
ZAN_API bool unlock_range(int fd, uint64_t offset, uint64_t length);

}  // namespace store
