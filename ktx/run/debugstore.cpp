// The debugger's store in a run block: plain breakpoints, conditional
// breakpoints and watchpoints, and the program's debug record that keeps
// them between sessions.
#include <cstring>
#include <string>
#include <ktx/run_block.h>
#include <zan/spin.h>
#include "error_exports.h"
#include "field_exports.h"
#include "nucleus_exports.h"
#include "outside.h"
#include "record_exports.h"
#include "run_exports.h"
#include "run_internal.h"
#include "screen_exports.h"
#include "string_exports.h"

namespace run {
namespace {

// Three tables belong to a debugged block, each made on first use: line numbers packed at the
// front of one module, and compiled conditions and watches in two others, where entry words at the
// front locate the bytes behind them. A zero word ends a list, so a removal closes the gap instead
// of leaving a hole. The setters and clearers work on the linked block, change its table under
// debug_lock, and only after releasing it show a message or rewrite the debug record. Watch output
// is gathered apart from this, in a record buffer filled by the print calls.
constexpr int32_t kBreakTable = 250;
constexpr int32_t kCodeTable = 10000;
constexpr int kCodeEntries = 100;
constexpr uint16_t kConditionsFrom = 860, kWatchesFrom = 420;
constexpr int16_t kNameField = 1, kSizesField = 6, kBytesField = 7;
constexpr int16_t kWatchOutput = 2;
constexpr size_t kWatchLine = 199;  // a watch's text at most
constexpr int16_t kConditionTexts = 14, kWatchTexts = 16;
constexpr size_t kNameLength = 19;

// The debugged context's block: the caller names it in PWS.linked.
RUN_BLOCK* linked_block(PWS* p) { return p && p->linked ? p->linked->run_block : nullptr; }

uint16_t* words(MMD* t) { return reinterpret_cast<uint16_t*>(t->data); }

// Only the first `cleared` bytes are zeroed. The list words must start at zero because the counts
// stop at a zero word; code bytes need no clearing, as entries say where they lie.
MMD* make_table(int32_t size, size_t cleared) {
  MMD* t = nucleus::getmod(size);
  if (t) std::memset(t->data, 0, cleared);
  return t;
}

// A table of compiled code: `per` words an entry from offset 0, the bytes
// from `from` on, each entry's bytes following the previous one's.
struct CodeTable {
  MMD* t;
  uint16_t per, from;
  uint16_t* entry(int i) const { return words(t) + i * per; }
  int used() const {
    int n = 0;
    while (n < kCodeEntries && entry(n)[0]) ++n;
    return n;
  }
  // False when all entries are used or the bytes do not fit the module.
  bool add(const void* bytes, uint16_t length) {
    const int n = used();
    if (n == kCodeEntries) return false;
    // With from = 420, a first code of 10 bytes makes the entry {12, 420}, and the next code
    // starts at 420 + 12 = 432.
    const uint32_t at = n == 0 ? from : uint32_t(entry(n - 1)[1]) + entry(n - 1)[0];
    if (length > 0xFFFD || at + length > uint32_t(kCodeTable)) return false;
    std::memcpy(t->data + at, bytes, length);
    uint16_t* e = entry(n);
    // The size word is two more than the byte count, so even an entry without bytes is nonzero and
    // counts as used. The limit of 0xFFFD above keeps this sum within 16 bits.
    e[0] = uint16_t(length + 2);
    e[1] = uint16_t(at);
    if (per > 2) e[2] = 0;
    return true;
  }
  void remove(int i) {
    const int n = used();
    if (i < 0 || i >= n) return;
    const uint16_t gone = entry(i)[0];
    const uint32_t at = entry(i)[1];
    const uint32_t end = uint32_t(entry(n - 1)[1]) + entry(n - 1)[0];
    // Sizes 12, 8 and 10 at 420, 432 and 440 end at 450. Removing the first moves the 18 bytes
    // from 432 down to 420, and the remaining offsets become 420 and 428.
    if (end > at + gone) std::memmove(t->data + at, t->data + at + gone, end - at - gone);
    for (int k = i; k + 1 < n; ++k) {
      std::memcpy(entry(k), entry(k + 1), per * 2u);
      // Entry k now holds its successor, whose bytes have just moved down by `gone`.
      entry(k)[1] = uint16_t(entry(k)[1] - gone);
    }
    // The old last entry is surplus after the shift; zeroing it is what shortens the list for
    // used().
    std::memset(entry(n - 1), 0, per * 2u);
  }
};

int plain_count(MMD* t) {
  int n = 0;
  while (t && n < kPlain && words(t)[n]) ++n;
  return n;
}

// Field `f` of the screen record whole (with its element marks), or nothing
// when it has no elements.
std::string list_field(MMD* screen, int16_t f) {
  if (!screen || field::fld_count(screen, f) == 0) return {};
  const char* v = field::fld_get(screen, f, 0);
  return v ? std::string(v, string::str_len_list(v)) : std::string();
}

// Rebuilds the whole record each time. It takes debug_lock itself, so callers leave their own
// guarded scope first. A block without a debug record is skipped and keeps its breakpoints in
// memory only.
void save_block(PWS* p, RUN_BLOCK* b) {
  if (!b || !b->debug_record) return;
  MMD* rec = b->debug_record;
  // The name is carried over the rebuild, so it is copied out before rec_clear empties the record.
  char name[kNameLength + 1] = "";
  if (const char* n = field::fld_get(rec, kNameField, 0)) string::str_copy_max(n, name, kNameLength);
  record::rec_clear(rec);
  field::fld_put(rec, kNameField, 0, name);
  std::string bytes;
  int plain;
  {
    zan::SpinGuard guard(b->debug_lock, gbl());
    plain = plain_count(b->breakpoints);
    for (int i = 0; i < plain; ++i) bytes.append(reinterpret_cast<const char*>(&words(b->breakpoints)[i]), 2);
  }
  // Conditions and watches are saved as the texts p's screen record holds at this moment, not as
  // the compiled code in the tables.
  const std::string conditions = list_field(p->data_record, kConditionTexts);
  const std::string watches = list_field(p->data_record, kWatchTexts);
  bytes += watches;
  bytes += conditions;
  // The sizes tell a reader where to split the joined bytes: 3 breakpoints, 10 bytes of watches
  // and 7 of conditions give 23, 6, 10, 7, in the order the parts were appended.
  const size_t sizes[] = {bytes.size(), size_t(plain) * 2, watches.size(), conditions.size()};
  for (uint16_t s = 1; s <= 4; ++s) field::fld_put(rec, kSizesField, s, std::to_string(sizes[s - 1]).c_str());
  if (!bytes.empty()) field::fld_put_bytes(rec, kBytesField, 0, bytes.data(), uint32_t(bytes.size()));
  set_flag(p, 0, F0_DEBUG_SAVED);
  record::rec_write(p->database, rec);
}

}  // namespace

// Each pointer is nulled after its release, so a repeated call frees nothing twice and the next
// setter makes a fresh table.
void free_debug_tables(RUN_BLOCK* b) {
  for (MMD** t : {&b->breakpoints, &b->conditions, &b->watches, &b->watch_output})
    if (*t) {
      nucleus::fremod(*t);
      *t = nullptr;
    }
}

namespace {
bool have_watch_output(RUN_BLOCK* b) {
  return b->watch_output || (b->watch_output = record::rec_new_buffer());
}
}  // namespace

void watch_print(RUN_BLOCK* b, const char* line) {
  if (have_watch_output(b)) field::fld_put(b->watch_output, kWatchOutput, b->watch_subfield, line);
}

void print_line_end(RUN_BLOCK* b) {
  if (!b->stop_at_line) {
    // The debugger's copy of the output ends its lines where the terminal does.
    nucleus::outtrm(0, 0, "\r\n");
    outside::dbg_print("\r\n");
    return;
  }
  if (!have_watch_output(b)) return;
  const char* now = field::fld_get(b->watch_output, kWatchOutput, b->watch_subfield);
  // The element's own text: the elements after it follow its mark.
  std::string text = now ? std::string(now, std::strcspn(now, "\xFF")) : "";
  text += "\r\n";
  // The cut comes after the line end is added: a text of 198 characters becomes 200 and loses its
  // line feed.
  if (text.size() > kWatchLine) text.resize(kWatchLine);
  field::fld_put(b->watch_output, kWatchOutput, b->watch_subfield, text.c_str());
}

// The tables change under the block's lock (LINE reads them on the
// program's thread); a refusal's message comes after it.
void set_breakpoint(uint16_t kind, const void* data) {
  PWS* p = current();
  RUN_BLOCK* b = linked_block(p);
  if (!b || !data) return;
  const char* refusal = nullptr;
  {
    zan::SpinGuard guard(b->debug_lock, gbl());
    // `kind` doubles as a length: 2 and 4 mean a plain and a temporary breakpoint, with a 16-bit
    // line number in `data`; any other value is the byte count of a compiled condition.
    if (kind == 2 || kind == 4) {
      if (!b->breakpoints && !(b->breakpoints = make_table(kBreakTable, kBreakTable))) return;
      uint16_t line;
      std::memcpy(&line, data, 2);
      uint16_t* t = words(b->breakpoints);
      const int n = plain_count(b->breakpoints);
      // The temporary breakpoint has one slot, so a new one replaces the last and is not refused
      // when the plain list is full.
      if (kind == 4) t[kTemporary] = line;
      else if (n == kPlain) refusal = "Can't set breakpoint. Only 100 breakpoints may be set.";
      else t[n] = line;
    } else {
      if (!b->conditions && !(b->conditions = make_table(kCodeTable, 610))) return;
      if (!CodeTable{b->conditions, kConditionWords, kConditionsFrom}.add(data, kind))
        refusal = "Can't set conditional breakpoint. Only \r100 conditional breakpoints may be set.";
    }
  }
  if (refusal) {
    error::message(0, refusal);
    return;
  }
  save_block(p, b);
}

void clear_breakpoint(uint16_t index) {
  PWS* p = current();
  RUN_BLOCK* b = linked_block(p);
  if (!b) return;
  bool none = false;
  {
    zan::SpinGuard guard(b->debug_lock, gbl());
    // Index 0 is the temporary breakpoint, 1 to kPlain are positions in the plain list, and higher
    // values are conditions, 101 being the first.
    if (index <= kPlain ? !b->breakpoints : !b->conditions) {
      none = true;
    } else if (index == 0) {
      words(b->breakpoints)[kTemporary] = 0;
    } else if (index <= kPlain) {
      uint16_t* t = words(b->breakpoints);
      const int n = plain_count(b->breakpoints);
      // This also covers an empty list, so t[n - 1] below has n of at least 1. Nothing changed,
      // hence no save.
      if (index > n) return;
      for (int i = index - 1; i + 1 < n; ++i) t[i] = t[i + 1];
      t[n - 1] = 0;
    } else {
      CodeTable{b->conditions, kConditionWords, kConditionsFrom}.remove(index - 101);
    }
  }
  if (none) {
    error::message(0, "No breakpoints are set.");
    return;
  }
  save_block(p, b);
}

void set_watchpoint(uint16_t length, const void* data) {
  PWS* p = current();
  RUN_BLOCK* b = linked_block(p);
  if (!b || !data) return;
  bool added;
  {
    zan::SpinGuard guard(b->debug_lock, gbl());
    if (!b->watches && !(b->watches = make_table(kCodeTable, 420))) return;
    CodeTable table{b->watches, kWatchWords, kWatchesFrom};
    added = table.add(data, length);
    // Recounted under the same lock as the change, so the count and the table agree whether or not
    // the add succeeded.
    b->watch_count = uint16_t(table.used());
  }
  if (!added) {
    error::message(0, "Can't set watchpoint. Only \r100 watchpoints may be set.");
    return;
  }
  save_block(p, b);
}

void clear_watchpoint(uint16_t index) {
  PWS* p = current();
  RUN_BLOCK* b = linked_block(p);
  if (!b) return;
  {
    zan::SpinGuard guard(b->debug_lock, gbl());
    // Watch indexes start at 0, unlike those of clear_breakpoint. An index past the used entries
    // is ignored by remove.
    if (b->watches && index < kCodeEntries) {
      CodeTable table{b->watches, kWatchWords, kWatchesFrom};
      table.remove(index);
      b->watch_count = uint16_t(table.used());
    }
  }
  if (!b->watches) {
    error::message(0, "No watchpoints are set.");
    return;
  }
  if (index >= kCodeEntries) return;
  save_block(p, b);
}

// Saves the current program's own block, where the setters save the linked one.
void save_sticky_breakpoints() {
  PWS* p = current();
  if (p) save_block(p, p->run_block);
}

}  // namespace run
