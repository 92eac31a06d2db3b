/*
 * The constructor fills the shared GBL with a heap, a descriptor pool, a trace slot and a current
 * PWS. The destructor then takes down all but the pool in reverse order, with the heap last.
 */
#include <workload/runtime.h>

#include <cstring>
#include <win/kernel.h>
#include <nucleus/nucleus.h>
#include "globals_exports.h"
#include "screen_exports.h"

namespace workload {
namespace {
// The descriptor pool, kept in the program's data as the main program keeps it.
MMD mmd_pool[kMmdPool];
}  // namespace

Runtime::Runtime(const char* screen_name) : gbl_(globals::gbl_get()) {
  gbl_->heap = win::HeapCreate(0, 0, 0);
  nucleus::mmd_install_pool(mmd_pool);
  gbl_->tls_trace = win::TlsAlloc();
  trace_ = std::make_unique<TRACE_REC>();
  trace_->stack = trace_->entries;
  win::TlsSetValue(gbl_->tls_trace, trace_.get());

  pws_ = screen::scrn_new_pws(nullptr);
  if (pws_) {
    std::strncpy(pws_->screen_name, screen_name ? screen_name : "", sizeof pws_->screen_name - 1);
    screen::scrn_select_pws(pws_);
  }
}

Runtime::~Runtime() {
  screen::scrn_select_pws(nullptr);
  screen::scrn_free_pws(pws_, 0);
  // `trace_` is destroyed only after this body has run, so the slot stops pointing at the record
  // before its memory goes.
  win::TlsSetValue(gbl_->tls_trace, nullptr);
  win::TlsFree(gbl_->tls_trace);
  win::HeapDestroy(gbl_->heap);
  gbl_->heap = nullptr;
}

}  // namespace workload
