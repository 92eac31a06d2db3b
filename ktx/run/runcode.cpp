// runcode: the instruction loop of the context's loaded program, with what
// the machine asks of its surroundings: messages, print lines, the output and
// statement run-times, and the poll every 1000 instructions.
#include <cstring>
#include <ktx/machine.h>
#include <nucleus/trace.h>
#include <win/kernel.h>
#include <win/sync.h>
#include <win/system.h>
#include <zan/keys.h>
#include <zan/spin.h>
#include "error_exports.h"
#include "keyin_exports.h"
#include "ledgerkit_exports.h"
#include "nucleus_exports.h"
#include "outside.h"
#include "run_exports.h"
#include "run_internal.h"
#include "screen_exports.h"
#include "string_exports.h"

namespace run {
namespace {

using ktx::Machine;
namespace sys = ktx::sys;

constexpr uint32_t kNoKeyPoll = 0x20;

struct Surroundings {
  PWS* p;
  RUN_BLOCK* b;
  GBL* g;
  bool line_tracking = false, decided = false;
};

// The block's copy of the machine's state, for the outside run-times.
void to_block(const Machine& m, RUN_BLOCK* b) {
  b->operand_type = uint16_t(m.type);
  b->x = m.x;
  b->y = m.y;
  b->pc = m.pc;
  b->stop_state = int8_t(m.stop);
  b->stack_index = m.sp;
  b->gosub_index = m.gsp;
  std::memcpy(b->stack, m.stack, sizeof b->stack);
  std::memcpy(b->gosub, m.gosub, sizeof b->gosub);
  b->error_trap = m.error_trap;
  b->paging = m.paging;
}
void from_block(Machine& m, const RUN_BLOCK* b) {
  m.pc = b->pc;
  m.stop = uint32_t(uint8_t(b->stop_state));
  if (b->stack_index <= Machine::kStack) m.sp = b->stack_index;
  if (b->gosub_index <= Machine::kGosub) m.gsp = b->gosub_index;
  std::memcpy(m.stack, b->stack, sizeof b->stack);
  std::memcpy(m.gosub, b->gosub, sizeof b->gosub);
  m.paging = b->paging;
}

void on_message(void*, uint32_t flags, const char* text) { error::message(flags, text); }

void on_print(void* ctx, const char* line) {
  RUN_BLOCK* b = static_cast<Surroundings*>(ctx)->b;
  // A snippet's lines are the watch output the debugger reads.
  if (b->snippet_mode) {
    if (b->watch_subfield) watch_print(b, line);
  } else {
    nucleus::outtrm(0, 0, line);
  }
  outside::dbg_print(line);
}

// The opcode whose statement run-time a routine is; 0 for none.
int statement_opcode(const char* routine) {
  static constexpr struct {
    const char* name;
    int op;
  } kStatements[] = {
      {"rt_op37", ktx::OP_STMT37},   {"rt_op47", ktx::OP_STMT47},   {"rt_op95", ktx::OP_STMT95},
      {"rt_op105", ktx::OP_STMT105}, {"rt_op108", ktx::OP_STMT108}, {"rt_op109", ktx::OP_STMT109},
      {"rt_op110", ktx::OP_STMT110}, {"rt_op111", ktx::OP_STMT111},
  };
  for (const auto& s : kStatements)
    if (std::strcmp(routine, s.name) == 0) return s.op;
  return 0;
}

void on_outside(void* ctx, Machine& m, const char* routine, int32_t a, int32_t b) {
  auto* s = static_cast<Surroundings*>(ctx);
  if (std::strcmp(routine, "MessageBeep") == 0) {
    win::MessageBeep(uint32_t(a));
  } else if (std::strcmp(routine, "xtcrt") == 0) {
    nucleus::xtcrt(a, b);
  } else if (std::strcmp(routine, "pout_control") == 0) {
    outside::pout_control(s->p->database, uint16_t(b));
  } else if (std::strcmp(routine, "pout_start") == 0) {
    outside::pout_start(a, b);
  } else {
    // Statement and output opcodes: the outside run-time reads and moves the
    // block's state; while it does not exist the run stops.
    to_block(m, s->b);
    const bool done = std::strcmp(routine, "pout_op104") == 0
                          ? outside::pout_op104()
                          : outside::rt_op(statement_opcode(routine));
    from_block(m, s->b);
    if (!done) m.fail("KTX statement not supported");
  }
}

bool cancel_key(uint16_t k) { return k == 'C' || k == 'c'; }

// The poll every 1000 instructions.
void on_poll(void* ctx, Machine& m) {
  auto* s = static_cast<Surroundings*>(ctx);
  PWS* p = s->p;
  RUN_BLOCK* b = s->b;
  clear_flag(p, 10, F10_CLEARED_AT_POLL);
  if ((flag_word(p, 2) | flag_word(p, 1)) & F2_CLOSE_REQUEST) {
    m.stop = 2;
    return;
  }
  int32_t env;
  std::memcpy(&env, m.data.data() + sys::ENVIRONMENT, 4);
  if (!(env & kNoKeyPoll) && keyin::inp_key_waiting()) {
    to_block(m, b);
    if (!outside::rt_break()) {
      // Until the statement run-time exists: Escape stops, other keys are dropped.
      if (keyin::inp_get_key() == zan::kEsc) b->stop_state = 1;
    }
    m.stop = uint32_t(uint8_t(b->stop_state));
    outside::inp_begin_poll();
    if (m.stop > 0 && m.stop != 3) return;
  }
  if (m.stop > 0) return;
  if (!s->decided) {
    s->decided = true;
    int32_t line;
    std::memcpy(&line, m.data.data() + sys::LINE_NUMBER, 4);
    s->line_tracking = line != 0;
  }
  if (s->line_tracking) {
    int32_t line;
    std::memcpy(&line, m.data.data() + sys::LINE_NUMBER, 4);
    std::atomic_ref<uint32_t>(s->g->ktx_line).store(uint32_t(line), std::memory_order_relaxed);
  }
  const uint8_t request = std::atomic_ref<uint8_t>(b->stop_request).exchange(0);
  if (request || std::atomic_ref<int16_t>(s->g->exit_state).load() == 1)
    m.stop_request.store(request == kStopKeepingDone ? Machine::kStopKeepingDone : 1);
  if (b->cancel_button && cancel_key(outside::inp_last_key())) {
    m.stop = 1;
    b->break_reason = 2;
    return;
  }
  // Cross-thread requests: let this thread's input wait go while the screen
  // library carries out its display requests.
  const uint32_t me = win::GetCurrentThreadId();
  if ((flag_word(p, 12) & F12_RELEASE_INPUT) && p->input_wait && p->input_thread == me) {
    clear_flag(p, 12, F12_RELEASE_INPUT);
    p->input_wait = 0;
    nucleus::pause_ms(1);
    while (screen::scrn_pending(p) > 0) nucleus::pause_ms(1);
  }
  if (flag_word(p, 12) & F12_DRILL_DOWN) {
    bool took = false;
    if (p->input_wait && p->input_thread == me) {
      p->input_wait = 0;
      took = true;
    }
    while (flag_word(p, 12) & F12_DRILL_DOWN) nucleus::pause_ms(1);
    if (took)
      while (screen::scrn_pending(p) > 0) nucleus::pause_ms(1);
  }
}

}  // namespace

void loop(PWS* p, RUN_BLOCK* b) {
  zan::Trace t(zan::TraceId::RUNCODE);
  GBL* g = gbl();
  Machine* m = b ? b->machine : nullptr;
  if (!m) return;
  add_under_lock(b->active_runs, 1);
  add_under_lock(p->use_count, 1);
  // A fault in the loop (a foreign routine's) leaves through here too.
  struct Counted {
    PWS* p;
    RUN_BLOCK* b;
    Machine* m;
    ~Counted() {
      m->host = ktx::Host{};
      add_under_lock(b->active_runs, -1);
      add_under_lock(p->use_count, -1);
    }
  } counted{p, b, m};
  win::GetAsyncKeyState(1);
  if (b->single_step) ++b->single_step;
  std::atomic_ref<uint32_t>(g->ktx_line).store(0, std::memory_order_relaxed);
  Surroundings s{p, b, g};
  m->host = ktx::Host{&s, on_message, on_print, on_outside, on_poll};
  m->host.today = [](void* c) { return static_cast<Surroundings*>(c)->g->session_date; };
  m->host.minute = [](void*) { return ledgerkit::zan_time(); };
  m->host.to_day = string::str_to_day;
  m->host.day_text = string::str_day_to_mmddyyyy;
  m->host.resolve = [](void*, Machine& mm, uint32_t* words) { return foreign_resolve(mm, words); };
  m->host.invoke = [](void* c, Machine& mm, const zan::ExportEntry& e, const uint32_t* words,
                      const zan::ExportValue* args, int count, zan::ExportValue* result) {
    auto* s = static_cast<Surroundings*>(c);
    to_block(mm, s->b);
    return foreign_invoke(s->p, s->b, mm, e, words, args, count, result);
  };
  m->host.extent = [](void*, int type, const void*) -> uint32_t {
    return type == ktx::PPWS ? sizeof(PWS) : type == ktx::PGBL ? sizeof(GBL) : 0;
  };
  m->host.records = [](void* c, Machine& mm, uint8_t op) {
    auto* s = static_cast<Surroundings*>(c);
    return select_opcode(s->p, s->b, mm, op);
  };
  m->host.data = [](void* c, Machine& mm, int code, bool list, uint32_t& dest) {
    auto* s = static_cast<Surroundings*>(c);
    return data_access(s->p, s->b, mm, code, list, dest);
  };
  m->host.single_step = &b->single_step;
  m->host.line_end = [](void* c) { print_line_end(static_cast<Surroundings*>(c)->b); };
  m->host.line = [](void* c, Machine& mm, uint32_t line) {
    auto* s = static_cast<Surroundings*>(c);
    return debug_line(s->p, s->b, mm, line);
  };
  m->host.list_results = [](void* c) { return buffer_is_record(static_cast<Surroundings*>(c)->p); };
  m->numbers.to_long = string::str_to_long;
  m->numbers.to_double = string::str_to_double;
  m->numbers.from_double = [](double v, bool is_float, char* out, uint32_t max) {
    // A FLOAT keeps its 7 digits; the string library writes a double's 15.
    if (is_float) ktx::double_to_text(v, true, out, max);
    else string::str_from_double(v, out, uint16_t(max < 0xFFFF ? max : 0xFFFE));
  };
  m->numbers.div_rounded = [](int64_t a, int64_t b) {
    return nucleus::s8dvr(&a, uint32_t(uint64_t(b)), uint32_t(uint64_t(b) >> 32));
  };
  // A request taken here waits in the machine for its first poll; a snippet
  // run inside LINE keeps one that the program's run has not seen yet.
  const uint8_t request = std::atomic_ref<uint8_t>(b->stop_request).exchange(0);
  if (request || !b->snippet_mode) m->stop_request.store(request);
  bool entry_returned = false;
  for (;;) {
    t.at(3);
    m->run();
    to_block(*m, b);
    // A snippet's RETURN to 0 leaves without the end of the run.
    if (b->snippet_mode) return;
    // The end of the loop. An entry's RETURN to 0 ends the entry, not the
    // program: nothing resumes after it (position 0 is the program's start).
    t.at(24);
    entry_returned = b->entry_mode && m->returned_to_zero;
    if (entry_returned || !b->resume) break;
    // The block is to resume after its end: on with the next instruction.
    m->stop = 0;
    b->stop_state = 0;
  }
  const uint32_t me = win::GetCurrentThreadId();
  if (p->input_wait && p->input_thread == me) p->input_wait = 0;
  if (std::atomic_ref<uint16_t>(b->end_waiter).load()) {
    int16_t done = 1;
    std::memcpy(m->data.data() + sys::DONE, &done, 2);
    if (b->events[1]) win::SetEvent(b->events[1]);
    // A waiter that is this thread would wait for itself for ever.
    if (std::atomic_ref<uint32_t>(b->end_waiter_thread).load() != me)
      while (std::atomic_ref<uint16_t>(b->end_waiter).load()) nucleus::pause_ms(5);
  }
  outside::pout_end_run();
  if (b->output_open) {
    outside::pout_control(p->database, 3);
    for (int i = 0; i < 10 && std::atomic_ref<uint8_t>(b->stop_request).load() &&
                    std::atomic_ref<uint8_t>(b->stop_ack).load();
         ++i)
      nucleus::pause_ms(10);
    std::atomic_ref<uint8_t>(b->stop_request).store(0);
  }
  if (!b->entry_mode) {
    if (b->run_count && --b->run_count == 0) {
      if (b->change_tracking) {
        outside::chg_end_a();
        outside::chg_end_b();
      }
      release_selects(b);
      b->first_row_done = b->output_flag1 = b->output_flag2 = 0;
      b->resume = 0;
      b->change_tracking = 0;
      if (b->debug_run && (g->sys_flags & SYS_DEBUGGER)) outside::dbg_close();
      b->debug_run = 0;
    }
  } else if (!entry_returned) {
    // An entry that ended otherwise (END, a stop, an error) gives up its
    // GOSUBs down to the entry's 0; a screen opened to run the program
    // automatically (is_autorun) ends with it.
    while (m->gsp < Machine::kGosub) {
      m->pc = m->gosub[m->gsp++];
      if (m->pc == 0) break;
    }
    b->pc = m->pc;
    b->gosub_index = m->gsp;
    if (b->autorun) screen::scrn_close();
  }
}

void runcode() {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  if (p && p->run_block) loop(p, p->run_block);
}

}  // namespace run
