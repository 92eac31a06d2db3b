#include <cstring>
#include <dlfcn.h>
#include <string>

#include <gtest/gtest.h>
#include <nucleus/late.h>
#include <testkit/env.h>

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
  void* fake = dlopen(GET_FAKE_DIR "/screen.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(fake, nullptr);
  auto last = reinterpret_cast<const char* (*)()>(dlsym(fake, "fake_screen_last"));
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last(), "1,1,0,PROCESS");
  EXPECT_EQ(env.pws()->relation, 99u);
  dlclose(fake);
}

TEST_F(GetTest, MissingScreenLibraryFallsBack) {
  testkit::TempDir empty;
  use_screen_dir(empty.path().c_str());
  drill("SI", 5);
  EXPECT_EQ(get::look_hot_data(1, 0xFFFF), 0);
  auto calls = testkit::late_calls("scrn_open");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args[3], "SI");
}

}  // namespace
