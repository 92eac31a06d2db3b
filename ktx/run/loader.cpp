// THREAD_RUN: one program run in a context. It takes the program name and
// options from the command text, reuses a loaded program or finds its record
// in the open databases, loads it into one of the context's two run blocks,
// prepares the system variables and arguments, runs the loop and releases.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <ktx/compiler.h>
#include <ktx/machine.h>
#include <ktx/run.h>
#include <nucleus/guard.h>
#include <nucleus/trace.h>
#include <win/kernel.h>
#include <win/sync.h>
#include <zan/messages.h>
#include <zan/printers.h>
#include <zan/spin.h>
#include <zan/thread_trace.h>
#include "error_exports.h"
#include "field_exports.h"
#include "keyin_exports.h"
#include "nucleus_exports.h"
#include "outside.h"
#include "record_exports.h"
#include "run_internal.h"
#include "screen_exports.h"
#include "storehub_exports.h"
#include "string_exports.h"
#include "userdefs_exports.h"

namespace run {
namespace {

using ktx::Machine;
namespace sys = ktx::sys;

constexpr uint16_t kProgramKind = 32;
constexpr uint32_t kSystemAreas = 0x70000;
constexpr size_t kNameMax = 99, kBlockName = 31, kKeyName = 30;

RUN_BLOCK* block_of(MMD* m) { return m ? reinterpret_cast<RUN_BLOCK*>(m->data) : nullptr; }

// Frees what a block holds and the block; the slot is emptied, so that no
// slot is freed twice.
void free_slot(PWS* p, int i) {
  MMD*& slot = p->run_tiles[i];
  if (!slot) return;
  if (RUN_BLOCK* b = block_of(slot)) {
    release_selects(b);
    delete b->machine;
    b->machine = nullptr;
    if (b->program_record) nucleus::fremod(b->program_record);
    if (b->result_mmd) nucleus::fremod(b->result_mmd);
    free_debug_tables(b);
  }
  nucleus::fremod(slot);
  slot = nullptr;
}

void put16(uint8_t* d, uint32_t off, int16_t v) { std::memcpy(d + off, &v, 2); }
int16_t get16(const uint8_t* d, uint32_t off) { int16_t v; std::memcpy(&v, d + off, 2); return v; }
void put32(uint8_t* d, uint32_t off, int32_t v) { std::memcpy(d + off, &v, 4); }
int32_t get32(const uint8_t* d, uint32_t off) { int32_t v; std::memcpy(&v, d + off, 4); return v; }
// Copies at most `max` characters of `s`, up to NUL or an element mark, and a
// NUL to d + off.
void put_text(uint8_t* d, uint32_t off, const char* s, size_t max) {
  const size_t n = s ? std::min(std::strcspn(s, "\xFF"), max) : 0;
  if (n) std::memcpy(d + off, s, n);
  d[off + n] = 0;
}

// 25000000 as "25,000,000".
std::string grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// Why the loader refuses program `name`: no image, or the limit of the
// image format its image breaks (the checks of Machine::load).
std::string refusal(const std::string& name, const uint8_t* image, uint32_t length, ktx::LoadError e) {
  const std::string head = "Program " + name + " cannot be loaded: ";
  uint32_t data_end = 0, code_end = 0;
  if (image && length >= 8) {
    std::memcpy(&data_end, image, 4);
    std::memcpy(&code_end, image + 4, 4);
  }
  switch (e) {
    case ktx::LoadError::none:
      break;
    case ktx::LoadError::short_value:
      return head + "its image is " + grouped(length) + " bytes, shorter than its 8-byte header.";
    case ktx::LoadError::bad_data_end:
      return head + "its data space ends at " + grouped(data_end) + ", not an even offset from " +
             grouped(ktx::kRunHeader) + " to " + grouped(ktx::kMaxDataEnd) + ".";
    case ktx::LoadError::bad_code_end:
      return head + "its code ends at " + grouped(code_end) +
             ", not a whole number of code words after its data space (" + grouped(data_end) + ").";
    case ktx::LoadError::truncated:
      return head + "its image holds " + grouped(length) + " bytes of the " +
             grouped(uint64_t(code_end) - ktx::kStoredFrom) + " its header gives.";
  }
  return head + "its record holds no program image (field 3).";
}

// One run: the state THREAD_RUN keeps between its steps.
class Run {
 public:
  Run(PWS* p, GBL* g) : p_(p), g_(g) {}
  void go();

 private:
  bool parse();
  bool choose_and_load();
  int choose_slot(bool& reuse);
  MMD* find_record(const std::string& name);
  MMD* find_in(uint16_t db, const std::string& name);
  bool ask(std::string& name);
  void printer_work_record();
  int16_t held_page_length() const;
  void prepare(MMD* defaults);
  void arguments();
  void execute();
  void release();
  bool from_compiler();
  void drop(MMD* rec) {
    if (rec && rec != handed_) nucleus::fremod(rec);
  }

  PWS* p_;
  GBL* g_;
  char cmd_[100] = {};
  size_t rest_ = 0;  // where options and arguments begin in cmd_
  std::string name_, options_;
  bool access_ = true;
  bool reuse_ = false;
  RUN_BLOCK* b_ = nullptr;
  // In-memory compiles: the program record the compiler holds, or the loaded
  // program it appended to, and where the run starts.
  MMD* handed_ = nullptr;
  bool appended_ = false;
  uint32_t start_pc_ = 0;
};

// Steps 6, 11, 19 and 26 for a program the compiler handed over in memory
// (F10_IN_MEMORY): its record, or the code it appended to
// the loaded program. False when there is none.
bool Run::from_compiler() {
  if (!(flag_word(p_, 10) & F10_IN_MEMORY)) return false;
  const auto* k = reinterpret_cast<const ktx::KTX_COMPILER*>(p_->gblocks[zan::GB_BASIC]);
  if (!k) return false;
  p_->arg_text[0] = 0;
  if (k->program) {
    handed_ = k->program;
    const char* n = field::fld_get(handed_, 1, 1);
    name_.assign(n, std::strcspn(n, "\xFF"));
    options_ = "L";
    start_pc_ = uint32_t(k->append_start);
    return true;
  }
  if (p_->run_block && p_->run_block->machine) {
    appended_ = true;
    b_ = p_->run_block;
    start_pc_ = uint32_t(k->append_start);
    return true;
  }
  return false;
}

bool Run::parse() {
  for (char& c : p_->arg_text)
    if (uint8_t(c) == 0xFE) c = char(kMark);
  std::memcpy(cmd_, p_->arg_text, sizeof cmd_);
  cmd_[sizeof cmd_ - 1] = 0;
  rest_ = string::str_len(cmd_);
  char first[kNameMax + 1];
  string::str_copy_max(cmd_, first, kNameMax);
  string::str_trim(first);
  name_ = first;
  p_->arg_text[0] = 0;
  // Options: "-" and a letter.
  for (size_t i = rest_; i < sizeof cmd_ && cmd_[i]; ++i)
    if (uint8_t(cmd_[i]) == kMark && cmd_[i + 1] == '-' && cmd_[i + 2])
      options_ += char(std::toupper(uint8_t(cmd_[i + 2])));
  return true;
}

// Step 9 and 10: a slot holding the same program, an empty-named one, or the
// one used longer ago.
int Run::choose_slot(bool& reuse) {
  int chosen = -1, highest = 0;
  const bool reload = options_.find('L') != std::string::npos;
  // Both slots age before the names are compared, so that reusing one
  // program still makes the other slot the older one.
  for (int i = 0; i < 2; ++i) {
    ++p_->run_tile_uses[i];
    if (p_->run_tile_uses[i] > p_->run_tile_uses[highest]) highest = i;
  }
  for (int i = 0; i < 2; ++i) {
    RUN_BLOCK* b = block_of(p_->run_tiles[i]);
    if (!b) continue;
    set_run_block(p_, b);
    if (b->name[0] != name_[0]) {
      if (b->name[0] == 0 && chosen < 0) chosen = i;
      continue;
    }
    if (string::str_compare(b->name, name_.c_str()) != 0) continue;
    chosen = i;
    p_->run_tile_uses[i] = 0;
    if (!reload && b->machine) {
      reuse = true;
      break;
    }
    if (reload) {
      if (p_->run_block == b) set_run_block(p_, nullptr);
      free_slot(p_, i);
      break;
    }
  }
  return chosen < 0 ? highest : chosen;
}

MMD* Run::find_in(uint16_t db, const std::string& name) {
  if (db == 0 || db > kDatabases || !g_->dd_by_name[db]) return nullptr;
  uint8_t key[60] = {};
  std::memcpy(key, name.data(), std::min(name.size(), kKeyName));
  std::memcpy(key + kKeyName, &kProgramKind, 2);
  const uint64_t id = record::rec_find_from(db, g_->dd_by_name[db], key);
  if (!id) return nullptr;
  uint16_t kind;
  std::memcpy(&kind, key + kKeyName, 2);
  key[kKeyName] = key[kKeyName + 1] = 0;
  if (kind != kProgramKind || name.size() > kKeyName ||
      std::strcmp(reinterpret_cast<char*>(key), name.c_str()) != 0)
    return nullptr;
  return record::rec_read(db, id);
}

// Step 11: the current database, the open libraries, then the system ones.
MMD* Run::find_record(const std::string& name) {
  if (MMD* r = find_in(p_->database, name)) return r;
  const uint16_t sys_a = g_->search_libs[2];
  for (int n = 2, guard = 0; guard < 64; ++guard) {
    const uint16_t slot = nucleus::otherlib(nullptr, int16_t(n), 0);
    if (slot == 0 || slot == sys_a) break;
    if (MMD* r = find_in(slot, name)) return r;
    n = slot + 1;
  }
  for (uint16_t db : {sys_a, g_->search_libs[0]})
    if (MMD* r = find_in(db, name)) return r;
  return nullptr;
}

// Step 12: false when the run ends ("Q", or a user who may run only RUN_INI).
bool Run::ask(std::string& name) {
  if (!access_) return false;
  char answer[kNameMax + 1] = {};
  const TestHooks& hooks = test_hooks();
  if (hooks.prompt) {
    hooks.prompt(hooks.ctx, answer, sizeof answer);
  } else {
    char text[] = "Enter program name or [{Q}]uit: ";
    error::query(0x100a00, text, 4, 10, answer, nullptr);
  }
  answer[kNameMax] = 0;
  if (std::strcmp(answer, "Q") == 0) return false;
  string::str_trim(answer);
  name = answer;
  return true;
}

bool Run::choose_and_load() {
  for (;;) {
    if (name_.empty()) {
      if (!ask(name_)) return false;
      continue;
    }
    for (char& c : name_) c = char(std::toupper(uint8_t(c)));
    if (name_.size() > kBlockName) name_.resize(kBlockName);
    reuse_ = false;
    const int slot = choose_slot(reuse_);
    if (reuse_) {
      b_ = block_of(p_->run_tiles[slot]);
      set_run_block(p_, b_);
      return true;
    }
    MMD* rec = handed_ ? handed_ : find_record(name_);
    uint32_t length = 0;
    const void* image = rec ? field::fld_get_bytes(rec, ktx::kProgramField, 1, &length) : nullptr;
    Machine* m = nullptr;
    const bool load_only = std::atomic_ref<uint16_t>(g_->ktx_load_only).load() != 0;
    bool out_of_memory = false;
    ktx::LoadError refused = ktx::LoadError::none;
    if (image) {
      m = new (std::nothrow) Machine;
      try {
        if (m) refused = m->load(static_cast<const uint8_t*>(image), length, load_only);
        else out_of_memory = true;
        if (refused != ktx::LoadError::none) {
          delete m;
          m = nullptr;
        }
      } catch (const std::bad_alloc&) {
        delete m;
        m = nullptr;
        out_of_memory = true;
      }
    }
    if (out_of_memory) {
      drop(rec);
      error::message(zan::MSG_STOP | zan::MSG_KTX, "Out of memory while loading KTX.");
      return false;
    }
    if (!m) {
      // A record found but refused says which limit its image broke; a
      // program not found goes to the prompt without a word.
      if (rec) {
        const std::string why = refusal(name_, static_cast<const uint8_t*>(image), length, refused);
        error::message(zan::MSG_STOP | zan::MSG_KTX, why.c_str());
      }
      drop(rec);
      if (handed_ || !ask(name_)) return false;
      continue;
    }
    // The system variables are written into every program's data space,
    // however short the program's own.
    if (m->data.size() < ktx::kFirstVariable) m->data.resize(ktx::kFirstVariable, 0);
    // Step 13 to 19.
    MMD*& tile = p_->run_tiles[slot];
    if (tile) {
      if (RUN_BLOCK* old = block_of(tile)) {
        delete old->machine;
        if (old->program_record) nucleus::fremod(old->program_record);
        if (old->result_mmd) nucleus::fremod(old->result_mmd);
        free_debug_tables(old);
      }
    } else {
      tile = nucleus::getmod(int32_t(sizeof(RUN_BLOCK)));
    }
    if (!tile) {
      delete m;
      drop(rec);
      error::message(zan::MSG_STOP | zan::MSG_KTX, "Out of memory while loading KTX.");
      return false;
    }
    b_ = block_of(tile);
    p_->run_tile_uses[slot] = 0;
    std::memset(b_, 0, sizeof *b_);
    std::memcpy(b_->name, name_.data(), std::min(name_.size(), kBlockName));
    b_->machine = m;
    m->worker = g_->run_worker != 0;
    const char* marker = field::fld_get(rec, 2, 9);
    const bool debug = marker && marker[0] == 'D';
    if (debug && std::strcmp(marker, "DEBUG") == 0) b_->debug_run = b_->stop_at_line = 1;
    b_->debug_code = debug ? 1 : 0;
    if (debug && (g_->sys_flags & SYS_DEBUGGER) && rec != handed_) b_->program_record = rec;
    else drop(rec);
    printer_work_record();
    MMD* defaults = record::rec_read_oneofakind(p_->database, kDefaults);
    prepare(defaults);
    if (defaults) nucleus::fremod(defaults);
    // Published once the block is whole: other threads may look at it.
    set_run_block(p_, b_);
    return true;
  }
}

// Step 20: the printer library's work record of the chosen printer starts
// each load empty (the printer choice of this run fills it).
void Run::printer_work_record() {
  zan::printers::PRINTER_STATE* s = zan::printers::printer_state(p_);
  if (!s) return;
  if (s->work_record) record::rec_clear(s->work_record);
  else s->work_record = record::rec_new_buffer();
}

// The page length of the printer library's list (GBL.printer_defs, element 1
// of field 5) while the list is there; 0 when it gives none.
int16_t Run::held_page_length() const {
  MMD* defs = g_->printer_defs;
  if (!defs || !defs->block) return 0;
  return string::str_to_short(field::fld_get(defs, 5, 1));
}

// Steps 21 and 22: print defaults and the system variables.
void Run::prepare(MMD* defaults) {
  Machine& m = *b_->machine;
  uint8_t* d = m.data.data();
  int16_t length = get16(d, sys::PAGELENGTH), width = get16(d, sys::PAGEWIDTH);
  if (length || width) {
    if (length == 0) put16(d, sys::PAGELENGTH, length = 66);
    int16_t body = get16(d, sys::BODYLENGTH);
    if (body == 0) put16(d, sys::BODYLENGTH, body = 56);
    int32_t bottom = body < length ? length - body - 2 : 0;
    if (bottom < 0) bottom = 0;
    // A length of 66 gives way to the printer list's; the bottom margin stays.
    const int16_t held = length == 66 ? held_page_length() : 0;
    if (held) {
      put16(d, sys::PAGELENGTH, length = held);
      put16(d, sys::BODYLENGTH, int16_t(held - bottom));
    }
    b_->page_length = uint16_t(length);
    b_->page_width = uint16_t(width);
    b_->bottom_margin = uint16_t(bottom);
    b_->body_lines = uint16_t(length - bottom);
    b_->out_page_length = b_->page_length;
    b_->out_page_width = b_->page_width;
    b_->out_body_lines = b_->body_lines;
    std::strcpy(b_->output_dest, "Screen");
  }
  put16(d, sys::PRINTWIDTH, width);
  if (defaults) {
    for (uint16_t i = 0; i < 4; ++i)
      put_text(d, sys::CONAME + i * sys::kConameSize, field::fld_get(defaults, 2, uint16_t(18 + i)),
               sys::kConameSize - 1);
    put_text(d, sys::FONT, field::fld_get(defaults, 2, 50), 31);
    const char* size = field::fld_get(defaults, 2, 51);
    put16(d, sys::FONT_SIZE, size ? string::str_to_short(size) : 0);
  }
  d[sys::PAGE] = 1;
  char date[16] = {};
  string::str_day_to_mmddyyyy(g_->session_date, date);
  std::memcpy(b_->session_date, date, 8);
  put_text(d, sys::DATE, date, 8);
  put_text(d, sys::TIME, outside::string_time(), sys::DATAPRINTED - sys::TIME - 1);
  b_->loading = 1;
  if (b_->page_length) {
    const bool held = flag_word(p_, 2) & F2_BUSY;
    set_flag(p_, 2, F2_BUSY);
    outside::pout_select("D");
    if (!held) clear_flag(p_, 2, F2_BUSY);
  }
  b_->loading = 0;
  b_->file_handle = b_->extra_handle = -1;
  b_->minus_one = -1;
  b_->font_size = 12;
  b_->stop_state = 0;
  b_->resume = 0;
  char* font = reinterpret_cast<char*>(d + sys::FONT);
  if (!font[0]) {
    std::strcpy(font, "ARIAL");
  } else {
    string::str_upper(font);
    put32(d, sys::ENVIRONMENT, get32(d, sys::ENVIRONMENT) | 0x40);
  }
  if (std::strcmp(font, "COURIER NEW") == 0) p_->print_flags |= PRINT_FIXED_PITCH;
  else p_->print_flags &= ~PRINT_FIXED_PITCH;
  if (get16(d, sys::FONT_SIZE) == 0) put16(d, sys::FONT_SIZE, 12);
  put16(d, sys::CENTER, int16_t(width / 2));
  for (uint32_t off : {sys::SUBFIELD, sys::STACK, sys::COL, sys::MARGIN, sys::ROW}) put16(d, off, 0);
  b_->result_mmd = record::rec_new_buffer();
  put32(d, sys::RESULT_MMD,
        int32_t(m.token_for(reinterpret_cast<uint8_t*>(b_->result_mmd), sizeof(MMD))));
  put16(d, sys::DONE, 0);
  std::memset(d + sys::KEY, 0, 256);
  if (options_.find('Q') != std::string::npos)
    put32(d, sys::ENVIRONMENT, get32(d, sys::ENVIRONMENT) | 0x2);
  m.countdown = Machine::kPollEvery;
}

// Steps 24 and 25: _ARGS( from the elements after the name, then the
// opener's texts.
void Run::arguments() {
  uint8_t* d = b_->machine->data.data();
  uint32_t taken = 0;
  auto put_arg = [&](const char* s, size_t max) {
    if (taken < sys::kArgCount) put_text(d, sys::ARGS + taken++ * sys::kArgSize, s, max);
  };
  auto walk = [&](size_t from) {
    size_t i = from;
    while (i < sizeof cmd_ && uint8_t(cmd_[i]) == kMark) {
      const size_t start = ++i;
      while (i < sizeof cmd_ && cmd_[i] && uint8_t(cmd_[i]) != kMark) ++i;
      const size_t n = i - start;
      if (n == 2 && cmd_[start] == '-') continue;
      if (taken >= sys::kArgCount) continue;
      std::string e(cmd_ + start, n);
      put_arg(e.c_str(), sys::kArgSize - 1);
    }
  };
  if (cmd_[rest_]) walk(rest_);
  if (taken == 0 && cmd_[0] == '|') {
    for (char& c : cmd_)
      if (c == '|') c = char(kMark);
    walk(0);
  }
  PWS* o = p_->parent && p_->parent->ret_number[0] ? p_->parent : p_;
  auto hot = [&] {
    const uint16_t f = o->ret_flag;
    d[sys::HOTPRINT] |= uint8_t((f == 0 || (f & 1)) ? 1 : f);
  };
  char text[101];
  if (o->ret_number[0] && taken < sys::kArgCount) {
    std::memcpy(text, o->ret_number, 100);
    text[100] = 0;
    put_arg(text, 20);
    hot();
  }
  if (o->ret_name[0] && taken < sys::kArgCount) {
    std::memcpy(text, o->ret_name, 100);
    text[100] = 0;
    put_arg(text, 20);
    hot();
  }
  while (taken < sys::kArgCount) put_arg("", 0);
}

// Steps 26 to 28.
void Run::execute() {
  Machine& m = *b_->machine;
  m.pc = start_pc_;
  for (int i = 0; i < 10 && std::atomic_ref<uint8_t>(b_->stop_request).load() &&
                  std::atomic_ref<uint8_t>(b_->stop_ack).load();
       ++i)
    nucleus::pause_ms(10);
  m.stop = 0;
  m.run_error = false;
  b_->stop_state = 0;
  std::atomic_ref<uint8_t>(b_->stop_request).store(0);
  m.stop_request.store(0);
  m.sp = Machine::kStack;
  m.gsp = Machine::kGosub;
  ++b_->run_count;
  b_->db_walk = 0;
  uint8_t* d = m.data.data();
  put16(d, sys::DBAPL, int16_t(p_->database));
  put16(d, sys::DBACC, int16_t(g_->search_libs[2]));
  put16(d, sys::DBZAN, int16_t(g_->search_libs[0]));
  m.budget = test_hooks().budget;
  outside::ptr_enter();
  b_->nesting_marker[b_->nesting < 16 ? b_->nesting : 15] = 0;
  ++b_->nesting;
  add_under_lock(b_->active_runs, 1);
  m.countdown = 2;
  // A fault in the loop is reported and the run ends as any other.
  zan::guarded([&] { loop(p_, b_); });
  add_under_lock(b_->active_runs, -1);
  --b_->nesting;
  outside::ptr_leave();
  p_->run_running = 0;
}

// Step 30: free both run blocks unless the program is kept or still running.
void Run::release() {
  {
    zan::SpinGuard lock(g_->screen_lock, g_);
    if (b_ && b_->active_runs) return;
    std::atomic_ref<int16_t>(p_->use_count).store(int16_t(p_->use_count + 1), std::memory_order_release);
    if (b_) std::atomic_ref<uint16_t>(b_->active_runs).store(uint16_t(b_->active_runs + 1));
  }
  if (b_) {
    b_->end_waiter = 0;
    for (win::HANDLE e : b_->events)
      if (e) win::SetEvent(e);
  }
  nucleus::pause_ms(100);
  set_run_block(p_, nullptr);
  free_slot(p_, 0);
  free_slot(p_, 1);
  add_under_lock(p_->use_count, -1);
  outside::storehub_end_run();
  keyin::inp_flush();
  // A run ending during shutdown must not undo a later exit state.
  std::atomic_ref<int16_t> exit_state(g_->exit_state);
  int16_t two = 2;
  exit_state.compare_exchange_strong(two, 1);
  p_->run_word = 0;
}

void Run::go() {
  const bool worker = !(flag_word(p_, 9) & F9_CALLER_THREAD);
  const uint16_t keep = p_->run_keep;
  p_->run_keep = 0;
  if (!userdefs::usr_module_access(kSystemAreas)) {
    access_ = false;
    if (std::strcmp(p_->arg_text, "RUN_INI") != 0) return;
  }
  outside::storehub_init();
  outside::ini_G_printers();
  outside::seq_init();
  outside::rec_init();
  outside::look_init();
  outside::inp_begin_poll();
  set_flag(p_, 3, F3_PROGRAM_RUNS);
  clear_flag(p_, 3, F3_PROGRAMMATIC);
  if (worker) set_flag(p_, 7, F7_WORKER);
  p_->run_running = 0xFF;
  if (p_->scale_x == 0) p_->scale_x = p_->scale_y = 100;

  const bool in_memory = from_compiler();
  if (!in_memory) parse();
  bool ran = false;
  if (appended_ ? (reuse_ = true) : choose_and_load()) {
    if (std::atomic_ref<uint16_t>(g_->ktx_load_only).load() && !reuse_) {
      std::atomic_ref<uint16_t>(g_->ktx_load_only).store(0);
      clear_flag(p_, 3, F3_PROGRAM_RUNS);
      p_->run_running = 0;
      return;
    }
    arguments();
    execute();
    ran = true;
  }
  p_->run_running = 0;
  clear_flag(p_, 3, F3_PROGRAM_RUNS);
  std::atomic_ref<uint16_t>(g_->ktx_load_only).store(0);
  if (b_ && b_->statement_word) b_->statement_word = -1;
  if (keep == 0 && ran) release();
}

}  // namespace

void free_kept_blocks(PWS* q) {
  for (int i = 0; i < 2; ++i) free_slot(q, i);
  q->run_block = nullptr;
}

void thread_run(PWS* p) {
  GBL* g = gbl();
  // The start hand-shake of a worker: the caller waits for the pending bit.
  screen::scrn_select_pws(p);
  add_under_lock(p->use_count, 1);
  if (p->database == 0) p->database = g->search_libs[1];
  storehub::storehub_select(p->database);
  clear_flag(p, 10, F10_START_PENDING);
  {
    const bool worker = !(flag_word(p, 9) & F9_CALLER_THREAD);
    std::unique_ptr<zan::ThreadTraceSlot> own;
    if (worker) own = std::make_unique<zan::ThreadTraceSlot>(g);
    zan::Trace t(zan::TraceId::THREAD_RUN);
    Run(p, g).go();
  }
  add_under_lock(p->use_count, -1);
}

}  // namespace run
