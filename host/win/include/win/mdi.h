// The multiple-document interface: the built-in "MDICLIENT" window class and
// the default procedures of frame and child windows.
//
// The client keeps its children in creation order and one of them active. A
// child made through WM_MDICREATE gets the overlapped-window style bits, the
// id first-child-id + n and becomes the active child: the child losing
// activation and the one gaining it each get WM_MDIACTIVATE (wParam the window
// losing it, lParam the one gaining it), then the new child comes to the top
// and gets the focus. Destroying the active child activates the topmost of the
// others. Maximised children fill the client; restoring brings back their
// rectangle. Ids are not renumbered when a child goes, and WM_MDINEXT moves
// in creation order.
#pragma once
#include <win/window.h>

namespace win {

struct CLIENTCREATESTRUCT {
  HANDLE hWindowMenu;
  UINT idFirstChild;
};

struct MDICREATESTRUCTA {
  const char* szClass;
  const char* szTitle;
  HANDLE hOwner;
  int x;
  int y;
  int cx;
  int cy;
  DWORD style;
  LPARAM lParam;
};

// The client answers WM_MDICREATE (lParam a MDICREATESTRUCTA*; the new window
// or null), WM_MDIDESTROY, WM_MDIACTIVATE, WM_MDIGETACTIVE (lParam an optional
// BOOL* told whether it is maximised), WM_MDINEXT (lParam non-zero: the
// previous child), WM_MDIRESTORE and WM_MDIMAXIMIZE. A new child's
// CREATESTRUCTA carries the MDICREATESTRUCTA as its creation parameter.
//
// DefFrameProcA: WM_SIZE fits the client into the frame's client area,
// WM_SETFOCUS passes the focus to the client, WM_COMMAND with a child's id
// activates that child; everything else goes to DefWindowProcA.
WIN_API LRESULT DefFrameProcA(HWND hwnd, HWND client, UINT message, WPARAM wparam, LPARAM lparam);
// DefMDIChildProcA: WM_SETFOCUS and WM_CHILDACTIVATE activate the child,
// WM_CLOSE destroys it through the client, WM_SYSCOMMAND minimises,
// maximises, restores, closes or moves on to the next child; everything else
// goes to DefWindowProcA.
WIN_API LRESULT DefMDIChildProcA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Ctrl+F4 closes the active child and Ctrl+F6 activates the next one; TRUE
// when the message was such a key and was used.
WIN_API BOOL TranslateMDISysAccel(HWND client, const MSG* msg);

}  // namespace win
