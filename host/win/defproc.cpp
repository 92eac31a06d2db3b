// The default window procedure.
#include <algorithm>
#include <cstring>
#include "user.h"

namespace win {
using namespace detail;

namespace {
LRESULT hit_test(HWND hwnd, LPARAM at) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w) return HTNOWHERE;
  // The point is in screen coordinates, and these macros keep the sign, so positions left of or
  // above the origin work.
  LONG x = GET_X_LPARAM(at), y = GET_Y_LPARAM(at);
  POINT c = client_origin(*w);
  SIZE s = client_size(*w);
  if (x >= c.x && x < c.x + s.cx && y >= c.y && y < c.y + s.cy) return HTCLIENT;
  RECT in = insets_of(*w);
  // The outer rectangle is worked back from the client area, by taking the insets off its origin;
  // the window's own rectangle supplies only the size.
  LONG left = c.x - in.left, top = c.y - in.top;
  LONG right = left + (w->rect.right - w->rect.left), bottom = top + (w->rect.bottom - w->rect.top);
  if (x < left || x >= right || y < top || y >= bottom) return HTNOWHERE;
  LONG caption_top = top + in.left;  // below the frame
  bool caption = (w->style & WS_CAPTION) == WS_CAPTION;
  if (caption && y >= caption_top && y < caption_top + kCaption) return HTCAPTION;
  // Without a caption the menu bar starts directly below the frame, so the two strips are stacked
  // from the top down.
  LONG menu_top = caption_top + (caption ? kCaption : 0);
  if (w->menu && !w->parent && y >= menu_top && y < menu_top + kMenuBar && x >= left + in.left &&
      x < right - in.right)
    return HTMENU;
  return HTBORDER;
}

// Alt or F10 pressed with no other key: its release opens the menu bar.
thread_local int menu_key = 0;

void to_menu_bar(HWND hwnd, WPARAM letter) {
  HWND top = hwnd;
  // Climbs to the outermost parent, so that a key pressed in a nested child reaches the window
  // with the menu bar.
  for (HWND p = GetParent(top); p; p = GetParent(p)) top = p;
  SendMessageA(top, WM_SYSCOMMAND, SC_KEYMENU, static_cast<LPARAM>(letter));
}
}  // namespace

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The begin and end pair validates the update region; without it the window would go on
      // receiving WM_PAINT.
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      // Only the brush is fetched under the lock; measuring and filling happen after it is
      // released. Returning 0 tells the sender that the background was not erased.
      HBRUSH brush;
      {
        Lock lk(world());
        Window* w = find_window(hwnd);
        brush = w ? w->cls->background : nullptr;
      }
      if (!brush) return 0;
      RECT r{};
      GetClientRect(hwnd, &r);
      FillRect(reinterpret_cast<HDC>(wparam), &r, brush);
      return 1;
    }
    case WM_SETTEXT: {
      Lock lk(world());
      Window* w = find_window(hwnd);
      if (!w) return FALSE;
      w->title = lparam ? reinterpret_cast<const char*>(lparam) : "";
      // The title is visible only in a caption, so other windows need no repaint.
      if ((w->style & WS_CAPTION) == WS_CAPTION) note_damage(*w);
      return TRUE;
    }
    case WM_GETTEXT: {
      char* out = reinterpret_cast<char*>(lparam);
      if (!out || wparam == 0) return 0;
      Lock lk(world());
      Window* w = find_window(hwnd);
      // wparam counts the terminating NUL: with 5, the title "Customer" gives "Cust" and the
      // result 4. An unknown window gives an empty string.
      size_t n = w ? std::min(w->title.size(), static_cast<size_t>(wparam - 1)) : 0;
      if (n) std::memcpy(out, w->title.data(), n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      Lock lk(world());
      Window* w = find_window(hwnd);
      return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (!(lparam & (1 << 30))) {  // not a repeat
        // GetKeyState is negative while a key is down, so Shift+F10 does not count as F10 alone.
        bool alone = wparam == VK_MENU || (wparam == VK_F10 && GetKeyState(VK_SHIFT) >= 0);
        // Any other fresh key press resets this to 0, so releasing Alt after Alt+X does not open
        // the menu bar.
        menu_key = message == WM_SYSKEYDOWN && alone ? static_cast<int>(wparam) : 0;
      }
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (menu_key && static_cast<int>(wparam) == menu_key) {
        menu_key = 0;
        to_menu_bar(hwnd, 0);
      }
      return 0;
    case WM_SYSCHAR:
      // Bit 29 is set while Alt is held. The letter goes along as the menu's access key; Tab,
      // Escape and Space are left out.
      if ((lparam & (1 << 29)) && wparam != VK_TAB && wparam != VK_ESCAPE && wparam != VK_SPACE)
        to_menu_bar(hwnd, wparam);
      return 0;
    case WM_NCLBUTTONDOWN:
      if (wparam == static_cast<WPARAM>(HTMENU)) SendMessageA(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU | HTMENU, lparam);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are not part of the command. Masking them also removes the HTMENU added
      // by the mouse case above, while track_menu still gets the full value.
      switch (wparam & 0xFFF0) {
        case SC_MOUSEMENU:
        case SC_KEYMENU: track_menu(hwnd, wparam, lparam); break;
        case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_NCHITTEST:
      return hit_test(hwnd, lparam);
    case WM_SETCURSOR: {
      HWND parent = GetParent(hwnd);
      // The parent is asked first, and a nonzero answer means it has set the cursor, so this
      // window must leave it alone.
      if (parent && SendMessageA(parent, WM_SETCURSOR, wparam, lparam)) return TRUE;
      if (LOWORD(lparam) != HTCLIENT) return FALSE;
      HCURSOR c;
      {
        Lock lk(world());
        Window* w = find_window(hwnd);
        c = w ? w->cls->cursor : nullptr;
      }
      if (!c) return FALSE;
      SetCursor(c);
      return TRUE;
    }
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE && !IsIconic(hwnd)) {
        HWND f = GetFocus();
        // Focus already on the window or one of its descendants is kept. The lock is needed only
        // for walking the window tree and is released before SetFocus.
        Lock lk(world());
        bool inside = f && is_self_or_descendant(f, hwnd);
        lk.unlock();
        if (!inside) SetFocus(hwnd);
      }
      return 0;
    default:
      return 0;
  }
}

}  // namespace win
