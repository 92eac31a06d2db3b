// The main program's own state and the helpers its parts share.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <win/dialogs.h>
#include <win/types.h>
#include <zan/records.h>

namespace win {
struct NMHDR;
}
namespace zan {
class Trace;
}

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

// The captions of screens opened from the menus (captions.cpp).
// GBL.next_title becomes `title` for the screen `screen` (empty: for the
// next screen whose window is made).
void give_title(const char* screen, const char* title);
// The step that gave the caption opened nothing: it is taken back.
void drop_title();
// Window creation: the caption becomes p's title when it is meant for p.
void take_title(PWS* p);
// Opens a screen by name as the frame's menu does, with `title` (null: none)
// as its caption; a screen that is not defined is named in a message.
void open_screen(PWS* p, const char* name, const char* title);
// Opens the menu tree's entry `value` with its text as the caption, as
// scrn_open_entry does; an entry whose screen is not defined is named in a
// message.
void open_tree_entry(uint64_t value, const char* title);
// The frame's caption set to the program's title (session thread, once the
// session has its user and database).
void set_frame_title();
// "Screen NAME is not in the libraries", shown and logged.
void say_missing_screen(const char* name);
// A menu command's library cannot be loaded: named in a message, shown and
// logged (nothing while the late imports are intercepted).
void say_missing_library(const char* library);
// The session thread's body.
win::DWORD session_thread(void* param);
// Starts a session thread (with GBL) and keeps its handle, so that the
// program can wait for it: its last step follows the end of the main loop.
void start_session_thread(GBL* g);
// Waits until every session thread started so far has ended.
void wait_for_session_threads();
// The session thread's exit: the busy screens asked to quit (false when one
// cancelled the exit), the screens closed and waiting threads woken, and the
// program started again.
bool close_busy_screens(GBL* g);
void close_screens(GBL* g, PWS* session, zan::Trace& trace);
void restart_program();
// True for a path whose file name is "ZANTOR.EXE", case ignored.
bool program_file(const char* path);
// Starts a thread whose handle is closed at once.
void start_thread(win::DWORD (*body)(void*), void* param);

}  // namespace zantor

namespace zantor {
// The service threads (services.cpp): the exchange thread with the database
// of `p` made current, the printer-setup thread with `p`, pipe server 1 or 2.
void start_exchange(PWS* p);
void start_printer_setup(PWS* p);
void start_pipe_server(int which);
// Serves at most one thread-start request of GBL.sys_flags, clearing its
// bit: true when one was served.
bool serve_thread_request(PWS* p);
// Disconnects the exchange pipe.
void pipe_disconnect();
// The idle thread's body (idle.cpp), started with GBL and the event it sets
// once it is registered; and whether start-up starts it (set_idle_thread).
struct IdleStart {
  GBL* g;
  win::HANDLE ready;
};
win::DWORD idle_thread(void* param);
bool idle_thread_at_start();
// The loop's end: waits (at most 5 seconds) until the idle thread has left
// its turns, which end with the loop.
void end_idle();
// Milliseconds since 1970 by the calendar clock, and the same modulo 2^32.
uint64_t calendar_ms();
uint32_t now_ms();
}  // namespace zantor

namespace zantor {
// Opens the task screen "TASK" as a child of the current screen.
void open_task_screen(PWS* p);
}  // namespace zantor

namespace zantor {

// The shell's window state (GUI thread, except where noted).
struct Shell {
  win::HWND last_active = nullptr;  // the screen window last created, raised or docked
  uint16_t creating_kind = 0;       // PWS.kind of the screen whose window is being made
  bool creating = false;            // command 200 is making a screen window
  uint32_t child_style = 0;         // the style of the first screen window made
  int32_t cascade_x = 0, cascade_y = -30;
  int16_t tree_focus = 0;  // 0 a screen, 1 upper, 2 middle, 3 lower pane
  win::HFONT tree_font = nullptr;
  int16_t docked_now = 0;
  win::HWND docked_window = nullptr;
  int32_t tree_width = 0;  // read by other threads
  int32_t pane_height1 = 0, pane_height2 = 0;
  double pane_ratio1 = 0, pane_ratio2 = 0;
  int16_t painting = 0;
  win::HWND sizing_window = nullptr;
  int16_t type_find_hit = 0, type_find_wrapped = 0;
  int16_t pane_drag = 0;
  int32_t drag_x = 0, drag_y = 0;
};
extern Shell shell;
// The PWS the repaint thread lays out next (any thread).
extern PWS* repaint_target;

constexpr uint32_t kOverlappedBits = 0x00CF0000;

constexpr int kSplitterSize = 6;
// Modifier bits of a key code's shift state.
constexpr uint16_t MOD_CTRL = 1, MOD_SHIFT = 2, MOD_ALT = 4, MOD_ALONE = 8, MOD_HOTKEY = 0x10, MOD_ENTRY = 0x20;
// True while the key is held down; the modifier bits of the keys held now.
bool key_held(int virtual_key);
uint16_t modifier_bits();

template <class T>
std::atomic_ref<T> shared_word(T& word) {
  return std::atomic_ref<T>(word);
}
// A word other threads read, written only when it changes.
template <class T>
void put_word(T& word, T value) {
  if (shared_word(word).load() != value) shared_word(word).store(value);
}
// A slot of GBL.panes (the menu library fills them from another thread).
inline win::HWND pane(GBL* g, int i) { return shared_word(g->panes[i]).load(); }
// The flag-word helpers of zan/flags.h.
using zan::clear_bits;
using zan::clear_flag;
using zan::has_flag;
using zan::load_word;
using zan::set_bits;
using zan::set_flag;
using zan::test_bits;

// The PWS a window carries as user data.
PWS* user_pws(win::HWND h);
// The PWS a screen window carries, its use count raised under
// GBL.screen_lock (the screen library frees it only once that is 0 again);
// null for a window without one or one whose PWS the screen library no
// longer lists (it is being freed). let_go lowers the count again.
PWS* hold_screen(GBL* g, win::HWND h);
void let_go(GBL* g, PWS* p);
// Help > About (about.cpp): the box with the program's name, its version,
// the company of `database` and the data folder, closed with OK; and its text.
void show_about(PWS* p);
std::string about_text(uint16_t database);
// True for a screen whose name is `name`, case ignored.
bool named(const PWS* p, const char* name);
// Window commands 203 to 212, 256 and 265, and the menu codes a screen
// window accepts: false for any other code.
bool window_command(win::HWND h, PWS* p, uint16_t code, win::LPARAM l, win::LRESULT* answer);
// SC_MINIMIZE, SC_MAXIMIZE and SC_RESTORE of a screen window: false when the
// default processing is to follow.
bool screen_syscommand(win::HWND h, PWS* p, win::WPARAM sc);
// After a minimise or a destruction: another screen docked or raised, else
// the focus to the upper pane.
void activate_another(PWS* p);
// Docks a screen beside the menu tree (command 203).
void dock(win::HWND h, PWS* p);
// The close request of a screen window (WM_CLOSE, menu code 109).
win::LRESULT close_request(PWS* p, win::HWND h);
// Frame command 265 on a screen: the small size.
void small_size(PWS* p);
// The mouse commands of their own library.
void mouse_command(uint16_t code);
// Hands a screen to the repaint thread (F9_RELAYOUT set until it is laid
// out); forget_repaint takes back one whose window is going.
void hand_to_repaint(PWS* p);
void forget_repaint(PWS* p);
// The loop's end: nothing more is laid out, and the layout under way ends.
void end_repaints();
// The repaint thread's body.
win::DWORD repaint_thread(void* param);
// The MDI client's client size.
win::RECT mdi_client_size();
// The left column laid out from tree_width and the pane heights.
void lay_out_column();
// WM_NOTIFY from a menu-tree pane: false when it came from none.
bool pane_notify(const win::NMHDR* n, win::LRESULT* answer);
// The splitters' drags and sizes: false for another window or message.
bool splitter_message(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l, win::LRESULT* answer);
// WM_SIZING of a screen window (`r` the dragged window rectangle).
void screen_sizing(win::HWND h, PWS* p, win::WPARAM edge, win::RECT* r);
// What the repaint thread is started with: its event, and the event it
// sets once it is registered.
struct RepaintStart {
  win::HANDLE event;
  win::HANDLE ready;
};

}  // namespace zantor

namespace zantor {
// Window commands besides those every library knows.
constexpr uint16_t APPCMD_DOCK = 203;
constexpr uint16_t APPCMD_CARET = 204;  // lParam the caret's place, negative to hide it
constexpr uint16_t APPCMD_HIDDEN_WINDOW = 205;
constexpr uint16_t APPCMD_SET_CURSOR = 207;  // lParam the cursor
constexpr uint16_t APPCMD_TASK_SCREEN = 208;
constexpr uint16_t APPCMD_FOCUS_TREE = 209;
constexpr uint16_t APPCMD_MINIMIZE = 210;
constexpr uint16_t APPCMD_RESTORE_ONLY = 211;
constexpr uint16_t APPCMD_DESTROY_CARET = 212;
constexpr uint16_t APPCMD_AUTOENTRY = 256;
constexpr uint16_t APPCMD_SMALL_SIZE = 265;
}  // namespace zantor

namespace zantor {
// The docked frame: the caption buttons drawn (1) or their strip erased (0).
void paint_caption_buttons(int draw);
// The frame's messages about docked screens, the caption buttons and the
// drags: false when the frame's own processing is to follow.
bool docked_frame_message(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l, win::LRESULT* answer);
// One step of a pane drag (cursor and left button as they are now).
void pane_drag_step();
// DRAG_POPUP: one step of dragging or sizing the frameless pop-up `h`; 1
// when the window moved.
int16_t drag_popup(win::HWND h);
// The splitters painted in the shades of GBL.pane_color.
void paint_pane_borders();
}  // namespace zantor
