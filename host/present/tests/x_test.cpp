// zantor.exe shown in an X window of a virtual X server (Xvfb): the window's
// pixels, a key sent through X and the window manager's close.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <store/database.h>
#include <testkit/env.h>
#include <testkit/picture.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(60);

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `done` until it holds or the time-out passes.
bool within(const std::function<bool()>& done, Clock::duration limit = kLimit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string find_xvfb() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && ::access((d + "/Xvfb").c_str(), X_OK) == 0) return d + "/Xvfb";
  return {};
}

pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& env, posix_spawn_file_actions_t* files) {
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> e = env;
  for (std::string& v : e) envp.push_back(v.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], files, nullptr, argv.data(), envp.data()) == 0 ? pid : 0;
}

// The exit status of `pid`, -1 when it did not end in time (then killed).
int wait_status(pid_t pid) {
  int status = 0;
  pid_t got = 0;
  within([&] { return (got = waitpid(pid, &status, WNOHANG)) != 0; });
  if (got == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return got > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class XTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
    for (pid_t p : programs_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      wait_status(xvfb_);
    }
  }

  // Starts Xvfb with a screen of `depth` bits; false when it does not come up.
  bool start_server(int depth) {
    const std::string xvfb = find_xvfb();
    if (xvfb.empty()) return false;
    int fds[2];
    if (::pipe(fds) != 0) return false;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 2, (data.path() / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addclose(&files, fds[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    xvfb_ = spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x" + std::to_string(depth),
                   "-nolisten", "tcp"},
                  env, &files);
    posix_spawn_file_actions_destroy(&files);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto until = Clock::now() + kLimit;
    while (Clock::now() < until && number.find('\n') == std::string::npos) {
      if (::poll(&p, 1, 1000) <= 0) continue;
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, size_t(n));
    }
    ::close(fds[0]);
    if (xvfb_ <= 0 || number.find('\n') == std::string::npos) return false;
    display_name_ = ":" + number.substr(0, number.find('\n'));
    display_ = XOpenDisplay(display_name_.c_str());
    return display_ != nullptr;
  }

  void company() {
    ASSERT_TRUE(store::create_file((data.path() / "company.apl").c_str()));
    std::ofstream(data.path() / "MENU.TXT") << "[Sales]\nCustomers = CUSTOMERS\nOrders = ORDERS\n"
                                             << "[Purchases]\nVendors = VENDORS\n[Payroll]\nEmployees = EMPLOYEES\n";
    std::ofstream(data.path() / "USERDEFS.INI") << "[COMPANY]\nDATABASE=company.apl\nUSER=ANN\n";
  }

  // Starts zantor.exe over the company with the script `text`, shown on the
  // server when `shown`; its output goes to NAME.out and NAME.err.
  pid_t program(const std::string& name, const std::string& text, bool shown, const fs::path& registry) {
    const fs::path script = data.path() / (name + ".txt");
    std::ofstream(script) << text;
    std::vector<std::string> env = {"ZAN_DATA_DIR=" + data.path().string(), "ZAN_REGISTRY_DIR=" + registry.string(),
                                    "ZAN_SCRIPT=" + script.string(), "HOME=" + data.path().string()};
    if (shown) env.push_back("DISPLAY=" + display_name_);
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("ZAN_", 0) != 0 && v.rfind("HOME=", 0) != 0 && v.rfind("DISPLAY=", 0) != 0) env.push_back(v);
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (data.path() / (name + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, (data.path() / (name + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string exe = (fs::canonical("/proc/self/exe").parent_path() / "zantor.exe").string();
    const pid_t pid = spawn({exe}, env, &files);
    posix_spawn_file_actions_destroy(&files);
    if (pid > 0) programs_.push_back(pid);
    return pid;
  }
  int finished(pid_t pid) {
    const int status = wait_status(pid);
    programs_.erase(std::remove(programs_.begin(), programs_.end(), pid), programs_.end());
    return status;
  }
  std::string err(const std::string& name) { return read_all(data.path() / (name + ".err")); }

  // The program's mapped top-level window; 0 while there is none.
  Window program_window() {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      XClassHint hint{};
      XWindowAttributes a{};
      if (XGetClassHint(display_, children[i], &hint)) {
        if (hint.res_name && std::strcmp(hint.res_name, "zantor") == 0 && XGetWindowAttributes(display_, children[i], &a) &&
            a.map_state == IsViewable)
          found = children[i];
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // The window's pixels.
  testkit::WindowPicture pixels(Window w) {
    testkit::WindowPicture out;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, w, &a)) return out;
    XImage* img = XGetImage(display_, w, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!img) return out;
    out.width = a.width, out.height = a.height;
    out.rgb.resize(size_t(a.width) * size_t(a.height) * 3);
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        uint8_t* o = &out.rgb[(size_t(y) * size_t(a.width) + size_t(x)) * 3];
        o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p);
      }
    XDestroyImage(img);
    return out;
  }

  // Pixels that differ between two pictures of one size; -1 for sizes.
  static long differing(const testkit::WindowPicture& a, const testkit::WindowPicture& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    long n = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3) n += std::memcmp(&a.rgb[i], &b.rgb[i], 3) != 0;
    return n;
  }
  // Where two pictures of one size differ: "left,top - right,bottom".
  static std::string difference_box(const testkit::WindowPicture& a, const testkit::WindowPicture& b) {
    if (a.width != b.width || a.height != b.height) return "sizes differ";
    int l = a.width, t = a.height, r = -1, bt = -1;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const size_t i = (size_t(y) * size_t(a.width) + size_t(x)) * 3;
        if (std::memcmp(&a.rgb[i], &b.rgb[i], 3) == 0) continue;
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), bt = std::max(bt, y);
      }
    return r < 0 ? "none" : std::to_string(l) + "," + std::to_string(t) + " - " + std::to_string(r) + "," + std::to_string(bt);
  }

  void send_key(Window w, KeySym sym) {
    for (const int type : {KeyPress, KeyRelease}) {
      XEvent e{};
      e.xkey.type = type;
      e.xkey.display = display_;
      e.xkey.window = w;
      e.xkey.root = DefaultRootWindow(display_);
      e.xkey.keycode = XKeysymToKeycode(display_, sym);
      e.xkey.same_screen = True;
      e.xkey.time = CurrentTime;
      XSendEvent(display_, w, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &e);
    }
    XFlush(display_);
  }

  void send_close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

  // The saved window geometry ("x|y|width|height|..."), empty when none.
  std::string dimensions(const fs::path& registry) {
    for (const auto& f : fs::recursive_directory_iterator(registry)) {
      if (!f.is_regular_file()) continue;
      std::istringstream in(read_all(f.path()));
      for (std::string line; std::getline(in, line);) {
        if (line.find(":DIMENSIONS ") == std::string::npos) continue;
        const std::string hex = line.substr(line.rfind(':') + 1);
        std::string text;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
          const char c = char(std::stoi(hex.substr(i, 2), nullptr, 16));
          if (c == 0) break;
          text += c;
        }
        return text;
      }
    }
    return {};
  }

  testkit::TempDir data, shown_registry, headless_registry;
  pid_t xvfb_ = 0;
  std::string display_name_;
  Display* display_ = nullptr;
  std::vector<pid_t> programs_;
};

TEST_F(XTest, TheFrameInAnXWindowTakesKeysAndCloses) {
  if (find_xvfb().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian's xvfb; ./test.sh installs it)";
  ASSERT_TRUE(start_server(24)) << read_all(data.path() / "xvfb.log");
  company();
  // The picture after a Down, taken without a window, for the X pixels to
  // match after a Down sent through X.
  const fs::path after_down = data.path() / "after-down.png";
  const pid_t reference = program("reference", "key Shift+Tab\nkey Down\npicture " + after_down.string() + "\nmenu 109\n", false,
                                  headless_registry.path());
  ASSERT_GT(reference, 0);
  ASSERT_EQ(finished(reference), 0) << err("reference");

  const fs::path first = data.path() / "first.png";
  const pid_t pid = program("shown", "key Shift+Tab\npicture " + first.string() + "\n", true, shown_registry.path());
  ASSERT_GT(pid, 0);
  Window w = 0;
  ASSERT_TRUE(within([&] { return (w = program_window()) != 0; })) << err("shown");
  ASSERT_TRUE(within([&] { return fs::exists(first); })) << err("shown");

  testkit::WindowPicture expected, seen;
  ASSERT_TRUE(testkit::read_picture(first.string(), expected));
  EXPECT_TRUE(within([&] { return differing(seen = pixels(w), expected) == 0; }))
      << differing(seen, expected) << " pixels differ (" << difference_box(seen, expected) << "); window "
      << seen.width << " x " << seen.height << ", picture " << expected.width << " x " << expected.height;

  testkit::WindowPicture down;
  ASSERT_TRUE(testkit::read_picture(after_down.string(), down));
  EXPECT_GT(differing(expected, down), 0) << "a Down changes the picture";
  send_key(w, XK_Down);
  EXPECT_TRUE(within([&] { return differing(seen = pixels(w), down) == 0; }))
      << differing(seen, down) << " pixels differ from the picture after a Down (" << difference_box(seen, down) << ")";

  // An X resize is a frame resize: the window shows the frame at its new
  // size, and that size is saved.
  XResizeWindow(display_, w, 1100, 700);
  XFlush(display_);
  EXPECT_TRUE(within([&] {
    seen = pixels(w);
    // The frame's grey border at the new right edge.
    return seen.width == 1100 && seen.height == 700 && seen.at(1099, 350) != 0;
  })) << seen.width << " x " << seen.height;

  send_close(w);
  EXPECT_EQ(finished(pid), 0) << err("shown");
  EXPECT_EQ(read_all(data.path() / "shown.out"), "zantor.exe: script done, run state 2, exit state 999\n");
  const std::string saved = dimensions(shown_registry.path());
  EXPECT_NE(saved.find("|1100|700|"), std::string::npos) << saved;
}

TEST_F(XTest, ADisplayWithoutTrueColorRunsWithoutAWindow) {
  if (find_xvfb().empty()) GTEST_SKIP() << "Xvfb is not installed (Debian's xvfb; ./test.sh installs it)";
  ASSERT_TRUE(start_server(8)) << read_all(data.path() / "xvfb.log");
  company();
  const pid_t pid = program("shown", "key Down\nmenu 109\n", true, shown_registry.path());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(finished(pid), 0) << err("shown");
  EXPECT_NE(err("shown").find("no 24- or 32-bit TrueColor visual; running without a window"), std::string::npos)
      << err("shown");
  EXPECT_EQ(program_window(), 0u);
}

}  // namespace
