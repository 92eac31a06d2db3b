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
  // The copy is raw bytes, padding included, so memcmp can compare the full size of GBL.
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
  // A null line is kept as an empty one, so it still takes its place in the order.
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
  // 70000 does not fit in 16 bits: line numbers are kept at their full 32-bit width, while
  // condition indexes are 16-bit.
  debug::dbg_line(70000);
  debug::dbg_watch_hit(3);
  EXPECT_EQ(debug::stopped_lines(), (std::vector<uint32_t>{12, 70000}));
  EXPECT_EQ(debug::watch_hits(), (std::vector<uint16_t>{0, 3}));
  debug::clear_transcript();
  EXPECT_TRUE(debug::stopped_lines().empty());
  EXPECT_TRUE(debug::watch_hits().empty());
}

}  // namespace

namespace {

TEST(DebugTranscript, OnlyTheLastTenThousandLinesAreKept) {
  debug::clear_transcript();
  // Print 10,001 pushes out "1" and print 10,002 pushes out "2", which leaves "3" as the oldest.
  for (int i = 1; i <= 10'002; ++i) debug::dbg_print(std::to_string(i).c_str());
  const std::vector<std::string> lines = debug::transcript();
  ASSERT_EQ(lines.size(), 10'000u);
  EXPECT_EQ(lines.front(), "3");
  EXPECT_EQ(lines.back(), "10002");
  debug::clear_transcript();
}

// PrintSink is a plain function pointer, so the lambda passed to it cannot capture; it reaches its
// lines through this static instead.
std::vector<std::string>& sunk() {
  static std::vector<std::string> lines;
  return lines;
}

TEST(DebugTranscript, APrintSinkGetsEveryLineAsItIsPrinted) {
  debug::clear_transcript();
  sunk().clear();
  const debug::PrintSink before = debug::set_print_sink([](const char* line) { sunk().push_back(line); });
  debug::dbg_print("one\r\n");
  EXPECT_EQ(sunk(), (std::vector<std::string>{"one\r\n"})) << "the line reaches the sink before the next";
  debug::dbg_print(nullptr);
  EXPECT_EQ(sunk(), (std::vector<std::string>{"one\r\n", ""}));
  // Only the sink changes here: "after" still goes to the transcript, which therefore ends with
  // three lines against the sink's two.
  debug::set_print_sink(before);
  debug::dbg_print("after");
  EXPECT_EQ(sunk().size(), 2u) << "a sink taken away gets nothing more";
  EXPECT_EQ(debug::transcript(), (std::vector<std::string>{"one\r\n", "", "after"}));
  debug::clear_transcript();
}

}  // namespace
