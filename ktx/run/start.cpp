// Starting a run: run (on the caller's thread or a worker) and run_ini.
#include <cstring>
#include <nucleus/guard.h>
#include <nucleus/trace.h>
#include <win/kernel.h>
#include <win/sync.h>
#include <zan/days.h>
#include "nucleus_exports.h"
#include "run_exports.h"
#include "run_internal.h"
#include "screen_exports.h"
#include "storehub_exports.h"
#include "string_exports.h"

namespace run {

PWS* current() {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  return p;
}

namespace {

bool child_window(const PWS* p) { return (p->kind & PWS_KIND_CHILD_WINDOW) == PWS_KIND_CHILD_WINDOW; }

// Milliseconds of the system clock since 1970, cut to 32 bits.
uint32_t clock_ms() {
  win::SYSTEMTIME t{};
  win::GetSystemTime(&t);
  const int64_t days = zan::days_from_civil(t.wYear, t.wMonth, t.wDay) - zan::days_from_civil(1970, 1, 1);
  const int64_t s = days * 86400 + t.wHour * 3600 +
                    t.wMinute * 60 + t.wSecond;
  return uint32_t(s * 1000 + t.wMilliseconds);
}

win::DWORD worker_main(void* arg) {
  PWS* p = static_cast<PWS*>(arg);
  zan::guarded([&] { thread_run(p); });
  return 0;
}

// The caller's-thread path.
void on_this_thread(PWS* p, zan::Trace& t) {
  t.at(3);
  p->run_keep = 1;
  set_flag(p, 9, F9_CALLER_THREAD);
  add_under_lock(p->use_count, 1);
  const bool nested = flag_word(p, 11) & F11_FOREIGN_CALL;
  MMD* saved = nullptr;
  if (nested) {
    p->run_keep = 0;
    saved = p->run_tiles[0];
    p->run_tiles[0] = nullptr;
    set_run_block(p, nullptr);
  }
  t.at(4);
  thread_run(p);
  if (nested) {
    p->run_tiles[0] = saved;
    set_run_block(p, saved ? reinterpret_cast<RUN_BLOCK*>(saved->data) : nullptr);
  }
  add_under_lock(p->use_count, -1);
  clear_flag(p, 9, F9_CALLER_THREAD);
}

// The worker path: a new working context runs the program on a thread of its
// own; the caller waits only until the worker has taken over.
void on_worker(PWS* p, zan::Trace& t) {
  GBL* g = gbl();
  t.at(5);
  p->run_new_thread = 0;
  PWS* parent = child_window(p) ? p->parent : p;
  PWS* w = screen::scrn_new_pws(parent);
  if (!w) return;
  if (child_window(p)) p->parent = w;
  screen::scrn_select_pws(p);
  // The whole command text: a copy that stops at the first mark would drop the
  // options and arguments.
  std::memcpy(w->arg_text, p->arg_text, sizeof w->arg_text);
  p->arg_text[0] = 0;
  w->run_keep = g->run_worker ? 1 : 0;
  w->run_event[0] = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
  w->run_event2 = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
  if (g->panes[3]) w->hwnd = nullptr;
  clear_flag(w, 2, F2_CLEARED_FOR_WORKER | F2_CLEARED_BY_BOX);
  clear_flag(w, 3, F3_PROGRAMMATIC);
  clear_flag(w, 8, F8_BESIDE_TREE | F8_NO_PAINT | F8_REPAINTING);
  set_flag(w, 7, F7_WORKER);
  storehub::storehub_select(p->database);
  w->run_deadline = clock_ms() + 250;
  set_flag(w, 10, F10_START_PENDING);
  add_under_lock(w->use_count, 1);
  add_under_lock(p->use_count, 1);
  t.at(6);
  win::DWORD id = 0;
  win::HANDLE thread = win::CreateThread(nullptr, 0, worker_main, w, 0, &id);
  if (thread) {
    t.at(7);
    while (flag_word(w, 10) & F10_START_PENDING) nucleus::pause_ms(1);
    // A child window's caller waits for the worker's window, or for the end
    // of a run that made none.
    t.at(8);
    if (child_window(p))
      while (!std::atomic_ref<win::HWND>(w->hwnd).load() &&
             win::WaitForSingleObject(thread, 0) != win::WAIT_OBJECT_0)
        nucleus::pause_ms(1);
    win::CloseHandle(thread);
  } else {
    clear_flag(w, 10, F10_START_PENDING);
  }
  t.at(9);
  add_under_lock(w->use_count, -1);
  add_under_lock(p->use_count, -1);
}


}  // namespace

void run() {
  zan::Trace t(zan::TraceId::RUN);
  PWS* p = current();
  if (!p) return;
  zan::guarded([&] {
    GBL* g = gbl();
    t.at(1);
    p->arg_text[sizeof p->arg_text - 1] = 0;
    const uint32_t n = string::str_len(p->arg_text);
    bool worker = false;
    if (uint8_t(p->arg_text[n]) == kMark &&
        string::str_compare_nocase(p->arg_text + n + 1, "nowait") == 0) {
      p->arg_text[n] = 0;
      worker = true;
    }
    t.at(2);
    if (child_window(p) || p->run_new_thread ||
        (win::GetCurrentThreadId() == g->gui_thread2 &&
         !std::atomic_ref<uint16_t>(g->ktx_load_only).load()) ||
        g->run_worker == 1)
      worker = true;
    if (worker) on_worker(p, t);
    else on_this_thread(p, t);
  });
}

void run_ini() {
  PWS* p = current();
  if (!p) return;
  string::str_copy_max("RUN_INI", p->arg_text, 20);
  p->run_keep = 1;
  set_flag(p, 9, F9_CALLER_THREAD);
  zan::guarded([&] { thread_run(p); });
  clear_flag(p, 9, F9_CALLER_THREAD);
}

}  // namespace run
