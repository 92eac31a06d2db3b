// Library attach, the compiler block of a context, the pane and the waits,
// code words, and the late import of the code generator.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <nucleus/late.h>
#include <win/kernel.h>
#include <zan/keys.h>
#include <zan/library.h>
#include <zan/messages.h>
#include "basic_exports.h"
#include "basic_internal.h"
#include "error_exports.h"
#include "globals_exports.h"
#include "keyin_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "textfiles_exports.h"

namespace basic {

// Gives the compiler its common ground: text helpers, the way from a thread to its compiler block,
// pane output, key waits and the writing of code words. attach() fetches the GBL when the library
// loads; current() goes from the calling thread's context to the block in that context's slot,
// made on first use. Messages pass through say(), which test hooks can divert, and code words
// through emit(), while code_room() asks for more space before the present one runs out.
std::string upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

std::string trim_left(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && blank(s[a])) ++a;
  while (b > a && blank(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool starts_nocase(const std::string& s, const char* word) {
  const size_t n = std::strlen(word);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(uint8_t(s[i])) != word[i]) return false;
  return true;
}

namespace {
GBL* attached_gbl = nullptr;

__attribute__((constructor)) void attach() {
  if (attached_gbl) return;
  attached_gbl = globals::gbl_get();
  zan::register_module(attached_gbl, zan::MOD_BASIC, reinterpret_cast<const void*>(&attach));
}
}  // namespace

// Until the constructor above has run, the GBL is fetched directly.
GBL* gbl() { return attached_gbl ? attached_gbl : globals::gbl_get(); }

PWS* current_pws() {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  return p;
}

KTX_COMPILER* compiler_of(PWS* p) {
  if (!p) return nullptr;
  GBLOCK*& slot = p->gblocks[zan::GB_BASIC];
  // The memory is zeroed, so a new block starts with no spaces, pane or mode. A context without a
  // heap gets null.
  if (!slot && p->heap) {
    slot = static_cast<GBLOCK*>(win::HeapAlloc(p->heap, win::HEAP_ZERO_MEMORY, sizeof(KTX_COMPILER)));
    error::version_error("15.0(B)", "BASIC");
  }
  return reinterpret_cast<KTX_COMPILER*>(slot);
}

KTX_COMPILER* current() {
  // Stands in when the thread has no context, so callers need no null test; all such threads share
  // this one block.
  static KTX_COMPILER none{};
  KTX_COMPILER* k = compiler_of(current_pws());
  return k ? k : &none;
}

TestHooks& test_hooks() {
  static TestHooks hooks;
  return hooks;
}

void say(KTX_COMPILER* k, const std::string& text) { say(k, text, text); }

void say(KTX_COMPILER* k, const std::string& text, const std::string& logged) {
  const TestHooks& h = test_hooks();
  if (h.pane) h.pane(h.ctx, text.c_str());
  else if (k->pane) error::message_window(k->pane, text.c_str());
  if (k->batch && k->log_file > 0) textfiles::seq_write_line(k->log_file, logged.c_str(), 80);
}

void report(KTX_COMPILER* k, const std::string& text) {
  say(k, text);
  set_busy(k, 1);
}

void wait_key(KTX_COMPILER* k, bool allow_quit) { mw_wait(k->pane, allow_quit ? 1 : 0); }

void mw_wait(uint16_t pane, uint16_t allow_quit) {
  KTX_COMPILER* k = current();
  gbl()->call_args[0] = 1;
  const char* text = allow_quit ? "Press {[Enter]} to continue, or {Q} to quit." : "Press {[Enter]} to continue.";
  const TestHooks& h = test_hooks();
  if (h.pane) h.pane(h.ctx, text);
  else if (pane) error::message_window(pane, text);
  for (;;) {
    const uint16_t key = h.key ? h.key(h.ctx) : keyin::inp_get_key();
    if (key == zan::kEnter) return;
    if (key == 'Q' || key == 'q') {
      k->quit = 1;
      return;
    }
    if (key == 0xFFFF) return;  // no keys left (a scripted wait ran dry)
  }
}

void code_room(KTX_COMPILER* k) {
  // pc is the index of the last word written, so (pc + 1) * 4 is the bytes in use. With code_size
  // 4000 the threshold is 3800: pc 949 still passes, pc 950 gives 3804 and asks for space.
  if (k->state && k->options && int64_t(k->state->pc + 1) * 4 > k->options->code_size - 200) vspaceerr(1);
}

void emit(KTX_COMPILER* k, uint32_t word) {
  if (!k->code_space) return;
  // Words may run 100 bytes past code_size, so the space needs that much spare. For 4000 the limit
  // is 1025 and the last index written 1024; later words are dropped and pc stays.
  const int32_t limit = (k->options->code_size + 100) / 4;
  if (k->state->pc + 1 >= limit) return;  // a failed growth: nothing past the spare room
  k->code[++k->state->pc] = word;
}

bool cg_compile(char* text, uint16_t flags) {
  static late::Import<void(char*, uint16_t)> imp("codegen", 1, "cg_compile");
  if (auto* f = imp.target()) {
    f(text, flags);
    return true;
  }
  imp.record({text ? text : "", std::to_string(flags)});
  return false;
}

uint64_t dictionary_id(uint16_t db, const std::string& name, uint16_t kind) {
  GBL* g = gbl();
  if (db == 0 || db > kDatabases || !g->dd_by_name[db]) return 0;
  std::string n = name.substr(0, 30);
  for (char& c : n) c = char(std::toupper(uint8_t(c)));
  // Key layout: 30 bytes of name, zero-filled, then the two-byte kind. The search puts the key it
  // found back here, which may be a different one, hence the comparison afterwards.
  uint8_t key[64] = {};
  std::memcpy(key, n.data(), n.size());
  std::memcpy(key + 30, &kind, 2);
  const uint64_t id = record::rec_find_from(db, g->dd_by_name[db], key);
  if (!id) return 0;
  uint16_t found;
  std::memcpy(&found, key + 30, 2);
  if (found != kind || std::strncmp(reinterpret_cast<char*>(key), n.c_str(), 30) != 0 ||
      (n.size() < 30 && key[n.size()] != 0))
    return 0;
  return id;
}

void spare1() {}
void spare2() {}

void close_compil() {
  KTX_COMPILER* k = current();
  for (MMD** m : {&k->code_space, &k->label_space, &k->vardef_space, &k->labelref_space, &k->line_buffer})
    free_space(*m);
  // Cleared with the spaces, so that nothing writes through an address in freed memory.
  k->code = nullptr;
  k->vardefs = nullptr;
  k->mode = 0;
}

}  // namespace basic
