// zantrace: append a trace stack to a text as routine names and positions,
// under a guard: a fault while dumping ends the dump quietly.
// The record may be another thread's, pushed and popped while it is read:
// its depth is read once, and every field through a relaxed atomic reference.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <win/kernel.h>
#include <nucleus/guard.h>
#include <error/error.h>
#include "error_internal.h"

namespace error {
namespace {
void append(char* text, const char* s) { std::strcat(text, s); }

// A relaxed atomic read. The builtin, not std::atomic_ref: a fault of the
// load must travel to the dump's guard, and atomic_ref's noexcept load would
// end the process instead.
uint16_t read(const uint16_t& word) { return __atomic_load_n(&word, __ATOMIC_RELAXED); }

TRACE_REC* chosen_record(GBL* g) {
  if (g->trace_busy) {
    if (g->trace_slot >= 1 && g->trace_slot <= kThreadSlots) return g->threads[g->trace_slot - 1];
    if (g->trace_slot == 0) return g->trace_dump;
    return nullptr;
  }
  return g->tls_trace ? static_cast<TRACE_REC*>(win::TlsGetValue(g->tls_trace)) : nullptr;
}

// Marks a dump in progress for its scope.
class Dumping {
 public:
  explicit Dumping(GBL* g) : flag_(g->trace_dumping) { flag_.store(1); }
  ~Dumping() { flag_.store(0); }
  Dumping(const Dumping&) = delete;
  Dumping& operator=(const Dumping&) = delete;

 private:
  std::atomic_ref<int16_t> flag_;
};

void dump(GBL* g, char* text) {
  TRACE_REC* r = chosen_record(g);
  if (!r) {
    append(text, "\r    No stack information.");
    return;
  }
  if (g->trace_busy && read(r->step) == kTraceFinished) return;

  const uint16_t* stack = trace_stack(r);
  const uint32_t capacity = trace_capacity(r);
  const uint32_t depth = read(r->depth);
  const uint32_t stored = r->shared ? 0 : (depth < capacity ? depth : capacity) & ~1u;
  const uint16_t step = read(r->step);
  char line[80];
  for (uint32_t i = 0; i + 1 < stored; i += 2) {
    unsigned position = (i + 3 < stored) ? read(stack[i + 3]) : step;
    std::snprintf(line, sizeof line, "\r    %s <%u>", trace_name(read(stack[i])), position);
    append(text, line);
  }
  std::snprintf(line, sizeof line, "\r    Position: %u, T: %u, E: %u", step, read(r->lib), read(r->entry));
  append(text, line);
  if (step == kTraceFinished) set_bits(g->sys_flags, SYS_DUMPED_FINISHED);
}
}  // namespace

// The mark spans the guard, so that the crash handler sees a fault inside the
// dump and passes it over.
void zantrace(char* text) {
  GBL* g = gbl;
  if (!text || !g) return;
  Dumping dumping(g);
  zan::guarded([&] { dump(g, text); }, trap);
}

void guarded_trace(char* text) { zantrace(text); }
}  // namespace error
