// zantor.exe shown in an X window of a virtual X server (Xvfb): the window's
// pixels, a key sent through X and the window manager's close.
#include <X11/Xlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <gtest/gtest.h>
#include <testkit/picture.h>
#include "xserver.h"

namespace {

namespace fs = std::filesystem;

class XTest : public xserver::XServerTest {
 protected:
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
  static std::string dimensions(const fs::path& registry) {
    for (const auto& f : fs::recursive_directory_iterator(registry)) {
      if (!f.is_regular_file()) continue;
      std::istringstream in(xserver::read_file(f.path()));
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
};

TEST_F(XTest, TheFrameInAnXWindowTakesKeysAndCloses) {
  ASSERT_TRUE(start_server(24)) << file("xvfb.log");
  ASSERT_NO_FATAL_FAILURE(make_company());
  // The picture after a Down, taken without a window, for the X pixels to
  // match after a Down sent through X.
  const fs::path after_down = data() / "after-down.png";
  const pid_t reference =
      start_program("reference", "key Down\npicture " + after_down.string() + "\nmenu 109\n", false);
  ASSERT_GT(reference, 0);
  ASSERT_EQ(finished(reference), 0) << file("reference.err");

  const fs::path first = data() / "first.png";
  shown_pid_ = start_program("shown", "picture " + first.string() + "\n", true);
  ASSERT_GT(shown_pid_, 0);
  ASSERT_TRUE(wait_for("the window maps", [&] { return (window_ = find_window()) != 0; })) << file("shown.err");
  ASSERT_TRUE(wait_for("the first picture", [&] { return fs::exists(first); })) << file("shown.err");

  testkit::WindowPicture expected, seen;
  ASSERT_TRUE(testkit::read_picture(first.string(), expected));
  EXPECT_TRUE(wait_for("the window shows the frame", [&] { return xserver::differing(seen = shot(), expected) == 0; }))
      << xserver::differing(seen, expected) << " pixels differ (" << xserver::difference_box(seen, expected)
      << "); window " << seen.width << " x " << seen.height << ", picture " << expected.width << " x "
      << expected.height;

  testkit::WindowPicture down;
  ASSERT_TRUE(testkit::read_picture(after_down.string(), down));
  EXPECT_GT(xserver::differing(expected, down), 0) << "a Down changes the picture";
  key("Down");
  EXPECT_TRUE(wait_for("the window shows the Down", [&] { return xserver::differing(seen = shot(), down) == 0; }))
      << xserver::differing(seen, down) << " pixels differ from the picture after a Down ("
      << xserver::difference_box(seen, down) << ")";

  // An X resize is a frame resize: the window shows the frame at its new
  // size, and that size is saved.
  XResizeWindow(display_, window_, 1100, 700);
  XFlush(display_);
  EXPECT_TRUE(wait_for("the frame at its new size", [&] {
    seen = shot();
    // The frame's grey border at the new right edge.
    return seen.width == 1100 && seen.height == 700 && seen.at(1099, 350) != 0;
  })) << seen.width << " x " << seen.height;

  send_close(window_);
  EXPECT_EQ(finished(shown_pid_), 0) << file("shown.err");
  EXPECT_EQ(file("shown.out"), "zantor.exe: script done, run state 2, exit state 999\n");
  const std::string saved = dimensions(registry("shown"));
  EXPECT_NE(saved.find("|1100|700|"), std::string::npos) << saved;
}

TEST_F(XTest, ADisplayWithoutTrueColorRunsWithoutAWindow) {
  ASSERT_TRUE(start_server(8)) << file("xvfb.log");
  ASSERT_NO_FATAL_FAILURE(make_company());
  const pid_t pid = start_program("shown", "key Down\nmenu 109\n", true);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(finished(pid), 0) << file("shown.err");
  EXPECT_NE(file("shown.err").find("no 24- or 32-bit TrueColor visual; running without a window"), std::string::npos)
      << file("shown.err");
  EXPECT_EQ(find_window(), 0u);
}

}  // namespace
