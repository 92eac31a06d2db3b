// Carets: one per thread, hidden until shown as often as it was hidden.
#include "user.h"

namespace win {
using namespace detail;

namespace {
// A null window matches whichever window holds the calling thread's caret; when the thread has no
// caret, nothing matches, not even null.
bool caret_matches(const Caret& c, HWND hwnd) { return c.hwnd && (!hwnd || hwnd == c.hwnd); }
}  // namespace

BOOL CreateCaret(HWND hwnd, void*, int width, int height) {
  Lock lk(world());
  if (!find_window(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Caret& c = self().caret;
  // Clears the whole record first, so the position and hide count of the thread's earlier caret do
  // not carry over to the new one.
  c = Caret{};
  c.hwnd = hwnd;
  c.width = width > 0 ? width : 1;
  c.height = height > 0 ? height : 1;
  return TRUE;
}

BOOL DestroyCaret() {
  Lock lk(world());
  Caret& c = self().caret;
  if (!c.hwnd) return FALSE;
  c = Caret{};
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  Lock lk(world());
  Caret& c = self().caret;
  if (!c.hwnd) return FALSE;
  c.pos = {x, y};
  return TRUE;
}

BOOL GetCaretPos(POINT* point) {
  Lock lk(world());
  Caret& c = self().caret;
  if (!point || !c.hwnd) return FALSE;
  *point = c.pos;
  return TRUE;
}

BOOL ShowCaret(HWND hwnd) {
  Lock lk(world());
  Caret& c = self().caret;
  if (!caret_matches(c, hwnd)) return FALSE;
  // Stops at zero, so surplus shows are not saved up: after three shows, two hides still need two
  // more shows.
  if (c.hidden > 0) --c.hidden;
  return TRUE;
}

BOOL HideCaret(HWND hwnd) {
  Lock lk(world());
  Caret& c = self().caret;
  if (!caret_matches(c, hwnd)) return FALSE;
  ++c.hidden;
  return TRUE;
}

bool caret_on(HWND hwnd, CaretInfo* out) {
  Lock lk(world());
  bool found = false;
  // Carets are kept per thread, so every thread is searched for the one on this window. The first
  // match wins, and `out` is written only when there is one.
  for_each_thread([&](ThreadState& t) {
    if (found || !hwnd || t.caret.hwnd != hwnd) return;
    found = true;
    if (out) *out = CaretInfo{t.caret.hwnd, t.caret.width, t.caret.height, t.caret.pos, t.caret.hidden == 0};
  });
  return found;
}

}  // namespace win
