// The frame's left column: the menu-tree panes, their splitters and the
// vertical splitter beside the screens.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <win/input.h>
#include <win/message.h>
#include <win/treeview.h>
#include <win/window.h>
#include <zan/keys.h>
#include "menu_exports.h"
#include "screen_exports.h"
#include "state.h"
#include "storehub_exports.h"

namespace zantor {
namespace {

// A pane that does not exist yet is passed over, so the layout code can run without checking
// handles.
void place(win::HWND h, int x, int y, int w, int ht) {
  if (h) win::MoveWindow(h, x, y, w, ht, win::TRUE);
}

// `how` is one of the TVGN_ relations. `from` has no meaning for the caret and first-visible
// lookups, hence the null passed there; null comes back when there is no such item.
win::HTREEITEM next_item(win::HWND tree, win::WPARAM how, win::HTREEITEM from) {
  return reinterpret_cast<win::HTREEITEM>(
      win::SendMessageA(tree, win::TVM_GETNEXTITEM, how, reinterpret_cast<win::LPARAM>(from)));
}

// Text and value come from one request. The text is limited to the 256-byte buffer, terminator
// included. Both start out zeroed, so a failed request gives an empty text and value 0.
std::string item_text(win::HWND tree, win::HTREEITEM item, win::LPARAM* value = nullptr) {
  char text[256] = {};
  win::TVITEMA it{};
  it.mask = win::TVIF_HANDLE | win::TVIF_TEXT | win::TVIF_PARAM;
  it.hItem = item;
  it.pszText = text;
  it.cchTextMax = sizeof text;
  win::SendMessageA(tree, win::TVM_GETITEMA, 0, reinterpret_cast<win::LPARAM>(&it));
  if (value) *value = it.lParam;
  return text;
}

win::LPARAM item_value(win::HWND tree, win::HTREEITEM item) {
  win::LPARAM value = 0;
  item_text(tree, item, &value);
  return value;
}

// An item whose text begins with `c` (exactly) or holds a blank followed by
// it (case ignored).
bool matches(const std::string& text, char c) {
  // The key arrives as a virtual key code, which for letters is the capital: 'P' finds "Payroll"
  // here, and 'L' finds "General ledger" through the blank.
  if (!text.empty() && text[0] == c) return true;
  const int want = std::toupper(static_cast<unsigned char>(c));
  // Written as i + 1 < size so that an empty text does not wrap the unsigned bound and a closing
  // blank has no character read after it.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == ' ' && std::toupper(static_cast<unsigned char>(text[i + 1])) == want) return true;
  return false;
}

// Type-to-find from the item after the selection: next sibling, else next
// visible item; the end wraps once to the first visible item.
void type_find(win::HWND tree, char c) {
  win::HTREEITEM from = next_item(tree, win::TVGN_CARET, nullptr);
  shell.type_find_wrapped = 0;
  auto step = [&](win::HTREEITEM at) -> win::HTREEITEM {
    if (!at) return next_item(tree, win::TVGN_FIRSTVISIBLE, nullptr);
    // Siblings come first, so the children of an expanded item are passed over while it has a next
    // sibling.
    win::HTREEITEM n = next_item(tree, win::TVGN_NEXT, at);
    return n ? n : next_item(tree, win::TVGN_NEXTVISIBLE, at);
  };
  win::HTREEITEM at = from ? step(from) : next_item(tree, win::TVGN_FIRSTVISIBLE, nullptr);
  // The bound ends the search even if the tree never leads back to the starting item.
  for (int guard = 0; guard < 100000; ++guard) {
    if (!at) {
      // A second run off the end means that everything reachable has been tried.
      if (shell.type_find_wrapped) return;
      shell.type_find_wrapped = 1;
      at = next_item(tree, win::TVGN_FIRSTVISIBLE, nullptr);
      if (!at) return;
    }
    if (matches(item_text(tree, at), c)) {
      win::SendMessageA(tree, win::TVM_SELECTITEM, win::TVGN_CARET, reinterpret_cast<win::LPARAM>(at));
      // Set after the selection has been made, so the change just sent is not held back;
      // pane_notify uses the flag to refuse the tree's own keyboard move for the same key.
      shell.type_find_hit = 1;
      return;
    }
    // Tested after the match, so the starting item itself is tried once more before the search
    // gives up.
    if (at == from && shell.type_find_wrapped) return;
    at = step(at);
  }
}

bool has_items(win::HWND tree) { return tree && win::SendMessageA(tree, win::TVM_GETCOUNT, 0, 0) > 0; }

// Panes are numbered 1, 2, 3 from top to bottom, which are panes[4], panes[3] and panes[5].
// tree_focus must be set before SetFocus: the focus notice arrives during that call, and with 0
// there pane_notify would send the focus back to the last active screen.
void focus_pane(int which) {
  GBL* g = gbl();
  shell.tree_focus = static_cast<int16_t>(which);
  win::HWND pane = which == 1 ? g->panes[4] : which == 2 ? g->panes[3] : g->panes[5];
  if (pane) win::SetFocus(pane);
}

// Step 3: a click or Enter in a pane.
bool screens_shown() {
  GBL* g = gbl();
  bool shown = false, wide = false;
  ChildList list;
  enumerate_children(list);
  for (int i = 0; i < list.count; ++i) {
    win::HWND h = list.windows[i];
    // The frame's own panes and splitters are children too, but not screens.
    if (fixed_window(g, h)) continue;
    if (PWS* q = user_pws(h)) {
      shown = shown || q->shown;
      q->shown = 0;
    }
    win::RECT r{};
    win::GetWindowRect(h, &r);
    if (r.right - r.left > shell.tree_width) wide = true;
  }
  shell.tree_focus = 0;
  // With no screen wider than the column, the cascade starts afresh; a column of 200 gives x =
  // 176.
  if (!wide) {
    shell.cascade_x = shell.tree_width - 24;
    shell.cascade_y = -30;
  }
  return shown;
}

// Step 7: Enter on an entry of the menu tree opens it.
void open_entry(win::HWND tree, win::HTREEITEM item) {
  win::LPARAM value = 0;
  const std::string text = item_text(tree, item, &value);
  // An entry with value 0 has nothing to open and is not expanded either.
  if (!value) return;
  // Enter toggles the branch; while the left button is down the expansion is left alone.
  if (!key_held(win::VK_LBUTTON))
    win::SendMessageA(tree, win::TVM_EXPAND, win::TVE_TOGGLE, reinterpret_cast<win::LPARAM>(item));
  PWS* p = user_pws(tree);
  // What the pane's PWS still holds of an earlier run is cleared before it is selected and the
  // entry opened.
  if (p) {
    clear_flag(p, 7, F7_WORKER);
    p->hwnd = nullptr;
    p->run_tiles[0] = p->run_tiles[1] = nullptr;
    p->run_block = nullptr;
    p->run_event[1] = nullptr;
    screen::scrn_select_pws(p);
  }
  open_tree_entry(static_cast<uint64_t>(value), text.c_str());
}

// Step 8: Enter on a screen of the lower pane brings it back.
void bring_back(win::HWND window) {
  GBL* g = gbl();
  PWS* q = user_pws(window);
  // The handle comes from the value stored in a tree item, and the window may have been destroyed
  // since.
  if (!q || !win::IsWindow(window)) return;
  g->dock_request = q;
  q->shown = 1;
  if (q->minimized) {
    q->minimized = 0;
    q->resized = 1;
  }
  win::ShowWindow(window, win::SW_RESTORE);
  clear_flag(q, 10, F10_DOCKING);
  // A docked screen is placed by the dock command, so its saved style and rectangle are left as
  // they are for later undocked use.
  if (shell.docked_now) {
    win::SendMessageA(window, win::WM_COMMAND, APPCMD_DOCK, reinterpret_cast<win::LPARAM>(q));
    win::InvalidateRect(g->base_screen, nullptr, win::TRUE);
    if (g->panes[0]) win::BringWindowToTop(g->panes[0]);
    return;
  }
  // A saved style of 0 means none was kept, and the common child style is used.
  win::SetWindowLongA(window, win::GWL_STYLE,
                      static_cast<win::LONG>(q->saved_style ? q->saved_style : shell.child_style));
  // rect holds left, top, right and bottom in the parent's coordinates: {100, 50, 740, 530} gives
  // a window of 640 by 480.
  win::MoveWindow(window, q->rect[0], q->rect[1], q->rect[2] - q->rect[0], q->rect[3] - q->rect[1], win::TRUE);
  clear_flag(q, 9, F9_DOCKED);
  set_flag(q, 2, F2_BROUGHT_BACK);
  // Posted rather than sent, so the caret is dealt with after this routine has finished moving and
  // raising the window. The two positions share one value: 10 and 20 give 20 * 65536 + 10 =
  // 1310730. The 16-bit casts keep a negative low part from spilling into the high one.
  win::PostMessageA(window, win::WM_COMMAND, APPCMD_CARET,
                    static_cast<win::LPARAM>((static_cast<uint16_t>(q->caret_pos[1]) << 16) |
                                             static_cast<uint16_t>(q->caret_pos[0])));
  for (win::HWND h : {g->base_screen, g->panes[0], g->panes[1], g->panes[2], g->panes[3], g->panes[4], g->panes[5]})
    if (h) win::InvalidateRect(h, nullptr, win::TRUE);
  win::BringWindowToTop(window);
  shell.last_active = window;
}

// screens_shown goes first because it clears the marks, and bring_back then sets the one for its
// screen; the other way round that mark would be lost. It also runs when no item is selected.
void enter(int pane, win::HWND tree, win::HTREEITEM item) {
  screens_shown();
  if (!item) return;
  if (pane == 1) {
    open_entry(tree, item);
  } else if (pane == 2) {
    screen::scrn_select_pws(user_pws(tree));
    menu::menu_pane_select(static_cast<uint32_t>(item_value(tree, item)), storehub::storehub_current());
    focus_pane(1);
  } else {
    // Items of the lower pane carry a window handle as their value, so it is used at full width,
    // unlike the 32-bit number of pane 2.
    bring_back(reinterpret_cast<win::HWND>(item_value(tree, item)));
  }
}

// Returns 1 when the key is used up here, which keeps the tree's own incremental search from
// seeing it, and 0 when the tree is to handle it.
win::LRESULT key_down(int pane, win::HWND tree, int vk) {
  GBL* g = gbl();
  // A mark left from an earlier key would otherwise block the next arrow key's move.
  shell.type_find_hit = 0;
  // Ctrl+M leaves the panes for the last active screen. Without such a screen the key falls
  // through to the search.
  if (vk == 'M' && key_held(win::VK_CONTROL) && shell.last_active) {
    win::SetFocus(shell.last_active);
    win::ShowCaret(shell.last_active);
    return 1;
  }
  shell.tree_focus = 1;
  PWS* p = user_pws(tree);
  switch (vk) {
    case win::VK_TAB:
    case win::VK_ESCAPE:
    case win::VK_SPACE:
      // The round is 1, 2, 3 and back to 1; an empty lower pane is left out, as it has nothing to
      // select.
      if (pane == 1)
        focus_pane(2);
      else if (pane == 2)
        focus_pane(has_items(g->panes[5]) ? 3 : 1);
      else
        focus_pane(1);
      return 1;
    case win::VK_CONTROL:
      if (p) p->key_mods |= MOD_CTRL | MOD_ALONE;
      return 0;
    case win::VK_SHIFT:
      if (p) p->key_mods |= MOD_SHIFT | MOD_ALONE;
      return 0;
    // Left to the tree, which reports Enter as NM_RETURN; pane_notify opens the entry there.
    case win::VK_RETURN: return 0;
    case win::VK_F1:
      if (p) {
        // Indexed by the modifier bits, which must stay within 0 to 7; a value of 1 adds 32 to the
        // F1 code.
        static const uint16_t raise[8] = {0, 32, 16, 64, 48, 96, 80, 112};
        const int mods = modifier_bits();
        p->key_code = static_cast<uint16_t>(zan::kF1 + raise[mods]);
      }
      break;
    default: break;
  }
  // The tree moves the selection itself for these keys.
  if (vk == win::VK_UP || vk == win::VK_DOWN || vk == win::VK_LEFT || vk == win::VK_RIGHT || vk == win::VK_HOME ||
      vk == win::VK_END)
    return 0;
  type_find(tree, static_cast<char>(vk));
  return 1;
}
}  // namespace

// True means that the notice came from one of the three tree panes, even when its code needs no
// action; `answer` is then the value for the tree. The GBL index and the pane number used here
// differ, as in focus_pane.
bool pane_notify(const win::NMHDR* n, win::LRESULT* answer) {
  GBL* g = gbl();
  *answer = 0;
  if (!n || !n->hwndFrom) return false;
  win::HWND tree = n->hwndFrom;
  // The function is written with its namespace because the variable being declared already hides
  // its name.
  const int pane = tree == zantor::pane(g, 4) ? 1 : tree == zantor::pane(g, 3) ? 2 : tree == zantor::pane(g, 5) ? 3 : 0;
  if (!pane) return false;
  switch (n->code) {
    case win::NM_SETFOCUS:
      // tree_focus 0 means that neither focus_pane nor a key in a pane wanted the focus here, so
      // it goes back to the screen last worked in.
      if (shell.tree_focus == 0 && shell.last_active && win::IsWindow(shell.last_active)) {
        shell.tree_focus = 0;
        win::SetFocus(shell.last_active);
      }
      return true;
    case win::TVN_KEYDOWN:
      *answer = key_down(pane, tree, reinterpret_cast<const win::NMTVKEYDOWN*>(n)->wVKey);
      return true;
    case win::TVN_SELCHANGINGA: {
      const auto* tv = reinterpret_cast<const win::NMTREEVIEWA*>(n);
      // Refuses one keyboard move after a type_find hit, since the tree's own search would carry
      // the selection off the item found. Clearing the mark lets the next move through.
      if (shell.type_find_hit && tv->action == win::TVC_BYKEYBOARD) {
        shell.type_find_hit = 0;
        *answer = 1;
      }
      return true;
    }
    case win::TVN_SELCHANGEDA: {
      const auto* tv = reinterpret_cast<const win::NMTREEVIEWA*>(n);
      // The new item is null when the selection is taken away.
      if (pane == 2 && tv->itemNew.hItem) {
        screen::scrn_select_pws(user_pws(tree));
        menu::menu_pane_select(static_cast<uint32_t>(tv->itemNew.lParam), storehub::storehub_current());
        // With the arrow keys the focus stays, so the user can go on through pane 2.
        if (tv->action == win::TVC_BYMOUSE) focus_pane(1);
      }
      return true;
    }
    case win::NM_RETURN: enter(pane, tree, next_item(tree, win::TVGN_CARET, nullptr)); return true;
    case win::NM_CLICK: {
      // Kept here because enter calls screens_shown again, by which time the marks are gone.
      const bool shown = screens_shown();
      if (shown) {
        for (win::HWND h : {g->base_screen, g->panes[0]}) {
          const win::RECT r = [h] {
            win::RECT out{};
            win::GetWindowRect(h, &out);
            win::MapWindowPoints(nullptr, win::GetParent(h), reinterpret_cast<win::POINT*>(&out), 2);
            return out;
          }();
          // Moving the window out of view and back makes the second call repaint it; a move to its
          // present place would change nothing.
          win::MoveWindow(h, -1000, -1000, r.right - r.left, r.bottom - r.top, win::FALSE);
          win::MoveWindow(h, r.left, r.top, r.right - r.left, r.bottom - r.top, win::TRUE);
        }
      }
      // The click notice carries no position, so the cursor is asked for it.
      win::POINT at{};
      win::GetCursorPos(&at);
      win::ScreenToClient(tree, &at);
      win::TVHITTESTINFO hit{at, 0, nullptr};
      auto item = reinterpret_cast<win::HTREEITEM>(
          win::SendMessageA(tree, win::TVM_HITTEST, 0, reinterpret_cast<win::LPARAM>(&hit)));
      if (item) {
        // The answer 1 stops the tree's default handling of the click, so the selection is made
        // here. A changed selection raises TVN_SELCHANGED before enter runs.
        win::SendMessageA(tree, win::TVM_SELECTITEM, win::TVGN_CARET, reinterpret_cast<win::LPARAM>(item));
        enter(pane, tree, item);
      }
      *answer = 1;
      return true;
    }
    default: return true;
  }
}

void lay_out_column() {
  GBL* g = gbl();
  const int w = shell.tree_width, h1 = shell.pane_height1, h2 = shell.pane_height2;
  // A size of 0 means the column is not in use or not yet measured.
  if (!w || !h1 || !h2) return;
  const int h = mdi_client_size().bottom;
  place(g->base_screen, 0, 0, w, h);
  place(g->panes[0], w, 0, kSplitterSize, h);
  // Heights are counted up from the bottom and the top pane takes the rest. With h = 600, h1 =
  // 150, h2 = 100 and splitter size s, the top pane is 350 - 2s high, panes[3] starts at 350 - s
  // and panes[5] at 500.
  place(g->panes[4], 0, 0, w, h - h2 - h1 - 2 * kSplitterSize);
  place(g->panes[1], 0, h - h2 - h1 - 2 * kSplitterSize, w + 1, kSplitterSize);
  place(g->panes[3], 0, h - h2 - h1 - kSplitterSize, w, h1);
  place(g->panes[2], 0, h - h2 - kSplitterSize, w + 1, kSplitterSize);
  place(g->panes[5], 0, h - h2, w, h2);
  paint_pane_borders();
}

}  // namespace zantor

namespace zantor {
namespace {
// The dragged edge of WM_SIZING.
constexpr win::WPARAM kEdgeLeft = 1, kEdgeRight = 2, kEdgeTop = 3, kEdgeTopLeft = 4, kEdgeTopRight = 5, kEdgeBottomLeft = 7,
                       kEdgeBottomRight = 8;

// MoveWindow takes parent coordinates for a child window, while GetWindowRect gives screen ones;
// the two corners are converted as two points.
win::RECT in_client(win::HWND h) {
  win::RECT r{};
  win::GetWindowRect(h, &r);
  win::MapWindowPoints(nullptr, win::GetParent(h), reinterpret_cast<win::POINT*>(&r), 2);
  return r;
}

// The vertical splitter dragged by its left edge: the column takes the new
// width unless it would pass the client's right edge.
bool size_column(GBL* g, const win::RECT& to) {
  const win::RECT client = mdi_client_size();
  if (to.left <= 0 || to.left + kSplitterSize > client.right) return false;
  // Stored through shared_word because the repaint thread reads the width as well.
  shared_word(shell.tree_width).store(to.left);
  lay_out_column();
  if (shell.docked_now && shell.docked_window)
    win::MoveWindow(shell.docked_window, shell.tree_width + kSplitterSize, 0, client.right - shell.tree_width,
                    client.bottom, win::TRUE);
  (void)g;
  return true;
}

// The first horizontal splitter dragged by its top edge: between the
// client's top and the second splitter.
bool size_middle(GBL* g, const win::RECT& to) {
  const int h = mdi_client_size().bottom;
  // No ratio can be taken of an empty client area.
  if (h > 0) {
    shell.pane_ratio1 = static_cast<double>(shell.pane_height1) / h;
    shell.pane_ratio2 = static_cast<double>(shell.pane_height2) / h;
  }
  // The second splitter and the pane below it stay put, so its top is the lower limit for this
  // drag.
  const win::RECT second = in_client(g->panes[2]);
  if (to.top <= 0 || to.top + kSplitterSize > second.top) return false;
  const int w = shell.tree_width;
  place(g->panes[4], 0, 0, w, to.top);
  place(g->panes[1], 0, to.top, w + 1, kSplitterSize);
  place(g->panes[3], 0, to.top + kSplitterSize, w, second.top - to.top - kSplitterSize);
  // Kept in step with the windows just placed, so the next lay_out_column gives the same picture.
  // With the second splitter at 500 and the drag at 300, the height is 200 less the splitter.
  shell.pane_height1 = second.top - to.top - kSplitterSize;
  return true;
}
}  // namespace

// False leaves the message to the caller's further handling, both for other windows and for
// messages not named here.
bool splitter_message(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l, win::LRESULT* answer) {
  GBL* g = gbl();
  const int which = h == pane(g, 0) ? 1 : h == pane(g, 1) ? 2 : h == pane(g, 2) ? 3 : 0;
  if (!which) return false;
  *answer = 0;
  switch (m) {
    case win::WM_LBUTTONDOWN: {
      shell.pane_drag = static_cast<int16_t>(which);
      win::POINT at{win::GET_X_LPARAM(l), win::GET_Y_LPARAM(l)};
      // The start is kept in screen coordinates because the splitter moves under the mouse, which
      // would shift its own client coordinates.
      win::ClientToScreen(h, &at);
      shell.drag_x = at.x;
      shell.drag_y = at.y;
      win::SetCursor(which == 1 ? cursor_split_ew : cursor_split_ns);
      ChildList list;
      enumerate_children(list);
      for (int i = 0; i < list.count; ++i)
        if (PWS* q = fixed_window(g, list.windows[i]) ? nullptr : user_pws(list.windows[i])) q->shown = 0;
      for (win::HWND top : {g->base_screen, g->panes[0]})
        if (top) win::BringWindowToTop(top);
      return true;
    }
    case win::WM_MOUSEMOVE:
      // The button state is tested too, since it may have been released over another window, where
      // this one gets no WM_LBUTTONUP.
      if (shell.pane_drag == which && (w & win::MK_LBUTTON)) pane_drag_step();
      return true;
    case win::WM_LBUTTONUP: shell.pane_drag = 0; return true;
    case win::WM_SIZING: {
      auto* r = reinterpret_cast<win::RECT*>(l);
      if (!r) return true;
      win::RECT to = *r;
      win::MapWindowPoints(nullptr, win::GetParent(h), reinterpret_cast<win::POINT*>(&to), 2);
      bool done = false;
      // The vertical splitter moves by its left edge and the first horizontal one by its top edge;
      // other combinations, and the third splitter, count as refused.
      if (which == 1 && w == kEdgeLeft) done = size_column(g, to);
      if (which == 2 && w == kEdgeTop) done = size_middle(g, to);
      if (!done) win::GetWindowRect(h, r);  // refused: the rectangle put back
      *answer = win::TRUE;
      return true;
    }
    default: return false;
  }
}

// Keeps the screen's proportions while its border is dragged: `r` is changed in place, the window
// is moved to it at once, and the result is saved in the PWS.
void screen_sizing(win::HWND h, PWS* p, win::WPARAM edge, win::RECT* r) {
  GBL* g = gbl();
  if (!p || !r) return;
  if (key_held(win::VK_LBUTTON)) {
    shell.sizing_window = h;
    p->shown = 1;
  }
  auto follow = [&] {
    win::RECT at = *r;
    win::MapWindowPoints(nullptr, win::GetParent(h), reinterpret_cast<win::POINT*>(&at), 2);
    // While docked, the saved rectangle stays as it was, because bring_back uses it to place the
    // screen undocked.
    if (shell.docked_now) return;
    p->rect[0] = at.left;
    p->rect[1] = at.top;
    p->rect[2] = at.right;
    p->rect[3] = at.bottom;
  };
  if (g->session_state != 1) {
    follow();
    return;
  }
  win::HideCaret(h);
  set_flag(p, 1, F1_SIZING);
  // The proportions are those of the client area.
  win::RECT wr{}, cr{};
  win::GetWindowRect(h, &wr);
  win::GetClientRect(h, &cr);
  // The frame's share of width and height is taken off before the proportion is worked out and
  // added again afterwards.
  const int nx = (wr.right - wr.left) - cr.right, ny = (wr.bottom - wr.top) - cr.bottom;
  const int dw = p->design_size[0] ? p->design_size[0] : kDesignWidth;
  const int dh = p->design_size[1] ? p->design_size[1] : kDesignHeight;
  int cw = (r->right - r->left) - nx, ch = (r->bottom - r->top) - ny;
  // A side edge leads with the width, the other edges and the corners with the height. For a
  // design of 640 by 480, a client width of 800 gives 800 * 480 / 640 = 600. Multiplying first
  // keeps the integer division from losing the fraction.
  if (edge == kEdgeLeft || edge == kEdgeRight) {
    ch = cw * dh / dw;
    r->bottom = r->top + ch + ny;
  } else {
    cw = ch * dw / dh;
    // The side not being dragged stays fixed: a left corner moves the left side, while the top and
    // bottom edges let the right side move.
    if (edge == kEdgeTopRight || edge == kEdgeBottomRight || !(edge == kEdgeLeft || edge == kEdgeTopLeft || edge == kEdgeBottomLeft))
      r->right = r->left + cw + nx;
    else
      r->left = r->right - cw - nx;
  }
  win::RECT moved = *r;
  win::MapWindowPoints(nullptr, win::GetParent(h), reinterpret_cast<win::POINT*>(&moved), 2);
  // Moved before the client area is read again, so that geo gets the size the window really has.
  win::MoveWindow(h, moved.left, moved.top, moved.right - moved.left, moved.bottom - moved.top, win::TRUE);
  win::GetClientRect(h, &cr);
  geo.screen_width = cr.right;
  geo.screen_height = cr.bottom;
  // Called last, since `r` has its final proportions only now.
  follow();
}

}  // namespace zantor
