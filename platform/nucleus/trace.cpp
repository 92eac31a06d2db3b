// trace_setup: push a routine's trace id on the calling thread's trace stack
// (the push itself is in trace_push.h), and warn once when the stack grows
// too deep.
#include <atomic>
#include <win/kernel.h>
#include <zan/messages.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include "attached.h"
#include "trace_push.h"

namespace nucleus {
namespace trace_internal {
namespace {
constexpr uint16_t kGetPws = 650;

// Set while this thread gives the overflow message, whose own pushes must not
// give it again.
thread_local bool warning_overflow = false;
}  // namespace

TRACE_REC fallback_record = [] {
  TRACE_REC r{};
  r.shared = 1;
  return r;
}();

void overflowed(GBL* g, uint16_t id, uint16_t depth) {
  if (warning_overflow) return;
  if (zan::test_bits(g->sys_flags, SYS_STACK_OVERFLOWED)) return;
  struct Warning {
    Warning() { warning_overflow = true; }
    ~Warning() { warning_overflow = false; }
  } warning;
  if (id != kGetPws) late::message(zan::MSG_IMPORTANT, "!!! Stack Overflow !!!");
  if (depth > kOverflowDepth + 3) {
    pause_ms(100);
    zan::set_bits(g->sys_flags, SYS_STACK_OVERFLOWED);
  }
}
}  // namespace trace_internal

TRACE_REC* trace_setup(uint16_t id) { return trace_internal::push(attached_gbl, id); }
}  // namespace nucleus
