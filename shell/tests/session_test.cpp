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
  EXPECT_EQ(zantor::session_pws()->flags[2] & 0x4000u, 0x4000u);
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
