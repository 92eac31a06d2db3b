// The user session: login, the menu through its late import, the wait for
// the exit state.
#include <atomic>
#include <dlfcn.h>
#include <thread>
#include <gtest/gtest.h>
#include <testkit/wait.h>
#include <nucleus/late.h>
#include <userdefs/session.h>
#include "fixture.h"
#include "userdefs_exports.h"

namespace {
using namespace userdefs;

// Late imports stay intercepted (the menu call is recorded) unless a test
// points them at a folder of its own.
class SessionTest : public usrtest::DataDirTest {
 protected:
  void TearDown() override {
    late::set_library_dir(nullptr);
    late::reset();
  }
  void use_menu_dir(const char* d) {
    late::set_intercept(false);
    late::set_library_dir(d);
    late::reset();
  }
  void set_exit(int16_t v) { std::atomic_ref<int16_t>(env.gbl()->exit_state).store(v); }
  static size_t menu_calls() { return testkit::late_calls("menu_show").size(); }
};

TEST_F(SessionTest, ReturnsOnceAnotherThreadSetsTheExitState) {
  write("USERDEFS.INI", "[COMPANY]\nUSER=ANN\n");
  std::atomic<bool> returned{false};
  std::thread session([&] {
    testkit::ThreadTrace trace;
    usr_session();
    returned = true;
  });
  // The menu is shown first; the session then waits.
  ASSERT_TRUE(testkit::wait_until([] { return menu_calls() > 0; }));
  ASSERT_TRUE(testkit::wait_until([&] { return env.clock().slept_ms() >= 500; }));
  EXPECT_FALSE(returned.load());
  set_exit(1);
  session.join();
  EXPECT_TRUE(returned.load());
  auto calls = testkit::late_calls("menu_show");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].library, "menu");
  EXPECT_EQ(calls[0].ordinal, 200);
  EXPECT_TRUE(calls[0].args.empty());
  EXPECT_STREQ(env.gbl()->user_id, "ANN");
  // It waited in sleeps of the process clock, not by spinning.
  EXPECT_EQ(env.clock().slept_ms() % 100, 0u);
}

TEST_F(SessionTest, LoginUserRule) {
  struct Case {
    const char* file;
    const char* preset;
    const char* want;
  } cases[] = {
      {nullptr, "", "DEMO"},                           // no settings file: the demo user
      {"[COMPANY]\nUSER=\n", "", "DEMO"},              // empty setting
      {"[COMPANY]\nUSER = Ann \n", "", "Ann"},
      {"[USER X]\nUSER=BOB\n", "", "DEMO"},            // only the company's setting names it
      {"[COMPANY]\nUSER=ANN\n", "CAROL", "CAROL"},     // a user already set stays
  };
  for (const Case& c : cases) {
    std::remove(dir.file("USERDEFS.INI").c_str());
    if (c.file) write("USERDEFS.INI", c.file);
    login(c.preset);
    EXPECT_EQ(login_user(), c.want) << (c.file ? c.file : "(no file)");
  }
}

TEST_F(SessionTest, ExitAlreadyAskedForReturnsAtOnce) {
  testkit::TempDir empty;  // no menu library: the call falls back
  use_menu_dir(empty.path().c_str());
  set_exit(1);
  usr_session();
  EXPECT_EQ(env.clock().slept_ms(), 0u);
  EXPECT_STREQ(env.gbl()->user_id, "DEMO");
  EXPECT_EQ(menu_calls(), 1u);
}

TEST_F(SessionTest, UnusableUserIdEndsTheSessionWithAMessage) {
  for (const char* bad : {"../../etc/passwd", "a/b", "a\\b", "C:X", "..", "TAB\tID"}) {
    set_exit(0);
    login("");
    write("USERDEFS.INI", std::string("[COMPANY]\nUSER=") + bad + "\n");
    usr_session();
    EXPECT_EQ(env.gbl()->exit_state, 1) << bad;
    EXPECT_STREQ(env.gbl()->user_id, "") << bad;
  }
  EXPECT_EQ(testkit::message_count("The user id named in USERDEFS.INI cannot be used."), 6u);
  EXPECT_EQ(menu_calls(), 0u);
}

TEST_F(SessionTest, MenuLibraryIsCalledWhenPresent) {
  use_menu_dir(MENU_FAKE_DIR);
  set_exit(1);
  usr_session();
  EXPECT_EQ(menu_calls(), 0u);
  void* h = dlopen(MENU_FAKE_DIR "/menu.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto* table = static_cast<const zan::ExportTable*>(dlsym(h, "menu_exports"));
  auto count = reinterpret_cast<int (*)()>(zan::find_export(table, 201)->function);
  int before = count();
  usr_session();
  EXPECT_EQ(count(), before + 1);

  late::set_intercept(true);  // tests keep the real library out
  usr_session();
  EXPECT_EQ(count(), before + 1);
  EXPECT_EQ(menu_calls(), 1u);
  dlclose(h);
}

}  // namespace
