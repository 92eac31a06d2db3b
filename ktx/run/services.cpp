// The run-time's small services for programs, screens and the outside
// run-times: the context's screen position and key-out text, prompts of its
// screen record, the running program's system variables and run words, its
// window-title stack, and the system-operator test.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <string>
#include <ktx/machine.h>
#include <ktx/run_block.h>
#include <nucleus/trace.h>
#include "field_exports.h"
#include "run_exports.h"
#include "run_internal.h"
#include "screen_exports.h"
#include "userdefs_exports.h"

namespace run {
namespace {

namespace sys = ktx::sys;

// The buffer behind PWS.gkout must hold one byte more than this, because copy_gkout writes a NUL
// after a text of full length.
constexpr size_t kGkout = 2048;   // characters PWS.gkout keeps
constexpr size_t kTitle = 498;
constexpr int kTitleLevels = 9;
constexpr uint32_t kAnyModule = 0x10000000;
constexpr uint16_t kShowCurrent = 4, kShowOther = 0x2000;
constexpr int16_t kScreenVscroll = 36, kScreenVscrollOld = 37, kLaunchField = 9;

// Null both without a current context and when that context runs no program, so callers need a
// single test.
RUN_BLOCK* block() {
  PWS* p = current();
  return p ? p->run_block : nullptr;
}
// The base that the sys:: offsets are added to. It is null until a machine is attached to the run
// block.
uint8_t* data_space() {
  RUN_BLOCK* b = block();
  return b && b->machine ? b->machine->data.data() : nullptr;
}

// A longer source is cut at kGkout characters, and a null source leaves an empty text.
void copy_gkout(char* to, const char* from) {
  const size_t n = from ? strnlen(from, kGkout) : 0;
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// An element of a screen-record field as the key-out text.
void gkout_from(PWS* p, uint16_t field, uint16_t element) {
  const char* t = p->screen_rec ? field::fld_get(p->screen_rec, int16_t(field), element) : nullptr;
  // The element's text ends at a 0xFF byte or at its NUL, whichever comes first. The cut part
  // needs a string of its own because copy_gkout looks for a NUL.
  std::string s = t ? std::string(t, std::strcspn(t, "\xFF")) : std::string();
  copy_gkout(p->gkout, s.c_str());
}

void put_element(uint16_t n, uint16_t element, const char* text) {
  PWS* p = current();
  if (!p) return;
  // The text goes into the record before the field is shown, so the display call comes after the
  // new value is in place. A null text empties the element.
  if (p->screen_rec) field::fld_put(p->screen_rec, int16_t(n), element, text ? text : "");
  RUN_BLOCK* b = p->run_block;
  if (b && b->entry_mode) screen::scrn_show_field(n == p->field ? kShowCurrent : kShowOther, n);
  set_flag(p, 0, F0_NOT_CHANGED);
}

// The title store: the text into the level's slot, the level current.
void store_title(RUN_BLOCK* b, int level, const char* text) {
  // Level 0 makes no title current but leaves the slot texts as they were; lock_title has to allow
  // for such leftovers above the current level.
  if (level <= 0) {
    b->title_level = 0;
    return;
  }
  // Slots count from 0 and levels from 1: level 3 is kept in title_slots[2], while title_text is
  // indexed by the level itself.
  char* slot = b->title_slots[level - 1];
  const size_t n = text ? strnlen(text, kTitle) : 0;
  std::memcpy(slot, text, n);
  slot[n] = '\0';
  b->title_text[level] = slot;
  // An empty text does not hold its level: storing "" at level 3 leaves title_level at 2.
  b->title_level = uint8_t(n == 0 ? level - 1 : level);
}

bool same_text(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

}  // namespace

void set_illegal() {
  if (RUN_BLOCK* b = block()) b->stop_state = 1;
}

void put_prompt(uint16_t n, const char* text) { put_element(n, 1, text); }
void put_subprompt(uint16_t n, uint16_t element, const char* text) { put_element(n, element, text); }

void get_vaddr(void** data, void** work) {
  RUN_BLOCK* b = block();
  if (!b) return;
  // Without a run block neither output is touched, so the caller should preset them. With a block
  // but no machine, the data address becomes null while the work address is still given.
  if (data) *data = b->machine ? b->machine->data.data() : nullptr;
  if (work) *work = b->work[0];
}

uint16_t rpt_dest() {
  RUN_BLOCK* b = block();
  // Any nonzero report flag adds 0x4000 to the destination: destination 3 is returned as 0x4003.
  return b ? uint16_t(b->report_dest + (b->report_flags ? 0x4000 : 0)) : 0;
}

void set_iaction(void* action) {
  if (RUN_BLOCK* b = block()) b->input_action = action;
}

uint16_t gprompt() { PWS* p = current(); return p ? p->field : 0; }
uint16_t gline() { PWS* p = current(); return p ? p->row : 0; }
uint16_t mouseprompt() { PWS* p = current(); return p ? p->mouse_field : 0; }
uint16_t mouseline() { PWS* p = current(); return p ? p->mouse_row : 0; }
char* gkout() { PWS* p = current(); return p ? p->gkout : nullptr; }
char* gkout_old() { PWS* p = current(); return p ? p->gkout_old : nullptr; }

char* set_gkout(const char* text) {
  PWS* p = current();
  if (!p) return nullptr;
  copy_gkout(p->gkout, text);
  // This is the context's own buffer, not a copy; the next set_gkout, set_prompt or set_line with
  // a nonzero number overwrites it.
  return p->gkout;
}

void set_prompt(uint16_t n) {
  PWS* p = current();
  if (!p || n == 0) return;
  p->field = n;
  // The row stays as it was, so the key-out text is that row's element of the new field. Without a
  // screen record it becomes empty.
  gkout_from(p, n, p->row);
  set_flag(p, 0, F0_STAY);
}

void set_line(uint16_t n) {
  PWS* p = current();
  if (!p) return;
  if (n == 0) {
    clear_flag(p, 0, F0_STAY | F0_LINE_SET);
    return;
  }
  p->row = n;
  gkout_from(p, p->field, n);
  set_flag(p, 0, F0_STAY | F0_LINE_SET);
}

MMD* find_mmd() { RUN_BLOCK* b = block(); return b ? b->current_record : nullptr; }
uint64_t find_dma() { RUN_BLOCK* b = block(); return b ? b->current_id : 0; }

void* GetAddress(void* pointer) { return pointer; }

// Most numbers are written twice, to the system variable the program reads and to the run block's
// copy, and the two must stay equal. Nothing is stored unless both the block and its data space
// exist.
void set_runvars(uint16_t number, int32_t value) {
  RUN_BLOCK* b = block();
  uint8_t* d = data_space();
  if (!b || !d) return;
  // The value is cut to 16 bits before both writes, so 70000 arrives as 4464 in each. memcpy makes
  // no demand on the alignment of the offset.
  auto put16 = [&](uint32_t off, uint16_t& copy) {
    const int16_t v = int16_t(value);
    std::memcpy(d + off, &v, 2);
    copy = uint16_t(v);
  };
  switch (number) {
    case 1: {
      const int16_t one = 1;
      std::memcpy(d + sys::DONE, &one, 2);
      // The program ends at its next poll and keeps _DONE 1.
      std::atomic_ref<uint8_t>(b->stop_request).store(kStopKeepingDone);
      break;
    }
    case 2: put16(sys::PRINTWIDTH, b->print_width); break;
    case 3: {
      // _PAGE is an LWORD: the 16-bit value widened fills all of it.
      const int32_t v = int16_t(value);
      // The widening is signed: 40000 is first cut to -25536, and that is what all four bytes
      // hold.
      std::memcpy(d + sys::PAGE, &v, 4);
      b->page_number = v;
      break;
    }
    // All 32 bits are stored and the run block keeps no copy; get_runvars(1) reads the low half
    // back.
    case 4: std::memcpy(d + sys::ENVIRONMENT, &value, 4); break;
    case 5: put16(sys::PAGELENGTH, b->out_page_length); break;
    case 6: put16(sys::BODYLENGTH, b->out_body_lines); break;
    case 7: put16(sys::PAGEWIDTH, b->out_page_width); break;
    case 8: put16(sys::FONT_SIZE, b->font_size); break;
    default: break;
  }
}

void set_rowcol(uint16_t row, uint16_t column) {
  if (uint8_t* d = data_space()) {
    std::memcpy(d + sys::ROW, &row, 2);
    std::memcpy(d + sys::COL, &column, 2);
  }
}

void set_font(const char* name) {
  uint8_t* d = data_space();
  if (!d) return;
  // At most 31 characters and a NUL are written, so the variable takes up to 32 bytes. Bytes
  // behind the NUL keep their old content.
  const size_t n = name ? strnlen(name, 31) : 0;
  std::memcpy(d + sys::FONT, name, n);
  d[sys::FONT + n] = 0;
}

// The numbers are not those of set_runvars: 1 here reads what 4 sets there. Other numbers give 0,
// the same answer as no running program.
uint16_t get_runvars(uint16_t number) {
  uint8_t* d = data_space();
  if (!d || number != 1) return 0;
  uint16_t low;
  std::memcpy(&low, d + sys::ENVIRONMENT, 2);
  return low;
}

// The answer comes from the run block of the parent context, not from this run's own flag. A yes
// is copied into this run's block, so a run opened from here finds it in turn.
int16_t is_autorun() {
  PWS* p = current();
  RUN_BLOCK* b = p ? p->run_block : nullptr;
  RUN_BLOCK* opener = p && p->parent ? p->parent->run_block : nullptr;
  if (!b || !opener || !opener->autorun) return 0;
  b->autorun = 1;
  return 1;
}

void lock_title(const char* text, uint16_t level) {
  zan::Trace t(zan::TraceId::LOCK_TITLE);
  RUN_BLOCK* b = block();
  if (!b || level > kTitleLevels) return;
  int n = level;
  const bool empty = !text || !*text;
  if (n == 0) {
    if (b->title_level) store_title(b, 0, "");
    b->title_level = 0;
    return;
  }
  // Texts can remain above the current level, for example after level 0 was set. Taking the
  // smaller of n - 1 and title_level keeps the un-lock of such a level from raising the current
  // one: un-locking 3 at level 0 stays at 0.
  if (empty && b->title_text[n] && *b->title_text[n]) {
    // Un-lock: back to the level below.
    const int lower = std::min(n - 1, int(b->title_level));
    if (lower != b->title_level || !same_text(b->title_text[lower], text)) store_title(b, lower, "");
    b->title_level = uint8_t(lower);
    b->title_slots[n - 1][0] = '\0';
    b->title_text[n] = b->title_slots[n - 1];
    return;
  }
  // Levels are filled without gaps: a text for level 5 while 2 is current goes to level 3.
  n = std::min(n, int(b->title_level) + 1);
  // An empty text for the next free level has nothing to remove.
  if (empty && n == b->title_level + 1) return;
  if (!(n == b->title_level && same_text(b->title_text[n], text))) store_title(b, n, text);
  // A title set below the current level drops the levels above it: a text for level 1 while 3 is
  // current leaves title_level at 1.
  b->title_level = uint8_t(n);
}

// Takes a module code from the command text, turns it into a rights mask and records a positive
// answer as F4_SYSOP. A negative answer does not clear a flag set earlier.
void SysopThisModule() {
  PWS* p = current();
  if (!p) return;
  std::string code(p->arg_text, strnlen(p->arg_text, sizeof p->arg_text));
  const size_t a = code.find_first_not_of(' ');
  code = a == std::string::npos ? "" : code.substr(a, code.find_last_not_of(' ') - a + 1);
  uint32_t mask = kAnyModule;
  const struct {
    const char* code;
    uint32_t bit;
  } modules[] = {{"GL", 1}, {"AP", 2}, {"RCV", 4}, {"IM", 8}, {"PR", 16}};
  // The comparison is by prefix and case-sensitive, so "APX" selects the AP bit. A text that
  // matches no code, or is empty, keeps kAnyModule.
  for (const auto& m : modules)
    if (code.compare(0, std::strlen(m.code), m.code) == 0) {
      mask = m.bit;
      break;
    }
  // The whole flag word is saved and put back after the rights check, so the quiet flag and any
  // other change to word 0 during the check are undone. F4_SYSOP is in word 4 and is set after the
  // restore.
  const uint32_t saved = flag_word(p, 0);
  set_flag(p, 0, F0_QUIET_UPDATE);
  const bool yes = userdefs::usr_right(mask, 0, 0x8000) != 0;
  zan::store_word(p->flags[0], saved);
  if (yes) set_flag(p, 4, F4_SYSOP);
}

void launch_ktx_screen() {
  PWS* p = current();
  if (!p) return;
  const char* t = p->screen_rec ? field::fld_get(p->screen_rec, kLaunchField, 1) : nullptr;
  const size_t n = t ? std::min<size_t>(std::strcspn(t, "\xFF"), 99) : 0;
  // Clearing the whole buffer first removes the previous command and ends the copied one, since
  // the copy below brings no NUL. run() takes its command from this buffer.
  std::memset(p->arg_text, 0, sizeof p->arg_text);
  if (n) std::memcpy(p->arg_text, t, n);
  run();
}

void set_vscroll(uint16_t element, uint16_t value) {
  PWS* p = current();
  if (!p || !p->screen_rec) return;
  field::fld_put(p->screen_rec, kScreenVscroll, element, std::to_string(value).c_str());
  // An unsigned value can never be -1, so the old position differs from whatever was just stored.
  field::fld_put(p->screen_rec, kScreenVscrollOld, element, "-1");
}

}  // namespace run

namespace run {

// Clears the buffer's `length` bytes, then copies each (pointer, length)
// pair after the one before while it fits.
void key(char* buffer, int32_t length, ...) {
  if (!buffer || length <= 0) return;
  std::memset(buffer, 0, size_t(length));
  va_list ap;
  va_start(ap, length);
  int32_t at = 0;
  for (int i = 0; i < zan::kMaxPairs; ++i) {
    const void* p = va_arg(ap, const void*);
    if (!p) break;
    const int32_t n = va_arg(ap, int32_t);
    // Comparing with the room left avoids an overflow that at + n could have. The first pair that
    // does not fit ends the copying: with length 10 and pairs of 4, 5 and 3 bytes, 9 are filled
    // and the third is dropped. A buffer filled exactly has no NUL at its end.
    if (n < 0 || n > length - at) break;
    std::memcpy(buffer + at, p, size_t(n));
    at += n;
  }
  va_end(ap);
}

}  // namespace run
