// Data access (opcode 82): a field of a record reached from a record slot
// through a chain of relations. The machine converts the value read here
// into the destination (conversion class 4).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <ktx/machine.h>
#include <ktx/run_block.h>
#include <nucleus/trace.h>
#include <store/buffer.h>
#include "field_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "run_internal.h"

namespace run {
namespace {

using ktx::Access;
using ktx::Machine;
namespace sys = ktx::sys;

constexpr uint32_t kEndOfChain = 0xFFFF, kScreenSlot = 71, kMaxTriples = 64;
constexpr uint16_t kListForm = 0xFFFF;

struct Triple {
  int32_t field;
  uint32_t flag, target;
  uint16_t subfield = 1;
};

uint64_t id_of(MMD* r) { return r && store::is_record(r) ? store::header(r)->id : 0; }

void release(RUN_BLOCK* b, uint32_t s) { free_record_slot(b, int(s)); }

}  // namespace

Access data_access(PWS* p, RUN_BLOCK* b, Machine& m, int code, bool list, uint32_t& dest) {
  zan::Trace t(zan::TraceId::RUNCODE);
  t.at(1300);
  uint32_t start;
  if (!m.next_word(dest) || !m.next_word(start)) return Access::bad;
  std::vector<Triple> chain;
  for (;;) {
    Triple x;
    uint32_t field;
    if (chain.size() >= kMaxTriples || !m.next_word(field) || !m.next_word(x.flag) || !m.next_word(x.target))
      return Access::bad;
    x.field = int32_t(field);
    chain.push_back(x);
    if (x.target == kEndOfChain) break;
    if (x.target >= uint32_t(kRunRecordSlots)) return Access::bad;
  }
  if (start != kEndOfChain && start >= uint32_t(kRunRecordSlots)) return Access::bad;
  // Subfield variables: one operand-stack entry per flagged triple, from the top.
  uint32_t taken = 0;
  bool data = true;
  for (Triple& x : chain) {
    if (!x.flag) continue;
    if (m.sp + taken >= Machine::kStack) {
      m.fail("KTX stack underflow");
      return Access::stored;
    }
    uint32_t room;
    const uint8_t* v = m.address(m.stack[m.sp + taken++], room, 0);
    if (!v || room < 2) return Access::bad;
    std::memcpy(&x.subfield, v, 2);
    if (x.subfield == 0) data = false;
    // The list form is not built: it reads the first element.
    if (x.subfield == kListForm) x.subfield = 1;
  }
  (void)list;
  m.sp += taken;
  if (!m.push_ref(dest)) return Access::stored;
  b->current_id = 0;

  uint32_t slot = start;
  if (start == kEndOfChain) {
    slot = kScreenSlot;
    release(b, slot);
  } else if (!b->record_slots[slot]) {
    if (b->snippet_mode) return Access::leave;
    data = false;
  }
  for (size_t i = 0; data && i + 1 < chain.size(); ++i) {
    const Triple& x = chain[i];
    uint16_t end = 1;
    const uint64_t id = field::fld_get_rel_end(b->record_slots[slot], int16_t(x.field), x.subfield, &end);
    m.end_of_list = end;
    if (!id) {
      data = false;
      break;
    }
    if (id_of(b->record_slots[x.target]) != id) {
      release(b, x.target);
      MMD* r = record::rec_read(p->database, uint32_t(id), uint32_t(id >> 32));
      if (!r) {
        data = false;
        break;
      }
      r->flags |= kRecordHeld;
      b->record_slots[x.target] = r;
    }
    slot = x.target;
  }
  auto no_data = [&] {
    m.current_data = nullptr;
    m.current_room = 0;
    m.data_length = 1;
    b->current_record = nullptr;
    return Access::convert;
  };
  if (!data) return no_data();

  const Triple& last = chain.back();
  MMD* rec = b->record_slots[slot];
  b->current_record = rec;
  if (last.field > 0xFF) {
    uint16_t end = 1;
    uint64_t id = field::fld_get_rel_end(rec, int16_t(last.field / 256), last.subfield, &end);
    m.end_of_list = end;
    b->current_id = id;
    if (id == 1) id = ~uint64_t(0);
    uint32_t room;
    uint8_t* d = m.address(dest, room, 1);
    if (!d || room < 8) return Access::bad;
    std::memcpy(d, &id, 8);
    return Access::stored;
  }
  // A fixed field is read as wide as the value converted from it.
  uint16_t element = last.subfield;
  int from = 0, to = 0;
  if (last.field < 0) {
    element = 8;
    if (ktx::conversion_pair(code, from, to) && ktx::type_width(from)) element = uint16_t(ktx::type_width(from));
  }
  uint32_t length = 0;
  const void* v = field::fld_get_bytes(rec, int16_t(last.field), element, &length);
  if (!v && !rec) v = field::fld_get_bytes(reinterpret_cast<MMD*>(intptr_t(-1)), int16_t(last.field), element, &length);
  if (!v) return no_data();
  m.field_data.assign(static_cast<const uint8_t*>(v), static_cast<const uint8_t*>(v) + length);
  m.field_data.push_back(0);
  m.current_data = m.field_data.data();
  m.current_room = length;
  m.data_length = length;
  b->current_id = id_of(rec);
  return Access::convert;
}

}  // namespace run
