// The screen window procedure "APP_WINDOW": its entry, the first creation
// message, window commands 200 to 202, painting from the back buffer and the
// close request. Keys and mouse are in input.cpp.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <win/gdi.h>
#include <win/kernel.h>
#include <win/mdi.h>
#include <win/sync.h>
#include <win/treeview.h>
#include <win/window.h>
#include <nucleus/guard.h>
#include <nucleus/trace.h>
#include <screen/keys.h>
#include <zantor/shell.h>
#include "input.h"
#include "menu_exports.h"
#include "nucleus_exports.h"
#include "screen_exports.h"
#include "state.h"
#include "zantor_exports.h"

namespace zantor {
namespace {
constexpr uint32_t F7_DRAW_IN_MEMORY = 0x400000;
constexpr int kCascade = 23;
constexpr int kSplitterSize = 6;
constexpr int kMaxColumn = 160;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint16_t kOwnWindowKind = 0x4000;  // a message box in a window of its own
constexpr uint32_t kFrameBits = 0x00CF0000;

int created = 0;  // screen windows made (cascade); GUI thread only

win::RECT rect_in_parent(win::HWND h) {
  win::RECT r{};
  if (!h || !win::GetWindowRect(h, &r)) return win::RECT{};
  win::MapWindowPoints(nullptr, win::GetParent(h), reinterpret_cast<win::POINT*>(&r), 2);
  return r;
}

// The first creation message: colours, the terminal brush, the kernel
// library, the file dialog, and the session thread.
void first_creation(GBL* g) {
  g->colors[0] = 0;
  g->colors[4] = kWhite;
  g->trm_colors[3] = reinterpret_cast<uint64_t>(win::CreateSolidBrush(kWhite));
  nucleus::ini_G_nucleus();
  char none1[1] = {}, none2[1] = {};
  nucleus::browse_filename(none1, none2, 0, nullptr);
  g->session_state = g->session_state2 = 2;
  start_thread(session_thread, g);
}

// Window command 200: an MDI child whose client area is the design size,
// its drawing surfaces, then the screen's prompts.
void create_window(PWS* p) {
  if (!p) return;
  GBL* g = gbl();
  const int dw = g->design_size[0] ? g->design_size[0] : kDesignWidth;
  const int dh = g->design_size[1] ? g->design_size[1] : kDesignHeight;
  const win::DWORD style = win::WS_CHILD | win::WS_CLIPCHILDREN;
  win::RECT r{0, 0, dw, dh};
  win::AdjustWindowRectEx(&r, style | win::WS_OVERLAPPEDWINDOW, win::FALSE, win::WS_EX_MDICHILD);
  const int at = (created % 6) * kCascade;
  int x = at, y = at, cx = r.right - r.left, cy = r.bottom - r.top;
  // Each member PWS.win_rect gives (left, top, right, bottom) is taken.
  if (p->win_rect[0]) x = p->win_rect[0];
  if (p->win_rect[1]) y = p->win_rect[1];
  if (p->win_rect[2]) cx = p->win_rect[2] - x;
  if (p->win_rect[3]) cy = p->win_rect[3] - y;
  win::MDICREATESTRUCTA mcs{"APP_WINDOW", p->title, g->main_instance, x, y, cx, cy,
                            style, reinterpret_cast<win::LPARAM>(p)};
  screen::scrn_select_pws(p);
  auto h = reinterpret_cast<win::HWND>(send_message(g->mdi_client, p, win::WM_MDICREATE, 0, reinterpret_cast<int64_t>(&mcs)));
  if (!h) return;
  ++created;
  win::SetWindowLongPtrA(h, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(p));
  p->hwnd = h;
  // A style given without the frame bits takes the window's frame away.
  if (p->win_style && !(p->win_style & kFrameBits)) {
    p->win_style = static_cast<uint32_t>(win::GetWindowLongA(h, win::GWL_STYLE)) & ~kFrameBits;
    win::SetWindowLongA(h, win::GWL_STYLE, static_cast<win::LONG>(p->win_style));
  }

  win::RECT c;
  win::GetClientRect(h, &c);
  p->client_size[0] = p->base_size[0] = c.right;
  p->client_size[1] = p->base_size[1] = c.bottom;
  // A message box's own window keeps the scale the box was measured at.
  if (!(p->kind & kOwnWindowKind)) {
    p->design_size[0] = dw;
    p->design_size[1] = dh;
    p->scale_x = static_cast<int16_t>(c.right * 100 / dw);
    p->scale_y = static_cast<int16_t>(c.bottom * 100 / dh);
  }
  const win::RECT wr = rect_in_parent(h);
  p->rect[0] = wr.left;
  p->rect[1] = wr.top;
  p->rect[2] = wr.right;
  p->rect[3] = wr.bottom;

  win::HDC wdc = win::GetDC(h);
  p->own_dc = p->window_dc = p->draw_dc = wdc;
  p->mem_dc = win::CreateCompatibleDC(wdc);
  p->back_bitmap = win::CreateCompatibleBitmap(wdc, c.right, c.bottom);
  p->prev_bitmap = win::SelectObject(p->mem_dc, p->back_bitmap);
  p->mem_dc2 = win::CreateCompatibleDC(wdc);
  p->work_dc = win::CreateCompatibleDC(wdc);
  for (win::HDC dc : {p->mem_dc, p->mem_dc2, p->work_dc}) {
    win::SetBkMode(dc, win::TRANSPARENT);
    win::SetStretchBltMode(dc, win::COLORONCOLOR);
  }
  if (p->flags[7] & F7_DRAW_IN_MEMORY) p->draw_dc = p->mem_dc;
  std::fill(std::begin(p->win_rect), std::end(p->win_rect), 0);
  if (g->next_title[0]) {
    std::memcpy(p->title, g->next_title, sizeof p->title - 1);
    p->title[sizeof p->title - 1] = 0;
    g->next_title[0] = 0;
    win::SetWindowTextA(h, p->title);
  }

  std::atomic_ref<uint32_t>(p->input_wait).store(0);
  screen::scrn_select_pws(p);
  screen::scrn_build(p->screen_rec);
  std::atomic_ref<uint32_t>(p->input_wait).store(0);
  g->previous_screen = g->current_screen;
  g->current_screen = p;
  std::atomic_ref<uint32_t>(p->flags[2]).fetch_or(0x40000);
}

// Window command 201: a tree pane in the next free slot (middle, upper,
// lower), laid out beside the splitters once the third exists.
void menu_tree(PWS* p) {
  if (!p) return;
  GBL* g = gbl();
  win::RECT client{};
  win::GetClientRect(g->mdi_client, &client);
  const int cw = client.right, h = client.bottom;
  const win::RECT first = rect_in_parent(g->panes[1]), second = rect_in_parent(g->panes[2]);
  win::HWND tree = win::CreateWindowExA(win::WS_EX_TOPMOST, win::WC_TREEVIEWA, "Brenlowe Menu",
                                        win::WS_CHILD | win::WS_VISIBLE | win::TVS_HASLINES | win::TVS_HASBUTTONS, 0, 0,
                                        cw / 6, first.top, g->base_screen, nullptr, g->main_instance, nullptr);
  if (!tree) return;
  p->hwnd = tree;
  win::SetWindowLongPtrA(tree, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(p));
  for (int slot : {3, 4, 5}) {
    if (!g->panes[slot]) {
      std::atomic_ref<win::HWND>(g->panes[slot]).store(tree);  // read by other threads
      break;
    }
  }
  if (g->panes[3] && g->panes[4] && g->panes[5]) {
    const int w = std::min(cw / 6 + kSplitterSize, kMaxColumn);
    win::MoveWindow(g->panes[4], 0, 0, w, first.top, win::TRUE);
    win::MoveWindow(g->panes[3], 0, first.bottom, w, second.top - first.bottom, win::TRUE);
    win::MoveWindow(g->panes[5], 0, second.bottom, w, h - second.bottom, win::TRUE);
  }
  ChildList list;
  enumerate_children(list);
  g->fixed_children = list.count;
}

// Window command 202: the window and the drawing surfaces made for it.
void destroy_window(PWS* p) {
  if (!p) return;
  GBL* g = gbl();
  if (p->hwnd) {
    win::SetWindowLongPtrA(p->hwnd, win::GWLP_USERDATA, 0);
    win::SendMessageA(g->mdi_client, win::WM_MDIDESTROY, reinterpret_cast<win::WPARAM>(p->hwnd), 0);
  }
  if (p->mem_dc) {
    win::SelectObject(p->mem_dc, p->prev_bitmap);
    win::DeleteObject(p->back_bitmap);
    win::DeleteDC(p->mem_dc);
  }
  if (p->mem_dc2) win::DeleteDC(p->mem_dc2);
  if (p->work_dc) win::DeleteDC(p->work_dc);
  p->back_bitmap = nullptr;
  p->prev_bitmap = nullptr;
  p->hwnd = nullptr;
  p->own_dc = p->window_dc = p->draw_dc = nullptr;
  p->mem_dc = p->mem_dc2 = p->work_dc = nullptr;
  if (g->current_screen == p) g->current_screen = nullptr;
  if (g->previous_screen == p) g->previous_screen = nullptr;
}

void paint(win::HWND h, PWS* p) {
  win::PAINTSTRUCT ps;
  win::HDC dc = win::BeginPaint(h, &ps);
  if (p && p->hwnd == h && p->mem_dc && p->back_bitmap) {
    const win::RECT& r = ps.rcPaint;
    win::BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, p->mem_dc, r.left, r.top, win::SRCCOPY);
  }
  win::EndPaint(h, &ps);
}

// The close request of a screen window: the screen library sees the bit
// (the screen is woken for it) and closes the screen.
win::LRESULT close_request(PWS* p, win::HWND h) {
  GBL* g = gbl();
  if (std::atomic_ref<int16_t>(g->exit_blocked).load()) return 0;
  if (p && p->hwnd == h) {
    std::atomic_ref<uint32_t>(p->flags[2]).fetch_or(F2_CLOSE_REQUEST);
    screen::release_input(p);
  }
  save_geometry();
  return 0;
}

win::LRESULT command(win::HWND h, PWS* p, uint16_t code, win::LPARAM l, win::UINT m, win::WPARAM w) {
  auto* arg = reinterpret_cast<PWS*>(l);
  switch (code) {
    case APPCMD_CREATE_WINDOW: create_window(arg); return 0;
    case APPCMD_MENU_TREE: menu_tree(arg); return 0;
    case APPCMD_DESTROY_WINDOW: destroy_window(arg); return 0;
    case 109: return close_request(p, h);
    default: return win::DefMDIChildProcA(h, m, w, l);
  }
}

win::LRESULT screen_message(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  GBL* g = gbl();
  if (std::atomic_ref<int16_t>(g->caret_pending).load() != 0) change_caret();
  PWS* p = reinterpret_cast<PWS*>(win::GetWindowLongPtrA(h, win::GWLP_USERDATA));
  if (!p || p->hwnd != h) screen::scrn_get_pws(&p);
  if (p) screen::scrn_select_pws(p);
  win::LRESULT answer = 0;
  if (input_message(h, p, m, w, l, &answer)) return answer;
  switch (m) {
    case win::WM_CREATE:
      if (p) p->flags[7] &= ~F7_DRAW_IN_MEMORY;
      if (g->session_state == 0) first_creation(g);
      return win::DefMDIChildProcA(h, m, w, l);
    case win::WM_COMMAND: return command(h, p, win::LOWORD(w), l, m, w);
    case win::WM_PAINT: paint(h, p); return 0;
    case win::WM_CLOSE:
      if (p && p->hwnd == h) return close_request(p, h);
      return win::DefMDIChildProcA(h, m, w, l);
    default: return win::DefMDIChildProcA(h, m, w, l);
  }
}
}  // namespace

void start_thread(win::DWORD (*body)(void*), void* param) {
  win::HANDLE t = win::CreateThread(nullptr, 0, body, param, 0, nullptr);
  if (t) win::CloseHandle(t);
}

win::LRESULT screen_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  zan::Trace trace(zan::TraceId::WIN_APPPROC);
  GBL* g = gbl();
  std::atomic_ref<uint32_t>(g->sys_flags).fetch_or(SYS_IN_WINDOW_PROC);
  // The PWS made current for the message stays current only while it runs: a
  // screen's PWS may be freed once its window is gone.
  PWS* before = nullptr;
  screen::scrn_get_pws(&before);
  win::LRESULT answer = 0;
  zan::guarded([&] { answer = screen_message(h, m, w, l); });
  screen::scrn_select_pws(before);
  std::atomic_ref<uint32_t>(g->sys_flags).fetch_and(~SYS_IN_WINDOW_PROC);
  return answer;
}

}  // namespace zantor
