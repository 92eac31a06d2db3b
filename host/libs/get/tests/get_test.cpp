/*
 * Drives look_hot_data by placing a name and a record id in the current PWS, then checks where the
 * open request went. With no screen library to take it, the request is read from the late-call
 * record. Other tests point the late import at a folder holding a fake screen.so, at an empty one,
 * or at the real library, whose screen then runs on its own thread.
 */
#include <cstring>
#include <dlfcn.h>
#include <string>

#include <atomic>
#include <gtest/gtest.h>
#include <nucleus/late.h>
#include <screen/keys.h>
#include <screen/pws.h>
#include <screen/run.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/wait.h>

#include "get_exports.h"
#include "screen_exports.h"

namespace {

// Late imports stay intercepted (calls are recorded) unless a test points
// them at a folder of its own.
class GetTest : public testkit::RuntimeTest {
 protected:
  void TearDown() override {
    late::set_library_dir(nullptr);
    late::reset();
  }
  // The import inside open_screen is a function static that outlives a test, so it has to be reset
  // to look in the new folder.
  void use_screen_dir(const char* dir) {
    late::set_intercept(false);
    late::set_library_dir(dir);
    late::reset();
  }
  void drill(const char* name, uint64_t id) {
    std::strcpy(env.pws()->gkout, name);
    env.pws()->relation = id;
  }
};

TEST_F(GetTest, DrillDownOpensTheNamedScreenAsAChild) {
  struct Case {
    const char* gkout;
    const char* name;  // null: nothing opened
  } cases[] = {
      {"SI", "SI"},
      {"  INVENTORY \t", "INVENTORY"},
      {"NAME\xFF"
       "rest",
       "NAME"},
      {"", nullptr},
      {"   ", nullptr},
      {"\xFFSI", nullptr},
  };
  // The return value is 0 for every case, so only the recorded call tells an empty name from a
  // missing library. For "\xFFSI" the mark stands at position 0, the name ends before it starts,
  // and nothing is recorded.
  for (const Case& c : cases) {
    late::clear_recorded();
    drill(c.gkout, 1234);
    // The screen library's running part is not there: nothing is opened.
    EXPECT_EQ(get::look_hot_data(1, 0xFFFF), 0) << c.gkout;
    auto calls = testkit::late_calls("scrn_open");
    if (!c.name) {
      EXPECT_TRUE(calls.empty()) << c.gkout;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.gkout;
    EXPECT_EQ(calls[0].library, "screen");
    EXPECT_EQ(calls[0].ordinal, 2);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"1", "1", "0", c.name}));
    EXPECT_STREQ(env.pws()->gkout, c.gkout);  // left for the caller to restore
    EXPECT_EQ(env.pws()->relation, 1234u);
  }
}

TEST_F(GetTest, WithoutACurrentScreenNothingIsOpened) {
  // The name is a valid one, so the 0 can come only from the missing PWS. It is set first because
  // drill writes to the PWS directly.
  drill("SI", 7);
  screen::scrn_select_pws(nullptr);
  EXPECT_EQ(get::look_hot_data(1, 0xFFFF), 0);
  screen::scrn_select_pws(env.pws());
  EXPECT_TRUE(testkit::late_calls("scrn_open").empty());
}

TEST_F(GetTest, PresentScreenLibraryTakesTheRequest) {
  use_screen_dir(GET_FAKE_DIR);
  drill(" PROCESS ", 99);
  EXPECT_EQ(get::look_hot_data(1, 0xFFFF), 1);
  EXPECT_TRUE(testkit::late_calls("scrn_open").empty());
  // RTLD_NOLOAD gives a handle only if the library is already loaded. This proves that the
  // drill-down loaded it, and reads the buffer of that same copy.
  void* fake = dlopen(GET_FAKE_DIR "/screen.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(fake, nullptr);
  auto last = reinterpret_cast<const char* (*)()>(dlsym(fake, "fake_screen_last"));
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last(), "1,1,0,PROCESS");
  EXPECT_EQ(env.pws()->relation, 99u);
  dlclose(fake);
}

// Interception is off here, so the record shows the fallback for a target that cannot be found.
TEST_F(GetTest, MissingScreenLibraryFallsBack) {
  testkit::TempDir empty;
  use_screen_dir(empty.path().c_str());
  drill("SI", 5);
  EXPECT_EQ(get::look_hot_data(1, 0xFFFF), 0);
  auto calls = testkit::late_calls("scrn_open");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[3], "SI");
}

// The real screen library: the drill-down opens the named screen on a thread
// of its own, a child of the current screen with the record handed over.
std::atomic<PWS*> process_pws{nullptr};
// Atomic because on_open fills these on the screen's thread while the test's thread reads them.
std::atomic<PWS*> process_parent{nullptr};
std::atomic<uint64_t> process_relation{0};

TEST_F(GetTest, TheRealScreenLibraryOpensTheScreen) {
  testkit::GuiThread gui;
  screen::ScreenDefinition def;
  def.on_open = [](PWS* p) {
    process_parent = p->parent;
    process_relation = p->relation;
    // Stored last: the test waits for this pointer, so the parent and the relation are already set
    // once it is seen.
    process_pws = p;
  };
  screen::define_screen("PROCESS", def);
  // The folder is taken from the loaded library that holds define_screen, so the late look-up
  // reaches the copy in which PROCESS was just defined.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&screen::define_screen), &info), 0);
  std::string dir = info.dli_fname;
  dir.erase(dir.rfind('/'));
  use_screen_dir(dir.c_str());
  drill(" PROCESS ", 42);
  EXPECT_EQ(get::look_hot_data(1, 0xFFFF), 1);
  ASSERT_TRUE(testkit::wait_until([] { return process_pws.load() != nullptr; })) << "the screen did not open";
  EXPECT_EQ(process_parent.load(), env.pws());
  EXPECT_EQ(process_relation.load(), 42u);
  EXPECT_STREQ(process_pws.load()->screen_name, "PROCESS");
  EXPECT_TRUE(testkit::late_calls("scrn_open").empty()) << "went to the stand-in";
  // The key makes the screen end; waiting for the count to reach 0 keeps its thread from running
  // on past the test.
  screen::queue_key(process_pws.load(), 27, 0);
  EXPECT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; })) << "the screen did not end";
}

}  // namespace
