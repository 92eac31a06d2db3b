// The main program's GUI thread for tests: a thread that runs the shell's
// start-up and main loop (zantor.so).
//
// Before start-up the thread writes "DIMENSIONS" so that the frame's MDI
// client is the size asked for (by default the frame is 1100 x 800), in the
// test's registry root (ZAN_REGISTRY_DIR; a temporary one for the thread's
// life when the test named none), and sets GBL.session_state to 2, so that
// the first screen window starts no session. ShellStart asks for the saved
// "DIMENSIONS" as the test left them, or for the session.
//
// Start-up makes the frame ("MXD", GBL.frame_wnd) with its MDI client, the two
// base screen windows (GBL.base_screen, GBL.base_screen2), their drawing
// surfaces, GBL.gui_thread and gui_thread2, and GBL.design_size (800 x 550);
// the test's trace slot (GBL.tls_trace) is kept. The main loop dispatches
// messages, serves the window command screen threads leave in
// GBL.pending_cmd / GBL.pending_pws, and waits at most 1 ms between turns.
//
// Screen windows (class "APP_WINDOW", user data the PWS) answer as the
// shell's screen window procedure does:
// - WM_COMMAND 200 (lParam the PWS): an MDI child whose client area is the
//   design size, so the scale is 100 x 100; PWS.hwnd, PWS.own_dc, window_dc
//   and draw_dc (the window's own DC), PWS.mem_dc with a back buffer of the
//   client size, mem_dc2, work_dc, client, base and design size, rect; then
//   scrn_build with the PWS made current. The members PWS.win_rect gives
//   place it, a PWS.win_style without frame bits takes its frame away, and a
//   message box's own window (PWS.kind 0x4000) keeps the PWS's scale;
// - WM_COMMAND 201 (lParam the PWS of the tree), sent to GBL.base_screen2: a
//   tree-view child of GBL.base_screen ("Brenlowe Menu", topmost, lines and
//   buttons, a sixth of the MDI client wide, as high as the first splitter
//   GBL.panes[1] is low) in PWS.hwnd (user data the PWS) and in the next free
//   pane slot: middle (panes[3]), upper (panes[4]), lower (panes[5]). Once
//   the third exists the three are laid out beside the splitters,
//   min(client width / 6 + 6, 160) wide. Every request is noted
//   (tree_requests); while refuse_trees is on, no pane is made and PWS.hwnd
//   stays 0;
// - WM_COMMAND 202 (lParam the PWS): destroys the window and the drawing
//   surfaces made for it; PWS.hwnd and the DCs become 0;
// - WM_PAINT: copies the paint rectangle from PWS.mem_dc;
// - WM_CLOSE: F2_CLOSE_REQUEST and the screen woken;
// - keys and mouse: key codes queued for the screen.
// A test may answer other WM_COMMAND codes sent to GBL.base_screen2 (or
// replace these) with on_command.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <win/types.h>
#include <zan/records.h>

namespace testkit {

class GuiThread {
 public:
  // The answer to a WM_COMMAND code: the window, and lParam as a PWS.
  using Command = std::function<win::LRESULT(win::HWND, PWS*)>;

  // Both return once the windows exist. The second makes the MDI client's
  // client area client_width x client_height.
  GuiThread();
  GuiThread(int client_width, int client_height);
  // How the shell starts: with "DIMENSIONS" as the test left them (none
  // written), with the session started by the first screen window, and with
  // the idle thread (which lives until the loop ends).
  struct ShellStart {
    bool saved_dimensions = false;
    bool session = false;
    bool idle = false;
  };
  explicit GuiThread(const ShellStart& how);
  ~GuiThread();  // stop()
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  void on_command(uint16_t code, Command fn);
  // Runs `fn` on the GUI thread and returns when it has run; false when it
  // did not run within testkit's wait limit.
  bool run(std::function<void()> fn);
  // Waits until the window shows all that was drawn into it before the call:
  // no part of it is left to paint and no paint is under way. A paint may
  // copy a back buffer its screen is still drawing and a paint asked for
  // within 25 ms of the last one comes later, so a pixel already right does
  // not show that the rest is. False when that did not come in time.
  bool painted(win::HWND hwnd);
  // Ends the loop (GBL.run_state APP_END_LOOP unless the shell ended it
  // itself), destroys the windows and clears the GBL fields that name
  // them (the frame, MDI client, base screens and the six panes). Screens
  // still running (a test that stopped half-way) are first asked to end with
  // a close request (F2_CLOSE_REQUEST, their input released) and waited
  // for, up to testkit's wait limit, while the loop still serves them.
  void stop();

  // While on, window command 201 makes no pane (a shell that cannot).
  void refuse_trees(bool on) { refuse_trees_ = on; }
  // The PWS of each window command 201 answered by the built-in answer, in
  // order.
  std::vector<PWS*> tree_requests() const;

  uint32_t thread_id() const { return thread_id_; }
  win::HWND frame() const { return frame_; }
  win::HWND mdi_client() const { return client_; }

 private:
  void start();
  static win::DWORD thread_main(void* self);
  static win::LRESULT frame_proc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  static win::LRESULT base_proc(win::HWND, win::UINT, win::WPARAM, win::LPARAM);
  void end_screens();
  void write_dimensions();

  int client_width_ = 0, client_height_ = 0;  // 0: the client fills the frame
  ShellStart how_{};
  std::string registry_dir_;  // a temporary registry root made for the thread
  win::HANDLE thread_ = nullptr;
  win::HANDLE ready_ = nullptr;
  std::atomic<uint32_t> thread_id_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> refuse_trees_{false};
  win::HWND frame_ = nullptr, client_ = nullptr;
  std::mutex commands_lock_;
  std::map<uint16_t, Command> commands_;
  mutable std::mutex trees_lock_;
  std::vector<PWS*> tree_requests_;
  std::atomic<bool> ended_{false};  // the shell's loop returned
};

// A window's rectangle in its parent's client coordinates.
win::RECT rect_in_parent(win::HWND h);

// One item of a tree view.
struct TreeItem {
  int depth;  // 0 at the root
  std::string text;
  win::LPARAM value;
};
// Every item of a tree view, depth first, as the tree shows them.
std::vector<TreeItem> tree_items(win::HWND tree);

}  // namespace testkit
