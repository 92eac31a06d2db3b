// RUNTILE: the run-time's side of the foreign call. An instruction names a
// library by number and a routine by ordinal; the first execution finds the
// library through its tile record, loads it and keeps the export in a
// process-wide table whose token it writes into the instruction.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <ktx/machine.h>
#include <ktx/run_block.h>
#include <nucleus/tile.h>
#include <nucleus/trace.h>
#include <zan/messages.h>
#include "error_exports.h"
#include "run_exports.h"
#include "screen_exports.h"
#include "run_internal.h"

namespace run {
namespace {

constexpr uint32_t kLibraryBits = 0x1FFF, kCarried = 0x2000;

// Resolved exports; token t is entry t - 1. Entries are never removed: the
// libraries stay mapped (RTLD_NODELETE), so an entry stays valid.
struct Resolved {
  uint16_t lib, ordinal;
  const zan::ExportEntry* entry;
  std::string library;
};
std::mutex table_lock;
std::deque<Resolved> resolved;
std::map<uint32_t, uint32_t> token_of;  // lib << 16 | ordinal

const Resolved* by_token(uint32_t token) {
  std::lock_guard lock(table_lock);
  return token && token <= resolved.size() ? &resolved[token - 1] : nullptr;
}
uint32_t add(uint16_t lib, uint16_t ordinal, const zan::ExportEntry* entry, const char* library) {
  std::lock_guard lock(table_lock);
  const uint32_t key = uint32_t(lib) << 16 | ordinal;
  if (auto it = token_of.find(key); it != token_of.end() && resolved[it->second - 1].entry == entry)
    return it->second;
  resolved.push_back(Resolved{lib, ordinal, entry, library ? library : ""});
  const uint32_t token = uint32_t(resolved.size());
  token_of[key] = token;
  return token;
}

void* cached(GBL* g, uint32_t lib) {
  if (lib == 0 || lib >= uint32_t(kDllCache)) return nullptr;
  return std::atomic_ref<win::HMODULE>(g->dll_cache[lib]).load(std::memory_order_acquire);
}

// The library, its call in progress, in the thread's trace record.
class CallMark {
 public:
  CallMark(TRACE_REC* rec, PWS* p, uint16_t lib, uint16_t entry) : rec_(rec), p_(p) {
    if (!rec_->shared) {
      std::atomic_ref<uint16_t>(rec_->lib).store(lib, std::memory_order_relaxed);
      std::atomic_ref<uint16_t>(rec_->entry).store(entry, std::memory_order_relaxed);
    }
    set_flag(p_, 11, F11_FOREIGN_CALL);
    clear_flag(p_, 5, F5_CLEARED_BY_CALL);
  }
  // Also when a fault abandons the call.
  ~CallMark() {
    clear_flag(p_, 11, F11_FOREIGN_CALL);
    if (!rec_->shared) {
      std::atomic_ref<uint16_t>(rec_->lib).store(0, std::memory_order_relaxed);
      std::atomic_ref<uint16_t>(rec_->entry).store(0, std::memory_order_relaxed);
    }
  }
  CallMark(const CallMark&) = delete;
  CallMark& operator=(const CallMark&) = delete;

 private:
  TRACE_REC* rec_;
  PWS* p_;
};

}  // namespace

ktx::ForeignExport foreign_resolve(ktx::Machine& m, uint32_t* words) {
  zan::Trace t(zan::TraceId::RUNTILE);
  GBL* g = gbl();
  const uint32_t named = words[2] & kLibraryBits;
  if (named && cached(g, named)) {
    const Resolved* r = by_token(words[3]);
    if (r && r->lib == named) return {r->entry, r->library.c_str()};
  }
  t.at(4);
  const uint32_t lib = named ? named : words[3];
  const uint16_t ordinal = uint16_t(words[4] & kLibraryBits);
  char name[40] = "";
  const zan::ExportEntry* entry = nullptr;
  const zan::ExportTable* table = nullptr;
  if (void* h = cached(g, lib)) {
    // Loaded before: a missing ordinal is not searched for again.
    table = nucleus::library_exports(h);
    entry = zan::find_export(table, ordinal);
  } else if (lib < uint32_t(kDllCache)) {
    t.at(5);
    if (void* h = nucleus::load_tile_library(uint16_t(lib), name)) {
      table = nucleus::library_exports(h);
      entry = zan::find_export(table, ordinal);
    }
  }
  if (!entry) {
    t.at(8);
    if (table && table->library) std::snprintf(name, sizeof name, "%s", table->library);
    const std::string text = "DLL library not found (" + std::string(name) + ").";
    error::message(zan::MSG_TRACE, text.c_str());
    m.run_error = true;
    m.stop = 1;
    return {};
  }
  t.at(9);
  const uint32_t token = add(uint16_t(lib), ordinal, entry, table ? table->library : "");
  words[2] = lib | ((words[4] | words[2]) & kCarried);
  words[3] = token;
  return {entry, by_token(token)->library.c_str()};
}

bool foreign_invoke(PWS* p, RUN_BLOCK* b, ktx::Machine& m, const zan::ExportEntry& e,
                    const uint32_t* words, const zan::ExportValue* args, int count,
                    zan::ExportValue* result) {
  zan::Trace t(zan::TraceId::RUNTILE);
  t.at(12);
  b->stop_state = 0;
  bool made;
  {
    CallMark mark(t.record(), p, uint16_t(words[2] & kLibraryBits), uint16_t(words[4] & kLibraryBits));
    made = e.invoke(e.function, args, count, result);
  }
  t.at(13);
  m.stop = uint32_t(uint8_t(b->stop_state));
  b->stop_state = 0;
  return made;
}

bool buffer_is_record(PWS* p) { return flag_word(p, 5) & F5_BUFFER_IS_RECORD; }

void set_buffer_is_record(uint16_t flag) {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  if (!p) return;
  if (flag) set_flag(p, 5, F5_BUFFER_IS_RECORD);
  else clear_flag(p, 5, F5_BUFFER_IS_RECORD);
}

}  // namespace run
