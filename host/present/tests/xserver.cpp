// The X server tests' fixture (see xserver.h).
#include "xserver.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <win/dialogs.h>
#include <win/message.h>
#include <win/picture.h>
#include <win/window.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

// Runs a private Xvfb server for each test, starts programs on it and checks what they show.
// Programs go through spawn and are reaped by finished or TearDown, while waiting rests on
// poll_until, which wait_for wraps to record a failure and a screenshot. Keys and clicks enter
// through the XTest extension, so a server has to be started before any input or window call, and
// window_ has to be set before a shot. Pictures come back as packed RGB bytes, which the free
// functions compare, cut, search and save. The last part draws expected captions and message boxes
// with the win library in this process, for comparison with what X shows.
extern char** environ;

namespace xserver {
namespace fs = std::filesystem;

namespace {

// The pause between two looks in poll_until, so a met condition is noticed about 20 ms late at
// most, plus the time the look itself takes.
constexpr auto kPoll = std::chrono::milliseconds(20);

// X errors (a window gone, a focus refused) are noted, never fatal: Xlib's
// own handler would end the test program.
int note_error(Display*, XErrorEvent*) { return 0; }

// Prefixes are matched at the start of "NAME=value". "DISPLAY=" with its equals sign removes just
// that variable, while "ZAN_" removes a whole family. An empty list copies the environment
// unchanged.
std::vector<std::string> environment_without(const std::vector<std::string>& prefixes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (std::none_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return v.rfind(p, 0) == 0; }))
      env.push_back(v);
  }
  return env;
}

// Both lists are taken by value because posix_spawn wants writable char pointers; these point into
// the local strings and are needed only until the call returns. args[0] must be a path, as
// posix_spawn does not search PATH. A return of 0 means that nothing was started.
pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, posix_spawn_file_actions_t* files) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], files, nullptr, argv.data(), envp.data()) == 0 ? pid : 0;
}

// Output of a started program to files (standard output, standard error).
struct Output {
  // The actions are carried out in the child, so an Output has to live until spawn returns but not
  // as long as the program. O_TRUNC means that a second start under the same name overwrites the
  // first one's output.
  posix_spawn_file_actions_t files;
  Output(const fs::path& out, const fs::path& err) {
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  ~Output() { posix_spawn_file_actions_destroy(&files); }
};

// The condition is tested before the clock, so it is looked at once even with a limit of zero. The
// limit does not interrupt a look that is under way.
bool poll_until(const std::function<bool()>& done, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// Ends `pid` (SIGTERM, then SIGKILL when it does not go) and reaps it.
void end_process(pid_t pid) {
  // spawn gives 0 for a program that did not start, and kill with pid 0 would signal the test's
  // own process group.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // waitpid gives 0 while the child still runs. The pid once reaped and -1 on an error both end
  // the wait, so SIGKILL is sent only to a child that outlived the five seconds.
  if (!poll_until([&] { return waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(5))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// Taken from the running executable, so the result does not depend on the directory the tests are
// started from.
fs::path program_dir() { return fs::canonical("/proc/self/exe").parent_path(); }

// Joins the suite, test, counter and description, with everything but letters and digits in the
// description turned into '-': "at the end" as shot 1 ends in "-1-at-the-end.png". The cut at 200
// characters comes before the extension is added, which therefore stays whole.
std::string shot_name(const std::string& what, int n) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "x";
  name += "-" + std::to_string(n) + "-";
  for (char c : what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return name.substr(0, 200) + ".png";
}

fs::path shots_dir() {
  // A variable that is set but empty counts as unset.
  if (const char* d = std::getenv("ZAN_X_SHOTS"); d && *d) return d;
  // build/test/bin/<program>: the test log is in build/test/Testing/Temporary.
  return program_dir().parent_path() / "Testing" / "Temporary" / "x-shots";
}

// Short key names mapped to X keysym names, which are case-sensitive. Names not listed go to
// XStringToKeysym as they are, so "Down" or "F4" needs no entry.
const std::map<std::string, std::string>& key_aliases() {
  static const std::map<std::string, std::string> names = {
      {"Enter", "Return"}, {"Esc", "Escape"},   {"Space", "space"},    {"Ctrl", "Control_L"},
      {"Alt", "Alt_L"},    {"Shift", "Shift_L"}, {"PgUp", "Prior"},     {"PgDn", "Next"},
      {"Del", "Delete"},   {"Backspace", "BackSpace"}};
  return names;
}

KeySym key_sym(const std::string& name) {
  auto it = key_aliases().find(name);
  return XStringToKeysym(it == key_aliases().end() ? name.c_str() : it->second.c_str());
}

}  // namespace

// A file that cannot be opened reads as an empty string, with no error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first executable match in PATH order wins. Empty PATH entries are skipped, and an empty
// result means not found.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && ::access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
  return {};
}

void XServerTest::SetUp() {
  // A skip in SetUp keeps the test body from running, so a machine without Xvfb reports skipped
  // tests and not failed ones.
  if (find_program("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed (Debian's xvfb; ./test.sh installs it)";
}

void XServerTest::TearDown() {
  // This comes first, while the server and the programs are still up, or the picture would not
  // show the state that failed.
  if (display_ && HasFailure()) {
    const std::string path = save_screen("at the end");
    if (!path.empty()) std::fprintf(stderr, "screenshot at the end: %s\n", path.c_str());
  }
  for (pid_t p : programs_) {
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);
  }
  end_process(window_manager_);
  // The connection is closed before the server ends. Xlib treats a lost connection as an I/O
  // error, which note_error does not handle and which by default exits the process.
  if (display_) XCloseDisplay(display_);
  end_process(xvfb_);
}

// Returns true once the server has reported its number, the display is open and the XTest
// extension is there, as all key and pointer input needs it. After a false return xvfb_ may hold a
// running server, which TearDown ends.
bool XServerTest::start_server(int depth) {
  const std::string xvfb = find_program("Xvfb");
  if (xvfb.empty()) return false;
  int fds[2];
  if (::pipe(fds) != 0) return false;
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 2, (data() / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The child keeps only the write end, whose number it gets on its command line. The parent
  // closes its own copy of that end after the spawn, so a server that dies gives end of file here
  // and the loop below stops early.
  posix_spawn_file_actions_addclose(&files, fds[0]);
  // -displayfd: the server picks a free display number and writes it there.
  xvfb_ = spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x" + std::to_string(depth),
                 "-nolisten", "tcp"},
                environment_without({}), &files);
  posix_spawn_file_actions_destroy(&files);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto until = Clock::now() + kLimit;
  while (Clock::now() < until && number.find('\n') == std::string::npos) {
    // A timeout or an interrupted poll just goes round again, so the overall deadline is checked
    // at least about once a second.
    if (::poll(&p, 1, 1000) <= 0) continue;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, size_t(n));
  }
  ::close(fds[0]);
  // The newline marks the number as complete, since a read may deliver only part of it. "7\n"
  // becomes the display name ":7".
  if (xvfb_ <= 0 || number.find('\n') == std::string::npos) return false;
  display_name_ = ":" + number.substr(0, number.find('\n'));
  // Installed before the display is opened, so that a request on a window that has just gone makes
  // the call fail instead of ending the tests.
  XSetErrorHandler(note_error);
  display_ = XOpenDisplay(display_name_.c_str());
  if (!display_) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  return XTestQueryExtension(display_, &event, &error, &major, &minor);
}

// True means only that twm was started. Whether it has taken a window in is what managed() tells,
// and start_shown waits for that.
bool XServerTest::start_window_manager() {
  const std::string twm = find_program("twm");
  if (twm.empty()) return false;
  // Placed without asking (twm asks a person to place each new window
  // otherwise), with the core fonts every server has.
  const fs::path rc = data() / "twmrc";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before twm is started to read it.
  std::ofstream(rc) << "RandomPlacement\nNoGrabServer\nTitleFont \"fixed\"\nResizeFont \"fixed\"\n"
                    << "MenuFont \"fixed\"\nIconFont \"fixed\"\nIconManagerFont \"fixed\"\n";
  std::vector<std::string> env = environment_without({"DISPLAY=", "LC_ALL=", "HOME="});
  env.push_back("DISPLAY=" + display_name_);
  env.push_back("LC_ALL=C");
  env.push_back("HOME=" + data().string());
  Output out(data() / "twm.out", data() / "twm.err");
  window_manager_ = spawn({twm, "-display", display_name_, "-f", rc.string()}, env, &out.files);
  return window_manager_ > 0;
}

// ASSERT_ macros only leave the function they stand in, so callers wrap this in
// ASSERT_NO_FATAL_FAILURE to stop as well. The wait for the script has no time limit.
void XServerTest::make_company() {
  const fs::path script = fs::path(ZAN_SOURCE_DIR) / "scripts" / "demo" / "make-company.sh";
  Output out(data() / "company.out", data() / "company.err");
  const pid_t pid =
      spawn({"/bin/bash", script.string(), program_dir().string(), data().string()}, environment_without({}), &out.files);
  ASSERT_GT(pid, 0) << "cannot run " << script;
  int status = 0;
  waitpid(pid, &status, 0);
  // A script ended by a signal has no exit status, so WIFEXITED is asked first.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file("company.err");
  ASSERT_TRUE(fs::exists(data() / "company.apl")) << file("company.err");
}

// Starts zantor.exe with the test's data folder and returns its pid, or 0. The name picks the
// registry folder, the script file and the output files: two starts under one name share a
// registry, and different names keep theirs apart.
pid_t XServerTest::start_program(const std::string& name, const std::string& text, bool shown) {
  auto& folder = registries_[name];
  if (!folder) folder = std::make_unique<testkit::TempDir>();
  // Inherited values are removed before the test's own are added, so the caller's settings cannot
  // leak in. DISPLAY is put back only for a shown run.
  std::vector<std::string> env = environment_without({"ZAN_", "HOME=", "DISPLAY="});
  env.push_back("ZAN_DATA_DIR=" + data().string());
  env.push_back("ZAN_REGISTRY_DIR=" + folder->path().string());
  env.push_back("HOME=" + data().string());
  env.push_back("ZAN_STORE_SYNC=normal");
  if (!text.empty()) {
    const fs::path script = data() / (name + ".txt");
    std::ofstream(script) << text;
    env.push_back("ZAN_SCRIPT=" + script.string());
  }
  if (shown) env.push_back("DISPLAY=" + display_name_);
  Output out(data() / (name + ".out"), data() / (name + ".err"));
  const pid_t pid = spawn({(program_dir() / "zantor.exe").string()}, env, &out.files);
  // Noted here so that TearDown can kill whatever the test has not waited for with finished().
  if (pid > 0) programs_.push_back(pid);
  return pid;
}

// Each step relies on the one before: server, window manager, company, program, mapped window,
// finished picture. It leaves window_ and shown_pid_ set and the window focused.
void XServerTest::start_shown(bool window_manager, const std::string& script) {
  ASSERT_TRUE(start_server()) << file("xvfb.log");
  if (window_manager) {
    ASSERT_TRUE(start_window_manager()) << "twm is not installed (./test.sh installs it)";
  }
  ASSERT_NO_FATAL_FAILURE(make_company());
  const fs::path ready = data() / "ready.png";
  // The picture command stands before the caller's script, so ready.png appears before any of the
  // script's own steps run.
  shown_pid_ = start_program("shown", "picture " + ready.string() + "\n" + script, true);
  ASSERT_GT(shown_pid_, 0);
  ASSERT_TRUE(wait_for("the program's window maps", [&] { return (window_ = find_window()) != 0; }))
      << file("shown.err");
  if (window_manager) {
    ASSERT_TRUE(wait_for("the window manager takes the window in", [&] { return managed(); })) << file("twm.err");
  }
  ASSERT_TRUE(wait_for("the program is ready", [&] { return fs::exists(ready); })) << file("shown.err");
  // The window shows the frame as the program drew it: whole, or under a
  // window manager from its menu bar down (as much border cut off on the
  // left, the right and the bottom). Steps after the picture change it.
  if (!script.empty()) {
    focus_window();
    return;
  }
  testkit::WindowPicture drawn, seen;
  // The file can exist before it is written to its end, so reading is tried again until it
  // succeeds.
  ASSERT_TRUE(wait_for("the ready picture is read", [&] { return testkit::read_picture(ready.string(), drawn); }));
  ASSERT_TRUE(wait_for("the window shows the ready frame", [&] {
    seen = shot();
    // For a frame of 800 x 600 and a window of 792 x 550, side is 4 and top is 600 - 550 - 4 = 46,
    // so the part from 4,46 to 796,596 is compared. Without a window manager the sizes are equal,
    // both values are 0 and the whole frame is compared.
    const int side = (drawn.width - seen.width) / 2, top = drawn.height - seen.height - side;
    return differing(seen, part(drawn, {side, top, side + seen.width, top + seen.height})) == 0;
  })) << "window " << seen.width << " x " << seen.height << ", frame " << drawn.width << " x " << drawn.height;
  focus_window();
}

// A name that start_program was never given yields an empty path.
fs::path XServerTest::registry(const std::string& name) const {
  auto it = registries_.find(name);
  return it == registries_.end() ? fs::path() : it->second->path();
}

// Returns the exit code, or -1 when the program ran into the time limit and was killed, ended by a
// signal or could not be waited for.
int XServerTest::finished(pid_t pid) {
  int status = 0;
  pid_t got = 0;
  poll_until([&] { return (got = waitpid(pid, &status, WNOHANG)) != 0; }, kLimit);
  if (got == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // Once reaped, the pid may be given to another process, so it must not stay in the list that
  // TearDown kills.
  programs_.erase(std::remove(programs_.begin(), programs_.end(), pid), programs_.end());
  return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The mapped window of class "zantor", searched down to the window
// manager's frames.
Window XServerTest::find_window() {
  // Depth 2 covers three levels: the root's children, their children and their grandchildren. That
  // reaches a window inside a window manager's frame. The match is on res_name, the instance part
  // of WM_CLASS, and IsViewable also requires every ancestor to be mapped.
  std::function<Window(Window, int)> search = [&](Window at, int depth) -> Window {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display_, at, &root, &parent, &children, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      XClassHint hint{};
      if (XGetClassHint(display_, children[i], &hint)) {
        XWindowAttributes a{};
        if (hint.res_name && std::strcmp(hint.res_name, "zantor") == 0 &&
            XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable)
          found = children[i];
        // XGetClassHint allocates both strings and the caller has to free them, match or not.
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      if (!found && depth > 0) found = search(children[i], depth - 1);
    }
    if (children) XFree(children);
    return found;
  };
  return search(DefaultRootWindow(display_), 2);
}

void XServerTest::focus_window() {
  if (!window_) return;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display_, window_, &a)) return;
  // The pointer over the window too: twm gives the focus to the window
  // under the pointer.
  Window child = 0;
  int rx = 0, ry = 0;
  // XTest takes root coordinates, and under a window manager the window sits at an offset inside
  // its frame, so the point is translated first.
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), a.width - 2, a.height - 2, &rx, &ry, &child);
  XTestFakeMotionEvent(display_, -1, rx, ry, CurrentTime);
  XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
  // XSync returns when the server has processed the requests, so input sent next finds the focus
  // already moved.
  XSync(display_, False);
}

// Input goes to the focused window, so this runs before typing. The pointer is left where it is
// when the focus is already right.
void XServerTest::ensure_focus() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  if (focus != window_) focus_window();
}

// Only queues the event. key() and type() call XSync once after their whole sequence.
void XServerTest::send_key(unsigned keycode, bool press) {
  XTestFakeKeyEvent(display_, keycode, press ? True : False, CurrentTime);
}

// Takes names joined by '+'. "Ctrl+F4" presses Control, then F4, and releases F4, then Control;
// times repeats that whole sequence.
void XServerTest::key(const std::string& chord, int times) {
  ensure_focus();
  std::vector<std::string> parts;
  std::stringstream s(chord);
  for (std::string p; std::getline(s, p, '+');) parts.push_back(p);
  if (parts.empty()) return;
  // All names are resolved before anything is sent, so an unknown name records a failure without
  // leaving a modifier held down.
  std::vector<unsigned> codes;
  for (const std::string& p : parts) {
    const KeySym sym = key_sym(p);
    const unsigned code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (!code) {
      ADD_FAILURE() << "no key \"" << p << "\" in \"" << chord << "\"";
      return;
    }
    codes.push_back(code);
  }
  for (int i = 0; i < times; ++i) {
    for (unsigned c : codes) send_key(c, true);
    for (auto c = codes.rbegin(); c != codes.rend(); ++c) send_key(*c, false);
  }
  XSync(display_, False);
}

// Each byte is taken as one Latin-1 character, so UTF-8 text beyond ASCII would not come out as
// written. At a character without a key it stops, with the earlier ones already sent.
void XServerTest::type(const std::string& text) {
  ensure_focus();
  const unsigned shift = XKeysymToKeycode(display_, XK_Shift_L);
  for (unsigned char ch : text) {
    const KeySym sym = ch;  // Latin-1 keysyms are the characters' codes
    const unsigned code = XKeysymToKeycode(display_, sym);
    if (!code) {
      ADD_FAILURE() << "no key types '" << ch << "'";
      return;
    }
    int per = 0;
    KeySym* map = XGetKeyboardMapping(display_, KeyCode(code), 1, &per);
    // The first two entries of a key's mapping are its plain and shifted symbols. For 'A' they are
    // 'a' and 'A', so Shift is held; for 'a' the first entry matches and it is not.
    const bool shifted = map && per > 1 && map[0] != sym && map[1] == sym;
    if (map) XFree(map);
    if (shifted) send_key(shift, true);
    send_key(code, true);
    send_key(code, false);
    if (shifted) send_key(shift, false);
  }
  XSync(display_, False);
}

// x and y count from the top left of window_ and are translated to root coordinates for XTest.
void XServerTest::point(int x, int y) {
  Window child = 0;
  int rx = 0, ry = 0;
  XTranslateCoordinates(display_, window_, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(display_, -1, rx, ry, CurrentTime);
  XSync(display_, False);
}

void XServerTest::click(int x, int y, int button) {
  // A fake button event carries no position and happens wherever the pointer is, so the pointer
  // has to move first.
  point(x, y);
  XTestFakeButtonEvent(display_, unsigned(button), True, CurrentTime);
  XTestFakeButtonEvent(display_, unsigned(button), False, CurrentTime);
  XSync(display_, False);
}

// Gives an empty 0 x 0 picture when the window is missing, unmapped or cannot be read. Against a
// real picture that compares as -1 in differing(), so a loop waiting for 0 simply keeps waiting.
testkit::WindowPicture XServerTest::shot() {
  testkit::WindowPicture out;
  XWindowAttributes a{};
  if (!window_ || !XGetWindowAttributes(display_, window_, &a) || a.map_state != IsViewable) return out;
  XImage* img = XGetImage(display_, window_, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!img) return out;
  out.width = a.width, out.height = a.height;
  out.rgb.resize(size_t(a.width) * size_t(a.height) * 3);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      uint8_t* o = &out.rgb[(size_t(y) * size_t(a.width) + size_t(x)) * 3];
      // Takes the pixel as 0xRRGGBB: 0x123456 is stored as the bytes 0x12, 0x34, 0x56. Bits above
      // the lower 24 are dropped.
      o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p);
    }
  XDestroyImage(img);
  return out;
}

// Prefers the UTF-8 _NET_WM_NAME and falls back to WM_NAME. The length of 1024 counts 32-bit
// units, so up to 4096 bytes are read.
std::string XServerTest::title() {
  if (!window_) return {};
  const Atom net_name = XInternAtom(display_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* value = nullptr;
  if (XGetWindowProperty(display_, window_, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &value) ==
          Success &&
      value && type == utf8) {
    std::string t(reinterpret_cast<char*>(value), n);
    XFree(value);
    return t;
  }
  if (value) XFree(value);
  char* name = nullptr;
  if (!XFetchName(display_, window_, &name) || !name) return {};
  std::string t = name;
  XFree(name);
  return t;
}

// A window manager that takes a window in gives it a frame as its new parent, so a parent other
// than the root shows that it has happened.
bool XServerTest::managed() {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!window_ || !XQueryTree(display_, window_, &root, &parent, &children, &n)) return false;
  if (children) XFree(children);
  return parent != root;
}

// On a timeout it records a failure that does not stop the test, and returns false. Callers that
// cannot go on wrap it in ASSERT_TRUE.
bool XServerTest::wait_for(const std::string& what, const std::function<bool()>& done, Clock::duration limit) {
  if (poll_until(done, limit)) return true;
  const std::string path = display_ ? save_screen(what) : std::string();
  ADD_FAILURE() << "waited in vain: " << what << (path.empty() ? std::string() : "; screenshot " + path);
  return false;
}

testkit::WindowPicture XServerTest::settled(const std::string& what) {
  testkit::WindowPicture last = shot(), now;
  int same = 0;
  auto last_look = Clock::now();
  wait_for(what + " (the picture holds still)", [&] {
    // Looks closer than 100 ms are not counted, because poll_until asks far more often and quick
    // repeats would prove little.
    if (Clock::now() - last_look < std::chrono::milliseconds(100)) return false;
    last_look = Clock::now();
    now = shot();
    same = differing(now, last) == 0 ? same + 1 : 0;
    last = now;
    // Two matches in a row mean three equal pictures, spanning at least 200 ms. Any change sets
    // the count back to 0.
    return same >= 2;
  });
  return last;
}

// Needs an open display_. Returns the path written, or an empty string when the screen could not
// be read or saved.
std::string XServerTest::save_screen(const std::string& what) {
  testkit::WindowPicture screen;
  const Window root = DefaultRootWindow(display_);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(display_, root, &a)) return {};
  XImage* img = XGetImage(display_, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (!img) return {};
  screen.width = a.width, screen.height = a.height;
  screen.rgb.resize(size_t(a.width) * size_t(a.height) * 3);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      uint8_t* o = &screen.rgb[(size_t(y) * size_t(a.width) + size_t(x)) * 3];
      o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p);
    }
  XDestroyImage(img);
  std::error_code ec;
  fs::create_directories(shots_dir(), ec);
  // The counter goes up with each shot, so two shots with the same description in one test get
  // different names.
  const fs::path path = shots_dir() / shot_name(what, ++shots_);
  return write_png(path.string(), screen) ? path.string() : std::string();
}

long differing(const testkit::WindowPicture& a, const testkit::WindowPicture& b) {
  return differing_in(a, b, 0, 0, a.width, a.height);
}

// Counts differing pixels with r and b_ exclusive and the rectangle clipped to the picture.
// Different sizes give -1, so equality has to be tested as == 0, not as "not greater than 0".
long differing_in(const testkit::WindowPicture& a, const testkit::WindowPicture& b, int l, int t, int r, int b_) {
  if (a.width != b.width || a.height != b.height) return -1;
  long n = 0;
  for (int y = std::max(t, 0); y < std::min(b_, a.height); ++y)
    for (int x = std::max(l, 0); x < std::min(r, a.width); ++x) {
      const size_t i = (size_t(y) * size_t(a.width) + size_t(x)) * 3;
      n += std::memcmp(&a.rgb[i], &b.rgb[i], 3) != 0;
    }
  return n;
}

// For failure messages. Both corners are inclusive, unlike a Box: a single differing pixel at 5,7
// gives "5,7 - 5,7".
std::string difference_box(const testkit::WindowPicture& a, const testkit::WindowPicture& b) {
  if (a.width != b.width || a.height != b.height) return "sizes differ";
  int l = a.width, t = a.height, r = -1, bt = -1;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const size_t i = (size_t(y) * size_t(a.width) + size_t(x)) * 3;
      if (std::memcmp(&a.rgb[i], &b.rgb[i], 3) == 0) continue;
      l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), bt = std::max(bt, y);
    }
  return r < 0 ? "none"
               : std::to_string(l) + "," + std::to_string(t) + " - " + std::to_string(r) + "," + std::to_string(bt);
}

// rgb is 0xRRGGBB, and r and b are exclusive. Parts of the rectangle outside the picture are
// ignored.
long count_colour(const testkit::WindowPicture& p, uint32_t rgb, int l, int t, int r, int b) {
  long n = 0;
  for (int y = std::max(t, 0); y < std::min(b, p.height); ++y)
    for (int x = std::max(l, 0); x < std::min(r, p.width); ++x) {
      const uint8_t* px = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
      n += ((uint32_t(px[0]) << 16) | (uint32_t(px[1]) << 8) | px[2]) == rgb;
    }
  return n;
}

bool write_png(const std::string& path, const testkit::WindowPicture& p) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(p.width);
  img.height = png_uint_32(p.height);
  img.format = PNG_FORMAT_RGB;
  // A row stride of 0 tells libpng that the rows are packed without padding, as p.rgb holds them.
  return png_image_write_to_file(&img, path.c_str(), 0, p.rgb.data(), 0, nullptr) != 0;
}

// Outside the picture it returns a value with the top byte set, which no 24-bit colour can equal.
uint32_t pixel(const testkit::WindowPicture& p, int x, int y) {
  if (x < 0 || y < 0 || x >= p.width || y >= p.height) return 0xFF000000u;
  const uint8_t* px = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
  return (uint32_t(px[0]) << 16) | (uint32_t(px[1]) << 8) | px[2];
}

// The box is clipped first, so the result can be smaller than asked for: left -5 and right 10 give
// 10 columns starting at 0. Nothing in common gives an empty picture.
testkit::WindowPicture part(const testkit::WindowPicture& p, const Box& b) {
  testkit::WindowPicture out;
  const int l = std::max(b.left, 0), t = std::max(b.top, 0);
  const int r = std::min(b.right, p.width), bt = std::min(b.bottom, p.height);
  if (l >= r || t >= bt) return out;
  out.width = r - l, out.height = bt - t;
  out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
  for (int y = t; y < bt; ++y)
    std::memcpy(&out.rgb[size_t(y - t) * size_t(out.width) * 3], &p.rgb[(size_t(y) * size_t(p.width) + size_t(l)) * 3],
                size_t(out.width) * 3);
  return out;
}

// Sets out to the smallest box around all changes, right and bottom exclusive: one pixel at 5,7
// gives 5,7,6,8. False means either no change or different sizes, and out is then not a usable
// box.
bool changed_box(const testkit::WindowPicture& a, const testkit::WindowPicture& b, Box& out) {
  if (a.width != b.width || a.height != b.height) return false;
  out = {a.width, a.height, -1, -1};
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const size_t i = (size_t(y) * size_t(a.width) + size_t(x)) * 3;
      if (std::memcmp(&a.rgb[i], &b.rgb[i], 3) == 0) continue;
      out.left = std::min(out.left, x), out.top = std::min(out.top, y);
      out.right = std::max(out.right, x + 1), out.bottom = std::max(out.bottom, y + 1);
    }
  return out.right > 0;
}

namespace {

// A window of host/win drawn whole: its frame, caption and client area.
testkit::WindowPicture composed(win::HWND h) {
  testkit::WindowPicture out;
  win::RECT r{};
  if (!win::GetWindowRect(h, &r)) return out;
  out.width = int(r.right - r.left), out.height = int(r.bottom - r.top);
  std::vector<uint32_t> px(size_t(out.width) * size_t(out.height));
  // A fresh empty picture is returned here because out already has its size but no pixels yet.
  if (!win::compose_window(h, px.data(), out.width, out.height, out.width)) return {};
  out.rgb.resize(px.size() * 3);
  for (size_t i = 0; i < px.size(); ++i) {
    out.rgb[i * 3] = uint8_t(px[i] >> 16), out.rgb[i * 3 + 1] = uint8_t(px[i] >> 8), out.rgb[i * 3 + 2] = uint8_t(px[i]);
  }
  return out;
}

// A top-level window framed as a screen window is, `width` wide.
testkit::WindowPicture framed(const std::string& title, int width) {
  // The static initialiser registers the window class once, on the first call; later calls reuse
  // the name.
  static const char* const kClass = [] {
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = win::DefWindowProcA;
    wc.lpszClassName = "XServerCaption";
    win::RegisterClassA(&wc);
    return "XServerCaption";
  }();
  const win::HWND h = win::CreateWindowExA(0, kClass, title.c_str(), win::WS_OVERLAPPEDWINDOW, 0, 0, width, 120,
                                           nullptr, nullptr, nullptr, nullptr);
  testkit::WindowPicture out = composed(h);
  win::DestroyWindow(h);
  return out;
}

// The caption colour: the middle of an empty caption's bar.
uint32_t caption_colour() {
  // Measured on the first call and kept. With a window 200 wide the sample is the pixel at 100,10.
  static const uint32_t colour = [] {
    const testkit::WindowPicture empty = framed("", 200);
    return pixel(empty, empty.width / 2, 10);
  }();
  return colour;
}

// Finds the first run of at least 60 pixels of the colour, row by row from the top, then follows
// its left column down for the height. Shorter runs are passed over. out is written only on
// success, with right and bottom exclusive.
bool bar_in(const testkit::WindowPicture& p, uint32_t colour, Box& out) {
  constexpr int kRun = 60;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      if (pixel(p, x, y) != colour) continue;
      int end = x;
      while (end < p.width && pixel(p, end, y) == colour) ++end;
      if (end - x >= kRun) {
        int bottom = y;
        while (bottom < p.height && pixel(p, x, bottom) == colour) ++bottom;
        out = {x, y, end, bottom};
        return true;
      }
      // The pixel at end is known not to match, so the loop's own step past it loses nothing.
      x = end;
    }
  return false;
}

}  // namespace

bool find_caption_bar(const testkit::WindowPicture& p, Box& out) { return bar_in(p, caption_colour(), out); }

testkit::WindowPicture caption_bar(const std::string& title, int width) {
  // The window's frame takes the same on every width: once measured, the
  // window is made as wide as the bar asked for needs.
  const int probe_width = 400;
  Box bar;
  if (!bar_in(framed("", probe_width), caption_colour(), bar)) return {};
  // If the 400 wide probe has a bar of 392, the frame takes 8, and a bar of 300 needs a window of
  // 300 + 400 - 392 = 308.
  const testkit::WindowPicture window = framed(title, width + probe_width - bar.width());
  Box found;
  if (!bar_in(window, caption_colour(), found)) return {};
  return part(window, found);
}

testkit::WindowPicture message_box(const std::string& caption, const std::string& text, unsigned type) {
  // The box is drawn and waits for its person on a thread of its own; its
  // picture is taken once it shows and that thread has painted it all and
  // waits, then it is closed.
  win::set_presenter_attached(win::TRUE);
  std::atomic<bool> done{false};
  std::atomic<win::DWORD> thread{0};
  std::thread asking([&] {
    // Stored before the box is created, so once the box can be found the id is already there for
    // queue_idle.
    thread = win::GetCurrentThreadId();
    win::MessageBoxA(nullptr, text.c_str(), caption.c_str(), type);
    done = true;
  });
  win::HWND box = nullptr;
  poll_until(
      [&] {
        // The box is looked up by the dialog class and its caption, so no other dialog with the
        // same caption should be open in this process.
        return (box = win::FindWindowA("#32770", caption.c_str())) && win::IsWindowVisible(box) &&
               win::queue_idle(thread.load());
      },
      kLimit);
  // With no box found the result is an empty picture. One that was found but had not gone idle by
  // the limit is taken as it stands.
  testkit::WindowPicture out = box ? composed(box) : testkit::WindowPicture{};
  // MessageBoxA returns only when the box closes, so the close is posted again every second until
  // the thread reports that it is done.
  while (!done) {
    if (box) win::PostMessageA(box, win::WM_CLOSE, 0, 0);
    poll_until([&] { return done.load(); }, std::chrono::seconds(1));
  }
  // The thread uses this function's locals by reference, so it has to end before they do.
  asking.join();
  win::set_presenter_attached(win::FALSE);
  return out;
}

}  // namespace xserver
