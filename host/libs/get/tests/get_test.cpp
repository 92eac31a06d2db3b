#include <cstring>
#include <dlfcn.h>
#include <string>

#include <get/late.h>
#include <gtest/gtest.h>
#include <testkit/env.h>

#include "get_exports.h"
#include "screen_exports.h"

namespace {

class GetTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    get::late::set_intercept(true);
    get::late::clear_recorded();
  }
  void TearDown() override {
    get::late::set_intercept(false);
    get::late::set_library_dir(nullptr);
    get::late::reset();
    get::late::clear_recorded();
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
    get::late::clear_recorded();
    drill(c.gkout, 1234);
    // The screen library's running part is not there: nothing is opened.
    EXPECT_EQ(get::look_hot_data(1, 0xFFFF), 0) << c.gkout;
    auto calls = get::late::recorded();
    if (!c.name) {
      EXPECT_TRUE(calls.empty()) << c.gkout;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.gkout;
    EXPECT_EQ(calls[0].name, "scrn_open");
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
  EXPECT_TRUE(get::late::recorded().empty());
}

TEST_F(GetTest, PresentScreenLibraryTakesTheRequest) {
  get::late::set_intercept(false);
  get::late::set_library_dir(GET_FAKE_DIR);
  get::late::reset();
  drill(" PROCESS ", 99);
  EXPECT_EQ(get::look_hot_data(1, 0xFFFF), 1);
  EXPECT_TRUE(get::late::recorded().empty());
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
  get::late::set_intercept(false);
  get::late::set_library_dir(empty.path().c_str());
  get::late::reset();
  drill("SI", 5);
  EXPECT_EQ(get::look_hot_data(1, 0xFFFF), 0);
  ASSERT_EQ(get::late::recorded().size(), 1u);
  EXPECT_EQ(get::late::recorded()[0].args[3], "SI");
}

}  // namespace
