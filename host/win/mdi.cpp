// The MDI client window class and the default frame and child procedures.
#include <algorithm>
#include "user.h"

namespace win {
namespace detail {
namespace {

// Runs a set of child documents inside one client window. The client's MdiClient, made when the
// client is created, holds the list of children and the active one, and activate is the function
// that changes which one that is. The default procedures for frame and child turn focus, menu
// commands and system commands into activations or messages to the client. These helpers hold the
// world lock while they read or change that state and let go of it before calling anything that
// may run a window procedure. state_of itself expects the lock to be held.
MdiClient* state_of(HWND client) {
  Window* w = find_window(client);
  return w ? w->mdi.get() : nullptr;
}

HWND active_child(HWND client) {
  Lock lk(world());
  MdiClient* m = state_of(client);
  return m ? m->active : nullptr;
}

// A null child just leaves the client without an active one. A window missing from the children
// list is ignored, so create_child has to list a window before it activates it.
void activate(HWND client, HWND child) {
  HWND old;
  {
    Lock lk(world());
    MdiClient* m = state_of(client);
    if (!m || (child && std::find(m->children.begin(), m->children.end(), child) == m->children.end()))
      return;
    old = m->active;
    if (old == child) return;
    // Stored before any message goes out: SetFocus below can bring WM_SETFOCUS to
    // DefMDIChildProcA, which asks the client for activation unless this child is already the
    // active one.
    m->active = child;
  }
  WPARAM losing = reinterpret_cast<WPARAM>(old);
  LPARAM gaining = reinterpret_cast<LPARAM>(child);
  // The lock is free by now, so the old child may be gone.
  if (old && IsWindow(old)) SendMessageA(old, WM_MDIACTIVATE, losing, gaining);
  if (!child) return;
  SendMessageA(child, WM_MDIACTIVATE, losing, gaining);
  SetWindowPos(child, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetFocus(child);
}

// The topmost child left, or null.
HWND topmost_child(HWND client) {
  Lock lk(world());
  Window* w = find_window(client);
  if (!w || !w->mdi) return nullptr;
  // The window's own child list gives the order, and the MDI list filters it: other child windows
  // of the client are skipped.
  for (HWND h : w->children)
    if (std::find(w->mdi->children.begin(), w->mdi->children.end(), h) != w->mdi->children.end())
      return h;
  return nullptr;
}

HWND create_child(HWND client, const MDICREATESTRUCTA* mcs) {
  if (!mcs) return nullptr;
  UINT id;
  SIZE area;
  size_t count;
  {
    Lock lk(world());
    Window* w = find_window(client);
    if (!w || !w->mdi) return nullptr;
    count = w->mdi->children.size();
    // With first_id 100 and two children listed, the new one gets 102; DefFrameProcA finds a child
    // by this id.
    id = w->mdi->first_id + static_cast<UINT>(count);
    area = client_size(*w);
  }
  int x = mcs->x, y = mcs->y, cx = mcs->cx, cy = mcs->cy;
  // A default x replaces y as well. Children step down by one caption height and start over after
  // eight: with nine listed, 9 % 8 puts the next one at one caption height.
  if (x == CW_USEDEFAULT) x = y = static_cast<int>(count % 8) * kCaption;
  // A default width replaces the height too: a client of 800 by 600 gives 600 by 450.
  if (cx == CW_USEDEFAULT) {
    cx = area.cx * 3 / 4;
    cy = area.cy * 3 / 4;
  }
  DWORD style = mcs->style | WS_CHILD | WS_CLIPSIBLINGS | WS_OVERLAPPEDWINDOW | WS_VISIBLE;
  HWND h = CreateWindowExA(WS_EX_MDICHILD, mcs->szClass, mcs->szTitle, style, x, y, cx, cy, client,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)),
                           static_cast<HINSTANCE>(mcs->hOwner),
                           const_cast<MDICREATESTRUCTA*>(mcs));
  if (!h) return nullptr;
  {
    Lock lk(world());
    MdiClient* m = state_of(client);
    // Creation ran without the lock, so the client is looked up again; if it has gone, the window
    // is returned without being listed or activated.
    if (!m) return h;
    m->children.push_back(h);
  }
  activate(client, h);
  return h;
}

void destroy_child(HWND client, HWND child) {
  // Asked before the window is destroyed, while the active child can still be compared with it.
  bool was_active = active_child(client) == child;
  DestroyWindow(child);
  // With no child left this passes null, which clears the active child.
  if (was_active) activate(client, topmost_child(client));
}

void next_child(HWND client, HWND from, bool previous) {
  HWND target = nullptr;
  {
    Lock lk(world());
    MdiClient* m = state_of(client);
    if (!m || m->children.empty()) return;
    if (!from) from = m->active;
    auto it = std::find(m->children.begin(), m->children.end(), from);
    size_t n = m->children.size();
    // A window that is not in the list counts as index 0.
    size_t i = it == m->children.end() ? 0 : static_cast<size_t>(it - m->children.begin());
    // Adding n before taking 1 away keeps the unsigned index from wrapping below zero: of three
    // children, the one before index 0 is (0 + 3 - 1) % 3 = 2.
    target = m->children[previous ? (i + n - 1) % n : (i + 1) % n];
  }
  activate(client, target);
}
}  // namespace

LRESULT mdi_client_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    // Until this has run the client has no MDI state, and the helpers above do nothing for it.
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lparam);
      auto* ccs = cs ? static_cast<CLIENTCREATESTRUCT*>(cs->lpCreateParams) : nullptr;
      Lock lk(world());
      if (Window* w = find_window(hwnd)) {
        w->mdi = std::make_unique<MdiClient>();
        w->mdi->first_id = ccs ? ccs->idFirstChild : 0;
      }
      return 0;
    }
    case WM_MDICREATE:
      return reinterpret_cast<LRESULT>(create_child(hwnd, reinterpret_cast<MDICREATESTRUCTA*>(lparam)));
    case WM_MDIDESTROY:
      destroy_child(hwnd, reinterpret_cast<HWND>(wparam));
      return 0;
    case WM_MDIACTIVATE:
      activate(hwnd, reinterpret_cast<HWND>(wparam));
      return 0;
    case WM_MDIGETACTIVE: {
      HWND a = active_child(hwnd);
      if (lparam) *reinterpret_cast<BOOL*>(lparam) = a && IsZoomed(a);
      return reinterpret_cast<LRESULT>(a);
    }
    case WM_MDINEXT:
      next_child(hwnd, reinterpret_cast<HWND>(wparam), lparam != 0);
      return 0;
    case WM_MDIRESTORE:
      ShowWindow(reinterpret_cast<HWND>(wparam), SW_RESTORE);
      return 0;
    case WM_MDIMAXIMIZE:
      ShowWindow(reinterpret_cast<HWND>(wparam), SW_SHOWMAXIMIZED);
      return 0;
    case WM_SETFOCUS:
      if (HWND a = active_child(hwnd)) SetFocus(a);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}

}  // namespace detail

using namespace detail;

LRESULT DefFrameProcA(HWND hwnd, HWND client, UINT message, WPARAM wparam, LPARAM lparam) {
  if (client) {
    switch (message) {
      case WM_SIZE:
        // A minimized frame leaves the client at its old size.
        if (wparam != SIZE_MINIMIZED) {
          RECT r;
          GetClientRect(hwnd, &r);
          MoveWindow(client, 0, 0, r.right, r.bottom, TRUE);
        }
        return 0;
      case WM_SETFOCUS:
        SetFocus(client);
        return 0;
      case WM_COMMAND: {
        HWND target = nullptr;
        {
          // The match is made under the lock but acted on after it: activate takes the same lock,
          // which is not recursive, and then sends messages.
          Lock lk(world());
          if (MdiClient* m = state_of(client))
            for (HWND h : m->children)
              if (Window* c = find_window(h); c && c->id == LOWORD(wparam)) target = h;
        }
        if (target) {
          activate(client, target);
          return 0;
        }
        break;
      }
      default:
        break;
    }
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

LRESULT DefMDIChildProcA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  HWND client;
  {
    Lock lk(world());
    client = mdi_client_of(hwnd);
  }
  if (client) {
    switch (message) {
      case WM_SETFOCUS:
      case WM_CHILDACTIVATE:
        if (active_child(client) != hwnd) SendMessageA(client, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(hwnd), 0);
        return 0;
      case WM_CLOSE:
        SendMessageA(client, WM_MDIDESTROY, reinterpret_cast<WPARAM>(hwnd), 0);
        return 0;
      case WM_SYSCOMMAND:
        // The low four bits of a system command are not part of it: 0xF063 is still SC_CLOSE,
        // 0xF060. Closing goes through WM_CLOSE, so the child's own procedure can turn it down.
        switch (wparam & 0xFFF0) {
          case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); return 0;
          case SC_NEXTWINDOW: SendMessageA(client, WM_MDINEXT, reinterpret_cast<WPARAM>(hwnd), 0); return 0;
          default: break;
        }
        break;
      default:
        break;
    }
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

BOOL TranslateMDISysAccel(HWND client, const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  // A negative key state means the key is down: Ctrl must be held and Alt must not.
  if (GetKeyState(VK_CONTROL) >= 0 || GetKeyState(VK_MENU) < 0) return FALSE;
  WPARAM command;
  if (msg->wParam == static_cast<WPARAM>(VK_F4)) command = SC_CLOSE;
  else if (msg->wParam == static_cast<WPARAM>(VK_F6)) command = SC_NEXTWINDOW;
  else return FALSE;
  HWND active = active_child(client);
  if (!active) return FALSE;
  // Sent to the child rather than the client, so the child's procedure sees the command before
  // DefMDIChildProcA acts on it.
  SendMessageA(active, WM_SYSCOMMAND, command, 0);
  return TRUE;
}

}  // namespace win
