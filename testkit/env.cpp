/*
 * Sets up the global record, trace record and selected working context that code under test runs
 * against, and takes them down again. The global record is shared by the whole process, so
 * Environments must not overlap. Helpers query the recorded late calls and manage a temporary
 * directory.
 */
#include <testkit/env.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <win/kernel.h>
#include <nucleus/nucleus.h>
#include "globals_exports.h"
#include "screen_exports.h"

namespace testkit {
namespace {
// The descriptor pool, as the main program keeps it in its data.
MMD mmd_pool[kMmdPool];

// Allocated once and reused by each Environment, so repeated tests do not use up TLS slots.
uint32_t trace_slot() {
  static uint32_t slot = win::TlsAlloc();
  return slot;
}
}  // namespace

Environment::Environment() : gbl_(globals::gbl_get()) {
  // A fresh GBL; the module table stays, since the libraries stay loaded.
  win::HMODULE modules[zan::kModuleSlots];
  std::memcpy(modules, gbl_->modules, sizeof modules);
  std::memset(static_cast<void*>(gbl_), 0, sizeof(GBL));
  std::memcpy(gbl_->modules, modules, sizeof modules);

  // Must follow the memset, which would wipe the handle.
  gbl_->heap = win::HeapCreate(0, 0, 0);
  nucleus::mmd_install_pool(mmd_pool);
  gbl_->tls_trace = trace_slot();
  trace_ = std::make_unique<TRACE_REC>();
  trace_->stack = trace_->entries;
  // This reaches the calling thread only; another thread needs its own ThreadTrace.
  win::TlsSetValue(gbl_->tls_trace, trace_.get());

  pws_ = screen::scrn_new_pws(nullptr);
  std::strcpy(pws_->screen_name, "TEST");
  screen::scrn_select_pws(pws_);

  late::set_intercept(true);
  late::clear_recorded();
}

Environment::~Environment() {
  late::set_intercept(false);
  late::clear_recorded();
  screen::scrn_select_pws(nullptr);
  // Free every working context a test left behind.
  while (gbl_->pws_list) {
    // Always the list head: the loop ends only if scrn_free_pws unlinks it.
    PWS* p = gbl_->pws_list;
    p->use_count = 0;
    p->working = 1;
    screen::scrn_free_pws(p, 0);
  }
  // Members are destroyed after this body, so the slot is cleared before trace_ goes.
  win::TlsSetValue(gbl_->tls_trace, nullptr);
  win::HeapDestroy(gbl_->heap);
  gbl_->heap = nullptr;
}

ThreadTrace::ThreadTrace() {
  rec_.stack = rec_.entries;
  GBL* g = globals::gbl_get();
  win::TlsSetValue(g->tls_trace, &rec_);
}

// Must run on the thread that constructed it, since the slot's value is per thread.
ThreadTrace::~ThreadTrace() { win::TlsSetValue(globals::gbl_get()->tls_trace, nullptr); }

std::vector<late::Call> late_calls() { return late::recorded(); }

std::vector<late::Call> late_calls(const std::string& name) {
  std::vector<late::Call> out;
  for (auto& c : late::recorded())
    if (c.name == name) out.push_back(c);
  return out;
}

// Counts exact matches of the second argument: "Saved" does not count "Saved.".
size_t message_count(const std::string& text) {
  size_t n = 0;
  for (auto& c : late::recorded())
    if (c.name == "message" && c.args.size() == 2 && c.args[1] == text) ++n;
  return n;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zantest-XXXXXX").string();
  // mkdtemp overwrites the X's in place, hence the writable string.
  char* made = mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("cannot make a temporary directory");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testkit
