// Menus: the menu bar of a top-level window and its pop-ups.
//
// The window's picture shows the bar with its items' texts (grey when
// disabled, the tracked item highlighted). DefWindowProc runs the menu loop
// on WM_SYSCOMMAND SC_MOUSEMENU (a press on the bar: WM_NCLBUTTONDOWN on
// HTMENU) and SC_KEYMENU (Alt or F10 pressed and released alone, lParam 0;
// Alt with a letter, lParam the letter: that pop-up opens). While it runs the
// window holds the capture and the loop takes every key and mouse message of
// the thread; pop-ups are windows owned by the frame, drawn in its picture.
// Mouse: a press on the bar opens the item's pop-up, moving across the bar
// switches pop-ups, a release on an enabled item chooses it, a press or a
// release outside the bar and the pop-ups ends the loop. Keys: Left and
// Right move across the bar (in a sub-menu, Left closes it; on an item with
// a sub-menu, Right opens it), Down or Enter opens the pop-up, Up and Down
// move in it past separators and disabled items, Enter chooses, Esc closes
// one level, and a letter marked with "&" chooses that item. Choosing posts
// WM_COMMAND with the item's id to the window, as pick_menu_item does (the
// loop's own WM_INITMENU and WM_MENUSELECT messages are not sent).
#pragma once
#include <string>
#include <win/window.h>

namespace win {

constexpr UINT MF_BYCOMMAND = 0x0000;
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_ENABLED = 0x0000;
constexpr UINT MF_GRAYED = 0x0001;
constexpr UINT MF_DISABLED = 0x0002;
constexpr UINT MF_CHECKED = 0x0008;
constexpr UINT MF_POPUP = 0x0010;
constexpr UINT MF_END = 0x0080;  // last item of a level in a menu resource
constexpr UINT MF_BYPOSITION = 0x0400;
constexpr UINT MF_SEPARATOR = 0x0800;

// WM_SYSCOMMAND commands that run the menu loop.
constexpr WPARAM SC_MOUSEMENU = 0xF090;
constexpr WPARAM SC_KEYMENU = 0xF100;

WIN_API HMENU CreateMenu();
WIN_API HMENU CreatePopupMenu();
// `item` is the command id, or the pop-up's HMENU with MF_POPUP. A text may
// hold "&" before its mnemonic letter ("&&" is a plain "&") and, after a
// tab, the accelerator's text shown at the right.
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
// numbered one) for LoadMenuA. The items are copied, their texts made
// Windows-1252 (cp1252_from_utf8: a source literal's "\u00ae" is byte 0xAE).
WIN_API void add_menu_resource(const char* name, const MenuResourceItem* items);
// The user picks the command `id` in the menu of `hwnd` (its pop-ups
// included): false when it has no such enabled item.
WIN_API bool pick_menu_item(HWND hwnd, UINT id);

}  // namespace win
