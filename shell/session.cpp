// The session thread: the session started, the user's session run, the exit
// watched, and the program ended.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>
#include <cstring>
#include <string>
#include <win/files.h>
#include <win/kernel.h>
#include <win/message.h>
#include <win/sync.h>
#include <nucleus/trace.h>
#include <zan/spin.h>
#include <zan/thread_trace.h>
#include <zantor/shell.h>
#include "nucleus_exports.h"
#include "screen_exports.h"
#include "state.h"
#include <userdefs/datafiles.h>
#include "userdefs_exports.h"
#include "zanini_exports.h"
#include "zantor_exports.h"

namespace zantor {
namespace {
constexpr int kWatchMs = 100;
constexpr size_t kLogPathMax = 199;
constexpr int16_t kAlreadyStarted = 1;  // ses_start: the session runs already

std::atomic<PWS*> the_session_pws{nullptr};


// Step 18: the session log flushed and closed, and deleted unless a severe
// error or a crash was reported (SYS_KEEP_SESSION_LOG, or SYS2_SEVERE_ENDED
// where ses_exit marks a session ended by a severe error).
void close_session_log(GBL* g) {
  if (!g->session_log) return;
  win::FlushFileBuffers(g->session_log);
  win::CloseHandle(g->session_log);
  const bool keep = test_bits(g->sys_flags, SYS_KEEP_SESSION_LOG) || test_bits(g->sys_flags2, SYS2_SEVERE_ENDED);
  if (!keep) {
    const std::string path =
        userdefs::data_path("VARNO_" + std::string(g->user_id, strnlen(g->user_id, sizeof g->user_id)) + ".LOG");
    if (!path.empty() && path.size() <= kLogPathMax) win::DeleteFileA(path.c_str());
  }
  clear_bits(g->sys_flags, SYS_KEEP_SESSION_LOG);
  g->session_log = nullptr;
}

// False for a session thread that found the session started by another
// (the one the final close starts): it ends at once.
bool run_session(GBL* g, PWS* p, zan::Trace& trace) {
  // 2.
  for (;;) {
    win::HDC dc = shared_word(g->dcs[0]).load();
    p->draw_dc = dc;
    if (dc) break;
    nucleus::pause_ms(1);
  }
  // 3.
  if (const int16_t started = zanini::ses_start(); started != 0) {
    set_bits(p->flags[2], F2_CLOSE_REQUEST);
    win::Sleep(1);
    return started != kAlreadyStarted;
  }
  // 4.
  clear_bits(g->sys_flags, SYS_PARTNER);
  set_frame_title();
  userdefs::usr_session();
  win::SetThreadPriority(win::GetCurrentThread(), win::THREAD_PRIORITY_LOWEST);
  shared_word(g->paint_block).store(0);
  // 5 to 10: the watch loop and the busy screens.
  for (;;) {
    trace.at(0xFFFF);
    win::Sleep(kWatchMs);
    win::DispatchThreadMessages();
    trace.at(4);
    if (shared_word(g->exit_state).load() == EXIT_NONE) continue;
    win::Sleep(kWatchMs);
    if (latest_child_count() <= g->fixed_children) break;
    if (shared_word(g->exit_state).load() != EXIT_REQUESTED) continue;
    shared_word(g->exit_state).store(EXIT_CLOSING);
    if (close_busy_screens(g)) break;
  }
  // 11.
  trace.at(11);
  shared_word(g->paint_block).store(1);
  if (g->shutdown_event) win::SetEvent(g->shutdown_event);
  win::SetThreadPriority(win::GetCurrentThread(), win::THREAD_PRIORITY_NORMAL);
  shared_word(g->exit_state).store(EXIT_CLOSED);
  const bool restart = has_flag(p, 2, F2_NEW_LOGIN) || shared_word(g->restart).load();
  if (restart) shared_word(g->restart).store(0);
  // 12 to 16.
  close_screens(g, p, trace);
  // 17.
  zanini::ses_end();
  nucleus::reg_screen_tracker(1, "LOGIN");
  // 18.
  close_session_log(g);
  // 19.
  if (restart) restart_program();
  // Every exit passes through the final close, on the GUI thread. It ends the
  // main loop, so it comes once the log is gone and the new program started.
  shared_word(g->session_state).store(0);
  if (g->base_screen2) send_message(g->base_screen2, p, win::WM_PAINT, 0, 0);
  return true;
}
}  // namespace

PWS* session_pws() { return the_session_pws.load(); }

namespace {
// The session threads started and not yet waited for: the first screen
// window's and the final close's.
std::mutex started_lock;
std::vector<win::HANDLE> started_threads;
}  // namespace

void start_session_thread(GBL* g) {
  win::HANDLE t = win::CreateThread(nullptr, 0, session_thread, g, 0, nullptr);
  if (!t) return;
  std::lock_guard lock(started_lock);
  started_threads.push_back(t);
}

void wait_for_session_threads() {
  std::vector<win::HANDLE> started;
  {
    std::lock_guard lock(started_lock);
    started.swap(started_threads);
  }
  for (win::HANDLE t : started) {
    win::WaitForSingleObject(t, win::INFINITE);
    win::CloseHandle(t);
  }
}


win::DWORD session_thread(void*) {
  GBL* g = gbl();
  // 1. The session PWS; the screen library makes one for the thread.
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  if (!p) {
    p = screen::scrn_new_pws(nullptr);
    screen::scrn_select_pws(p);
  }
  {
    zan::SpinGuard lock(g->screen_lock, g);
    p->use_count = 1;
  }
  the_session_pws = p;
  bool own_session = true;
  {
    // The thread's trace record, in GBL.threads and the trace slot until the
    // session is over.
    zan::ThreadTraceSlot registration(g);
    {
      zan::Trace trace(zan::TraceId::THREAD_AAAAGO);
      own_session = run_session(g, p, trace);
    }
    // 20.
    shared_word(g->run_state).store(APP_END_LOOP);
  }
  // Freed once: by the session thread that ran the session, not by the one
  // the final close starts; after the record has left the trace slot.
  if (own_session)
    for (uint32_t* index : {&g->tls_trace, &g->tls_extra[0], &g->tls_extra[1]})
      if (*index) win::TlsFree(*index);
  if (own_session) shared_word(g->exit_state).store(EXIT_DONE);
  return 0;
}

}  // namespace zantor
