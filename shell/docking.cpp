// Window commands 203 to 212, 256 and 265, the menu codes of a screen window,
// its system commands, docking beside the menu tree, and the close request.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <win/dialogs.h>
#include <win/gdi.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/window.h>
#include <nucleus/guard.h>
#include <screen/keys.h>
#include "nucleus_exports.h"
#include "screen_exports.h"
#include "state.h"
#include "zantor_exports.h"

namespace zantor {

// Carries out the commands and system commands sent to screen windows, and moves screens between
// their own rectangles and the place beside the tree. Maximizing goes through dock_all, which
// sends the dock command back to the window so that window_command calls dock(); restoring goes
// through undock_all. What is docked is kept in shell, geo and g->docked_screen, and each PWS
// carries its own flags. In p->minimized, 1 marks a screen minimized by a system command and 2 one
// that dock() put away, which undock_all brings back.
Shell shell;
PWS* repaint_target = nullptr;

namespace {
constexpr int kCaretTries = 10;
constexpr int kCaretWaitMs = 10;

win::RECT rect_of(const PWS* p) { return win::RECT{p->rect[0], p->rect[1], p->rect[2], p->rect[3]}; }

void move_to(win::HWND h, const win::RECT& r) {
  win::MoveWindow(h, r.left, r.top, r.right - r.left, r.bottom - r.top, win::TRUE);
}

// The window style alone, the frame left as it is.
void store_style(win::HWND h, uint32_t style) { win::SetWindowLongA(h, win::GWL_STYLE, static_cast<win::LONG>(style)); }

// The screen windows of other PWS that docking and undocking act on.
template <class F>
void each_other_screen(win::HWND self, F fn) {
  const GBL* g = gbl();
  PWS* own = user_pws(self);
  // The list is the caller's own copy, so fn may move or show windows without disturbing the loop.
  ChildList list;
  enumerate_children(list);
  for (int i = 0; i < list.count; ++i) {
    win::HWND h = list.windows[i];
    if (h == self || fixed_window(g, h)) continue;
    PWS* q = user_pws(h);
    // Windows without a PWS, further windows of the same PWS and the login screen are left out.
    if (!q || q == own || named(q, "LOGIN")) continue;
    fn(h, q);
  }
}

// Caret on or off on the screen's window, up to ten tries each.
void caret_command(PWS* p, win::LPARAM l) {
  if (!p || !p->hwnd) return;
  // A negative value hides the caret; otherwise the low word is x and the high word y, so
  // 0x00280010 puts it at 16, 40. Hiding stops at the first success, because hides add up and each
  // needs its own show.
  if (static_cast<int32_t>(l) < 0) {
    for (int i = 0; i < kCaretTries && !win::HideCaret(p->hwnd); ++i) {}
    return;
  }
  for (int i = 0; i < kCaretTries; ++i) {
    if (win::CreateCaret(p->hwnd, nullptr, 2, p->caret_height) &&
        win::SetCaretPos(win::LOWORD(l), win::HIWORD(l)) && win::ShowCaret(p->hwnd))
      break;
  }
}

// Waits at most ten pauses of 1 ms for input_wait to clear, then goes on anyway. CreateCaret
// replaces the caret the thread had, so DestroyCaret has a known one to remove.
void destroy_caret(PWS* p) {
  if (!p || !p->hwnd) return;
  for (int i = 0; i < kCaretWaitMs && shared_word(p->input_wait).load(); ++i) nucleus::pause_ms(1);
  win::CreateCaret(p->hwnd, reinterpret_cast<void*>(1), 1, 1);
  win::ShowCaret(p->hwnd);
  win::HideCaret(p->hwnd);
  win::DestroyCaret();
}

// Also takes focus and raises the window, unlike the plain APPCMD_RESTORE_ONLY. The resized mark
// is set only if the screen was minimized.
void restore(win::HWND h, PWS* p) {
  if (!p) return;
  p->shown = 1;
  if (p->minimized) {
    p->minimized = 0;
    p->resized = 1;
  }
  win::ShowWindow(h, win::SW_RESTORE);
  win::BringWindowToTop(h);
  win::SetFocus(h);
  set_flag(p, 10, F10_RESTORED);
}

// SC_MAXIMIZE: every other screen out of sight, this one docked.
void dock_all(win::HWND h, PWS* p) {
  // The other screens are not minimized but shrunk to one pixel and marked as not shown. Those
  // already minimized are left alone.
  each_other_screen(h, [](win::HWND other, PWS* q) {
    if (q->minimized) return;
    q->saved_style = shell.child_style;
    q->shown = 0;
    win::MoveWindow(other, shell.tree_width + 10, 10, 1, 1, win::TRUE);
  });
  win::SendMessageA(h, win::WM_COMMAND, APPCMD_DOCK, reinterpret_cast<win::LPARAM>(p));
  geo.screens_docked = 1;
}

// Takes the rectangle from p->rect, which dock() does not write, and the style from saved_style,
// or from the shell's child style when none was saved. Clearing F10_DOCKING lets the screen be
// docked again.
void undock(win::HWND h, PWS* q) {
  q->resized = 1;
  q->shown = 1;
  clear_flag(q, 9, F9_DOCKED);
  clear_flag(q, 10, F10_DOCKING);
  store_style(h, q->saved_style ? q->saved_style : shell.child_style);
  move_to(h, rect_of(q));
}

// SC_RESTORE: every screen back at its own rectangle.
void undock_all(win::HWND h, PWS* p) {
  GBL* g = gbl();
  win::HideCaret(h);
  // Cleared before any window moves, so messages handled during the moves already see the undocked
  // state.
  shell.docked_now = 0;
  geo.screens_docked = 0;
  shared_word(g->caret_shown).store(0);
  p->minimized = 0;
  undock(h, p);
  shell.docked_window = nullptr;
  each_other_screen(h, [](win::HWND other, PWS* q) {
    // Only screens that dock() put away are shown again here; one minimized by a system command
    // keeps its mark of 1.
    if (q->minimized == 2) {
      q->minimized = 0;
      win::ShowWindow(other, win::SW_RESTORE);
    }
    undock(other, q);
    set_flag(q, 10, F10_UNDOCKED);
  });
}
}  // namespace

// Null for a null handle or a window with nothing stored, so callers must test the result.
PWS* user_pws(win::HWND h) { return h ? reinterpret_cast<PWS*>(win::GetWindowLongPtrA(h, win::GWLP_USERDATA)) : nullptr; }

// Compares without regard to case and needs equal lengths: login matches LOGIN, LOGIN2 does not.
// The length is read with a bound, so a name that fills its whole array is handled too. A null p
// gives false, but name must not be null.
bool named(const PWS* p, const char* name) {
  if (!p) return false;
  const size_t n = std::strlen(name);
  if (strnlen(p->screen_name, sizeof p->screen_name) != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(p->screen_name[i])) != std::toupper(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// Left and top are 0, so right and bottom are the width and height. Without an MDI client all four
// are 0.
win::RECT mdi_client_size() {
  win::RECT r{};
  if (GBL* g = gbl(); g->mdi_client) win::GetClientRect(g->mdi_client, &r);
  return r;
}

// Does not destroy the window: it marks the request and releases the screen's input, in that
// order, so the flag is in place when input is released. While exit_blocked is set nothing
// happens, not even saving the geometry.
win::LRESULT close_request(PWS* p, win::HWND h) {
  GBL* g = gbl();
  if (shared_word(g->exit_blocked).load()) return 0;
  if (p && p->hwnd == h) {
    set_flag(p, 2, F2_CLOSE_REQUEST);
    screen::release_input(p);
  }
  save_geometry();
  return 0;
}

// Gives the place of p to the first suitable child in enumeration order, or the focus to pane 4 if
// there is none. While docked, the docked screen is the one passed over.
void activate_another(PWS* p) {
  GBL* g = gbl();
  if (!p || (p->kind & PWS_KIND_LINKED)) return;
  PWS* self = shell.docked_now && g->docked_screen ? g->docked_screen : p;
  ChildList list;
  enumerate_children(list);
  win::HWND found = nullptr;
  for (int i = 0; i < list.count && !found; ++i) {
    win::HWND h = list.windows[i];
    if (fixed_window(g, h) || h == g->frame_wnd) continue;
    PWS* q = user_pws(h);
    if (!q || q == self || !q->hwnd || q->minimized || named(q, "LOGIN")) continue;
    found = h;
  }
  if (!found) {
    if (g->panes[4]) win::SetFocus(g->panes[4]);
    return;
  }
  if (shell.docked_now) {
    // Cleared first, so that dock() finds no earlier window to put away.
    shell.docked_window = nullptr;
    // GetDC fails for a window that has gone meanwhile, and the command is then not sent.
    if (win::HDC dc = win::GetDC(found)) {
      win::ReleaseDC(found, dc);
      win::SendMessageA(found, win::WM_COMMAND, APPCMD_DOCK, reinterpret_cast<win::LPARAM>(user_pws(found)));
    }
  } else {
    win::BringWindowToTop(found);
  }
  shell.last_active = found;
}

// Docks one screen, p or the one waiting in g->dock_request, which takes the place of both p and
// h. It returns without docking when docking is switched off or the screen already carries
// F10_DOCKING.
void dock(win::HWND h, PWS* p) {
  GBL* g = gbl();
  // 1.
  win::HideCaret(h);
  shared_word(g->caret_shown).store(0);
  if (PWS* asked = g->dock_request) {
    g->dock_request = nullptr;
    p = asked;
    if (p->hwnd) h = p->hwnd;
  }
  if (!p) return;
  // 2.
  if (test_bits(g->sys_flags, SYS_NO_DOCK) || has_flag(p, 8, F8_BESIDE_TREE) || has_flag(p, 10, F10_DOCKING)) return;
  // Set before any message is sent, so a dock command for the same screen arriving during the
  // steps below returns at once.
  set_flag(p, 10, F10_DOCKING);
  p->resized = 1;
  // 3.
  if (win::HWND before = shell.docked_window; before && before != h) {
    PWS* q = user_pws(before);
    if (!q) {
      shell.docked_window = nullptr;
    } else if (!q->minimized) {
      win::SetWindowPos(before, win::HWND_BOTTOM, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_NOACTIVATE);
      // Must come before SC_MINIMIZE: screen_syscommand writes 1 only over 0, so the 2 survives
      // for undock_all.
      q->minimized = 2;
      win::SendMessageA(before, win::WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
      q->shown = 0;
    }
  }
  // 4.
  const win::RECT client = mdi_client_size();
  p->design_size[0] = kDesignWidth;
  p->design_size[1] = kDesignHeight;
  // The scale is a whole percentage, rounded down: room one and a half times kDesignWidth gives
  // 150.
  p->scale_x = static_cast<int16_t>((client.right - shell.tree_width) * 100 / kDesignWidth);
  p->scale_y = static_cast<int16_t>(client.bottom * 100 / kDesignHeight);
  if (!p->field) p->field = 1;
  p->shown = 0;
  // 5.
  if (h != g->base_screen2) {
    store_style(h, (p->saved_style ? p->saved_style : shell.child_style) & ~kOverlappedBits);
    win::MoveWindow(h, shell.tree_width + kSplitterSize, 0, client.right - shell.tree_width, client.bottom, win::TRUE);
    win::BringWindowToTop(h);
    g->idle_mark = g->idle_clock;
    set_bits(g->sys_flags, SYS_DOCKED_LATELY);
    g->docked_screen = p;
  }
  // 6.
  shell.docked_now = 1;
  paint_caption_buttons(1);
  if (p->use_count) shell.last_active = shell.docked_window = h;
  set_flag(p, 9, F9_DOCKED);
  if (has_flag(p, 7, F7_REPAINT_ON_DOCK) && !has_flag(p, 8, F8_REPAINTING)) {
    set_flag(p, 9, F9_DOCK_LAYOUT);
    clear_flag(p, 8, F8_NO_PAINT);
  }
  // Posted rather than sent, so the paint comes after the fields below are settled.
  win::PostMessageA(h, win::WM_PAINT, 0, 0);
  // A screen that was drawing on the frame's DC goes over to its own window's.
  if (p->draw_dc && p->draw_dc == g->frame_dc) p->draw_dc = p->window_dc;
}

// True means the command is finished; minimizing returns false so the usual handling still
// minimizes the window. The code is compared whole, so the low four bits that Windows uses itself
// must be masked off beforehand.
bool screen_syscommand(win::HWND h, PWS* p, win::WPARAM sc) {
  if (!p || p->hwnd != h) return false;
  switch (sc) {
    case win::SC_MINIMIZE:
      if (!p->minimized) p->minimized = 1;
      activate_another(p);
      return false;
    case win::SC_MAXIMIZE: dock_all(h, p); return true;
    case win::SC_RESTORE: undock_all(h, p); return true;
    default: return false;
  }
}

// Returns true for a code it knows, with *answer 0 unless the case sets it.
bool window_command(win::HWND h, PWS* p, uint16_t code, win::LPARAM l, win::LRESULT* answer) {
  GBL* g = gbl();
  *answer = 0;
  // A PWS only for the codes that carry one; the caret and cursor commands read the same value as
  // coordinates or a handle.
  auto* arg = reinterpret_cast<PWS*>(l);
  switch (code) {
    case APPCMD_DOCK: dock(h, arg ? arg : p); return true;
    case APPCMD_CARET: caret_command(p, l); return true;
    case APPCMD_HIDDEN_WINDOW: {
      if (!arg) return true;
      // Created without the visible style. If that fails, arg->hwnd is null; otherwise the stored
      // pointer lets user_pws find the PWS from the window.
      win::HWND hidden = win::CreateWindowExA(0, "APP_WINDOW", "", win::WS_CHILD, 0, 0, 1, 1, g->base_screen, nullptr,
                                              g->main_instance, nullptr);
      arg->hwnd = hidden;
      if (hidden) win::SetWindowLongPtrA(hidden, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(arg));
      return true;
    }
    case APPCMD_RESTORE: restore(h, p); return true;
    case APPCMD_SET_CURSOR:
      g->custom_cursor = reinterpret_cast<win::HCURSOR>(l);
      win::SetCursor(g->custom_cursor);
      return true;
    case APPCMD_TASK_SCREEN:
      if (arg) open_task_screen(arg);
      return true;
    case APPCMD_FOCUS_TREE:
      shell.tree_focus = 1;
      shell.last_active = g->panes[4];
      if (g->panes[4]) win::SetFocus(g->panes[4]);
      return true;
    // Acts on the window alone and leaves p->minimized and p->shown as they are.
    case APPCMD_MINIMIZE: win::ShowWindow(h, win::SW_MINIMIZE); return true;
    case APPCMD_RESTORE_ONLY: win::ShowWindow(h, win::SW_RESTORE); return true;
    case APPCMD_DESTROY_CARET: destroy_caret(p); return true;
    case APPCMD_AUTOENTRY: screen::scrn_open(1, 0, 0, "autoentry"); return true;
    case APPCMD_SMALL_SIZE: small_size(p); return true;
    // The menu codes.
    case 103: g->menu_request = 1; return true;
    case 124: g->menu_request = 2; return true;
    case 105: g->menu_request = 4; return true;
    case 106: g->menu_request = 5; return true;
    case 107: g->menu_request = 6; return true;
    case 104:
    case 110: mouse_command(336); return true;
    case 108: show_about(p); return true;
    case 109: *answer = close_request(p, h); return true;
    case 111:
      if (p) set_flag(p, 2, F2_RESTART);
      return true;
    case 123: g->help_open = win::WinHelpA(g->mdi_client, "BRENLOWE.HLP", win::HELP_CONTEXT, 1) ? 1 : 0; return true;
    default: return false;
  }
}

}  // namespace zantor
