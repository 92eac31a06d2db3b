// The high-resolution timers on the fake clock, and the open-screens tracker
// with the real registry values behind the kernel's late imports.
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/late_services.h>
#include <testkit/env.h>
#include <win/process.h>
#include <win/system.h>
#include "probe_file.h"

namespace {

// The timers live in the shared GBL, so totals are zeroed before each test and timing is switched
// off after it.
class TimersTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    nucleus::hi_res_reset();
    nucleus::hi_res_on();
  }
  void TearDown() override { nucleus::hi_res_off(); }
  GBL* g = env.gbl();
};

TEST_F(TimersTest, EndOfATimerNeverStartedGivesZeroAndAddsNothing) {
  EXPECT_EQ(nucleus::hi_res_end(4), 0);
  EXPECT_EQ(g->hires_total[4], 0u);
}

// Ending returns just the last interval, while the total gathers them all: 250 ms gives 250000
// microseconds, the restart adds 5000 and the last end 7000, together 262000.
TEST_F(TimersTest, StartedTimerAddsTheElapsedMicroseconds) {
  nucleus::hi_res_start(3);
  env.clock().advance(250);
  EXPECT_EQ(nucleus::hi_res_end(3), 250000);
  EXPECT_EQ(nucleus::hi_res_end(3), 0) << "stopped";
  nucleus::hi_res_start(3);
  env.clock().advance(5);
  nucleus::hi_res_start(3);  // a restart adds what ran so far
  env.clock().advance(7);
  EXPECT_EQ(nucleus::hi_res_end(3), 7000);
  EXPECT_EQ(g->hires_total[3], 262000u);
  nucleus::hi_res_reset();
  EXPECT_EQ(g->hires_total[3], 0u);
}

// Timer 19 is the highest that counts and 20 is refused, though both run over the same 3 ms.
TEST_F(TimersTest, TimersOffOrNumberedTwentyAndAboveDoNothing) {
  nucleus::hi_res_start(20);
  nucleus::hi_res_start(19);
  env.clock().advance(3);
  EXPECT_EQ(nucleus::hi_res_end(20), 0);
  EXPECT_EQ(nucleus::hi_res_end(19), 3000);
  nucleus::hi_res_off();
  nucleus::hi_res_start(1);
  env.clock().advance(3);
  EXPECT_EQ(nucleus::hi_res_end(1), 0);
  EXPECT_EQ(g->hires_total[1], 0u);
}

TEST_F(TimersTest, ThreadsTimingAtOnceAddEveryInterval) {
  std::vector<std::thread> threads;
  for (uint16_t t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        nucleus::hi_res_start(t);
        nucleus::hi_res_end(t);
      }
    });
  for (auto& t : threads) t.join();
  // A start value of 0 marks a stopped timer.
  for (uint16_t t = 0; t < 4; ++t) EXPECT_EQ(g->hires_start[t], 0u);
}

// The first argument of reg_screen_tracker picks the action: 0 adds a screen, 1 removes it, 2 is
// the start-up call and 3 empties the list.
class TrackerTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", registry.path().c_str());
    win::clear_launch_log();
    // With interception off, the late calls reach the registry functions behind them, so a stored
    // value can be read back.
    late::set_intercept(false);
    late::reset();
    std::strcpy(g->data_dir, data.path().c_str());
    nucleus::reg_screen_tracker(3, "");  // an empty list from earlier tests
  }
  void TearDown() override {
    late::set_intercept(true);
    win::clear_launch_log();
    win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", nullptr);
  }
  std::string value() {
    char out[500] = {};
    // The last byte is held back, so the zero fill still ends the string when the value takes all
    // the space offered.
    late::get_reg_value("OPEN SCREENS", out, sizeof out - 1);
    return out;
  }
  std::string error_log() const { return nutest::file_text(data.file("VARNO_ERROR.LOG")); }

  GBL* g = env.gbl();
  testkit::TempDir registry, data;
};

// Names are stored in upper case, each after a comma. INV is the start of INVENTORY and ORD of
// ORDERS, so comparing just the first letters would remove the wrong name.
TEST_F(TrackerTest, AddAndRemoveKeepTheRegistryValue) {
  nucleus::reg_screen_tracker(0, "orders");
  EXPECT_EQ(value(), "") << "not active before the start-up call";
  nucleus::reg_screen_tracker(2, nullptr);
  EXPECT_TRUE(g->sys_flags & SYS_SCREEN_TRACKER);
  nucleus::reg_screen_tracker(0, "orders");
  nucleus::reg_screen_tracker(0, "Inv");
  nucleus::reg_screen_tracker(0, "inventory");
  EXPECT_EQ(value(), ",ORDERS,INV,INVENTORY");
  nucleus::reg_screen_tracker(1, "INVENTORY");
  EXPECT_EQ(value(), ",ORDERS,INV");
  nucleus::reg_screen_tracker(1, "ORD");
  EXPECT_EQ(value(), ",ORDERS,INV") << "only a whole name is removed";
  nucleus::reg_screen_tracker(1, "");
  nucleus::reg_screen_tracker(1, "orders");
  EXPECT_EQ(value(), ",INV");
  nucleus::reg_screen_tracker(3, nullptr);
  EXPECT_EQ(value(), "");
  EXPECT_EQ(error_log(), "") << "nothing reported";
}

// A list that is not empty at start-up means the last run never removed its screens. It is logged
// without the leading comma and then emptied, so tracking begins afresh.
TEST_F(TrackerTest, StartUpAfterACrashLogsTheScreensAndEmptiesTheList) {
  ASSERT_EQ(late::put_reg_value("OPEN SCREENS", ",ORDERS,INV"), 1);
  nucleus::reg_screen_tracker(2, nullptr);
  const std::string log = error_log();
  EXPECT_NE(log.find("Typ: Info,"), std::string::npos) << log;
  EXPECT_NE(log.find("Varno crashed! These screens were open:\r\nORDERS,INV"), std::string::npos) << log;
  EXPECT_EQ(value(), "");
  nucleus::reg_screen_tracker(0, "new");
  EXPECT_EQ(value(), ",NEW");
}

// A list found while another copy runs may belong to that copy, so it is neither logged nor
// emptied, yet tracking is still switched on.
TEST_F(TrackerTest, StartUpWhileAnotherCopyRunsReportsNothingAndKeepsTheList) {
  const char* other = R"(C:\Varno\Zantor.exe)";
  std::string line;
  win::PROCESS_INFORMATION pi{};
  ASSERT_TRUE(win::CreateProcessA(other, line.data(), nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi));
  // Closing the handles does not end the process, so it still counts as running below.
  win::CloseHandle(pi.hProcess);
  win::CloseHandle(pi.hThread);
  ASSERT_EQ(late::put_reg_value("OPEN SCREENS", ",ORDERS"), 1);
  nucleus::reg_screen_tracker(2, nullptr);
  EXPECT_EQ(error_log(), "");
  EXPECT_EQ(value(), ",ORDERS");
  EXPECT_TRUE(g->sys_flags & SYS_SCREEN_TRACKER);
}

}  // namespace
