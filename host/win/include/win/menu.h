// Menus: the menu bar of a top-level window and its pop-ups. Choosing an item
// (pick_menu_item, for tests) posts WM_COMMAND with the item's id to the
// window, as the menu loop does at its end (the loop's own WM_INITMENU and
// WM_MENUSELECT messages are not sent). The window's picture shows the bar
// with its items' texts (grey when disabled); pop-ups are not drawn.
#pragma once
#include <string>
#include <win/window.h>

namespace win {

constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_END = 0x0080;  // last item of a level in a menu resource
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

WIN_API HMENU CreateMenu();
WIN_API HMENU CreatePopupMenu();
// `item` is the command id, or the pop-up's HMENU with MF_POPUP.
WIN_API BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, const char* text);
WIN_API BOOL DestroyMenu(HMENU menu);  // with its pop-ups
WIN_API BOOL SetMenu(HWND hwnd, HMENU menu);
WIN_API HMENU GetMenu(HWND hwnd);
WIN_API HMENU GetSubMenu(HMENU menu, int position);
WIN_API int GetMenuItemCount(HMENU menu);  // -1: no such menu
WIN_API UINT GetMenuItemID(HMENU menu, int position);  // (UINT)-1 for a pop-up
// Returns the item's previous state, or (DWORD)-1 when there is no such item.
WIN_API DWORD EnableMenuItem(HMENU menu, UINT item, UINT flags);
// Builds a new menu from the menu resource registered under `name` (a text
// or a number), as the program's resources hold it.
WIN_API HMENU LoadMenuA(HINSTANCE instance, const char* name);

// --- host hooks (not Windows calls) ----------------------------------------

// One line of a menu resource: an item, a separator, or a pop-up whose items
// follow it. MF_END marks the last line of each level, the outermost
// included.
struct MenuResourceItem {
  UINT flags;
  UINT id;
  const char* text;
};
// Registers the menu resource `name` (case ignored; "#n" or a number names a
// numbered one) for LoadMenuA. The items are copied.
WIN_API void add_menu_resource(const char* name, const MenuResourceItem* items);
// The user picks the command `id` in the menu of `hwnd` (its pop-ups
// included): false when it has no such enabled item.
WIN_API bool pick_menu_item(HWND hwnd, UINT id);

}  // namespace win
