#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <testkit/env.h>

#include <debug/transcript.h>
#include "debug_exports.h"

namespace {

class DebugTest : public testkit::RuntimeTest {};

// Until the debugger exists, entering it changes nothing and calls nothing:
// above all not bpt, which would hand straight back to it.
TEST_F(DebugTest, EnterDoesNothingAndCallsNothing) {
  auto before = std::make_unique<GBL>();
  std::memcpy(static_cast<void*>(before.get()), env.gbl(), sizeof(GBL));
  debug::dbg_enter();
  EXPECT_TRUE(testkit::late_calls().empty());
  EXPECT_EQ(std::memcmp(before.get(), env.gbl(), sizeof(GBL)), 0);
}

}  // namespace

namespace {

TEST(DebugTranscript, PrintLinesAreKeptInOrder) {
  debug::clear_transcript();
  debug::dbg_print("one\r\n");
  debug::dbg_print(nullptr);
  debug::dbg_print("two     ");
  EXPECT_EQ(debug::transcript(), (std::vector<std::string>{"one\r\n", "", "two     "}));
  debug::dbg_close();
  debug::dbg_close();
  EXPECT_EQ(debug::close_count(), 2);
  debug::clear_transcript();
  EXPECT_TRUE(debug::transcript().empty());
  EXPECT_EQ(debug::close_count(), 0);
}

}  // namespace

namespace {

TEST(DebugTranscript, StopsAndConditionHitsAreKept) {
  debug::clear_transcript();
  debug::dbg_line(12);
  debug::dbg_watch_hit(0);
  debug::dbg_line(70000);
  debug::dbg_watch_hit(3);
  EXPECT_EQ(debug::stopped_lines(), (std::vector<uint32_t>{12, 70000}));
  EXPECT_EQ(debug::watch_hits(), (std::vector<uint16_t>{0, 3}));
  debug::clear_transcript();
  EXPECT_TRUE(debug::stopped_lines().empty());
  EXPECT_TRUE(debug::watch_hits().empty());
}

}  // namespace
