// The engine inside store.so as the libraries built on it use it: open
// database files and their write lock, block allocation, master lists and
// checks of record images. Nothing here is cached across calls: every value
// comes from the file when it is asked for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <zan/exports.h>
#include <zan/records.h>
#include <store/buffer.h>
#include <store/format.h>

namespace store {

// One open database file. Header slots are read and written one 8-byte slot
// at a time. Changes to allocation, master lists and the header are made
// under the write lock (WriteLock); reads of records under the read lock.
class ZAN_API Database {
 public:
  Database(int fd, std::string path, uint16_t handle, bool writable);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  uint16_t handle() const { return handle_; }
  bool writable() const { return writable_; }

  // Whole reads and writes; false (ERR_IO set) when not all bytes moved.
  bool read(uint64_t pos, void* out, size_t n) const;
  bool write(uint64_t pos, const void* data, size_t n);
  bool read_u64(uint64_t pos, uint64_t* out) const { return read(pos, out, 8); }
  bool write_u64(uint64_t pos, uint64_t v) { return write(pos, &v, 8); }
  bool read_u32(uint64_t pos, uint32_t* out) const { return read(pos, out, 4); }
  // The OS size of the file, -1 (ERR_IO) when it cannot be had.
  int64_t file_size() const;
  // Makes the file at least `size` bytes long, the space reserved.
  bool extend(uint64_t size);

  // The file-wide lock: an in-process lock plus an OFD lock on one byte far
  // beyond the data, so threads and other processes wait for each other.
  // False (ERR_IO) when the OFD lock cannot be had.
  bool lock_exclusive();
  void unlock_exclusive();
  bool lock_shared();
  void unlock_shared();

 private:
  bool ofd(short type);

  int fd_;
  std::string path_;
  uint16_t handle_;
  bool writable_;
  std::shared_mutex rw_;
  std::mutex readers_mutex_;
  int readers_ = 0;
};

using DatabaseRef = std::shared_ptr<Database>;

// Holds the write lock of a database for a scope; test held() first. The
// locks are not re-entrant: a thread holding one takes no other lock of the
// same database.
class WriteLock {
 public:
  explicit WriteLock(Database& db) : db_(db), held_(db.lock_exclusive()) {}
  ~WriteLock() {
    if (held_) db_.unlock_exclusive();
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool held() const { return held_; }

 private:
  Database& db_;
  bool held_;
};

class ReadLock {
 public:
  explicit ReadLock(Database& db) : db_(db), held_(db.lock_shared()) {}
  ~ReadLock() {
    if (held_) db_.unlock_shared();
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;
  bool held() const { return held_; }

 private:
  Database& db_;
  bool held_;
};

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
constexpr uint64_t kGrowStep = 65536;  // the file grows in steps of this many bytes

// ---------------------------------------------------------------------------
// Open databases (database.cpp). Numbers are slots 1..25 of GBL.lib_handles;
// a slot leads to its file through the handle kept there.

// Opens a database file in the first free slot: fills GBL.lib_handles,
// GBL.database_handles, GBL.opened_name and the two dictionary index handles.
// 0, with the error set, when the file is missing, not a regular file, under
// 4,096 bytes, or its header is not sound (see header_sound).
ZAN_API uint16_t open_database(const char* path);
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

// A block of at least `size` bytes (made even and at least 32): first fit from
// the free chain of that size and the chains above it, else from the
// high-water mark, the file growing as needed. A free block is split when the
// rest is 32 bytes or more; otherwise, unless `exact`, it is taken whole (its
// size in *got). 0, with the error set, on failure.
ZAN_API uint64_t alloc_block(Database& db, uint32_t size, bool exact, uint32_t* got);
// Puts a block on its free chain with a free-record header.
ZAN_API bool free_block(Database& db, uint64_t pos, uint64_t size);
// A 4,096-byte page: from the page chain first, else as alloc_block.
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
