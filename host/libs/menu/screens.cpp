// The open screens listed in the lower pane, and the middle pane's selection.
#include <algorithm>
#include <cstring>
#include <nucleus/nucleus.h>
#include "menu_exports.h"
#include "state.h"

namespace menu {
namespace detail {

ScreenList& screen_list() {
  static ScreenList s;
  return s;
}

namespace {

win::HWND lower_pane() {
  GBL* g = nucleus::gbl();
  return g ? g->panes[5] : nullptr;
}

auto find(std::vector<TrackedScreen>& v, const PWS* pws) {
  return std::find_if(v.begin(), v.end(), [&](const TrackedScreen& t) { return t.pws == pws; });
}

// The text of a screen's item: its title, else its name.
std::string item_text(const PWS* pws) {
  if (pws->title[0]) return std::string(pws->title, strnlen(pws->title, sizeof pws->title));
  return std::string(pws->screen_name, strnlen(pws->screen_name, sizeof pws->screen_name));
}

// Gives a tracked screen its item in the lower pane. The item is made first
// and kept only when the screen is still tracked without one; otherwise
// (closed meanwhile, or listed by another caller) it is deleted again.
void attach_item(PWS* pws, win::HWND pane, const std::string& text, win::HWND hwnd) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back(0);
  win::TVINSERTSTRUCTA ins{};
  ins.hParent = win::TVI_ROOT;
  ins.hInsertAfter = win::TVI_LAST;
  ins.item.mask = win::TVIF_TEXT | win::TVIF_PARAM;
  ins.item.pszText = buf.data();
  ins.item.lParam = reinterpret_cast<win::LPARAM>(hwnd);
  auto item = reinterpret_cast<win::HTREEITEM>(
      win::SendMessageA(pane, win::TVM_INSERTITEMA, 0, reinterpret_cast<win::LPARAM>(&ins)));
  if (!item) return;
  ScreenList& s = screen_list();
  {
    std::lock_guard lock(s.mutex);
    auto it = find(s.screens, pws);
    if (it != s.screens.end() && !it->item) {
      it->item = item;
      return;
    }
  }
  win::SendMessageA(pane, win::TVM_DELETEITEM, 0, reinterpret_cast<win::LPARAM>(item));
}

}  // namespace

void list_waiting_screens(win::HWND pane) {
  if (!pane) return;
  std::vector<TrackedScreen> waiting;
  {
    ScreenList& s = screen_list();
    std::lock_guard lock(s.mutex);
    for (const TrackedScreen& t : s.screens)
      if (!t.item) waiting.push_back(t);
  }
  for (const TrackedScreen& t : waiting) attach_item(t.pws, pane, t.text, t.hwnd);
}

}  // namespace detail

using namespace detail;

// On: the screen joins the list of open screens, with an item in the lower
// pane (text: its title, else its name; value: its window). Off: it leaves
// the list and its item goes. A screen already listed, or not listed, is
// left as it is.
void menu_track_screen(PWS* pws, int16_t on) {
  if (!pws) return;
  ScreenList& s = screen_list();
  if (on) {
    win::HWND hwnd = pws->hwnd;
    std::string text = item_text(pws);
    {
      std::lock_guard lock(s.mutex);
      if (find(s.screens, pws) != s.screens.end()) return;
      s.screens.push_back(TrackedScreen{pws, hwnd, text, nullptr});
    }
    if (win::HWND pane = lower_pane()) attach_item(pws, pane, text, hwnd);
    return;
  }
  win::HTREEITEM item = nullptr;
  {
    std::lock_guard lock(s.mutex);
    auto it = find(s.screens, pws);
    if (it == s.screens.end()) return;
    item = it->item;
    s.screens.erase(it);
  }
  if (win::HWND pane = lower_pane(); pane && item)
    win::SendMessageA(pane, win::TVM_DELETEITEM, 0, reinterpret_cast<win::LPARAM>(item));
}

// The middle pane holds no items of the menu library's own yet; the
// selection is kept for the callers that will act on it.
void menu_pane_select(uint32_t value, uint16_t database) {
  ScreenList& s = screen_list();
  std::lock_guard lock(s.mutex);
  s.selected = true;
  s.select_value = value;
  s.select_db = database;
}

bool last_pane_select(uint32_t* value, uint16_t* database) {
  ScreenList& s = screen_list();
  std::lock_guard lock(s.mutex);
  if (!s.selected) return false;
  if (value) *value = s.select_value;
  if (database) *database = s.select_db;
  return true;
}

}  // namespace menu
