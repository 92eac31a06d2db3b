// The tree-view control: items, navigation, and the notifications the
// menu-tree panes depend on.
#include <gtest/gtest.h>
#include <win/win.h>
#include "window_fixture.h"

namespace {
using namespace wintest;
using win::HTREEITEM;

// These are globals because the window procedure and the helpers are free functions. SetUp gives
// them fresh values for each test, so nothing carries over.
HWND tree = nullptr;
std::vector<std::string> notes;
// Works once: parent_proc clears it as it refuses, so the next change goes through.
bool refuse_next_change = false;
LRESULT keydown_answer = 0;

// The caller supplies the buffer and its size, and the control copies the label into it. A null
// handle gives "none", which is how an absent selection appears in the notes.
std::string text_of(HTREEITEM item) {
  if (!item) return "none";
  char buf[64] = {};
  win::TVITEMA v{};
  v.mask = win::TVIF_TEXT;
  v.hItem = item;
  v.pszText = buf;
  v.cchTextMax = sizeof buf;
  win::SendMessageA(tree, win::TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&v));
  return buf;
}

// The starting item may be left null for relations that need none, such as the root, the caret or
// the first visible item.
HTREEITEM next(WPARAM how, HTREEITEM from = nullptr) {
  return reinterpret_cast<HTREEITEM>(win::SendMessageA(tree, win::TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(from)));
}

const char* action(UINT a) { return a == win::TVC_BYMOUSE ? "mouse" : a == win::TVC_BYKEYBOARD ? "keyboard" : "unknown"; }

// Turns each notification of interest into a line of text, so a test can compare both content and
// order with one vector. The return value is the parent's answer to the control, and it decides
// whether a selection change or a character search goes ahead.
LRESULT parent_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m != win::WM_NOTIFY) return win::DefWindowProcA(h, m, w, l);
  auto* hdr = reinterpret_cast<win::NMHDR*>(l);
  EXPECT_EQ(hdr->hwndFrom, tree);
  EXPECT_EQ(hdr->idFrom, 77u);
  EXPECT_EQ(w, 77u);
  // The header comes first in each notification structure, so one pointer serves for all of them.
  // The fields beyond the header are read only under the selection codes, where this type applies.
  auto* nm = reinterpret_cast<win::NMTREEVIEWA*>(l);
  switch (hdr->code) {
    case win::NM_SETFOCUS: notes.push_back("setfocus"); break;
    case win::NM_KILLFOCUS: notes.push_back("killfocus"); break;
    // The caret is read while the click is being handled, which proves that the selection has not
    // moved yet.
    case win::NM_CLICK: notes.push_back("click caret=" + text_of(next(win::TVGN_CARET))); break;
    case win::NM_RETURN: notes.push_back("return"); break;
    case win::TVN_KEYDOWN:
      notes.push_back("keydown " + std::to_string(reinterpret_cast<win::NMTVKEYDOWN*>(l)->wVKey));
      return keydown_answer;
    case win::TVN_SELCHANGINGA:
      notes.push_back(std::string("changing ") + action(nm->action) + " " + text_of(nm->itemOld.hItem) + "->" +
                      text_of(nm->itemNew.hItem));
      // Answering TRUE vetoes the change, so no "changed" note follows.
      if (refuse_next_change) {
        refuse_next_change = false;
        return TRUE;
      }
      break;
    case win::TVN_SELCHANGEDA:
      notes.push_back(std::string("changed ") + action(nm->action) + " " + text_of(nm->itemOld.hItem) + "->" +
                      text_of(nm->itemNew.hItem));
      break;
    default: break;
  }
  return 0;
}

// Runs until the queue is empty, so injected input has been handled by the time it returns.
// TranslateMessage is what turns key presses into character messages.
void pump() {
  win::MSG m;
  while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) {
    win::TranslateMessage(&m);
    win::DispatchMessageA(&m);
  }
}

class TreeView : public ::testing::Test {
 protected:
  void SetUp() override {
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = parent_proc;
    wc.lpszClassName = "TreeParent";
    win::RegisterClassA(&wc);
    parent = win::CreateWindowExA(0, "TreeParent", "", win::WS_VISIBLE, 0, 0, 600, 500, nullptr, nullptr, nullptr, nullptr);
    // For a child window the menu argument is the control id. The same 77 comes back in idFrom and
    // wParam, where parent_proc checks it.
    tree = win::CreateWindowExA(0, win::WC_TREEVIEWA, "Brenlowe Menu",
                                win::WS_CHILD | win::WS_VISIBLE | win::TVS_HASLINES | win::TVS_HASBUTTONS, 0, 0,
                                160, 400, parent, reinterpret_cast<win::HMENU>(77), nullptr, nullptr);
    ASSERT_NE(tree, nullptr);
    // Builds four roots, with two children under Accounts, which starts collapsed. Only four rows
    // show at first: Accounts, Seed Stock, sales reports, Setup.
    accounts = add(nullptr, "Accounts", 1);
    receipts = add(accounts, "Receipts", 11);
    add(accounts, "Disbursements", 12);
    seed = add(nullptr, "Seed Stock", 2);
    sales = add(nullptr, "sales reports", 3);
    setup = add(nullptr, "Setup", 4);
    // Cleared last, so that whatever building the tree reported does not reach a test.
    notes.clear();
    refuse_next_change = false;
    keydown_answer = 0;
  }
  // Destroying the parent destroys the tree too, since it is a child window.
  void TearDown() override { win::DestroyWindow(parent); }

  // A null parent means a root item. The mask names the fields that are filled in; the control
  // ignores the others.
  HTREEITEM add(HTREEITEM under, const char* text, LPARAM value, HTREEITEM after = win::TVI_LAST) {
    win::TVINSERTSTRUCTA ins{};
    ins.hParent = under ? under : win::TVI_ROOT;
    ins.hInsertAfter = after;
    ins.item.mask = win::TVIF_TEXT | win::TVIF_PARAM;
    ins.item.pszText = const_cast<char*>(text);
    ins.item.lParam = value;
    return reinterpret_cast<HTREEITEM>(win::SendMessageA(tree, win::TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
  }
  // The row counts from the top of the pane, not from the first item, so scrolling or expanding
  // changes which item it hits. The offset of 5 keeps the point inside the row.
  void click(int row) {
    int y = row * win::ITEM_HEIGHT + 5;
    win::inject_mouse(tree, win::WM_LBUTTONDOWN, 60, y);
    win::inject_mouse(tree, win::WM_LBUTTONUP, 60, y);
    pump();
  }
  void key(int vk) {
    win::inject_key(vk, true);
    win::inject_key(vk, false);
    pump();
  }

  HWND parent = nullptr;
  HTREEITEM accounts, receipts, seed, sales, setup;
};

TEST_F(TreeView, ClickTellsTheParentBeforeTheSelectionChanges) {
  // Accounts is collapsed, so row 1 is Seed Stock and not Receipts.
  click(1);
  EXPECT_EQ(notes, (std::vector<std::string>{"setfocus", "click caret=none", "changing mouse none->Seed Stock",
                                             "changed mouse none->Seed Stock"}));
  EXPECT_EQ(next(win::TVGN_CARET), seed);
  EXPECT_EQ(win::GetFocus(), tree);

  // The parent refuses a change once.
  notes.clear();
  refuse_next_change = true;
  click(2);
  // There is no "setfocus" this time because the tree already has the focus, and no "changed"
  // because of the refusal.
  EXPECT_EQ(notes, (std::vector<std::string>{"click caret=Seed Stock", "changing mouse Seed Stock->sales reports"}));
  EXPECT_EQ(next(win::TVGN_CARET), seed);
}

TEST_F(TreeView, KeysMoveTheSelectionAndEnterReturns) {
  win::SetFocus(tree);
  // Puts the caret on a known item; the notes are cleared next so that only the key's own effects
  // are compared.
  win::SendMessageA(tree, win::TVM_SELECTITEM, win::TVGN_CARET, reinterpret_cast<LPARAM>(seed));
  notes.clear();
  key(win::VK_DOWN);
  // The key is reported before it acts. 40 is the code of VK_DOWN, as 13 is that of VK_RETURN
  // below.
  EXPECT_EQ(notes, (std::vector<std::string>{"keydown 40", "changing keyboard Seed Stock->sales reports",
                                             "changed keyboard Seed Stock->sales reports"}));
  notes.clear();
  key(win::VK_RETURN);
  EXPECT_EQ(notes, (std::vector<std::string>{"keydown 13", "return"}));
  // Right on a collapsed item expands it; Down then enters it.
  win::SendMessageA(tree, win::TVM_SELECTITEM, win::TVGN_CARET, reinterpret_cast<LPARAM>(accounts));
  key(win::VK_RIGHT);
  key(win::VK_DOWN);
  EXPECT_EQ(next(win::TVGN_CARET), receipts);
  key(win::VK_LEFT);  // to the parent
  EXPECT_EQ(next(win::TVGN_CARET), accounts);
  notes.clear();
  win::SetFocus(parent);
  EXPECT_EQ(notes, std::vector<std::string>{"killfocus"});
}

TEST_F(TreeView, TypedCharacterSearchesAndTheParentCanStopIt) {
  win::SetFocus(tree);
  // The search starts after the caret and ignores case. From Seed Stock, "s" finds sales reports,
  // then Setup, then wraps past Accounts back to Seed Stock.
  win::SendMessageA(tree, win::TVM_SELECTITEM, win::TVGN_CARET, reinterpret_cast<LPARAM>(seed));
  std::vector<std::string> found;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(win::inject_text("s"));
    pump();
    found.push_back(text_of(next(win::TVGN_CARET)));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"sales reports", "Setup", "Seed Stock"}));  // wraps
  notes.clear();
  // A nonzero answer to the key-down drops the character that follows, so the caret stays where
  // the third search left it.
  keydown_answer = 1;
  ASSERT_TRUE(win::inject_text("s"));
  pump();
  EXPECT_EQ(notes, std::vector<std::string>{"keydown 83"});
  EXPECT_EQ(next(win::TVGN_CARET), seed);
}

TEST_F(TreeView, ItemsNavigationAndHitTests) {
  // The count includes the two children hidden under the collapsed Accounts.
  EXPECT_EQ(win::SendMessageA(tree, win::TVM_GETCOUNT, 0, 0), 6);
  EXPECT_EQ(next(win::TVGN_ROOT), accounts);
  EXPECT_EQ(next(win::TVGN_NEXTVISIBLE, accounts), seed);  // collapsed
  EXPECT_TRUE(win::SendMessageA(tree, win::TVM_EXPAND, win::TVE_EXPAND, reinterpret_cast<LPARAM>(accounts)));
  EXPECT_TRUE(notes.empty());  // expanding by message tells nobody
  EXPECT_EQ(next(win::TVGN_NEXTVISIBLE, accounts), receipts);
  EXPECT_EQ(next(win::TVGN_CHILD, accounts), receipts);
  EXPECT_EQ(next(win::TVGN_PARENT, receipts), accounts);
  EXPECT_EQ(next(win::TVGN_NEXT, accounts), seed);
  EXPECT_EQ(next(win::TVGN_PREVIOUS, accounts), nullptr);
  EXPECT_EQ(next(win::TVGN_LASTVISIBLE), setup);

  win::TVHITTESTINFO hit{};
  // Receipts is one level deep, so x = 5 falls to the left of its own button column. On Accounts,
  // at level 0, the same x hits the button.
  hit.pt = {5, win::ITEM_HEIGHT + 2};  // second row, in Receipts' indent
  EXPECT_EQ(reinterpret_cast<HTREEITEM>(win::SendMessageA(tree, win::TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit))), receipts);
  EXPECT_EQ(hit.flags, win::TVHT_ONITEMINDENT);
  hit.pt = {5, 2};
  win::SendMessageA(tree, win::TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  EXPECT_EQ(hit.flags, win::TVHT_ONITEMBUTTON);
  // Six rows are open, so row 30 is empty space and the hit test returns no item.
  hit.pt = {50, 30 * win::ITEM_HEIGHT};
  EXPECT_EQ(win::SendMessageA(tree, win::TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 0);

  win::TVITEMA v{};
  v.mask = win::TVIF_PARAM | win::TVIF_CHILDREN;
  v.hItem = accounts;
  ASSERT_TRUE(win::SendMessageA(tree, win::TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&v)));
  EXPECT_EQ(v.lParam, 1);
  // This is a yes-or-no flag and not a count: Accounts has two children.
  EXPECT_EQ(v.cChildren, 1);

  // Sorted insertion puts Payroll ahead of the first root that sorts after it, so it lands between
  // Accounts and Seed Stock.
  HTREEITEM sorted = add(nullptr, "Payroll", 5, win::TVI_SORT);
  EXPECT_EQ(next(win::TVGN_PREVIOUS, sorted), accounts);
  EXPECT_EQ(next(win::TVGN_NEXT, sorted), seed);

  // The selected item is a child of the one about to be deleted, so the caret must be dropped
  // along with it.
  win::SendMessageA(tree, win::TVM_SELECTITEM, win::TVGN_CARET, reinterpret_cast<LPARAM>(receipts));
  EXPECT_TRUE(win::SendMessageA(tree, win::TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(accounts)));
  EXPECT_EQ(next(win::TVGN_CARET), nullptr);
  // Payroll made seven items; Accounts takes its two children with it, leaving four.
  EXPECT_EQ(win::SendMessageA(tree, win::TVM_GETCOUNT, 0, 0), 4);
  win::SendMessageA(tree, win::TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(win::TVI_ROOT));
  EXPECT_EQ(win::SendMessageA(tree, win::TVM_GETCOUNT, 0, 0), 0);
}

TEST_F(TreeView, ItsPictureShowsItemsButtonsLinesAndTheSelection) {
  win::SendMessageA(tree, win::TVM_EXPAND, win::TVE_EXPAND, reinterpret_cast<LPARAM>(accounts));
  win::SendMessageA(tree, win::TVM_SELECTITEM, win::TVGN_CARET, reinterpret_cast<LPARAM>(receipts));
  // An unusual background colour, so that bare background can be told from the white inside a
  // button and from the grey lines.
  win::SendMessageA(tree, win::TVM_SETBKCOLOR, 0, static_cast<LPARAM>(win::RGB(250, 240, 200)));
  win::SetFocus(tree);
  pump();
  const win::COLORREF back = win::RGB(250, 240, 200), highlight = win::GetSysColor(win::COLOR_HIGHLIGHT);
  // The parent's picture (no frame: the tree's pixels at their own coordinates).
  std::vector<uint32_t> shot(600 * 500);
  auto snap = [&] { ASSERT_TRUE(win::compose_window(parent, shot.data(), 600, 500, 600)); };
  // The picture keeps red in the high colour byte while a COLORREF keeps it in the lowest, so the
  // channels are rearranged before comparing.
  auto px = [&](int x, int y) {
    uint32_t p = shot[static_cast<size_t>(y) * 600 + x];
    return win::RGB(p >> 16, (p >> 8) & 0xFF, p & 0xFF);
  };
  snap();
  // Pixels of a colour in a row's text area (from the level's label column).
  auto count_in_row = [&](int row, int level, win::COLORREF c) {
    int n = 0;
    for (int y = row * win::ITEM_HEIGHT; y < (row + 1) * win::ITEM_HEIGHT; ++y)
      for (int x = (level + 1) * win::INDENT; x < 160; ++x) n += px(x, y) == c;
    return n;
  };
  // Rows: Accounts, Receipts (selected), Disbursements, Seed Stock, sales reports, Setup.
  const int levels[] = {0, 1, 1, 0, 0, 0};
  for (int row = 0; row < 6; ++row) {
    SCOPED_TRACE(row);
    win::COLORREF ink = row == 1 ? win::GetSysColor(win::COLOR_HIGHLIGHTTEXT) : win::RGB(0, 0, 0);
    // Asks only for more than 10 pixels of ink, so the check does not depend on exact letter
    // shapes.
    EXPECT_GT(count_in_row(row, levels[row], ink), 10);
    EXPECT_EQ(count_in_row(row, levels[row], highlight) > 0, row == 1);
  }
  // Row 6 lies under the last item, so its whole text area, from one indent to the right edge at
  // 160, must be background.
  EXPECT_EQ(count_in_row(6, 0, back), (160 - win::INDENT) * win::ITEM_HEIGHT);  // below the items
  // Accounts' button: expanded, a minus; its line runs down to Seed Stock.
  const int mid = win::INDENT / 2, row_mid = win::ITEM_HEIGHT / 2;
  EXPECT_EQ(px(mid, row_mid), win::RGB(0, 0, 0));
  // Both signs are black at the centre. Two pixels above it, a minus shows the white of the
  // button, and a plus shows its black upright.
  EXPECT_EQ(px(mid, row_mid - 2), win::RGB(255, 255, 255));
  EXPECT_EQ(px(mid, win::ITEM_HEIGHT * 2 + 2), win::RGB(160, 160, 160));  // the root line beside Disbursements
  EXPECT_EQ(px(mid + win::INDENT, win::ITEM_HEIGHT + row_mid), win::RGB(160, 160, 160));  // Receipts' line
  // The line ends at the last root's button, so there is background below it.
  EXPECT_EQ(px(mid, win::ITEM_HEIGHT * 5 + row_mid + 3), back);  // Setup is the last root
  // Collapsed: a plus, and the children's rows go.
  win::SendMessageA(tree, win::TVM_EXPAND, win::TVE_COLLAPSE, reinterpret_cast<LPARAM>(accounts));
  pump();
  snap();
  EXPECT_EQ(px(mid, row_mid - 2), win::RGB(0, 0, 0));
  // Collapsing leaves four rows, 0 to 3, so row 5 is now empty.
  EXPECT_EQ(count_in_row(5, 0, back), (160 - win::INDENT) * win::ITEM_HEIGHT);
  // Without the focus the selection is not shown.
  win::SendMessageA(tree, win::TVM_EXPAND, win::TVE_EXPAND, reinterpret_cast<LPARAM>(accounts));
  win::SetFocus(parent);
  pump();
  snap();
  EXPECT_EQ(count_in_row(1, 1, highlight), 0);
  // The label must go back to black ink, not merely lose its highlight.
  EXPECT_GT(count_in_row(1, 1, win::RGB(0, 0, 0)), 10);
}

// Three rows high with all six items open: the tree must scroll.
class ShortTreeView : public TreeView {
 protected:
  // Extends the base set-up, which must run first because it creates the tree and the items. The
  // pane then holds three of six rows, so the furthest scroll position is row 3, Seed Stock.
  void SetUp() override {
    TreeView::SetUp();
    win::MoveWindow(tree, 0, 0, 160, 3 * win::ITEM_HEIGHT, win::TRUE);
    win::SendMessageA(tree, win::TVM_EXPAND, win::TVE_EXPAND, reinterpret_cast<LPARAM>(accounts));
    win::SetFocus(tree);
    win::SendMessageA(tree, win::TVM_SELECTITEM, win::TVGN_CARET, reinterpret_cast<LPARAM>(accounts));
    pump();
    notes.clear();
  }
  HTREEITEM first_shown() { return next(win::TVGN_FIRSTVISIBLE); }
  // Finds what is drawn in a pane row by hit-testing the label area, so it follows scrolling.
  HTREEITEM at_row(int row) {
    win::TVHITTESTINFO hit{};
    hit.pt = {60, row * win::ITEM_HEIGHT + 5};
    return reinterpret_cast<HTREEITEM>(win::SendMessageA(tree, win::TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  }
  // Two pixels inside the left edge of the vertical scroll bar.
  int bar_x() { return 160 - win::GetSystemMetrics(win::SM_CXVSCROLL) + 2; }
};

TEST_F(ShortTreeView, KeysKeepTheSelectionInView) {
  // Rows: Accounts, Receipts, Disbursements, Seed Stock, sales reports, Setup.
  struct Step {
    const char* name;
    int vk;
    const char* selected;
    const char* first;
  } steps[] = {
      {"down within the page", win::VK_DOWN, "Receipts", "Accounts"},
      {"down past the last row", win::VK_DOWN, "Disbursements", "Accounts"},
      {"down scrolls one row", win::VK_DOWN, "Seed Stock", "Receipts"},
      {"end shows the last page", win::VK_END, "Setup", "Seed Stock"},
      {"page up moves a page less one row", win::VK_PRIOR, "Seed Stock", "Receipts"},
      {"home shows the top", win::VK_HOME, "Accounts", "Accounts"},
      {"page down", win::VK_NEXT, "Disbursements", "Disbursements"},
      {"page down stops at the end", win::VK_NEXT, "sales reports", "Seed Stock"},
      {"up above the first row", win::VK_UP, "Seed Stock", "Seed Stock"},
      {"up scrolls back", win::VK_UP, "Disbursements", "Disbursements"},
  };
  // The steps build on each other, so their order matters. A page moves two rows: from Accounts,
  // page down selects row 2 and scrolls it to the top. The next selects row 4, but scrolling stops
  // at row 3, the start of the last page.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    key(s.vk);
    EXPECT_EQ(text_of(next(win::TVGN_CARET)), s.selected);
    EXPECT_EQ(text_of(first_shown()), s.first);
    // The selection is on a whole row of the pane.
    win::RECT r{};
    *reinterpret_cast<HTREEITEM*>(&r) = next(win::TVGN_CARET);
    ASSERT_TRUE(win::SendMessageA(tree, win::TVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r)));
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.bottom, 3 * win::ITEM_HEIGHT);
    // Cross-checks the rectangle against the hit test: both must place the item in the same pane
    // row.
    EXPECT_EQ(at_row(r.top / win::ITEM_HEIGHT), next(win::TVGN_CARET));
  }
}

TEST_F(ShortTreeView, WheelAndBarScrollWithoutMovingTheSelection) {
  win::inject_mouse(tree, win::WM_MOUSEWHEEL, 60, 10, -120);  // a notch down: three rows
  pump();
  EXPECT_EQ(text_of(first_shown()), "Seed Stock");
  EXPECT_EQ(at_row(0), seed);
  win::inject_mouse(tree, win::WM_MOUSEWHEEL, 60, 10, -120);  // no further than the last page
  pump();
  EXPECT_EQ(text_of(first_shown()), "Seed Stock");
  // Two notches up are worth six rows, but only three are left, so the view stops at the top.
  win::inject_mouse(tree, win::WM_MOUSEWHEEL, 60, 10, 240);
  pump();
  EXPECT_EQ(text_of(first_shown()), "Accounts");

  // A press in the bar below the thumb scrolls a page; above it, back.
  win::inject_mouse(tree, win::WM_LBUTTONDOWN, bar_x(), 3 * win::ITEM_HEIGHT - 2);
  win::inject_mouse(tree, win::WM_LBUTTONUP, bar_x(), 3 * win::ITEM_HEIGHT - 2);
  pump();
  EXPECT_EQ(text_of(first_shown()), "Disbursements");
  win::inject_mouse(tree, win::WM_LBUTTONDOWN, bar_x(), 1);
  win::inject_mouse(tree, win::WM_LBUTTONUP, bar_x(), 1);
  pump();
  EXPECT_EQ(text_of(first_shown()), "Accounts");

  // The thumb dragged to the bottom shows the last page.
  win::inject_mouse(tree, win::WM_LBUTTONDOWN, bar_x(), 2);
  // The pointer ends 40 pixels below the pane, so the tree must go on following the drag outside
  // its own area.
  win::inject_mouse(tree, win::WM_MOUSEMOVE, bar_x(), 3 * win::ITEM_HEIGHT + 40);
  win::inject_mouse(tree, win::WM_LBUTTONUP, bar_x(), 3 * win::ITEM_HEIGHT + 40);
  pump();
  EXPECT_EQ(text_of(first_shown()), "Seed Stock");
  EXPECT_EQ(text_of(next(win::TVGN_CARET)), "Accounts");
  // The prefix "chang" covers both "changing" and "changed", so neither may have been sent while
  // scrolling.
  for (const std::string& n : notes) EXPECT_EQ(n.rfind("chang", 0), std::string::npos) << n;
}

TEST_F(ShortTreeView, ShowsABarOnlyWhileItsItemsDoNotFit) {
  const win::COLORREF back = win::RGB(250, 240, 200);
  win::SendMessageA(tree, win::TVM_SETBKCOLOR, 0, static_cast<LPARAM>(back));
  std::vector<uint32_t> shot(600 * 500);
  // Counts along one column, x = 158, which lies inside the bar when there is one. A full bar
  // therefore gives one pixel for each line of the pane's height.
  auto edge_pixels_unlike_back = [&] {  // in the right edge of the tree
    pump();
    EXPECT_TRUE(win::compose_window(parent, shot.data(), 600, 500, 600));
    int n = 0;
    for (int y = 0; y < 3 * win::ITEM_HEIGHT; ++y) {
      uint32_t p = shot[static_cast<size_t>(y) * 600 + 158];
      n += win::RGB(p >> 16, (p >> 8) & 0xFF, p & 0xFF) != back;
    }
    return n;
  };
  EXPECT_EQ(edge_pixels_unlike_back(), 3 * win::ITEM_HEIGHT);  // the bar: track and thumb
  // Collapsed and with Setup gone, the three items fit.
  win::inject_mouse(tree, win::WM_MOUSEWHEEL, 60, 10, -120);
  win::SendMessageA(tree, win::TVM_EXPAND, win::TVE_COLLAPSE, reinterpret_cast<LPARAM>(accounts));
  win::SendMessageA(tree, win::TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(setup));
  EXPECT_EQ(edge_pixels_unlike_back(), 0);
  EXPECT_EQ(text_of(first_shown()), "Accounts");  // nothing is left scrolled away
}

}  // namespace
