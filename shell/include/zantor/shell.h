// The main program: its entry routine, made of start-up and the main loop,
// for the executable and for tests that run the shell on a thread of their
// own.
#pragma once
#include <cstdint>
#include <win/types.h>
#include <zan/exports.h>
#include <zan/records.h>

namespace zantor {

// The entry routine: start-up, then the main loop; once the loop has ended,
// it waits for the session threads to end. The command line and the show
// state are not read. Returns the wParam of the last message taken from the
// queue, or 0 when a fault ended it.
ZAN_API int64_t win_main(win::HINSTANCE instance, win::HINSTANCE previous, const char* command_line,
                         int show);

// Start-up alone, on the thread that becomes the GUI thread: GBL prepared,
// the classes, the frame, its MDI client and the two base screen windows.
// False when a fault abandoned it.
ZAN_API bool start_up(win::HINSTANCE instance, win::HINSTANCE previous);
// The main loop alone, until GBL.run_state is APP_END_LOOP with the queue
// empty; returns the wParam of the last message taken.
ZAN_API int64_t main_loop();

// Whether start-up starts the idle thread (on unless turned off): the test
// GUI thread turns it off unless a test asks for it, since the thread moves a
// test's clock on with every turn.
ZAN_API void set_idle_thread(bool on);

// Forgets that the exchange and pipe-server threads have run, which each do
// once per process, as at the start of a new process. For tests, whose every
// case starts afresh; no such thread may be running.
ZAN_API void reset_service_threads();

// The GUI thread's trace record (reached through the trace slot only).
ZAN_API const TRACE_REC* gui_trace();

// The session thread's PWS (null before the thread starts).
ZAN_API PWS* session_pws();

// The two window procedures: the frame ("MXD") and the screen windows
// ("APP_WINDOW").
ZAN_API win::LRESULT frame_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l);
ZAN_API win::LRESULT screen_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l);

}  // namespace zantor
