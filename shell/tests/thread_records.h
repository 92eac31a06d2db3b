// What the shell's tests look for in GBL.threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <zan/records.h>

namespace shelltest {

// True while a record whose first trace id is `id` is registered.
inline bool registered(GBL* g, uint16_t id) {
  for (TRACE_REC*& slot : g->threads) {
    TRACE_REC* r = std::atomic_ref<TRACE_REC*>(slot).load();
    if (r && std::atomic_ref<uint16_t>(r->depth).load() >= 1 && std::atomic_ref<uint16_t>(trace_stack(r)[0]).load() == id)
      return true;
  }
  return false;
}

}  // namespace shelltest
