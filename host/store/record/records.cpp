// Records: reading, writing and deleting them, one-of-a-kind records, and the
// buffer operations (new, clear, copy, compare).
#include "record_exports.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <store/body.h>
#include <store/database.h>
#include <store/dictionary.h>
#include <store/indexes.h>
#include "common.h"
#include "locks.h"

namespace record {
namespace detail {
using namespace store;
using namespace store::format;

bool oneofakind_block(const Database& db, uint16_t n, uint64_t* pos, uint32_t* size) {
  uint64_t hwm = 0, at = 0;
  if (!header_sound(db, &hwm, nullptr) || !db.read_u64(oneofakind_slot(n), &at)) return false;
  if (at == 0) return fail(ERR_NO_RECORD);
  RecordHeader h;
  if (at % 2 != 0 || at < kHeaderSize || at > hwm || hwm - at < kRecordHeader) return fail(ERR_DAMAGED);
  if (!db.read(at, &h, sizeof h)) return false;
  if (h.id != n || h.file != kOneOfAKindFileBase + n || h.block_size <= kRecordHeader ||
      h.block_size > kMaxRecordBlock || hwm - at < h.block_size) {
    return fail(ERR_DAMAGED);
  }
  *pos = at;
  *size = h.block_size;
  return true;
}

MMD* read_block(const Database& db, uint16_t database, uint64_t pos, uint32_t size) {
  zan::Trace t(zan::TraceId::BLKIN);
  MMD* m = buffer_new(0, 0, size);
  if (!m) return nullptr;
  if (!db.read(pos, image(m), size)) {
    nucleus::fremod(m);
    return nullptr;
  }
  t.at(2);
  const RecordHeader* h = header(m);
  if (h->block_size != size || h->used > size || !image_sound(m)) {
    nucleus::fremod(m);
    return fail(ERR_DAMAGED, nullptr);
  }
  // Past the image the block is zero on a sound file; the buffer is made so.
  if (h->used < size) std::memset(image(m) + h->used, 0, size - h->used);
  m->database = database;
  prefix(m)->database = database;
  return m;
}

void drop_buffer(MMD*& m) {
  if (m) nucleus::fremod(m);
  m = nullptr;
}

namespace {

// Gives back a block taken for a write that failed, keeping the write's error.
void give_back(Database& db, uint64_t pos, uint64_t size) {
  const Error e = last_error();
  free_block(db, pos, size);
  set_error(e);
}

// Writes the image of `m` as a block of `size` bytes at `pos` carrying `id`,
// the bytes past the image zero. The buffer itself is not changed.
bool write_block(Database& db, uint64_t pos, uint32_t size, const MMD* m, uint64_t id) {
  zan::Trace t(zan::TraceId::BLKOUT);
  const RecordHeader* h = header(m);
  std::vector<uint8_t> out(size, 0);
  std::memcpy(out.data(), m->cursor, h->used);
  RecordHeader disk = *h;
  disk.block_size = size;
  disk.id = id;
  std::memcpy(out.data(), &disk, sizeof disk);
  return db.write(pos, out.data(), out.size());
}

void written(MMD* m, uint16_t database, uint64_t id, uint32_t size) {
  header(m)->id = id;
  header(m)->block_size = size;
  m->database = database;
  prefix(m)->database = database;
}

uint64_t write_oneofakind(Database& db, uint16_t database, MMD* m, uint16_t n, uint32_t need) {
  zan::Trace t(zan::TraceId::RCONE);
  uint64_t pos = 0;
  uint32_t size = 0;
  if (!oneofakind_block(db, n, &pos, &size)) {
    if (last_error() != ERR_NO_RECORD) return 0;
    pos = 0;
  }
  if (pos != 0 && need <= size) {
    t.at(2);
    if (!write_block(db, pos, size, m, n)) return 0;
    written(m, database, n, size);
    return n;
  }
  t.at(3);
  uint32_t got = 0;
  const uint64_t fresh = alloc_block(db, need, false, &got);
  if (!fresh) return 0;
  if (!write_block(db, fresh, got, m, n) || !db.write_u64(oneofakind_slot(n), fresh)) {
    give_back(db, fresh, got);
    return 0;
  }
  if (pos != 0) free_block(db, pos, size);
  written(m, database, n, got);
  return n;
}

uint64_t write_new(Database& db, uint16_t database, MMD* m, uint32_t need) {
  const uint16_t file = header(m)->file;
  uint32_t got = 0;
  const uint64_t id = alloc_block(db, kMleSize, true, nullptr);
  if (!id) return 0;
  const uint64_t block = alloc_block(db, need, false, &got);
  if (!block) {
    give_back(db, id, kMleSize);
    return 0;
  }
  // The block first, then the index entries, then the entry that makes it a
  // record; what fails undoes the steps before it.
  ix::FileIndexes indexes(db, database, file);
  if (!indexes.ok() || !write_block(db, block, got, m, id) || !indexes.apply(nullptr, m, id)) {
    give_back(db, block, got);
    give_back(db, id, kMleSize);
    return 0;
  }
  if (!link_new_entry(db, id, file, block, got)) {
    const Error e = last_error();
    indexes.apply(m, nullptr, id);
    set_error(e);
    give_back(db, block, got);
    give_back(db, id, kMleSize);
    return 0;
  }
  written(m, database, id, got);
  // The record is there: a failure now (building the tree of a new INDEX
  // record) is reported, the buffer standing for the record written.
  return indexes.settle(nullptr, m, id) ? id : 0;
}

// The record `e` names as the file holds it, for its keys; null (and
// nothing to read) when its file has no index. False when it cannot be read.
bool old_image(const Database& db, uint16_t database, const ix::FileIndexes& indexes, const Entry& e, MMD** out) {
  *out = nullptr;
  if (!indexes.ok()) return false;
  if (indexes.empty()) return true;
  *out = read_block(db, database, e.block, e.size);
  return *out != nullptr;
}

struct FreeOnExit {
  MMD* m;
  ~FreeOnExit() {
    if (m) nucleus::fremod(m);
  }
};

uint64_t write_existing(Database& db, uint16_t database, MMD* m, uint32_t need) {
  const uint64_t id = header(m)->id;
  Entry e;
  uint16_t file = 0;
  if (!find_entry(db, id, &e, &file)) return 0;
  if (file != header(m)->file) return fail(ERR_NO_RECORD, 0);
  // The indexes change from the keys of the old image to those of the new.
  ix::FileIndexes indexes(db, database, file);
  MMD* before = nullptr;
  if (!old_image(db, database, indexes, e, &before)) return 0;
  FreeOnExit hold{before};
  indexes.prepare(before, m);
  if (before && !indexes.apply(before, m, id)) return 0;
  // Undoes the index change when the record cannot be written.
  auto undo = [&] {
    const Error err = last_error();
    if (before) indexes.apply(m, before, id);
    return fail(err, uint64_t(0));
  };
  if (need <= e.size) {
    if (!write_block(db, e.block, e.size, m, id)) return undo();
    written(m, database, id, e.size);
    return indexes.settle(before, m, id) ? id : 0;
  }
  // Too big for its block: a new block, the entry follows it, the old one is
  // freed. The id stays.
  uint32_t got = 0;
  const uint64_t block = alloc_block(db, need, false, &got);
  if (!block) return undo();
  struct {
    uint64_t block;
    uint32_t size;
  } __attribute__((packed)) moved{block, got};
  if (!write_block(db, block, got, m, id) || !db.write(id + kMleBlock, &moved, sizeof moved)) {
    give_back(db, block, got);
    return undo();
  }
  // The record is written; a block that cannot be freed is only space lost.
  free_block(db, e.block, e.size);
  written(m, database, id, got);
  return indexes.settle(before, m, id) ? id : 0;
}

uint64_t write_record(uint16_t number, MMD* m) {
  if (!is_record(m) || !image_sound(m)) return fail(ERR_BAD_ARGUMENT, 0);
  const RecordHeader& h = *header(m);
  const uint64_t need = block_for(h.used);
  if (need > kMaxRecordBlock) return fail(ERR_TOO_LARGE, 0);
  const uint16_t one = oneofakind_number(h);
  if (!one && (h.file < 1 || h.file > kFiles)) return fail(ERR_BAD_ARGUMENT, 0);
  const uint16_t database = effective(number);
  DatabaseRef db = store::database(database);
  if (!db) return 0;
  WriteLock lock(*db);
  if (!lock.held()) return 0;
  const auto n = static_cast<uint32_t>(need);
  uint64_t id;
  if (one) id = write_oneofakind(*db, database, m, one, n);
  else id = h.id == 0 ? write_new(*db, database, m, n) : write_existing(*db, database, m, n);
  if (!one && h.file == ix::kDictionaryFile) db->dictionary_changed();
  // The changes reach the file when the hold ends; a failure there fails the write.
  return lock.release() ? id : 0;
}

// The delete itself, under the caller's write lock.
bool delete_locked(Database& db, uint16_t number, const RecordHeader& h) {
  if (const uint16_t n = oneofakind_number(h)) {
    uint64_t pos = 0;
    uint32_t size = 0;
    return oneofakind_block(db, n, &pos, &size) && db.write_u64(oneofakind_slot(n), 0) &&
           free_block(db, pos, size);
  }
  Entry e;
  uint16_t file = 0;
  if (!find_entry(db, h.id, &e, &file)) return false;
  if (file != h.file) return fail(ERR_NO_RECORD);
  // Its keys leave the file's indexes first, taken from the record as the
  // file holds it (the buffer may have been changed since).
  const uint16_t database = effective(number);
  ix::FileIndexes indexes(db, database, file);
  MMD* before = nullptr;
  if (!old_image(db, database, indexes, e, &before)) return false;
  FreeOnExit hold{before};
  if (before && !indexes.apply(before, nullptr, h.id)) return false;
  if (!unlink_entry(db, h.id, e, file)) {
    const Error err = last_error();
    if (before) indexes.apply(nullptr, before, h.id);
    return fail(err);
  }
  const bool freed = free_block(db, e.block, e.size);
  return (!before || indexes.settle(before, nullptr, h.id)) && freed;
}

bool delete_record(uint16_t number, MMD* m) {
  if (!is_record(m)) return fail(ERR_BAD_ARGUMENT);
  const RecordHeader h = *header(m);
  if (h.id == 0) return fail(ERR_NO_RECORD);
  DatabaseRef db = store::database(number);
  if (!db) return false;
  WriteLock lock(*db);
  if (!lock.held()) return false;
  const bool ok = delete_locked(*db, number, h);
  if (h.file == ix::kDictionaryFile) db->dictionary_changed();
  return lock.release() && ok;
}


MMD* read_record(uint16_t number, uint64_t id, uint16_t want_file) {
  const uint16_t database = effective(number);
  DatabaseRef db = store::database(database);
  if (!db) return nullptr;
  return read_call(
      *db, static_cast<MMD*>(nullptr),
      [&]() -> MMD* {
        Entry e;
        uint16_t file = 0;
        if (!find_entry(*db, id, &e, &file)) return nullptr;
        if (want_file != 0 && file != want_file) return fail(ERR_NO_RECORD, nullptr);
        return read_block(*db, database, e.block, e.size);
      },
      drop_buffer);
}

// Fixed areas compared as if the shorter were padded with zeros.
bool same_fixed(MMD* a, MMD* b) {
  const uint32_t la = header(a)->fixed_len, lb = header(b)->fixed_len;
  const uint8_t *fa = fixed_area(a), *fb = fixed_area(b);
  const uint32_t common = std::min(la, lb);
  if (std::memcmp(fa, fb, common) != 0) return false;
  const uint8_t* rest = la > lb ? fa : fb;
  return std::all_of(rest + common, rest + std::max(la, lb), [](uint8_t c) { return c == 0; });
}

bool same_entries(MMD* a, MMD* b) {
  uint32_t oa = first_entry_at(a), ob = first_entry_at(b);
  while (oa && ob) {
    EntryHead ea, eb;
    std::memcpy(&ea, a->cursor + oa, sizeof ea);
    std::memcpy(&eb, b->cursor + ob, sizeof eb);
    if (ea.kind != eb.kind || ea.number != eb.number || ea.length != eb.length ||
        std::memcmp(a->cursor + oa + sizeof ea, b->cursor + ob + sizeof eb, ea.length) != 0)
      return false;
    oa = next_entry_at(a, oa);
    ob = next_entry_at(b, ob);
  }
  return oa == 0 && ob == 0;
}

}  // namespace
}  // namespace detail

using namespace store;
using namespace store::format;

MMD* rec_new(uint16_t database, uint16_t file) {
  zan::Trace t(zan::TraceId::RCALC);
  set_error(ERR_NONE);
  const uint16_t n = effective(database);
  if (file < 1 || file > kFiles) return fail(ERR_BAD_ARGUMENT, nullptr);
  if (!is_open(n)) return fail(ERR_NOT_OPEN, nullptr);
  MMD* m = buffer_new(file, file_fixed_length(n, file));
  if (m) {
    m->database = n;
    prefix(m)->database = n;
  }
  return m;
}

MMD* rec_new_buffer() {
  zan::Trace t(zan::TraceId::RCALC1);
  set_error(ERR_NONE);
  return buffer_new(0, 0);
}

// A buffer holding `length` received bytes as a record image, only when the
// image is sound: its header's used length within the bytes, its fixed area
// and entries inside that length, entries of known kinds in order. The
// buffer keeps no database and no id of the sender's.
MMD* rec_buffer_from_image(const void* bytes, uint32_t length) {
  zan::Trace t(zan::TraceId::BLKIN);
  set_error(ERR_NONE);
  if (!bytes || length < kRecordHeader || length > kMaxRecordBlock) return fail(ERR_BAD_ARGUMENT, nullptr);
  RecordHeader h;
  std::memcpy(&h, bytes, sizeof h);
  if (h.used < kRecordHeader || h.used > length) return fail(ERR_DAMAGED, nullptr);
  MMD* m = buffer_new(0, 0, length);
  if (!m) return fail(ERR_NO_MEMORY, nullptr);
  std::memcpy(image(m), bytes, h.used);
  if (!image_sound(m)) {
    nucleus::fremod(m);
    return fail(ERR_DAMAGED, nullptr);
  }
  header(m)->block_size = 0;
  return m;
}

void rec_clear(MMD* rec) {
  zan::Trace t(zan::TraceId::RCCLR);
  set_error(ERR_NONE);
  if (MMD* m = resolve(rec)) body::clear(m);
}

int16_t rec_copy(MMD* source, MMD* target) {
  zan::Trace t(zan::TraceId::RCCPY);
  set_error(ERR_NONE);
  MMD* s = resolve(source);
  MMD* d = resolve(target);
  if (!s || !d || !image_sound(s)) return fail(ERR_BAD_ARGUMENT, 0);
  if (s == d) return 1;
  const uint32_t used = header(s)->used, before = header(d)->used;
  if (!buffer_reserve(d, used)) return 0;
  std::memcpy(image(d) + kRecordHeader, image(s) + kRecordHeader, used - kRecordHeader);
  if (before > used) std::memset(image(d) + used, 0, before - used);
  header(d)->used = used;
  header(d)->fixed_len = header(s)->fixed_len;
  return 1;
}

int16_t rec_compare(MMD* a, MMD* b) {
  zan::Trace t(zan::TraceId::RCCPY);
  set_error(ERR_NONE);
  MMD* x = resolve(a);
  MMD* y = resolve(b);
  if (!x || !y || !image_sound(x) || !image_sound(y)) return fail(ERR_BAD_ARGUMENT, 1);
  if (x == y) return 0;
  const RecordHeader &hx = *header(x), &hy = *header(y);
  const bool same = hx.id == hy.id && hx.file == hy.file && detail::same_fixed(x, y) && detail::same_entries(x, y);
  return same ? 0 : 1;
}

MMD* rec_read(uint16_t database, uint32_t id_low, uint32_t id_high) {
  zan::Trace t(zan::TraceId::RCRED);
  set_error(ERR_NONE);
  return detail::read_record(database, detail::id_of(id_low, id_high), 0);
}

MMD* rec_read_file(uint16_t database, uint32_t id_low, uint32_t id_high, uint16_t file) {
  zan::Trace t(zan::TraceId::RCREDF);
  set_error(ERR_NONE);
  return detail::read_record(database, detail::id_of(id_low, id_high), file);
}

MMD* rec_read_oneofakind(uint16_t database, uint16_t n) {
  zan::Trace t(zan::TraceId::RCONE);
  set_error(ERR_NONE);
  if (n < 1 || n > kOneOfAKindMax) return fail(ERR_BAD_ARGUMENT, nullptr);
  const uint16_t number = effective(database);
  DatabaseRef db = store::database(number);
  if (!db) return nullptr;
  return read_call(
      *db, static_cast<MMD*>(nullptr),
      [&]() -> MMD* {
        uint64_t pos = 0;
        uint32_t size = 0;
        if (!detail::oneofakind_block(*db, n, &pos, &size)) return nullptr;
        return detail::read_block(*db, number, pos, size);
      },
      detail::drop_buffer);
}

uint64_t rec_write(uint16_t database, MMD* rec) {
  zan::Trace t(zan::TraceId::RCWRT);
  set_error(ERR_NONE);
  return detail::write_record(database, rec);
}

uint64_t rec_write_release(uint16_t database, MMD* rec) {
  zan::Trace t(zan::TraceId::RCWRT);
  set_error(ERR_NONE);
  const uint64_t id = detail::write_record(database, rec);
  // The buffer goes (with its lock) whether or not the write succeeded: the
  // caller no longer touches it.
  if (is_record(rec)) {
    const Error e = last_error();
    detail::free_buffer(rec);
    set_error(e);
  }
  return id;
}

int16_t rec_delete(uint16_t database, MMD* rec) {
  zan::Trace t(zan::TraceId::RCDEL);
  set_error(ERR_NONE);
  const bool ok = detail::delete_record(database, rec);
  // As with rec_write_release, the buffer is released in any case.
  if (is_record(rec)) {
    const Error e = last_error();
    detail::free_buffer(rec);
    set_error(e);
  }
  return ok ? 1 : 0;
}

}  // namespace record
