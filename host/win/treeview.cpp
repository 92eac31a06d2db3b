// The tree-view control. Its items are touched only by its window procedure,
// on the control's own thread.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <strings.h>
#include "user.h"

namespace win {
namespace detail {

// Keeps a tree of labelled items for one window and turns its messages into changes to that tree,
// notices to the parent window and a drawn picture. The message procedure finds the window's tree
// state, handles the message and then invalidates the client area if the message may have changed
// the picture. Items live in a map and refer to each other by handle, so a handle is looked up
// again after a notice, during which the parent may have removed it. Scrolling, hit testing,
// keyboard moves and painting share one flattened list of the rows under expanded items, in which
// `top` is an index. Code that shortens that list has to bring `top` back into range before it is
// used as a row.
struct TreeItem {
  // Null for a root item, which is then listed in the tree's `roots` instead of in a parent's
  // `kids`.
  HTREEITEM parent = nullptr;
  // In display order, which insertion decides; the map itself has no order.
  std::vector<HTREEITEM> kids;
  std::string text;
  LPARAM param = 0;
  UINT state = 0;
  int image = 0;
  int selected_image = 0;
  // The child count the program declared. It lets an item show a button before it has any kids.
  int children = 0;
};

// The state of one control, created on WM_CREATE and held by the window through a shared pointer.
// Each handle in `roots` or in an item's `kids` has its entry in `items`, so insertion and removal
// must change both.
struct TreeView {
  std::unordered_map<HTREEITEM, TreeItem> items;
  std::vector<HTREEITEM> roots;
  // The same item carries TVIS_SELECTED in its state; `select` moves both together, and the other
  // writers of state leave that bit out.
  HTREEITEM selected = nullptr;
  // The item under the last button press, kept until the release so that a click counts only when
  // both fall on the same item.
  HTREEITEM pressed = nullptr;
  int top = 0;             // the visible item shown on the first row
  int thumb_grab = -1;     // while the bar's thumb is dragged: the press's offset in it
  // Set when the parent answers a key press with nonzero; the next WM_CHAR then skips the search
  // and clears it.
  bool skip_char = false;
  // The value -1 means that no colour is set, and painting uses the system's window colour.
  COLORREF background = static_cast<COLORREF>(-1);
  HFONT font = nullptr;
};

namespace {
// Shared by the trees of all windows, which may belong to different threads, hence atomic. It only
// counts up, so the handle of a removed item is not given to a later one and simply fails the
// lookup.
std::atomic<uintptr_t> next_item{0x100000};

// The lock covers just the lookup. The returned pointer keeps the tree alive while a message is
// handled, even if a notice to the parent destroys the window meanwhile.
std::shared_ptr<TreeView> tree_of(HWND hwnd) {
  Lock lk(world());
  Window* w = find_window(hwnd);
  return w ? w->tree : nullptr;
}

// Null for an unknown, removed or null handle, so callers can test a handle by looking it up. The
// pointer stays good while other items are added, but not once this item is erased.
TreeItem* item(TreeView& t, HTREEITEM h) {
  auto it = t.items.find(h);
  return it == t.items.end() ? nullptr : &it->second;
}

// Falls back to the roots for an unknown handle too, so a caller that needs `h` to be in the list
// must check the item first.
std::vector<HTREEITEM>& siblings(TreeView& t, HTREEITEM h) {
  TreeItem* i = item(t, h);
  if (i && i->parent)
    if (TreeItem* p = item(t, i->parent)) return p->kids;
  return t.roots;
}

bool expanded(const TreeItem& i) { return (i.state & TVIS_EXPANDED) != 0; }
bool has_children(const TreeItem& i) { return !i.kids.empty() || i.children > 0; }

// Walks depth first, parent before kids, which is the order of the rows on screen. Kids of a
// collapsed item are skipped with their whole subtree, even if some of them are marked expanded.
void visible_list(TreeView& t, const std::vector<HTREEITEM>& level, std::vector<HTREEITEM>& out) {
  for (HTREEITEM h : level) {
    out.push_back(h);
    TreeItem* i = item(t, h);
    if (i && expanded(*i)) visible_list(t, i->kids, out);
  }
}

// Built afresh on each call, so the result is a snapshot: expanding, inserting or erasing makes an
// earlier list stale. Visible here means that no ancestor is collapsed, not that the row is
// scrolled into the window.
std::vector<HTREEITEM> visible_items(TreeView& t) {
  std::vector<HTREEITEM> v;
  visible_list(t, t.roots, v);
  return v;
}

// --- scrolling -------------------------------------------------------------------
// Rows that fit wholly in the client area (at least one). When the visible
// items do not all fit, a scroll bar takes the right edge of the client area
// and `top` stays within 0 .. items - rows.

constexpr int kWheelDelta = 120;
constexpr int kWheelLines = 3;

// A partly shown row at the bottom is not counted. The lower bound of one keeps page and scroll
// sums working in a client area shorter than a row.
int rows_shown(HWND hwnd) {
  RECT client;
  GetClientRect(hwnd, &client);
  return std::max(1, static_cast<int>(client.bottom) / ITEM_HEIGHT);
}

bool needs_bar(HWND hwnd, size_t count) { return static_cast<int>(count) > rows_shown(hwnd); }

int bar_width() { return GetSystemMetrics(SM_CXVSCROLL); }

// With 30 items and 10 whole rows, `top` may be 0 to 20; with 4 items it can only be 0.
void clamp_top(HWND hwnd, TreeView& t, size_t count) {
  int most = std::max(0, static_cast<int>(count) - rows_shown(hwnd));
  t.top = std::clamp(t.top, 0, most);
}

// Takes any row number, negative or past the end, so callers can add or subtract a page without
// checking the ends.
void scroll_to(HWND hwnd, TreeView& t, int top) {
  t.top = top;
  clamp_top(hwnd, t, visible_items(t).size());
}

// Scrolls as little as needed for `h` to show on a whole row.
void scroll_into_view(HWND hwnd, TreeView& t, HTREEITEM h) {
  // An item under a collapsed ancestor is not in the list and nothing scrolls, so callers open its
  // ancestors with `show_item` first.
  auto v = visible_items(t);
  auto it = std::find(v.begin(), v.end(), h);
  if (it == v.end()) return;
  int row = static_cast<int>(it - v.begin());
  int rows = rows_shown(hwnd);
  // With 10 rows and `top` at 5, rows 5 to 14 show. Row 17 moves `top` to 8, which puts it on the
  // last whole row, while row 3 moves `top` to 3.
  if (row < t.top) t.top = row;
  else if (row >= t.top + rows) t.top = row - rows + 1;
  clamp_top(hwnd, t, v.size());
}

// The bar's track and thumb in client coordinates; false without a bar.
struct Bar {
  RECT track;
  RECT thumb;
};
// Computes the bar from the current item count and `top` instead of storing it, so painting and
// mouse handling agree on where the thumb is.
bool bar_of(HWND hwnd, TreeView& t, Bar& b) {
  size_t count = visible_items(t).size();
  if (!needs_bar(hwnd, count)) return false;
  RECT client;
  GetClientRect(hwnd, &client);
  b.track = RECT{client.right - bar_width(), 0, client.right, client.bottom};
  int track_h = client.bottom;
  int rows = rows_shown(hwnd);
  int n = static_cast<int>(count);
  // The thumb's share of the track is the share of rows shown, but at least 8 pixels. A track of
  // 160 with 10 of 40 rows gives 40 pixels.
  int thumb_h = std::max(8, track_h * rows / n);
  int travel = std::max(1, n - rows);
  // Maps the range of `top` onto the free part of the track. With that 40 pixel thumb and `top` at
  // 15 of 30, it is 120 * 15 / 30 = 60, halfway down.
  int thumb_y = (track_h - thumb_h) * t.top / travel;
  b.thumb = RECT{b.track.left, thumb_y, b.track.right, thumb_y + thumb_h};
  return true;
}

// The text area: the client area less the scroll bar.
int text_right(HWND hwnd, TreeView& t) {
  RECT client;
  GetClientRect(hwnd, &client);
  Bar b;
  return bar_of(hwnd, t, b) ? b.track.left : client.right;
}

// Counts the steps up to a root, which itself has depth 0. Painting and hit testing multiply this
// by INDENT, so both place the columns alike.
int depth(TreeView& t, HTREEITEM h) {
  int d = 0;
  for (TreeItem* i = item(t, h); i && i->parent; i = item(t, i->parent)) ++d;
  return d;
}

// Expands the ancestors but leaves the item's own state alone.
void show_item(TreeView& t, HTREEITEM h) {
  for (TreeItem* i = item(t, h); i && i->parent; i = item(t, i->parent))
    if (TreeItem* p = item(t, i->parent)) p->state |= TVIS_EXPANDED;
}

// Removes the item with its whole subtree, kids first, and clears a selection or press that points
// into it. No notice goes to the parent.
void erase_item(TreeView& t, HTREEITEM h) {
  TreeItem* i = item(t, h);
  if (!i) return;
  // Iterates over a copy, because each nested call takes its item out of this very `kids` list.
  for (HTREEITEM k : std::vector<HTREEITEM>(i->kids)) erase_item(t, k);
  // Has to come before the map entry goes: `siblings` reads the item's parent from it and would
  // otherwise pick the roots.
  std::erase(siblings(t, h), h);
  if (t.selected == h) t.selected = nullptr;
  if (t.pressed == h) t.pressed = nullptr;
  t.items.erase(h);
}

// Copies the values into the notice, without the text. A null or removed handle gives a
// description with zero state and param, which is how "no item" is reported on either side of a
// selection change.
TVITEMA describe(TreeView& t, HTREEITEM h) {
  TVITEMA v{};
  v.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM;
  v.hItem = h;
  if (TreeItem* i = item(t, h)) {
    v.state = i->state;
    v.stateMask = 0xFFFF;
    v.lParam = i->param;
  }
  return v;
}

// The parent gets the address of `hdr` and may read it as the larger structure it begins, so
// callers pass the header inside their NM structure. The send is synchronous, which lets those
// structures live on the stack. Without a parent the answer is 0, which means not refused.
LRESULT notify(HWND hwnd, NMHDR& hdr, UINT code) {
  hdr.hwndFrom = hwnd;
  hdr.idFrom = static_cast<UINT_PTR>(GetWindowLongPtrA(hwnd, GWLP_ID));
  hdr.code = code;
  HWND parent = GetParent(hwnd);
  return parent ? SendMessageA(parent, WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr)) : 0;
}

LRESULT notify_plain(HWND hwnd, UINT code) {
  NMHDR hdr{};
  return notify(hwnd, hdr, code);
}

// Changes the selection after asking the parent; false when refused.
bool select(HWND hwnd, TreeView& t, HTREEITEM h, UINT action) {
  // A null `h` passes and clears the selection.
  if (h && !item(t, h)) return false;
  HTREEITEM old = t.selected;
  // Selecting the current item again succeeds without any notice or scrolling.
  if (old == h) return true;
  NMTREEVIEWA nm{};
  nm.action = action;
  nm.itemOld = describe(t, old);
  nm.itemNew = describe(t, h);
  if (notify(hwnd, nm.hdr, TVN_SELCHANGINGA)) return false;
  if (h && !item(t, h)) return false;  // removed by the parent meanwhile
  // Looks up `t.selected` again instead of using `old`, as the parent may have changed the
  // selection or removed the item while handling the notice.
  if (TreeItem* o = item(t, t.selected)) o->state &= ~TVIS_SELECTED;
  t.selected = h;
  if (TreeItem* n = item(t, h)) {
    n->state |= TVIS_SELECTED;
    show_item(t, h);
    scroll_into_view(hwnd, t, h);
  }
  // Described a second time so that the second notice carries the states after the change.
  nm.itemOld = describe(t, old);
  nm.itemNew = describe(t, h);
  notify(hwnd, nm.hdr, TVN_SELCHANGEDA);
  return true;
}

// Returns whether the item has children and the code is known, not whether the state changed:
// expanding an expanded item still gives true.
bool expand(TreeView& t, HTREEITEM h, WPARAM code) {
  TreeItem* i = item(t, h);
  if (!i || !has_children(*i)) return false;
  // The low four bits choose the action; higher flag bits play no part.
  switch (code & 0xF) {
    case TVE_COLLAPSE: i->state &= ~TVIS_EXPANDED; break;
    case TVE_EXPAND: i->state |= TVIS_EXPANDED; break;
    case TVE_TOGGLE: i->state ^= TVIS_EXPANDED; break;
    default: return false;
  }
  return true;
}

// Sets `flags` on each path, also when it returns null. A point on the scroll bar lies right of
// the text area and counts as nowhere.
HTREEITEM hit(HWND hwnd, TreeView& t, POINT pt, UINT* flags) {
  auto v = visible_items(t);
  if (pt.y < 0 || pt.x < 0 || pt.x >= text_right(hwnd, t)) {
    *flags = TVHT_NOWHERE;
    return nullptr;
  }
  // The list index is the first row shown plus the rows above the point: with `top` at 4, a point
  // in the second row gives 5.
  size_t row = static_cast<size_t>(t.top + pt.y / ITEM_HEIGHT);
  if (row >= v.size()) {
    *flags = TVHT_NOWHERE | TVHT_BELOW;
    return nullptr;
  }
  HTREEITEM h = v[row];
  int level_x = depth(t, h) * INDENT;
  // At depth 2 the first two INDENT columns are indent, the third is the button's and everything
  // right of it counts as label. The button column of an item without children reports indent, so
  // a press there does not toggle.
  if (pt.x < level_x) *flags = TVHT_ONITEMINDENT;
  else if (pt.x < level_x + INDENT) *flags = has_children(*item(t, h)) ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
  else *flags = TVHT_ONITEMLABEL;
  return h;
}

// Returns null, and adds nothing, for a null structure or an unknown parent. A null parent handle
// means a root item, just like TVI_ROOT.
HTREEITEM insert(TreeView& t, const TVINSERTSTRUCTA* ins) {
  if (!ins) return nullptr;
  HTREEITEM parent = (ins->hParent == TVI_ROOT) ? nullptr : ins->hParent;
  if (parent && !item(t, parent)) return nullptr;
  auto* h = reinterpret_cast<HTREEITEM>(next_item.fetch_add(8));
  TreeItem n;
  n.parent = parent;
  const TVITEMA& v = ins->item;
  // The pointer value -1 is the callback marker, not a string, and must not be read; the item then
  // keeps an empty text.
  if ((v.mask & TVIF_TEXT) && v.pszText && v.pszText != reinterpret_cast<char*>(-1)) n.text = v.pszText;
  if (v.mask & TVIF_PARAM) n.param = v.lParam;
  // The selected bit is dropped, since marking a new item selected here would bypass `t.selected`
  // and the notices.
  if (v.mask & TVIF_STATE) n.state = v.state & v.stateMask & ~TVIS_SELECTED;
  if (v.mask & TVIF_IMAGE) n.image = v.iImage;
  if (v.mask & TVIF_SELECTEDIMAGE) n.selected_image = v.iSelectedImage;
  if (v.mask & TVIF_CHILDREN) n.children = v.cChildren;
  // Copied because the sort below still needs the text after `n` has been moved into the map.
  std::string text = n.text;
  t.items[h] = std::move(n);
  auto& level = parent ? item(t, parent)->kids : t.roots;
  auto at = level.end();
  if (ins->hInsertAfter == TVI_FIRST) {
    at = level.begin();
  } else if (ins->hInsertAfter == TVI_SORT) {
    // Finds the first sibling that sorts after the new text, ignoring case, so an equal text goes
    // behind the ones already there. Between "apple" and "Zoo", a new "Pear" lands before "Zoo".
    at = std::find_if(level.begin(), level.end(), [&](HTREEITEM s) {
      return strcasecmp(item(t, s)->text.c_str(), text.c_str()) > 0;
    });
  } else if (ins->hInsertAfter && ins->hInsertAfter != TVI_LAST) {
    // If the given item is not among these siblings, `at` stays at the end and the new item
    // becomes the last.
    auto it = std::find(level.begin(), level.end(), ins->hInsertAfter);
    if (it != level.end()) at = it + 1;
  }
  level.insert(at, h);
  return h;
}

bool get_item(TreeView& t, TVITEMA* v) {
  TreeItem* i = v ? item(t, v->hItem) : nullptr;
  if (!i) return false;
  if ((v->mask & TVIF_TEXT) && v->pszText && v->cchTextMax > 0) {
    // `cchTextMax` counts the terminating zero: a size of 4 and the text "Folder" give "Fol" and
    // the zero.
    size_t n = std::min(i->text.size(), static_cast<size_t>(v->cchTextMax - 1));
    std::memcpy(v->pszText, i->text.data(), n);
    v->pszText[n] = 0;
  }
  if (v->mask & TVIF_PARAM) v->lParam = i->param;
  // A zero `stateMask` is taken as a request for the low 16 bits rather than for nothing.
  if (v->mask & TVIF_STATE) v->state = i->state & (v->stateMask ? v->stateMask : 0xFFFF);
  if (v->mask & TVIF_IMAGE) v->iImage = i->image;
  if (v->mask & TVIF_SELECTEDIMAGE) v->iSelectedImage = i->selected_image;
  // Real kids outweigh the declared count, which is answered only while there are none.
  if (v->mask & TVIF_CHILDREN) v->cChildren = i->kids.empty() ? i->children : 1;
  return true;
}

bool set_item(TreeView& t, const TVITEMA* v) {
  TreeItem* i = v ? item(t, v->hItem) : nullptr;
  if (!i) return false;
  if ((v->mask & TVIF_TEXT) && v->pszText) i->text = v->pszText;
  if (v->mask & TVIF_PARAM) i->param = v->lParam;
  if (v->mask & TVIF_STATE) {
    UINT keep = TVIS_SELECTED;  // the selection changes only by selecting
    UINT m = v->stateMask & ~keep;
    // Changes the bits under the mask and keeps the others: state 0x22 with mask 0x20 and new
    // state 0 becomes 0x02.
    i->state = (i->state & ~m) | (v->state & m);
  }
  if (v->mask & TVIF_IMAGE) i->image = v->iImage;
  if (v->mask & TVIF_SELECTEDIMAGE) i->selected_image = v->iSelectedImage;
  if (v->mask & TVIF_CHILDREN) i->children = v->cChildren;
  return true;
}

// The caller gets null where there is no such item, which the keyboard code takes as "do not
// move".
HTREEITEM next_item_of(TreeView& t, WPARAM how, HTREEITEM h) {
  auto v = visible_items(t);
  auto pos = std::find(v.begin(), v.end(), h);
  switch (how) {
    case TVGN_ROOT:
      return t.roots.empty() ? nullptr : t.roots.front();
    case TVGN_FIRSTVISIBLE:
      // The row that scrolling put at the top of the window, whereas TVGN_LASTVISIBLE below gives
      // the last row of the whole list, on screen or not.
      return t.top < static_cast<int>(v.size()) ? v[static_cast<size_t>(t.top)] : nullptr;
    case TVGN_CARET:
      return t.selected;
    case TVGN_CHILD: {
      if (!h || h == TVI_ROOT) return t.roots.empty() ? nullptr : t.roots.front();
      TreeItem* i = item(t, h);
      return i && !i->kids.empty() ? i->kids.front() : nullptr;
    }
    case TVGN_PARENT: {
      TreeItem* i = item(t, h);
      return i ? i->parent : nullptr;
    }
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
      // Needed before the search: an unknown handle would not be found in the list, and stepping
      // on from its end would be invalid.
      if (!item(t, h)) return nullptr;
      auto& s = siblings(t, h);
      auto it = std::find(s.begin(), s.end(), h);
      if (how == TVGN_NEXT) return (it + 1) != s.end() ? *(it + 1) : nullptr;
      return it != s.begin() ? *(it - 1) : nullptr;
    }
    case TVGN_NEXTVISIBLE:
      return (pos != v.end() && pos + 1 != v.end()) ? *(pos + 1) : nullptr;
    case TVGN_PREVIOUSVISIBLE:
      return (pos != v.end() && pos != v.begin()) ? *(pos - 1) : nullptr;
    case TVGN_LASTVISIBLE:
      return v.empty() ? nullptr : v.back();
    default:
      return nullptr;
  }
}

// Works out a target item for the key and leaves the move to `select`, so the parent can refuse
// it. Left and Right change the expansion first and move only when there is nothing to collapse or
// expand.
void key_down(HWND hwnd, TreeView& t, int vk) {
  NMTVKEYDOWN kd{};
  kd.wVKey = static_cast<WORD>(vk);
  // The answer affects just the character that follows; the key itself is still handled. The
  // selection is read afterwards, because the parent may change it during the notice.
  t.skip_char = notify(hwnd, kd.hdr, TVN_KEYDOWN) != 0;
  HTREEITEM s = t.selected;
  TreeItem* i = item(t, s);
  HTREEITEM to = nullptr;
  switch (vk) {
    case VK_UP: to = s ? next_item_of(t, TVGN_PREVIOUSVISIBLE, s) : next_item_of(t, TVGN_ROOT, nullptr); break;
    case VK_DOWN: to = s ? next_item_of(t, TVGN_NEXTVISIBLE, s) : next_item_of(t, TVGN_ROOT, nullptr); break;
    case VK_HOME: to = next_item_of(t, TVGN_ROOT, nullptr); break;
    case VK_END: to = next_item_of(t, TVGN_LASTVISIBLE, nullptr); break;
    case VK_PRIOR:
    case VK_NEXT: {
      // A page less one row, as far as the ends; the selection moves with it.
      auto v = visible_items(t);
      if (v.empty()) break;
      int page = std::max(1, rows_shown(hwnd) - 1);
      auto pos = std::find(v.begin(), v.end(), s);
      // Without a selection in the list, paging counts from row 0.
      int row = pos == v.end() ? 0 : static_cast<int>(pos - v.begin());
      row = std::clamp(row + (vk == VK_NEXT ? page : -page), 0, static_cast<int>(v.size()) - 1);
      // Moves the view by the same page as the selection. With 10 rows the page is 9, so one row
      // stays in sight; `select` then scrolls further if the new item is still outside.
      scroll_to(hwnd, t, t.top + (vk == VK_NEXT ? page : -page));
      to = v[static_cast<size_t>(row)];
      break;
    }
    case VK_LEFT:
      if (i && expanded(*i) && has_children(*i)) expand(t, s, TVE_COLLAPSE);
      else if (i) to = i->parent;
      break;
    case VK_RIGHT:
      if (i && has_children(*i) && !expanded(*i)) expand(t, s, TVE_EXPAND);
      else if (i && !i->kids.empty()) to = i->kids.front();
      break;
    case VK_RETURN:
      notify_plain(hwnd, NM_RETURN);
      break;
    default:
      break;
  }
  if (to) select(hwnd, t, to, TVC_BYKEYBOARD);
}

// Selects the next visible item whose text begins with the typed character, ignoring case. Control
// characters, below 32, are ignored.
void search(HWND hwnd, TreeView& t, int ch) {
  auto v = visible_items(t);
  if (v.empty() || ch < 32) return;
  size_t start = 0;
  // Starting behind the selection makes repeated typing step through the matches. With 5 rows and
  // row 3 selected, the order is 4, 0, 1, 2, 3, so the selected item itself comes last.
  if (auto it = std::find(v.begin(), v.end(), t.selected); it != v.end()) start = (it - v.begin()) + 1;
  for (size_t k = 0; k < v.size(); ++k) {
    HTREEITEM h = v[(start + k) % v.size()];
    const std::string& text = item(t, h)->text;
    if (!text.empty() && std::tolower(static_cast<unsigned char>(text[0])) == std::tolower(ch)) {
      select(hwnd, t, h, TVC_BYKEYBOARD);
      return;
    }
  }
}
LRESULT tree_view_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// --- the picture ---------------------------------------------------------------
// Each visible item on its row: the lines joining it to its parent and
// siblings and its expand button in the column left of its text, then its
// text; the selection highlighted while the control has the focus (or always
// with TVS_SHOWSELALWAYS, then in grey).

constexpr COLORREF kLineColor = RGB(160, 160, 160);
// An odd side gives the box a middle pixel: 4 pixels on either side of the centre lines.
constexpr int kButtonSide = 9;

bool has_next_sibling(TreeView& t, HTREEITEM h) {
  auto& s = siblings(t, h);
  auto it = std::find(s.begin(), s.end(), h);
  return it != s.end() && it + 1 != s.end();
}

// Draws the background, then the rows from `top` down, then the bar. Objects selected into the
// device context are put back before it is released.
void paint_tree(HWND hwnd, TreeView& t) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (!dc) return;
  RECT client;
  GetClientRect(hwnd, &client);
  COLORREF back = t.background == static_cast<COLORREF>(-1) ? GetSysColor(COLOR_WINDOW)
                                                            : t.background;
  HBRUSH back_brush = CreateSolidBrush(back);
  FillRect(dc, &client, back_brush);
  DeleteObject(back_brush);
  DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  bool focused = GetFocus() == hwnd;
  HPEN line_pen = CreatePen(PS_SOLID, 1, kLineColor);
  HGDIOBJ old_pen = SelectObject(dc, line_pen);
  HGDIOBJ old_font = t.font ? SelectObject(dc, t.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  auto v = visible_items(t);
  // Runs before the bar and the rows are worked out, as both use `top`. It also catches changes
  // that did not clamp it themselves, such as deleting all items or clearing an expanded bit
  // through TVM_SETITEMA.
  clamp_top(hwnd, t, v.size());
  Bar bar;
  bool with_bar = bar_of(hwnd, t, bar);
  for (size_t row = static_cast<size_t>(t.top); row < v.size(); ++row) {
    int top = static_cast<int>(row - static_cast<size_t>(t.top)) * ITEM_HEIGHT;
    // A row that is cut off at the bottom is still drawn; the loop stops at the first one wholly
    // below.
    if (top >= client.bottom) break;
    HTREEITEM h = v[row];
    TreeItem& i = *item(t, h);
    int d = depth(t, h);
    int mid_y = top + ITEM_HEIGHT / 2;
    int mid_x = d * INDENT + INDENT / 2;
    if (style & TVS_HASLINES) {
      // Ancestors with siblings below keep their line going through this row.
      int k = d - 1;
      // `k` is the column of ancestor `a`: at depth 3 the parent is in column 2, then 1, then 0.
      // An ancestor that is the last of its siblings leaves its column empty.
      for (HTREEITEM a = i.parent; a; a = item(t, a)->parent, --k)
        if (has_next_sibling(t, a)) {
          MoveToEx(dc, k * INDENT + INDENT / 2, top, nullptr);
          LineTo(dc, k * INDENT + INDENT / 2, top + ITEM_HEIGHT);
        }
      bool first_root = h == t.roots.front();
      // The very first root has nothing above it, so its line starts at the middle of the row.
      MoveToEx(dc, mid_x, first_root ? mid_y : top, nullptr);
      // LineTo leaves out its end point, hence the extra pixel for a last sibling, whose line ends
      // at the middle of the row.
      LineTo(dc, mid_x, has_next_sibling(t, h) ? top + ITEM_HEIGHT : mid_y + 1);
      MoveToEx(dc, mid_x, mid_y, nullptr);
      LineTo(dc, (d + 1) * INDENT, mid_y);
    }
    if ((style & TVS_HASBUTTONS) && has_children(i)) {
      // Rectangle leaves out its right and bottom edge, so -4 to +5 around the centre draws 9
      // pixels each way.
      RECT box{mid_x - kButtonSide / 2, mid_y - kButtonSide / 2, mid_x + kButtonSide / 2 + 1,
               mid_y + kButtonSide / 2 + 1};
      HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
      HGDIOBJ old_brush = SelectObject(dc, white);
      Rectangle(dc, box.left, box.top, box.right, box.bottom);
      SelectObject(dc, old_brush);
      HPEN mark = static_cast<HPEN>(GetStockObject(BLACK_PEN));
      HGDIOBJ was = SelectObject(dc, mark);
      MoveToEx(dc, mid_x - 2, mid_y, nullptr);
      LineTo(dc, mid_x + 3, mid_y);
      // The second stroke turns the minus into a plus for a collapsed item.
      if (!expanded(i)) {
        MoveToEx(dc, mid_x, mid_y - 2, nullptr);
        LineTo(dc, mid_x, mid_y + 3);
      }
      SelectObject(dc, was);
    }
    int label_x = (d + 1) * INDENT;
    SIZE ext{};
    GetTextExtentPoint32A(dc, i.text.c_str(), static_cast<int>(i.text.size()), &ext);
    COLORREF ink = GetSysColor(COLOR_WINDOWTEXT);
    if (h == t.selected && (focused || (style & TVS_SHOWSELALWAYS))) {
      // The text starts 2 pixels in, so 4 more than its width leaves the same margin on both
      // sides.
      RECT mark{label_x, top, label_x + ext.cx + 4, top + ITEM_HEIGHT};
      FillRect(dc, &mark, GetSysColorBrush(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
      if (focused) ink = GetSysColor(COLOR_HIGHLIGHTTEXT);
    }
    SetTextColor(dc, ink);
    TextOutA(dc, label_x + 2, top + (ITEM_HEIGHT - tm.tmHeight) / 2, i.text.c_str(),
             static_cast<int>(i.text.size()));
  }
  if (with_bar) {  // drawn last, over the ends of long rows
    FillRect(dc, &bar.track, GetSysColorBrush(COLOR_SCROLLBAR));
    FillRect(dc, &bar.thumb, GetSysColorBrush(COLOR_BTNFACE));
    HPEN edge = static_cast<HPEN>(GetStockObject(BLACK_PEN));
    // The previous pen need not be kept here, as `old_pen` is put back below.
    SelectObject(dc, edge);
    // The hollow brush leaves the thumb's fill in place while its outline is drawn.
    HGDIOBJ hollow = SelectObject(dc, GetStockObject(NULL_BRUSH));
    Rectangle(dc, bar.thumb.left, bar.thumb.top, bar.thumb.right, bar.thumb.bottom);
    SelectObject(dc, hollow);
  }
  if (old_font) SelectObject(dc, old_font);
  // The line pen has to be out of the device context before it can be deleted.
  SelectObject(dc, old_pen);
  DeleteObject(line_pen);
  EndPaint(hwnd, &ps);
}

// Messages after which the picture is drawn again.
bool changes_picture(UINT message) {
  switch (message) {
    case TVM_INSERTITEMA: case TVM_DELETEITEM: case TVM_EXPAND: case TVM_SELECTITEM:
    case TVM_SETITEMA: case TVM_ENSUREVISIBLE: case TVM_SETBKCOLOR: case WM_SETFONT:
    case WM_SETFOCUS: case WM_KILLFOCUS: case WM_KEYDOWN: case WM_CHAR: case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: case WM_MOUSEWHEEL: case WM_SIZE:
      return true;
    default:
      return false;
  }
}
}  // namespace

LRESULT tree_view_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  LRESULT r = tree_view_message(hwnd, message, wparam, lparam);
  // The window is checked because handling the message may have sent the parent a notice that led
  // it to destroy the control.
  if (changes_picture(message) && IsWindow(hwnd)) InvalidateRect(hwnd, nullptr, TRUE);
  return r;
}

namespace {
LRESULT tree_view_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CREATE) {
    Lock lk(world());
    // Messages that arrive before this find no tree and go to the default procedure.
    if (Window* w = find_window(hwnd)) w->tree = std::make_shared<TreeView>();
    return 0;
  }
  std::shared_ptr<TreeView> tp = tree_of(hwnd);
  if (!tp) return DefWindowProcA(hwnd, message, wparam, lparam);
  TreeView& t = *tp;
  // Many of the tree messages pass an item handle in `lparam`; for the others this value is
  // meaningless and goes unused.
  auto h = reinterpret_cast<HTREEITEM>(lparam);
  switch (message) {
    case TVM_INSERTITEMA:
      return reinterpret_cast<LRESULT>(insert(t, reinterpret_cast<const TVINSERTSTRUCTA*>(lparam)));
    case TVM_DELETEITEM:
      if (h == TVI_ROOT || !h) {
        // Works on a copy, because each removal also takes the item out of `t.roots`.
        for (HTREEITEM r : std::vector<HTREEITEM>(t.roots)) erase_item(t, r);
        return TRUE;
      }
      if (!item(t, h)) return FALSE;
      erase_item(t, h);
      clamp_top(hwnd, t, visible_items(t).size());
      return TRUE;
    case TVM_EXPAND: {
      bool done = expand(t, h, wparam);
      clamp_top(hwnd, t, visible_items(t).size());  // collapsing may leave rows empty below
      return done;
    }
    case TVM_GETITEMRECT: {
      auto* r = reinterpret_cast<RECT*>(lparam);
      if (!r) return FALSE;
      // On input the rectangle's memory holds the item's handle, so it must be read before the
      // result overwrites it.
      HTREEITEM which = *reinterpret_cast<HTREEITEM*>(r);
      auto v = visible_items(t);
      auto it = std::find(v.begin(), v.end(), which);
      if (it == v.end()) return FALSE;
      RECT client;
      GetClientRect(hwnd, &client);
      // Relative to the first row shown: item 2 with `top` at 5 gives minus three row heights,
      // above the client area.
      LONG y = static_cast<LONG>(it - v.begin() - t.top) * ITEM_HEIGHT;
      LONG x = wparam ? (depth(t, which) + 1) * INDENT : 0;
      *r = RECT{x, y, client.right, y + ITEM_HEIGHT};
      return TRUE;
    }
    case TVM_GETCOUNT:
      return static_cast<LRESULT>(t.items.size());
    case TVM_GETNEXTITEM:
      return reinterpret_cast<LRESULT>(next_item_of(t, wparam, h));
    case TVM_SELECTITEM:
      if (wparam == TVGN_CARET) return select(hwnd, t, h, TVC_UNKNOWN);
      if (wparam == TVGN_FIRSTVISIBLE && item(t, h)) {
        // Opening the ancestors first guarantees that the item is found in the list. Near the end
        // of the list the clamp may still leave it below the first row.
        show_item(t, h);
        auto v = visible_items(t);
        scroll_to(hwnd, t, static_cast<int>(std::find(v.begin(), v.end(), h) - v.begin()));
      }
      return item(t, h) != nullptr;
    case TVM_GETITEMA:
      return get_item(t, reinterpret_cast<TVITEMA*>(lparam));
    case TVM_SETITEMA:
      return set_item(t, reinterpret_cast<const TVITEMA*>(lparam));
    case TVM_HITTEST: {
      auto* info = reinterpret_cast<TVHITTESTINFO*>(lparam);
      if (!info) return 0;
      info->hItem = hit(hwnd, t, info->pt, &info->flags);
      return reinterpret_cast<LRESULT>(info->hItem);
    }
    case TVM_ENSUREVISIBLE:
      if (!item(t, h)) return FALSE;
      show_item(t, h);
      scroll_into_view(hwnd, t, h);
      return TRUE;
    case TVM_SETBKCOLOR: {
      COLORREF old = t.background;
      t.background = static_cast<COLORREF>(lparam);
      // The detour through LONG extends the sign, so an unset colour comes back as -1 and not as a
      // large positive number.
      return static_cast<LRESULT>(static_cast<LONG>(old));
    }
    case TVM_GETBKCOLOR:
      return static_cast<LRESULT>(static_cast<LONG>(t.background));
    case WM_SETFONT:
      // The font is only remembered and selected while painting; it is not deleted here.
      t.font = reinterpret_cast<HFONT>(wparam);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(t.font);
    case WM_SETFOCUS:
      notify_plain(hwnd, NM_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      notify_plain(hwnd, NM_KILLFOCUS);
      return 0;
    case WM_KEYDOWN:
      key_down(hwnd, t, static_cast<int>(wparam));
      return 0;
    case WM_CHAR:
      if (!t.skip_char) search(hwnd, t, static_cast<int>(wparam));
      t.skip_char = false;
      return 0;
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      // The bar is tested before the items, and a press on it forgets any pressed item, so the
      // release cannot select one.
      if (Bar bar; bar_of(hwnd, t, bar) && at.x >= bar.track.left) {
        // On the bar: a press above or below the thumb scrolls a page, on
        // the thumb it starts a drag.
        int page = std::max(1, rows_shown(hwnd) - 1);
        if (at.y < bar.thumb.top) scroll_to(hwnd, t, t.top - page);
        else if (at.y >= bar.thumb.bottom) scroll_to(hwnd, t, t.top + page);
        else {
          // Keeping the offset within the thumb stops it from jumping to the pointer when the drag
          // starts. The capture brings the moves and the release here even when the pointer leaves
          // the window.
          t.thumb_grab = at.y - bar.thumb.top;
          SetCapture(hwnd);
        }
        t.pressed = nullptr;
        return 0;
      }
      UINT flags;
      t.pressed = hit(hwnd, t, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, &flags);
      if (t.pressed && (flags & TVHT_ONITEMBUTTON)) {
        expand(t, t.pressed, TVE_TOGGLE);
        // The press is used up by the button, so its release does not select the item as well.
        t.pressed = nullptr;
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      // The release that ends a drag is not a click: the parent gets no notice and nothing is
      // selected.
      if (t.thumb_grab >= 0) {
        t.thumb_grab = -1;
        ReleaseCapture();
        return 0;
      }
      UINT flags;
      HTREEITEM at = hit(hwnd, t, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, &flags);
      HTREEITEM pressed = t.pressed;
      // Cleared before the notice, during which further messages may come in.
      t.pressed = nullptr;
      // The parent hears of the click even when no item was hit, and a nonzero answer prevents the
      // selection. The last test catches an item removed during the notice.
      if (notify_plain(hwnd, NM_CLICK) == 0 && at && at == pressed && item(t, at))
        select(hwnd, t, at, TVC_BYMOUSE);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      UINT flags;
      HTREEITEM at = hit(hwnd, t, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, &flags);
      if (notify_plain(hwnd, NM_DBLCLK) == 0 && at) expand(t, at, TVE_TOGGLE);
      return 0;
    }
    case WM_RBUTTONUP:
      notify_plain(hwnd, NM_RCLICK);
      return 0;
    case WM_MOUSEMOVE: {
      Bar bar;
      if (t.thumb_grab < 0 || !bar_of(hwnd, t, bar)) return 0;
      // The thumb follows the pointer; the first row follows the thumb.
      int n = static_cast<int>(visible_items(t).size());
      int travel_rows = std::max(1, n - rows_shown(hwnd));
      // The pixels the thumb can move. The track starts at 0, so its bottom is its height.
      int travel_px = std::max(1, static_cast<int>(bar.track.bottom - (bar.thumb.bottom - bar.thumb.top)));
      int y = GET_Y_LPARAM(lparam) - t.thumb_grab;
      int old = t.top;
      // The inverse of the thumb's placing, with half a step added to round to the nearest row.
      // With 30 rows over 120 pixels, y = 60 gives (1800 + 60) / 120 = 15. Pulling past either end
      // is left to the clamp.
      scroll_to(hwnd, t, (y * travel_rows + travel_px / 2) / travel_px);
      if (t.top != old) InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    }
    case WM_MOUSEWHEEL: {
      // Three rows per notch, as the system's default.
      int delta = static_cast<SHORT>(HIWORD(wparam));
      // A notch of +120 takes 3 from `top`, towards the start, and -120 adds 3.
      scroll_to(hwnd, t, t.top - delta * kWheelLines / kWheelDelta);
      return 0;
    }
    case WM_SIZE:
      // A taller window fits more rows, so the largest allowed `top` shrinks.
      clamp_top(hwnd, t, visible_items(t).size());
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT fills the background
    case WM_PAINT:
      paint_tree(hwnd, t);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wparam, lparam);
  }
}
}  // namespace

}  // namespace detail
}  // namespace win
