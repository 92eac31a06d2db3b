// Keyboard and mouse state, the injection of input for tests, the US
// keyboard's characters, and cursors and icons.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include "user.h"

namespace win {
namespace detail {
namespace {
// Holds the process-wide key, button and cursor state and turns injected input into queued
// messages. An injection first updates async_keys, then queues its message with a snapshot of that
// table on the thread owning the target window. GetAsyncKeyState reads the live table, while
// GetKeyState prefers the calling thread's own copy. Text becomes key presses through key_of_char;
// pointer events are given a target window, paired into double clicks and passed to send_mouse.
// The small helpers take no lock, so their callers must hold the world lock.
BYTE async_keys[256];      // bit 0x80 down, bit 0x01 toggled
bool pressed_since[256];   // pressed since GetAsyncKeyState last read the key
POINT cursor{};
HCURSOR current_cursor = nullptr;

// Shift, Ctrl and Alt keep their generic and left-hand keys in step.
int generic_of(int vk) {
  switch (vk) {
    case VK_LSHIFT: case VK_RSHIFT: return VK_SHIFT;
    case VK_LCONTROL: case VK_RCONTROL: return VK_CONTROL;
    case VK_LMENU: case VK_RMENU: return VK_MENU;
    default: return 0;
  }
}
int left_of(int vk) {
  switch (vk) {
    case VK_SHIFT: return VK_LSHIFT;
    case VK_CONTROL: return VK_LCONTROL;
    case VK_MENU: return VK_LMENU;
    default: return 0;
  }
}

// The toggle bit flips only when the key goes from up to down, so a repeated press leaves it
// alone: down, down, up sets it once, and the next down clears it.
void set_key(int vk, bool down) {
  BYTE& k = async_keys[vk & 0xFF];
  if (down && !(k & 0x80)) {
    k ^= 0x01;
    pressed_since[vk & 0xFF] = true;
  }
  k = static_cast<BYTE>(down ? (k | 0x80) : (k & ~0x80));
}

bool is_down(int vk) { return (async_keys[vk] & 0x80) != 0; }

bool extended(int vk) {
  return (vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT || vk == VK_DELETE ||
         vk == VK_DIVIDE || vk == VK_RCONTROL || vk == VK_RMENU;
}

// Copies the key table as it is now, so callers must apply the key or button change first. The
// message and the change bits are both in place before the waiters are woken.
void queue_input(ThreadState& t, const MSG& m, DWORD bits, bool routed = false) {
  InputMessage in;
  in.msg = m;
  in.routed = routed;
  std::memcpy(in.keys, async_keys, sizeof in.keys);
  t.input.push_back(in);
  t.changed |= bits;
  t.wake_waiters();
}

bool inject_key_to_focus(int vk, bool down) {
  HWND target = GetFocus();  // the world lock is not held here
  if (!target) target = GetActiveWindow();
  Lock lk(world());
  // The target was chosen without the lock, so it is looked up again here in case the window has
  // gone since.
  Window* w = find_window(target);
  if (!w || vk <= 0 || vk > 0xFE) return false;
  // Must be read before set_key overwrites it, because it decides the previous-state bit (bit 30)
  // below.
  bool was_down = is_down(vk);
  set_key(vk, down);
  if (int g = generic_of(vk)) {
    int l = left_of(g);  // the right-hand key follows the left-hand one
    // The generic key stays down while either side is held: releasing right Shift with left Shift
    // still down leaves VK_SHIFT down.
    set_key(g, is_down(l) || is_down(l + 1));
  } else if (int l = left_of(vk)) {
    set_key(l, down);
  }
  bool alt = is_down(VK_MENU), ctrl = is_down(VK_CONTROL);
  // The state is already updated here, so when VK_MENU is released alt is false; the test on vk
  // itself keeps that release a system key message.
  bool sys = (alt && !ctrl) || vk == VK_F10 || (vk == VK_MENU && !ctrl);
  UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  // Starts with a repeat count of 1; the bits added are extended key (24), Alt held (29),
  // previously down (30) and being released (31). Releasing the Up arrow without Alt gives
  // 0xC1000001.
  DWORD lp = 1;
  if (extended(vk)) lp |= 1u << 24;
  if (alt) lp |= 1u << 29;
  if (was_down || !down) lp |= 1u << 30;
  if (!down) lp |= 1u << 31;
  queue_input(*w->owner, MSG{target, message, static_cast<WPARAM>(vk), static_cast<LPARAM>(lp),
                             GetTickCount(), cursor}, QS_KEY);
  return true;
}

// Handles are invented numbers that stand for names and own nothing. The map makes repeated loads
// of one name return the same handle.
struct Resource {
  std::map<std::string, HANDLE> handles;
  uintptr_t next;
};
// Null is refused first, since IS_INTRESOURCE would take it for number 0. Names are lower-cased so
// that case does not matter, and number 101 shares its key with the string "#101".
HANDLE load_resource(Resource& r, const char* name) {
  if (!name) return nullptr;
  std::string key;
  if (IS_INTRESOURCE(name)) {
    key = "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
  } else {
    for (const char* p = name; *p; ++p) key += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  auto it = r.handles.find(key);
  if (it != r.handles.end()) return it->second;
  HANDLE h = reinterpret_cast<HANDLE>(r.next);
  r.next += 0x10;
  r.handles[key] = h;
  return h;
}
// The separate starting values keep cursor and icon handles apart; with steps of 0x10 there are
// 4096 cursor handles below the first icon handle.
Resource cursors{{}, 0x30000};
Resource icons{{}, 0x40000};
}  // namespace

void copy_async_keys(BYTE out[256]) { std::memcpy(out, async_keys, 256); }

POINT cursor_pos() { return cursor; }

// Gives the character a key produces under the given key table, or -1 for none. It reads only its
// arguments, so a snapshot works as well as the live state.
int char_of_key(int vk, const BYTE keys[256]) {
  bool shift = keys[VK_SHIFT] & 0x80, ctrl = keys[VK_CONTROL] & 0x80, alt = keys[VK_MENU] & 0x80;
  bool caps = keys[VK_CAPITAL] & 0x01;
  if (ctrl && alt) return -1;
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl with a letter gives its control code: Ctrl+C is 3.
    if (ctrl) return vk - 'A' + 1;
    // Shift and Caps Lock cancel each other: with both on, the A key gives 'a'.
    return (shift != caps) ? vk : vk + ('a' - 'A');
  }
  // This comes before the digits and punctuation, so Ctrl with a key not listed here gives no
  // character instead of its plain one.
  if (ctrl) {
    switch (vk) {
      case VK_RETURN: return '\n';
      case VK_BACK: return 0x7F;
      case VK_SPACE: return ' ';
      case VK_OEM_4: return 0x1B;
      case VK_OEM_5: return 0x1C;
      case VK_OEM_6: return 0x1D;
      case VK_ESCAPE: return 0x1B;
      default: return -1;
    }
  }
  // The string is indexed by the digit: Shift+2 picks index 2, '@'.
  if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : vk;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return '0' + (vk - VK_NUMPAD0);
  switch (vk) {
    case VK_BACK: return 8;
    case VK_TAB: return 9;
    case VK_RETURN: return 13;
    case VK_ESCAPE: return 27;
    case VK_SPACE: return ' ';
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    case VK_OEM_1: return shift ? ':' : ';';
    case VK_OEM_PLUS: return shift ? '+' : '=';
    case VK_OEM_COMMA: return shift ? '<' : ',';
    case VK_OEM_MINUS: return shift ? '_' : '-';
    case VK_OEM_PERIOD: return shift ? '>' : '.';
    case VK_OEM_2: return shift ? '?' : '/';
    case VK_OEM_3: return shift ? '~' : '`';
    case VK_OEM_4: return shift ? '{' : '[';
    case VK_OEM_5: return shift ? '|' : '\\';
    case VK_OEM_6: return shift ? '}' : ']';
    case VK_OEM_7: return shift ? '"' : '\'';
    default: return -1;
  }
}

// Finds the US key, and whether Shift is needed, for a character. On false, *vk is left unset and
// *shift is false, so callers must test the result before using vk.
bool key_of_char(char ch, int* vk, bool* shift) {
  unsigned char c = static_cast<unsigned char>(ch);
  *shift = false;
  if (c >= 'a' && c <= 'z') { *vk = c - 'a' + 'A'; return true; }
  if (c >= 'A' && c <= 'Z') { *vk = c; *shift = true; return true; }
  if (c >= '0' && c <= '9') { *vk = c; return true; }
  const char* shifted_digits = ")!@#$%^&*(";
  // strchr also finds the terminating zero, so the test on c keeps a NUL character from matching
  // at index 10. For '%' the index is 5, giving key '5' with Shift.
  if (const char* p = std::strchr(shifted_digits, c); p && c) {
    *vk = '0' + static_cast<int>(p - shifted_digits);
    *shift = true;
    return true;
  }
  static const struct { int vk; char plain, shifted; } oem[] = {
      {VK_OEM_1, ';', ':'}, {VK_OEM_PLUS, '=', '+'}, {VK_OEM_COMMA, ',', '<'},
      {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
      {VK_OEM_3, '`', '~'}, {VK_OEM_4, '[', '{'}, {VK_OEM_5, '\\', '|'},
      {VK_OEM_6, ']', '}'}, {VK_OEM_7, '\'', '"'}};
  for (auto& o : oem) {
    if (c == static_cast<unsigned char>(o.plain)) { *vk = o.vk; return true; }
    if (c == static_cast<unsigned char>(o.shifted)) { *vk = o.vk; *shift = true; return true; }
  }
  switch (c) {
    case ' ': *vk = VK_SPACE; return true;
    case '\r': case '\n': *vk = VK_RETURN; return true;
    case '\t': *vk = VK_TAB; return true;
    case '\b': *vk = VK_BACK; return true;
    case 27: *vk = VK_ESCAPE; return true;
    default: return false;
  }
}

}  // namespace detail

using namespace detail;

// The low bit tells of a press since the last call for this key, and reading clears it, so a
// second call without a new press returns it as 0.
SHORT GetAsyncKeyState(int virtual_key) {
  Lock lk(world());
  int vk = virtual_key & 0xFF;
  uint16_t r = static_cast<uint16_t>((async_keys[vk] & 0x80) ? 0x8000 : 0);
  if (pressed_since[vk]) r |= 1;
  pressed_since[vk] = false;
  return static_cast<SHORT>(r);
}

SHORT GetKeyState(int virtual_key) {
  Lock lk(world());
  int vk = virtual_key & 0xFF;
  ThreadState* me = self_if_any();
  // A thread with its own key state sees that instead of the live table, so the answer can lag
  // behind keys already injected. Unlike GetAsyncKeyState, the low bit here is the toggle state.
  BYTE k = (me && me->has_keys) ? me->keys[vk] : async_keys[vk];
  uint16_t r = static_cast<uint16_t>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
  return static_cast<SHORT>(r);
}

bool inject_key(int virtual_key, bool down) { return inject_key_to_focus(virtual_key, down); }

// Each character is a press and a release, wrapped in Shift when needed: "A" queues Shift down, A
// down, A up, Shift up. It stops at the first character without a key, and what was injected
// before stays queued.
bool inject_text(const std::string& text) {
  for (char ch : text) {
    int vk;
    bool shift;
    if (!key_of_char(ch, &vk, &shift)) return false;
    if (shift && !inject_key(VK_SHIFT, true)) return false;
    if (!inject_key(vk, true) || !inject_key(vk, false)) return false;
    if (shift && !inject_key(VK_SHIFT, false)) return false;
  }
  return true;
}

// Sends the message as given, with x and y in client coordinates. Presses are not paired here, so
// a caller wanting a double click passes that message itself.
bool inject_mouse(HWND hwnd, UINT message, int x, int y, int data) {
  return send_mouse(hwnd, message, x, y, data, false);
}

namespace detail {
bool send_mouse(HWND hwnd, UINT message, int x, int y, int data, bool routed) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w) return false;
  POINT origin = client_origin(*w);
  POINT screen{origin.x + x, origin.y + y};
  cursor = screen;
  // Buttons change before the mask below is built, so a button-down message includes its own
  // button in wParam and a button-up message does not.
  switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_NCLBUTTONDOWN: set_key(VK_LBUTTON, true); break;
    case WM_LBUTTONUP: case WM_NCLBUTTONUP: set_key(VK_LBUTTON, false); break;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: case WM_NCRBUTTONDOWN: set_key(VK_RBUTTON, true); break;
    case WM_RBUTTONUP: case WM_NCRBUTTONUP: set_key(VK_RBUTTON, false); break;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: case WM_NCMBUTTONDOWN: set_key(VK_MBUTTON, true); break;
    case WM_MBUTTONUP: case WM_NCMBUTTONUP: set_key(VK_MBUTTON, false); break;
    default: break;
  }
  WPARAM keys = 0;
  if (is_down(VK_LBUTTON)) keys |= MK_LBUTTON;
  if (is_down(VK_RBUTTON)) keys |= MK_RBUTTON;
  if (is_down(VK_MBUTTON)) keys |= MK_MBUTTON;
  if (is_down(VK_SHIFT)) keys |= MK_SHIFT;
  if (is_down(VK_CONTROL)) keys |= MK_CONTROL;
  // Negative coordinates are cut to 16 bits and come back through GET_X_LPARAM and GET_Y_LPARAM.
  LPARAM client = MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
  LPARAM at_screen = MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y));
  MSG m{hwnd, message, keys, client, GetTickCount(), screen};
  DWORD bits = QS_MOUSEBUTTON;
  // The wheel carries screen coordinates and puts data in the high word of wParam: -120 becomes
  // 0xFF88. It is tested first because its number lies above the range accepted at the end.
  if (message == WM_MOUSEWHEEL) {
    m.wParam = MAKEWPARAM(static_cast<WORD>(keys), static_cast<WORD>(static_cast<SHORT>(data)));
    m.lParam = at_screen;
  } else if (message >= WM_NCMOUSEMOVE && message <= kLastNcMouseMessage) {
    m.wParam = static_cast<WPARAM>(data);
    m.lParam = at_screen;
    if (message == WM_NCMOUSEMOVE) bits = QS_MOUSEMOVE;
  } else if (message == WM_MOUSEMOVE) {
    bits = QS_MOUSEMOVE;
  } else if (message < WM_MOUSEMOVE || message > WM_MBUTTONDBLCLK) {
    return false;
  }
  queue_input(*w->owner, m, bits, routed);
  return true;
}
}  // namespace detail

namespace {
// Remembers one press for the whole process, with its position in screen coordinates.
struct Press {
  UINT message = 0;  // the client message of the last press; 0: none to pair with
  HWND hwnd = nullptr;
  DWORD time = 0;
  POINT at{};
};
Press last_press;  // world lock

// A press becomes a double click when it pairs with the one before.
UINT pair_press(UINT message, HWND hwnd, POINT at) {
  if (message != WM_LBUTTONDOWN && message != WM_RBUTTONDOWN && message != WM_MBUTTONDOWN)
    return message;
  Lock lk(world());
  DWORD now = GetTickCount();
  Window* w = find_window(hwnd);
  const Press& p = last_press;
  // Pairing needs a class with CS_DBLCLKS and the same button and window, near enough in time and
  // place. The unsigned subtraction stays right when the tick count wraps round to 0.
  bool pairs = w && (w->cls->style & CS_DBLCLKS) && p.message == message && p.hwnd == hwnd &&
               now - p.time <= kDoubleClickTime && std::abs(at.x - p.at.x) <= kDoubleClickBox / 2 &&
               std::abs(at.y - p.at.y) <= kDoubleClickBox / 2;
  if (pairs) {
    // Forgetting the pair makes a third quick press a single press again, not a second double
    // click.
    last_press = Press{};
    // Each button's messages run down, up, double click, so one offset of 2 serves all three:
    // 0x0204 becomes 0x0206.
    return message + (WM_LBUTTONDBLCLK - WM_LBUTTONDOWN);
  }
  last_press = Press{message, hwnd, now, at};
  return message;
}
}  // namespace

// Takes screen coordinates and finds the target itself. The wheel goes to the focus window, or the
// active one without a focus; everything else goes to the capture holder, or else the window under
// the point.
bool inject_pointer(UINT message, int x, int y, int data) {
  POINT at{x, y};
  if (message == WM_MOUSEWHEEL) {
    HWND target = GetFocus();
    if (!target) target = GetActiveWindow();
    if (!target || !ScreenToClient(target, &at)) return false;
    return inject_mouse(target, message, at.x, at.y, data);
  }
  // Double-click messages are refused because pair_press makes them from two presses; the middle
  // button's already lies above WM_MBUTTONUP.
  if (message < WM_MOUSEMOVE || message > WM_MBUTTONUP || message == WM_LBUTTONDBLCLK ||
      message == WM_RBUTTONDBLCLK)
    return false;
  HWND target = GetCapture();
  // Marks whether the window was found by position; it is false while a capture decides the
  // target.
  bool routed = !target;
  if (!target) target = WindowFromPoint(at);
  // ScreenToClient changes its point in place, so a copy is converted and pair_press still gets
  // the screen position.
  POINT c = at;
  if (!target || !ScreenToClient(target, &c)) return false;
  return send_mouse(target, pair_press(message, target, at), c.x, c.y, 0, routed);
}

HCURSOR LoadCursorA(HINSTANCE, const char* name) {
  Lock lk(world());
  return load_resource(cursors, name);
}

HICON LoadIconA(HINSTANCE, const char* name) {
  Lock lk(world());
  return load_resource(icons, name);
}

// Frees nothing: icon handles are shared by name and stay in the table, so later loads return the
// same one.
BOOL DestroyIcon(HICON icon) { return icon != nullptr; }

// Only records the handle and returns the one before; null is accepted and stored.
HCURSOR SetCursor(HCURSOR c) {
  Lock lk(world());
  HCURSOR old = current_cursor;
  current_cursor = c;
  return old;
}

HCURSOR GetCursor() {
  Lock lk(world());
  return current_cursor;
}

// Reports the position left by the last injected mouse message, which is (0, 0) before there is
// one.
BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  Lock lk(world());
  *point = cursor;
  return TRUE;
}

}  // namespace win
