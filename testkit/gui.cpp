#include <testkit/gui.h>

#include <algorithm>
#include <screen/keys.h>
#include <screen/run.h>
#include <testkit/env.h>
#include <testkit/wait.h>
#include <win/gdi.h>
#include <win/kernel.h>
#include <win/mdi.h>
#include <win/sync.h>
#include <win/treeview.h>
#include <win/window.h>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <win/menu.h>
#include <win/registry.h>
#include <win/system.h>
#include <zan/spin.h>
#include <zantor/shell.h>
#include "globals_exports.h"
#include "ledgerkit_exports.h"
#include "screen_exports.h"

namespace testkit {
namespace {
constexpr win::UINT kRunTask = win::WM_USER + 1;
constexpr int kFrameWidth = 1100, kFrameHeight = 800;
constexpr win::DWORD kFrameStyle = win::WS_OVERLAPPEDWINDOW | win::WS_CLIPCHILDREN | win::WS_VISIBLE;

// The running stand-in; its window procedures run on its thread only.
GuiThread* instance = nullptr;

struct Task {
  std::function<void()> fn;
  std::atomic<bool> done{false};
};

// The per-user key the registry values keep open: opened again under the
// registry root now named.
void forget_user_key() {
  GBL* g = globals::gbl_get();
  if (g->reg_key) win::RegCloseKey(g->reg_key);
  g->reg_key = nullptr;
}

// The main program's module: its instance.
win::HINSTANCE program_instance() {
  Dl_info info{};
  return dladdr(reinterpret_cast<const void*>(&zantor::win_main), &info) ? info.dli_fbase : nullptr;
}
}  // namespace

GuiThread::GuiThread() { start(); }

GuiThread::GuiThread(int client_width, int client_height)
    : client_width_(client_width), client_height_(client_height) {
  start();
}

GuiThread::GuiThread(const ShellStart& how) : how_(how) { start(); }

void GuiThread::start() {
  char dir[4096];
  const win::DWORD n = win::GetEnvironmentVariableA("ZAN_REGISTRY_DIR", dir, sizeof dir);
  if (n == 0 || n >= sizeof dir) {
    char pattern[] = "/tmp/zantor-gui-XXXXXX";
    if (const char* made = ::mkdtemp(pattern)) {
      registry_dir_ = made;
      win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", made);
      forget_user_key();
    }
  }
  GBL* g = globals::gbl_get();
  const uint32_t test_slot = g->tls_trace;
  ready_ = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  thread_ = win::CreateThread(nullptr, 0, thread_main, this, 0, nullptr);
  // In real time: the shell's own threads may move a test's clock meanwhile.
  if (!thread_ || !wait_until([this] { return win::WaitForSingleObject(ready_, 0) == win::WAIT_OBJECT_0; })) {
    ADD_FAILURE() << "the GUI thread did not start";
    return;
  }
  // The program's slot was kept: the test thread's record goes into it too.
  if (test_slot && g->tls_trace && g->tls_trace != test_slot)
    win::TlsSetValue(g->tls_trace, win::TlsGetValue(test_slot));
}

GuiThread::~GuiThread() { stop(); }

void GuiThread::on_command(uint16_t code, Command fn) {
  std::lock_guard lock(commands_lock_);
  commands_[code] = std::move(fn);
}

bool GuiThread::run(std::function<void()> fn) {
  if (win::GetCurrentThreadId() == thread_id_) {
    fn();
    return true;
  }
  auto* t = new Task{std::move(fn)};
  if (!win::PostMessageA(frame_, kRunTask, 0, reinterpret_cast<win::LPARAM>(t))) {
    delete t;
    return false;
  }
  if (!wait_until([&] { return t->done.load(); })) return false;  // t may still run: kept
  delete t;
  return true;
}

bool GuiThread::painted(win::HWND hwnd) {
  const bool nothing_left = wait_until([&] {
    win::RECT left{};
    return !win::GetUpdateRect(hwnd, &left, win::FALSE);
  });
  // A paint validates before it copies: let the GUI thread finish it.
  return nothing_left && run([] {});
}

// Screens a failed test left running are asked to end (a close request, as
// the window's WM_CLOSE makes) while this thread still answers their window
// commands, so that none outlives it or the test's GBL. A screen that keeps
// running (busy in a handler, or kept by on_quit) is waited for only up to
// testkit's wait limit.
void GuiThread::end_screens() {
  if (screen::running_screens() == 0) return;
  GBL* g = globals::gbl_get();
  {
    zan::SpinGuard lock(g->screen_lock, g);
    for (PWS* p = g->pws_list; p; p = p->next) {
      if (!p->screen_state) continue;  // not a running screen
      zan::set_bits(p->flags[2], F2_CLOSE_REQUEST);
      screen::release_input(p);
    }
  }
  wait_until([] {
    win::Sleep(1);  // a test's clock moves on for screens napping on it
    return screen::running_screens() == 0;
  });
}

void GuiThread::stop() {
  if (!thread_) return;
  if (win::GetCurrentThreadId() != thread_id_) end_screens();
  stopping_ = true;
  GBL* g = globals::gbl_get();
  if (!ended_) std::atomic_ref<uint8_t>(g->run_state).store(APP_END_LOOP);
  win::PostMessageA(frame_, win::WM_NULL, 0, 0);
  win::WaitForSingleObject(thread_, win::INFINITE);
  win::CloseHandle(thread_);
  win::CloseHandle(ready_);
  thread_ = ready_ = nullptr;
  if (!registry_dir_.empty()) {
    win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", nullptr);
    forget_user_key();
    std::error_code ec;
    std::filesystem::remove_all(registry_dir_, ec);
    registry_dir_.clear();
  }
}

// "DIMENSIONS" that give the MDI client the size asked for: the frame's
// client area is the client, its menu bar and frame around it.
void GuiThread::write_dimensions() {
  win::RECT fr{0, 0, kFrameWidth, kFrameHeight};
  if (client_width_ > 0 && client_height_ > 0) {
    fr = win::RECT{0, 0, client_width_, client_height_};
    win::AdjustWindowRectEx(&fr, kFrameStyle, win::TRUE, 0);
  }
  char value[80];
  std::snprintf(value, sizeof value, "0|0|%d|%d|0|800|550|0", static_cast<int>(fr.right - fr.left),
                static_cast<int>(fr.bottom - fr.top));
  ledgerkit::put_reg_value("DIMENSIONS", value);
}

win::DWORD GuiThread::thread_main(void* param) {
  auto* self = static_cast<GuiThread*>(param);
  self->thread_id_ = win::GetCurrentThreadId();
  GBL* g = globals::gbl_get();
  instance = self;
  if (!self->how_.saved_dimensions) self->write_dimensions();
  g->session_state = self->how_.session ? 0 : 2;
  g->run_state = 0;  // a GuiThread before this one ended its loop
  const uint32_t test_slot = g->tls_trace;

  zantor::set_idle_thread(self->how_.idle);
  const bool started = zantor::start_up(program_instance(), nullptr);
  // The test's trace slot stays the trace slot; the GUI thread's record moves
  // into it. Not once the session thread runs: it traces through the slot
  // start-up made (and frees it when it ends), so that one stays.
  if (test_slot && g->tls_trace != test_slot && !self->how_.session) {
    win::TlsSetValue(test_slot, win::TlsGetValue(g->tls_trace));
    if (g->tls_trace) win::TlsFree(g->tls_trace);
    g->tls_trace = test_slot;
  }
  self->frame_ = g->frame_wnd;
  self->client_ = g->mdi_client;
  if (started && self->frame_) {
    win::SetWindowLongPtrA(self->frame_, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(&frame_proc));
    win::SetWindowLongPtrA(g->base_screen2, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(&base_proc));
  }
  win::SetEvent(self->ready_);

  if (started && self->frame_) zantor::main_loop();
  self->ended_ = true;
  // The session thread goes on past the loop's end (the final close ends the
  // loop); what it frees is left to it.
  if (self->how_.session)
    wait_until([&] { return std::atomic_ref<int16_t>(g->exit_state).load() == EXIT_DONE; });

  if (win::IsWindow(self->frame_)) win::DestroyWindow(self->frame_);
  for (uint32_t& extra : g->tls_extra) {
    if (extra) win::TlsFree(extra);
    extra = 0;
  }
  g->base_screen = g->base_screen2 = nullptr;
  g->frame_wnd = g->mdi_client = nullptr;
  for (win::HWND& pane : g->panes) pane = nullptr;  // children of the frame, gone with it
  g->gui_thread2 = 0;
  instance = nullptr;
  return 0;
}

// The frame: the test's tasks, then the shell's frame procedure.
win::LRESULT GuiThread::frame_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  if (m == kRunTask) {
    auto* t = reinterpret_cast<Task*>(l);
    t->fn();
    t->done = true;
    return 0;
  }
  return zantor::frame_proc(h, m, w, l);
}

// The second base window: the test's own answers to window commands and the
// noted tree requests, then the shell's screen window procedure.
win::LRESULT GuiThread::base_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  if (m == win::WM_COMMAND && instance) {
    const uint16_t code = win::LOWORD(w);
    Command fn;
    {
      std::lock_guard lock(instance->commands_lock_);
      auto it = instance->commands_.find(code);
      if (it != instance->commands_.end()) fn = it->second;
    }
    if (fn) return fn(h, reinterpret_cast<PWS*>(l));
    if (code == APPCMD_MENU_TREE) {
      {
        std::lock_guard lock(instance->trees_lock_);
        instance->tree_requests_.push_back(reinterpret_cast<PWS*>(l));
      }
      if (instance->refuse_trees_) return 0;
    }
  }
  return zantor::screen_proc(h, m, w, l);
}

std::vector<PWS*> GuiThread::tree_requests() const {
  std::lock_guard lock(trees_lock_);
  return tree_requests_;
}

win::RECT rect_in_parent(win::HWND h) {
  win::RECT r{};
  if (!h || !win::GetWindowRect(h, &r)) return win::RECT{};
  win::MapWindowPoints(nullptr, win::GetParent(h), reinterpret_cast<win::POINT*>(&r), 2);
  return r;
}

namespace {
void walk(win::HWND tree, win::HTREEITEM item, int depth, std::vector<TreeItem>& out) {
  for (; item; item = reinterpret_cast<win::HTREEITEM>(win::SendMessageA(
                   tree, win::TVM_GETNEXTITEM, win::TVGN_NEXT, reinterpret_cast<win::LPARAM>(item)))) {
    char text[256] = {};
    win::TVITEMA it{};
    it.mask = win::TVIF_HANDLE | win::TVIF_TEXT | win::TVIF_PARAM;
    it.hItem = item;
    it.pszText = text;
    it.cchTextMax = sizeof text;
    win::SendMessageA(tree, win::TVM_GETITEMA, 0, reinterpret_cast<win::LPARAM>(&it));
    out.push_back(TreeItem{depth, text, it.lParam});
    auto child = reinterpret_cast<win::HTREEITEM>(win::SendMessageA(
        tree, win::TVM_GETNEXTITEM, win::TVGN_CHILD, reinterpret_cast<win::LPARAM>(item)));
    walk(tree, child, depth + 1, out);
  }
}
}  // namespace

std::vector<TreeItem> tree_items(win::HWND tree) {
  std::vector<TreeItem> out;
  auto root = reinterpret_cast<win::HTREEITEM>(
      win::SendMessageA(tree, win::TVM_GETNEXTITEM, win::TVGN_ROOT, 0));
  walk(tree, root, 0, out);
  return out;
}

}  // namespace testkit
