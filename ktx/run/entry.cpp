// Screen entries: a kept program entered again at a numbered entry of its
// screen section, run as a subroutine with its variables and handles as
// they are.
#include <atomic>
#include <cstring>
#include <vector>
#include <ktx/machine.h>
#include <ktx/run_block.h>
#include <nucleus/trace.h>
#include <win/input.h>
#include <win/sync.h>
#include <win/kernel.h>
#include <zan/keys.h>
#include "ledgerkit_exports.h"
#include "nucleus_exports.h"
#include "outside.h"
#include "run_exports.h"
#include "run_internal.h"
#include "screen_exports.h"
#include "string_exports.h"

namespace run {

bool stop_wanted(RUN_BLOCK* b, GBL* g) {
  return std::atomic_ref<uint8_t>(b->stop_request).load() != 0 ||
         std::atomic_ref<int16_t>(g->exit_state).load() == 1;
}

namespace {

namespace sys = ktx::sys;

constexpr uint16_t kNoWaitAfterStop = 0x1;
constexpr uint16_t kEntryMarker = 1;
constexpr int kEntryText = 59;

int32_t lword_at(const ktx::Machine& m, uint32_t off) {
  int32_t v = 0;
  if (off + 4 <= m.data.size()) std::memcpy(&v, m.data.data() + off, 4);
  return v;
}
void word_to(ktx::Machine& m, uint32_t off, int16_t v) {
  if (off + 2 <= m.data.size()) std::memcpy(m.data.data() + off, &v, 2);
}

// Code words per entry of the table at _SCREEN: a GOTO, preceded by a LINE
// in a debug program and by the _LINE_NUMBER assignment with line numbers.
uint32_t entry_words(const RUN_BLOCK* b, const ktx::Machine& m) {
  const bool lines = lword_at(m, sys::LINE_NUMBER) != 0;
  if (b->debug_code && lines) return 7;
  if (lines) return 5;
  return b->debug_code ? 4 : 2;
}

// The end of the last active entry: after a stop, the wait for the entry
// handle and page 1 of the screen; the cancel button goes; the stop words
// and _DONE are cleared.
void end_entries(PWS* p, RUN_BLOCK* b, GBL* g, bool stopped) {
  if (stopped && !(b->entry_options & kNoWaitAfterStop)) {
    if (b->entry_handle)
      while (win::WaitForSingleObject(b->entry_handle, 10) == win::WAIT_TIMEOUT && !stop_wanted(b, g)) {
      }
    outside::storehub_call21();
    ledgerkit::page(1);
  }
  if (b->cancel_button) {
    screen::scrn_remove_button(b->cancel_button);
    b->cancel_button = 0;
    --p->modal_depth;
    clear_flag(p, 3, F3_CANCEL_SHOWN);
  }
  win::GetAsyncKeyState(win::VK_ESCAPE);
  for (int i = 0; i < 11 && std::atomic_ref<uint8_t>(b->stop_request).load() &&
                  std::atomic_ref<uint8_t>(b->stop_ack).load();
       ++i)
    nucleus::pause_ms(10);
  std::atomic_ref<uint8_t>(b->stop_request).store(0);
  b->stop_state = 0;
  b->machine->stop = 0;
  b->entry_mode = 0;
  word_to(*b->machine, sys::DONE, 0);
}

}  // namespace

void basic() {
  zan::Trace t(zan::TraceId::BASIC);
  GBL* g = gbl();
  if (g->sys_flags & SYS_REPORT_GENERATOR) {
    outside::rg_run();
    return;
  }
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  RUN_BLOCK* b = p ? p->run_block : nullptr;
  if (!b || !b->machine || b->machine->data.empty()) return;
  ktx::Machine& m = *b->machine;
  const uint16_t event = p->event, command = p->command;
  char text[kEntryText + 5] = "";
  string::str_copy_max(p->arg_text, text, kEntryText);
  const int32_t n = text[0] ? string::str_to_short(text) : 0;
  std::memset(p->arg_text, 0, sizeof p->arg_text);
  if (n < 0 || m.gsp == 0) return;

  // The entry's RETURN pops this 0 and leaves the loop.
  const uint32_t saved_gsp = m.gsp;
  m.gosub[--m.gsp] = 0;
  const uint32_t saved_pc = m.pc;
  const int saved_type = m.type;
  const ktx::Host saved_host = m.host;
  m.pc = uint32_t(lword_at(m, sys::SCREEN)) + uint32_t(n) * entry_words(b, m);
  b->entry_mode = 1;
  m.countdown = 2;
  outside::inp_begin_poll();
  const uint16_t level = b->nesting;
  if (level < 16) b->nesting_marker[level] = kEntryMarker;
  ++b->nesting;
  const uint8_t count = ++b->run_count;

  // A run that has ended (stop state 2) is not stopped: its kept program
  // takes entries.
  if (b->stop_state == 2) b->stop_state = 0;
  if (b->stop_state == 0) {
    const uint32_t me = win::GetCurrentThreadId();
    const bool took = p->input_wait && p->input_thread == me;
    if (took) p->input_wait = 0;
    m.stop = 0;
    m.run_error = false;
    loop(p, b);
    std::atomic_ref<uint32_t>(g->ktx_line).store(0, std::memory_order_relaxed);
    if (took)
      while (screen::scrn_pending(p) > 0) nucleus::pause_ms(1);
  }
  // The entry's RETURN (or END) ends it with stop state 2: not a stop.
  const bool stopped = b->stop_state != 0 && b->stop_state != 2;
  if (b->run_count == count) --b->run_count;
  // The main run may have ended (count 0) or still wait (count 1).
  if (b->run_count <= 1) end_entries(p, b, g, stopped);
  else if (!stopped) b->stop_state = 0, m.stop = 0;

  m.host = saved_host;
  m.gsp = saved_gsp;
  b->gosub_index = saved_gsp;
  m.pc = saved_pc;
  m.type = saved_type;
  b->pc = saved_pc;
  b->operand_type = uint16_t(saved_type);
  b->nesting = level;
  if (event == zan::kEventCommand && command >= zan::kF2 && command <= zan::kF4) set_flag(p, 6, F6_ENTRY_COMMAND);
}

void run_snippet(PWS* p, RUN_BLOCK* b, const void* code, uint32_t size) {
  ktx::Machine& m = *b->machine;
  if (m.gsp == 0) return;
  const uint32_t saved_gsp = m.gsp, saved_sp = m.sp;
  m.gosub[--m.gsp] = 0;
  std::vector<uint32_t> saved_code = std::move(m.code);
  const uint32_t saved_end = m.code_end, saved_pc = m.pc, saved_stop = m.stop;
  const bool saved_error = m.run_error;  // a snippet's error is not the program's
  const int saved_type = m.type;
  const uint16_t saved_step = b->single_step;
  const ktx::Host saved_host = m.host;
  // The snippet's words, with a zero word after them as an END stop.
  m.code.assign(size / 4 + 1, 0);
  std::memcpy(m.code.data(), code, size / 4 * 4);
  m.pc = 1;
  m.stop = 0;
  b->snippet_mode = 1;
  m.snippet = true;
  m.countdown = 1000;
  loop(p, b);
  b->stop_state = 0;
  b->snippet_mode = 0;
  m.snippet = false;
  m.host = saved_host;
  m.code = std::move(saved_code);
  m.code_end = saved_end;
  m.pc = saved_pc;
  m.stop = saved_stop;
  m.run_error = saved_error;
  m.type = saved_type;
  m.gsp = saved_gsp;
  // A snippet leaves the program's operand stack and stepping as they were.
  m.sp = saved_sp;
  b->single_step = saved_step;
  b->pc = saved_pc;
  b->operand_type = uint16_t(saved_type);
  b->gosub_index = saved_gsp;
  b->stack_index = saved_sp;
}

void run_debug(MMD* snippet) {
  zan::Trace t(zan::TraceId::RUN_DEBUG);
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  RUN_BLOCK* b = p ? p->run_block : nullptr;
  if (!b || !b->machine || !snippet || !snippet->header) return;
  run_snippet(p, b, snippet->data, reinterpret_cast<const MMD_HEADER*>(snippet->header)->size);
}

}  // namespace run
