// Window geometry: frames, rectangles, coordinates, position, Z order and the
// shown state.
#include <algorithm>
#include "user.h"

namespace win {
namespace detail {
namespace {
// Computes window geometry and applies changes of position, Z order and shown state. A window's
// `rect` is relative to its parent's client area, or to the screen for a top-level window;
// window_origin and client_origin call each other up the parent chain to get screen coordinates.
// insets_of gives the frame between the window and client rectangles. SetWindowPos and ShowWindow
// measure the client area before and after a change under the lock, then release it and send
// messages for the differences. Hit testing walks the same Z-ordered lists from the front.
POINT window_origin(const Window& w) {
  if (!w.parent) return {w.rect.left, w.rect.top};
  Window* p = find_window(w.parent);
  POINT o = p ? client_origin(*p) : POINT{0, 0};
  return {o.x + w.rect.left, o.y + w.rect.top};
}

// Moves the window within its sibling list, keeping the topmost windows ahead of the plain ones
// for the HWND_TOP and HWND_NOTOPMOST cases.
void reorder(Window& w, HWND after) {
  auto& sib = siblings_of(w);
  // Taken out first, so the positions found below do not count the window itself.
  std::erase(sib, w.handle);
  // The position just after the leading run of topmost windows. With siblings T1, T2, A, B it is
  // that of A, so a plain window raised to the top lands between T2 and A.
  auto first_plain = [&] {
    auto it = sib.begin();
    while (it != sib.end()) {
      Window* s = find_window(*it);
      if (!s || !(s->ex_style & WS_EX_TOPMOST)) break;
      ++it;
    }
    return it;
  };
  if (after == HWND_TOPMOST) {
    w.ex_style |= WS_EX_TOPMOST;
    sib.insert(sib.begin(), w.handle);
  } else if (after == HWND_NOTOPMOST) {
    w.ex_style &= ~WS_EX_TOPMOST;
    sib.insert(first_plain(), w.handle);
  } else if (after == HWND_TOP) {
    sib.insert((w.ex_style & WS_EX_TOPMOST) ? sib.begin() : first_plain(), w.handle);
  } else if (after == HWND_BOTTOM) {
    sib.push_back(w.handle);
  } else {
    // Otherwise `after` names a sibling and the window goes right behind it. If it is not in the
    // list, the window goes to the front.
    auto it = std::find(sib.begin(), sib.end(), after);
    sib.insert(it == sib.end() ? sib.begin() : it + 1, w.handle);
  }
}

// The rectangle of a maximised window: a child fills its parent's client area
// with its own client area, a top-level window its monitor's work area with
// its frame outside.
RECT maximized_rect(const Window& w) {
  RECT in = insets_of(w);
  if (w.parent) {
    Window* p = find_window(w.parent);
    SIZE s = p ? client_size(*p) : SIZE{0, 0};
    return {-in.left, -in.top, s.cx + in.right, s.cy + in.bottom};
  }
  // The frame goes past the monitor's edges; the caption stays on it.
  RECT area = work_area_of(w.rect);
  // The top is moved by in.left because in.top also counts the caption and menu bar, which must
  // stay on the monitor. With insets of 4 at the sides and 24 on top, a work area starting at (0,
  // 0) gives a window starting at (-4, -4).
  return {area.left - in.left, area.top - in.left, area.right + in.right, area.bottom + in.bottom};
}

LPARAM size_param(const Window& w) {
  SIZE s = client_size(w);
  return MAKELPARAM(static_cast<WORD>(s.cx), static_cast<WORD>(s.cy));
}

// The position is that of the client area, not the frame. Each coordinate is cut to 16 bits, so -4
// travels as 0xFFFC and the receiver must sign-extend it.
LPARAM move_param(const Window& w) {
  RECT r = client_rect_in_parent(w);
  return MAKELPARAM(static_cast<WORD>(r.left), static_cast<WORD>(r.top));
}

WPARAM size_kind(const Window& w) {
  if (w.style & WS_MINIMIZE) return SIZE_MINIMIZED;
  if (w.style & WS_MAXIMIZE) return SIZE_MAXIMIZED;
  return SIZE_RESTORED;
}
}  // namespace

RECT frame_insets(DWORD style, DWORD ex_style, bool menu_bar) {
  int side = 0;
  // The first matching style decides the side width; the widths are not added up.
  if (style & WS_THICKFRAME) side = kThickFrame;
  else if (style & WS_DLGFRAME) side = kDialogFrame;
  else if (style & WS_BORDER) side = kBorder;
  RECT r{side, side, side, side};
  // WS_CAPTION is made of WS_BORDER and WS_DLGFRAME, so both bits must be set. A window with just
  // WS_BORDER has no caption.
  if ((style & WS_CAPTION) == WS_CAPTION) r.top += kCaption;
  if (menu_bar) r.top += kMenuBar;
  if (ex_style & WS_EX_CLIENTEDGE) {
    r.left += kClientEdge;
    r.top += kClientEdge;
    r.right += kClientEdge;
    r.bottom += kClientEdge;
  }
  return r;
}

// A menu bar takes space in top-level windows alone.
RECT insets_of(const Window& w) { return frame_insets(w.style, w.ex_style, w.menu && !w.parent); }

POINT client_origin(const Window& w) {
  POINT o = window_origin(w);
  RECT in = insets_of(w);
  return {o.x + in.left, o.y + in.top};
}

SIZE client_size(const Window& w) {
  // Minimising leaves `rect` as it was, so the empty client area has to come from the style.
  if (w.style & WS_MINIMIZE) return {0, 0};
  RECT in = insets_of(w);
  LONG cx = (w.rect.right - w.rect.left) - in.left - in.right;
  LONG cy = (w.rect.bottom - w.rect.top) - in.top - in.bottom;
  // A window smaller than its frame has an empty client area, not a negative one: width 10 with
  // insets of 8 on both sides gives -6, returned as 0.
  return {cx > 0 ? cx : 0, cy > 0 ? cy : 0};
}

RECT client_rect_in_parent(const Window& w) {
  RECT in = insets_of(w);
  SIZE s = client_size(w);
  LONG x = w.rect.left + in.left, y = w.rect.top + in.top;
  return {x, y, x + s.cx, y + s.cy};
}

// True if the window and its ancestors all have WS_VISIBLE; one hidden ancestor hides everything
// below it. Being covered by other windows plays no part.
bool visible(const Window& w) {
  for (const Window* x = &w; x; x = find_window(x->parent))
    if (!(x->style & WS_VISIBLE)) return false;
  return true;
}

}  // namespace detail

using namespace detail;

BOOL GetWindowRect(HWND hwnd, RECT* out) {
  if (!out) return FALSE;
  Lock lk(world());
  if (hwnd == desktop_handle()) {
    *out = primary_monitor();
    return TRUE;
  }
  Window* w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  POINT o = window_origin(*w);
  *out = {o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* out) {
  if (!out) return FALSE;
  Lock lk(world());
  if (hwnd == desktop_handle()) {
    RECT m = primary_monitor();
    *out = {0, 0, m.right - m.left, m.bottom - m.top};
    return TRUE;
  }
  Window* w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  SIZE s = client_size(*w);
  *out = {0, 0, s.cx, s.cy};
  return TRUE;
}

// Shifts points by the difference of the two client origins; null and the desktop stand for the
// screen. From a client origin of (110, 130) to one of (10, 30), (5, 5) becomes (105, 105).
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  Lock lk(world());
  auto origin = [](HWND h, bool* ok) -> POINT {
    if (!h || h == desktop_handle()) return {0, 0};
    Window* w = find_window(h);
    if (!w) {
      *ok = false;
      return {0, 0};
    }
    return client_origin(*w);
  };
  bool ok = true;
  POINT a = origin(from, &ok), b = origin(to, &ok);
  // An unknown window fails before any point is changed.
  if (!ok) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; points && i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  // The shift comes back as x in the low word and y in the high word. Two equal origins also give
  // 0, so 0 by itself does not mean failure.
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  // The handle is tested here because MapWindowPoints would take null for the screen.
  if (!point || !IsWindow(hwnd)) return FALSE;
  MapWindowPoints(hwnd, nullptr, point, 1);
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  if (!point || !IsWindow(hwnd)) return FALSE;
  MapWindowPoints(nullptr, hwnd, point, 1);
  return TRUE;
}

// Goes from a wanted client rectangle to the window rectangle, using the same insets client_size
// subtracts.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style) {
  if (!rect) return FALSE;
  RECT in = frame_insets(style, ex_style, menu != FALSE);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int width, int height, UINT flags) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Measured before anything changes, as the messages depend on the comparison.
  SIZE old_size = client_size(*w);
  RECT old_pos = client_rect_in_parent(*w);
  bool was_visible = (w->style & WS_VISIBLE) != 0;
  LONG nx = (flags & SWP_NOMOVE) ? w->rect.left : x;
  LONG ny = (flags & SWP_NOMOVE) ? w->rect.top : y;
  LONG nw = (flags & SWP_NOSIZE) ? w->rect.right - w->rect.left : width;
  LONG nh = (flags & SWP_NOSIZE) ? w->rect.bottom - w->rect.top : height;
  w->rect = {nx, ny, nx + nw, ny + nh};
  // `normal` follows the window in its plain state only; a minimised or maximised window keeps the
  // rectangle it will be restored to.
  if (!(w->style & (WS_MINIMIZE | WS_MAXIMIZE))) w->normal = w->rect;
  if (!(flags & SWP_NOZORDER)) reorder(*w, insert_after);
  if (flags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
  // Applied after SWP_SHOWWINDOW, so hiding wins if both flags are given.
  if (flags & SWP_HIDEWINDOW) w->style &= ~WS_VISIBLE;
  SIZE new_size = client_size(*w);
  RECT new_pos = client_rect_in_parent(*w);
  bool resized = new_size.cx != old_size.cx || new_size.cy != old_size.cy;
  bool moved = new_pos.left != old_pos.left || new_pos.top != old_pos.top;
  bool shown = !was_visible && (w->style & WS_VISIBLE);
  // SWP_FRAMECHANGED forces a repaint because a style set beforehand is already in `old_size`, and
  // the comparison would show no change.
  if (!(flags & SWP_NOREDRAW) && (resized || shown || (flags & SWP_FRAMECHANGED)))
    invalidate(*w, nullptr, true);
  if (was_visible || (w->style & WS_VISIBLE)) note_damage(*w);
  // The message values are worked out before unlocking, since `w` may be gone once handlers run.
  WPARAM kind = size_kind(*w);
  LPARAM size = size_param(*w), pos = move_param(*w);
  lk.unlock();
  if (resized) SendMessageA(hwnd, WM_SIZE, kind, size);
  if (moved) SendMessageA(hwnd, WM_MOVE, 0, pos);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Returns whether the window was visible before, not whether the call worked. Hiding a hidden
// window changes nothing and sends no message.
BOOL ShowWindow(HWND hwnd, int command) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  bool was_visible = (w->style & WS_VISIBLE) != 0;
  if (command == SW_HIDE) {
    if (!was_visible) return FALSE;
    w->style &= ~WS_VISIBLE;
    note_damage(*w);
    lk.unlock();
    SendMessageA(hwnd, WM_SHOWWINDOW, FALSE, 0);
    return TRUE;
  }
  SIZE old_size = client_size(*w);
  RECT old_pos = client_rect_in_parent(*w);
  DWORD old_state = w->style & (WS_MINIMIZE | WS_MAXIMIZE);
  switch (command) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      // Saved only when leaving the plain state. A window at {10, 10, 410, 310} that is maximised
      // and then minimised keeps that rectangle in `normal`, and SW_RESTORE brings it back.
      if (!old_state) w->normal = w->rect;
      w->style = (w->style & ~WS_MAXIMIZE) | WS_MINIMIZE;
      break;
    case SW_SHOWMAXIMIZED:
      if (!old_state) w->normal = w->rect;
      w->style = (w->style & ~WS_MINIMIZE) | WS_MAXIMIZE;
      w->rect = maximized_rect(*w);
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      if (old_state) {
        w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
        w->rect = w->normal;
      }
      break;
    // Other commands just make the window visible.
    default:
      break;
  }
  w->style |= WS_VISIBLE;
  SIZE new_size = client_size(*w);
  RECT new_pos = client_rect_in_parent(*w);
  // A change of state counts as a resize even if the client size is equal, so the window still
  // learns its new kind through WM_SIZE.
  bool resized = new_size.cx != old_size.cx || new_size.cy != old_size.cy ||
                 old_state != (w->style & (WS_MINIMIZE | WS_MAXIMIZE));
  bool moved = new_pos.left != old_pos.left || new_pos.top != old_pos.top;
  if (!was_visible || resized) invalidate(*w, nullptr, true);
  note_damage(*w);
  WPARAM kind = size_kind(*w);
  LPARAM size = size_param(*w), pos = move_param(*w);
  lk.unlock();
  if (!was_visible) SendMessageA(hwnd, WM_SHOWWINDOW, TRUE, 0);
  if (resized) SendMessageA(hwnd, WM_SIZE, kind, size);
  if (moved) SendMessageA(hwnd, WM_MOVE, 0, pos);
  return was_visible;
}

namespace {
// The right and bottom edges are outside, so a point on the border between two adjoining
// rectangles belongs to one of them. In {0, 0, 10, 10}, (9, 9) is inside and (10, 9) is not.
bool holds(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
// The topmost child of `w` at `p` (its client coordinates) passing `flags`.
Window* child_at(const Window& w, POINT p, UINT flags) {
  // The list runs front to back, so the first child that passes is the topmost. A skipped child
  // lets the point through to the siblings behind it.
  for (HWND h : w.children) {
    Window* c = find_window(h);
    if (!c || !holds(c->rect, p)) continue;
    if ((flags & CWP_SKIPINVISIBLE) && !(c->style & WS_VISIBLE)) continue;
    if ((flags & CWP_SKIPDISABLED) && (c->style & WS_DISABLED)) continue;
    return c;
  }
  return nullptr;
}
}  // namespace

HWND WindowFromPoint(POINT point) {
  Lock lk(world());
  Window* found = nullptr;
  for (HWND h : top_level()) {
    Window* w = find_window(h);
    // A top-level `rect` is already in screen coordinates and can be tested against the point
    // directly.
    if (w && (w->style & WS_VISIBLE) && holds(w->rect, point)) {
      found = w;
      break;
    }
  }
  while (found) {
    POINT o = client_origin(*found);
    SIZE s = client_size(*found);
    POINT in{point.x - o.x, point.y - o.y};
    // A point on the frame belongs to the window itself, so the descent stops there.
    if (!holds({0, 0, s.cx, s.cy}, in)) break;
    // Disabled children are passed over, so a point on a disabled button finds what lies behind it
    // or the parent.
    Window* c = child_at(*found, in, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED);
    if (!c) break;
    found = c;
  }
  return found ? found->handle : nullptr;
}

HWND ChildWindowFromPointEx(HWND parent, POINT point, UINT flags) {
  Lock lk(world());
  Window* p = find_window(parent);
  if (!p) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  RECT in = insets_of(*p);
  // The whole window, frame included, in client coordinates. A 200 by 150 window with insets 4
  // left and 24 top gives {-4, -24, 196, 126}. A point in the frame therefore yields the parent,
  // and one outside yields null.
  RECT whole{-in.left, -in.top, p->rect.right - p->rect.left - in.left,
             p->rect.bottom - p->rect.top - in.top};
  if (!holds(whole, point)) return nullptr;
  Window* c = child_at(*p, point, flags);
  return c ? c->handle : parent;
}

BOOL BringWindowToTop(HWND hwnd) {
  if (!SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE)) return FALSE;
  HWND top = hwnd;
  // Activation applies to the top-level ancestor, so the parent chain is climbed to its end; only
  // `hwnd` itself was raised among its siblings.
  for (HWND p = GetParent(top); p; p = GetParent(top)) top = p;
  if (GetActiveWindow() != top) SetActiveWindow(top);
  return TRUE;
}

}  // namespace win
