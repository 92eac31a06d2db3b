// The idle thread: every 100 ms it runs the idle procedures of the screens
// that want one, and Esc held about 5 seconds starts the thread trace, which
// writes the changes of every thread's trace stack to the error log for 3
// seconds and then ends the program.
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <utility>
#include <win/dialogs.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/sync.h>
#include <win/system.h>
#include <nucleus/guard.h>
#include <nucleus/late.h>
#include <nucleus/trace.h>
#include <zan/messages.h>
#include <zan/spin.h>
#include <zan/thread_trace.h>
#include "nucleus_exports.h"
#include "screen_exports.h"
#include "state.h"
#include "zantor_exports.h"
#include <zantor/shell.h>

namespace zantor {
namespace {
// Runs a background loop at the lowest priority. idle_thread registers itself, releases the
// waiting start-up and enters idle_turns, which in each working turn looks at the Esc key and then
// hands the open screens to idle_step one by one. idle_step puts a screen's working state aside,
// runs its idle procedure and puts the state back. Fields shared with other threads go through
// atomic access, and the idle lock covers the moment when a screen is marked busy. The loop ends
// with run_state at APP_END_LOOP, and end_idle waits for that through idle_running.
constexpr win::DWORD kFirstWaitMs = 2000;
constexpr uint16_t kTurnMs = 100;
// 50 turns of 100 ms make 5000 ms, so changing kTurnMs changes how long Esc must be held.
constexpr int kEscTurns = 50;
constexpr uint32_t kDockedMarkMs = 250;
constexpr uint64_t kTraceMs = 3000;
constexpr win::DWORD kEscWaitMs = 10;

const char* const kTraceCaption = "Varno Thread Trace";
const char* const kTraceQuestion =
    "Do you want to write a thread trace to the Varno error log? Select [Yes] to write and exit. Select [No] to "
    "continue in Varno. The thread trace tool helps to debug lockups in Varno.";
const char* const kBeginLine = "************************ Begin Thread Trace ************************";
const char* const kEndLine = "************************** End Thread Trace *************************";
const char* const kClosing = "Thread trace was written to error log.\rPress [ENTER] to exit Varno.";

std::atomic<bool> idle_on_start{true};
std::atomic<int> idle_running{0};  // idle threads that have not left their turns

bool esc_held() { return (win::GetAsyncKeyState(win::VK_ESCAPE) & 0x8000) != 0; }

// The head of a trace record: what the thread trace compares.
struct TraceHead {
  uint16_t depth = 0, step = 0, lib = 0, entry = 0, capacity = 0, shared = 0;
  // Two heads are equal only if all six words agree. A change elsewhere in the record, with the
  // same head, doesn't count as one.
  bool operator==(const TraceHead&) const = default;
};

// Each word is loaded atomically but on its own, so a head read while its thread is running can
// mix two moments. That is enough here, where the copy only shows that something has moved.
TraceHead head_of(TRACE_REC* r) {
  auto at = [](uint16_t& w) { return std::atomic_ref<uint16_t>(w).load(std::memory_order_relaxed); };
  return TraceHead{at(r->depth), at(r->step), at(r->lib), at(r->entry), at(r->capacity), at(r->shared)};
}

// Runs on the idle thread, so no idle procedure runs until it returns. No is the default button:
// pressing Enter at the question leaves everything as it was.
void thread_trace(GBL* g) {
  // 1.
  if (win::MessageBoxA(nullptr, kTraceQuestion, kTraceCaption,
                       win::MB_YESNO | win::MB_DEFBUTTON2 | win::MB_ICONWARNING | win::MB_SYSTEMMODAL) != win::IDYES)
    return;
  // 2.
  set_bits(g->sys_flags, SYS_TRACE_RUNNING);
  // The idle thread otherwise runs at the lowest priority, where busy threads could keep it from
  // sampling at all.
  win::SetThreadPriority(win::GetCurrentThread(), win::THREAD_PRIORITY_ABOVE_NORMAL);
  PWS* noted = nullptr;
  screen::scrn_get_pws(&noted);
  static TraceHead seen[kThreadSlots];
  // The array is static and keeps its contents between traces, so it is cleared each time. A
  // thread with a nonzero head is then reported in the first pass even if it is stuck and never
  // changes.
  for (TraceHead& h : seen) h = TraceHead{};
  win::MessageBeep(0);
  while (esc_held()) win::Sleep(kEscWaitMs);
  // 3.
  late::message(zan::MSG_INFO | zan::MSG_NOTRACE, kBeginLine);
  // 4.
  const uint64_t start = calendar_ms();
  // The difference is unsigned: if the system clock is set back meanwhile, it becomes huge and
  // ends the loop early instead of prolonging it.
  while (calendar_ms() - start < kTraceMs) {
    for (int i = 0; i < kThreadSlots; ++i) {
      TRACE_REC* r = shared_word(g->threads[i]).load();
      if (!r) continue;
      const TraceHead now = head_of(r);
      if (now == seen[i]) continue;
      seen[i] = now;
      // trace_busy stays 1 from before the record is named in trace_dump until its message has
      // been issued.
      shared_word(g->trace_busy).store(1);
      shared_word(g->trace_dump).store(r);
      char text[100];
      std::snprintf(text, sizeof text, "Thread Trace: ID=%d", i);
      late::message(zan::MSG_TRACE | zan::MSG_INFO, text);
      clear_bits(g->sys_flags, SYS_DUMPED_FINISHED);
      shared_word(g->trace_slot).store(0);
      shared_word(g->trace_busy).store(0);
    }
    win::Sleep(0);
  }
  // 5.
  shared_word(g->trace_dump).store(nullptr);
  // Puts back the screen that was selected before the trace, so the closing messages are issued
  // under it.
  screen::scrn_select_pws(noted);
  late::message(zan::MSG_INFO | zan::MSG_NOTRACE, kEndLine);
  late::message(zan::MSG_IMPORTANT | zan::MSG_NOTRACE, kClosing);
  // Requested only after the closing messages have been issued, so the trace is in the log before
  // the program starts to end.
  shared_word(g->exit_state).store(EXIT_REQUESTED);
  clear_bits(g->sys_flags, SYS_TRACE_RUNNING);
}

// Step 4 for one screen: its idle procedure when it wants one.
void idle_step(GBL* g, PWS* p) {
  // 4.1.
  const uint32_t now = now_ms();
  shared_word(g->idle_clock).store(now);
  // tick is the earliest time for the screen's next idle step; queued input moves it into the
  // future.
  if (now < shared_word(p->tick).load()) return;
  shared_word(p->tick).store(now);
  shared_word(g->start_time).store(calendar_ms() / 1000);
  // 4.2.
  KEY_STATE* ks = std::atomic_ref<KEY_STATE*>(p->key_state).load();
  if (!ks || shared_word(ks->idle_busy).load() == -1 || has_flag(p, 1, F1_NO_IDLE)) return;
  // 4.3.
  if (test_bits(g->sys_flags, SYS_DOCKED_LATELY) && now - shared_word(g->idle_mark).load() > kDockedMarkMs)
    clear_bits(g->sys_flags, SYS_DOCKED_LATELY);
  // 4.4.
  const bool wanted = shared_word(p->idle_wanted).load() != 0 || shared_word(g->idle_all).load() != 0;
  if (!wanted || has_flag(p, 8, F8_REPAINTING)) return;
  // The mark is set before the next test, so it stays when an exit is under way or the screen has
  // no procedure. It is cleared once the step goes ahead.
  shared_word(p->idle_due).store(1);
  if (shared_word(g->exit_state).load() != EXIT_NONE || !shared_word(p->idle_proc).load()) return;
  screen::scrn_select_pws(p);
  shared_word(p->idle_due).store(0);
  idle_lock();
  // Tested again under the lock, because another thread may have removed the procedure or queued
  // input since the first look. This early way out must release the lock too.
  if (!shared_word(p->idle_proc).load() || screen::scrn_pending(p) != 0) {
    zan::spin_release(g->idle_lock);
    return;
  }
  set_flag(p, 8, F8_IN_IDLE);
  const uint16_t field = shared_word(p->field).load(), row = shared_word(p->row).load();
  int32_t area[4];
  // The update area and the paint word are taken and zeroed in one step, so the idle procedure
  // starts without them. The other saved words are only read.
  for (int i = 0; i < 4; ++i) area[i] = shared_word(p->update_area[i]).exchange(0);
  const uint32_t layout = shared_word(p->layout_word).load(), paint = shared_word(p->paint_word).exchange(0);
  const int32_t excluded = shared_word(p->excluded_area_on).load();
  // Set before the lock is released, so a thread that takes the lock next already finds the screen
  // busy.
  shared_word(ks->idle_busy).store(1);
  zan::spin_release(g->idle_lock);
  if (shared_word(p->paint_state).load() == 0) screen::scrn_run_idle();
  shared_word(ks->idle_busy).store(0);
  // Everything saved is written back, even if paint_state kept the procedure from running. What
  // the procedure left in these fields is overwritten.
  shared_word(p->field).store(field);
  shared_word(p->row).store(row);
  for (int i = 0; i < 4; ++i) shared_word(p->update_area[i]).store(area[i]);
  shared_word(p->layout_word).store(layout);
  shared_word(p->paint_word).store(paint);
  shared_word(p->excluded_area_on).store(excluded);
  clear_flag(p, 8, F8_IN_IDLE);
  shared_word(p->input_wait).store(0);
}

void idle_procedures(GBL* g) {
  ChildList list;
  latest_children(list);
  PWS* before = nullptr;
  screen::scrn_get_pws(&before);
  for (int i = 0; i < list.count && shared_word(g->exit_state).load() == EXIT_NONE; ++i) {
    const win::HWND h = list.windows[i];
    // Fixed windows and the second base screen are passed over. Each screen that hold_screen
    // returns must be given back with let_go.
    PWS* p = fixed_window(g, h) || h == g->base_screen2 ? nullptr : hold_screen(g, h);
    if (!p) continue;
    idle_step(g, p);
    // Done before let_go, so this thread doesn't keep a released screen selected. It also covers
    // the early returns of idle_step.
    screen::scrn_select_pws(before);
    let_go(g, p);
  }
}

void idle_turns(GBL* g, zan::Trace& trace) {
  // 1.
  win::SetThreadPriority(win::GetCurrentThread(), win::THREAD_PRIORITY_LOWEST);
  win::Sleep(kFirstWaitMs);
  shared_word(g->idle_clock).store(now_ms());
  int esc_turns = 0;
  // The thread ends with the main loop, the end of the process.
  while (shared_word(g->run_state).load() != APP_END_LOOP) {
    // 2.
    trace.at(0xFFFF);
    nucleus::pause_ms_safe(kTurnMs);
    trace.at(2);
    // While tree_width is 0 or an exit is under way, the turn does nothing more, but the loop
    // still watches run_state.
    if (!shared_word(shell.tree_width).load() || shared_word(g->exit_state).load() != EXIT_NONE) continue;
    // 3.
    esc_turns = esc_held() ? esc_turns + 1 : 0;
    if (esc_turns >= kEscTurns) {
      // Starting again from 0 means that after a No, Esc must be held for another 50 turns before
      // the question returns.
      esc_turns = 0;
      if (!test_bits(g->sys_flags, SYS_TRACE_RUNNING)) {
        trace.at(3);
        thread_trace(g);
      }
    }
    // 4.
    trace.at(4);
    idle_procedures(g);
  }
}
}  // namespace

bool idle_thread_at_start() { return idle_on_start.load(); }

void set_idle_thread(bool on) { idle_on_start.store(on); }

// Waits at most 5 seconds and then returns even if an idle thread is still running. The steady
// clock keeps the limit right when the system time is changed.
void end_idle() {
  // The windows it looks at go once the loop has ended.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (idle_running.load() > 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
}

win::DWORD idle_thread(void* param) {
  auto* start = static_cast<IdleStart*>(param);
  // Both fields are copied before the event is set, and start isn't touched afterwards, so the
  // starter may drop it once it has been released.
  GBL* g = start->g;
  win::HANDLE ready = start->ready;
  ++idle_running;
  zan::guarded([&] {
    zan::ThreadTraceSlot slot(g);
    zan::Trace trace(zan::TraceId::THREAD_IDLE_PROCESS);
    win::SetEvent(std::exchange(ready, nullptr));  // start-up goes on once the thread is registered
    idle_turns(g, trace);
  });
  --idle_running;
  // ready is null once the event has been set inside. If a fault came before that, it is set here,
  // so start-up isn't left waiting for a thread that has already ended.
  if (ready) win::SetEvent(ready);
  return 0;
}

}  // namespace zantor
