// The screen window procedure "APP_WINDOW": its entry, the first creation
// message, window commands 200 to 202, painting from the back buffer and the
// close request. Keys and mouse are in input.cpp.
#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <win/gdi.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/mdi.h>
#include <win/message.h>
#include <win/sync.h>
#include <win/treeview.h>
#include <win/window.h>
#include <nucleus/guard.h>
#include <nucleus/trace.h>
#include <screen/keys.h>
#include <zantor/shell.h>
#include <string>
#include <unordered_map>
#include <nucleus/late.h>
#include <win/system.h>
#include <zan/messages.h>
#include <zan/spin.h>
#include <cstdlib>
#include "field_exports.h"
#include "input.h"
#include "record_exports.h"
#include "menu_exports.h"
#include "nucleus_exports.h"
#include "screen_exports.h"
#include "state.h"
#include "zanini_exports.h"
#include "zantor_exports.h"

namespace zantor {
namespace {
constexpr int kMaxColumn = 160;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr int kTaskWidth = 604, kTaskHeight = 400;
constexpr int kMinWidth = 280, kMinHeight = 200;
constexpr int kCascadeTurns = 100;
constexpr int kDcWaitSteps = 1000;
constexpr int kCopyTries = 11;
constexpr int kCloseWaits = 25;
constexpr uint16_t kDefaultsRecord = 10;
constexpr int kTreeFontSize = 16;
constexpr size_t kLockTextMax = 399;
constexpr int kPendingSteps = 101;
constexpr uint32_t kPaintGapMs = 25;
constexpr int kLinkedRaiseMs = 20, kLinkedWaitMs = 100;

// The last full paint of each screen window (GUI thread).
std::unordered_map<win::HWND, uint32_t> last_paint_ms;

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
  start_session_thread(g);
}

// Every creation message of a screen window made by command 200: beside a
// menu tree the client takes the screen size ("TASK" its own, thinly
// framed); docked screens take the space beside the tree.
void creation(win::HWND h, PWS* p) {
  GBL* g = gbl();
  if (shell.creating_kind & PWS_KIND_OWN_WINDOW) return;
  const win::RECT client = mdi_client_size();
  if (shell.tree_width) {
    const win::RECT at = rect_in_parent(h);
    if (named(p, "TASK")) {
      auto style = static_cast<uint32_t>(win::GetWindowLongA(h, win::GWL_STYLE));
      style = (style & ~kOverlappedBits) | win::WS_BORDER;
      win::SetWindowLongA(h, win::GWL_STYLE, static_cast<win::LONG>(style));
      win::RECT r{0, 0, kTaskWidth, kTaskHeight};
      win::AdjustWindowRectEx(&r, style, win::FALSE, 0);
      win::MoveWindow(h, at.left, at.top, r.right - r.left, r.bottom - r.top, win::TRUE);
    } else {
      win::RECT wr{}, cr{};
      win::GetWindowRect(h, &wr);
      win::GetClientRect(h, &cr);
      const int nx = (wr.right - wr.left) - cr.right, ny = (wr.bottom - wr.top) - cr.bottom;
      win::MoveWindow(h, at.left, at.top, geo.screen_width + nx, geo.screen_height + ny, win::TRUE);
    }
  }
  if (p) {
    const win::RECT r = rect_in_parent(h);
    p->rect[0] = r.left;
    p->rect[1] = r.top;
    p->rect[2] = r.right;
    p->rect[3] = r.bottom;
  }
  if (shell.docked_now) {
    if (p) p->saved_style = shell.child_style;
    auto style = static_cast<uint32_t>(win::GetWindowLongA(h, win::GWL_STYLE));
    win::SetWindowLongA(h, win::GWL_STYLE, static_cast<win::LONG>((style & ~kOverlappedBits) | win::WS_DLGFRAME));
    win::MoveWindow(h, shell.tree_width ? shell.tree_width + kSplitterSize : 0, 0, client.right, client.bottom,
                    win::TRUE);
  }
  (void)g;
}

// Whether a screen window other than the fixed ones has its corner at (x, y).
bool taken(const ChildList& list, int x, int y) {
  const GBL* g = gbl();
  for (int i = 0; i < list.count; ++i) {
    if (fixed_window(g, list.windows[i])) continue;
    const win::RECT r = rect_in_parent(list.windows[i]);
    if (r.left == x && r.top == y) return true;
  }
  return false;
}

// The caption height of the existing screen windows (0 when there is none).
int caption_height(const ChildList& list) {
  const GBL* g = gbl();
  for (int i = 0; i < list.count; ++i) {
    win::HWND h = list.windows[i];
    if (fixed_window(g, h) || !user_pws(h)) continue;
    win::RECT wr{}, cr{};
    win::GetWindowRect(h, &wr);
    win::GetClientRect(h, &cr);
    win::POINT corner{0, 0};
    win::ClientToScreen(h, &corner);
    const int top = corner.y - wr.top, bottom = wr.bottom - (corner.y + cr.bottom);
    if (top - bottom > 0) return top - bottom;
  }
  return 0;
}

// Step 3 of command 200: down and right by a caption height while the place
// is taken; at five captions down it turns back up and left.
void cascade(int& x, int& y) {
  ChildList list;
  enumerate_children(list);
  const int c = caption_height(list);
  if (c <= 0) return;
  for (int turn = 0; turn < kCascadeTurns && taken(list, x, y); ++turn) {
    if (y + c < 5 * c) {
      x += c;
      y += c;
    } else {
      y -= c;
      while (y - c >= c) {
        x -= c;
        y -= c;
      }
    }
  }
}

// Window command 200: the window at its place and size, its drawing
// surfaces, then the screen's prompts.
void create_window(PWS* p) {
  if (!p) return;
  GBL* g = gbl();
  const win::RECT client = mdi_client_size();
  int x = shell.tree_width + kSplitterSize, y = 0;
  // 1.
  if (shell.tree_width) {
    if (!named(p, "DEFINESCREEN")) {
      geo.screens_docked = 0;
      geo.screen_width = kDesignWidth;
      geo.screen_height = kDesignHeight;
      p->win_style |= kOverlappedBits;
    }
    shell.docked_now = static_cast<int16_t>(geo.screens_docked);
  }
  // 2.
  if (!shell.docked_now) {
    if (geo.screen_width < kMinWidth) geo.screen_width = kDesignWidth;
    if (geo.screen_height < kMinHeight) geo.screen_height = kDesignHeight;
    win::RECT fw{}, fc{};
    win::GetWindowRect(g->frame_wnd, &fw);
    win::GetClientRect(g->frame_wnd, &fc);
    const int b = (fw.right - fw.left) - fc.right;
    int a = client.right - b - shell.tree_width - 5;
    if (a < geo.screen_width) {
      if (a < 500 && shell.tree_width > 50) {
        x = 50;
        a += b / 2 + shell.tree_width - 51;
      }
      geo.screen_height = a * geo.screen_height / geo.screen_width;
      geo.screen_width = a;
    }
    const int h = client.bottom - ((fw.bottom - fw.top) - fc.bottom) + 26;
    if (h < geo.screen_height) {
      if (h < 400) y = 0;
      const int width = geo.screen_width * h / geo.screen_height;
      if (x == 50) {
        x += geo.screen_width - width;
        if (x > shell.tree_width) x = 50;
      }
      geo.screen_width = width;
      geo.screen_height = h;
    }
  }
  // 3.
  cascade(x, y);
  // 4. The size is the client's; without a tree the frame is added here.
  int cx = geo.screen_width, cy = geo.screen_height;
  if (!shell.tree_width) {
    win::RECT r{0, 0, cx, cy};
    win::AdjustWindowRectEx(&r, win::WS_CHILD | win::WS_CLIPCHILDREN | win::WS_OVERLAPPEDWINDOW, win::FALSE,
                            win::WS_EX_MDICHILD);
    cx = r.right - r.left;
    cy = r.bottom - r.top;
  }
  const int32_t* wr = p->win_rect;
  const bool explicit_size = wr[2] && wr[3];
  if (wr[0]) x = wr[0];
  if (wr[1]) y = wr[1];
  if (wr[2]) cx = wr[2] - x;
  if (wr[3]) cy = wr[3] - y;
  if (!wr[2] && !wr[3]) {
    shell.cascade_x = x;
    shell.cascade_y = y;
  }
  // 5.
  win::MDICREATESTRUCTA mcs{"APP_WINDOW", "", g->main_instance, x, y, cx ? cx : geo.screen_width,
                            cy ? cy : geo.screen_height, win::WS_CHILD | win::WS_CLIPCHILDREN,
                            reinterpret_cast<win::LPARAM>(p)};
  shell.creating_kind = p->kind;
  shell.creating = true;
  screen::scrn_select_pws(p);
  auto h = reinterpret_cast<win::HWND>(send_message(g->mdi_client, p, win::WM_MDICREATE, 0, reinterpret_cast<int64_t>(&mcs)));
  shell.creating = false;
  if (!h) return;
  if (shell.tree_width && !g->design_size[0]) {
    const win::RECT made = rect_in_parent(h);
    g->design_size[0] = made.right - made.left;
    g->design_size[1] = made.bottom - made.top;
  }
  // 6.
  p->hwnd = h;
  if (!shell.child_style) shell.child_style = static_cast<uint32_t>(win::GetWindowLongA(h, win::GWL_STYLE));
  win::SetWindowLongPtrA(h, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(p));
  if (p->win_style && !(p->win_style & kOverlappedBits)) {
    p->win_style = static_cast<uint32_t>(win::GetWindowLongA(h, win::GWL_STYLE)) & ~kOverlappedBits;
    win::SetWindowLongA(h, win::GWL_STYLE, static_cast<win::LONG>(p->win_style));
  }
  // 7.
  const win::RECT at = rect_in_parent(h);
  p->rect[0] = at.left;
  p->rect[1] = at.top;
  p->rect[2] = at.right;
  p->rect[3] = at.bottom;
  p->saved_style = shell.child_style;
  win::RECT c{};
  win::GetClientRect(h, &c);
  p->client_size[0] = p->base_size[0] = c.right;
  p->client_size[1] = p->base_size[1] = c.bottom;
  if (!explicit_size) {
    // A message box's own window keeps the scale the box was measured at.
    if (!(p->kind & PWS_KIND_OWN_WINDOW)) {
      p->design_size[0] = g->design_size[0] ? g->design_size[0] : kDesignWidth;
      p->design_size[1] = g->design_size[1] ? g->design_size[1] : kDesignHeight;
      p->scale_x = static_cast<int16_t>(c.right * 100 / p->design_size[0]);
      p->scale_y = static_cast<int16_t>(c.bottom * 100 / p->design_size[1]);
    }
  } else if (!p->design_size[0]) {
    p->design_size[0] = wr[2] - x;
    p->design_size[1] = wr[3] - y;
    p->scale_x = p->scale_y = 100;
  }
  if (shell.docked_now && !explicit_size)
    win::SendMessageA(h, win::WM_COMMAND, APPCMD_DOCK, reinterpret_cast<win::LPARAM>(p));
  // 8.
  win::HDC wdc = win::GetDC(h);
  for (int step = 0; step < kDcWaitSteps && wdc && win::GetDeviceCaps(wdc, win::HORZRES) <= 0; ++step)
    nucleus::pause_ms(1);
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
  if (has_flag(p, 7, F7_DRAW_IN_MEMORY)) p->draw_dc = p->mem_dc;
  std::fill(std::begin(p->win_rect), std::end(p->win_rect), 0);
  // 9.
  if (!has_flag(p, 7, F7_POPUP)) {
    take_title(p);
    menu::menu_track_screen(p, 1);
    win::SetWindowTextA(h, p->title);
    shell.last_active = h;
  }
  // 10.
  shared_word(p->layout_word).store(0);
  shared_word(p->input_wait).store(0);
  screen::scrn_select_pws(p);
  screen::scrn_build(p->screen_rec);
  shared_word(p->input_wait).store(0);
  g->previous_screen = g->current_screen;
  g->current_screen = p;
  set_flag(p, 2, F2_WINDOW_MADE);
}

// An element of a record field: its text up to the element mark.
std::string element(MMD* rec, int16_t field, uint16_t n) {
  const char* e = rec ? field::fld_get(rec, field, n) : nullptr;
  if (!e) return {};
  std::string text;
  for (; *e && *e != '\xFF'; ++e) text += *e;
  return text;
}

// The menu tree's font: the face in element 47 of field 2 of "DEFAULTS"
// ("arial" when empty), the size after the comma in element 49 (16 when
// missing or 0).
win::HFONT make_tree_font() {
  MMD* defaults = record::rec_read_oneofakind(0, kDefaultsRecord);
  std::string face = element(defaults, 2, 47);
  const std::string size_text = element(defaults, 2, 49);
  if (defaults) nucleus::fremod(defaults);
  if (face.empty()) face = "arial";
  int size = 0;
  if (const size_t comma = size_text.find(','); comma != std::string::npos)
    size = std::atoi(size_text.c_str() + comma + 1);
  if (size <= 0) size = kTreeFontSize;
  return win::CreateFontA(size, 0, 0, 0, win::FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, face.c_str());
}

// Window command 201: a tree pane in the next free slot (middle, upper,
// lower), laid out beside the splitters once the third exists; the menu
// tree then has the focus.
void menu_tree(PWS* p) {
  if (!p) return;
  GBL* g = gbl();
  const win::RECT client = mdi_client_size();
  const int cw = client.right, h = client.bottom;
  const win::RECT first = rect_in_parent(g->panes[1]), second = rect_in_parent(g->panes[2]);
  win::HWND tree = win::CreateWindowExA(win::WS_EX_TOPMOST, win::WC_TREEVIEWA, "Brenlowe Menu",
                                        win::WS_CHILD | win::WS_VISIBLE | win::TVS_HASLINES | win::TVS_HASBUTTONS, 0, 0,
                                        cw / 6, first.top, g->base_screen, nullptr, g->main_instance, nullptr);
  if (!tree) return;
  p->hwnd = tree;
  if (!shell.tree_font) shell.tree_font = make_tree_font();
  win::SendMessageA(tree, win::WM_SETFONT, reinterpret_cast<win::WPARAM>(shell.tree_font), win::TRUE);
  win::SendMessageA(tree, win::TVM_SETBKCOLOR, 0, static_cast<win::LPARAM>(screen::scrn_shade_color(g->pane_color, 80)));
  win::SetWindowLongPtrA(tree, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(p));
  shared_word(shell.tree_width).store(std::min(cw / 6 + kSplitterSize, kMaxColumn));
  for (int slot : {3, 4, 5}) {
    if (!g->panes[slot]) {
      shared_word(g->panes[slot]).store(tree);  // read by other threads
      break;
    }
  }
  shell.pane_height1 = second.top - first.bottom;
  shell.pane_height2 = h - second.bottom;
  if (g->panes[3] && g->panes[4] && g->panes[5]) {
    const int w = shell.tree_width;
    win::MoveWindow(g->panes[4], 0, 0, w, first.top, win::TRUE);
    win::MoveWindow(g->panes[3], 0, first.bottom, w, second.top - first.bottom, win::TRUE);
    win::MoveWindow(g->panes[5], 0, second.bottom, w, h - second.bottom, win::TRUE);
    // The parents' areas the trees left are drawn again (the base screen's
    // paint lays out the column, the frame's lets the second base shrink),
    // as moving a window with repainting does.
    win::InvalidateRect(g->base_screen, nullptr, win::TRUE);
    win::InvalidateRect(g->frame_wnd, nullptr, win::FALSE);
    // The keys go to the menu tree (the upper pane) from the start.
    win::SetFocus(g->panes[4]);
  }
  ChildList list;
  enumerate_children(list);
  g->fixed_children = list.count;
}

// Window command 202: the window and the drawing surfaces made for it, then
// another screen comes forward.
void destroy_window(PWS* p) {
  if (!p) return;
  GBL* g = gbl();
  g->close_kind = 4;
  const bool popup = has_flag(p, 7, F7_POPUP);
  if (!popup) menu::menu_track_screen(p, 0);
  win::HWND gone = p->hwnd;
  if (gone) {
    win::SetWindowLongPtrA(gone, win::GWLP_USERDATA, 0);
    win::SendMessageA(g->mdi_client, win::WM_MDIDESTROY, reinterpret_cast<win::WPARAM>(gone), 0);
    if (win::IsWindow(gone)) win::DestroyWindow(gone);
  }
  if (shell.docked_window == gone) shell.docked_window = nullptr;
  last_paint_ms.erase(gone);
  if (p->mem_dc) {
    win::SelectObject(p->mem_dc, p->prev_bitmap);
    win::DeleteObject(p->back_bitmap);
    win::DeleteDC(p->mem_dc);
  }
  if (p->mem_dc2) win::DeleteDC(p->mem_dc2);
  if (p->work_dc) win::DeleteDC(p->work_dc);
  p->back_bitmap = nullptr;
  p->prev_bitmap = nullptr;
  p->own_dc = p->window_dc = p->draw_dc = nullptr;
  p->mem_dc = p->mem_dc2 = p->work_dc = nullptr;
  shared_word(p->hwnd).store(nullptr);  // read by the repaint thread
  if (g->current_screen == p) g->current_screen = nullptr;
  if (g->previous_screen == p) g->previous_screen = nullptr;
  if (g->docked_screen == p) g->docked_screen = nullptr;
  shell.last_active = nullptr;
  forget_repaint(p);
  if (popup) return;
  activate_another(p);
}

// The final close: a screen window painted once the session has ended. The
// shutdown notice, the records still locked, the main loop's end, and what
// the shell made for the session freed.
void final_close(win::HWND h, PWS* p) {
  GBL* g = gbl();
  // 1.
  clear_flag(p, 1, F1_SIZING);
  win::RECT c{};
  win::GetClientRect(h, &c);
  p->base_size[0] = c.right;
  p->base_size[1] = c.bottom;
  if (p->window_dc) win::SetBkMode(p->window_dc, win::TRANSPARENT);
  p->hwnd = h;
  g->startup_flag = 0;
  shared_word(g->session_state).store(2);
  // 2. A session thread that finds the session started ends at once.
  start_session_thread(g);
  shared_word(g->run_state).store(APP_RUNNING);
  zanini::ses_start();
  closing_flag = 1;
  // 3.
  char notice[] = " \xFE ZANTOR is shutting down... \xFE ";
  static late::Import<void(char*, int16_t, int16_t, uint16_t)> msg_window("error", 7, "msg_window");
  if (auto* f = msg_window.target())
    f(notice, 0, 0, 0);
  else
    msg_window.record({notice, "0", "0", "0"});
  // 4.
  if (g->lock_count) {
    std::string text = "Records remain locked on exit";
    for (const REC_LOCK& lock : g->rec_locks)
      if (lock.in_use) text += "\r\n" + std::to_string(lock.id);
    if (text.size() > kLockTextMax) text.resize(kLockTextMax);
    late::message(zan::MSG_IMPORTANT, text.c_str());
  }
  // 5.
  for (int i = 0; i < kCloseWaits && shared_word(g->run_state).load(); ++i) nucleus::pause_ms(10);
  if (shared_word(g->run_state).load()) {
    shared_word(g->run_state).store(APP_END_LOOP);
    for (int i = 0; i < kCloseWaits && shared_word(g->run_state).load(); ++i) nucleus::pause_ms(10);
  }
  // 6.
  shared_word(g->session_state).store(0);
  if (g->popup_dc) win::DeleteDC(g->popup_dc);
  if (g->popup_bitmap) win::DeleteObject(g->popup_bitmap);
  if (g->monitor_bitmap) win::DeleteObject(g->monitor_bitmap);
  if (g->trm_colors[3]) win::DeleteObject(reinterpret_cast<win::HGDIOBJ>(g->trm_colors[3]));
  if (g->dcs[1]) win::DeleteDC(g->dcs[1]);
  g->popup_dc = g->dcs[1] = nullptr;
  g->popup_bitmap = g->monitor_bitmap = nullptr;
  g->trm_colors[3] = 0;
  g->help_open = win::WinHelpA(g->mdi_client, "BRENLOWE.HLP", win::HELP_QUIT, 0) ? 1 : 0;
  win::DestroyWindow(h);
  shared_word(g->run_state).store(APP_END_LOOP);
}

bool has_resolution(win::HDC dc) { return dc && win::GetDeviceCaps(dc, win::HORZRES) > 0; }

// The screen's own thread stops waiting for input when it is the caller.
void give_up_input_wait(PWS* p) {
  if (shared_word(p->input_thread).load() == win::GetCurrentThreadId()) shared_word(p->input_wait).store(0);
}

// A window DC without resolution is taken again from the window.
void replace_dc(win::HWND h, PWS* p) {
  if (has_resolution(p->window_dc)) return;
  win::HDC dc = win::GetDC(h);
  if (p->draw_dc == p->window_dc) p->draw_dc = dc;
  p->own_dc = p->window_dc = dc;
  get_new_dc(p);
}

// Step 10: the back buffer copied to the window, trying up to 11 times.
bool copy(win::HWND h, PWS* p) {
  GBL* g = gbl();
  win::PAINTSTRUCT ps{};
  win::BeginPaint(h, &ps);
  win::RECT r = ps.rcPaint;
  win::RECT client{};
  win::GetClientRect(h, &client);
  // A paint sent without an update region paints the whole window.
  if (r.right <= r.left || r.bottom <= r.top || r.right > client.right || r.bottom > client.bottom) r = client;
  if (g->close_kind > 0) {
    --g->close_kind;
    win::GetClientRect(h, &r);
  }
  r.left = std::max<win::LONG>(r.left, 0);
  r.top = std::max<win::LONG>(r.top, 0);
  int w = r.right - r.left, ht = r.bottom - r.top;
  if (w <= 0) w = p->base_size[0];
  if (ht <= 0) ht = p->base_size[1];
  bool done = false;
  if (p->mem_dc && has_resolution(p->window_dc)) {
    win::SelectClipRgn(p->window_dc, nullptr);
    for (int i = 0; i < kCopyTries && !done; ++i) {
      done = win::BitBlt(p->window_dc, r.left, r.top, w, ht, p->mem_dc, r.left, r.top, win::SRCCOPY) != 0;
      if (!done) {
        nucleus::pause_ms(1);
        if (!win::IsWindow(h)) return false;
      }
    }
  }
  win::EndPaint(h, &ps);
  if (done) {
    shared_word(p->paint_state).store(0);
    clear_flag(p, 8, F8_REPAINTING | F8_PAINT_DUE);
    set_flag(p, 10, F10_RESTORED);
  }
  return done;
}

// Step 11: after a failed copy or a DC without resolution, the screen draws
// itself again.
void redraw(win::HWND h, PWS* p) {
  shared_word(p->paint_state).store(0);
  give_up_input_wait(p);
  shared_word(p->paint_word).store(0);
  if (shared_word(p->layout_word).load() && copy(h, p)) return;
  if (!win::IsWindow(h)) return;
  screen::scrn_redraw(p);
  win::ValidateRect(h, nullptr);
  clear_flag(p, 8, F8_REPAINTING | F8_PAINT_DUE);
}

// A screen's back buffer holds a picture to copy.
bool ready_to_copy(PWS* p) { return has_flag(p, 9, F9_PICTURE_READY) || (p->mem_dc && p->back_bitmap); }

// Step 9 for a screen without a menu tree: the window fills the MDI client
// and the repaint thread lays the screen out for its size. A screen already
// laid out at that place and scale is copied, so that a layout never starts
// another for ever.
void fill_client(win::HWND h, PWS* p) {
  GBL* g = gbl();
  const win::RECT client = mdi_client_size();
  const win::RECT startup = g->client_rect;
  const bool unchanged = client.right == startup.right - startup.left && client.bottom == startup.bottom - startup.top;
  if (unchanged && p->scale_x == 100 && p->scale_y == 100) {
    if (!copy(h, p) && win::IsWindow(h)) redraw(h, p);
    return;
  }
  if (has_flag(p, 9, F9_RELAYOUT)) {  // the repaint thread has it already
    win::ValidateRect(h, nullptr);
    return;
  }
  const win::RECT at = rect_in_parent(h);
  const bool fills = at.left == 0 && at.top == 0 && at.right == client.right && at.bottom == client.bottom;
  if (!fills) win::MoveWindow(h, 0, 0, client.right, client.bottom, win::TRUE);
  win::RECT c{};
  win::GetClientRect(h, &c);
  const int16_t sx = static_cast<int16_t>(c.right * 100 / p->design_size[0]);
  const int16_t sy = static_cast<int16_t>(c.bottom * 100 / p->design_size[1]);
  if (fills && sx == p->scale_x && sy == p->scale_y && shared_word(p->paint_state).load() == 0) {
    if (!copy(h, p) && win::IsWindow(h)) redraw(h, p);
    return;
  }
  shared_word(p->scale_x).store(sx);
  shared_word(p->scale_y).store(sy);
  shared_word(p->resized).store(1);
  put_word(p->client_size[0], static_cast<int32_t>(c.right));
  put_word(p->client_size[1], static_cast<int32_t>(c.bottom));
  replace_dc(h, p);
  if (shared_word(p->paint_state).load() != -1) shared_word(p->paint_state).store(1);
  give_up_input_wait(p);
  win::ValidateRect(h, nullptr);
  hand_to_repaint(p);
}

// Step 8 for screens beside a menu tree or docked.
void paint_beside_tree(win::HWND h, PWS* p) {
  GBL* g = gbl();
  if ((!shared_word(p->resized).load() && ready_to_copy(p)) || has_flag(p, 8, F8_COPY_PAINT)) {
    if (!copy(h, p) && win::IsWindow(h)) redraw(h, p);
    return;
  }
  if (test_bits(g->sys_flags, SYS_NO_DOCK)) {
    put_word(p->resized, int16_t{0});
    win::ValidateRect(h, nullptr);
    return;
  }
  p->draw_dc = has_flag(p, 9, F9_PAINT_IN_MEMORY) ? p->mem_dc : p->window_dc;
  if (!has_resolution(p->draw_dc)) {
    put_word(p->resized, int16_t{1});
    replace_dc(h, p);
    redraw(h, p);
    return;
  }
  if (shared_word(p->paint_state).load() == -1) {
    redraw(h, p);
    return;
  }
  put_word(p->resized, int16_t{0});
  win::ValidateRect(h, nullptr);
  clear_flag(p, 8, F8_REPAINTING | F8_PAINT_DUE);
}

void use(PWS* p, int16_t by) {
  GBL* g = gbl();
  zan::SpinGuard lock(g->screen_lock, g);
  shared_word(p->use_count).fetch_add(by);
}

// Step 12: a linked screen (PWS_KIND_LINKED) shown over its owner is raised
// and laid out again with it.
void paint_linked(win::HWND h, PWS* p, PWS* linked) {
  GBL* g = gbl();
  use(linked, 1);
  win::HWND lh = shared_word(linked->hwnd).load();
  if ((linked->kind & PWS_KIND_LINKED) && lh && win::IsWindow(lh) && (win::GetFocus() == h || !pane(g, 4))) {
    win::BringWindowToTop(lh);
    nucleus::pause_ms(kLinkedRaiseMs);
    if (win::IsWindow(h) && shared_word(linked->paint_state).load() != -1) {
      screen::scrn_select_pws(linked);
      int pending = 1;
      for (int i = 0; i < kLinkedWaitMs && (pending = screen::scrn_pending(linked)) > 0; ++i) nucleus::pause_ms(1);
      shared_word(linked->paint_state).store(2);
      if (pending <= 0) give_up_input_wait(linked);
      if (!has_flag(p, 8, F8_REPAINTING)) hand_to_repaint(linked);
      for (int i = 0; i < kLinkedWaitMs && has_flag(linked, 9, F9_RELAYOUT); ++i) nucleus::pause_ms(1);
      if (has_flag(linked, 9, F9_RELAYOUT)) win::SetEvent(repaint_event);
      screen::scrn_select_pws(p);
    }
  }
  use(linked, -1);
}

// Milliseconds of real time: the throttle holds in tests whose clock stands
// still too.
uint32_t paint_clock_ms() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// WM_PAINT of a screen window.
win::LRESULT paint(win::HWND h, PWS* p, win::UINT m, win::WPARAM w, win::LPARAM l) {
  GBL* g = gbl();
  // 1.
  if (shell.painting) return win::DefMDIChildProcA(h, m, w, l);
  if (p && named(p, "LOGIN") && p->linked && named(p->linked, "DIRECTORY"))
    for (int i = 0; i < 10 && shared_word(p->linked->use_count).load(); ++i) {
      nucleus::pause_ms(10);
      if (!win::IsWindow(h)) return 0;
    }
  // 2.
  if (p) clear_flag(p, 9, F9_EVENT_WANTED);
  shell.painting = 1;
  struct Done {
    ~Done() { shell.painting = 0; }
  } done;
  // 3.
  if (h == pane(g, 0) || h == pane(g, 1) || h == pane(g, 2) || h == g->base_screen ||
      (h == g->base_screen2 && shared_word(shell.tree_width).load() && shared_word(g->session_state).load() != 0)) {
    if (h == pane(g, 0) || h == g->base_screen) lay_out_column();
    win::ValidateRect(h, nullptr);
    return 0;
  }
  // 4.
  if (!p || p->hwnd != h || closing_flag) {
    win::ValidateRect(h, nullptr);
    return 0;
  }
  // 5. Written only when they change: the screen's thread reads them.
  win::RECT c{};
  win::GetClientRect(h, &c);
  put_word(p->client_size[0], static_cast<int32_t>(c.right));
  put_word(p->client_size[1], static_cast<int32_t>(c.bottom));
  if (!p->design_size[0] || !p->design_size[1]) {
    put_word(p->design_size[0], g->design_size[0]);
    put_word(p->design_size[1], g->design_size[1]);
  }
  if (!named(p, "ENCRYPT")) {
    const bool none = !g->design_size[0] || !g->design_size[1] || !p->design_size[0] || !p->design_size[1];
    const int sx = none ? 100 : c.right * 100 / p->design_size[0];
    const int sy = none ? 100 : c.bottom * 100 / p->design_size[1];
    put_word(p->scale_x, static_cast<int16_t>(sx ? sx : 100));
    put_word(p->scale_y, static_cast<int16_t>(sy ? sy : 100));
  }
  if (!p->base_size[0]) {
    put_word(p->base_size[0], static_cast<int32_t>(c.right));
    put_word(p->base_size[1], static_cast<int32_t>(c.bottom));
  }
  // 6.
  if (shared_word(g->session_state).load() == 0) {
    final_close(h, p);
    return 0;
  }
  // 7.
  if (shared_word(g->paint_block).load() || has_flag(p, 8, F8_REPAINTING | F8_NO_PAINT)) {
    win::ValidateRect(h, nullptr);
    return 0;
  }
  // A pause may take the window's destruction (sent meanwhile): the PWS may
  // be gone with it.
  for (int i = 0; i < kPendingSteps && screen::scrn_pending(p) > 0; ++i) {
    nucleus::pause_ms(1);
    if (!win::IsWindow(h)) return 0;
  }
  const uint32_t now = paint_clock_ms();
  uint32_t& last = last_paint_ms[h];
  if (last && now - last < kPaintGapMs) {
    // Left invalid: the paint comes again.
    give_up_input_wait(p);
    clear_flag(p, 8, F8_REPAINTING);
    return 0;
  }
  last = now ? now : 1;
  // 8 to 11.
  if (shell.tree_width || has_flag(p, 8, F8_BESIDE_TREE))
    paint_beside_tree(h, p);
  else
    fill_client(h, p);
  // 12.
  if (!win::IsWindow(h)) return 0;
  give_up_input_wait(p);
  put_word(p->base_size[0], static_cast<int32_t>(c.right));
  put_word(p->base_size[1], static_cast<int32_t>(c.bottom));
  if (PWS* linked = p->linked; linked && !has_flag(p, 10, F10_UNLINKED)) paint_linked(h, p, linked);
  return 0;
}

// A linked screen (PWS_KIND_LINKED) moves and shows with its owner.
void raise_linked(PWS* p) {
  PWS* linked = p->linked;
  if (linked && (linked->kind & PWS_KIND_LINKED) && linked->hwnd) win::BringWindowToTop(linked->hwnd);
}

// The session library's palette calls.
void realize_palette(GBL* g) {
  static std::atomic<bool> busy{false};
  if (g->startup_flag || shared_word(g->session_state).load() == 2 || g->palette_mode != 1) return;
  if (busy.exchange(true)) return;
  static late::Import<void()> imp("zanini", 203, "ses_palette_realize");
  if (auto* f = imp.target())
    f();
  else
    imp.record({});
  busy = false;
}

void palette_changed() {
  static late::Import<void()> imp("zanini", 204, "ses_palette_changed");
  if (auto* f = imp.target())
    f();
  else
    imp.record({});
}

// A left release outside a click (PWS.click_state clear) on a multi-line
// prompt the screen library recorded at the press scrolls it to the line
// clicked.
void prompt_click(PWS* p) {
  if (shared_word(p->click_state).load() || !has_flag(p, 3, F3_SCROLL_CLICK)) return;
  const uint16_t field = shared_word(p->mouse_field).load();
  if (!field) return;
  const int32_t top = screen::scrn_get_top_line(field);
  if (top <= 0) return;
  screen::scrn_set_line(0, field, shared_word(p->mouse_row).load() - top + 1);
}

// Mouse presses and moves on a frameless pop-up drag it first: true when it
// moved.
bool popup_mouse(win::HWND h, win::UINT m) {
  if (m != win::WM_LBUTTONDOWN && m != win::WM_MOUSEMOVE) return false;
  PWS* p = user_pws(h);
  if (!p || p->hwnd != h || !has_flag(p, 7, F7_POPUP)) return false;
  return drag_popup(h) && m == win::WM_MOUSEMOVE;
}

win::LRESULT command(win::HWND h, PWS* p, uint16_t code, win::LPARAM l, win::UINT m, win::WPARAM w) {
  auto* arg = reinterpret_cast<PWS*>(l);
  switch (code) {
    // The latest child-window list follows the screen windows made and
    // destroyed, for the threads that read it without enumerating.
    case APPCMD_CREATE_WINDOW: {
      create_window(arg);
      ChildList list;
      enumerate_children(list);
      return 0;
    }
    case APPCMD_MENU_TREE: menu_tree(arg); return 0;
    case APPCMD_DESTROY_WINDOW: {
      destroy_window(arg);
      ChildList list;
      enumerate_children(list);
      return 0;
    }
    default: {
      win::LRESULT answer = 0;
      if (window_command(h, p, code, l, &answer)) return answer;
      return win::DefMDIChildProcA(h, m, w, l);
    }
  }
}

win::LRESULT screen_message(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  GBL* g = gbl();
  if (std::atomic_ref<int16_t>(g->caret_pending).load() != 0) change_caret();
  PWS* p = reinterpret_cast<PWS*>(win::GetWindowLongPtrA(h, win::GWLP_USERDATA));
  if (!p || p->hwnd != h) screen::scrn_get_pws(&p);
  if (p) screen::scrn_select_pws(p);
  win::LRESULT answer = 0;
  if (splitter_message(h, m, w, l, &answer)) return answer;
  if (popup_mouse(h, m)) return 0;
  if (m == win::WM_LBUTTONUP && p && p->hwnd == h) prompt_click(p);
  if (input_message(h, p, m, w, l, &answer)) return answer;
  switch (m) {
    case win::WM_CREATE:
      if (p) clear_flag(p, 7, F7_DRAW_IN_MEMORY);
      if (g->session_state == 0) first_creation(g);
      if (shell.creating) creation(h, p);
      return win::DefMDIChildProcA(h, m, w, l);
    case win::WM_COMMAND: return command(h, p, win::LOWORD(w), l, m, w);
    case win::WM_PAINT: return paint(h, p, m, w, l);
    case win::WM_CLOSE:
      if (p && p->hwnd == h) return close_request(p, h);
      return win::DefMDIChildProcA(h, m, w, l);
    case win::WM_SYSCOMMAND:
      if (screen_syscommand(h, user_pws(h), w & 0xFFF0)) return 0;
      return win::DefMDIChildProcA(h, m, w, l);
    case win::WM_SETFOCUS: {
      PWS* own = user_pws(h);
      if (own) {
        g->current_screen = own;
        if (win::GetKeyState(win::VK_LBUTTON) & 0x8000) shared_word(own->click_state).store(1);
      }
      return win::DefMDIChildProcA(h, m, w, l);
    }
    case win::WM_NOTIFY:
      if (pane_notify(reinterpret_cast<const win::NMHDR*>(l), &answer)) return answer;
      return win::DefMDIChildProcA(h, m, w, l);
    case win::WM_SIZING:
      if (PWS* own = user_pws(h); own && own->hwnd == h) screen_sizing(h, own, w, reinterpret_cast<win::RECT*>(l));
      return win::TRUE;
    case win::WM_MOVE: {
      PWS* own = user_pws(h);
      if (own && own->hwnd == h) {
        raise_linked(own);
        if (shell.docked_now && !own->minimized)
          win::SendMessageA(h, win::WM_COMMAND, APPCMD_DOCK, reinterpret_cast<win::LPARAM>(own));
        win::InvalidateRect(h, nullptr, win::FALSE);
      }
      return win::DefMDIChildProcA(h, m, w, l);
    }
    case win::WM_SIZE: {
      PWS* own = user_pws(h);
      if (own && own->hwnd == h) {
        if (w == win::SIZE_MINIMIZED) win::ShowWindow(h, win::SW_HIDE);
        raise_linked(own);
      }
      return win::DefMDIChildProcA(h, m, w, l);
    }
    case win::WM_ENTERSIZEMOVE:
      shell.drag_x = shell.drag_y = 0;
      return win::DefMDIChildProcA(h, m, w, l);
    case win::WM_EXITSIZEMOVE:
      if (PWS* own = user_pws(h); own && own->hwnd == h) shared_word(own->resized).store(0);
      return win::DefMDIChildProcA(h, m, w, l);
    case win::WM_QUERYNEWPALETTE: realize_palette(g); return 0;
    case win::WM_PALETTECHANGED:
      if (reinterpret_cast<win::HWND>(w) != h) palette_changed();
      return 0;
    case win::WM_KILLFOCUS:
      if (shell.tree_focus) {
        const int pane = shell.tree_focus == 1 ? 4 : shell.tree_focus == 2 ? 3 : 5;
        if (g->panes[pane]) win::SetFocus(g->panes[pane]);
      }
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
  set_bits(g->sys_flags, SYS_IN_WINDOW_PROC);
  // The PWS made current for the message stays current only while it runs: a
  // screen's PWS may be freed once its window is gone.
  PWS* before = nullptr;
  screen::scrn_get_pws(&before);
  win::LRESULT answer = 0;
  zan::guarded([&] { answer = screen_message(h, m, w, l); });
  screen::scrn_select_pws(before);
  clear_bits(g->sys_flags, SYS_IN_WINDOW_PROC);
  return answer;
}

}  // namespace zantor
