// Start-up, the main loop and the frame window: the shell runs on testkit's
// GUI thread over a temporary registry root.
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/late.h>
#include <screen/run.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/standin.h>
#include <testkit/wait.h>
#include <win/input.h>
#include <win/menu.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/system.h>
#include <win/window.h>
#include <zan/spin.h>
#include <zantor/shell.h>
#include "ledgerkit_exports.h"

namespace {

using Start = testkit::GuiThread::ShellStart;

// The buffer starts zeroed, so a name for which get_reg_value writes nothing reads as an empty
// string here.
std::string reg_value(const char* name) {
  char out[256] = {};
  ledgerkit::get_reg_value(name, out, sizeof out);
  return out;
}

// Writes a value directly under HKEY_CURRENT_USER. The whole of `name` is the value's name,
// backslashes included, so no subkey is made from a path. The size passed counts the closing null,
// as REG_SZ data does.
void put_root_value(const char* name, const char* text) {
  win::RegSetValueExA(win::HKEY_CURRENT_USER, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                      static_cast<win::DWORD>(std::strlen(text) + 1));
}

// Asks only whether the value exists: type, data and size pointers are null and the status alone
// decides.
bool root_value(const char* name) {
  return win::RegQueryValueExA(win::HKEY_CURRENT_USER, name, nullptr, nullptr, nullptr, nullptr) ==
         static_cast<win::LONG>(win::ERROR_SUCCESS);
}

// Gives each test a registry of its own and clears what the shell reads from the environment at
// start-up. A test stores its values first and constructs the GuiThread afterwards, because
// geometry, station id and ODBC settings are taken while the shell starts.
class StartupTest : public testkit::RuntimeTest {
 protected:
  // The directory is set before the test body runs, so the values a test stores and the shell it
  // then starts use the same registry. Removing station_id keeps a value of the surrounding
  // environment out of the expectations.
  void SetUp() override {
    win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", registry.path().c_str());
    win::SetEnvironmentVariableA("station_id", nullptr);
  }
  // Environment variables, monitors and the launch log belong to the process and outlive the
  // fixture, so they are put back for the next test.
  void TearDown() override {
    win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", nullptr);
    win::SetEnvironmentVariableA("station_id", nullptr);
    win::set_monitors({});
    win::clear_launch_log();
  }
  // Picks a menu command and waits until the GUI thread has served it.
  void pick(testkit::GuiThread& gui, win::UINT id) {
    // A failed ASSERT here returns from pick only; the calling test goes on and fails on its own
    // checks.
    ASSERT_TRUE(win::pick_menu_item(gui.frame(), id));
    // The empty task queues behind the menu command, so its return means that the command has been
    // handled.
    gui.run([] {});
  }
  testkit::TempDir registry;
};

// Centred means equal margins: 460 + 1000 + 460 = 1920 across and 215 + 650 + 215 = 1080 down, so
// the numbers hold for a screen area of that size.
TEST_F(StartupTest, NoSavedGeometryCentresTheDefaultFrame) {
  testkit::GuiThread gui(Start{true, false});
  GBL* g = env.gbl();
  win::RECT r{};
  win::GetWindowRect(g->frame_wnd, &r);
  EXPECT_EQ(r.left, 460);
  EXPECT_EQ(r.top, 215);
  EXPECT_EQ(r.right - r.left, 1000);
  EXPECT_EQ(r.bottom - r.top, 650);
  EXPECT_FALSE(win::IsZoomed(g->frame_wnd));
  EXPECT_EQ(g->design_size[0], 800);
  EXPECT_EQ(g->design_size[1], 550);
  pick(gui, 109);
  // The saved fields are left, top, width, height, the maximised flag, design width and design
  // height, then one more flag. The other geometry tests store the same eight fields.
  EXPECT_EQ(reg_value("DIMENSIONS"), "460|215|1000|650|0|800|550|0");
}

// The frame's rectangle is taken as stored, but the design size 200 x 150 comes back as 800 x 550.
// The last field keeps its 1, so the clamp touches nothing else.
TEST_F(StartupTest, SavedGeometryIsReadWithItsClamps) {
  ledgerkit::put_reg_value("DIMENSIONS", "10|10|900|700|0|200|150|1");
  testkit::GuiThread gui(Start{true, false});
  GBL* g = env.gbl();
  win::RECT r{};
  win::GetWindowRect(g->frame_wnd, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 10);
  EXPECT_EQ(r.right - r.left, 900);
  EXPECT_EQ(r.bottom - r.top, 700);
  pick(gui, 109);
  EXPECT_EQ(reg_value("DIMENSIONS"), "10|10|900|700|0|800|550|1");
}

// With its corner at 5000, 5000 the frame is on no monitor. The design size 900 x 600 and the last
// flag are then dropped along with the place, and only the maximised flag in the fifth field is
// still obeyed.
TEST_F(StartupTest, GeometryOffEveryMonitorFallsBackYetStillMaximises) {
  ledgerkit::put_reg_value("DIMENSIONS", "5000|5000|900|700|1|900|600|1");
  testkit::GuiThread gui(Start{true, false});
  GBL* g = env.gbl();
  EXPECT_TRUE(win::IsZoomed(g->frame_wnd));
  pick(gui, 109);
  const std::string saved = reg_value("DIMENSIONS");
  // Only the tail is compared, so the test does not depend on the rectangle that is saved for a
  // maximised frame.
  EXPECT_NE(saved.find("|1|800|550|0"), std::string::npos) << saved;
}

// The inputs are text without numbers, fields without content, numbers too large for 32 and 64
// bits, and a list of 90 fields. For each the frame must get the default 1000 x 650.
TEST_F(StartupTest, BadGeometryFieldsGiveDefaults) {
  for (const char* bad : {"x|y|z", "|||||||", "99999999999|1|99999999999999999999|2|0|4|5|6",
                          "1|2|3|4|0|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24|25|26|27|28|29|30|31|32|33|"
                          "34|35|36|37|38|39|40|41|42|43|44|45|46|47|48|49|50|51|52|53|54|55|56|57|58|59|60|61|62|63|64|"
                          "65|66|67|68|69|70|71|72|73|74|75|76|77|78|79|80|81|82|83|84|85|86|87|88|89|90"}) {
    ledgerkit::put_reg_value("DIMENSIONS", bad);
    // The shell reads the value only as it starts, so each input needs a GUI thread of its own,
    // which ends with the loop body.
    testkit::GuiThread gui(Start{true, false});
    GBL* g = env.gbl();
    win::RECT r{};
    win::GetWindowRect(g->frame_wnd, &r);
    EXPECT_EQ(r.right - r.left, 1000) << bad;
    EXPECT_EQ(r.bottom - r.top, 650) << bad;
  }
}

// A registry value wins over the environment: DESK is used although station_id says OTHER. Blanks
// go from both ends but stay inside, as in "NORTH 1". The last case has 46 characters and keeps
// the first 39.
TEST_F(StartupTest, StationIdFromTheEnvironmentIsTrimmed) {
  struct Case {
    const char* registry;
    const char* environment;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, "  NORTH 1  ", "NORTH 1"},
      {"  DESK  ", "OTHER", "DESK"},
      {nullptr, nullptr, ""},
      {nullptr, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abc"},
  };
  for (const Case& c : cases) {
    if (c.registry) ledgerkit::put_reg_value("STATION ID", c.registry);
    // A null value removes the variable, so a case without one does not inherit the text of the
    // case before it.
    win::SetEnvironmentVariableA("station_id", c.environment);
    testkit::GuiThread gui;
    EXPECT_EQ(std::string(env.gbl()->station_id), c.expected);
    // The shell is stopped before the value is reset, and the reset keeps the registry text of one
    // case from winning over the environment in the next.
    gui.stop();
    ledgerkit::put_reg_value("STATION ID", "");
  }
}

// The shell is started twice over the same values. The first start finds no value named like a
// full key path and must leave the stray one alone; the second finds it and deletes both, but
// never the unrelated value.
TEST_F(StartupTest, StrayValuesAreDeletedOnlyBesideTheOldKey) {
  put_root_value("old brenlowe window", "1");
  put_root_value("unrelated", "2");
  {
    testkit::GuiThread gui;
    EXPECT_TRUE(root_value("old brenlowe window")) << "kept without the stray key";
  }
  // This is one value in the root whose name contains backslashes, not a DIMENSIONS value in a
  // subkey.
  put_root_value("SOFTWARE\\BRENLOWE\\VARNO\\DIMENSIONS", "0|0|10|10|0|800|550|0");
  {
    testkit::GuiThread gui;
    EXPECT_FALSE(root_value("old brenlowe window"));
    EXPECT_FALSE(root_value("SOFTWARE\\BRENLOWE\\VARNO\\DIMENSIONS"));
    EXPECT_TRUE(root_value("unrelated"));
  }
}

// A destroy command left in pending_cmd is reset to 0 by the loop without being carried out, so
// the window and the PWS that points to it must both survive.
TEST_F(StartupTest, PendingCommandsOtherThanCreationAreClearedUnserved) {
  testkit::GuiThread gui;
  GBL* g = env.gbl();
  PWS* p = env.pws();
  win::HWND kept = nullptr;
  // A window belongs to the thread that creates it, so this one is made on the GUI thread, where a
  // destroy would be able to reach it.
  gui.run([&] {
    kept = win::CreateWindowExA(0, "APP_WINDOW", "", win::WS_CHILD, 0, 0, 10, 10, g->mdi_client, nullptr, nullptr,
                                nullptr);
  });
  p->hwnd = kept;
  // Asked and checked through the GUI thread's queue: each task wakes the
  // loop's 1 ms wait, which the test clock does not end while the test
  // thread polls without blocking.
  gui.run([&] {
    // Command and PWS are set under one hold of the lock, so the loop cannot see the command
    // without its PWS.
    zan::SpinGuard lock(g->screen_lock, g);
    g->pending_cmd = APPCMD_DESTROY_WINDOW;
    g->pending_pws = p;
  });
  ASSERT_TRUE(testkit::wait_until([&] {
    // Starts at 1 so that a task which did not run is not taken for a cleared command.
    uint16_t left = 1;
    gui.run([&] {
      zan::SpinGuard lock(g->screen_lock, g);
      left = g->pending_cmd;
    });
    return left == 0;
  }));
  // One more trip through the queue gives a command served late the time to show before the window
  // is checked.
  gui.run([] {});
  EXPECT_TRUE(win::IsWindow(kept));
  EXPECT_EQ(p->hwnd, kept);
}

TEST_F(StartupTest, TheLoopWritesItsPositions) {
  testkit::GuiThread gui;
  auto* rec = const_cast<TRACE_REC*>(zantor::gui_trace());
  // Both start with values other than the expected 3 and 0, so the test fails if the task never
  // runs.
  uint16_t seen = 0, depth = 1;
  gui.run([&] {
    seen = rec->step;
    depth = rec->depth;
  });
  EXPECT_EQ(seen, 3) << "a dispatched message";
  EXPECT_EQ(depth, 0);
}

// The frame.

TEST_F(StartupTest, ExitWhileBlockedDoesNothing) {
  testkit::GuiThread gui;
  GBL* g = env.gbl();
  g->exit_blocked = 1;
  // The stored geometry is overwritten first, so a save made by the refused exit would show in the
  // last check.
  ledgerkit::put_reg_value("DIMENSIONS", "");
  pick(gui, 109);
  // Sent, not posted: the call returns after the frame has dealt with the message, so the checks
  // can follow at once.
  win::SendMessageA(gui.frame(), win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
  EXPECT_EQ(g->exit_state, EXIT_NONE);
  EXPECT_TRUE(win::IsWindow(gui.frame())) << "not even the default close";
  EXPECT_EQ(reg_value("DIMENSIONS"), "");
}

// The frame's modal_depth chooses the flag: at depth 3 the exit is passed on as F2_ALT_F4, at
// depth 0 as F2_CLOSE_REQUEST. The whole word is compared, so no other bit may be set. Both ways
// save the geometry.
TEST_F(StartupTest, ExitAsksTheSessionToClose) {
  for (uint16_t depth : {0, 3}) {
    testkit::GuiThread gui;
    GBL* g = env.gbl();
    auto* p = reinterpret_cast<PWS*>(win::GetWindowLongPtrA(gui.frame(), win::GWLP_USERDATA));
    ASSERT_NE(p, nullptr);
    p->modal_depth = depth;
    ledgerkit::put_reg_value("DIMENSIONS", "");
    pick(gui, 109);
    EXPECT_EQ(g->exit_state, EXIT_REQUESTED);
    EXPECT_EQ(p->flags[2], depth == 3 ? F2_ALT_F4 : F2_CLOSE_REQUEST);
    EXPECT_EQ(reg_value("DIMENSIONS"), "0|0|1100|800|0|800|550|0");
    // The GBL is shared by both rounds, so the request is taken back before the shell stops and
    // the next one starts.
    g->exit_state = EXIT_NONE;
  }
}

// Command 111 is an exit with a restart: besides the exit request it sets GBL.restart and marks
// the frame's PWS. The mask is compared with itself, so every bit of F2_RESTART must be set.
TEST_F(StartupTest, LoginAsksForARestart) {
  testkit::GuiThread gui;
  GBL* g = env.gbl();
  auto* p = reinterpret_cast<PWS*>(win::GetWindowLongPtrA(gui.frame(), win::GWLP_USERDATA));
  pick(gui, 111);
  EXPECT_EQ(g->restart, 1);
  EXPECT_EQ(g->exit_state, EXIT_REQUESTED);
  EXPECT_EQ(p->flags[2] & F2_RESTART, F2_RESTART);
}

// Counted in on_open and polled by the test's thread, hence atomic. It stands at namespace scope
// so that lambdas without captures can reach it.
std::atomic<int> task_opened{0};

// The second request comes 500 ms after the first on the test clock and opens nothing. After
// another 1000 ms a request counts again, so the count goes from 1 to 2.
TEST_F(StartupTest, HelpOpensTheTaskScreenOnceASecond) {
  task_opened = 0;
  screen::ScreenDefinition task;
  task.on_open = [](PWS* p) {
    ++task_opened;
    p->flags[0] |= F0_LEAVE;
  };
  screen::define_screen("TASK", task);
  testkit::GuiThread gui;
  GBL* g = env.gbl();
  auto* p = reinterpret_cast<PWS*>(win::GetWindowLongPtrA(gui.frame(), win::GWLP_USERDATA));
  gui.run([&] { p->hwnd = nullptr; });
  win::SendMessageA(gui.frame(), win::WM_HELP, 0, 0);
  env.clock().advance(500);
  win::SendMessageA(gui.frame(), win::WM_HELP, 0, 0);
  // Waiting for the running screens to reach 0 as well makes sure that the first screen has left
  // before the second is asked for.
  ASSERT_TRUE(testkit::wait_until([] { return task_opened.load() == 1 && screen::running_screens() == 0; }));
  EXPECT_EQ(task_opened.load(), 1);

  // Shift-F1 leaves 327 and still opens it, a second later.
  env.clock().advance(1000);
  // The keys are held down only around the synchronous WM_HELP, since the frame reads their state
  // while it handles it. The code is 311 for F1 plus 16 for Shift, the same sum as in the menu
  // panes.
  ASSERT_TRUE(win::inject_key(win::VK_SHIFT, true));
  ASSERT_TRUE(win::inject_key(win::VK_F1, true));
  win::SendMessageA(gui.frame(), win::WM_HELP, 0, 0);
  win::inject_key(win::VK_F1, false);
  win::inject_key(win::VK_SHIFT, false);
  EXPECT_EQ(p->key_code, 327);
  ASSERT_TRUE(testkit::wait_until([] { return task_opened.load() == 2 && screen::running_screens() == 0; }));
  (void)g;
}

// One developer flag is enough for the shell to answer with the message and skip the password
// question.
TEST_F(StartupTest, DeveloperToolsAlreadyOnAskNothing) {
  testkit::GuiThread gui;
  GBL* g = env.gbl();
  g->feature_flags = FEATURE_DEVELOPER_TOOL1;
  pick(gui, 280);
  EXPECT_EQ(testkit::message_count("VAR tools are already enabled."), 1u);
  EXPECT_TRUE(testkit::late_calls("query").empty());
}

// A refused answer does more than leave the feature flags clear: it marks the frame's PWS to leave
// and to refuse, and its hwnd is null afterwards.
TEST_F(StartupTest, AnEmptyAnswerNeverEnablesTheTools) {
  testkit::GuiThread gui;
  GBL* g = env.gbl();
  auto* p = reinterpret_cast<PWS*>(win::GetWindowLongPtrA(gui.frame(), win::GWLP_USERDATA));
  pick(gui, 280);  // no password set, and the question answered with nothing
  ASSERT_EQ(testkit::late_calls("query").size(), 1u);
  EXPECT_EQ(testkit::late_calls("query")[0].args[1], "Enter developer password: ");
  EXPECT_EQ(g->feature_flags & FEATURE_DEVELOPER_TOOLS, 0u);
  EXPECT_EQ(p->flags[0] & F0_LEAVE, F0_LEAVE);
  EXPECT_EQ(p->flags[1] & F1_REFUSE, F1_REFUSE);
  EXPECT_EQ(p->hwnd, nullptr);
}

// The password is read from USERDEFS.INI in the data directory, which is therefore written before
// the shell starts. Letter case does not count: the mixed-case answer is accepted, while one with
// a different last letter is refused.
TEST_F(StartupTest, TheDeveloperPasswordByScriptedAnswer) {
  testkit::TempDir data;
  std::ofstream(data.file("USERDEFS.INI")) << "[COMPANY]\nVAR PASSWORD=ZANVARDEV\n";
  GBL* g = env.gbl();
  const std::string d = data.path().string() + "/";
  std::strncpy(g->data_dir, d.c_str(), sizeof g->data_dir - 1);
  testkit::GuiThread gui;
  auto* p = reinterpret_cast<PWS*>(win::GetWindowLongPtrA(gui.frame(), win::GWLP_USERDATA));
  // The question goes to a stand-in messages library that types the answer.
  testkit::StandIns standins(FAKE_ERRMSG_DIR);
  auto* add_answer = standins.routine<void(const char*)>("error", 200);
  auto* asked_text = standins.routine<const char*(uint32_t)>("error", 201);
  auto* forget = standins.routine<void()>("error", 203);
  ASSERT_TRUE(add_answer && asked_text && forget);
  forget();
  struct Case {
    const char* typed;
    bool enabled;
  };
  const Case cases[] = {{"ZANVARDEV", true}, {"zanVarDev", true}, {"ZANVARDEX", false}, {"", false}};
  uint32_t asked = 0;
  for (const Case& c : cases) {
    g->feature_flags = 0;
    // A refused case leaves its bits set in the PWS, so they are cleared before every case.
    p->flags[0] = p->flags[1] = 0;
    add_answer(c.typed);
    pick(gui, 280);
    // Questions pile up over the cases, so the running index `asked` picks the one this case has
    // caused. A null means that no question came.
    ASSERT_NE(asked_text(asked), nullptr) << c.typed;
    EXPECT_STREQ(asked_text(asked++), "Enter developer password: ");
    EXPECT_EQ(g->feature_flags & FEATURE_DEVELOPER_TOOLS, c.enabled ? FEATURE_DEVELOPER_TOOLS : 0u) << c.typed;
    EXPECT_EQ(p->flags[0] & F0_LEAVE, c.enabled ? 0u : F0_LEAVE) << c.typed;
    EXPECT_EQ(p->flags[1] & F1_REFUSE, c.enabled ? 0u : F1_REFUSE) << c.typed;
  }
  forget();
  gui.stop();
}

// The program directory contains a blank, so the manual's path must arrive as one argument. A
// configured viewer comes first; without one, the program is cut out of the reader's registered
// command and its quotes, switch and "%1" are dropped. With neither, nothing is launched.
TEST_F(StartupTest, ManualsGoToTheReaderWithTheirWholePath) {
  testkit::GuiThread gui;
  GBL* g = env.gbl();
  std::strcpy(g->program_dir, "/opt/var no/");
  struct Case {
    const char* viewer;
    const char* registered;  // the reader's registered command, or null
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"/usr/bin/pdfview", nullptr, {"/usr/bin/pdfview", "/opt/var no/Varno Seed Inventory User's Guide.pdf"}},
      {"", "\"C:\\Reader\\AcroRd32.exe\" /n \"%1\"",
       {"C:\\Reader\\AcroRd32.exe", "/opt/var no/Varno Seed Inventory User's Guide.pdf"}},
      {"", nullptr, {}},
  };
  for (const Case& c : cases) {
    win::clear_launch_log();
    std::strcpy(g->viewer_paths[0], c.viewer);
    win::HKEY key = nullptr;
    // The call opens the key if it exists, so the value of an earlier case may still be there; it
    // is replaced or deleted below. The empty value name stands for the key's default value.
    win::RegCreateKeyExA(win::HKEY_CLASSES_ROOT, "acrobat\\shell\\open\\command", 0, nullptr, 0, win::KEY_ALL_ACCESS,
                         nullptr, &key, nullptr);
    if (c.registered)
      win::RegSetValueExA(key, "", 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(c.registered),
                          static_cast<win::DWORD>(std::strlen(c.registered) + 1));
    else
      win::RegDeleteValueA(key, "");
    win::RegCloseKey(key);
    pick(gui, 295);
    const auto log = win::launch_log();
    if (c.argv.empty()) {
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_EQ(log.size(), 1u) << c.viewer;
      EXPECT_EQ(log[0].argv, c.argv);
    }
  }
}

// Command 105 leaves its caption for the screen it opens, and that screen takes it: next_title
// must be empty again afterwards.
TEST_F(StartupTest, MenuCommandsOpenScreensWithTheirTitles) {
  std::atomic<bool> opened{false};
  static std::atomic<bool>* flag = &opened;
  static char title[60];
  screen::ScreenDefinition defaults;
  defaults.on_open = [](PWS* p) {
    // The title is copied before the flag is set, so the test's thread reads it complete once it
    // has seen the flag.
    std::memcpy(title, p->title, sizeof title);
    *flag = true;
    p->flags[0] |= F0_LEAVE;
  };
  screen::define_screen("DEFAULTS", defaults);
  testkit::GuiThread gui;
  pick(gui, 105);
  ASSERT_TRUE(testkit::wait_until([&] { return opened.load() && screen::running_screens() == 0; }));
  EXPECT_STREQ(title, "System Defaults");
  EXPECT_EQ(env.gbl()->next_title[0], 0);
}

TEST_F(StartupTest, AMenuCommandWhoseLibraryIsMissingNamesItInAMessage) {
  testkit::TempDir empty;
  testkit::GuiThread gui;
  {
    testkit::StandIns none(empty.path().string());
    pick(gui, 104);
  }
  size_t said = 0;
  // Counts the messages whose second argument begins with this text: rfind from position 0 matches
  // only at the start. The size check keeps calls with fewer arguments from being indexed.
  for (const late::Call& c : testkit::late_calls("message"))
    said += c.args.size() > 1 && c.args[1].rfind("Library MOUSEACTS is not in the program folder", 0) == 0;
  EXPECT_EQ(said, 1u);
}

// Both 104 and 110 end in mouse_command, each with one call; the argument is checked for the
// first.
TEST_F(StartupTest, PrintGoesToTheMouseCommands) {
  testkit::GuiThread gui;
  pick(gui, 104);
  pick(gui, 110);
  const auto calls = testkit::late_calls("mouse_command");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].args[0], "336");
}

}  // namespace

namespace {

// Points the ODBC driver manager at a directory of the test's own. SetUp registers only the
// driver, and each test writes its odbc.ini before it starts the shell, which looks for its data
// source during start-up.
class OdbcStartupTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    std::ofstream(odbc.file("odbcinst.ini")) << "[SQLite3]\nDriver=" SQLITE_ODBC_DRIVER "\n";
    ::setenv("ODBCSYSINI", odbc.path().c_str(), 1);
    ::setenv("ODBCINI", odbc.file("odbc.ini").c_str(), 1);
  }
  // The variables go first, while the directory they name still exists; the base class then resets
  // the rest.
  void TearDown() override {
    ::unsetenv("ODBCSYSINI");
    ::unsetenv("ODBCINI");
    StartupTest::TearDown();
  }
  testkit::TempDir odbc;
};

TEST_F(OdbcStartupTest, TheVarnoSourceIsConnected) {
  std::ofstream(odbc.file("odbc.ini")) << "[OTHER]\nDriver=SQLite3\n[varno]\nDriver=SQLite3\nDatabase="
                                       << odbc.file("v.db") << "\n";
  // Set before the shell starts, as this is what makes start-up look for the source. The source is
  // found by the name "varno" although another one is listed before it.
  env.gbl()->odbc_on = 1;
  testkit::GuiThread gui;
  EXPECT_EQ(env.gbl()->odbc_on, 1);
  EXPECT_NE(env.gbl()->odbc_conn, 0);
  EXPECT_TRUE(testkit::late_calls("message").empty());
}

// Without the source, start-up turns odbc_on off, reports the error once and goes on. That
// base_screen2 exists shows that the windows were still made.
TEST_F(OdbcStartupTest, NoVarnoSourceIsReportedOnceAndStartUpGoesOn) {
  std::ofstream(odbc.file("odbc.ini")) << "[OTHER]\nDriver=SQLite3\n";
  env.gbl()->odbc_on = 1;
  testkit::GuiThread gui;
  EXPECT_EQ(env.gbl()->odbc_on, 0);
  EXPECT_EQ(testkit::message_count("SQL Error finding data source"), 1u);
  EXPECT_EQ(testkit::late_calls("message").size(), 1u);
  EXPECT_NE(env.gbl()->base_screen2, nullptr);
}

}  // namespace
