// Update regions, WM_PAINT and the paint calls.
#include <algorithm>
#include "user.h"

namespace win {
namespace detail {
namespace {
// Pre-order over the windows of `t` that need painting.
HWND find_paint(const std::vector<HWND>& list, ThreadState& t, HWND filter) {
  // A window comes before its children, so a parent is painted first. The children are searched
  // even when the window itself does not qualify, for instance because another thread owns it.
  for (HWND h : list) {
    Window* w = find_window(h);
    if (!w) continue;
    if (w->owner == &t && w->has_update && visible(*w) &&
        (!filter || is_self_or_descendant(h, filter)))
      return h;
    if (HWND c = find_paint(w->children, t, filter)) return c;
  }
  return nullptr;
}
}  // namespace

void invalidate(Window& w, const RECT* rect, bool erase) {
  SIZE s = client_size(w);
  RECT r = rect ? *rect : RECT{0, 0, s.cx, s.cy};
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, s.cx);
  r.bottom = std::min<LONG>(r.bottom, s.cy);
  // A rectangle that is empty or wholly outside the client area changes nothing and wakes nobody.
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (w.has_update) {
    // The region is one box around everything: (0,0,10,10) and (50,50,60,60) become (0,0,60,60).
    w.update.left = std::min(w.update.left, r.left);
    w.update.top = std::min(w.update.top, r.top);
    w.update.right = std::max(w.update.right, r.right);
    w.update.bottom = std::max(w.update.bottom, r.bottom);
  } else {
    w.update = r;
    w.has_update = true;
  }
  // Once asked for, erasing stays due until the update is taken or validated.
  w.erase = w.erase || erase;
  if (w.owner) {
    // The owner may be waiting for messages; the flag tells it that a paint is due.
    w.owner->changed |= QS_PAINT;
    w.owner->wake_waiters();
  }
}

HWND window_to_paint(ThreadState& t, HWND filter) {
  // As a message filter, -1 asks for messages that belong to no window, so there is nothing to
  // paint.
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return nullptr;
  return find_paint(top_level(), t, filter);
}

}  // namespace detail

using namespace detail;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  Lock lk(world());
  if (!hwnd) {
    // A null window marks every top-level window in full and ignores `rect`; their children are
    // not marked.
    for (HWND h : top_level())
      if (Window* w = find_window(h)) invalidate(*w, nullptr, erase != FALSE);
    return TRUE;
  }
  Window* w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  invalidate(*w, rect, erase != FALSE);
  return TRUE;
}

// With the region kept as a box, a rectangle validates it only when it covers
// the whole box.
BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top &&
                rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
    // The old box stays in `update` but means nothing while this flag is false; the next
    // invalidate() overwrites it.
    w->has_update = false;
    w->erase = false;
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND hwnd, RECT* out, BOOL) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w || !w->has_update) {
    if (out) *out = RECT{};
    return FALSE;
  }
  // Reading leaves the update pending.
  if (out) *out = w->update;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool due = w->has_update && visible(*w);
  // The window procedure must run without the lock, since its BeginPaint takes it again.
  lk.unlock();
  if (due) SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// The update region goes with BeginPaint; the DC reaches only the paint
// rectangle. When erasing was asked for, WM_ERASEBKGND goes first; fErase
// tells whether the background still needs erasing.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w || !paint) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  *paint = PAINTSTRUCT{};
  // Both the erase flag and the box are read before they are cleared.
  bool erase = w->has_update && w->erase;
  if (w->has_update) paint->rcPaint = w->update;
  // Cleared before any painting, so an invalidation made while the window paints starts a new
  // update and is not lost.
  w->has_update = false;
  w->erase = false;
  lk.unlock();
  paint->hdc = begin_paint_dc(hwnd, paint->rcPaint);
  if (erase && paint->hdc)
    paint->fErase =
        SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) ? FALSE : TRUE;
  return paint->hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
  // A null DC means BeginPaint failed, so there is nothing to release.
  if (!paint || !paint->hdc) return TRUE;
  end_paint_dc(hwnd, paint->hdc);
  return TRUE;
}

}  // namespace win
