// The main program's own state and the helpers its parts share.
#pragma once
#include <cstdint>
#include <win/types.h>
#include <zan/records.h>

namespace zantor {

// GBL, fetched once.
GBL* gbl();

// The latest enumeration of the MDI client's children: at most 499 handles
// followed by a 0, and their count.
constexpr int kChildMax = 499;
struct ChildList {
  win::HWND windows[kChildMax + 1];
  uint16_t count;
};

// Enumerates the MDI client's children into `out` (the caller's own list)
// and, once complete, copies it into the shared list under child_list_lock.
void enumerate_children(ChildList& out);
// The same over the children of `parent`.
void enumerate_children(ChildList& out, win::HWND parent);
// A copy of the shared list as the latest complete enumeration left it.
void latest_children(ChildList& out);
uint16_t latest_child_count();

// True for the windows that are not screens: the MDI client, the first base
// window, the three panes and the three splitters.
bool fixed_window(const GBL* g, win::HWND h);

// The PWS a window call acts on: the given one, else the window's user
// data, else the calling thread's current PWS.
PWS* window_pws(win::HWND h, PWS* given);

// change_caret's work, for the callers that already know a change is pending.
void carry_out_caret();

}  // namespace zantor

namespace zantor {

// The window geometry, read from and saved to "DIMENSIONS" (GUI thread).
struct Geometry {
  int16_t frame_left, frame_top;
  int32_t frame_width, frame_height;
  uint16_t frame_maximized;
  int32_t screen_width, screen_height;
  uint16_t screens_docked;
};
extern Geometry geo;
extern int32_t largest_monitor_width, largest_monitor_height;
extern win::HANDLE repaint_event;
extern win::HBRUSH caption_brush;
extern win::HCURSOR cursor_split_ew, cursor_split_ns;
extern win::HMENU frame_menu;
extern int16_t closing_flag;
extern uint32_t task_tick;

constexpr int kDesignWidth = 800, kDesignHeight = 550;
constexpr int kFirstChildId = 1001;

// Writes the geometry to "DIMENSIONS" (only while the frame exists).
void save_geometry();
// Registers the menu resource "MXD".
void add_frame_menu();
// The frame's PWS: its user data, else the calling thread's current PWS.
PWS* frame_pws(win::HWND frame);
// An exit request (File > Exit, the close box): false when swallowed.
void exit_request(PWS* p);
// Opens a screen by name as the frame's menu does.
void open_screen(PWS* p, const char* name, const char* title);
// The session thread's body.
win::DWORD session_thread(void* param);
// Starts a thread whose handle is closed at once.
void start_thread(win::DWORD (*body)(void*), void* param);

}  // namespace zantor

namespace zantor {
// Opens the task screen "TASK" as a child of the current screen.
void open_task_screen(PWS* p);
}  // namespace zantor
