// LINE under an active debugger: breakpoints, conditions run as snippets,
// watches evaluated, and the wait for the debugger's command.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>
#include <ktx/machine.h>
#include <ktx/run_block.h>
#include <nucleus/trace.h>
#include <zan/spin.h>
#include "nucleus_exports.h"
#include "outside.h"
#include "run_internal.h"

namespace run {
namespace {

namespace sys = ktx::sys;

constexpr int kEntries = 100;

// Debugger commands after a stop.
enum : uint16_t { kStopNext = 2, kStep = 3, kGo = 4, kGoOn = 5, kStepOut = 6, kLeave = 7 };

const uint16_t* words(const MMD* t) { return reinterpret_cast<const uint16_t*>(t->data); }

struct Snippet {
  int index;
  std::string code;
};

// The compiled code of each used entry of a condition or watch table, copied
// under the block's lock so that the debugger may change the table meanwhile.
std::vector<Snippet> snippets(RUN_BLOCK* b, MMD* RUN_BLOCK::*table, int per) {
  std::vector<Snippet> out;
  zan::SpinGuard guard(b->debug_lock, gbl());
  const MMD* t = b->*table;
  if (!t) return out;
  for (int i = 0; i < kEntries; ++i) {
    const uint16_t* e = words(t) + i * per;
    if (e[0] == 0) break;
    if (e[0] < 2) continue;
    out.push_back({i, std::string(t->data + e[1], e[0] - 2u)});
  }
  return out;
}

bool at_breakpoint(RUN_BLOCK* b, uint32_t line) {
  zan::SpinGuard guard(b->debug_lock, gbl());
  if (!b->breakpoints) return false;
  const uint16_t* t = words(b->breakpoints);
  if (t[kTemporary] && t[kTemporary] == line) return true;
  for (int i = 0; i < kPlain && t[i]; ++i)
    if (t[i] == line) return true;
  return false;
}

void point_texts(RUN_BLOCK* b, ktx::Machine& m) {
  b->this_data = m.data.data() + sys::THIS_DATA;
  b->this_field = m.data.data() + sys::THIS_FIELD;
}

int16_t breakpoint_word(const ktx::Machine& m) {
  int16_t v;
  std::memcpy(&v, m.data.data() + sys::BREAKPOINT, 2);
  return v;
}

// Each condition runs as a snippet; one that sets _BREAKPOINT stops here,
// and tells the debugger once until it stops holding.
void run_conditions(PWS* p, RUN_BLOCK* b, ktx::Machine& m) {
  for (const Snippet& c : snippets(b, &RUN_BLOCK::conditions, kConditionWords)) {
    run_snippet(p, b, c.code.data(), uint32_t(c.code.size()));
    const bool holds = breakpoint_word(m) != 0;
    if (holds) std::memset(m.data.data() + sys::BREAKPOINT, 0, 2);
    bool first = false;
    {
      zan::SpinGuard guard(b->debug_lock, gbl());
      if (!b->conditions) return;
      uint16_t* e = reinterpret_cast<uint16_t*>(b->conditions->data) + c.index * kConditionWords;
      if (e[0] == 0) continue;
      first = holds && e[2] == 0;
      e[2] = holds ? 1 : 0;
    }
    if (first) {
      outside::dbg_watch_hit(uint16_t(c.index));
      b->stop_at_line = 1;
      point_texts(b, m);
    }
  }
}

// Watch i's print output lands in element i of the watch output.
void run_watches(PWS* p, RUN_BLOCK* b) {
  const uint16_t saved = b->watch_subfield;
  for (const Snippet& w : snippets(b, &RUN_BLOCK::watches, kWatchWords)) {
    b->watch_subfield = uint16_t(w.index + 1);
    run_snippet(p, b, w.code.data(), uint32_t(w.code.size()));
  }
  b->watch_subfield = saved;
}

}  // namespace

bool debug_line(PWS* p, RUN_BLOCK* b, ktx::Machine& m, uint32_t line) {
  GBL* g = gbl();
  // A snippet's own lines (a condition or watch compiled for debugging)
  // neither stop nor run the snippets again.
  if (b->snippet_mode || !zan::test_bits(g->sys_flags, SYS_DEBUGGER)) return true;
  zan::Trace t(zan::TraceId::RUNCODE);
  t.at(23);
  if (b->single_step == 1) {
    b->single_step = 0;
    b->stop_at_line = 1;
  }
  if (!b->stop_at_line && at_breakpoint(b, line)) {
    b->stop_at_line = 1;
    point_texts(b, m);
  }
  run_conditions(p, b, m);
  if (!b->stop_at_line && !zan::test_bits(g->sys_flags, SYS_LOGGED_SERIOUS)) return true;
  zan::clear_bits(g->sys_flags, SYS_LOGGED_SERIOUS);
  b->this_field = nullptr;
  run_watches(p, b);

  // Wait for the debugger's command; a stop request or an exit ends the wait.
  std::atomic_ref<uint32_t> waiting(b->debug_wait_line);
  std::atomic_ref<uint16_t>(b->debug_command).store(0);
  waiting.store(line, std::memory_order_release);
  outside::dbg_line(line);
  while (waiting.load(std::memory_order_acquire) != 0) {
    if (stop_wanted(b, g)) {
      waiting.store(0);
      m.countdown = 1;  // the poll takes the request next
      return true;
    }
    nucleus::pause_ms(10);
  }
  if (!zan::test_bits(g->sys_flags, SYS_DEBUGGER)) return false;
  m.data[sys::BREAKPOINT] = 0;
  if (m.stop > 0) return false;
  b->single_step = 0;
  switch (std::atomic_ref<uint16_t>(b->debug_command).load()) {
    case kStopNext: b->stop_at_line = 1; break;
    case kStep: b->single_step = 1; break;
    case kStepOut: b->single_step = 2; break;
    case kGo: case kGoOn: b->stop_at_line = 0; break;
    case kLeave: return false;
    default: break;
  }
  point_texts(b, m);
  return true;
}

}  // namespace run
