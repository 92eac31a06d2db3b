// Window calls other threads make, the caret of the screen that has the
// input, drawing kept off screen windows, and the shell's two spin locks.
#include <atomic>
#include <win/dialogs.h>
#include <win/gdi.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/window.h>
#include <zan/spin.h>
#include <nucleus/trace.h>
#include "nucleus_exports.h"
#include "screen_exports.h"
#include "state.h"
#include "zantor_exports.h"

namespace zantor {
namespace {
// The caret position last set; the caret is changed on the GUI thread.
std::atomic<int16_t> caret_x{0}, caret_y{0};
uint32_t pool_lock = 0;

constexpr int kCaretWidth = 2;

uint32_t low16(uint32_t v) { return v & 0xFFFF; }
}  // namespace

// A given screen wins, then the one kept in the window's user data, then the calling thread's
// current screen. The result can still be null, which send_message and post_message answer with 0.
PWS* window_pws(win::HWND h, PWS* given) {
  if (given) return given;
  PWS* p = h ? reinterpret_cast<PWS*>(win::GetWindowLongPtrA(h, win::GWLP_USERDATA)) : nullptr;
  if (!p) screen::scrn_get_pws(&p);
  return p;
}

// Takes the waiting screen out of caret_pws, so one request is served once, and rebuilds the caret
// only if its place or visibility changed. A height of 0 leaves the caret alone.
void carry_out_caret() {
  GBL* g = gbl();
  PWS* p = shared_word(g->caret_pws).load();
  if (shared_word(g->exit_state).load() == 0 && p) {
    shared_word(g->caret_pws).store(nullptr);
    const bool visible = shared_word(g->caret_visible).load() != 0;
    const bool shown = shared_word(g->caret_shown).load() != 0;
    const int16_t x = p->caret_pos[0], y = p->caret_pos[1];
    if (p->caret_height > 0 && (visible != shown || x != caret_x.load() || y != caret_y.load())) {
      // CreateCaret replaces the old caret with a hidden one. That is why a visible caret needs
      // ShowCaret each time and a hidden one needs no call.
      win::CreateCaret(p->hwnd, nullptr, kCaretWidth, p->caret_height);
      caret_x = x;
      caret_y = y;
      win::SetCaretPos(x, y);
      const int32_t* a = p->excluded_area;  // left, top, width, height
      // The edges count as outside: with an area of 10, 20, 100, 50 the clipping is lifted for x
      // from 11 to 109 and y from 21 to 69.
      if (p->excluded_area_on && x > a[0] && x < a[0] + a[2] && y > a[1] && y < a[1] + a[3])
        win::SelectClipRgn(p->draw_dc, nullptr);
      if (visible) {
        win::ShowCaret(p->hwnd);
        shared_word(g->caret_shown).store(1);
      } else {
        shared_word(g->caret_shown).store(0);
      }
    }
  }
  // Cleared on every path, also when nothing was drawn, or the request would stay pending.
  shared_word(g->caret_pending).store(0);
}

void lock_thread_pool(uint16_t on) {
  if (on)
    zan::spin_take(pool_lock, gbl());
  else
    zan::spin_release(pool_lock);
}

// Cuts the child windows out of the clip of `hdc`, so drawing on the base screen does not run over
// them. Fixed windows are left in.
void protect_screens(win::HDC hdc) {
  GBL* g = gbl();
  ChildList list;
  enumerate_children(list);
  for (int i = 0; i < list.count; ++i) {
    win::HWND h = list.windows[i];
    if (fixed_window(g, h)) continue;
    win::RECT r{};
    if (!win::GetWindowRect(h, &r)) continue;
    // A RECT is passed as its two corner points, from screen coordinates to those of the base
    // screen, which ExcludeClipRect is given.
    win::MapWindowPoints(nullptr, g->base_screen, reinterpret_cast<win::POINT*>(&r), 2);
    win::ExcludeClipRect(hdc, r.left, r.top, r.right, r.bottom);
  }
}

// Returns with the lock held; the caller has to release it through the returned address.
uint32_t* idle_lock() {
  GBL* g = gbl();
  zan::spin_take(g->idle_lock, g);
  return &g->idle_lock;
}

void get_new_dc(PWS*) {}

// Holds the message back while the screen waits for input. It goes out at once if that wait
// belongs to the calling thread, and the call then returns only when the screen has nothing
// pending.
int64_t send_message(win::HWND window, PWS* pws, uint32_t msg, uint32_t wparam, int64_t lparam) {
  zan::Trace trace(zan::TraceId::SEND_MESSAGE);
  GBL* g = gbl();
  PWS* p = window_pws(window, pws);
  if (!p) return 0;
  const uint32_t me = win::GetCurrentThreadId();
  const bool gui = me == g->gui_thread2 || me == g->gui_thread;
  bool gave_up_wait = false;
  while (shared_word(p->input_wait).load() != 0) {
    // This thread is the one waiting, so looping on would be waiting for itself.
    if (shared_word(p->input_thread).load() == me) {
      shared_word(p->input_wait).store(0);
      gave_up_wait = true;
      break;
    }
    // The GUI thread goes on serving caret requests here, since they would otherwise stay pending
    // for as long as it waits.
    if (gui && shared_word(g->caret_pending).load() != 0) carry_out_caret();
    nucleus::pause_ms(1);
  }
  trace.at(2);
  // Only the low 16 bits of the message and wparam go out, 0x10005 becoming 5, so a pointer fits
  // in lparam alone.
  const int64_t answer = win::SendMessageA(window, low16(msg), low16(wparam), lparam);
  if (gave_up_wait)
    while (screen::scrn_pending(p) > 0) nucleus::pause_ms(1);
  return answer;
}

const char* get_current_version() { return "15.0(B)"; }

int32_t post_message(win::HWND window, PWS* pws, uint32_t msg, uint32_t wparam, int64_t lparam) {
  zan::Trace trace(zan::TraceId::POST_MESSAGE);
  if (!window_pws(window, pws)) return 0;
  return win::PostMessageA(window, low16(msg), low16(wparam), lparam) ? 1 : 0;
}

void change_caret() {
  zan::Trace trace(zan::TraceId::CHANGE_CARET);
  if (shared_word(gbl()->caret_pending).load() != 0) carry_out_caret();
}

// Clears the screen from the user data of each listed window that names it, so that window_pws
// cannot hand out the old pointer later.
void delete_PWS_from_window(PWS* pws, int16_t rescan) {
  forget_repaint(pws);
  ChildList list;
  if (rescan == 0)
    enumerate_children(list);
  else
    latest_children(list);
  for (int i = 0; i < list.count; ++i) {
    win::HWND h = list.windows[i];
    if (reinterpret_cast<PWS*>(win::GetWindowLongPtrA(h, win::GWLP_USERDATA)) == pws)
      win::SetWindowLongPtrA(h, win::GWLP_USERDATA, 0);
  }
}

namespace {
// 1 tells the dialog manager that the message was handled; for WM_INITDIALOG it also lets the
// system set the first focus.
int32_t ok_dialog(win::HWND dialog, uint16_t message, uint16_t wparam) {
  if (message == win::WM_INITDIALOG) return 1;
  if (message == win::WM_COMMAND && wparam == win::IDOK) {
    win::EndDialog(dialog, 0);
    return 1;
  }
  return 0;
}
}  // namespace

int32_t LoginProc(win::HWND dialog, uint16_t message, uint16_t wparam, int32_t) {
  return ok_dialog(dialog, message, wparam);
}

int32_t AboutDlgProc(win::HWND dialog, uint16_t message, uint16_t wparam, int32_t) {
  return ok_dialog(dialog, message, wparam);
}

}  // namespace zantor
