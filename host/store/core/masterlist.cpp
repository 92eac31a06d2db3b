// Master lists: one doubly linked list of 32-byte entries per record file,
// its head and count in the header. A record's id is its entry's position.
#include <store/engine.h>

#include <nucleus/trace.h>

namespace store {
namespace {
using namespace format;

bool entry_position(uint64_t pos, uint64_t hwm) {
  return pos % 2 == 0 && pos >= kHeaderSize && pos <= hwm && hwm - pos >= kMleSize;
}

// The file whose head slot sits at header offset `slot`, 0 when none does.
uint16_t file_of_head_slot(uint64_t slot) {
  if (slot < head_slot(1) || slot > head_slot(kFiles) || (slot - head_slot(0)) % 8 != 0) return 0;
  return static_cast<uint16_t>((slot - head_slot(0)) / 8);
}
}  // namespace

bool find_entry(const Database& db, uint64_t id, Entry* out, uint16_t* file) {
  zan::Trace t(zan::TraceId::MLGET);
  uint64_t hwm = 0;
  if (!header_sound(db, &hwm, nullptr)) return false;
  if (!entry_position(id, hwm)) return fail(ERR_NO_RECORD);
  Entry e;
  if (!db.read(id, &e, sizeof e)) return false;
  if (static_cast<uint32_t>(e.next) == kFreeMarker) return fail(ERR_NO_RECORD);

  // Linked: the head slot or the entry before it points here.
  t.at(2);
  uint16_t list_file = 0;
  uint64_t back = 0;
  if (e.prev < kHeaderSize) {
    list_file = file_of_head_slot(e.prev);
    if (list_file == 0) return fail(ERR_NO_RECORD);
  } else if (!entry_position(e.prev, hwm)) {
    return fail(ERR_NO_RECORD);
  }
  if (!db.read_u64(e.prev, &back)) return false;
  if (back != id) return fail(ERR_NO_RECORD);

  // Its block, pointing back at it.
  t.at(3);
  if (e.block == 0 || e.size <= kRecordHeader || e.size > kMaxRecordBlock || e.block % 2 != 0 ||
      e.block < kHeaderSize || e.block > hwm || hwm - e.block < e.size)
    return fail(ERR_DAMAGED);
  RecordHeader h;
  if (!db.read(e.block, &h, sizeof h)) return false;
  if (h.id != id || h.block_size != e.size || h.file < 1 || h.file > kFiles ||
      (list_file != 0 && h.file != list_file))
    return fail(ERR_DAMAGED);
  if (out) *out = e;
  if (file) *file = h.file;
  return true;
}

bool link_new_entry(Database& db, uint64_t id, uint16_t file, uint64_t block, uint32_t size) {
  zan::Trace t(zan::TraceId::MLALC);
  if (file < 1 || file > kFiles) return fail(ERR_BAD_ARGUMENT);
  uint64_t hwm = 0, head = 0, count = 0;
  if (!header_sound(db, &hwm, nullptr) || !db.read_u64(head_slot(file), &head) ||
      !db.read_u64(count_slot(file), &count))
    return false;
  if (!entry_position(id, hwm) || (head != 0 && !entry_position(head, hwm))) return fail(ERR_DAMAGED);
  t.at(2);
  const Entry e{head, head_slot(file), block, size, 0};
  return db.write(id, &e, sizeof e) && (head == 0 || db.write_u64(head + kMlePrev, id)) &&
         db.write_u64(head_slot(file), id) && db.write_u64(count_slot(file), count + 1);
}

bool unlink_entry(Database& db, uint64_t id, const Entry& e, uint16_t file) {
  zan::Trace t(zan::TraceId::MLFRE);
  if (file < 1 || file > kFiles) return fail(ERR_BAD_ARGUMENT);
  uint64_t hwm = 0, count = 0;
  if (!header_sound(db, &hwm, nullptr) || !db.read_u64(count_slot(file), &count)) return false;
  if (e.next != 0 && !entry_position(e.next, hwm)) return fail(ERR_DAMAGED);
  // The head slot or the entry before takes the next one; the next one's
  // previous pointer takes ours.
  if (!db.write_u64(e.prev + kMleNext, e.next)) return false;
  if (e.next != 0 && !db.write_u64(e.next + kMlePrev, e.prev)) return false;
  t.at(2);
  if (count > 0 && !db.write_u64(count_slot(file), count - 1)) return false;
  return free_block(db, id, kMleSize);
}

}  // namespace store
