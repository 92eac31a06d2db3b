// Rights and module access from the users' rights sections.
#include <gtest/gtest.h>
#include <zan/records.h>
#include "fixture.h"
#include "userdefs_exports.h"

namespace {
using namespace userdefs;

const char* kRefused = "You do not have the rights to do this.";

const char* kRights =
    "[RIGHTS CLERK]\n"
    "MODULES=0x11\n"
    "RIGHT 1 15=0x8005\n"
    "RIGHT 0x70000 0=0x8000\n"
    "right  16   0 = 256\n"
    "RIGHT 2=1\n"          // no item: ignored
    "[RIGHTS BOSS]\n"
    "MODULES=0xFFFFFFFF\n"
    "ALL RIGHTS=0x10000040\n"
    "[rights bad]\n"
    "MODULES=lots\n"
    "ALL RIGHTS=12z\n"
    "RIGHT 1 15=-1\n"
    "[USER NOBODY]\n"      // settings, not rights
    "MODULES=0xFFFFFFFF\n"
    "ALL RIGHTS=0xFFFFFFFF\n";

class RightsTest : public usrtest::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    write("USERDEFS.INI", kRights);
    env.pws()->flags[0] |= F0_QUIET_UPDATE;
  }
};

TEST_F(RightsTest, RightByModuleItemAndBits) {
  struct Case {
    const char* user;
    uint32_t mask;
    uint16_t item;
    uint32_t bits;
    int16_t want;
  } cases[] = {
      {"CLERK", 1, 15, 0x8000, 1},
      {"clerk", 1, 15, 0x8001, 1},          // every bit asked for is held; user ids ignore case
      {"CLERK", 1, 15, 0x8002, 0},          // one of them is not
      {"CLERK", 0x1000005F, 15, 4, 1},      // the mask shares module 1
      {"CLERK", 2, 15, 0x8000, 0},          // another module
      {"CLERK", 1, 14, 1, 0},               // another item
      {"CLERK", 0x70000, 0, 0x8000, 1},     // system operator of the system areas
      {"CLERK", 0x10000, 0, 0x8000, 1},
      {"CLERK", 16, 0, 0x100, 1},           // payroll limited view
      {"CLERK", 0x10000000, 0, 0x8000, 0},  // not the system operator
      {"CLERK", 2, 0, 1, 0},
      {"BOSS", 0x10000000, 0, 0x8000, 1},   // system operator
      {"BOSS", 64, 0, 0x8000, 1},           // supervisor
      {"BOSS", 0x1000005F, 31, 32, 1},
      {"BOSS", 1, 15, 1, 0},                // every right only where ALL RIGHTS says
      {"BOSS", 0, 0, 0x8000, 0},            // no module asked
      {"BAD", 1, 15, 1, 0},                 // numbers that do not read grant nothing
      {"NOBODY", 0x10000000, 0, 0x8000, 0},
      {"STRANGER", 0x10000000, 0, 0x8000, 0},
      {"", 0x10000000, 0, 0x8000, 0},
      {"../BOSS", 0x10000000, 0, 0x8000, 0},
  };
  for (const Case& c : cases) {
    login(c.user);
    EXPECT_EQ(usr_right(c.mask, c.item, c.bits), c.want)
        << c.user << " " << std::hex << c.mask << " " << c.item << " " << c.bits;
  }
}

TEST_F(RightsTest, ModuleAccess) {
  struct Case {
    const char* user;
    uint32_t mask;
    int16_t want;
  } cases[] = {
      {"CLERK", 0x10, 1},  {"CLERK", 0x1000005F, 1}, {"CLERK", 0x70000, 0}, {"CLERK", 2, 0},
      {"BOSS", 0x70000, 1}, {"BOSS", 0x200000, 1},   {"BAD", 1, 0},         {"NOBODY", 1, 0},
      {"STRANGER", 1, 0},  {"", 1, 0},
  };
  for (const Case& c : cases) {
    login(c.user);
    EXPECT_EQ(usr_module_access(c.mask), c.want) << c.user << " " << std::hex << c.mask;
  }
  env.pws()->flags[0] &= ~F0_QUIET_UPDATE;
  login("STRANGER");
  EXPECT_EQ(usr_module_access(1), 0);
  EXPECT_EQ(testkit::late_calls("message").size(), 0u);  // access is always asked quietly
}

TEST_F(RightsTest, RefusalSpeaksUnlessKeptQuiet) {
  login("CLERK");
  EXPECT_EQ(usr_right(0x10000000, 0, 0x8000), 0);
  EXPECT_EQ(testkit::late_calls("message").size(), 0u);
  env.pws()->flags[0] &= ~F0_QUIET_UPDATE;
  EXPECT_EQ(usr_right(1, 15, 0x8000), 1);
  EXPECT_EQ(testkit::late_calls("message").size(), 0u);
  EXPECT_EQ(usr_right(0x10000000, 0, 0x8000), 0);
  EXPECT_EQ(testkit::message_count(kRefused), 1u);
}

TEST_F(RightsTest, NoSettingsFileNoRights) {
  std::remove(dir.file("USERDEFS.INI").c_str());
  login("BOSS");
  EXPECT_EQ(usr_right(0x10000000, 0, 0x8000), 0);
  EXPECT_EQ(usr_module_access(0xFFFFFFFF), 0);
}

TEST_F(RightsTest, DemoFileGrantsDemoAndNobodyElse) {
  std::ifstream in(USERDEFS_DEMO_FILE);
  std::stringstream s;
  s << in.rdbuf();
  write("USERDEFS.INI", s.str());
  login("DEMO");
  EXPECT_EQ(usr_right(0x10000000, 0, 0x8000), 1);
  EXPECT_EQ(usr_right(1, 15, 0x8000), 1);
  EXPECT_EQ(usr_module_access(0x70000), 1);
  login("GUEST");
  EXPECT_EQ(usr_right(0x10000000, 0, 0x8000), 0);
  EXPECT_EQ(usr_module_access(0x70000), 0);
}

}  // namespace
