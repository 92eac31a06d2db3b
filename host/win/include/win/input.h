// Keyboard state, carets, cursors and icons, and the injection of keyboard
// and mouse input for tests.
//
// There is no real keyboard or mouse: input enters only through the inject_*
// hooks below. An injected event changes the asynchronous key state at once
// (GetAsyncKeyState) and is queued as an input message for the thread of the
// window it goes to; the thread's own key state (GetKeyState) becomes the
// state the event left once the thread takes that message.
#pragma once
#include <string>
#include <win/kernel.h>
#include <win/message.h>

namespace win {

// Virtual keys (US keyboard).
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_PAUSE = 0x13;
constexpr int VK_CAPITAL = 0x14;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_NUMPAD0 = 0x60;
constexpr int VK_NUMPAD9 = 0x69;
constexpr int VK_MULTIPLY = 0x6A;
constexpr int VK_ADD = 0x6B;
constexpr int VK_SEPARATOR = 0x6C;
constexpr int VK_SUBTRACT = 0x6D;
constexpr int VK_DECIMAL = 0x6E;
constexpr int VK_DIVIDE = 0x6F;
constexpr int VK_F1 = 0x70;
constexpr int VK_F2 = 0x71;
constexpr int VK_F3 = 0x72;
constexpr int VK_F4 = 0x73;
constexpr int VK_F5 = 0x74;
constexpr int VK_F6 = 0x75;
constexpr int VK_F7 = 0x76;
constexpr int VK_F8 = 0x77;
constexpr int VK_F9 = 0x78;
constexpr int VK_F10 = 0x79;
constexpr int VK_F11 = 0x7A;
constexpr int VK_F12 = 0x7B;
constexpr int VK_F16 = 0x7F;
constexpr int VK_NUMLOCK = 0x90;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;
constexpr int VK_OEM_1 = 0xBA;       // ;:
constexpr int VK_OEM_PLUS = 0xBB;    // =+
constexpr int VK_OEM_COMMA = 0xBC;   // ,<
constexpr int VK_OEM_MINUS = 0xBD;   // -_
constexpr int VK_OEM_PERIOD = 0xBE;  // .>
constexpr int VK_OEM_2 = 0xBF;       // /?
constexpr int VK_OEM_3 = 0xC0;       // `~
constexpr int VK_OEM_4 = 0xDB;       // [{
constexpr int VK_OEM_5 = 0xDC;       // \|
constexpr int VK_OEM_6 = 0xDD;       // ]}
constexpr int VK_OEM_7 = 0xDE;       // '"

// The calling thread's key state as of the input message it took last (bit
// 15: down; bit 0: toggled); before it has taken any, the current state.
WIN_API SHORT GetKeyState(int virtual_key);

// Carets: each thread has at most one. A new caret starts hidden; hiding is
// counted, so every HideCaret needs a ShowCaret before the caret shows again.
// The calls fail on a thread without a caret, or when `hwnd` is given and is
// not the caret's window.
WIN_API BOOL CreateCaret(HWND hwnd, void* bitmap, int width, int height);
WIN_API BOOL DestroyCaret();
WIN_API BOOL SetCaretPos(int x, int y);
WIN_API BOOL GetCaretPos(POINT* point);
WIN_API BOOL ShowCaret(HWND hwnd);
WIN_API BOOL HideCaret(HWND hwnd);

// Cursors and icons: a handle per resource name or number, the same for
// every load; the pictures are not part of this layer.
inline const char* const IDC_ARROW = MAKEINTRESOURCEA(32512);
inline const char* const IDC_IBEAM = MAKEINTRESOURCEA(32513);
inline const char* const IDC_WAIT = MAKEINTRESOURCEA(32514);
inline const char* const IDC_SIZENWSE = MAKEINTRESOURCEA(32642);
inline const char* const IDC_SIZENESW = MAKEINTRESOURCEA(32643);
inline const char* const IDC_SIZEWE = MAKEINTRESOURCEA(32644);
inline const char* const IDC_SIZENS = MAKEINTRESOURCEA(32645);
inline const char* const IDC_SIZEALL = MAKEINTRESOURCEA(32646);
inline const char* const IDC_HAND = MAKEINTRESOURCEA(32649);
inline const char* const IDI_APPLICATION = MAKEINTRESOURCEA(32512);
WIN_API HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
WIN_API HICON LoadIconA(HINSTANCE instance, const char* name);
WIN_API BOOL DestroyIcon(HICON icon);
WIN_API HCURSOR SetCursor(HCURSOR cursor);  // returns the previous cursor
WIN_API HCURSOR GetCursor();
WIN_API BOOL GetCursorPos(POINT* point);

// --- host hooks (not Windows calls) ----------------------------------------

// A key goes down or up: WM_KEYDOWN / WM_KEYUP to the focus window (else the
// active window), WM_SYSKEYDOWN / WM_SYSKEYUP while Alt is down or for F10.
// Shift, Ctrl and Alt keep their left-hand keys in step. False when no window
// takes keys.
WIN_API bool inject_key(int virtual_key, bool down);
// Types text as key presses (down and up, with Shift where the character
// needs it) on a US keyboard: letters, digits, the printable characters,
// blank, "\r" or "\n" (Enter), "\t", "\b" and Esc (27). False at the first
// character it cannot type or when no window takes keys.
WIN_API bool inject_text(const std::string& text);
// A mouse message for `hwnd`: client messages take client coordinates,
// WM_MOUSEWHEEL takes the wheel delta in `data`, the WM_NC* messages the
// hit-test code in `data`. Button messages change the button's key state; the
// cursor moves to the point.
WIN_API bool inject_mouse(HWND hwnd, UINT message, int x, int y, int data = 0);

// The pointer at screen point (x, y), as a mouse gives it: WM_MOUSEMOVE, a
// button going down or up (WM_LBUTTONDOWN to WM_MBUTTONUP) or WM_MOUSEWHEEL
// (`data`: the delta, to the focus window). It goes to the capture window
// when one holds it (client coordinates, also outside it), else to the window
// under the point (WindowFromPoint): in its client area as the client
// message, elsewhere as the WM_NC* one with the code it answers to
// WM_NCHITTEST. A second press of the same button on the same window within
// GetDoubleClickTime of the first and inside the SM_CXDOUBLECLK x
// SM_CYDOUBLECLK box centred on it is a double click (WM_xBUTTONDBLCLK) when
// the window's class has CS_DBLCLKS; a third press starts again. False when
// no window takes it.
WIN_API bool inject_pointer(UINT message, int x, int y, int data = 0);

// The caret of whichever thread has one on `hwnd`.
struct CaretInfo {
  HWND hwnd;
  int width;
  int height;
  POINT pos;
  bool visible;
};
WIN_API bool caret_on(HWND hwnd, CaretInfo* out);

}  // namespace win
