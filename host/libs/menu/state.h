// State the menu library keeps for the session, shared by its files.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include <menu/menu.h>
#include <win/treeview.h>
#include <zan/records.h>

namespace menu::detail {

// The loaded menu; read by resolve_entry on the GUI and screen threads.
struct LoadedMenu {
  std::mutex mutex;
  std::vector<MenuItem> items;
};
LoadedMenu& loaded_menu();

// One open screen of the lower pane. `item` is null while the pane does not
// exist yet; menu_show lists such screens once it has made the pane.
struct TrackedScreen {
  PWS* pws;
  win::HWND hwnd;       // the item's value
  std::string text;     // the item's text, taken when the screen was tracked
  win::HTREEITEM item;
};
struct ScreenList {
  std::mutex mutex;  // never held across a window message
  std::vector<TrackedScreen> screens;
  bool selected = false;
  uint32_t select_value = 0;
  uint16_t select_db = 0;
};
ScreenList& screen_list();

// Lists in the lower pane every tracked screen that has no item there yet.
void list_waiting_screens(win::HWND lower_pane);

}  // namespace menu::detail
