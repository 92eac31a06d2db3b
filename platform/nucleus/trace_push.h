// The push of trace_setup, inline for the kernel's own hot routines (getmod,
// fremod): they push through it and hand the record to zan::Trace, which pops
// as usual. Another thread may dump the record meanwhile, so depth, step and
// the stack entries are stored through relaxed atomic references.
#pragma once
#include <atomic>
#include <win/kernel.h>
#include <zan/records.h>
#include <zan/trace_ids.h>

namespace nucleus::trace_internal {

constexpr uint16_t kOverflowDepth = 100;

// Threads without a record trace here; nothing is stored on it but its depth.
extern TRACE_REC fallback_record;

// The stack overflow warning, for a push that reached kOverflowDepth.
void overflowed(GBL* g, uint16_t id, uint16_t depth);

inline TRACE_REC* push(GBL* g, uint16_t id) {
  using Word = std::atomic_ref<uint16_t>;
  constexpr auto kRelaxed = std::memory_order_relaxed;
  TRACE_REC* r = nullptr;
  if (g && g->tls_trace) r = static_cast<TRACE_REC*>(win::TlsGetValue(g->tls_trace));

  uint16_t depth;
  if (!r) {
    // Shared by every thread without a record: stored to only when it reads
    // otherwise, so that such threads do not contend for its line.
    r = &fallback_record;
    if (Word(r->depth).load(kRelaxed) != 2) Word(r->depth).store(2, kRelaxed);
    depth = 2;
  } else {
    uint16_t* stack = trace_stack(r);
    depth = Word(r->depth).load(kRelaxed);
    if (uint32_t(depth) + 1 < trace_capacity(r)) {
      Word(stack[depth]).store(id, kRelaxed);
      Word(stack[depth + 1]).store(Word(r->step).load(kRelaxed), kRelaxed);
    }
    depth = static_cast<uint16_t>(depth + 2);
    Word(r->depth).store(depth, kRelaxed);
  }
  if (g && depth >= kOverflowDepth) [[unlikely]]
    overflowed(g, id, depth);
  return r;
}

inline TRACE_REC* push(GBL* g, zan::TraceId id) { return push(g, static_cast<uint16_t>(id)); }

}  // namespace nucleus::trace_internal
