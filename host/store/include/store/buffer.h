// Record buffers. A record handed out is a memory module whose data begins
// with 96 bytes of the record library's own, followed by the record image,
// which is exactly the block as it lies on disk:
//
//   MMD.data, MMD.record_area  -> BufferPrefix (96 bytes)
//   MMD.cursor = data + 96      -> RecordHeader (24 bytes)
//                                  fixed area (header.fixed_len bytes)
//                                  field entries, each 8-byte aligned:
//                                    EntryHead {kind, 0, number, length} + payload
//                                  (header.used marks the end of the image)
//
// Entries are sorted by (kind, number). Payloads:
//   text      the elements joined by 0xFF, one more 0xFF when the last element
//             is empty, then NUL (length includes the NUL). A present but empty
//             element therefore reads as a text beginning with 0xFF.
//   bytes     the value's bytes (length is the value's length)
//   relations u64 values (length is 8 x count)
#pragma once
#include <cstddef>
#include <cstdint>
#include <zan/exports.h>
#include <zan/records.h>
#include <store/format.h>

namespace store {

constexpr uint32_t kBufferMagic = 0x4345525Au;  // "ZREC"
constexpr uint32_t kPrefixSize = 96;

struct BufferPrefix {
  uint32_t magic;
  uint32_t capacity;  // bytes available from the cursor on
  uint16_t database;  // database the record came from (0: none yet)
  uint16_t lock_db;   // database of the lock this buffer holds (0: none)
  uint32_t spare;
  uint64_t lock_key;  // key of that lock
  uint8_t reserved[72];
};
static_assert(sizeof(BufferPrefix) == kPrefixSize);

enum EntryKind : uint8_t { ENTRY_TEXT = 1, ENTRY_BYTES = 2, ENTRY_RELATIONS = 3 };

struct EntryHead {
  uint8_t kind;
  uint8_t zero;
  uint16_t number;
  uint32_t length;  // payload bytes (not counting the padding to 8)
};
static_assert(sizeof(EntryHead) == 8);

constexpr uint32_t align8(uint32_t n) { return (n + 7u) & ~7u; }

inline BufferPrefix* prefix(MMD* m) { return reinterpret_cast<BufferPrefix*>(m->data); }
inline format::RecordHeader* header(MMD* m) { return reinterpret_cast<format::RecordHeader*>(m->cursor); }
inline const format::RecordHeader* header(const MMD* m) {
  return reinterpret_cast<const format::RecordHeader*>(m->cursor);
}
inline uint8_t* image(MMD* m) { return reinterpret_cast<uint8_t*>(m->cursor); }
inline uint8_t* fixed_area(MMD* m) { return image(m) + format::kRecordHeader; }
inline uint32_t entries_start(const MMD* m) { return align8(format::kRecordHeader + header(m)->fixed_len); }

// True when m is a live record buffer made by the record library.
ZAN_API bool is_record(const MMD* m);

// A new record buffer: image of `fixed_len` zero bytes of fixed area and no
// fields, file number `file`, id 0; room for at least `capacity` image bytes.
// Null when no memory module can be had.
ZAN_API MMD* buffer_new(uint16_t file, uint32_t fixed_len, uint32_t capacity = 0);

// Makes room for an image of `bytes` bytes (header included); the module may
// move its block (MMD.cursor changes, the MMD stays). False when it cannot.
ZAN_API bool buffer_reserve(MMD* m, uint32_t bytes);

// Resolves the record argument of field calls: 0 is the calling thread's
// screen record (PWS.data_record), -1 its opener's; anything else must be a
// record buffer. Null when there is none.
ZAN_API MMD* resolve(MMD* rec);

// Last error of the calling thread's record operations (rec_last_error).
enum Error : int32_t {
  ERR_NONE = 0,
  ERR_NO_RECORD = 1,     // no such record: not a master-list entry, deleted, or another file's
  ERR_IO = 2,            // the file could not be read or written
  ERR_DAMAGED = 3,       // the file's structures are not sound there
  ERR_BAD_ARGUMENT = 4,  // a database, buffer or value that is not valid
  ERR_TOO_LARGE = 5,     // a record over 1,000,000 bytes
  ERR_NO_MEMORY = 6,
  ERR_NOT_OPEN = 7,      // no database open with that number
  ERR_READ_ONLY = 8,     // a raw write below 4,096 without leave
  ERR_LOCKED = 9,        // a lock another PWS or process holds
};
ZAN_API void set_error(Error e);
ZAN_API Error last_error();
// The one failure shape of the engine: `return fail(ERR_IO);` sets the
// thread's error and answers false; `return fail(ERR_NO_RECORD, nullptr);`
// answers what a call that gives a pointer, an id or a count fails with.
[[nodiscard]] inline bool fail(Error e) {
  set_error(e);
  return false;
}
template <class T>
[[nodiscard]] inline T fail(Error e, T answer) {
  set_error(e);
  return answer;
}
// Words for an error code, for messages ("no such record").
ZAN_API const char* error_text(int32_t code);

}  // namespace store
