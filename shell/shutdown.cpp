// The session thread's exit: busy screens asked to quit, the screens closed,
// waiting threads woken, and the program started again on a new login.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <win/kernel.h>
#include <win/message.h>
#include <win/process.h>
#include <win/sync.h>
#include <win/input.h>
#include <win/window.h>
#include <zan/spin.h>
#include <zantor/shell.h>
#include "keyin_exports.h"
#include "nucleus_exports.h"
#include "zantor_exports.h"
#include <nucleus/trace.h>
#include "state.h"

namespace zantor {
PWS* hold_screen(GBL* g, win::HWND h) {
  zan::SpinGuard lock(g->screen_lock, g);
  PWS* p = user_pws(h);
  if (!p) return nullptr;
  PWS* q = g->pws_list;
  while (q && q != p) q = q->next;
  if (!q) return nullptr;
  ++p->use_count;
  return p;
}

void let_go(GBL* g, PWS* p) {
  zan::SpinGuard lock(g->screen_lock, g);
  --p->use_count;
}

namespace {
constexpr int kPasses = 5;
constexpr int kQuitWaits = 21;
constexpr int kAfterRelease = 25;
constexpr int kCloseWait = 50;
constexpr int kRestartWait = 100;
constexpr int kMaxIds = 2500;
constexpr size_t kPathMax = 4096;

int16_t exit_state(GBL* g) { return shared_word(g->exit_state).load(); }
void set_exit_state(GBL* g, int16_t v) { shared_word(g->exit_state).store(v); }

bool blocked(PWS* p) { return has_flag(p, 8, F8_BLOCKING_INPUT); }

// Step 8 for one screen: F9 posted, and the answer waited for. `busy` is
// the pass's mark: set when the screen is asked, cleared again when it had to
// be released. False when the screen's quit cancelled the exit.
bool ask_to_quit(GBL* g, win::HWND h, PWS* p, bool& busy) {
  if (!shared_word(p->quit_needed).load() || shared_word(p->quit_exempt).load() || named(p, "LOGIN")) return true;
  busy = true;
  set_exit_state(g, EXIT_CLOSING);
  post_message(h, p, win::WM_KEYDOWN, win::VK_F9, reinterpret_cast<int64_t>(p));
  int waits = 0;
  while (waits < kQuitWaits && (exit_state(g) == EXIT_CLOSING || blocked(p))) {
    win::Sleep(1);
    ++waits;
  }
  if (waits == kQuitWaits && blocked(p)) {
    keyin::inp_release();
    while (blocked(p)) win::Sleep(1);
    win::Sleep(kAfterRelease);
    busy = false;
  }
  if (exit_state(g) == EXIT_NONE) {
    win::InvalidateRect(h, nullptr, win::FALSE);
    return false;
  }
  set_exit_state(g, EXIT_CLOSING);
  return true;
}
}  // namespace

// Steps 8 to 10: false when a screen cancelled the exit.
bool close_busy_screens(GBL* g) {
  for (int pass = 0; pass < kPasses; ++pass) {
    bool busy = false;
    ChildList list;
    latest_children(list);
    for (int i = 0; i < list.count; ++i) {
      const win::HWND h = list.windows[i];
      if (fixed_window(g, h)) continue;
      PWS* p = hold_screen(g, h);
      if (!p) continue;
      const bool goes_on = ask_to_quit(g, h, p, busy);
      let_go(g, p);
      if (!goes_on) return false;
    }
    if (!busy) break;
  }
  return exit_state(g) != EXIT_NONE;
}

// Steps 12 to 16.
void close_screens(GBL* g, PWS* session, zan::Trace& trace) {
  // 12. Only screens' own windows: the base windows and the panes stay for
  // the final close. Sent directly: send_message would wait while the screen
  // waits for a key, and a screen idle in its key loop always does; the GUI
  // thread carries out both without the screen's thread.
  trace.at(12);
  ChildList list;
  enumerate_children(list);
  for (int i = 0; i < list.count; ++i) {
    const win::HWND h = list.windows[i];
    if (fixed_window(g, h) || h == g->base_screen2) continue;
    PWS* p = hold_screen(g, h);
    if (!p) continue;
    if (shared_word(p->hwnd).load() == h) {
      win::SendMessageA(h, win::WM_CLOSE, 0, 0);
      win::SendMessageA(h, win::WM_COMMAND, APPCMD_DESTROY_WINDOW, reinterpret_cast<win::LPARAM>(p));
      win::Sleep(kCloseWait);
    }
    let_go(g, p);
  }
  // 13.
  trace.at(13);
  if (shared_word(g->pipe_state).load() > 0) pipe_disconnect();
  for (win::HANDLE e : g->thread_events)
    if (e) win::SetEvent(e);
  // 14.
  trace.at(14);
  clear_flag(session, 2, F2_RESTART);
  enumerate_children(list);
  for (int i = 0; i < list.count; ++i) {
    PWS* p = hold_screen(g, list.windows[i]);
    if (!p) continue;
    if (p->run_event[0]) win::SetEvent(p->run_event[0]);
    let_go(g, p);
  }
  // 15.
  trace.at(15);
  if (test_bits(g->sys_flags, SYS_PARTNER)) {
    set_bits(g->sys_flags, SYS_HANDSHAKE);
    while (test_bits(g->sys_flags, SYS_HANDSHAKE)) win::Sleep(1);
  }
  // 16.
  trace.at(16);
  for (win::HANDLE e : g->thread_events)
    if (e) win::SetEvent(e);
  shared_word(g->printer_list_done).store(0);
}

// True for a path whose file name is "ZANTOR.EXE", case ignored.
bool program_file(const char* path) {
  const char* slash = std::max(std::strrchr(path, '/'), std::strrchr(path, '\\'));
  const char* base = slash ? slash + 1 : path;
  static const char kName[] = "ZANTOR.EXE";
  if (std::strlen(base) != sizeof kName - 1) return false;
  for (size_t i = 0; i < sizeof kName - 1; ++i)
    if (std::toupper(static_cast<unsigned char>(base[i])) != kName[i]) return false;
  return true;
}

// Step 19: the program's executable among the running processes' modules,
// started without a command line; a failed start is not reported.
void restart_program() {
  std::string file;
  std::vector<win::DWORD> ids(kMaxIds);
  std::vector<win::HMODULE> modules(kMaxIds);
  win::DWORD bytes = 0;
  if (win::EnumProcesses(ids.data(), kMaxIds * sizeof(win::DWORD), &bytes)) {
    for (win::DWORD i = 0; i < bytes / sizeof(win::DWORD) && file.empty(); ++i) {
      win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, win::FALSE, ids[i]);
      if (!process) continue;
      win::DWORD needed = 0;
      if (win::EnumProcessModules(process, modules.data(), kMaxIds * sizeof(win::HMODULE), &needed)) {
        const win::DWORD count = std::min<win::DWORD>(needed / sizeof(win::HMODULE), kMaxIds);
        for (win::DWORD m = 0; m < count && file.empty(); ++m) {
          char name[kPathMax] = {};
          if (win::GetModuleFileNameExA(process, modules[m], name, sizeof name) && program_file(name)) file = name;
        }
      }
      win::CloseHandle(process);
    }
  }
  win::STARTUPINFOA start{};
  start.cb = sizeof start;
  win::PROCESS_INFORMATION info{};
  if (win::CreateProcessA(file.c_str(), nullptr, nullptr, nullptr, win::FALSE, 0, nullptr, nullptr, &start, &info)) {
    win::CloseHandle(info.hProcess);
    win::CloseHandle(info.hThread);
    win::Sleep(kRestartWait);
  }
}

}  // namespace zantor
