// zantrace: append a trace stack to a text as routine names and positions.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <win/kernel.h>
#include <error/error.h>
#include "error_internal.h"

namespace error {
namespace {
void append(char* text, const char* s) { std::strcat(text, s); }

TRACE_REC* chosen_record(GBL* g) {
  if (g->trace_busy) {
    if (g->trace_slot >= 1 && g->trace_slot <= kThreadSlots) return g->threads[g->trace_slot - 1];
    if (g->trace_slot == 0) return g->trace_dump;
    return nullptr;
  }
  return g->tls_trace ? static_cast<TRACE_REC*>(win::TlsGetValue(g->tls_trace)) : nullptr;
}
}  // namespace

void zantrace(char* text) {
  GBL* g = gbl;
  if (!text || !g) return;
  g->trace_dumping = 1;
  TRACE_REC* r = chosen_record(g);
  if (r && g->trace_busy && r->step == kTraceFinished) {
    g->trace_dumping = 0;
    return;
  }
  if (!r) {
    g->trace_dumping = 0;
    append(text, "\r    No stack information.");
    return;
  }
  const uint16_t* stack = r->stack ? r->stack : r->entries;
  uint32_t capacity = r->capacity ? r->capacity : kTraceEntries;
  uint32_t stored = r->shared ? 0 : (r->depth < capacity ? r->depth : capacity) & ~1u;
  char line[80];
  for (uint32_t i = 0; i + 1 < stored; i += 2) {
    unsigned position = (i + 3 < stored) ? stack[i + 3] : r->step;
    std::snprintf(line, sizeof line, "\r    %s <%u>", trace_name(stack[i]), position);
    append(text, line);
  }
  std::snprintf(line, sizeof line, "\r    Position: %u, T: %u, E: %u", r->step, r->lib, r->entry);
  append(text, line);
  if (r->step == kTraceFinished) std::atomic_ref<uint32_t>(g->sys_flags).fetch_or(SYS_DUMPED_FINISHED);
  g->trace_dumping = 0;
}
}  // namespace error
