// The X server tests' fixture: the real zantor.exe in a real X server, driven
// as a person drives it.
//
// Each test gets a virtual X server of its own (Xvfb, a free display number
// it picks itself, ended by its pid), optionally a small window manager
// (twm), a fresh demo company (scripts/demo/make-company.sh) in a folder of
// its own, and zantor.exe started on it with DISPLAY set. Keys and clicks go
// in through the XTEST extension, as from a keyboard and a mouse; the screen
// is read back with XGetImage and the window's title through its X
// properties. A scenario file joins present_x_scenario_test's SOURCES in
// this folder's CMakeLists.txt (labelled xserver: ctest -L xserver).
//
//   class CaptionTest : public xserver::XServerTest {};
//   TEST_F(CaptionTest, ...) {
//     ASSERT_NO_FATAL_FAILURE(start_shown(/*window_manager=*/true));
//     key("Alt+p");                         // XTEST, to the program's window
//     EXPECT_TRUE(wait_for("the Print menu opens", [&] { return ...; }));
//     testkit::WindowPicture now = shot();  // the program's window
//   }
//
// The rules it keeps:
// - Nothing waits a fixed time: wait_for asks a condition until it holds or
//   its deadline passes. A wait that fails saves a screenshot (PNG) of the
//   whole X screen beside the test log (build/test/Testing/Temporary/
//   x-shots/, or $ZAN_X_SHOTS) and names it in the failure; so does a test
//   that fails, at its end.
// - start_shown waits for the program's own word that it is ready: its
//   start script's first step (a picture of the frame, "ready.png") runs
//   only once the menu tree is shown and the program has settled; then for
//   the window to show that picture.
// - Fonts change (outline fonts): scenarios probe colour regions, titles,
//   files and logs the program writes, and pictures that host/win draws in
//   this process the same way, rather than text pixels of their own making.
// - Without Xvfb the tests skip (./test.sh installs it and twm).
#pragma once
// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <testkit/env.h>
#include <testkit/picture.h>

namespace xserver {

using Clock = std::chrono::steady_clock;
// Longer than a script step of the program waits for it (60 s), so that the
// program's own time-out is the one that speaks.
constexpr auto kLimit = std::chrono::seconds(90);

// The whole file, empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);
// Where Xvfb is; empty when it is not installed.
std::string find_program(const std::string& name);

class XServerTest : public ::testing::Test {
 protected:
  // Skips the test when Xvfb is missing.
  void SetUp() override;
  void TearDown() override;

  // --- the server, the window manager, the company, the program ---------
  // Starts Xvfb (1920 x 1080) with a screen of `depth` bits and connects;
  // false when it does not come up.
  bool start_server(int depth = 24);
  // Starts twm; false when it is not installed or did not start.
  bool start_window_manager();
  // The demo company in data(). Fails the test when it cannot be made.
  void make_company();
  // Starts zantor.exe over the company with the script `text` (none when
  // empty), on the X server when `shown`; its output goes to NAME.out and
  // NAME.err in data(), its registry to a folder of its own per name.
  pid_t start_program(const std::string& name, const std::string& text, bool shown);
  // The server (with twm when `window_manager`), the company and the
  // program "shown" with `script` (steps of zantor.exe's ZAN_SCRIPT, run
  // after its ready picture), up to that picture, with its window mapped
  // (and managed) and, without a script, showing the frame as that picture
  // does.
  void start_shown(bool window_manager, const std::string& script = {});
  // The registry folder of the program started as `name`.
  std::filesystem::path registry(const std::string& name) const;
  // The program's exit status; -1 when it did not end in time (then killed).
  int finished(pid_t pid);

  // --- input through XTEST, to the program's window ----------------------
  // A key with modifiers: "Down", "Shift+Tab", "Alt+f", "F10", "Enter",
  // "Esc", "space", "a" (X key names, and Enter, Esc, Ctrl, Alt, Shift).
  void key(const std::string& chord, int times = 1);
  // Characters typed one by one.
  void type(const std::string& text);
  // A click of `button` at (x, y) of the program's window.
  void click(int x, int y, int button = 1);
  // The pointer moved to (x, y) of the program's window.
  void point(int x, int y);

  // --- what the program shows and writes ---------------------------------
  // The program's window as it shows on the screen now.
  testkit::WindowPicture shot();
  // The window's title (_NET_WM_NAME, else WM_NAME).
  std::string title();
  // The program's mapped window (class "zantor"); 0 while there is none.
  Window find_window();
  // True while a window manager has taken the window in (reparented it).
  bool managed();
  // A file of the company's folder ("shown.err", "VARNO_ERROR.LOG"), empty
  // when there is none.
  std::string file(const std::string& name) const { return read_file(data_.path() / name); }
  const std::filesystem::path& data() const { return data_.path(); }

  // --- waiting -------------------------------------------------------------
  // Asks `done` until it holds; false after `limit`, with a screenshot
  // saved and a failure note naming `what` and the screenshot.
  bool wait_for(const std::string& what, const std::function<bool()>& done, Clock::duration limit = kLimit);
  // Waits until the window's picture holds still (the same at three looks a
  // tenth of a second apart), for a step whose last effect shows no sign of
  // its own; that picture.
  testkit::WindowPicture settled(const std::string& what);
  // Saves the whole X screen as PNG beside the test log; its path.
  std::string save_screen(const std::string& what);

  Display* display_ = nullptr;
  std::string display_name_;
  Window window_ = 0;     // the program's window once start_shown found it
  pid_t shown_pid_ = 0;   // the program start_shown started

 private:
  void send_key(unsigned keycode, bool press);
  void focus_window();
  void ensure_focus();  // the window takes keys (focus_window when it does not)

  testkit::TempDir data_;
  std::map<std::string, std::unique_ptr<testkit::TempDir>> registries_;
  pid_t xvfb_ = 0, window_manager_ = 0;
  std::vector<pid_t> programs_;
  int shots_ = 0;
};

// --- pictures ---------------------------------------------------------------

struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
};

// The pixel at (x, y) of the whole picture as 0xRRGGBB; 0xFF000000 outside.
uint32_t pixel(const testkit::WindowPicture& p, int x, int y);
// The part `b` of a picture.
testkit::WindowPicture part(const testkit::WindowPicture& p, const Box& b);
// Where two pictures of one size differ; false when they do not.
bool changed_box(const testkit::WindowPicture& a, const testkit::WindowPicture& b, Box& out);

// What host/win draws in this process, the program's way: the pictures a
// scenario compares the X screen with, whatever the fonts.
//
// The caption bar of a window titled `title` whose bar is `width` wide.
testkit::WindowPicture caption_bar(const std::string& title, int width);
// The first caption bar in `p` (from the top, a run of the caption colour at
// least 60 pixels wide): false when there is none.
bool find_caption_bar(const testkit::WindowPicture& p, Box& out);
// A message box of host/win, drawn as for a person (the caption, the text,
// its buttons); empty when it did not show.
testkit::WindowPicture message_box(const std::string& caption, const std::string& text, unsigned type);

// Differing pixels of two pictures of one size; -1 when the sizes differ.
long differing(const testkit::WindowPicture& a, const testkit::WindowPicture& b);
// Where they differ: "left,top - right,bottom", "none" or "sizes differ".
std::string difference_box(const testkit::WindowPicture& a, const testkit::WindowPicture& b);
// Differing pixels inside [l, r) x [t, b); -1 when the sizes differ.
long differing_in(const testkit::WindowPicture& a, const testkit::WindowPicture& b, int l, int t, int r, int b_);
// Pixels of exactly `rgb` (0xRRGGBB) inside [l, r) x [t, b).
long count_colour(const testkit::WindowPicture& p, uint32_t rgb, int l, int t, int r, int b);
// Writes the picture as PNG; false when it cannot be written.
bool write_png(const std::string& path, const testkit::WindowPicture& p);

}  // namespace xserver
