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
#include <zan/spin.h>
#include "globals_exports.h"
#include "screen_exports.h"

namespace testkit {
namespace {
constexpr win::UINT kRunTask = win::WM_USER + 1;
constexpr uint16_t kLeftPress = 501;
constexpr int kDesignWidth = 800, kDesignHeight = 550;
constexpr int kCascade = 23;
constexpr int kFrameWidth = 1100, kFrameHeight = 800;
constexpr int kSplitterSize = 6;
constexpr int kMaxColumn = 160;
constexpr uint32_t kReadyWaitMs = 10000;

// The running stand-in; its window procedures run on its thread only.
GuiThread* instance = nullptr;

struct Task {
  std::function<void()> fn;
  std::atomic<bool> done{false};
};

void register_class(const char* name, win::WNDPROC proc, win::UINT style) {
  win::WNDCLASSA wc{};
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  win::RegisterClassA(&wc);  // a second GuiThread finds it registered
}
}  // namespace

GuiThread::GuiThread() { start(); }

GuiThread::GuiThread(int client_width, int client_height)
    : client_width_(client_width), client_height_(client_height) {
  start();
}

void GuiThread::start() {
  ready_ = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  thread_ = win::CreateThread(nullptr, 0, thread_main, this, 0, nullptr);
  if (!thread_ || win::WaitForSingleObject(ready_, kReadyWaitMs) != win::WAIT_OBJECT_0)
    ADD_FAILURE() << "the GUI thread did not start";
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
      std::atomic_ref<uint32_t>(p->flags[2]).fetch_or(F2_CLOSE_REQUEST);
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
  win::PostMessageA(frame_, win::WM_NULL, 0, 0);
  win::WaitForSingleObject(thread_, win::INFINITE);
  win::CloseHandle(thread_);
  win::CloseHandle(ready_);
  thread_ = ready_ = nullptr;
}

win::DWORD GuiThread::thread_main(void* param) {
  auto* self = static_cast<GuiThread*>(param);
  self->thread_id_ = win::GetCurrentThreadId();
  ThreadTrace trace;
  GBL* g = globals::gbl_get();
  instance = self;
  register_class("ZanTestFrame", frame_proc, 0);
  register_class("APP_WINDOW", screen_proc, win::CS_DBLCLKS | win::CS_OWNDC);

  const win::DWORD frame_style = win::WS_OVERLAPPEDWINDOW | win::WS_CLIPCHILDREN | win::WS_VISIBLE;
  const bool sized = self->client_width_ > 0 && self->client_height_ > 0;
  // A frame whose client area is the MDI client asked for.
  win::RECT fr{0, 0, kFrameWidth, kFrameHeight};
  if (sized) {
    fr = win::RECT{0, 0, self->client_width_, self->client_height_};
    win::AdjustWindowRectEx(&fr, frame_style, win::FALSE, 0);
  }
  self->frame_ = win::CreateWindowExA(0, "ZanTestFrame", "", frame_style, 0, 0, fr.right - fr.left,
                                      fr.bottom - fr.top, nullptr, nullptr, nullptr, nullptr);
  if (sized) win::MoveWindow(self->client_, 0, 0, self->client_width_, self->client_height_, win::TRUE);
  g->gui_thread2 = self->thread_id_;
  g->design_size[0] = kDesignWidth;
  g->design_size[1] = kDesignHeight;
  g->frame_wnd = self->frame_;
  g->mdi_client = self->client_;
  // The two base screen windows, hidden, 1 x 1.
  for (win::HWND* base : {&g->base_screen, &g->base_screen2})
    *base = win::CreateWindowExA(0, "APP_WINDOW", "", win::WS_CHILD, 0, 0, 1, 1, self->client_, nullptr,
                                 nullptr, nullptr);
  win::SetEvent(self->ready_);

  win::MSG m;
  while (!self->stopping_) {
    while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) {
      if (!win::TranslateMDISysAccel(self->client_, &m)) {
        win::TranslateMessage(&m);
        win::DispatchMessageA(&m);
      }
    }
    if (self->stopping_) break;
    self->serve_pending();
    win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 1, win::QS_ALLINPUT);
  }

  win::DestroyWindow(self->frame_);
  g->base_screen = g->base_screen2 = nullptr;
  g->frame_wnd = g->mdi_client = nullptr;
  for (win::HWND& pane : g->panes) pane = nullptr;  // children of the frame, gone with it
  g->gui_thread2 = 0;
  instance = nullptr;
  return 0;
}

// The command a screen thread left: taken under GBL.screen_lock, its PWS held
// through use_count while the window is made.
void GuiThread::serve_pending() {
  GBL* g = globals::gbl_get();
  uint16_t cmd;
  PWS* p;
  {
    zan::SpinGuard lock(g->screen_lock, g);
    cmd = g->pending_cmd;
    p = g->pending_pws;
    if (!cmd) return;
    g->pending_cmd = 0;
    g->pending_pws = nullptr;
    if (p) ++p->use_count;
  }
  if (cmd == APPCMD_CREATE_WINDOW && p)
    screen_proc(g->base_screen2, win::WM_COMMAND, APPCMD_CREATE_WINDOW, reinterpret_cast<win::LPARAM>(p));
  if (p) {
    zan::SpinGuard lock(g->screen_lock, g);
    --p->use_count;
  }
}

win::LRESULT GuiThread::frame_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  switch (m) {
    case win::WM_CREATE: {
      win::CLIENTCREATESTRUCT ccs{nullptr, 1001};
      const win::DWORD style = win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPCHILDREN;
      instance->client_ = win::CreateWindowExA(0, "MDICLIENT", "", style, 0, 0, 100, 100, h, nullptr,
                                               nullptr, &ccs);
      return 0;
    }
    case kRunTask: {
      auto* t = reinterpret_cast<Task*>(l);
      t->fn();
      t->done = true;
      return 0;
    }
    default: return win::DefFrameProcA(h, instance ? instance->client_ : nullptr, m, w, l);
  }
}

win::LRESULT GuiThread::screen_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  auto* p = reinterpret_cast<PWS*>(win::GetWindowLongPtrA(h, win::GWLP_USERDATA));
  switch (m) {
    case win::WM_COMMAND:
      return instance->command(h, win::LOWORD(w), reinterpret_cast<PWS*>(l));
    case win::WM_PAINT: {
      win::PAINTSTRUCT ps;
      win::HDC dc = win::BeginPaint(h, &ps);
      if (p && p->hwnd == h && p->mem_dc) {
        const win::RECT& r = ps.rcPaint;
        win::BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, p->mem_dc, r.left, r.top,
                    win::SRCCOPY);
      }
      win::EndPaint(h, &ps);
      return 0;
    }
    case win::WM_CLOSE:
      // A close request: the screen sees the bit and ends itself.
      if (p && p->hwnd == h) {
        std::atomic_ref<uint32_t>(p->flags[2]).fetch_or(F2_CLOSE_REQUEST);
        screen::release_input(p);
        return 0;
      }
      return win::DefMDIChildProcA(h, m, w, l);
    case win::WM_LBUTTONDOWN:
      if (p && p->hwnd == h) {
        p->mouse_pos[0] = static_cast<int16_t>(win::GET_X_LPARAM(l));
        p->mouse_pos[1] = static_cast<int16_t>(win::GET_Y_LPARAM(l));
        screen::queue_key(p, kLeftPress, 0);
      }
      return 0;
    default: return win::DefMDIChildProcA(h, m, w, l);
  }
}

win::LRESULT GuiThread::command(win::HWND hwnd, uint16_t code, PWS* p) {
  Command fn;
  {
    std::lock_guard lock(commands_lock_);
    auto it = commands_.find(code);
    if (it != commands_.end()) fn = it->second;
  }
  if (fn) return fn(hwnd, p);
  if (code == APPCMD_CREATE_WINDOW) create_window(p);
  if (code == APPCMD_MENU_TREE) menu_tree(p);
  if (code == APPCMD_DESTROY_WINDOW) destroy_window(p);
  return 0;
}

void GuiThread::create_window(PWS* p) {
  if (!p) return;
  GBL* g = globals::gbl_get();
  const int dw = g->design_size[0] ? g->design_size[0] : kDesignWidth;
  const int dh = g->design_size[1] ? g->design_size[1] : kDesignHeight;
  const win::DWORD style = win::WS_CHILD | win::WS_CLIPCHILDREN;
  // The window is as large as makes its client area the design size.
  win::RECT r{0, 0, dw, dh};
  win::AdjustWindowRectEx(&r, style | win::WS_OVERLAPPEDWINDOW, win::FALSE, win::WS_EX_MDICHILD);
  int at = (created_ % 6) * kCascade;
  win::MDICREATESTRUCTA mcs{"APP_WINDOW", p->title, nullptr, at, at, r.right - r.left, r.bottom - r.top,
                            style, reinterpret_cast<win::LPARAM>(p)};
  auto h = reinterpret_cast<win::HWND>(
      win::SendMessageA(client_, win::WM_MDICREATE, 0, reinterpret_cast<win::LPARAM>(&mcs)));
  if (!h) return;
  ++created_;
  win::SetWindowLongPtrA(h, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(p));
  p->hwnd = h;

  win::RECT c;
  win::GetClientRect(h, &c);
  p->client_size[0] = p->base_size[0] = c.right;
  p->client_size[1] = p->base_size[1] = c.bottom;
  p->design_size[0] = dw;
  p->design_size[1] = dh;
  p->scale_x = static_cast<int16_t>(c.right * 100 / dw);
  p->scale_y = static_cast<int16_t>(c.bottom * 100 / dh);
  win::RECT wr;
  win::GetWindowRect(h, &wr);
  win::MapWindowPoints(nullptr, client_, reinterpret_cast<win::POINT*>(&wr), 2);
  p->rect[0] = wr.left;
  p->rect[1] = wr.top;
  p->rect[2] = wr.right;
  p->rect[3] = wr.bottom;

  win::HDC wdc = win::GetDC(h);
  p->own_dc = p->window_dc = p->draw_dc = wdc;
  Surfaces s;
  p->mem_dc = win::CreateCompatibleDC(wdc);
  s.back = win::CreateCompatibleBitmap(wdc, c.right, c.bottom);
  s.previous = win::SelectObject(p->mem_dc, s.back);
  p->mem_dc2 = win::CreateCompatibleDC(wdc);
  p->work_dc = win::CreateCompatibleDC(wdc);
  for (win::HDC dc : {p->mem_dc, p->mem_dc2, p->work_dc}) {
    win::SetBkMode(dc, win::TRANSPARENT);
    win::SetStretchBltMode(dc, win::COLORONCOLOR);
  }
  surfaces_[p] = s;

  PWS* before = nullptr;
  screen::scrn_get_pws(&before);
  screen::scrn_select_pws(p);
  screen::scrn_build(p->screen_rec);
  screen::scrn_select_pws(before);
}

std::vector<PWS*> GuiThread::tree_requests() const {
  std::lock_guard lock(trees_lock_);
  return tree_requests_;
}

// A tree pane in the next free slot: middle, upper, lower; the three laid out
// beside the splitters once the third exists.
void GuiThread::menu_tree(PWS* p) {
  {
    std::lock_guard lock(trees_lock_);
    tree_requests_.push_back(p);
  }
  if (!p || refuse_trees_) return;
  GBL* g = globals::gbl_get();
  win::RECT client{};
  win::GetClientRect(client_, &client);
  const int cw = client.right, h = client.bottom;
  const win::RECT first = rect_in_parent(g->panes[1]), second = rect_in_parent(g->panes[2]);
  win::HWND tree = win::CreateWindowExA(
      win::WS_EX_TOPMOST, win::WC_TREEVIEWA, "Brenlowe Menu",
      win::WS_CHILD | win::WS_VISIBLE | win::TVS_HASLINES | win::TVS_HASBUTTONS, 0, 0, cw / 6, first.top,
      g->base_screen, nullptr, nullptr, nullptr);
  if (!tree) return;
  p->hwnd = tree;
  win::SetWindowLongPtrA(tree, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(p));
  for (int slot : {3, 4, 5}) {
    if (!g->panes[slot]) {
      g->panes[slot] = tree;
      break;
    }
  }
  if (g->panes[3] && g->panes[4] && g->panes[5]) {
    const int w = std::min(cw / 6 + kSplitterSize, kMaxColumn);
    win::MoveWindow(g->panes[4], 0, 0, w, first.top, win::TRUE);
    win::MoveWindow(g->panes[3], 0, first.bottom, w, second.top - first.bottom, win::TRUE);
    win::MoveWindow(g->panes[5], 0, second.bottom, w, h - second.bottom, win::TRUE);
  }
}

void GuiThread::destroy_window(PWS* p) {
  if (!p) return;
  if (p->hwnd) {
    win::SetWindowLongPtrA(p->hwnd, win::GWLP_USERDATA, 0);
    win::SendMessageA(client_, win::WM_MDIDESTROY, reinterpret_cast<win::WPARAM>(p->hwnd), 0);
  }
  auto it = surfaces_.find(p);
  if (it != surfaces_.end()) {
    win::SelectObject(p->mem_dc, it->second.previous);
    win::DeleteObject(it->second.back);
    win::DeleteDC(p->mem_dc);
    win::DeleteDC(p->mem_dc2);
    win::DeleteDC(p->work_dc);
    surfaces_.erase(it);
  }
  p->hwnd = nullptr;
  p->own_dc = p->window_dc = p->draw_dc = nullptr;
  p->mem_dc = p->mem_dc2 = p->work_dc = nullptr;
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
