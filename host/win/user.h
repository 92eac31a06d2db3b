// What the window parts of host/win share: classes, windows, geometry and
// the keyboard helpers. Everything here is used with the world lock held.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>
#include "internal.h"

namespace win::detail {

struct WndClass {
  std::string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  std::string menu_name;     // empty: none
  UINT menu_id = 0;          // a numbered menu resource
  int wnd_extra = 0;         // extra bytes of each window
};

// State of the built-in MDI client.
struct MdiClient {
  UINT first_id = 0;
  std::vector<HWND> children;  // in creation order
  HWND active = nullptr;
};

struct TreeView;  // treeview.cpp

struct Window {
  HWND handle = nullptr;
  const WndClass* cls = nullptr;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD ex_style = 0;
  HWND parent = nullptr;        // null for a top-level window
  HWND owner_window = nullptr;  // a top-level window's owner (drawn in its picture), or null
  std::vector<HWND> children;   // Z order, top first
  RECT rect{};                  // in the parent's client coordinates (screen for top-level)
  RECT normal{};                // the rectangle to restore after minimise or maximise
  std::string title;
  LONG_PTR user_data = 0;
  std::vector<unsigned char> extra;  // the class's extra bytes, zero at first
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  HMENU menu = nullptr;
  ThreadState* owner = nullptr;
  bool destroying = false;
  bool has_update = false;
  RECT update{};                // bounding box of the update region, client coordinates
  bool erase = false;
  std::unique_ptr<MdiClient> mdi;
  std::shared_ptr<TreeView> tree;
};

// The window of a handle, or null (also for the desktop window).
Window* find_window(HWND hwnd);
// The top-level windows, Z order, top first.
std::vector<HWND>& top_level();
// The siblings list that holds `w`.
std::vector<HWND>& siblings_of(const Window& w);
HWND desktop_handle();

// Geometry. The fixed non-client sizes (GetSystemMetrics answers them too).
constexpr int kFrame = 4;         // SM_CXFRAME
constexpr int kPaddedBorder = 4;  // SM_CXPADDEDBORDER
constexpr int kThickFrame = kFrame + kPaddedBorder;
constexpr int kDialogFrame = 3;
constexpr int kBorder = 1;
constexpr int kCaption = 23;
constexpr int kMenuBar = 20;
constexpr int kClientEdge = 2;
constexpr int kDoubleClickBox = 4;      // SM_CXDOUBLECLK, SM_CYDOUBLECLK
constexpr UINT kDoubleClickTime = 500;  // GetDoubleClickTime
RECT frame_insets(DWORD style, DWORD ex_style, bool menu_bar);
RECT insets_of(const Window& w);
POINT client_origin(const Window& w);  // screen coordinates of the client area's corner
SIZE client_size(const Window& w);
RECT client_rect_in_parent(const Window& w);  // the parent's client coordinates
bool visible(const Window& w);  // it and every ancestor visible
RECT primary_monitor();
RECT work_area_of(const RECT& r);  // work area of the monitor nearest to r

// Damage notices (picture.cpp): the picture of `w` changed, in `client_part` of its client
// area, or as a whole (null: its place, Z order, visibility or frame); lock held.
bool damage_hooked();
void note_damage(const Window& w, const RECT* client_part = nullptr);

// Marks the whole client (rect null) or part of it for painting.
void invalidate(Window& w, const RECT* rect, bool erase);

// The last non-client mouse message (the middle button's double click).
constexpr UINT kLastNcMouseMessage = 0x00A9;

// The character a key press gives on a US keyboard under the key state
// `keys`, or -1.
int char_of_key(int vk, const BYTE keys[256]);
// The key press that types `ch`, or false.
bool key_of_char(char ch, int* vk, bool* shift);

// Queues a mouse message as inject_mouse does; `routed`: the pointer's, to
// become non-client where the hit test says so (input.cpp).
bool send_mouse(HWND hwnd, UINT message, int x, int y, int data, bool routed);

// The built-in window procedures.
LRESULT mdi_client_proc(HWND, UINT, WPARAM, LPARAM);
LRESULT tree_view_proc(HWND, UINT, WPARAM, LPARAM);

// The focus and the active window leave windows that go away (focus.cpp).
void forget_focus(const std::vector<HWND>& handles);
HWND capture_window();  // lock held

// Menus: drops a destroyed window's menu (menu.cpp); lock held.
void destroy_menu_locked(HMENU menu);
// A menu's item as drawn: the text without its mnemonic marks, the mnemonic
// (upper case, 0: none) and its place in the text, the accelerator's text.
struct MenuLine {
  std::string text;
  std::string accel;
  char mnemonic = 0;
  int mnemonic_at = -1;
  UINT flags = 0;
  UINT_PTR id = 0;
  HMENU sub = nullptr;
};
std::vector<MenuLine> menu_lines(HMENU menu);  // lock held
// The bar's items (separators left out), `left` and `right` from the bar's
// left edge, the one the menu loop tracks highlighted; lock held.
struct BarItem {
  int position;
  MenuLine line;
  int left, right;
  bool hilite;
};
std::vector<BarItem> menu_bar_layout(HMENU menu);
RECT menu_bar_rect(const Window& w);  // screen coordinates; lock held
// Highlights the bar item at `position` (-1: none) of a top-level window.
void hilite_bar_item(HWND top, int position);
// The menu loop of DefWindowProc's SC_MOUSEMENU and SC_KEYMENU (menu_loop.cpp).
void track_menu(HWND hwnd, WPARAM command, LPARAM lparam);
// The MDI client (the parent) of an MDI child, or null.
HWND mdi_client_of(HWND child);

}  // namespace win::detail
