// Select handles and record slots: a program opens a handle on a file and one
// of its indexes, positions it with a key and a match mode and steps through
// the matching entries; each record found is read into the handle's record
// slot of the run block (OPEN_SELECT, RM_MATCH, RM_RESTART, RM_MMD, MK_KEY).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <ktx/machine.h>
#include <ktx/run_block.h>
#include <nucleus/trace.h>
#include <store/buffer.h>
#include <store/format.h>
#include <zan/messages.h>
#include "error_exports.h"
#include "field_exports.h"
#include "index_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "run_exports.h"
#include "run_internal.h"
#include "screen_exports.h"
#include "storehub_exports.h"
#include "string_exports.h"

namespace run {
namespace {

using ktx::Machine;
namespace sys = ktx::sys;

constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
constexpr uint8_t kIdsOnly = 0x2, kWalk = 0x4;  // vocabulary: bits of a select's own flags
constexpr uint16_t kDictionaryFile = 1, kByName = 1;
// A key text of 248 bytes leaves 8 of the 256 in a position key for the record id behind it.
// kLongestStep stays below 32767, so a step count fits the int16_t that rec_step takes.
constexpr size_t kKeyText = 248, kWildMax = 199, kLongestStep = 32000;
constexpr uint64_t kAllOnes = ~uint64_t(0);
constexpr uint16_t kLastOrdinary = 22;
constexpr int16_t kWalkList = 24;

uint16_t u16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t u32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
uint64_t u64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }

// Gives null both without a process and without a run block, so the exports below need one test
// for the two cases.
RUN_BLOCK* block_of(PWS* p) { return p ? p->run_block : nullptr; }
bool valid(int h) { return h >= 0 && h < kRunSelects; }

void free_slot(RUN_BLOCK* b, int s) { free_record_slot(b, s); }
void free_slots(RUN_BLOCK* b) {
  for (int s = 0; s < kRunRecordSlots; ++s) free_slot(b, s);
}
// Puts `m` in slot `s` and marks it held; the slot owns the buffer from then on. The old buffer is
// released first, except when it is `m` itself: freeing it then would leave the slot pointing at a
// released record. A null `m` just empties the slot.
void put_slot(RUN_BLOCK* b, int s, MMD* m) {
  if (b->record_slots[s] != m) free_slot(b, s);
  if (m) m->flags |= kRecordHeld;
  b->record_slots[s] = m;
}

// Gives up the handle's index buffer and makes its number free for the next open. The record slot
// is not freed here, because other handles on the same file may share it; callers that want it
// empty free it themselves. Match mode and keys stay until the number is opened or restarted
// again.
void close_handle(RUN_BLOCK* b, int h) {
  RUN_SELECT& s = b->selects[h];
  s.file_ref = 0;
  s.index_sel = 0;
  s.slot = 0;
  if (b->sel_index[h]) nucleus::fremod(b->sel_index[h]);
  b->sel_index[h] = nullptr;
  b->sel_open[h] = 0;
}

// The u16 of the key at `offset`, 0 without one.
uint16_t key_word(const uint8_t* key, int16_t offset) { return offset >= 0 ? u16(key + offset) : 0; }

// Publishes a position key to the program in _KEY and _SUBFIELD. The area up to _SUBFIELD is
// cleared first, so a short key leaves no tail of a longer one, and the copy is cut to that area.
// _SUBFIELD becomes 0 when the index has no subfield segment.
void set_key_vars(Machine& m, const RUN_SELECT& s, const uint8_t* key, uint16_t length) {
  uint8_t* d = m.data.data();
  std::memset(d + sys::KEY, 0, sys::SUBFIELD - sys::KEY);
  std::memcpy(d + sys::KEY, key, std::min<size_t>(length, sys::SUBFIELD - sys::KEY));
  const uint16_t sub = key_word(key, s.subfield_offset);
  std::memcpy(d + sys::SUBFIELD, &sub, 2);
}

// Reads record `id` into the handle's slot (held); an id of all ones stands
// for 1 and is not read.
uint64_t take(PWS* p, RUN_BLOCK* b, int h, uint64_t id, bool read) {
  // The slot is emptied before anything else, so after a take it never holds the record of an
  // earlier position, even when the new id is not read. The read goes to the current database, so
  // a caller that changes database must do so before calling.
  RUN_SELECT& s = b->selects[h];
  free_slot(b, s.slot);
  if (id == kAllOnes) return 1;
  if (read && id) put_slot(b, s.slot, record::rec_read(p->database, id));
  return id;
}

// _DATABASE_NAME from the library name of database `db` (GBL.libnames).
void set_database_name(Machine& m, uint16_t db) {
  GBL* g = gbl();
  std::string name;
  if (MMD* r = g->libnames)
    if (const char* t = field::fld_get(r, 1, db)) name.assign(t, std::strcspn(t, "\xFF"));
  if (name.empty())
    if (const char* file = storehub::storehub_file_name(db)) name = file;
  // Path, length and extension are cut in this order: "data/sales.db" gives "sales.db" and then
  // "sales". A colon counts as a separator only when there is no slash. Since the cut to 20
  // characters comes before the search for the dot, an extension beyond that length is already
  // gone.
  size_t cut = name.rfind('/');
  if (cut == std::string::npos) cut = name.rfind(':');
  if (cut != std::string::npos) name = name.substr(cut + 1);
  name = name.substr(0, 20);
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name = name.substr(0, dot);
  uint8_t* d = m.data.data() + sys::DATABASE_NAME;
  std::memset(d, 0, sys::BREAKPOINT - sys::DATABASE_NAME);
  std::memcpy(d, name.data(), name.size());
}

// MK_KEY: the key value of type `type` at `v` (room bytes) into `out` (256).
void make_key(int type, const uint8_t* v, uint32_t room, uint32_t bytes, uint8_t* out) {
  zan::Trace t(zan::TraceId::MK_KEY);
  // The whole buffer is zeroed first, so the bytes behind a short value are defined and a null
  // value or an unknown type gives an all-zero key.
  std::memset(out, 0, kRunKeyBuffer);
  if (!v) return;
  uint32_t n = 0;
  switch (type) {
    case ktx::CHAR: case ktx::BYTE: n = 1; break;
    case ktx::WORD: case ktx::UNSIGNED: n = 2; break;
    case ktx::DLWORD: case ktx::DOUBLE: n = 8; break;
    case ktx::FLSTR: {
      // Text keys are trimmed of blanks at both ends, cut to 248 bytes and put in upper case, so "
      // ab " becomes "AB". Text of blanks only gives an empty key.
      std::string s(reinterpret_cast<const char*>(v), strnlen(reinterpret_cast<const char*>(v), room));
      const size_t a = s.find_first_not_of(' ');
      s = a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
      s = s.substr(0, kKeyText);
      for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
      std::memcpy(out, s.data(), s.size());
      return;
    }
    // Buffers have no length of their own: the caller's `bytes` is used, or 248 when it is 0, and
    // never more than 248.
    case ktx::ELBUF: case ktx::PGBL: n = std::min<uint32_t>(bytes ? bytes : kKeyText, kKeyText); break;
    default: n = (type >= ktx::LWORD && type <= ktx::ADDR) ? 4 : 0; break;
  }
  // Limited by `room` as well, so a value near the end of its storage is not read past it; the
  // missing bytes stay zero.
  std::memcpy(out, v, std::min(n, room));
}

// getixtyp: the segments of the handle's index and the offsets they give.
void segments(RUN_BLOCK* b, int h) {
  RUN_SELECT& s = b->selects[h];
  uint16_t pairs[2 * kRunSegments + 2] = {};
  const int16_t n = b->sel_index[h] ? indexes::idx_segments(b->sel_index[h], pairs) : 0;
  s.segments = uint8_t(std::clamp<int16_t>(n, 0, kRunSegments));
  s.subfield_offset = s.database_offset = -1;
  uint32_t total = 0;
  for (int i = 0; i < s.segments; ++i) {
    s.kinds[i] = pairs[2 * i];
    s.lengths[i] = uint8_t(pairs[2 * i + 1]);
    // Kind 12 is taken as the subfield and kind 19 as the database number; the first of each
    // counts. With a 30-byte text segment followed by a 2-byte one of kind 12, the subfield offset
    // is 30.
    if (s.kinds[i] == 12 && s.subfield_offset < 0) s.subfield_offset = int16_t(total);
    if (s.kinds[i] == 19 && s.database_offset < 0) s.database_offset = int16_t(total);
    total += s.lengths[i];
  }
  // The 8 extra bytes are the record id behind the segments: segments of 30 and 2 bytes give a
  // length of 40. The limit keeps set_key_vars inside the position key.
  b->sel_key_lengths[h] = uint16_t(std::min<uint32_t>(total + 8, kRunKeyBuffer));
}

// How the entry's key sorts against the comparison key: by segment, integers
// as unsigned numbers and the rest by bytes (the index's own order).
int compare_keys(const RUN_SELECT& s, const uint8_t* a, const uint8_t* c) {
  uint32_t off = 0;
  for (int i = 0; i < s.segments && off < s.compare_length; off += s.lengths[i], ++i) {
    if (off + s.lengths[i] > kRunKeyBuffer) break;
    const uint32_t len = s.lengths[i];
    const uint8_t* x = a + off;
    const uint8_t* y = c + off;
    // Integers: 8- and 16-bit ones unsigned, 32- and 64-bit ones signed.
    int64_t p = 0, q = 0;
    bool integer = true;
    switch (s.kinds[i] & 0xFF) {
      case 1: p = *x; q = *y; break;
      case 2: case 10: case 12: case 19: p = u16(x); q = u16(y); break;
      case 3: case 9: p = int32_t(u32(x)); q = int32_t(u32(y)); break;
      case 4: case 11: p = int64_t(u64(x)); q = int64_t(u64(y)); break;
      default: integer = false; break;
    }
    if (integer) {
      if (p != q) return p < q ? -1 : 1;
      continue;
    }
    // Only text and raw bytes can be compared in part; an integer segment is taken whole even when
    // the compare length ends inside it.
    const uint32_t n = std::min<uint32_t>(len, s.compare_length - off);
    if ((s.kinds[i] & 0xFF) == 7 || (s.kinds[i] & 0xFF) == 8) {
      const char* tx = reinterpret_cast<const char*>(x);
      const char* ty = reinterpret_cast<const char*>(y);
      // With this bit the length decides before the letters do: "B" sorts before "AA".
      if (s.kinds[i] & 0x1000) {
        const size_t lx = strnlen(tx, n), ly = strnlen(ty, n);
        if (lx != ly) return lx < ly ? -1 : 1;
      }
      // str_compare_n is positive when the first text sorts first.
      const int16_t r = string::str_compare_n(tx, ty, n);
      // The sign is turned round here, because this function returns a negative number when `a`
      // sorts first.
      if (r) return r > 0 ? -1 : 1;
      continue;
    }
    if (int r = std::memcmp(x, y, n)) return r < 0 ? -1 : 1;
  }
  return 0;
}

// rec_find_from and rec_step write the whole entry found (a key of up to 255
// bytes and its 8-byte id): they work on a copy of the 256-byte position key.
constexpr size_t kEntryRoom = 512;
// `key` goes in as the key to look for and comes back as the first 256 bytes of the work copy,
// which is how a handle's position moves to the entry found.
uint64_t find_at(uint16_t db, MMD* ix, uint8_t* key) {
  uint8_t work[kEntryRoom] = {};
  std::memcpy(work, key, kRunKeyBuffer);
  const uint64_t id = record::rec_find_from(db, ix, work);
  std::memcpy(key, work, kRunKeyBuffer);
  return id;
}
// Works like find_at, from the entry `key` stands on; `direction` is also a distance, as jump
// passes up to 32000 either way.
uint64_t step_at(uint16_t db, MMD* ix, uint8_t* key, int16_t direction) {
  uint8_t work[kEntryRoom] = {};
  std::memcpy(work, key, kRunKeyBuffer);
  const uint64_t id = record::rec_step(db, ix, work, direction);
  std::memcpy(key, work, kRunKeyBuffer);
  return id;
}

// The handle number a WORD variable holds.
int handle_at(const uint8_t* v, uint32_t room) { return v && room >= 2 ? int16_t(u16(v)) : -1; }

// A reference from the next code word (when `from_word`) or popped.
bool operand(Machine& m, bool from_word, uint32_t& ref) {
  return from_word ? m.next_word(ref) : m.pop_ref(ref);
}

// The number of the index of `file` named `wanted` (field 11 of the file's
// definition); 0 when none is.
uint16_t index_number(uint16_t db, uint16_t file, const std::string& wanted) {
  GBL* g = gbl();
  MMD* by_number = db < kDatabases + 1 ? g->dd_by_number[db] : nullptr;
  if (!by_number || wanted.empty()) return 0;
  uint8_t key[64] = {};
  const uint16_t kind = store::format::KIND_FILE;
  // The key is kind, a zero word and file number, at bytes 0, 2 and 4.
  std::memcpy(key, &kind, 2);
  std::memcpy(key + 4, &file, 2);
  const uint64_t id = record::rec_find_from(db, by_number, key);
  // The search can land on a neighbouring entry when the file has none. The key now holds the
  // entry found, so all three words are compared again before its record is believed.
  if (!id || u16(key) != kind || u16(key + 2) != 0 || u16(key + 4) != file) return 0;
  MMD* r = record::rec_read(db, id);
  if (!r) return 0;
  uint16_t found = 0;
  for (uint16_t e = 1; e < 256 && !found; ++e) {
    const char* t = field::fld_get(r, store::format::kFileIndexNames, e);
    const size_t n = t ? std::strcspn(t, "\xFF") : 0;
    // The first empty name ends the list, so names behind a gap are not seen.
    if (n == 0) break;
    if (n == wanted.size() && string::str_compare_n_nocase(t, wanted.c_str(), uint32_t(n)) == 0) found = e;
  }
  nucleus::fremod(r);
  return found;
}

// Carries out one select opcode. The object lives for a single call of select_opcode; positions,
// keys and slots are kept in the run block between opcodes. A method returns false when its
// operands cannot be used, and true when it is done, which includes a bad handle number that makes
// it do nothing.
class Selects {
 public:
  Selects(PWS* p, RUN_BLOCK* b, Machine& m) : p_(p), b_(b), m_(m) {}
  bool open();
  bool restart();
  bool reverse_or_close(bool close);
  bool find();
  bool next(bool ids_only);
  bool buffer(bool by_id);

 private:
  void say(uint32_t flags, const char* text) { error::message(flags, text); }
  bool end_of_selection(int h, uint8_t* y, uint32_t yroom);
  void walk();
  void switch_to(uint16_t db);
  uint16_t other_database(const RUN_SELECT& s, const uint8_t* key);
  void make_current(uint16_t db);
  PWS* p_;
  RUN_BLOCK* b_;
  Machine& m_;
};

bool Selects::open() {
  zan::Trace t(zan::TraceId::OPEN_SELECT);
  uint32_t hv, file_ref, index_sel, slot_word;
  if (!m_.next_word(hv) || !m_.next_word(file_ref) || !m_.next_word(index_sel) || !m_.next_word(slot_word))
    return false;
  uint32_t room;
  uint8_t* var = m_.address(hv, room, 0);
  if (!var || room < 2) return false;
  // The handle variable is pushed as a reference before its value is known; the number or -1
  // written to it later is what the program finds there.
  if (!m_.push_ref(hv)) return true;  // the run has stopped
  // A refused open is no run error: the program gets a message and the handle number -1. It is
  // called only before sel_open is set, so the handle number stays free.
  auto refuse = [&](const char* text) {
    say(zan::MSG_KTX, text);
    const int16_t none = -1;
    std::memcpy(var, &none, 2);
    return true;
  };
  const uint8_t slot = uint8_t(slot_word);
  if ((slot_word & 0xFF) >= uint32_t(kRunRecordSlots)) return false;
  int h = 0;
  while (h < kRunSelects && b_->sel_open[h]) ++h;
  if (h == kRunSelects) return refuse("Out of select handles");
  RUN_SELECT& s = b_->selects[h];
  // Clears what an earlier user of this number left behind, such as its match mode and comparison
  // key length.
  s = RUN_SELECT{};
  if (flag_word(p_, 5) & F5_WALK) s.flags |= kWalk;
  uint8_t* d = m_.data.data();
  d[sys::DATABASE_ID] = uint8_t(p_->database);
  set_database_name(m_, p_->database);
  s.file_ref = file_ref;
  s.index_sel = index_sel;
  s.slot = slot;
  // Handles opened through the same file reference share one record slot, whatever slot the code
  // word names. If handle 0 uses slot 3 for that file, a second handle asking for slot 5 also gets
  // 3, and both then see the record read last.
  for (int o = 0; o < kRunSelects; ++o)
    if (o != h && b_->sel_open[o] && b_->selects[o].file_ref == file_ref) s.slot = b_->selects[o].slot;
  b_->sel_direction[h] = 0;
  b_->sel_reverse[h] = 0;

  uint32_t nroom;
  const uint8_t* name_at = m_.address(file_ref, nroom, 1);
  if (!name_at) return false;
  const std::string name(reinterpret_cast<const char*>(name_at), strnlen(reinterpret_cast<const char*>(name_at), std::min<uint32_t>(nroom, 30)));
  uint16_t file = 0, index = 0;
  // Matches every name that begins with these 14 letters. The file number stays 0 for the
  // dictionary, and kDictionaryFile is put in its place when the index is opened.
  if (name.compare(0, 14, "DATADICTIONARY") == 0) {
    index = kByName;
  } else {
    file = record::rec_file_number(p_->database, name.c_str());
    if (file == 0 || file == kDictionaryFile) return refuse("File not found in OPEN_SELECT");
    // An index selector of 1 means index number 1 and kNoIndex means none; any other value refers
    // to a variable holding the index name. A handle without an index opens normally, but next()
    // reports the end at once.
    if (index_sel == 1) {
      index = 1;
    } else if (index_sel != kNoIndex) {
      const uint8_t* ix_at = m_.address(index_sel, nroom, 1);
      if (!ix_at) return false;
      index = index_number(p_->database, file, std::string(reinterpret_cast<const char*>(ix_at), strnlen(reinterpret_cast<const char*>(ix_at), nroom)));
      if (index == 0) return refuse("Index not found in OPEN_SELECT");
    }
  }
  s.file = uint8_t(file);
  if (index) {
    MMD* ix = indexes::idx_open(p_->database, file ? file : kDictionaryFile, index);
    if (!ix) return refuse("File not found in OPEN_SELECT");
    b_->sel_index[h] = ix;
  }
  segments(b_, h);
  std::memset(b_->sel_keys[h][0], 0, kRunKeyBuffer);
  const int16_t number = int16_t(h);
  std::memcpy(var, &number, 2);
  // Set last, after everything that can fail, so a handle marked open has its segments and an
  // empty position key.
  b_->sel_open[h] = 1;
  return true;
}

// Restart (97): match mode, key value type and compare length when the type
// has 0x4; the key (with a match mode) and the handle from data words (type
// bits 0x2 and 0x1) or popped.
bool Selects::restart() {
  zan::Trace t(zan::TraceId::RM_RESTART);
  const int type = m_.type;
  uint32_t mode_word = 0, length = 0;
  if ((type & 0x4) && (!m_.next_word(mode_word) || !m_.next_word(length))) return false;
  const uint8_t match = uint8_t(mode_word), key_type = uint8_t(mode_word >> 8);
  uint32_t key_ref = 0, hv;
  const bool keyed = match != 0;
  // The order of the operands matters, since both may come from the stack: the key is taken before
  // the handle. A failed operand counts as handled only when the run has stopped.
  if (keyed && !operand(m_, type & 0x2, key_ref)) return m_.stop != 0;
  if (!operand(m_, type & 0x1, hv)) return m_.stop != 0;
  uint32_t room;
  const uint8_t* hp = m_.address(hv, room, 0);
  if (!hp) return false;
  const int h = handle_at(hp, room);
  if (!valid(h)) return true;
  RUN_SELECT& s = b_->selects[h];
  // The first step after a restart is made with direction 0; next() then sets it to 1. Any earlier
  // reversal is dropped here too.
  b_->sel_direction[h] = 0;
  b_->sel_reverse[h] = 0;
  s.match = match & 7;
  s.key_type = key_type;
  s.compare_length = uint8_t(std::min<uint32_t>(length, 255));
  // Without a length the first segment alone is compared, so on an index of name and number a
  // match on the name accepts every number.
  if (s.compare_length == 0) s.compare_length = s.segments ? s.lengths[0] : 0;
  std::memset(b_->sel_keys[h][0], 0, kRunKeyBuffer);
  std::memset(b_->sel_keys[h][1], 0, kRunKeyBuffer);
  if (keyed) {
    uint32_t kroom;
    const uint8_t* kp = m_.address(key_ref, kroom, 1);
    if (!kp) return false;
    uint8_t key[kRunKeyBuffer];
    make_key(key_type, kp, kroom, s.compare_length, key);
    // The walk starts at the key where the wanted entries follow it; modes
    // that take entries below the key start at the first entry.
    if (s.match != 2 && s.match != 4 && s.match != 5) std::memcpy(b_->sel_keys[h][0], key, kRunKeyBuffer);
    // The comparison key is kept apart from the position key, because stepping overwrites the
    // latter with each entry found.
    std::memcpy(b_->sel_keys[h][1], key, kRunKeyBuffer);
  }
  return true;
}

// Reverse (98) and close (101): the decode's words given back; the handle in X.
bool Selects::reverse_or_close(bool close) {
  --m_.pc;
  uint32_t dropped;
  if (!m_.pop_ref(dropped)) return true;
  const int h = handle_at(m_.x, m_.xroom);
  if (!valid(h)) return true;
  if (close) {
    if (b_->sel_open[h]) close_handle(b_, h);
    return true;
  }
  b_->sel_reverse[h] = b_->sel_reverse[h] ? 0 : 1;
  const int16_t direction = b_->sel_reverse[h] ? -1 : 1;
  b_->sel_direction[h] = uint16_t(direction);
  // Going backwards drops the match mode for good, so turning forwards again does not bring it
  // back, unless keep_select_key was called before. With the mode kept, next() still ignores it
  // while the direction is negative. The flag serves one reversal and is cleared in either
  // direction.
  if (direction == -1 && !(flag_word(p_, 5) & F5_KEEP_KEY)) b_->selects[h].match = 0;
  clear_flag(p_, 5, F5_KEEP_KEY);
  return true;
}

// Find (100): the destination, then key value type and length, the key and the handle.
bool Selects::find() {
  zan::Trace t(zan::TraceId::RM_MATCH);
  const int type = m_.type;
  uint32_t dest, kw, key_ref, hv;
  if (!m_.next_word(dest) || !m_.next_word(kw)) return false;
  if (!operand(m_, type & 0x2, key_ref) || !operand(m_, type & 0x1, hv)) return m_.stop != 0;
  uint32_t droom, kroom, hroom;
  uint8_t* d = m_.address(dest, droom, 0);
  const uint8_t* kp = m_.address(key_ref, kroom, 1);
  const uint8_t* hp = m_.address(hv, hroom, 1);
  if (!d || droom < 8 || !kp || !hp) return false;
  const int h = handle_at(hp, hroom);
  uint64_t id = 0;
  if (valid(h) && b_->sel_open[h] && b_->sel_index[h]) {
    RUN_SELECT& s = b_->selects[h];
    uint8_t* key = b_->sel_keys[h][0];
    const int key_type = int(kw & 0xFF);
    make_key(key_type, kp, kroom, (kw >> 8) & 0xFF, key);
    const char* text = reinterpret_cast<const char*>(key);
    // Only text keys are searched by pattern, and only when they hold a question mark. The pattern
    // is cut to 199 characters, which leaves the closing zero in place.
    if (key_type == ktx::FLSTR && std::strchr(text, '?')) {
      char pattern[kWildMax + 1] = {};
      std::memcpy(pattern, text, std::min(std::strlen(text), kWildMax));
      id = record::rec_find_wild(b_->sel_index[h], pattern);
    } else {
      id = find_at(p_->database, b_->sel_index[h], key);
      if (!id) {
        // When nothing is found from the key on, one step backwards from an empty key is tried
        // before the find gives 0.
        std::memset(key, 0, kRunKeyBuffer);
        id = step_at(p_->database, b_->sel_index[h], key, -1);
      }
    }
    if (id) {
      free_slot(b_, s.slot);
      // The database must change before take(), which reads from the current one. All slots are
      // emptied because their records belong to the database being left.
      if (const uint16_t db = other_database(s, key)) {
        make_current(db);
        free_slots(b_);
      }
      id = take(p_, b_, h, id, true);
      b_->sel_last_id[h] = id;
      set_key_vars(m_, s, key, b_->sel_key_lengths[h]);
    }
  }
  // Written for a closed or bad handle too, so the program always gets an id, 0 when nothing was
  // found.
  std::memcpy(d, &id, 8);
  m_.push_ref(dest);
  return true;
}

// The database a key's database-number segment names when it is another
// open database; 0 otherwise.
uint16_t Selects::other_database(const RUN_SELECT& s, const uint8_t* key) {
  const uint16_t db = key_word(key, s.database_offset);
  // Gives 0 when the index has no database segment or the key names the current database. With
  // database 2 current, a key word of 5 gives 5 if a file name is known for it, and a word of 2
  // gives 0.
  if (s.database_offset < 0 || db == 0 || db == p_->database || db > kLastOrdinary) return 0;
  const char* file = storehub::storehub_file_name(db);
  return file && *file ? db : 0;
}

// `db` current, with _DATABASE_ID and _DATABASE_NAME.
void Selects::make_current(uint16_t db) {
  p_->database = db;
  m_.data[sys::DATABASE_ID] = uint8_t(db);
  set_database_name(m_, db);
}

// The current database of a walk, and its number in _DBAPL and _DATABASE_ID;
// a database the walk opened is closed when it leaves it.
void Selects::switch_to(uint16_t db) {
  // The database the walk started from is never closed here; a copy of its number is passed
  // because storehub_close takes a pointer.
  uint16_t left = p_->database;
  if (left != b_->saved_database && left != db) storehub::storehub_close(&left);
  p_->database = db;
  uint8_t* d = m_.data.data();
  const int16_t number = int16_t(db);
  std::memcpy(d + sys::DBAPL, &number, 2);
  set_database_name(m_, db);
}

// The end of a selection that walks several databases: every handle with an
// index closed, all record slots freed, and the next database of the list
// in DEFAULTS field 24 made current; after the last, the first again. Names
// are files of the data directory: one holding a path ends the walk.
void Selects::walk() {
  uint8_t* d = m_.data.data();
  // A new walk copies the list into walk_record, since DEFAULTS is read from the current database
  // and that changes during the walk. The starting database is noted at the same time for the
  // return.
  if (b_->db_walk == 0) {
    MMD* defaults = record::rec_read_oneofakind(p_->database, kDefaults);
    const char* list = defaults ? field::fld_get(defaults, kWalkList, 0) : nullptr;
    if (b_->walk_record) nucleus::fremod(b_->walk_record);
    b_->walk_record = record::rec_new_buffer();
    if (b_->walk_record) field::fld_put(b_->walk_record, 1, 0, list ? list : "");
    if (defaults) nucleus::fremod(defaults);
    b_->saved_database = p_->database;
  }
  for (;;) {
    ++b_->db_walk;
    const char* e = b_->walk_record ? field::fld_get(b_->walk_record, 1, b_->db_walk) : nullptr;
    std::string name = e ? std::string(e, std::strcspn(e, "\xFF")) : std::string();
    // Anything from a '[' on is dropped and blanks are trimmed, so "STOCK [main]" opens STOCK.
    name = name.substr(0, name.find('['));
    const size_t a = name.find_first_not_of(' ');
    name = a == std::string::npos ? "" : name.substr(a, name.find_last_not_of(' ') - a + 1);
    // Handles and slots are cleared before the database changes, as their indexes and records
    // belong to the one being left.
    for (int h = 0; h < kRunSelects; ++h)
      if (b_->sel_index[h]) close_handle(b_, h);
    free_slots(b_);
    const bool plain = name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
    uint16_t db = 0;
    if (!name.empty() && plain) storehub::storehub_open(name.c_str(), &db);
    if (db == 0 || db > kLastOrdinary) {
      // A database opened under a number above kLastOrdinary is closed again and ends the walk
      // like an empty name.
      if (db) storehub::storehub_close(&db);
      switch_to(b_->saved_database);
      d[sys::DATABASE_ID] = 0;
      b_->db_walk = 0;
      if (b_->walk_record) nucleus::fremod(b_->walk_record);
      b_->walk_record = nullptr;
      return;
    }
    // A name that leads to the database already current is passed over and the next one is tried.
    if (db == p_->database) continue;
    switch_to(db);
    d[sys::DATABASE_ID] = uint8_t(db);
    return;
  }
}

// Leaves the handle without a current record: last id, position key, _KEY and slot are all
// emptied, and the program gets id 0. Match mode and comparison key stay. Only a handle with an
// index can move the walk on. It returns true so that next() can pass the result straight back.
bool Selects::end_of_selection(int h, uint8_t* y, uint32_t yroom) {
  if ((b_->selects[h].flags & kWalk) && b_->sel_index[h]) walk();
  clear_flag(p_, 0, F0_NEXT_ID_ONLY);
  b_->sel_last_id[h] = 0;
  std::memset(b_->sel_keys[h][0], 0, kRunKeyBuffer);
  std::memset(m_.data.data() + sys::KEY, 0, sys::SUBFIELD - sys::KEY);
  free_slot(b_, b_->selects[h].slot);
  if (y && yroom >= 8) std::memset(y, 0, 8);
  return true;
}

// Next (36, 116): the handle in X, the record id into Y.
bool Selects::next(bool ids_only) {
  zan::Trace t(zan::TraceId::RM_MATCH);
  const int h = handle_at(m_.x, m_.xroom);
  if (!m_.y || m_.yroom < 8) return false;
  if (!valid(h) || !b_->sel_open[h]) {
    std::memset(m_.y, 0, 8);
    return true;
  }
  RUN_SELECT& s = b_->selects[h];
  uint8_t* key = b_->sel_keys[h][0];
  // Taken before the direction is updated below, so it describes the step about to be made.
  // Backward steps and mode 0 accept every entry.
  const bool matching = s.match != 0 && int16_t(b_->sel_direction[h]) >= 0;
  uint64_t id = 0;
  for (;;) {
    id = b_->sel_index[h] ? step_at(p_->database, b_->sel_index[h], key, int16_t(b_->sel_direction[h])) : 0;
    // From the second step on the handle moves by one; the 0 left by open or restart is used once.
    b_->sel_direction[h] = uint16_t(b_->sel_reverse[h] ? -1 : 1);
    if (!id) return end_of_selection(h, m_.y, m_.yroom);
    b_->sel_last_id[h] = id == kAllOnes ? 1 : id;
    if (!matching) break;
    const int d = compare_keys(s, key, b_->sel_keys[h][1]);
    bool taken = false, end = false;
    // Entries come in key order, so modes 1, 3, 4, 5 and 7 can stop at the first entry that fails.
    // Modes 2 and 6 must skip instead: mode 6 starts at the key itself and passes the equal
    // entries before it reaches the greater ones.
    switch (s.match) {
      case 1: case 3: taken = d == 0; end = !taken; break;
      case 2: taken = d != 0; break;
      case 4: taken = d < 0; end = !taken; break;
      case 5: taken = d <= 0; end = !taken; break;
      case 6: taken = d > 0; break;
      default: taken = d >= 0; end = !taken; break;
    }
    if (end) return end_of_selection(h, m_.y, m_.yroom);
    if (taken) break;
  }
  // The record is left unread when the opcode, the one-time flag or the handle asks for ids only,
  // and also for id 1, which stands for an id of all ones and is no record to read. The slot is
  // emptied all the same.
  const bool id_only = ids_only || (flag_word(p_, 0) & F0_NEXT_ID_ONLY) || (s.flags & kIdsOnly) ||
                       b_->sel_last_id[h] == 1;
  clear_flag(p_, 0, F0_NEXT_ID_ONLY);
  free_slot(b_, s.slot);
  if (const uint16_t db = (s.flags & kWalk) && b_->sel_index[h] ? other_database(s, key) : 0) {
    // The entry lies in another database: the other handles with an index
    // are closed there (this one goes on stepping).
    for (int k = 0; k < kRunSelects; ++k)
      if (k != h && b_->sel_index[k]) close_handle(b_, k);
    free_slots(b_);
    make_current(db);
  }
  // Comes after the change of database, because the id belongs to the database the key names.
  if (!id_only) put_slot(b_, s.slot, record::rec_read(p_->database, id));
  std::memcpy(m_.y, &b_->sel_last_id[h], 8);
  set_key_vars(m_, s, key, b_->sel_key_lengths[h]);
  return true;
}

// A record buffer into a handle (83), or a record id read into a buffer (99).
bool Selects::buffer(bool by_id) {
  zan::Trace t(zan::TraceId::RM_MMD);
  const int type = m_.type;
  uint32_t xref, hv, yref;
  if (!operand(m_, type & 0x2, xref) || !operand(m_, type & 0x1, hv)) return m_.stop != 0;
  if (!m_.next_word(yref)) return false;
  uint32_t xroom, hroom, yroom;
  uint8_t* x = m_.address(xref, xroom, 0);
  const uint8_t* hp = m_.address(hv, hroom, 1);
  uint8_t* y = m_.address(yref, yroom, 1);
  if (!x || !hp || !y || xroom < (by_id ? 8u : 4u) || yroom < (by_id ? 4u : 8u)) return false;
  // The result reference is pushed before the handle is checked, so the stack has the same depth
  // whether or not the handle is good.
  if (!m_.push_ref(yref)) return true;
  const int h = handle_at(hp, hroom);
  if (!valid(h)) return true;
  MMD* buf = nullptr;
  if (by_id) {
    // An id of 0 asks for a new empty buffer. A failed read stores token 0 in the program's
    // variable.
    const uint64_t id = u64(x);
    if (id) {
      b_->sel_last_id[h] = id;
      buf = record::rec_read(p_->database, id);
    } else {
      buf = record::rec_new_buffer();
    }
    const uint32_t token = buf ? m_.token_for(reinterpret_cast<uint8_t*>(buf), 0) : 0;
    std::memcpy(y, &token, 4);
  } else {
    const uint32_t token = u32(x);
    // The token comes from the program's data, so it is checked against the table before it is
    // used as an index.
    buf = token < m_.tokens.size() ? reinterpret_cast<MMD*>(m_.tokens[token].base) : nullptr;
    // A buffer never set, not a record or not a stored one (LOAD(h, 0)) has
    // no id to hold: a run error, the run stops.
    if (!buf || !store::is_record(buf) || store::header(buf)->id == 0) {
      say(zan::MSG_STOP | zan::MSG_KTX, "?MMD was invalid in rm_mmd");
      b_->sel_last_id[h] = 0;
      m_.run_error = true;
      m_.stop = 1;
      return true;
    }
    const uint64_t id = store::header(buf)->id;
    std::memcpy(y, &id, 8);
    b_->sel_last_id[h] = id;
  }
  // Only a stored record goes into the slot; a new buffer has no id yet and stays with the
  // program. From here the slot owns the record and frees it when it is filled again.
  if (buf && store::is_record(buf) && store::header(buf)->id != 0) put_slot(b_, b_->selects[h].slot, buf);
  return true;
}

}  // namespace

// Takes the held mark off before the buffer is released and then empties the slot, so calling it
// twice does no harm.
void free_record_slot(RUN_BLOCK* b, int s) {
  MMD*& m = b->record_slots[s];
  if (!m) return;
  m->flags &= uint16_t(~kRecordHeld);
  nucleus::fremod(m);
  m = nullptr;
}

// Maps each opcode to its method; the paired opcodes share one and differ only in the flag. False
// is returned for an opcode that is not a select.
bool select_opcode(PWS* p, RUN_BLOCK* b, Machine& m, uint8_t op) {
  Selects s(p, b, m);
  switch (op) {
    case ktx::OP_SELECT: return s.open();
    case ktx::OP_RESTART: return s.restart();
    case ktx::OP_REVERSE: return s.reverse_or_close(false);
    case ktx::OP_CLOSE: return s.reverse_or_close(true);
    case ktx::OP_FIND: return s.find();
    case ktx::OP_NEXT: return s.next(false);
    case ktx::OP_NEXT_MARKED: return s.next(true);
    case ktx::OP_RELEASE: return s.buffer(false);
    case ktx::OP_RELEASE99: return s.buffer(true);
    default: return false;
  }
}

// Ends all select state of a run block: handles, slots and an unfinished walk. A handle is closed
// if it has either an index or the open mark, so one opened without an index is covered too.
void release_selects(RUN_BLOCK* b) {
  for (int h = 0; h < kRunSelects; ++h)
    if (b->sel_index[h] || b->sel_open[h]) close_handle(b, h);
  free_slots(b);
  if (b->walk_record) nucleus::fremod(b->walk_record);
  b->walk_record = nullptr;
  b->db_walk = 0;
}

// Exports.

void getixtyp(uint16_t handle) {
  RUN_BLOCK* b = block_of(current());
  if (b && valid(handle)) segments(b, handle);
}

uint64_t last_sel_dma(uint16_t handle) {
  RUN_BLOCK* b = block_of(current());
  return b && valid(handle) ? b->sel_last_id[handle] : 0;
}

// The slot keeps ownership of the record returned. It is valid until the slot is filled or freed,
// which another handle sharing the slot can also cause.
MMD* last_sel_mmd(uint16_t handle) {
  RUN_BLOCK* b = block_of(current());
  return b && valid(handle) ? b->record_slots[b->selects[handle].slot] : nullptr;
}

// The index buffer belongs to the handle and is released when that closes.
MMD* get_select_index(uint16_t handle) {
  RUN_BLOCK* b = block_of(current());
  return b && valid(handle) ? b->sel_index[handle] : nullptr;
}

void keep_select_key() {
  if (PWS* p = current()) set_flag(p, 5, F5_KEEP_KEY);
}

// Goes by index_sel, which close_handle sets to 0, so handles already closed are passed over. The
// walk counter is reset as well, and the next walk reads its list anew.
void restart_multi() {
  RUN_BLOCK* b = block_of(current());
  if (!b) return;
  for (int h = 0; h < kRunSelects; ++h)
    if (b->selects[h].index_sel != 0) close_handle(b, h);
  free_slots(b);
  b->db_walk = 0;
  if (b->walk_record) nucleus::fremod(b->walk_record);
  b->walk_record = nullptr;
}

// Moves the handle by `count` entries, backwards when negative, and reads the record there; 0 asks
// for a step of distance 0. The match mode is not applied. When the move fails the position key is
// cleared and 0 returned, while the last id and the slot keep their values.
uint64_t jump(uint16_t handle, int32_t count) {
  PWS* p = current();
  RUN_BLOCK* b = block_of(p);
  if (!b || !valid(handle) || !b->sel_open[handle] || !b->sel_index[handle] || !b->machine) return 0;
  RUN_SELECT& s = b->selects[handle];
  uint8_t* key = b->sel_keys[handle][0];
  MMD* ix = b->sel_index[handle];
  uint64_t id = 0;
  if (count == 0) {
    id = step_at(p->database, ix, key, 0);
  } else {
    int64_t left = count;
    while (left != 0) {
      // Long moves are made in parts: 70000 becomes 32000, 32000 and 6000. Each part starts from
      // the key the one before it left.
      int64_t chunk = std::clamp<int64_t>(left, -int64_t(kLongestStep), int64_t(kLongestStep));
      left -= chunk;
      // An empty key means the handle stands on no entry yet, so the first unit is spent on
      // reaching one: a count of 5 becomes a step of 1 and a step of 4. With a count of 1 the
      // first step is the whole move and its id is kept.
      const bool empty = std::all_of(key, key + 128, [](uint8_t c) { return c == 0; });
      if (empty) {
        id = step_at(p->database, ix, key, int16_t(chunk > 0 ? 1 : -1));
        chunk -= chunk > 0 ? 1 : -1;
        if (!id) break;
      }
      if (chunk != 0) id = step_at(p->database, ix, key, int16_t(chunk));
      if (!id) break;
    }
  }
  if (!id) {
    std::memset(key, 0, kRunKeyBuffer);
    return 0;
  }
  id = take(p, b, handle, id, true);
  b->sel_last_id[handle] = id;
  set_key_vars(*b->machine, s, key, b->sel_key_lengths[handle]);
  // A move backwards or of 0 clears the comparison key, so a later next() with a match mode
  // compares against zeros.
  if (count < 1 && s.match) std::memset(b->sel_keys[handle][1], 0, kRunKeyBuffer);
  return id;
}

// Returns the handle's record locked, reading it again if it is held without a lock. The earlier
// buffer is then released, so pointers from last_sel_mmd on the same slot must not be used
// afterwards. If the locked read gives nothing, the slot is left empty.
MMD* last_sel_mmd_locked(uint16_t handle) {
  PWS* p = current();
  RUN_BLOCK* b = block_of(p);
  if (!b || !valid(handle)) return nullptr;
  const int slot = b->selects[handle].slot;
  MMD* m = b->record_slots[slot];
  if (!m) return nullptr;
  const auto* h = reinterpret_cast<const MMD_HEADER*>(m->header);
  if (h && (h->flags & MMDH_LOCKED)) return m;
  // The id has to be taken before the slot is freed, because it is stored in the buffer that goes.
  const uint64_t id = store::is_record(m) ? store::header(m)->id : 0;
  free_slot(b, slot);
  MMD* locked = id ? record::rec_read_lock(p->database, id) : nullptr;
  put_slot(b, slot, locked);
  return locked;
}

}  // namespace run
