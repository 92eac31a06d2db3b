// The tree-view control: the built-in window class "SysTreeView32". Items
// have a text, a value (lParam), a state and children; the control tells its
// parent what happens through WM_NOTIFY (wParam the control's id, lParam the
// notification record). Items are laid out one per row, ITEM_HEIGHT pixels
// high and indented INDENT pixels per level, from the top of the client area.
// The control draws them in its font (WM_SETFONT) on its background colour:
// left of each text, in its level's column, the lines to its parent and
// siblings (TVS_HASLINES) and an expand button for an item with children
// (TVS_HASBUTTONS); the selected text is highlighted while the control has
// the focus, or in grey without it under TVS_SHOWSELALWAYS.
//
// What the user does (through injected input) and what the parent hears:
// - the control gets or loses the focus: NM_SETFOCUS / NM_KILLFOCUS;
// - a key goes down: TVN_KEYDOWN first; then Up, Down, Home and End move the
//   selection (by keyboard), Left collapses or goes to the parent, Right
//   expands or goes to the first child, Enter gives NM_RETURN;
// - a character: unless the parent answered its TVN_KEYDOWN with non-zero,
//   the control searches the visible items after the selection (wrapping once)
//   for one whose text begins with the character, case ignored, and selects it
//   (by keyboard);
// - the left button goes down: the control takes the focus; it goes up over
//   an item: NM_CLICK, and unless the parent answers non-zero, that item is
//   selected (by mouse); a double click gives NM_DBLCLK and toggles the
//   item's expansion; the right button gives NM_RCLICK.
// Every selection change asks first with TVN_SELCHANGINGA (a non-zero answer
// refuses it) and reports after with TVN_SELCHANGEDA; TVM_SELECTITEM changes
// it "by unknown cause". TVM_EXPAND and TVM_DELETEITEM send nothing; deleting
// the selected item leaves none selected. Item texts are stored (no text
// call-backs).
#pragma once
#include <win/window.h>

namespace win {

inline const char* const WC_TREEVIEWA = "SysTreeView32";

constexpr DWORD TVS_HASBUTTONS = 0x0001;
constexpr DWORD TVS_HASLINES = 0x0002;
constexpr DWORD TVS_LINESATROOT = 0x0004;
constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;

constexpr int ITEM_HEIGHT = 18;
constexpr int INDENT = 19;

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};

constexpr UINT NM_CLICK = static_cast<UINT>(-2);
constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);
constexpr UINT NM_RETURN = static_cast<UINT>(-4);
constexpr UINT NM_RCLICK = static_cast<UINT>(-5);
constexpr UINT NM_SETFOCUS = static_cast<UINT>(-7);
constexpr UINT NM_KILLFOCUS = static_cast<UINT>(-8);
constexpr UINT TVN_SELCHANGINGA = static_cast<UINT>(-401);
constexpr UINT TVN_SELCHANGEDA = static_cast<UINT>(-402);
constexpr UINT TVN_KEYDOWN = static_cast<UINT>(-412);

inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x10000));
inline const HTREEITEM TVI_FIRST = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFF));
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFE));
inline const HTREEITEM TVI_SORT = reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFD));

constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVIF_IMAGE = 0x0002;
constexpr UINT TVIF_PARAM = 0x0004;
constexpr UINT TVIF_STATE = 0x0008;
constexpr UINT TVIF_HANDLE = 0x0010;
constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
constexpr UINT TVIF_CHILDREN = 0x0040;
constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_EXPANDED = 0x0020;

struct TVITEMA {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  char* pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
};

struct TVINSERTSTRUCTA {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  TVITEMA item;
};

constexpr UINT TVC_UNKNOWN = 0;
constexpr UINT TVC_BYMOUSE = 1;
constexpr UINT TVC_BYKEYBOARD = 2;

struct NMTREEVIEWA {
  NMHDR hdr;
  UINT action;
  TVITEMA itemOld;
  TVITEMA itemNew;
  POINT ptDrag;
};

struct NMTVKEYDOWN {
  NMHDR hdr;
  WORD wVKey;
  UINT flags;
};

struct TVHITTESTINFO {
  POINT pt;
  UINT flags;
  HTREEITEM hItem;
};
constexpr UINT TVHT_NOWHERE = 0x0001;
constexpr UINT TVHT_ONITEMLABEL = 0x0004;
constexpr UINT TVHT_ONITEMINDENT = 0x0008;
constexpr UINT TVHT_ONITEMBUTTON = 0x0010;
constexpr UINT TVHT_BELOW = 0x0200;

// Messages.
constexpr UINT TVM_INSERTITEMA = 0x1100;   // lParam TVINSERTSTRUCTA*; the new item
constexpr UINT TVM_DELETEITEM = 0x1101;    // lParam the item (TVI_ROOT: all)
constexpr UINT TVM_EXPAND = 0x1102;        // wParam TVE_*, lParam the item
constexpr UINT TVM_GETITEMRECT = 0x1104;   // wParam text only, lParam RECT* holding the item
constexpr UINT TVM_GETCOUNT = 0x1105;
constexpr UINT TVM_GETNEXTITEM = 0x110A;   // wParam TVGN_*, lParam the item
constexpr UINT TVM_SELECTITEM = 0x110B;    // wParam TVGN_CARET, lParam the item (null: none)
constexpr UINT TVM_GETITEMA = 0x110C;      // lParam TVITEMA*
constexpr UINT TVM_SETITEMA = 0x110D;      // lParam TVITEMA*
constexpr UINT TVM_HITTEST = 0x1111;       // lParam TVHITTESTINFO*; the item
constexpr UINT TVM_ENSUREVISIBLE = 0x1114;
constexpr UINT TVM_SETBKCOLOR = 0x111D;    // lParam the colour; the previous one
constexpr UINT TVM_GETBKCOLOR = 0x111F;

constexpr WPARAM TVE_COLLAPSE = 0x0001;
constexpr WPARAM TVE_EXPAND = 0x0002;
constexpr WPARAM TVE_TOGGLE = 0x0003;

constexpr WPARAM TVGN_ROOT = 0x0000;
constexpr WPARAM TVGN_NEXT = 0x0001;
constexpr WPARAM TVGN_PREVIOUS = 0x0002;
constexpr WPARAM TVGN_PARENT = 0x0003;
constexpr WPARAM TVGN_CHILD = 0x0004;
constexpr WPARAM TVGN_FIRSTVISIBLE = 0x0005;
constexpr WPARAM TVGN_NEXTVISIBLE = 0x0006;
constexpr WPARAM TVGN_PREVIOUSVISIBLE = 0x0007;
constexpr WPARAM TVGN_CARET = 0x0009;
constexpr WPARAM TVGN_LASTVISIBLE = 0x000A;

}  // namespace win
