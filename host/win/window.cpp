// Window classes and windows: creation, destruction, the window's data,
// finding and enumerating.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include "user.h"

namespace win {
namespace detail {
namespace {

// Keeps the window classes and windows in one shared registry and builds creation, destruction,
// data access and enumeration on it. The map owns the Window objects; everything else refers to
// them by handle, and the `top` and `children` lists hold the Z order, front first. Lookup helpers
// such as find_window take no lock, so a caller holds world() for as long as it uses the pointer
// it got. CreateWindowExA enters the window in the tables before it sends the creation messages,
// and DestroyWindow takes it out after the last one. The lock is released before a SendMessageA,
// since a window procedure may call back in here, and the handle is looked up again afterwards.
struct Registry {
  std::vector<std::unique_ptr<WndClass>> classes;
  std::unordered_map<HWND, std::unique_ptr<Window>> windows;
  std::vector<HWND> top;  // top-level windows, Z order
  uintptr_t next_handle = 0x10020;
  HWND desktop = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));
};

// Built on first use, with the two built-in classes already in place. The registry is allocated
// with new and not deleted, so it outlives static destruction at exit.
Registry& reg() {
  static Registry* r = [] {
    auto* x = new Registry;
    auto add = [&](const char* name, WNDPROC proc) {
      auto c = std::make_unique<WndClass>();
      c->name = name;
      c->proc = proc;
      c->style = CS_DBLCLKS;
      x->classes.push_back(std::move(c));
    };
    add("MDICLIENT", mdi_client_proc);
    add("SysTreeView32", tree_view_proc);
    return x;
  }();
  return *r;
}

// Class names compare without regard to case, so "Button" and "BUTTON" are one class. The pointer
// stays good when `classes` grows, because the vector moves the unique_ptrs and not the objects.
const WndClass* find_class(const char* name) {
  if (!name) return nullptr;
  for (auto& c : reg().classes)
    if (strcasecmp(c->name.c_str(), name) == 0) return c.get();
  return nullptr;
}

// Shared body of both register functions. It takes the lock itself, so the caller must not rely on
// holding it already, and the duplicate test and the insertion happen under the same lock.
ATOM add_class(const char* name, UINT style, WNDPROC proc, int wnd_extra, HINSTANCE instance,
               HICON icon, HCURSOR cursor, HBRUSH background, const char* menu) {
  if (!name || !proc || IS_INTRESOURCE(name) || wnd_extra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Lock lk(world());
  if (find_class(name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  auto c = std::make_unique<WndClass>();
  c->name = name;
  c->style = style;
  c->proc = proc;
  c->wnd_extra = wnd_extra;
  c->instance = instance;
  c->icon = icon;
  c->cursor = cursor;
  c->background = background;
  // A menu given as a small integer is a resource id and not a pointer to text, so it must not be
  // read as a string. `menu_id` and `menu_name` are thus alternatives.
  if (menu && IS_INTRESOURCE(menu)) c->menu_id = static_cast<UINT>(reinterpret_cast<uintptr_t>(menu));
  else if (menu) c->menu_name = menu;
  reg().classes.push_back(std::move(c));
  // The count is taken after the insertion. With the two built-in classes present, the first
  // registered class is the third and gets 0xC003.
  return static_cast<ATOM>(0xC000 + reg().classes.size());
}

// The window and its descendants, each before its own children.
void collect(HWND h, std::vector<HWND>& out) {
  Window* w = find_window(h);
  if (!w) return;
  out.push_back(h);
  for (HWND c : w->children) collect(c, out);
}

// Takes windows out of the tables and off their thread; lock held.
void remove_windows(const std::vector<HWND>& handles) {
  Registry& r = reg();
  for (HWND h : handles) {
    Window* w = find_window(h);
    if (!w) continue;
    // siblings_of looks the parent up in the map, which is why the windows stay in the map until
    // the loop is over. Erasing a parent inside the loop would send its children to the top-level
    // list instead.
    std::erase(siblings_of(*w), h);
    if (w->parent) {
      if (Window* p = find_window(w->parent); p && p->mdi) {
        std::erase(p->mdi->children, h);
        // The MDI client is left without an active child; no other child is chosen here.
        if (p->mdi->active == h) p->mdi->active = nullptr;
      }
    }
    // Queued messages, input and timers for the handle go too, so the thread is not handed work
    // for a window that no longer exists.
    if (ThreadState* t = w->owner) {
      std::erase_if(t->timers, [&](const Timer& x) { return x.hwnd == h; });
      std::erase_if(t->posted, [&](const MSG& m) { return m.hwnd == h; });
      std::erase_if(t->input, [&](const InputMessage& m) { return m.msg.hwnd == h; });
    }
    for_each_thread([&](ThreadState& t) {
      if (t.caret.hwnd == h) t.caret = Caret{};
    });
    // A top-level window owns its menu bar, so the menu goes with it.
    if (w->menu && !w->parent) destroy_menu_locked(w->menu);
    gdi_window_gone(h);
  }
  // This frees the Window objects, so pointers to them are invalid from here on.
  for (HWND h : handles) r.windows.erase(h);
}
}  // namespace

// Null, the desktop and destroyed handles are not in the map and give null. A window being
// destroyed is still found until remove_windows has run.
Window* find_window(HWND hwnd) {
  auto& m = reg().windows;
  auto it = m.find(hwnd);
  return it == m.end() ? nullptr : it->second.get();
}

std::vector<HWND>& top_level() { return reg().top; }

// The list that holds the window in Z order: its parent's children, or the top-level list if it
// has no parent or the parent is not found. It is a reference to the live list, so edits change
// the real order.
std::vector<HWND>& siblings_of(const Window& w) {
  if (w.parent)
    if (Window* p = find_window(w.parent)) return p->children;
  return reg().top;
}

// The desktop is a bare handle with no Window behind it, so functions that accept it compare
// against this value before calling find_window.
HWND desktop_handle() { return reg().desktop; }

ThreadState* window_owner(HWND hwnd) {
  Window* w = find_window(hwnd);
  return w ? w->owner : nullptr;
}

// Climbs the parent links, starting with the window itself. An unknown `hwnd` gives false even
// when both arguments are equal.
bool is_self_or_descendant(HWND hwnd, HWND ancestor) {
  for (Window* w = find_window(hwnd); w; w = find_window(w->parent))
    if (w->handle == ancestor) return true;
  return false;
}

WNDPROC window_proc(HWND hwnd) {
  Window* w = find_window(hwnd);
  return w ? w->proc : nullptr;
}

// Looks at the direct parent alone, so a control inside an MDI child gives null.
HWND mdi_client_of(HWND child) {
  Window* w = find_window(child);
  if (!w || !w->parent) return nullptr;
  Window* p = find_window(w->parent);
  return p && p->mdi ? p->handle : nullptr;
}

// Drops the windows of a thread along with their descendants, whichever thread owns those. Unlike
// DestroyWindow it sends no WM_DESTROY or WM_NCDESTROY.
void drop_thread_windows(ThreadState& t) {
  std::vector<HWND> gone;
  for (auto& [h, w] : reg().windows)
    if (w->owner == &t) collect(h, gone);
  // A child owned by the same thread is collected twice, once by itself and once under its parent.
  // std::unique removes adjacent duplicates only, hence the sort.
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  forget_focus(gone);
  remove_windows(gone);
}

}  // namespace detail

using namespace detail;

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) return 0;
  return add_class(wc->lpszClassName, wc->style, wc->lpfnWndProc, wc->cbWndExtra, wc->hInstance,
                   wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName);
}

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
  if (!wc) return 0;
  return add_class(wc->lpszClassName, wc->style, wc->lpfnWndProc, wc->cbWndExtra, wc->hInstance,
                   wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName);
}

HWND CreateWindowExA(DWORD ex_style, const char* class_name, const char* title, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     void* param) {
  bool child = (style & WS_CHILD) != 0;
  Lock lk(world());
  const WndClass* cls = find_class(class_name);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return nullptr;
  }
  // The class menu is a fallback for top-level windows created without one. For a child, the
  // `menu` argument is its id.
  if (!child && !menu && (!cls->menu_name.empty() || cls->menu_id)) {
    // The class's menu; classes are never removed, so `cls` stays valid.
    std::string name = cls->menu_name;
    UINT id = cls->menu_id;
    lk.unlock();
    menu = LoadMenuA(instance, id ? MAKEINTRESOURCEA(static_cast<WORD>(id)) : name.c_str());
    lk.lock();
  }
  // With the desktop turned into null, a WS_CHILD window asked for under the desktop fails the
  // parent test below.
  if (parent == desktop_handle()) parent = nullptr;
  if (child && !find_window(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (!child) parent = nullptr;  // an owner window: the new window is still top-level
  Registry& r = reg();
  HWND h = reinterpret_cast<HWND>(r.next_handle);
  // Handles start at 0x10020 and step by 0x10, so the second window is 0x10030. They are not
  // reused within the registry, and a stale handle does not come to name a newer window.
  r.next_handle += 0x10;
  auto w = std::make_unique<Window>();
  w->handle = h;
  w->cls = cls;
  w->proc = cls->proc;
  w->style = style;
  w->ex_style = ex_style;
  w->parent = parent;
  w->title = title ? title : "";
  w->instance = instance;
  w->extra.assign(static_cast<size_t>(cls->wnd_extra), 0);
  w->owner = &self();
  if (child) w->id = reinterpret_cast<LONG_PTR>(menu);
  else w->menu = menu;
  // A default x sets y as well, whatever y was passed, and a default width does the same for the
  // height. A top-level window with both defaults gets the rectangle {100, 100, 900, 700}.
  if (x == CW_USEDEFAULT) x = y = child ? 0 : 100;
  if (width == CW_USEDEFAULT) {
    width = child ? 0 : 800;
    height = child ? 0 : 600;
  }
  w->rect = {x, y, x + width, y + height};
  w->normal = w->rect;
  // The reference is taken before the move; it stays valid because moving a unique_ptr leaves the
  // object where it is.
  Window& made = *w;
  r.windows[h] = std::move(w);
  // The front of the list is the top of the Z order.
  siblings_of(made).insert(siblings_of(made).begin(), h);
  lk.unlock();

  CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                   title, class_name, ex_style};
  // WM_NCCREATE refuses with 0 and WM_CREATE with -1. The window is already in the tables by then,
  // so refusal goes through the full DestroyWindow, messages included.
  if (!SendMessageA(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      SendMessageA(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  // A handler may have destroyed the window even though it accepted creation.
  if (!IsWindow(h)) return nullptr;
  RECT client{};
  GetClientRect(h, &client);
  SendMessageA(h, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(client.right),
                                                     static_cast<WORD>(client.bottom)));
  lk.lock();
  // Looked up anew because the WM_SIZE handler ran without the lock and may have destroyed the
  // window.
  if (Window* nw = find_window(h)) {
    RECT in_parent = client_rect_in_parent(*nw);
    LPARAM at = MAKELPARAM(static_cast<WORD>(in_parent.left), static_cast<WORD>(in_parent.top));
    if (style & WS_VISIBLE) {
      invalidate(*nw, nullptr, true);
      note_damage(*nw);
    }
    lk.unlock();
    SendMessageA(h, WM_MOVE, 0, at);
  }
  return IsWindow(h) ? h : nullptr;
}

// Works on the owning thread only. The window and its descendants are marked, told, and then
// removed together, so handlers can still query them while the messages run.
BOOL DestroyWindow(HWND hwnd) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w || w->destroying) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->owner != &self()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::vector<HWND> all;
  collect(hwnd, all);
  // The mark makes a nested DestroyWindow from a handler fail instead of starting over, and hides
  // the window from FindWindowA.
  for (HWND h : all) find_window(h)->destroying = true;
  forget_focus(all);
  lk.unlock();
  for (HWND h : all) SendMessageA(h, WM_DESTROY, 0, 0);
  // Reverse order gives children their last message before their parents. For A with child B the
  // sequence is WM_DESTROY to A, B, then WM_NCDESTROY to B, A.
  for (auto it = all.rbegin(); it != all.rend(); ++it) SendMessageA(*it, WM_NCDESTROY, 0, 0);
  lk.lock();
  // The damage has to be noted while the window is still in the tables.
  if (Window* gone = find_window(hwnd); gone && (gone->style & WS_VISIBLE)) note_damage(*gone);
  remove_windows(all);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  Lock lk(world());
  return find_window(hwnd) != nullptr || hwnd == desktop_handle();
}

BOOL IsWindowVisible(HWND hwnd) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  return w && visible(*w);
}

BOOL IsIconic(HWND hwnd) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  return w && (w->style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND hwnd) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  return w && (w->style & WS_MAXIMIZE);
}

HWND GetParent(HWND hwnd) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  return w ? w->parent : nullptr;
}

HWND GetDesktopWindow() { return desktop_handle(); }

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w) return 0;
  if (process_id) *process_id = GetCurrentProcessId();
  return w->owner->id;
}

namespace {
// The extra bytes `index` to `index + width` of a window, or null (the error
// set) when they do not lie within the class's extra bytes; lock held.
unsigned char* extra_bytes(Window& w, int index, size_t width) {
  // The sign test comes first, since a negative index would turn into a huge size_t. With 8 extra
  // bytes, index 4 and width 8 need 12 bytes and are refused, while index 0 fits.
  if (index < 0 || static_cast<size_t>(index) + width > w.extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return nullptr;
  }
  return w.extra.data() + index;
}

// Reads or, with `value`, writes a window's extra bytes as an integer of
// type T; answers the value before. Lock held.
template <class T>
LONG_PTR extra_value(Window& w, int index, const T* value) {
  unsigned char* at = extra_bytes(w, index, sizeof(T));
  if (!at) return 0;
  T old;
  // Copied by memcpy because the index need not be aligned for T.
  std::memcpy(&old, at, sizeof old);
  if (value) std::memcpy(at, value, sizeof *value);
  return old;
}

Window* window_for_data(HWND hwnd) {
  Window* w = find_window(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}
}  // namespace

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  Lock lk(world());
  Window* w = window_for_data(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->ex_style);
    case GWLP_USERDATA: return w->user_data;
    // Negative indices not listed above also land here and fail with ERROR_INVALID_INDEX.
    default: return extra_value<LONG_PTR>(*w, index, nullptr);
  }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  Lock lk(world());
  Window* w = window_for_data(hwnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(value);
      break;
    case GWLP_ID: old = w->id; w->id = value; break;
    case GWL_STYLE: old = w->style; w->style = static_cast<DWORD>(value); break;
    case GWL_EXSTYLE: old = w->ex_style; w->ex_style = static_cast<DWORD>(value); break;
    case GWLP_USERDATA: old = w->user_data; w->user_data = value; break;
    default: return extra_value(*w, index, &value);
  }
  return old;
}

// The 32-bit forms reach the extra bytes 4 at a time.
LONG GetWindowLongA(HWND hwnd, int index) {
  if (index >= 0) {
    Lock lk(world());
    Window* w = window_for_data(hwnd);
    return w ? static_cast<LONG>(extra_value<LONG>(*w, index, nullptr)) : 0;
  }
  return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  if (index >= 0) {
    Lock lk(world());
    Window* w = window_for_data(hwnd);
    return w ? static_cast<LONG>(extra_value(*w, index, &value)) : 0;
  }
  LONG_PTR v = value;
  // Styles are zero-extended: a set top bit, as in WS_POPUP, would otherwise spread through the
  // upper half of the value.
  if (index == GWL_STYLE || index == GWL_EXSTYLE) v = static_cast<DWORD>(value);
  return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, v));
}

BOOL SetWindowTextA(HWND hwnd, const char* text) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // For another thread's window the stored title is changed directly, so the call does not wait
  // for that thread to handle a message. A window of the calling thread gets WM_SETTEXT and may
  // treat the text its own way.
  if (w->owner != &self()) {
    w->title = text ? text : "";
    return TRUE;
  }
  lk.unlock();
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

int GetWindowTextA(HWND hwnd, char* out, int size) {
  if (!out || size <= 0) return 0;
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w) {
    out[0] = 0;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->owner != &self()) {
    // One byte is kept for the terminator: "Untitled" with size 5 gives "Unti" and returns 4.
    size_t n = std::min(w->title.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, w->title.data(), n);
    out[n] = 0;
    return static_cast<int>(n);
  }
  lk.unlock();
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(size),
                                       reinterpret_cast<LPARAM>(out)));
}

int GetWindowTextLengthA(HWND hwnd) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w) return 0;
  if (w->owner != &self()) return static_cast<int>(w->title.size());
  lk.unlock();
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

HWND FindWindowA(const char* class_name, const char* title) {
  Lock lk(world());
  // Runs front to back, so the frontmost match wins. A null class or title matches anything.
  for (HWND h : top_level()) {
    Window* w = find_window(h);
    if (!w || w->destroying) continue;
    if (class_name && strcasecmp(w->cls->name.c_str(), class_name) != 0) continue;
    if (title && strcasecmp(w->title.c_str(), title) != 0) continue;
    return h;
  }
  return nullptr;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam) {
  if (!proc) return FALSE;
  // The handles are copied under the lock and the callback runs without it, so it may create or
  // destroy windows without disturbing the loop.
  std::vector<HWND> list;
  {
    Lock lk(world());
    if (!parent || parent == desktop_handle()) {
      list = top_level();
    } else {
      Window* p = find_window(parent);
      if (!p) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      // Covers descendants at every depth, each before its own children, whereas the null or
      // desktop case lists top-level windows alone.
      for (HWND c : p->children) collect(c, list);
    }
  }
  for (HWND h : list) {
    // An earlier callback may have destroyed this window.
    if (!IsWindow(h)) continue;
    if (!proc(h, lparam)) break;
  }
  return TRUE;
}

}  // namespace win
