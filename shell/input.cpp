// Keys and mouse on screen windows: key presses, characters and mouse events
// become key codes in the screen's type-ahead queue, and the screen's thread
// is woken for them.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <utility>
#include <win/input.h>
#include <win/kernel.h>
#include <win/message.h>
#include <win/window.h>
#include <screen/keys.h>
#include <zan/keys.h>
#include "input.h"
#include "keyin_exports.h"
#include "nucleus_exports.h"
#include "screen_exports.h"
#include "state.h"

namespace zantor {

// Turns Windows key and mouse messages into key codes for a screen. input_message sorts the
// messages, the key, character and mouse handlers choose a code, and queue applies redirection,
// blocking and key mapping before the code goes to the screen library. key_code and key_mods in
// the screen's record carry a code and its modifiers into queue, which clears them again. The
// clock functions at the top, based on UTC, give the times that input and the idle thread compare.
uint64_t calendar_ms() {
  win::SYSTEMTIME t{};
  win::GetSystemTime(&t);
  // Days since 1970-01-01 of the civil date.
  const int y = t.wYear - (t.wMonth <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Counts days from 1 March, so that a leap day falls at the end of the counted year. For 1 March
  // 2000 era is 5, yoe and doy are 0, and days comes to 5 * 146097 - 719468 = 11017.
  const int doy = (153 * (t.wMonth + (t.wMonth > 2 ? -3 : 9)) + 2) / 5 + t.wDay - 1;
  const int64_t days = int64_t(era) * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
  const int64_t ms = ((days * 24 + t.wHour) * 60 + t.wMinute) * 60000LL + t.wSecond * 1000LL + t.wMilliseconds;
  return static_cast<uint64_t>(ms);
}

// Keeps the low 32 bits, which wrap about every 49.7 days. The uint32_t difference of two readings
// closer together than that is right even across the wrap.
uint32_t now_ms() { return static_cast<uint32_t>(calendar_ms()); }

// GetKeyState follows the messages this thread has taken from its queue, so the answer fits the
// key message being handled, even if the key has since been let go.
bool key_held(int virtual_key) { return (win::GetKeyState(virtual_key) & 0x8000) != 0; }

uint16_t modifier_bits() {
  return static_cast<uint16_t>((key_held(win::VK_CONTROL) ? MOD_CTRL : 0) | (key_held(win::VK_SHIFT) ? MOD_SHIFT : 0) |
                               (key_held(win::VK_MENU) ? MOD_ALT : 0));
}

namespace {
constexpr int kRepeatLimit = 5;
constexpr uint32_t kTickAhead = 250;
constexpr int kDragStart = 2;

// The navigation keys: plain, Shift, Ctrl, Alt.
struct NavKey {
  int vk;
  uint16_t codes[4];
};
constexpr NavKey kNavKeys[] = {
    {win::VK_LEFT, {zan::kLeft, zan::kShiftLeft, zan::kCtrlLeft, zan::kAltLeft}},
    {win::VK_RIGHT, {zan::kRight, zan::kShiftRight, zan::kCtrlRight, zan::kAltRight}},
    {win::VK_UP, {zan::kUp, zan::kShiftUp, zan::kCtrlUp, zan::kAltUp}},
    {win::VK_DOWN, {zan::kDown, zan::kShiftDown, zan::kCtrlDown, zan::kAltDown}},
    {win::VK_HOME, {zan::kHome, zan::kShiftHome, zan::kCtrlHome, zan::kAltHome}},
    {win::VK_END, {zan::kEnd, zan::kShiftEnd, zan::kCtrlEnd, zan::kAltEnd}},
    {win::VK_PRIOR, {zan::kPgUp, zan::kShiftPgUp, zan::kCtrlPgUp, zan::kAltPgUp}},
    {win::VK_NEXT, {zan::kPgDn, zan::kShiftPgDn, zan::kCtrlPgDn, zan::kAltPgDn}},
    {win::VK_INSERT, {zan::kInsert, zan::kShiftInsert, zan::kCtrlInsert, zan::kAltInsert}},
    {win::VK_DELETE, {zan::kDelete, zan::kShiftDelete, zan::kCtrlDelete, zan::kAltDelete}},
};

// The first modifier found wins, in the order Shift, Ctrl, Alt: Ctrl+Shift+Left gives the Shift
// code. F3_HOME_AS_CTRL affects Home and End only when no modifier is held.
uint16_t nav_code(PWS* p, const NavKey& k, uint16_t mods) {
  if (mods & MOD_SHIFT) return k.codes[1];
  if (mods & MOD_CTRL) return k.codes[2];
  if (mods & MOD_ALT) return k.codes[3];
  if ((k.vk == win::VK_HOME || k.vk == win::VK_END) && has_flag(p, 3, F3_HOME_AS_CTRL)) return k.codes[2];
  return k.codes[0];
}

uint16_t function_code(int vk, uint16_t mods) {
  static const uint16_t raise[8] = {0, 32, 16, 64, 48, 96, 80, 112};  // by Ctrl | Shift | Alt bits
  // The mask keeps the index within the eight entries. The raises are multiples of 16 and there
  // are 16 keys, F1 to F16, so the ranges don't overlap: a raise of 32 turns F2 into kF1 + 33.
  return static_cast<uint16_t>(zan::kF1 + (vk - win::VK_F1) + raise[mods & 7]);
}

// Keys queued at once with their virtual-key codes while Ctrl is held.
bool ctrl_passes(int vk) {
  return vk == win::VK_RETURN || (vk >= '0' && vk <= '9') || (vk >= win::VK_NUMPAD0 && vk <= win::VK_DIVIDE) ||
         vk == win::VK_OEM_PLUS || vk == win::VK_OEM_MINUS || vk == win::VK_OEM_PERIOD || vk == win::VK_OEM_2;
}

bool fixed_or_frame(const GBL* g, win::HWND h) {
  return !h || h == g->frame_wnd || h == g->base_screen2 || fixed_window(g, h);
}

// Queueing a code: the last steps of every input path.
void queue(PWS* p, uint16_t code, bool esc = false) {
  GBL* g = gbl();
  p->key_code = code;
  // A redirection serves one key only. The code and modifiers move to the other screen, and the
  // remaining steps, including the blocking tests, apply to that screen.
  if (PWS* to = p->key_redirect) {
    to->key_code = esc ? zan::kEsc : p->key_code;
    to->key_mods = p->key_mods;
    p->key_redirect = nullptr;
    p->key_code = p->key_mods = 0;
    p = to;
  }
  const uint32_t f8 = load_word(p->flags[8]);
  if (f8 & F8_NO_INPUT) {
    p->key_code = p->key_mods = 0;
    return;
  }
  // Gives a running idle step a short time to finish. It is one pause of 10 ms, not a wait until
  // the step is over.
  if (f8 & F8_IN_IDLE) win::Sleep(10);
  const uint32_t now = now_ms();
  // Holds back the idle thread while the user is typing: a key at 10000 sets tick to 10250, so a
  // turn at 10100 skips this screen and one at 10300 may run it.
  p->tick = now + kTickAhead;
  if (p->run_deadline) {
    // Input before the deadline is thrown away. With a deadline of 5000, a key at 4999 is lost,
    // while one at 5000 clears the deadline and goes on.
    if (now < p->run_deadline) {
      p->key_code = p->key_mods = 0;
      return;
    }
    p->run_deadline = 0;
  }
  // Read again from the record, since p may now be the screen the key was redirected to.
  uint16_t c = p->key_code;
  if (c == 0 || !p->key_state) {
    p->key_code = p->key_mods = 0;
    return;
  }
  // The modifier is tested as well because a typed capital M has the same code. The key is used up
  // here and doesn't reach the screen.
  if (c == 'M' && (p->key_mods & MOD_CTRL)) {
    keyin::inp_caret(0);
    if (g->panes[4]) win::SetFocus(g->panes[4]);
    p->key_code = p->key_mods = 0;
    return;
  }
  // Row 0 holds the codes to replace and row 1 their replacements, up to ten pairs ended by a
  // zero. The search stops at the first match, so a replacement isn't mapped again.
  for (int i = 0; i < 10 && g->key_map[0][i]; ++i) {
    if (g->key_map[0][i] == c) {
      c = g->key_map[1][i];
      break;
    }
  }
  uint16_t mods = p->key_mods;
  if (p->key_state->entry_flag) mods |= MOD_ENTRY;
  // Ctrl, Shift and Alt are taken afresh from the keyboard, which drops any left from earlier
  // messages. Other bits, such as MOD_ALONE and MOD_HOTKEY, stay.
  mods = static_cast<uint16_t>((mods & ~(MOD_CTRL | MOD_SHIFT | MOD_ALT)) | modifier_bits());
  screen::queue_key(p, c, mods);
  p->key_mods = p->key_code = 0;
}

// Returns true only for the F12 leak tests, which use up even a system key. Otherwise it returns
// false, and input_message decides by the kind of message whether the default processing follows.
bool key_down(win::HWND h, PWS* p, win::UINT m, win::WPARAM w, win::LPARAM l) {
  GBL* g = gbl();
  const int vk = static_cast<int>(w);
  if (vk == win::VK_F12 && (key_held(win::VK_CONTROL) || key_held(win::VK_MENU))) {
    if (key_held(win::VK_CONTROL))
      nucleus::test_mmd_leaks();
    else
      nucleus::test_heap_leaks();
    return true;
  }
  if (m == win::WM_SYSKEYDOWN) {
    keyin::inp_caret(0);
    p->key_mods |= MOD_ALT;
  }
  KEY_STATE* ks = p->key_state;
  if (!ks) return false;
  ks->key_seen = 0;
  ks->last_input_ms = now_ms();
  const uint16_t mods = modifier_bits();
  p->key_mods |= mods;
  // Shift by itself ends here; Ctrl is marked in the same way but goes on through the tests below.
  if (vk == win::VK_SHIFT) {
    p->key_mods |= MOD_ALONE;
    return false;
  }
  if (vk == win::VK_CONTROL) p->key_mods |= MOD_ALONE;
  for (const NavKey& k : kNavKeys)
    if (k.vk == vk) {
      queue(p, nav_code(p, k, mods));
      return false;
    }
  if (vk >= win::VK_F1 && vk <= win::VK_F16) {
    const uint16_t code = function_code(vk, mods);
    ks->fkey_down = 1;
    if (code == zan::kF9) ks->f9_pressed = 1;
    if (vk == win::VK_F2 || vk == win::VK_F3) {
      (vk == win::VK_F2 ? ks->f2_held : ks->f3_held) = 1;
      // The count grows with each repeat and returns to 0 when a key is released. From the fifth
      // on, the queued copies are purged and four new ones pushed, and the queue call further down
      // still adds this press.
      if (++p->key_repeat >= kRepeatLimit) {
        keyin::inp_purge_key(p, code, 0xFFFF);
        set_bits(p->flags[11], F11_REPEAT_PUSH);
        for (int i = 0; i < 4; ++i) keyin::inp_push_key(p, code);
        clear_bits(p->flags[11], F11_REPEAT_PUSH);
      }
    }
    if (vk == win::VK_F4) {
      ks->f4_held = 1;
      // The same condition as in exit_request: while the exit is blocked, Alt+F4 leaves no mark.
      if ((mods & MOD_ALT) && !shared_word(g->exit_blocked).load()) set_bits(p->flags[2], F2_ALT_F4);
    }
    if (code == zan::kShiftF1 && fixed_or_frame(g, p->hwnd)) {
      const uint32_t now = static_cast<uint32_t>(win::GetTickCount());
      // Shares task_tick with F1 on the frame, so the two together open at most one task screen a
      // second. The key is used up even when it comes too soon.
      if (!task_tick || now - task_tick >= 1000) {
        task_tick = now;
        open_task_screen(p);
      }
      p->key_code = p->key_mods = 0;
      return false;
    }
    queue(p, code);
    return false;
  }
  // Letters, digits, punctuation and the keypad.
  if (has_flag(p, 8, F8_TRANSLATE) || p->char_mode != 0) {
    win::MSG msg{h, m, w, l, 0, {0, 0}};
    win::TranslateMessage(&msg);
    // char_mode goes to 2 here and to 1 with the next character. At 1 further characters are
    // ignored until another key press sets 2 again, so one press yields one character.
    p->char_mode = 2;
    return false;
  }
  // Without Ctrl nothing is queued here, because text comes in as WM_CHAR; queueing it here too
  // would double it.
  if (!(mods & MOD_CTRL)) return false;
  if ((mods & MOD_ALT) && (vk == win::VK_ADD || vk == win::VK_SUBTRACT)) {
    queue(p, vk == win::VK_ADD ? zan::kAltPlus : zan::kAltMinus);
    return false;
  }
  if (vk == 'C') {
    p->copy_request = 1;
    return false;
  }
  if (ctrl_passes(vk) || vk == 'M' || (vk == win::VK_CANCEL && ks->entry_mode)) queue(p, static_cast<uint16_t>(vk));
  return false;
}

void char_message(win::HWND h, PWS* p, uint16_t c) {
  GBL* g = gbl();
  if (p->char_mode == 1) return;
  if (p->char_mode == 2) p->char_mode = 1;
  // A character can arrive at another window than the screen's own, so the focus is moved there
  // for those that follow.
  if (p->hwnd && h != p->hwnd) win::SetFocus(p->hwnd);
  if (shared_word(g->caret_shown).load()) {
    win::HideCaret(p->hwnd);
    shared_word(g->caret_shown).store(0);
  }
  KEY_STATE* ks = p->key_state;
  if (c == zan::kEsc) {
    if (ks) ks->esc_pressed = 1;
    queue(p, zan::kEsc, true);
    return;
  }
  // Ctrl+Enter arrives as a line feed, but key_down has already queued it as VK_RETURN. In entry
  // mode the second copy is dropped.
  if (c == '\n' && ks && ks->entry_mode) return;
  if (c != zan::kEnter) p->last_char = c;
  queue(p, c);
}

void key_up(PWS* p, int vk) {
  p->key_repeat = 0;
  if (vk == win::VK_SHIFT) p->shift_mark = 0;
  if (vk == win::VK_LEFT || vk == win::VK_RIGHT || vk == win::VK_DOWN) p->arrow_mark = 0;
  if (vk == win::VK_CONTROL && p->key_state) {
    // Looks at the key itself up to three times, 1 ms apart, until it is up. If it is still down,
    // for instance because the other Ctrl key is held, the release is ignored.
    for (int i = 0; i < 3 && !(win::GetAsyncKeyState(win::VK_CONTROL) & 0x8000); ++i) win::Sleep(1);
    if (!(win::GetAsyncKeyState(win::VK_CONTROL) & 0x8000)) {
      KEY_STATE* ks = p->key_state;
      if (ks->entry_mode) {
        queue(p, zan::kEntryCtrl);
        ks->entry_mode_ack = 1;
      } else {
        // The numeric entry's pending value goes, with its module.
        ks->pending_value = 0;
        // The pointer is taken out of the record before the module is freed, so the record never
        // names a freed module.
        if (MMD* m = std::exchange(p->entry_mod, nullptr)) nucleus::fremod(m);
        ks->pending_set = 0;
      }
    }
  }
  const uint16_t held = vk == win::VK_UP     ? zan::kUp
                        : vk == win::VK_DOWN ? zan::kDown
                        : vk == win::VK_F2   ? zan::kF2
                        : vk == win::VK_F3   ? zan::kF3
                                             : 0;
  // Letting go of Up, Down, F2 or F3 removes its plain code from the queue, so that repeats typed
  // ahead don't run on after the release.
  if (held) screen::purge_key(p, held);
}

void at_mouse(PWS* p, win::LPARAM l) {
  // The coordinates are signed: with the mouse captured they can be negative, to the left of or
  // above the window.
  p->mouse_pos[0] = static_cast<int16_t>(win::GET_X_LPARAM(l));
  p->mouse_pos[1] = static_cast<int16_t>(win::GET_Y_LPARAM(l));
  if (p->key_state && shared_word(gbl()->exit_state).load() != EXIT_REQUESTED) p->key_state->last_input_ms = now_ms();
}

void mouse_button(PWS* p, win::UINT m, win::LPARAM l) {
  at_mouse(p, l);
  const int16_t x = p->mouse_pos[0], y = p->mouse_pos[1];
  switch (m) {
    case win::WM_LBUTTONDOWN:
      p->press_pos[0] = x;
      p->press_pos[1] = y;
      // A press that finds click_state still set only clears it and queues nothing. A release that
      // then finds 0 is dropped too.
      if (shared_word(p->click_state).load()) {
        shared_word(p->click_state).store(0);
        return;
      }
      shared_word(p->click_state).store(1);
      // Both positions are stored before the press is queued, so they are in place when the
      // screen's thread takes it up.
      shared_word(p->down_pos[0]).store(x);  // read by the screen's thread
      shared_word(p->down_pos[1]).store(y);
      queue(p, zan::kLeftPress);
      return;
    case win::WM_LBUTTONUP:
      p->press_pos[0] = p->press_pos[1] = 0;
      if (p->key_state) p->key_state->button_time = 0;
      // F6_RELEASE_SKIP drops one release and is cleared in doing so.
      if (!shared_word(p->click_state).load() || has_flag(p, 6, F6_RELEASE_SKIP)) {
        clear_bits(p->flags[6], F6_RELEASE_SKIP);
        return;
      }
      p->up_pos[0] = x;
      p->up_pos[1] = y;
      queue(p, zan::kLeftRelease);
      return;
    case win::WM_MBUTTONDOWN: queue(p, zan::kMiddlePress); return;
    case win::WM_MBUTTONUP: queue(p, zan::kMiddleRelease); return;
    case win::WM_RBUTTONDOWN:
      p->right_down = 1;
      queue(p, zan::kRightPress);
      return;
    case win::WM_RBUTTONUP:
      // A release counts only if its press was seen here; a button pressed elsewhere and let go
      // over this window queues nothing.
      if (p->right_down) {
        p->right_down = 0;
        queue(p, zan::kRightRelease);
      }
      return;
    case win::WM_LBUTTONDBLCLK: queue(p, zan::kLeftDoubleClick); return;
    case win::WM_MBUTTONDBLCLK: queue(p, zan::kMiddleDoubleClick); return;
    case win::WM_RBUTTONDBLCLK: queue(p, zan::kRightDoubleClick); return;
    default: return;
  }
}

void mouse_move(PWS* p, win::WPARAM w, win::LPARAM l) {
  GBL* g = gbl();
  const int16_t x = static_cast<int16_t>(win::GET_X_LPARAM(l)), y = static_cast<int16_t>(win::GET_Y_LPARAM(l));
  // Windows also sends this message when the pointer hasn't moved, and such messages must not
  // count as mouse activity.
  if (x == p->mouse_pos[0] && y == p->mouse_pos[1]) return;
  clear_bits(p->flags[9], F9_DRAGGED);
  if (has_flag(p, 7, F7_ARROW_CURSOR)) {
    g->custom_cursor = win::LoadCursorA(nullptr, win::IDC_ARROW);
    win::SetCursor(g->custom_cursor);
  }
  p->mouse_moved = 1;
  at_mouse(p, l);
  if (w & win::MK_LBUTTON) {
    shared_word(p->click_state).store(1);
    if (has_flag(p, 8, F8_LEFT_MOVE_PLAIN)) {
      queue(p, zan::kMouseMove);
    } else if (std::abs(x - p->press_pos[0]) >= kDragStart || std::abs(y - p->press_pos[1]) >= kDragStart) {
      // A drag needs 2 pixels from the press point in one direction. After a press at (100, 50), a
      // move to (101, 51) queues nothing and one to (102, 50) queues a drag.
      queue(p, zan::kLeftDrag);
    }
  } else if (w & win::MK_RBUTTON) {
    queue(p, zan::kRightDrag);
  } else {
    // No button is down although a press was noted, so its release wasn't handled here. Reading
    // and clearing in one step sets the bit once for each such press.
    if (shared_word(p->click_state).exchange(0)) set_bits(p->flags[6], F6_CLICK_CHANGED);
    queue(p, zan::kMouseMove);
  }
}
}  // namespace

void open_task_screen(PWS* p) {
  clear_flag(p, 7, F7_WORKER);
  // The rectangle is meant for this one opening: it is filled before scrn_open, stands through the
  // short pause and is then zeroed, so that a later opening doesn't inherit it.
  p->win_rect[0] = 250;
  p->win_rect[1] = 100;
  p->win_rect[2] = 860;
  p->win_rect[3] = 166;
  p->design_size[0] = p->design_size[1] = 0;
  screen::scrn_select_pws(p);
  screen::scrn_open(1, 1, 0, "TASK");
  nucleus::pause_ms(10);
  std::memset(p->win_rect, 0, sizeof p->win_rect);
}

// True means handled, with 0 as the answer; false leaves the message to the caller. With a null p,
// answer isn't touched.
bool input_message(win::HWND h, PWS* p, win::UINT m, win::WPARAM w, win::LPARAM l, win::LRESULT* answer) {
  if (!p) return false;
  *answer = 0;
  switch (m) {
    case win::WM_KEYDOWN:
    case win::WM_SYSKEYDOWN:
      if (key_down(h, p, m, w, l)) return true;
      return m == win::WM_KEYDOWN;  // a system key goes on to the default processing
    case win::WM_KEYUP: key_up(p, static_cast<int>(w)); return true;
    case win::WM_CHAR: char_message(h, p, static_cast<uint16_t>(w & 0xFFFF)); return true;
    case win::WM_SYSCHAR: {
      if (p->hotkey_letters[0]) {
        const char c = static_cast<char>(w & 0xFF);
        p->hotkey_char = static_cast<uint16_t>(w & 0xFFFF);
        const char* letters = p->hotkey_letters;
        // The typed letter is put in upper case before the search, so hotkey_letters must hold
        // capitals. A match is used up; any other letter goes on to the default processing as an
        // Alt key.
        if (c && std::memchr(letters, std::toupper(static_cast<unsigned char>(c)), strnlen(letters, sizeof p->hotkey_letters))) {
          set_bits(p->flags[5], F5_HOTKEY);
          p->key_mods |= MOD_HOTKEY;
          return true;
        }
      }
      p->key_mods |= MOD_ALT;
      return false;
    }
    case win::WM_LBUTTONDOWN:
    case win::WM_LBUTTONUP:
    case win::WM_MBUTTONDOWN:
    case win::WM_MBUTTONUP:
    case win::WM_RBUTTONDOWN:
    case win::WM_RBUTTONUP:
    case win::WM_LBUTTONDBLCLK:
    case win::WM_MBUTTONDBLCLK:
    case win::WM_RBUTTONDBLCLK: mouse_button(p, m, l); return true;
    case win::WM_MOUSEMOVE: mouse_move(p, w, l); return true;
    case win::WM_MOUSEWHEEL:
      at_mouse(p, l);
      // The upper word is a signed distance: 120 for one notch up, and 0xFF88, which is -120, for
      // one down. Without the cast both would count as up.
      queue(p, static_cast<int16_t>(win::HIWORD(w)) > 0 ? zan::kWheelUp : zan::kWheelDown);
      return true;
    case win::WM_NCMOUSEMOVE:
      gbl()->custom_cursor = nullptr;
      // The pointer is outside the client area with the left button up, so no click can still be
      // open.
      if (!(win::GetKeyState(win::VK_LBUTTON) & 0x8000)) shared_word(p->click_state).store(0);
      return false;
    default: return false;
  }
}

}  // namespace zantor
