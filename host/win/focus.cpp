// The keyboard focus and the active window (one each for the process).
#include <algorithm>
#include "user.h"

namespace win {
namespace detail {
namespace {
// The public functions below read and write these three handles under the world() lock, and
// release their hold on it before sending messages, so a handler already sees the new value.
HWND focus = nullptr;
HWND active = nullptr;
HWND capture = nullptr;

// Climbs parent links to the topmost window. An unknown h gives null; a parent handle that no
// longer resolves ends the climb at the last window found.
HWND top_ancestor(HWND h) {
  Window* w = find_window(h);
  while (w && w->parent) {
    Window* p = find_window(w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->handle : nullptr;
}
}  // namespace

// Clears matching handles without sending messages, and takes no lock itself.
void forget_focus(const std::vector<HWND>& handles) {
  if (std::find(handles.begin(), handles.end(), focus) != handles.end()) focus = nullptr;
  if (std::find(handles.begin(), handles.end(), active) != handles.end()) active = nullptr;
  if (std::find(handles.begin(), handles.end(), capture) != handles.end()) capture = nullptr;
}

HWND capture_window() { return capture; }

}  // namespace detail

using namespace detail;

HWND GetFocus() {
  Lock lk(world());
  return focus;
}

HWND GetActiveWindow() {
  Lock lk(world());
  return active;
}

HWND SetActiveWindow(HWND hwnd) {
  Lock lk(world());
  HWND top = top_ancestor(hwnd);
  if (!top) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old = active;
  // Activating a child of the active window ends here, with no messages sent.
  if (old == top) return old;
  active = top;
  lk.unlock();
  if (old && IsWindow(old)) SendMessageA(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(top));
  SendMessageA(top, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  return old;
}

HWND SetCapture(HWND hwnd) {
  Lock lk(world());
  if (!find_window(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND old = capture;
  capture = hwnd;
  lk.unlock();
  // Capturing again with the same window sends no message.
  if (old && old != hwnd && IsWindow(old))
    SendMessageA(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  Lock lk(world());
  HWND old = capture;
  capture = nullptr;
  lk.unlock();
  if (old && IsWindow(old)) SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  Lock lk(world());
  return capture;
}

HWND SetFocus(HWND hwnd) {
  Lock lk(world());
  HWND old = focus;
  // Null is accepted and clears the focus, leaving the active window as it is.
  if (hwnd && !find_window(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (hwnd == old) return old;
  HWND top = hwnd ? top_ancestor(hwnd) : nullptr;
  bool activate = top && top != active;
  lk.unlock();
  if (activate) SetActiveWindow(top);
  lk.lock();
  // WM_ACTIVATE handlers ran unlocked and may have destroyed hwnd or moved the focus, so both are
  // looked up again. If focus was A and a handler already set it to B, SetFocus(B) returns B
  // without repeating the messages.
  if (hwnd && !find_window(hwnd)) return nullptr;
  old = focus;
  if (old == hwnd) return old;
  focus = hwnd;
  lk.unlock();
  if (old && IsWindow(old)) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

}  // namespace win
