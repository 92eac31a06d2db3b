// The engine inside store.so as the libraries built on it use it: open
// database files with their locks and block cache, block allocation, master
// lists and checks of record images.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <atomic>
#include <string>
#include <zan/exports.h>
#include <zan/records.h>
#include <store/buffer.h>
#include <store/format.h>

namespace store {

// One open database file, with its block cache.
//
// The change counter: the u64 at header offset 1016 (format::kChangeCounter).
// Every writer raises it by one under the file-wide write lock before its
// first other write of that lock hold, so a reader that finds it unchanged
// knows the file is as it was. It is read through a shared read-only mapping
// of the header, without a system call.
//
// The cache: 4,096-byte frames at aligned offsets, valid for the counter
// value `tag`. Rules:
//  1. A frame is filled from the file only while the counter equals the
//     tag, and either under the OFD lock (shared or exclusive) or, without
//     it, read between two looks at the counter that both find the tag (see
//     "Reads without the OFD lock" below); so a frame is never newer or older
//     than the tag says.
//  2. A reader checks the counter against the tag under the frame mutex at
//     every access; a reader that began on another tag is stale and its call
//     is run again under the OFD read lock (read_call).
//  3. A writer holds `rw_` exclusively and the OFD write lock. It raises the
//     counter and sets the tag to the new value before its first change, so
//     its own changes never invalidate its cache. Changes go into the frames
//     (dirty) and are written back when the hold ends, in offset order.
//  4. When the counter differs from the tag at the start of a hold, the
//     frames and everything derived from them (the metadata epoch) go.
//
// Reads without the OFD lock: a reader whose hold runs on tag T and misses
// a frame reads it with one pread, between two loads of the counter; when
// both find T the frame is kept, otherwise the call is stale and runs again
// under the OFD read lock (rule 2). This is sound because
//  - every writer, of any station, raises the counter (one pwrite) before
//    any other write of its lock hold: the journal, the file, its size; so
//    a pread that saw any byte of a hold sees, at the load after it (fenced),
//    a counter other than T;
//  - the counter only grows: a writer's raise, a forgotten file and the
//    rollback of a hot journal all write a value above every value it held.
//    The rollback puts back ranges saved after the dead writer's raise (the
//    counter slot in them holds the raised value), then writes that value
//    plus one, so the counter never comes back to a T a reader may still
//    hold while half-made bytes are in the file;
//  - a hot journal always follows a raise, so a reader on T never reads past
//    one: its second load fails and the run under the OFD lock rolls the
//    journal back first;
//  - a writer that holds the write lock but has not raised the counter has
//    changed nothing: the read is ordered before its first change.
// Writers outside the engine must raise the counter too (format.h).
//
// Every call holds `rw_` shared or exclusive, so threads of the process see
// each other's changes whole. Reads and writes outside any hold of the
// calling thread go to the file directly.
class ZAN_API Database : public std::enable_shared_from_this<Database> {
 public:
  Database(int fd, std::string path, uint16_t handle, bool writable);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  uint16_t handle() const { return handle_; }
  bool writable() const { return writable_; }
  // The file's identity (device and inode) as it was opened.
  uint64_t device() const { return dev_; }
  uint64_t inode() const { return ino_; }

  // Whole reads and writes; false (ERR_IO set) when not all bytes moved.
  // `keep`: an index page or root, which the cache keeps longer than other
  // bytes.
  bool read(uint64_t pos, void* out, size_t n, bool keep = false) const;
  bool write(uint64_t pos, const void* data, size_t n);
  bool read_u64(uint64_t pos, uint64_t* out) const { return read(pos, out, 8); }
  bool write_u64(uint64_t pos, uint64_t v) { return write(pos, &v, 8); }
  bool read_u32(uint64_t pos, uint32_t* out) const { return read(pos, out, 4); }
  // The size of the file: as found when this hold took its OS lock, then as
  // this process changed it; -1 (ERR_IO) when it cannot be had.
  int64_t file_size() const;
  // Makes the file at least `size` bytes long, the space reserved.
  bool extend(uint64_t size);

  // The change counter as the file holds it now (0 without a mapping).
  uint64_t counter() const;
  // Bumped whenever the cache is dropped or what is derived from the
  // dictionary may have changed: metadata kept beside an epoch is valid while
  // it is unchanged.
  uint64_t epoch() const { return epoch_.load(std::memory_order_acquire); }
  // The dictionary changed under the caller's write hold.
  void dictionary_changed() { epoch_.fetch_add(1, std::memory_order_acq_rel); }
  // Someone wrote the file outside the engine: raises the counter under the
  // write lock, so every cache of it (this one too) is dropped.
  bool touch();

  // The file-wide lock: an in-process lock plus an OFD lock on one byte far
  // beyond the data, so threads and other processes wait for each other.
  // False (ERR_IO) when the OFD lock cannot be had. unlock_exclusive writes
  // the hold's changes back: false (ERR_IO) when that failed.
  bool lock_exclusive();
  bool unlock_exclusive();
  // A read hold: the in-process lock; the OFD read lock only when a frame
  // must be read from the file or the counter moved (`locked`: at once).
  bool lock_shared(bool locked = false);
  void unlock_shared();
  // True when the calling thread's read hold went stale (rule 2).
  bool stale() const;
  // True when the calling thread holds this database's write lock.
  bool write_held() const;

  // True unless the calling thread's read hold is inside another of its own.
  bool outermost_read() const;
  // The counter value the calling thread's read hold runs on (0: none).
  uint64_t hold_tag() const;
  // Copies bytes from the cache without a hold, only when every frame they
  // lie in is cached and the file is still as it was at counter value
  // `counter`; false otherwise (nothing is read from the file).
  bool peek(uint64_t pos, void* out, size_t n, uint64_t counter) const;

  // Frames that are dirty, for write groups: written back now.
  bool write_back();

  struct Cache;    // cache.cpp
  struct Journal;  // journal.cpp
  // What the libraries derive from the dictionary (meta.h), valid while the
  // epoch stays.
  struct Meta;
  Meta& meta() const { return *meta_; }

 private:
  friend struct Cache;
  bool ofd(short type);
  bool take_os_shared();
  void drop_os_shared();
  bool validate_locked();
  bool begin_change();
  bool forget_file();
  // The rollback journal (journal.cpp). A write hold is one transaction:
  // the original bytes of every range it changes go to "<file>-journal"
  // before the file is written; the hold's end commits.
  bool journal_hot();       // OS lock held: the journal holds bytes
  bool journal_check();     // OS write lock held: a hot journal is rolled back
  bool journal_rollback();  // OS write lock held
  bool txn_begin();
  bool txn_commit();
  void journal_save(uint64_t pos, const uint8_t* original, size_t n);
  bool journal_flush();  // before any write of the file in a hold
  uint64_t txn_id() const;
  uint64_t txn_size0() const;
  size_t reserved(uint64_t frame, size_t got) const;

  int fd_;
  std::string path_;
  uint16_t handle_;
  bool writable_;
  uint64_t dev_ = 0, ino_ = 0;
  const uint8_t* map_ = nullptr;  // the header, read-only
  std::shared_mutex rw_;
  std::mutex readers_mutex_;
  int readers_ = 0;  // threads holding the OFD read lock through this file
  std::atomic<int64_t> size_{-1};
  uint64_t counter_value_ = 0;  // write hold: the counter as this hold raised it
  std::atomic<uint64_t> epoch_{1};
  std::unique_ptr<Cache> cache_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<Meta> meta_;
};

using DatabaseRef = std::shared_ptr<Database>;

// Holds the write lock of a database for a scope; test held() first. Inside
// a write group (batch bracket) the group keeps the lock past the scope.
// release() ends the hold early and tells whether the write-back worked.
class ZAN_API WriteLock {
 public:
  explicit WriteLock(Database& db);
  ~WriteLock() { release(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool held() const { return held_; }
  bool release();

 private:
  Database& db_;
  bool held_;
  bool own_;  // false: the calling thread's write group holds the lock
};

// A read hold for a scope. Inside the calling thread's own write hold it is
// nothing. Readers go through read_call, which runs a stale call again.
class ReadLock {
 public:
  explicit ReadLock(Database& db, bool locked = false)
      : db_(db), nested_(db.write_held()), held_(nested_ || db.lock_shared(locked)) {}
  ~ReadLock() {
    if (held_ && !nested_) db_.unlock_shared();
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  bool held() const { return held_; }
  bool stale() const { return !nested_ && held_ && db_.stale(); }

 private:
  Database& db_;
  bool nested_;
  bool held_;
};

// Runs `f` (a call reading `db`) under a read hold. When the cache went
// stale part-way, what it returned is dropped (`drop`) and it runs again, the
// error as it was, with the OFD read lock taken first, where it cannot go
// stale. `failed` is the
// answer when no hold can be had.
template <class R, class F, class D>
R read_call(Database& db, R failed, F&& f, D&& drop) {
  const Error before = last_error();  // a stale run's error goes with it
  for (bool locked = false;; locked = true) {
    set_error(before);
    ReadLock lock(db, locked);
    if (!lock.held()) return failed;
    R r = f();
    // A stale read inside another is run again by the outer one.
    if (!lock.stale() || !db.outermost_read()) return r;
    drop(r);
  }
}
template <class R, class F>
R read_call(Database& db, R failed, F&& f) {
  return read_call(db, failed, std::forward<F>(f), [](R&) {});
}

constexpr uint64_t kOfdLockOffset = 0x7FFF000000000000ull;

// The system calls the engine has made on database files, process-wide.
struct IoCounts {
  uint64_t preads = 0;
  uint64_t pwrites = 0;
  uint64_t fcntls = 0;
  uint64_t fstats = 0;
};
ZAN_API IoCounts io_counts();

// The bound of each open database's block cache in bytes; 0 goes back to the
// setting ZAN_STORE_CACHE_MB (64 MiB when not set). Databases opened later
// take it.
ZAN_API void set_cache_limit(size_t bytes);
// Turns the rollback journal off (false) or on again, for measuring what it
// costs: without it a killed writer can leave a file half-made.
ZAN_API void set_journal(bool on);
// The changes and nanoseconds after which a batch bracket lets its write
// lock go (1,000 and 100 ms); 0, 0 goes back to them. For tests.
ZAN_API void set_let_go(uint64_t changes, uint64_t ns);
constexpr uint64_t kGrowStep = 65536;  // the file grows in steps of this many bytes

// ---------------------------------------------------------------------------
// Open databases (database.cpp). Numbers are slots 1..25 of GBL.lib_handles;
// a slot leads to its file through the handle kept there.

// Opens a database file in the first free slot: fills GBL.lib_handles,
// GBL.database_handles, GBL.opened_name and the two dictionary index handles.
// 0, with the error set, when the file is missing, not a regular file, under
// 4,096 bytes, or its header is not sound (see header_sound).
ZAN_API uint16_t open_database(const char* path);
// The same into slot `wanted` (0: the first free one); 0 when it is taken.
ZAN_API uint16_t open_database_at(const char* path, uint16_t wanted);
// Closes the database and frees its two dictionary index handles. False when
// it was not open.
ZAN_API bool close_database(uint16_t database);
// The open file of a database number (0 = current); null, ERR_NOT_OPEN, when
// none.
ZAN_API DatabaseRef database(uint16_t database);
// True when the header's end-of-file slot equals the OS size of the file.
ZAN_API bool header_matches_size(uint16_t database);
// The header slots that must be sound before the engine works on a file: the
// high-water mark even, at least 4,096, not above the end-of-file slot and not
// above the OS size. ERR_DAMAGED when not.
ZAN_API bool header_sound(const Database& db, uint64_t* high_water, uint64_t* end_of_file);

// ---------------------------------------------------------------------------
// Allocation (alloc.cpp); the caller holds the write lock.

// The free chain holding blocks of `size` bytes (32 <= size <= chain 14's top).
constexpr int chain_of(uint64_t size) {
  int k = 0;
  while (k + 1 < format::kFreeChainCount && size >= format::chain_low(k + 1)) ++k;
  return k;
}

// A block of at least `size` bytes (made even and at least 32; unless
// `exact`, rounded up to a multiple of 32, and one from the high-water mark
// ends where the mark is a multiple of 32): first fit from the free chain of
// that size and the chains above it, else from the high-water mark, the file
// growing as needed. A free block is split when the rest is 32 bytes or more;
// otherwise, unless `exact`, it is taken whole (its size in *got). 0, with the
// error set, on failure.
ZAN_API uint64_t alloc_block(Database& db, uint32_t size, bool exact, uint32_t* got);
// Puts a block on its free chain with a free-record header.
ZAN_API bool free_block(Database& db, uint64_t pos, uint64_t size);
// A 4,096-byte page: from the page chain first, else as alloc_block, but one
// from the high-water mark starts at a multiple of 4,096 when the mark is a
// multiple of 32 (the space before it goes on a free chain).
ZAN_API uint64_t alloc_page(Database& db);
// Puts a page on the page chain.
ZAN_API bool free_page(Database& db, uint64_t pos);

// ---------------------------------------------------------------------------
// Master lists (masterlist.cpp).

struct Entry {
  uint64_t next;
  uint64_t prev;
  uint64_t block;
  uint32_t size;
  uint32_t spare;
};
static_assert(sizeof(Entry) == format::kMleSize);

// The master-list entry `id` with the file it belongs to, when `id` is one:
// even, at least 4,096, inside the high-water mark, not a free record, linked
// from its predecessor (or its file's head slot), with a sound block whose
// header points back at it. Otherwise false with ERR_NO_RECORD (not an entry)
// or ERR_DAMAGED / ERR_IO. Caller holds a lock.
ZAN_API bool find_entry(const Database& db, uint64_t id, Entry* out, uint16_t* file);
// Writes the entry `id` (a 32-byte block from alloc_block) for a block and
// links it at the head of file f's list (count up). Caller holds the write
// lock.
ZAN_API bool link_new_entry(Database& db, uint64_t id, uint16_t file, uint64_t block, uint32_t size);
// Unlinks entry `id` (as find_entry gave it) from file f's list, frees it and
// counts down. Caller holds the write lock.
ZAN_API bool unlink_entry(Database& db, uint64_t id, const Entry& e, uint16_t file);

// ---------------------------------------------------------------------------
// Record images (buffer.cpp).

// True when the image of a record buffer is well formed: header, fixed area
// and entries inside `used`, entries of known kinds in rising (kind, number).
ZAN_API bool image_sound(const MMD* m);
// The block size on disk for an image of `used` bytes: even, at least 32, at
// least used + 1 (its last byte stays 0).
constexpr uint64_t block_for(uint64_t used) {
  uint64_t b = (used + 2) & ~uint64_t(1);
  return b < format::kMinBlock ? format::kMinBlock : b;
}
// Offsets of a sound image's entries (from the cursor): the first, then each
// next; 0 at the end.
ZAN_API uint32_t first_entry_at(const MMD* m);
ZAN_API uint32_t next_entry_at(const MMD* m, uint32_t offset);

}  // namespace store
