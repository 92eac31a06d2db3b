// Raw access to database files and the master-list operations the
// maintenance tools use: bytes at positions, blocks, entries, list walks.
#include "record_exports.h"

#include <atomic>
#include <vector>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <store/database.h>
#include "common.h"

namespace record {
using namespace store;
using namespace store::format;
using detail::id_of;

namespace {
// The header is judged before its mark is used, so a damaged header stops the caller before any
// position is measured against it.
bool high_water(const Database& db, uint64_t* hwm) { return header_sound(db, hwm, nullptr); }

// The order of the tests matters: `pos <= hwm` must come before the unsigned `hwm - pos`, which
// would otherwise wrap to a huge number and pass. With a mark of 100000 and 32 bytes asked, 99968
// just fits, while 99970 leaves 30 and fails. With 0 bytes asked, the mark itself passes.
bool is_block_position(uint64_t pos, uint64_t bytes, uint64_t hwm) {
  return pos % 2 == 0 && pos >= kHeaderSize && pos <= hwm && hwm - pos >= bytes;
}

// Takes the header-write leave of the calling thread's PWS: true (and the
// bit cleared) when it was given.
bool take_header_leave() {
  PWS* p = nucleus::current_pws();
  if (!p) return false;
  return zan::clear_bits(p->flags[9], F9_HEADER_WRITE) & F9_HEADER_WRITE;
}
}  // namespace

// The database is looked up before the count is tested: an empty read gives 1 on an open database,
// even with a null buffer, and 0 on one that cannot be had.
int16_t rec_read_raw(uint16_t database, uint32_t pos_low, uint32_t pos_high, uint32_t count, void* buffer) {
  zan::Trace t(zan::TraceId::BLKIN);
  set_error(ERR_NONE);
  DatabaseRef db = store::database(database);
  if (!db) return 0;
  if (count == 0) return 1;
  if (!buffer) return fail(ERR_BAD_ARGUMENT, 0);
  return read_call(*db, int16_t(0), [&]() -> int16_t { return db->read(id_of(pos_low, pos_high), buffer, count) ? 1 : 0; });
}

int16_t rec_write_raw(uint16_t database, uint32_t pos_low, uint32_t pos_high, uint32_t count, const void* buffer) {
  zan::Trace t(zan::TraceId::BLKOUT);
  set_error(ERR_NONE);
  DatabaseRef db = store::database(database);
  if (!db) return 0;
  if (count == 0) return 1;
  if (!buffer) return fail(ERR_BAD_ARGUMENT, 0);
  const uint64_t pos = id_of(pos_low, pos_high);
  // The start decides: a write that begins inside the header and runs past it needs the leave too.
  // Asking spends the leave, even if the lock or the write then fails; an empty write has returned
  // earlier and keeps it.
  if (pos < kHeaderSize && !take_header_leave()) return fail(ERR_READ_ONLY, 0);
  WriteLock lock(*db);
  if (!lock.held()) return 0;
  const bool ok = db->write(pos, buffer, count);
  db->dictionary_changed();  // whatever the bytes were, they may have been the dictionary's
  // The release comes first in the test so that it runs even after a failed write; changes reach
  // the file only then, so its failure fails the call.
  return lock.release() && ok ? 1 : 0;
}

uint64_t rec_alloc_block(uint16_t database, uint16_t, uint32_t size) {
  zan::Trace t(zan::TraceId::DBALC);
  set_error(ERR_NONE);
  // Refusing 0 here also keeps `size - 1` below from wrapping.
  if (size == 0 || size > kMaxRecordBlock) return fail(size == 0 ? ERR_BAD_ARGUMENT : ERR_TOO_LARGE, 0);
  DatabaseRef db = store::database(database);
  if (!db) return 0;
  WriteLock lock(*db);
  if (!lock.held()) return 0;
  const uint64_t bytes = block_for(size - 1);  // size made even, at least 32
  // No place is given for the size taken, so the zeroing and the giving back below both rely on
  // `bytes` being that size.
  const uint64_t pos = alloc_block(*db, size, true, nullptr);
  if (!pos) return 0;
  // Handed out zeroed: nothing of what the space held before shows through.
  const std::vector<uint8_t> zeros(bytes, 0);
  if (!db->write(pos, zeros.data(), zeros.size())) {
    free_block(*db, pos, bytes);
    return 0;
  }
  return lock.release() ? pos : 0;
}

// Points an existing entry at a block by overwriting its block position and size. The entry's
// links and the block it named before stay as they are. With no return value, failure shows only
// in the error.
void rec_link_entry(uint16_t database, uint32_t block_low, uint32_t block_high, uint32_t entry_low,
                    uint32_t entry_high, uint32_t size) {
  zan::Trace t(zan::TraceId::MLPUT);
  set_error(ERR_NONE);
  DatabaseRef db = store::database(database);
  if (!db) return;
  WriteLock lock(*db);
  uint64_t hwm = 0;
  if (!lock.held() || !high_water(*db, &hwm)) return;
  const uint64_t block = id_of(block_low, block_high), entry = id_of(entry_low, entry_high);
  // The entry must fit whole below the mark; of the block only the start is checked, and `size` is
  // stored as given.
  if (!is_block_position(entry, kMleSize, hwm) || !is_block_position(block, 0, hwm)) {
    set_error(ERR_BAD_ARGUMENT);
    return;
  }
  // Packed, the pair is 12 bytes; padded to 16, the write would run over 4 more bytes of the file.
  struct {
    uint64_t block;
    uint32_t size;
  } __attribute__((packed)) described{block, size};
  db->write(entry + kMleBlock, &described, sizeof described);
  db->dictionary_changed();
  lock.release();
}

// Goes from a block back to its entry: the id is the word 8 bytes into the block's header. It is
// returned as found, without looking at the entry it names.
uint64_t rec_mldma(uint16_t database, uint32_t block_low, uint32_t block_high) {
  zan::Trace t(zan::TraceId::DMAMLP);
  set_error(ERR_NONE);
  DatabaseRef db = store::database(database);
  if (!db) return 0;
  return read_call(*db, uint64_t(0), [&]() -> uint64_t {
    uint64_t hwm = 0, id = 0;
    if (!high_water(*db, &hwm)) return 0;
    const uint64_t block = id_of(block_low, block_high);
    if (!is_block_position(block, kRecordHeader, hwm)) return fail(ERR_NO_RECORD, 0);
    return db->read_u64(block + 8, &id) ? id : 0;
  });
}

uint64_t rec_rcddma(uint16_t database, uint32_t id_low, uint32_t id_high) {
  zan::Trace t(zan::TraceId::MLPDMA);
  set_error(ERR_NONE);
  DatabaseRef db = store::database(database);
  if (!db) return 0;
  return read_call(*db, uint64_t(0), [&]() -> uint64_t {
    uint64_t hwm = 0;
    if (!high_water(*db, &hwm)) return 0;
    // Only the entry's own word: the tools ask this of entries they repair.
    const uint64_t id = id_of(id_low, id_high);
    Entry e;
    if (!is_block_position(id, kMleSize, hwm)) return fail(ERR_NO_RECORD, 0);
    if (!db->read(id, &e, sizeof e)) return 0;
    // Only the low 32 bits of `next` are compared, so the upper half has no say in whether an
    // entry counts as free.
    if (static_cast<uint32_t>(e.next) == kFreeMarker) return fail(ERR_NO_RECORD, 0);
    return e.block;
  });
}

// One step along a file's list. Both an end of the list and a failure give 0; the end sets no
// error of its own here.
uint64_t rec_next_in_file(uint16_t database, uint32_t id_low, uint32_t id_high, int16_t direction) {
  zan::Trace t(zan::TraceId::MLGET);
  set_error(ERR_NONE);
  if (direction != 1 && direction != -1) return fail(ERR_BAD_ARGUMENT, 0);
  DatabaseRef db = store::database(database);
  if (!db) return 0;
  return read_call(*db, uint64_t(0), [&]() -> uint64_t {
    Entry e;
    if (!find_entry(*db, id_of(id_low, id_high), &e, nullptr)) return 0;
    if (direction == 1) return e.next;
    // No entry lies inside the header, so a smaller `prev` marks the first entry and ends the
    // backward walk.
    return e.prev >= kHeaderSize ? e.prev : 0;
  });
}

uint64_t rec_first_in_file(uint16_t database, uint16_t file) {
  zan::Trace t(zan::TraceId::MLGET);
  set_error(ERR_NONE);
  if (file < 1 || file > kFiles) return fail(ERR_BAD_ARGUMENT, 0);
  DatabaseRef db = store::database(database);
  if (!db) return 0;
  return read_call(*db, uint64_t(0), [&]() -> uint64_t {
    uint64_t head = 0;
    // An empty file gives 0 without an error being set here.
    if (!db->read_u64(head_slot(file), &head) || head == 0) return 0;
    // The head must be a sound entry of this file.
    uint16_t of = 0;
    if (!find_entry(*db, head, nullptr, &of)) return 0;
    // A sound entry of another file would send a walk from here with rec_next_in_file through the
    // wrong list.
    if (of != file) return fail(ERR_DAMAGED, 0);
    return head;
  });
}

}  // namespace record
