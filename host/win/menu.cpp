// Menus, menu resources and the user's pick of a menu item.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <win/charset.h>
#include "gfx.h"
#include "user.h"

namespace win {
namespace detail {
namespace {

// Keeps menus in a table by handle and menu resources in another by name, both guarded by the
// world lock. Menus come from resources through LoadMenuA or are put together with AppendMenuA,
// and a pop-up item links to another menu by its handle. menu_lines and menu_bar_layout turn the
// stored items into split texts and positions for drawing and for the menu loop. The helpers
// inside the namespaces mostly expect the lock to be held, while the API functions take it
// themselves. Window messages go out after it is released.
struct MenuItem {
  UINT flags;
  // For a pop-up item this is the sub-menu's handle as a number, the same value as in sub.
  UINT_PTR id;
  HMENU sub;
  std::string text;
};

struct Menu {
  bool popup;
  std::vector<MenuItem> items;
  int hilite = -1;  // the bar item the menu loop tracks
};

constexpr int kBarItemPad = 7;  // on each side of an item's text in the bar

// MF_END stays in these flags: it marks the last item of a level, and build needs it to find its
// way back out.
struct ResourceItem {
  UINT flags;
  UINT id;
  std::string text;
};

struct Menus {
  std::unordered_map<HMENU, Menu> menus;
  std::map<std::string, std::vector<ResourceItem>> resources;
  uintptr_t next = 0x50000;
};
Menus& menus() {
  // Made on first use and never deleted, so it outlasts the static objects destroyed at exit.
  static Menus* m = new Menus;
  return *m;
}

// The pointer stays good while other menus are added, since an unordered_map does not move its
// elements, but not after this menu is erased.
Menu* find_menu(HMENU h) {
  auto it = menus().menus.find(h);
  return it == menus().menus.end() ? nullptr : &it->second;
}

HMENU make_menu(bool popup) {
  HMENU h = reinterpret_cast<HMENU>(menus().next);
  menus().next += 0x10;
  menus().menus[h] = Menu{popup, {}};
  return h;
}

// Number and text forms meet in one key: the integer 101, "101" and "0101" all give "#101". Other
// names are folded to lower case.
std::string resource_key(const char* name) {
  if (!name) return "";
  if (IS_INTRESOURCE(name)) return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
  std::string k;
  for (const char* p = name; *p; ++p) k += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  if (!k.empty() && std::all_of(k.begin(), k.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    k = "#" + std::to_string(std::stoul(k));
  return k;
}

// Finds an item by command (in pop-ups too) or by position.
MenuItem* find_item(HMENU menu, UINT item, UINT flags) {
  Menu* m = find_menu(menu);
  if (!m) return nullptr;
  // A position counts within this one menu; pop-ups are searched for commands but not for
  // positions.
  if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
  for (MenuItem& x : m->items) {
    if (x.flags & MF_POPUP) {
      if (MenuItem* in = find_item(x.sub, item, flags)) return in;
    } else if (!(x.flags & MF_SEPARATOR) && x.id == item) {
      return &x;
    }
  }
  return nullptr;
}

// The index is shared by reference with the nested calls, because a pop-up's items follow it in
// the flat list. For File (pop-up), Open, Exit (MF_END), Help (MF_END), the nested call takes Open
// and Exit, and this level goes on at Help.
HMENU build(const std::vector<ResourceItem>& items, size_t& i, bool popup) {
  HMENU h = make_menu(popup);
  while (i < items.size()) {
    const ResourceItem& r = items[i++];
    UINT flags = r.flags & ~MF_END;
    if (flags & MF_POPUP) {
      HMENU sub = build(items, i, true);
      find_menu(h)->items.push_back({flags, reinterpret_cast<UINT_PTR>(sub), sub, r.text});
    } else {
      find_menu(h)->items.push_back({flags, r.id, nullptr, r.text});
    }
    // Tested after the nested call, so a pop-up that is itself the last of its level still gets
    // its items.
    if (r.flags & MF_END) break;
  }
  return h;
}
}  // namespace

// Splits "&Open\tCtrl+O" into the text "Open", the mnemonic 'O' at 0 and the accelerator "Ctrl+O".
std::vector<MenuLine> menu_lines(HMENU menu) {
  std::vector<MenuLine> out;
  Menu* m = find_menu(menu);
  if (!m) return out;
  for (const MenuItem& i : m->items) {
    MenuLine line;
    line.flags = i.flags;
    line.id = i.id;
    line.sub = i.sub;
    size_t tab = i.text.find('\t');
    for (size_t k = 0; k < i.text.size() && k < tab; ++k) {
      // A '&' at the very end, or right before the tab, marks nothing and is kept as text.
      if (i.text[k] == '&' && k + 1 < i.text.size() && k + 1 != tab) {
        ++k;  // the mnemonic's mark; "&&" is a plain "&"
        // The first mark wins. Upper case lets the menu loop compare the mnemonic with a key code
        // directly.
        if (i.text[k] != '&' && !line.mnemonic) {
          line.mnemonic = static_cast<char>(std::toupper(static_cast<unsigned char>(i.text[k])));
          line.mnemonic_at = static_cast<int>(line.text.size());
        }
      }
      line.text += i.text[k];
    }
    if (tab != std::string::npos) line.accel = i.text.substr(tab + 1);
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<BarItem> menu_bar_layout(HMENU menu) {
  std::vector<BarItem> out;
  Menu* m = find_menu(menu);
  if (!m) return out;
  gfx::FontSpec font;
  int x = 0, position = 0;
  for (MenuLine& line : menu_lines(menu)) {
    // Separators are counted here though they get no place in the bar: in File, separator, Help,
    // the last has position 2 but index 1 in the result.
    int at = position++;
    if (line.flags & MF_SEPARATOR) continue;
    int w = gfx::text_width(font, line.text.data(), static_cast<int>(line.text.size())) + 2 * kBarItemPad;
    out.push_back({at, std::move(line), x, x + w, at == m->hilite});
    x += w;
  }
  return out;
}

RECT menu_bar_rect(const Window& w) {
  POINT o = client_origin(w);
  RECT in = insets_of(w);
  // A client edge lies between the bar and the client area, so it is taken back out of the insets:
  // the bar ends above the edge and spans its width too.
  int edge = (w.ex_style & WS_EX_CLIENTEDGE) ? kClientEdge : 0;
  LONG side = in.left - edge, bottom = o.y - edge;
  return {w.rect.left + side, bottom - kMenuBar, w.rect.right - side, bottom};
}

void hilite_bar_item(HWND top, int position) {
  Lock lk(world());
  Window* w = find_window(top);
  Menu* m = w ? find_menu(w->menu) : nullptr;
  if (!m || m->hilite == position) return;
  m->hilite = position;
  note_damage(*w);
}

void destroy_menu_locked(HMENU menu) {
  Menu* m = find_menu(menu);
  if (!m) return;
  // The handles are copied out and the menu erased before going down, so the recursion reads no
  // erased items and a menu met a second time is simply not found.
  std::vector<HMENU> subs;
  for (MenuItem& x : m->items)
    if (x.sub) subs.push_back(x.sub);
  menus().menus.erase(menu);
  for (HMENU s : subs) destroy_menu_locked(s);
}

}  // namespace detail

using namespace detail;

HMENU CreateMenu() {
  Lock lk(world());
  return make_menu(false);
}

HMENU CreatePopupMenu() {
  Lock lk(world());
  return make_menu(true);
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR item, const char* text) {
  Lock lk(world());
  Menu* m = find_menu(menu);
  // With MF_POPUP, `item` is the handle of the sub-menu, which must already exist.
  if (!m || ((flags & MF_POPUP) && !find_menu(reinterpret_cast<HMENU>(item)))) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  HMENU sub = (flags & MF_POPUP) ? reinterpret_cast<HMENU>(item) : nullptr;
  m->items.push_back({flags, item, sub, (text && !(flags & MF_SEPARATOR)) ? text : ""});
  return TRUE;
}

BOOL DestroyMenu(HMENU menu) {
  Lock lk(world());
  if (!find_menu(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  destroy_menu_locked(menu);
  return TRUE;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  if (!w || w->parent || (menu && !find_menu(menu))) {
    SetLastError(w ? ERROR_INVALID_MENU_HANDLE : ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Gaining or losing the bar changes the client area; the window hears of it through WM_SIZE,
  // sent without the lock because its procedure runs.
  SIZE before = client_size(*w);
  w->menu = menu;
  SIZE after = client_size(*w);
  note_damage(*w);
  lk.unlock();
  if (before.cx != after.cx || before.cy != after.cy)
    SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED,
                 MAKELPARAM(static_cast<WORD>(after.cx), static_cast<WORD>(after.cy)));
  return TRUE;
}

HMENU GetMenu(HWND hwnd) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  return w ? w->menu : nullptr;
}

HMENU GetSubMenu(HMENU menu, int position) {
  Lock lk(world());
  Menu* m = find_menu(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
  return m->items[position].sub;
}

int GetMenuItemCount(HMENU menu) {
  Lock lk(world());
  Menu* m = find_menu(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  Lock lk(world());
  Menu* m = find_menu(menu);
  if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return static_cast<UINT>(-1);
  const MenuItem& x = m->items[position];
  return (x.flags & MF_POPUP) ? static_cast<UINT>(-1) : static_cast<UINT>(x.id);
}

DWORD EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  Lock lk(world());
  MenuItem* x = find_item(menu, item, flags);
  if (!x) return static_cast<DWORD>(-1);
  DWORD old = x->flags & (MF_GRAYED | MF_DISABLED);
  // Both state bits are replaced together, so flags with neither of them enable the item. The old
  // bits are the result, and -1 means no such item.
  x->flags = (x->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  for (HWND h : top_level())
    if (Window* w = find_window(h); w && w->menu == menu) note_damage(*w);
  return old;
}

HMENU LoadMenuA(HINSTANCE, const char* name) {
  Lock lk(world());
  auto it = menus().resources.find(resource_key(name));
  if (it == menus().resources.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  size_t i = 0;
  // Builds a new menu on each call, so changing one loaded menu leaves the others as they were.
  return build(it->second, i, false);
}

void add_menu_resource(const char* name, const MenuResourceItem* items) {
  std::vector<ResourceItem> copy;
  // Depth counts the levels still open. File (pop-up) makes it 2, Exit (MF_END) 1, Help (MF_END)
  // 0, and copying stops. A pop-up that also carries MF_END leaves it unchanged, and its own last
  // item then closes the level.
  for (int depth = 1; items && depth > 0; ++items) {
    // Resource texts are written in C++ source, which is UTF-8: they are
    // kept in the system's Windows-1252, as a resource compiler would.
    copy.push_back({items->flags, items->id, cp1252_from_utf8(items->text ? items->text : "")});
    if (items->flags & MF_POPUP) ++depth;
    if (items->flags & MF_END) --depth;
  }
  Lock lk(world());
  menus().resources[resource_key(name)] = std::move(copy);
}

bool pick_menu_item(HWND hwnd, UINT id) {
  {
    Lock lk(world());
    Window* w = find_window(hwnd);
    if (!w || !w->menu) return false;
    MenuItem* x = find_item(w->menu, id, MF_BYCOMMAND);
    if (!x || (x->flags & (MF_GRAYED | MF_DISABLED))) return false;
  }
  // Posted rather than sent, so the command runs when the window's thread takes it from its queue.
  return PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0) != FALSE;
}

}  // namespace win
