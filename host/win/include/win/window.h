// Window classes and windows: creation and destruction, the window's data,
// position and state, focus and activation, update regions, finding and
// enumerating windows.
//
// Geometry: a top-level window's rectangle is in screen coordinates, a child's
// in its parent's client coordinates. The non-client frame follows the
// window's current style (the fixed metrics of <win/system.h>): a thick frame
// is 8 pixels on each side, a dialog frame 3, a border 1, a caption 23 pixels
// high, a menu bar 20, a client edge 2 more on each side. A minimised window
// has an empty client area.
//
// Focus and activation are one state for the whole process (Windows keeps
// them per thread); the messages that go with them are sent to the windows'
// own threads. SetFocus on a window of an inactive top-level window activates
// that window first (WM_ACTIVATE). Windows are those of this process only:
// FindWindowA does not see other processes' windows.
//
// Painting: a window's update region is kept as its bounding rectangle, and
// InvalidateRect marks the window itself, not its children. BeginPaint
// returns a DC of the window (<win/gdi.h>) that reaches only the paint
// rectangle, after sending WM_ERASEBKGND when erasing was asked for;
// DefWindowProc answers that by filling the client area with the class
// background brush (none: nothing, and fErase stays TRUE).
#pragma once
#include <win/message.h>

namespace win {

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_DBLCLKS = 0x0008;
constexpr UINT CS_OWNDC = 0x0020;

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

struct WNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
  HICON hIconSm;
};

// Class names compare without regard to case. "MDICLIENT" and
// "SysTreeView32" are built in. A class menu name is loaded with LoadMenuA for
// every top-level window of the class made without a menu of its own.
WIN_API ATOM RegisterClassA(const WNDCLASSA* wc);
WIN_API ATOM RegisterClassExA(const WNDCLASSEXA* wc);

// Window styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
constexpr DWORD WS_MAXIMIZE = 0x01000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_DLGFRAME = 0x00400000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr DWORD WS_EX_TOPMOST = 0x00000008;
constexpr DWORD WS_EX_MDICHILD = 0x00000040;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

struct CREATESTRUCTA {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  const char* lpszName;
  const char* lpszClass;
  DWORD dwExStyle;
};

// Creation sends WM_NCCREATE, WM_CREATE (the CREATESTRUCTA as lParam; -1
// refuses), then WM_SIZE and WM_MOVE. For a child, `menu` is its id.
WIN_API HWND CreateWindowExA(DWORD ex_style, const char* class_name, const char* title,
                             DWORD style, int x, int y, int width, int height, HWND parent,
                             HMENU menu, HINSTANCE instance, void* param);
inline HWND CreateWindowA(const char* class_name, const char* title, DWORD style, int x, int y,
                          int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                          void* param) {
  return CreateWindowExA(0, class_name, title, style, x, y, width, height, parent, menu, instance,
                         param);
}
// Only the owner thread destroys a window. WM_DESTROY goes to the window and
// then its descendants, WM_NCDESTROY to the descendants first. The window's
// timers, caret, menu and queued messages go with it; a focus or activation
// it held becomes null without further messages.
WIN_API BOOL DestroyWindow(HWND hwnd);
WIN_API BOOL IsWindow(HWND hwnd);
WIN_API BOOL IsWindowVisible(HWND hwnd);
WIN_API BOOL IsIconic(HWND hwnd);
WIN_API BOOL IsZoomed(HWND hwnd);
WIN_API HWND GetParent(HWND hwnd);
WIN_API HWND GetDesktopWindow();
WIN_API DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id);

// The default window procedure: WM_NCCREATE and WM_QUERYENDSESSION answer
// TRUE; WM_CLOSE destroys the window; WM_PAINT validates it (BeginPaint and
// EndPaint); WM_ERASEBKGND fills with the class brush; WM_SETTEXT,
// WM_GETTEXT and WM_GETTEXTLENGTH keep the title; WM_SYSCOMMAND minimises,
// maximises, restores or closes (WM_CLOSE); WM_NCHITTEST answers HTCLIENT,
// HTCAPTION, HTBORDER or HTNOWHERE; WM_SETCURSOR asks the parent first, then
// sets the class cursor over the client area; WM_ACTIVATE gives the window the
// focus unless it holds it already. Everything else answers 0.
WIN_API LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Window data. An index of 0 or more reaches the class's extra bytes
// (cbWndExtra, zero in a new window): the pointer-sized forms read and write
// 8 bytes at offsets 0 to cbWndExtra - 8, the 32-bit forms 4 bytes at offsets
// 0 to cbWndExtra - 4. Set returns the value before. Any other index fails
// with 0 and ERROR_INVALID_INDEX. RegisterClass refuses a negative cbWndExtra
// (ERROR_INVALID_PARAMETER).
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_HINSTANCE = -6;
constexpr int GWLP_ID = -12;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
WIN_API LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
WIN_API LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
WIN_API LONG GetWindowLongA(HWND hwnd, int index);
WIN_API LONG SetWindowLongA(HWND hwnd, int index, LONG value);
// On a window of the calling thread these send WM_SETTEXT / WM_GETTEXT; on
// another thread's window they read and write the title directly.
WIN_API BOOL SetWindowTextA(HWND hwnd, const char* text);
WIN_API int GetWindowTextA(HWND hwnd, char* out, int size);
WIN_API int GetWindowTextLengthA(HWND hwnd);

// Position and state. Changes of position send WM_MOVE, changes of size
// WM_SIZE (first), to the window's thread; a size change invalidates the
// window unless asked not to redraw. ShowWindow sends WM_SHOWWINDOW when the
// window's visibility changes. Neither call activates or focuses a window.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
WIN_API BOOL ShowWindow(HWND hwnd, int command);
WIN_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);

inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOREDRAW = 0x0008;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_FRAMECHANGED = 0x0020;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;
constexpr UINT SWP_NOOWNERZORDER = 0x0200;
WIN_API BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int width, int height,
                          UINT flags);
WIN_API BOOL BringWindowToTop(HWND hwnd);
WIN_API BOOL GetWindowRect(HWND hwnd, RECT* out);  // screen coordinates
WIN_API BOOL GetClientRect(HWND hwnd, RECT* out);  // (0, 0, width, height)
WIN_API BOOL ClientToScreen(HWND hwnd, POINT* point);
WIN_API BOOL ScreenToClient(HWND hwnd, POINT* point);
// Maps points from the client area of `from` to that of `to` (null: the
// screen); returns the x offset in its low word and the y offset in its high.
WIN_API int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count);
WIN_API BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD ex_style);

// Focus and activation.
WIN_API HWND SetFocus(HWND hwnd);
WIN_API HWND GetFocus();
WIN_API HWND SetActiveWindow(HWND hwnd);
WIN_API HWND GetActiveWindow();

// Update regions and painting.
struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};
WIN_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
WIN_API BOOL ValidateRect(HWND hwnd, const RECT* rect);
WIN_API BOOL GetUpdateRect(HWND hwnd, RECT* out, BOOL erase);
WIN_API BOOL UpdateWindow(HWND hwnd);
WIN_API HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
WIN_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);

// Finding windows. FindWindowA looks among top-level windows; class and title
// compare without regard to case, a null one matches any.
WIN_API HWND FindWindowA(const char* class_name, const char* title);
// Every descendant of `parent` (null: the top-level windows), each window
// followed by its own descendants, children in Z order (top first; a new
// window starts on top). The callback returns FALSE to stop.
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
WIN_API BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam);
// The window at a screen point: the topmost visible top-level window there,
// then down through its visible, enabled children whose place holds the
// point inside their parent's client area. Null where there is none.
WIN_API HWND WindowFromPoint(POINT point);
// The child of `parent` whose place holds `point` (the parent's client
// coordinates), topmost first, skipping what the flags say; `parent` itself
// when the point is in it but in no such child; null outside it.
constexpr UINT CWP_ALL = 0x0000;
constexpr UINT CWP_SKIPINVISIBLE = 0x0001;
constexpr UINT CWP_SKIPDISABLED = 0x0002;
constexpr UINT CWP_SKIPTRANSPARENT = 0x0004;
WIN_API HWND ChildWindowFromPointEx(HWND parent, POINT point, UINT flags);

// The mouse capture (one for the process): while a window holds it, the
// pointer's messages go to it wherever the pointer is (inject_pointer).
// Taking or giving it up sends WM_CAPTURECHANGED (lParam: the new holder) to
// the window that loses it. It goes with its window without a message.
WIN_API HWND SetCapture(HWND hwnd);  // returns the previous holder
WIN_API BOOL ReleaseCapture();
WIN_API HWND GetCapture();

}  // namespace win
