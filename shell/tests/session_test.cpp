// The session thread's main road: started by the first screen window, it
// starts the session, runs the user's session with its menu, and on File >
// Exit with no screen open ends the session and the main loop.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nucleus/late.h>
#include <store/database.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/wait.h>
#include <win/menu.h>
#include <win/window.h>
#include <zanini/session.h>
#include <zantor/shell.h>
#include <zan/messages.h>
#include <string>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <screen/keys.h>
#include <screen/run.h>
#include <win/gdi.h>
#include <win/picture.h>
#include <win/process.h>
#include <win/sync.h>
#include <win/system.h>
#include "globals_exports.h"
#include "keyin_exports.h"
#include "screen_exports.h"
#include "zanini_exports.h"

namespace {

using Start = testkit::GuiThread::ShellStart;

class SessionTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    zanini::forget_session();
    const std::string d = data.path().string() + "/";
    std::strncpy(env.gbl()->data_dir, d.c_str(), sizeof env.gbl()->data_dir - 1);
    ASSERT_TRUE(store::create_file(data.file("company.apl").c_str()));
    std::ofstream(data.file("MENU.TXT")) << "[Sales]\nCustomers = CUSTOMERS\n";
  }
  void TearDown() override { zanini::forget_session(); }

  bool ended() {
    GBL* g = env.gbl();
    return std::atomic_ref<int16_t>(g->exit_state).load() == EXIT_DONE &&
           std::atomic_ref<uint8_t>(g->run_state).load() == APP_END_LOOP;
  }

  testkit::TempDir data;
};

TEST_F(SessionTest, ExitWithNoScreenOpenEndsTheProgram) {
  std::ofstream(data.file("USERDEFS.INI")) << "[COMPANY]\nDATABASE=company.apl\nUSER=ANN\n";
  late::set_intercept(false);  // the menu library shows its menu
  testkit::GuiThread gui(Start{false, true});
  GBL* g = env.gbl();
  ASSERT_TRUE(testkit::wait_until([&] {
    return std::atomic_ref<win::HWND>(g->panes[5]).load() != nullptr && std::filesystem::exists(data.file("VARNO_ANN.LOG"));
  }));
  EXPECT_NE(std::atomic_ref<win::HWND>(g->panes[3]).load(), nullptr);
  EXPECT_NE(std::atomic_ref<win::HWND>(g->panes[4]).load(), nullptr);

  ASSERT_TRUE(win::pick_menu_item(gui.frame(), 109));
  ASSERT_TRUE(testkit::wait_until([&] { return ended(); }));
  EXPECT_STREQ(g->user_id, "ANN");  // written by the session thread, which has ended
  gui.stop();
  EXPECT_FALSE(std::filesystem::exists(data.file("VARNO_ANN.LOG"))) << "the session log is deleted";
  EXPECT_EQ(g->session_log, nullptr);
  late::set_intercept(true);
}

TEST_F(SessionTest, ASessionThatCannotStartEndsTheLoop) {
  std::ofstream(data.file("USERDEFS.INI")) << "[COMPANY]\nUSER=ANN\n";
  testkit::GuiThread gui(Start{false, true});
  ASSERT_TRUE(testkit::wait_until([&] { return ended(); }));
  gui.stop();
  ASSERT_NE(zantor::session_pws(), nullptr);
  EXPECT_EQ(zantor::session_pws()->flags[2] & F2_CLOSE_REQUEST, F2_CLOSE_REQUEST);
  EXPECT_FALSE(testkit::late_calls("message").empty()) << "the reason is reported";
}

TEST_F(SessionTest, ExitReportsTheRecordsStillLocked) {
  std::ofstream(data.file("USERDEFS.INI")) << "[COMPANY]\nDATABASE=company.apl\nUSER=ANN\n";
  testkit::GuiThread gui(Start{false, true});
  GBL* g = env.gbl();
  ASSERT_TRUE(testkit::wait_until([&] { return std::filesystem::exists(data.file("VARNO_ANN.LOG")); }));
  ASSERT_TRUE(gui.run([&] {
    g->rec_locks[3] = REC_LOCK{4711, 1};
    g->rec_locks[7] = REC_LOCK{9000000000123, 0};  // released
    g->rec_locks[40] = REC_LOCK{208, 1};
    g->lock_count = 2;
  }));
  ASSERT_TRUE(win::pick_menu_item(gui.frame(), 109));
  ASSERT_TRUE(testkit::wait_until([&] { return ended(); }));
  gui.stop();
  const auto notice = testkit::late_calls("msg_window");
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0].args[0], " \xFE ZANTOR is shutting down... \xFE ");
  EXPECT_EQ(testkit::message_count("Records remain locked on exit\r\n4711\r\n208"), 1u);
  for (const auto& m : testkit::late_calls("message"))
    if (m.args[1].rfind("Records", 0) == 0) {
      EXPECT_EQ(m.args[0], std::to_string(zan::MSG_IMPORTANT));
    }
  EXPECT_EQ(g->session_state, 0);
  EXPECT_EQ(g->run_state, APP_END_LOOP);
}

TEST_F(SessionTest, ExitWithoutLocksShowsOnlyTheNotice) {
  std::ofstream(data.file("USERDEFS.INI")) << "[COMPANY]\nDATABASE=company.apl\nUSER=ANN\n";
  testkit::GuiThread gui(Start{false, true});
  ASSERT_TRUE(testkit::wait_until([&] { return std::filesystem::exists(data.file("VARNO_ANN.LOG")); }));
  ASSERT_TRUE(win::pick_menu_item(gui.frame(), 109));
  ASSERT_TRUE(testkit::wait_until([&] { return ended(); }));
  gui.stop();
  EXPECT_EQ(testkit::late_calls("msg_window").size(), 1u);
  for (const auto& m : testkit::late_calls("message"))
    EXPECT_EQ(m.args[1].find("Records remain locked"), std::string::npos);
}

}  // namespace

// --- exit with screens open ----------------------------------------------------

namespace {

// What the screens of these tests saw, with the tick of each.
struct Seen {
  std::string what;
  uint64_t tick;
};
std::mutex seen_lock;
std::vector<Seen> seen;
void note(const std::string& what) {
  std::lock_guard lock(seen_lock);
  seen.push_back({what, win::GetTickCount64()});
}
std::vector<Seen> seen_so_far() {
  std::lock_guard lock(seen_lock);
  return seen;
}
std::map<std::string, std::atomic<PWS*>> opened;

GBL* env_gbl() { return globals::gbl_get(); }
int16_t exit_now() { return std::atomic_ref<int16_t>(env_gbl()->exit_state).load(); }

// A screen with unsaved changes: its quit asks before it ends.
void set_quit_needed(PWS* p, int16_t v) { std::atomic_ref<int16_t>(p->quit_needed).store(v); }

void changed_open(PWS* p) {
  set_quit_needed(p, 1);
  opened.find(p->screen_name)->second = p;
}

// Keeps the changes: the exit is cancelled, once; afterwards it lets go.
void keeping_quit(PWS* p) {
  note(std::string(p->screen_name) + " quit");
  static std::atomic<int> calls{0};
  if (calls++ == 0)
    std::atomic_ref<int16_t>(env_gbl()->exit_state).store(EXIT_NONE);
  else
    set_quit_needed(p, 0);
}

// Lets the screen end.
void agreeing_quit(PWS* p) {
  note(std::string(p->screen_name) + " quit");
  set_quit_needed(p, 0);
}

// Neither quits nor cancels while the exit asks; lets go once the screens
// are being closed.
void stubborn_quit(PWS* p) {
  note(std::string(p->screen_name) + (exit_now() == EXIT_CLOSING ? " asked" : " closed"));
  if (exit_now() != EXIT_CLOSING) set_quit_needed(p, 0);
}

// 'G' waits inside the keyboard library for a key other than F9, until the
// library lets it go.
void waiting_key(PWS* p) {
  if (p->command != 'G') return;
  note("waiting");
  for (;;) {
    const uint16_t key = keyin::inp_get_key();
    note("key " + std::to_string(key));
    if (key == 0) break;
  }
}

screen::ScreenDefinition changed_screen(screen::Handler quit, screen::Handler key = nullptr) {
  screen::ScreenDefinition d;
  d.prompts = {{"A", "Name", 200, 40, 120, "Ann"}};
  d.on_open = changed_open;
  d.on_quit = quit;
  d.on_key = key;
  return d;
}

class ExitTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The screens answer within the shutdown's short waits of real time.
    win::set_clock(nullptr);
    std::ofstream(data.file("USERDEFS.INI")) << "[COMPANY]\nDATABASE=company.apl\nUSER=ANN\n";
    {
      std::lock_guard lock(seen_lock);
      seen.clear();
    }
  }
  // Starts the session and opens the screens, each once its window is made.
  void start(std::initializer_list<const char*> names) {
    gui = std::make_unique<testkit::GuiThread>(Start{false, true});
    // The user's session runs (the session start is over: its writes are
    // seen here through the call log's lock).
    ASSERT_TRUE(testkit::wait_until([&] { return !testkit::late_calls("menu_show").empty(); }));
    ASSERT_TRUE(std::filesystem::exists(data.file("VARNO_ANN.LOG")));
    // The screens' threads only look their entries up.
    for (const char* name : names) opened[name] = nullptr;
    for (const char* name : names) {
      screen::scrn_open(1, 0, 0, name);
      ASSERT_TRUE(testkit::wait_until([&] {
        PWS* p = opened.at(name).load();
        return p && std::atomic_ref<win::HWND>(p->hwnd).load();
      })) << name;
    }
  }
  void exit() { ASSERT_TRUE(win::pick_menu_item(gui->frame(), 109)); }
  std::unique_ptr<testkit::GuiThread> gui;
};

TEST_F(ExitTest, AScreenThatKeepsItsChangesCancelsTheExitAndIsRepainted) {
  screen::define_screen("ORDERS", changed_screen(keeping_quit));
  start({"ORDERS"});
  PWS* p = opened.at("ORDERS");
  const win::HWND h = std::atomic_ref<win::HWND>(p->hwnd).load();
  // Spoil what the window shows: only a repaint from the back buffer mends
  // it. Spoilt again while the first paints of the screen still come.
  ASSERT_TRUE(testkit::wait_until([&] {
    gui->run([&] {
      win::RECT r{0, 0, 60, 60};
      win::FillRect(p->window_dc, &r, static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH)));
    });
    win::Sleep(50);
    return win::probe_pixel(h, 5, 5) == win::RGB(0, 0, 0);
  }));

  exit();
  ASSERT_TRUE(testkit::wait_until([&] { return !seen_so_far().empty(); }));
  ASSERT_TRUE(testkit::wait_until([&] { return win::probe_pixel(h, 5, 5) != win::RGB(0, 0, 0); }))
      << "the screen is repainted";
  EXPECT_EQ(exit_now(), EXIT_NONE);
  EXPECT_TRUE(win::IsWindow(h));
  EXPECT_NE(std::atomic_ref<uint8_t>(env.gbl()->run_state).load(), APP_END_LOOP);
  EXPECT_TRUE(std::filesystem::exists(data.file("VARNO_ANN.LOG")));

  // The session goes on: the next exit is asked again, and this time the
  // screen lets go.
  exit();
  ASSERT_TRUE(testkit::wait_until([&] { return ended(); }));
  gui->stop();
  EXPECT_EQ(seen_so_far().size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(data.file("VARNO_ANN.LOG")));
}

TEST_F(ExitTest, AScreenBlockedInTheKeyboardLibraryIsReleasedAndTheNextAskedLater) {
  screen::define_screen("BLOCKED", changed_screen(agreeing_quit, waiting_key));
  screen::define_screen("SECOND", changed_screen(agreeing_quit));
  // The newest window comes first in the child list: BLOCKED is asked first.
  start({"SECOND", "BLOCKED"});
  PWS* blocked = opened.at("BLOCKED");
  ASSERT_TRUE(screen::queue_key(blocked, 'G', 0));
  ASSERT_TRUE(testkit::wait_until([&] { return zan::test_bits(blocked->flags[8], F8_BLOCKING_INPUT); }));

  exit();
  ASSERT_TRUE(testkit::wait_until([&] { return ended(); }));
  gui->stop();
  const std::vector<Seen> s = seen_so_far();
  auto at = [&](const std::string& what) {
    return std::find_if(s.begin(), s.end(), [&](const Seen& x) { return x.what == what; });
  };
  // F9 reaches the waiting screen, or its loop once released, as the
  // threads' speed has it; the release comes either way.
  const auto released = at("key 0"), second = at("SECOND quit");
  ASSERT_NE(released, s.end()) << "the keyboard library let the screen go";
  ASSERT_NE(second, s.end());
  EXPECT_LT(released, second);
  // The release is noted just after the mark is cleared; the next screen is
  // asked 25 ms after that.
  EXPECT_GE(second->tick - released->tick, 20u) << "the next screen is asked 25 ms after the release";
  EXPECT_NE(at("BLOCKED quit"), s.end());
}

TEST_F(ExitTest, AfterFiveBusyPassesTheShutdownGoesOn) {
  screen::define_screen("STUBBORN", changed_screen(stubborn_quit));
  start({"STUBBORN"});
  const win::HWND h = std::atomic_ref<win::HWND>(opened.at("STUBBORN").load()->hwnd).load();
  exit();
  ASSERT_TRUE(testkit::wait_until([&] { return ended(); }));
  gui->stop();
  const std::vector<Seen> s = seen_so_far();
  EXPECT_EQ(std::count_if(s.begin(), s.end(), [](const Seen& x) { return x.what == "STUBBORN asked"; }), 5);
  EXPECT_EQ(std::count_if(s.begin(), s.end(), [](const Seen& x) { return x.what == "STUBBORN closed"; }), 1)
      << "then closed by the shutdown";
  EXPECT_FALSE(win::IsWindow(h));
}

TEST_F(ExitTest, ShutdownWakesWaitingThreadsAndWaitsForItsPartner) {
  start({});  // the session start has cleared the partner bit
  GBL* g = env.gbl();
  win::HANDLE events[2] = {win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr),
                           win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr)};
  g->thread_events[0] = events[0];
  g->thread_events[99] = events[1];
  std::atomic_ref<int16_t>(g->printer_list_done).store(1);
  std::atomic_ref<int16_t>(g->pipe_state).store(1);
  zan::set_bits(g->sys_flags, SYS_PARTNER);
  exit();
  ASSERT_TRUE(testkit::wait_until([&] { return zan::test_bits(g->sys_flags, SYS_HANDSHAKE); }));
  EXPECT_EQ(exit_now(), EXIT_CLOSED);
  EXPECT_NE(std::atomic_ref<uint8_t>(g->run_state).load(), APP_END_LOOP) << "the shutdown waits for the partner";
  for (win::HANDLE e : events) EXPECT_EQ(win::WaitForSingleObject(e, 0), win::WAIT_OBJECT_0);
  EXPECT_EQ(testkit::late_calls("pipe_disconnect").size(), 1u);
  zan::clear_bits(g->sys_flags, SYS_HANDSHAKE);
  ASSERT_TRUE(testkit::wait_until([&] { return ended(); }));
  gui->stop();
  EXPECT_EQ(g->printer_list_done, 0);
  g->thread_events[0] = g->thread_events[99] = nullptr;
  for (win::HANDLE e : events) win::CloseHandle(e);
}

TEST_F(ExitTest, ASevereErrorKeepsTheSessionLog) {
  start({});
  zanini::ses_exit();
  ASSERT_TRUE(testkit::wait_until([&] { return ended(); }));
  gui->stop();
  EXPECT_TRUE(std::filesystem::exists(data.file("VARNO_ANN.LOG")));
  EXPECT_EQ(env.gbl()->session_log, nullptr);
}

// An outside program named "ZANTOR.EXE" among the running processes: the new
// login finds it and starts it again, which for an outside program is only
// logged. True when it runs, with nothing else in the launch log.
constexpr const char* kStandIn = R"(C:\ZANTOR\ZANTOR.EXE)";
bool stand_in_runs() {
  win::clear_launch_log();
  return win::CreateProcessA(kStandIn, nullptr, nullptr, nullptr, win::FALSE, 0, nullptr, nullptr, nullptr, nullptr);
}

std::string watched_log;  // the session log of these tests

// What the session's end had done when the final close came: it ends the
// main loop.
std::atomic<win::WNDPROC> base_proc_before{nullptr};
std::atomic<bool> final_close_came{false}, log_there_at_final_close{false};
std::atomic<size_t> launches_at_final_close{0};

// The second base window, watched for the final close's paint (a paint once
// the session state is 0 again), then answered as before.
win::LRESULT watching_base_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  const win::WNDPROC before = base_proc_before.load();
  if (m == win::WM_PAINT && std::atomic_ref<int16_t>(env_gbl()->session_state).load() == 0 &&
      !final_close_came.load()) {
    log_there_at_final_close = std::filesystem::exists(watched_log);
    launches_at_final_close = win::launch_log().size();
    final_close_came = true;
  }
  return before(h, m, w, l);
}

TEST_F(ExitTest, LoginDeletesTheSessionLogAndStartsTheProgramAgainBeforeTheLoopEnds) {
  start({});
  GBL* g = env.gbl();
  ASSERT_TRUE(stand_in_runs());
  watched_log = data.file("VARNO_ANN.LOG");
  ASSERT_TRUE(gui->run([&] {
    base_proc_before = reinterpret_cast<win::WNDPROC>(win::SetWindowLongPtrA(
        g->base_screen2, win::GWLP_WNDPROC, reinterpret_cast<win::LONG_PTR>(&watching_base_proc)));
  }));
  ASSERT_TRUE(win::pick_menu_item(gui->frame(), 111));
  ASSERT_TRUE(testkit::wait_until([&] { return ended(); }));
  gui->stop();
  ASSERT_TRUE(final_close_came.load());
  EXPECT_FALSE(log_there_at_final_close.load()) << "the session log is deleted before the loop ends";
  EXPECT_EQ(launches_at_final_close.load(), 2u) << "the program is started again before the loop ends";
  const std::vector<win::Launch> log = win::launch_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].program, kStandIn);
  EXPECT_EQ(log[1].argv, std::vector<std::string>{kStandIn}) << "no command line";
  win::clear_launch_log();
}

// What stood when the entry routine returned.
struct AtReturn {
  std::atomic<bool> returned{false};
  std::atomic<int16_t> exit_state{-1};
  std::atomic<size_t> launches{0};
  std::atomic<bool> log_there{true};
} at_return;

win::DWORD entry_routine(void*) {
  zantor::win_main(nullptr, nullptr, "", 1);
  at_return.exit_state = std::atomic_ref<int16_t>(env_gbl()->exit_state).load();
  at_return.launches = win::launch_log().size();
  at_return.log_there = std::filesystem::exists(watched_log);
  at_return.returned = true;
  return 0;
}

// The registry root of a shell the test starts itself, for the scope.
struct RegistryRoot {
  testkit::TempDir dir;
  RegistryRoot() { win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", dir.path().c_str()); }
  ~RegistryRoot() { win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", nullptr); }
};

// The entry routine as zantor.exe runs it, without the idle thread, on a
// thread of the test. The restart waits 100 ms after it has started the
// program: the session thread ends well after the final close.
TEST_F(ExitTest, TheEntryRoutineReturnsOnlyOnceTheSessionThreadHasEnded) {
  GBL* g = env.gbl();
  RegistryRoot registry;
  zantor::set_idle_thread(false);
  ASSERT_TRUE(stand_in_runs());
  watched_log = data.file("VARNO_ANN.LOG");
  win::HANDLE thread = win::CreateThread(nullptr, 0, entry_routine, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(testkit::wait_until([&] {
    return !testkit::late_calls("menu_show").empty() && std::filesystem::exists(watched_log);
  }));
  ASSERT_TRUE(win::pick_menu_item(std::atomic_ref<win::HWND>(g->frame_wnd).load(), 111));
  ASSERT_TRUE(testkit::wait_until([&] { return at_return.returned.load(); }));
  win::WaitForSingleObject(thread, win::INFINITE);
  win::CloseHandle(thread);
  EXPECT_EQ(at_return.exit_state.load(), EXIT_DONE);
  EXPECT_EQ(at_return.launches.load(), 2u) << "the program was started again";
  EXPECT_FALSE(at_return.log_there.load()) << "the session log was deleted";
  win::clear_launch_log();
}

// A test program is no "zantor.exe": the new login starts nothing, silently.
TEST_F(ExitTest, LoginOutsideTheProgramStartsNothing) {
  start({});
  win::clear_launch_log();
  ASSERT_TRUE(win::pick_menu_item(gui->frame(), 111));
  ASSERT_TRUE(testkit::wait_until([&] { return ended(); }));
  gui->stop();
  EXPECT_TRUE(win::launch_log().empty());
  EXPECT_EQ(env.gbl()->restart, 0);
  EXPECT_TRUE(testkit::late_calls("message").empty());
}

}  // namespace
