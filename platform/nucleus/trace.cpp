// trace_setup: push a routine's trace id on the calling thread's trace stack.
// Another thread may dump the record meanwhile, so depth, step and the stack
// entries are stored through relaxed atomic references.
#include <atomic>
#include <win/kernel.h>
#include <zan/messages.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>

namespace nucleus {
namespace {
constexpr uint16_t kGetPws = 650;
constexpr uint16_t kOverflowDepth = 100;

using Word = std::atomic_ref<uint16_t>;
constexpr auto kRelaxed = std::memory_order_relaxed;

// Threads without a record trace here; nothing is stored on it.
TRACE_REC fallback_record = [] {
  TRACE_REC r{};
  r.shared = 1;
  return r;
}();

// Set while this thread gives the overflow message, whose own pushes must not
// give it again.
thread_local bool warning_overflow = false;
}  // namespace

TRACE_REC* trace_setup(uint16_t id) {
  GBL* g = gbl();
  TRACE_REC* r = nullptr;
  if (g && g->tls_trace) r = static_cast<TRACE_REC*>(win::TlsGetValue(g->tls_trace));

  uint16_t depth;
  if (!r) {
    r = &fallback_record;
    Word(r->depth).store(2, kRelaxed);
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

  if (g && depth >= kOverflowDepth && !warning_overflow) {
    std::atomic_ref<uint32_t> flags(g->sys_flags);
    if (!(flags.load() & SYS_STACK_OVERFLOWED)) {
      struct Warning {
        Warning() { warning_overflow = true; }
        ~Warning() { warning_overflow = false; }
      } warning;
      if (id != kGetPws) late::message(zan::MSG_IMPORTANT, "!!! Stack Overflow !!!");
      if (depth > kOverflowDepth + 3) {
        late::pause_ms(100);
        flags.fetch_or(SYS_STACK_OVERFLOWED);
      }
    }
  }
  return r;
}
}  // namespace nucleus
