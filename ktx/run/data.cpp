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
#include "string_exports.h"
#include "run_internal.h"

namespace run {
namespace {

using ktx::Access;
using ktx::Machine;
namespace sys = ktx::sys;

constexpr uint32_t kEndOfChain = 0xFFFF, kScreenSlot = 71, kMaxTriples = 64;
constexpr uint16_t kListForm = 0xFFFF;
constexpr size_t kListBuffer = 20010;  // the list form's value at most, with its NUL
constexpr size_t kTraceText = 399;
constexpr uint8_t kElementMark = 0xFF;

struct Triple {
  int32_t field;
  uint32_t flag, target;
  uint16_t subfield = 1;
  bool list = false;      // takes its elements in turn
  bool counter_a = false;  // a relation list read into slot 0
};

uint64_t id_of(MMD* r) { return r && store::is_record(r) ? store::header(r)->id : 0; }

void release(RUN_BLOCK* b, uint32_t s) { free_record_slot(b, int(s)); }

// The debugger's description of the access, when it asked for one.
void trace(const std::string& text) {
  char* out = gbl()->ktx_data_trace;
  if (!out) return;
  const size_t n = std::min(text.size(), kTraceText);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

std::string fixed_text(const uint8_t* v, uint32_t length) {
  uint8_t bytes[4] = {};
  std::memcpy(bytes, v, std::min<uint32_t>(length, 4));
  int16_t w;
  int32_t l;
  std::memcpy(&w, bytes, 2);
  std::memcpy(&l, bytes, 4);
  return std::to_string(w) + " or " + std::to_string(l);
}

}  // namespace

Access data_access(PWS* p, RUN_BLOCK* b, Machine& m, int code, bool list, uint32_t& dest) {
  zan::Trace t(zan::TraceId::RUNCODE);
  t.at(1300);
  (void)list;  // the machine has taken the conversion code from the type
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
  bool data = true, uses_a = false, uses_b = false;
  for (size_t i = 0; i < chain.size(); ++i) {
    Triple& x = chain[i];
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
    if (x.subfield == kListForm) {
      x.list = true;
      x.counter_a = i + 1 < chain.size() && x.target == 0;
      (x.counter_a ? uses_a : uses_b) = true;
    }
  }
  m.sp += taken;
  if (!m.push_ref(dest)) return Access::stored;
  b->current_id = 0;

  // The list form: each access takes the next element of its lists; the
  // value goes to the list buffer, which counter B's first use empties.
  uint16_t ea = 0, eb = 0;
  if (uses_a) ea = uint16_t(b->list_a + 1);
  if (uses_b) eb = uint16_t(b->list_b + 1);
  if (uses_b && b->list_b == 0) m.field_data.clear();
  auto end_lists = [&] { b->list_a = b->list_b = 0; };

  uint32_t slot = start;
  if (start == kEndOfChain) {
    slot = kScreenSlot;
    release(b, slot);
  } else if (!b->record_slots[slot]) {
    if (b->snippet_mode) return Access::leave;
    data = false;
  }
  const uint32_t first = slot;
  while (data) {
    for (Triple& x : chain)
      if (x.list) x.subfield = x.counter_a ? ea : eb;
    bool again = false;
    slot = first;
    for (size_t i = 0; data && i + 1 < chain.size(); ++i) {
      const Triple& x = chain[i];
      uint16_t end = 1;
      const uint64_t id = field::fld_get_rel_end(b->record_slots[slot], int16_t(x.field), x.subfield, &end);
      m.end_of_list = end;
      if (!id) {
        // A gap in the relation list: the access again with its next element.
        if (x.counter_a && !end && ea < kListForm - 1) {
          ++ea;
          if (uses_b) ++eb;
          again = true;
        }
        data = false;
        break;
      }
      if (id_of(b->record_slots[x.target]) != id) {
        release(b, x.target);
        MMD* r = record::rec_read(p->database, id);
        if (!r) {
          data = false;
          break;
        }
        r->flags |= kRecordHeld;
        b->record_slots[x.target] = r;
      }
      slot = x.target;
    }
    if (!again) break;
    data = true;
  }
  if (uses_a) b->list_a = ea;
  if (uses_b) b->list_b = eb;
  auto no_data = [&] {
    if (uses_a || uses_b) end_lists();
    m.current_data = nullptr;
    m.current_room = 0;
    m.data_length = 1;
    b->current_record = nullptr;
    trace("Bad Data");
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
    trace("DMA: " + std::to_string(id));
    if (id == 1) id = ~uint64_t(0);
    uint32_t room;
    uint8_t* d = m.address(dest, room, 1);
    if (!d || room < 8) return Access::bad;
    std::memcpy(d, &id, 8);
    return Access::stored;
  }
  if (last.list && last.field > 0) {
    // The value at its element with the elements after it, marks as '|'.
    if (!rec || field::fld_count(rec, int16_t(last.field)) < eb) {
      m.end_of_list = 1;
      return no_data();
    }
    const char* v = field::fld_get(rec, int16_t(last.field), eb);
    m.field_data.assign(kListBuffer, 0);
    char* out = reinterpret_cast<char*>(m.field_data.data());
    if (v && uint8_t(v[0]) != kElementMark) string::str_copy_list(v, out, uint16_t(kListBuffer - 1));
    string::str_replace_char(out, kElementMark, '|');
    const uint32_t length = uint32_t(std::strlen(out));
    m.field_data.resize(length + 1);
    m.current_data = m.field_data.data();
    m.current_room = length;
    m.data_length = length;
    b->current_id = id_of(rec);
    trace(out);
    return Access::convert;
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
  if (last.field < 0) trace(fixed_text(m.field_data.data(), length));
  else trace(std::string(reinterpret_cast<const char*>(m.field_data.data()), strnlen(reinterpret_cast<const char*>(m.field_data.data()), length)));
  return Access::convert;
}

}  // namespace run
