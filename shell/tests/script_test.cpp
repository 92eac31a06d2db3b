// zantor.exe from end to end, each run a process of its own driven by a
// script over a company in temporary data and registry folders.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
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

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path program() {
  return fs::canonical("/proc/self/exe").parent_path() / "zantor.exe";
}

// Waits for the process `pid` (-1: any child) for at most a minute, calling
// `each_turn` before every look; its exit status, or -1 when it did not end
// (it is then killed).
int wait_status(pid_t pid, const std::function<void()>& each_turn = {}) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  for (;;) {
    if (each_turn) each_turn();
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got > 0) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (got < 0) return -1;
    if (std::chrono::steady_clock::now() > until) {
      if (pid > 0) kill(pid, SIGKILL);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store::create_file((data.path() / "company.apl").c_str()));
    std::ofstream(data.path() / "MENU.TXT") << "[Sales]\nCustomers = CUSTOMERS\n";
    company("DATABASE=company.apl\n");
  }
  void company(const std::string& database) {
    std::ofstream(data.path() / "USERDEFS.INI") << "[COMPANY]\n" << database << "USER=ANN\n";
  }
  fs::path script(const std::string& name, const std::string& text) {
    const fs::path p = data.path() / name;
    std::ofstream(p) << text;
    return p;
  }
  // Runs zantor.exe with ZAN_SCRIPT and the other variables given; its exit
  // status, with what it wrote in out and err. `each_turn` is called while
  // the program runs, every few milliseconds.
  int run(const fs::path& first, std::vector<std::string> more = {}, const std::function<void()>& each_turn = {}) {
    std::vector<std::string> env = {"ZAN_DATA_DIR=" + data.path().string(),
                                    "ZAN_REGISTRY_DIR=" + registry.path().string(),
                                    "ZAN_SCRIPT=" + first.string()};
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("ZAN_", 0) != 0 && v.rfind("HOME=", 0) != 0) env.push_back(v);
    }
    env.push_back("HOME=" + data.path().string());
    env.insert(env.end(), more.begin(), more.end());
    std::vector<char*> envp;
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = program().string();
    char* argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, out_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, err_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&files, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) return -1;
    return wait_status(pid, each_turn);
  }
  std::string out() { return read_all(out_file()); }
  std::string err() { return read_all(err_file()); }
  fs::path out_file() { return data.path() / "out.txt"; }
  fs::path err_file() { return data.path() / "err.txt"; }
  bool dimensions_saved() {
    for (const auto& f : fs::directory_iterator(registry.path()))
      if (read_all(f.path()).find("DIMENSIONS") != std::string::npos) return true;
    return false;
  }

  // The demo company as run.sh makes it, instead of the fixture's.
  void demo_company() {
    for (const char* f : {"company.apl", "MENU.TXT", "USERDEFS.INI"}) fs::remove(data.path() / f);
    const std::string make = std::string(ZAN_SOURCE_DIR) + "/scripts/demo/make-company.sh " +
                             fs::canonical("/proc/self/exe").parent_path().string() + " " + data.path().string();
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    ASSERT_TRUE(fs::exists(data.path() / "company.apl"));
  }

  testkit::TempDir data, registry;
  fs::path cwd;  // the program's working folder when set
};

constexpr const char* kEnded = "zantor.exe: script done, run state 2, exit state 999\n";

TEST_F(ScriptTest, FileExitEndsTheProgramInOrder) {
  const fs::path picture = data.path() / "frame.png";
  const int status = run(script("exit.txt", "# the menu, its picture, then File > Exit\nkey Down 2\npicture " +
                                                picture.string() + "\nmenu 109\n"));
  EXPECT_EQ(status, 0) << err();
  EXPECT_EQ(out(), kEnded);
  EXPECT_TRUE(fs::exists(picture));
  EXPECT_FALSE(fs::exists(data.path() / "VARNO_ANN.LOG")) << "the session log is deleted";
  EXPECT_TRUE(dimensions_saved());
}

TEST_F(ScriptTest, TheFramesMenuOpensByKeysAndFileExitIsChosen) {
  const fs::path before = data.path() / "before.png", open = data.path() / "open.png";
  const int status = run(script("keys.txt", "picture " + before.string() + "\nkey F10\nkey Down\npicture " +
                                                open.string() + "\nkey Up\nkey Enter\n"));
  EXPECT_EQ(status, 0) << err();
  EXPECT_EQ(out(), kEnded) << "Up went past the separator to Exit";
  testkit::WindowPicture a, b;
  ASSERT_TRUE(testkit::read_picture(before.string(), a));
  ASSERT_TRUE(testkit::read_picture(open.string(), b));
  // The bar's "File" (8 pixels in, 31 down, 46 wide and 20 high) lit, and
  // its pop-up below it with the first row lit and the second plain.
  const win::COLORREF lit = win::RGB(0, 120, 215), face = win::RGB(240, 240, 240);
  auto count = [](const testkit::WindowPicture& p, win::COLORREF c, int l, int t, int r, int bottom) {
    int n = 0;
    for (int y = t; y < bottom; ++y)
      for (int x = l; x < r; ++x) n += p.at(x, y) == c;
    return n;
  };
  EXPECT_EQ(count(a, lit, 8, 31, 54, 51), 0);
  EXPECT_GT(count(b, lit, 8, 31, 54, 51), 46 * 20 / 2);
  EXPECT_GT(count(b, lit, 9, 52, 100, 72), 91 * 20 / 2);
  EXPECT_EQ(count(b, lit, 9, 72, 100, 92), 0);
  EXPECT_GT(count(b, face, 9, 72, 100, 92), 91 * 20 / 2);
  EXPECT_NE(a.at(12, 80), face);
}

TEST_F(ScriptTest, LoginStartsTheProgramAgainWithTheNextScript) {
  // The new program outlives this one's child: it comes back to this process.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Case {
    const char* name;
    bool demo;  // the demo company as run.sh makes it
    const char* session_log;
  };
  const Case cases[] = {{"the test's company", false, "VARNO_ANN.LOG"}, {"the demo company", true, "VARNO_DEMO.LOG"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.demo) {
      ASSERT_NO_FATAL_FAILURE(demo_company());
    }
    const fs::path log = data.path() / "launch.log";
    fs::remove(log);
    const fs::path next = script("next.txt", "menu 109\n");
    const int status = run(script("login.txt", "menu 111\n"),
                           {"ZAN_LAUNCH_LOG=" + log.string(), "ZAN_SCRIPT_NEXT=" + next.string()});
    EXPECT_EQ(status, 0) << err();
    EXPECT_EQ(wait_status(-1), 0) << "the new program ran the next script and ended well\n" << err();
    EXPECT_EQ(read_all(log), "started [" + program().string() + "]\n") << "one start, without a command line";
    EXPECT_EQ(out(), std::string(kEnded) + kEnded);
    EXPECT_FALSE(fs::exists(data.path() / c.session_log));
  }
}

// The demo company as run.sh makes it, its user DEMO: the program waits for
// the session's end before it ends itself.
TEST_F(ScriptTest, FileExitOnTheDemoCompanyDeletesTheSessionLogItMade) {
  demo_company();
  const fs::path session_log = data.path() / "VARNO_DEMO.LOG";
  bool made = false;
  const int status = run(script("exit.txt", "menu 109\n"), {}, [&] { made = made || fs::exists(session_log); });
  EXPECT_EQ(status, 0) << err();
  EXPECT_EQ(out(), kEnded);
  EXPECT_TRUE(made) << "the session made its log";
  EXPECT_FALSE(fs::exists(session_log)) << "the session log is deleted";
}

TEST_F(ScriptTest, ACompanyWithoutDatabaseEndsAtOnce) {
  company("");
  const int status = run(script("exit.txt", "menu 109\n"));
  EXPECT_EQ(status, 1);
  const std::string e = err();
  EXPECT_NE(e.find("not answered by the script"), std::string::npos) << e;
  EXPECT_NE(e.find("The session cannot start"), std::string::npos) << e;
  EXPECT_NE(e.find("script line 1 (menu): the program ended before the menu tree was shown"), std::string::npos)
      << e;
}

TEST_F(ScriptTest, AFailingStepEndsWithStatusOne) {
  struct Case {
    const char* script;
    const char* says;
  };
  const Case cases[] = {
      {"menu 9999\nmenu 109\n", "zantor.exe: script line 1 (menu): the frame's menu has no enabled command 9999\n"},
      {"key Hyper+F2\n", "line 1: unknown key \"Hyper+F2\""},
      {"text \"open\n", "line 1: a quote is not closed"},
      {"jump 3\n", "line 1: unknown step \"jump\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(script("bad.txt", c.script)), 1);
    EXPECT_NE(err().find(c.says), std::string::npos) << err();
  }
}

TEST_F(ScriptTest, TheDemoSessionOfRunShEndsWellWithPicturesOfTheMenuTree) {
  demo_company();
  testkit::TempDir pictures;
  cwd = pictures.path();
  const int status = run(std::string(ZAN_SOURCE_DIR) + "/scripts/demo/session.txt");
  EXPECT_EQ(status, 0) << err();
  EXPECT_EQ(out(), kEnded);
  EXPECT_EQ(err(), "") << "every dialog answered";
  std::vector<fs::path> shots;
  for (const auto& f : fs::directory_iterator(pictures.path())) shots.push_back(f.path());
  std::sort(shots.begin(), shots.end());
  ASSERT_EQ(shots.size(), 11u);
  // The menu tree's items are drawn in the left quarter below the menu bar:
  // its text rows hold dark pixels, and a Down moves the selection.
  testkit::WindowPicture start, down;
  ASSERT_TRUE(testkit::read_picture(shots[1].string(), start));
  ASSERT_TRUE(testkit::read_picture(shots[2].string(), down));
  ASSERT_EQ(start.width, down.width);
  ASSERT_EQ(start.height, down.height);
  int rows = 0;
  for (int y = 60; y < start.height; ++y) rows += start.ink(0, y, start.width / 4, y + 1) > 0;
  EXPECT_GE(rows, 6 * 5) << "the six groups' captions, a few rows of text each";
  EXPECT_TRUE(start.rgb != down.rgb) << "Down moved the selection";
  // Help > About by keys: the bar's "Help" lit and, in its pop-up, "About".
  testkit::WindowPicture help;
  ASSERT_TRUE(testkit::read_picture(shots[9].string(), help));
  const win::COLORREF lit = win::RGB(0, 120, 215);
  // The bar item is its text in the bar's font (a 16-pixel cell) and 7
  // pixels each side.
  win::HDC measure = win::CreateCompatibleDC(nullptr);
  win::HFONT bar_font = win::CreateFontA(16, 0, 0, 0, win::FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "System");
  win::HGDIOBJ was = win::SelectObject(measure, bar_font);
  win::SIZE help_text{};
  win::GetTextExtentPoint32A(measure, "Help", 4, &help_text);
  win::SelectObject(measure, was);
  win::DeleteObject(bar_font);
  win::DeleteDC(measure);
  int bar_lit = 0, left = help.width, right = 0;
  for (int x = 0; x < help.width; ++x)
    for (int y = 31; y < 51; ++y)
      if (help.at(x, y) == lit) ++bar_lit, left = std::min(left, x), right = std::max(right, x + 1);
  EXPECT_EQ(right - left, help_text.cx + 14) << "only Help is lit";
  EXPECT_GT(bar_lit, (help_text.cx + 14) * 20 / 2);
  // Its pop-up opens under it; the fourth row, "About", is lit.
  int about_lit = 0;
  for (int x = left + 2; x < left + 42; ++x)
    for (int y = 112; y < 132; ++y) about_lit += help.at(x, y) == lit;
  EXPECT_GT(about_lit, 40 * 20 / 2);
}

TEST_F(ScriptTest, PrinterSetupOpensThePrinterScreenOnTheFramesPrinterAndEscClosesIt) {
  demo_company();
  // The same session with the default "PDF Printer" and with a printer of a
  // longer name: the pictures of the open screen differ only in the row
  // that shows the printer's name.
  struct Run {
    std::string printers;  // the printers file, empty for the default one
    testkit::WindowPicture open{}, closed{};
  };
  Run runs[] = {{""}, {"[Wide Format Plotter In The Hall]\ndefault = yes\n"}};
  for (size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE(i);
    const fs::path open = data.path() / ("open" + std::to_string(i) + ".png");
    const fs::path closed = data.path() / ("closed" + std::to_string(i) + ".png");
    std::vector<std::string> more;
    if (!runs[i].printers.empty()) {
      const fs::path file = data.path() / "printers.ini";
      std::ofstream(file) << runs[i].printers;
      more.push_back("ZAN_PRINTERS=" + file.string());
    }
    const int status = run(script("setup.txt", "menu 103\nwait-screen printers\npicture " + open.string() +
                                                   "\nkey Esc\nkey Down\npicture " + closed.string() + "\nmenu 109\n"),
                           more);
    ASSERT_EQ(status, 0) << err();
    EXPECT_EQ(out(), kEnded);
    EXPECT_EQ(err(), "");
    ASSERT_TRUE(testkit::read_picture(open.string(), runs[i].open));
    ASSERT_TRUE(testkit::read_picture(closed.string(), runs[i].closed));
  }
  const testkit::WindowPicture& pdf = runs[0].open;
  const testkit::WindowPicture& plotter = runs[1].open;
  ASSERT_EQ(pdf.width, plotter.width);
  ASSERT_EQ(pdf.height, plotter.height);
  int top = -1, bottom = -1, left = pdf.width, right = -1;
  for (int y = 0; y < pdf.height - pdf.dy; ++y)
    for (int x = 0; x < pdf.width - pdf.dx; ++x)
      if (pdf.at(x, y) != plotter.at(x, y)) {
        if (top < 0) top = y;
        bottom = y + 1;
        left = std::min(left, x);
        right = std::max(right, x + 1);
      }
  ASSERT_GE(top, 0) << "the printer's name is on the screen";
  EXPECT_LE(bottom - top, 20) << "one row of text differs";
  const int pdf_ink = pdf.ink_width(left, top, right, bottom);
  const int plotter_ink = plotter.ink_width(left, top, right, bottom);
  EXPECT_GT(pdf_ink, 0);
  EXPECT_GT(plotter_ink, pdf_ink) << "the longer name is drawn wider";
  // Esc closed the screen (the picture is taken a step later, once its
  // window is gone): its name row is gone from both frames.
  for (const Run& r : runs) EXPECT_EQ(r.closed.ink(left, top, right, bottom), 0);
}

}  // namespace
