// The running report's accumulator and status line, kept per context.
#include <cstdint>
#include <string>
#include <thread>
#include <gtest/gtest.h>
#include <runstmt/accumulator.h>
#include <runstmt/calls.h>
#include <testkit/env.h>
#include "runstmt_exports.h"

namespace {

using runstmt::AccumKey;
using runstmt::Accumulator;

// Quantities and status texts go in through the rt_ calls and are read back by context. The map
// behind them outlives a test, so the set-up runs rt_init to drop what is kept under this context.
// The log is cleared after that, not before, because rt_init logs itself and one test compares the
// whole log.
class AccumulateTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    runstmt::rt_init();
    runstmt::clear_calls();
  }
};

TEST_F(AccumulateTest, SumsByItemLotAndPackage) {
  const std::string long_pack = std::string(60, 'P');
  runstmt::rt_accumulate(1, 10, "50 LB BAG", 50000);
  // Same key as the line before: 50000 - 20000 leaves 30000, which is 3.0000 with the 4 implied
  // decimals.
  runstmt::rt_accumulate(1, 10, "50 LB BAG", -20000);
  runstmt::rt_accumulate(1, 10, "", 7);
  runstmt::rt_accumulate(1, 10, nullptr, 3);  // no package: the empty text
  runstmt::rt_accumulate(1, 11, "50 LB BAG", 1);
  runstmt::rt_accumulate(2, 10, "50 LB BAG", 2);
  runstmt::rt_accumulate(1, 10, (long_pack + "X").c_str(), 4);  // kept to 60 characters
  // Both texts are 61 characters and lose their last one, so 4 + 5 = 9 lands on the key of 60 P's.
  runstmt::rt_accumulate(1, 10, (long_pack + "Y").c_str(), 5);
  const Accumulator want = {
      {AccumKey{1, 10, "50 LB BAG"}, 30000}, {AccumKey{1, 10, ""}, 10}, {AccumKey{1, 11, "50 LB BAG"}, 1},
      {AccumKey{2, 10, "50 LB BAG"}, 2},     {AccumKey{1, 10, long_pack}, 9},
  };
  EXPECT_EQ(runstmt::accumulated(env.pws()), want);
}

TEST_F(AccumulateTest, ASumStaysAtItsEdgeRatherThanWrapping) {
  runstmt::rt_accumulate(1, 1, "", INT64_MAX - 1);
  // The true sum would be 4 past the edge; the negative pair below mirrors it.
  runstmt::rt_accumulate(1, 1, "", 5);
  runstmt::rt_accumulate(2, 2, "", INT64_MIN + 1);
  runstmt::rt_accumulate(2, 2, "", -5);
  const Accumulator got = runstmt::accumulated(env.pws());
  EXPECT_EQ(got.at(AccumKey{1, 1, ""}), INT64_MAX);
  EXPECT_EQ(got.at(AccumKey{2, 2, ""}), INT64_MIN);
}

// Each context keeps its own; a new run starts its context's afresh.
TEST_F(AccumulateTest, KeptPerContextAndClearedByANewRun) {
  runstmt::rt_accumulate(1, 2, "", 100);
  runstmt::rt_status("100");
  std::thread([] {  // no screen context on this thread
    // This thread's values go under the null context, and the join makes them complete before the
    // reads.
    runstmt::rt_accumulate(1, 2, "", 5);
    runstmt::rt_status("elsewhere");
  }).join();
  EXPECT_EQ(runstmt::accumulated(env.pws()), (Accumulator{{AccumKey{1, 2, ""}, 100}}));
  EXPECT_EQ(runstmt::accumulated(nullptr), (Accumulator{{AccumKey{1, 2, ""}, 5}}));
  EXPECT_EQ(runstmt::status_line(env.pws()), "100");
  EXPECT_EQ(runstmt::status_line(nullptr), "elsewhere");

  // Called on the test's own thread, so the entry of the null context survives, as the last check
  // shows.
  runstmt::rt_init();
  EXPECT_TRUE(runstmt::accumulated(env.pws()).empty());
  EXPECT_EQ(runstmt::status_line(env.pws()), "");
  EXPECT_EQ(runstmt::accumulated(nullptr).size(), 1u);
}

TEST_F(AccumulateTest, StatusLinesAreLoggedAndTheLastKept) {
  runstmt::rt_status("100");
  runstmt::rt_status("200");
  runstmt::rt_status(nullptr);
  runstmt::rt_status(std::string(300, 'S').c_str());
  // The log holds the text as cut, 199 of 300 characters, and a null text leaves the bare name
  // with its trailing space.
  EXPECT_EQ(runstmt::calls(), (std::vector<std::string>{"rt_status 100", "rt_status 200", "rt_status ",
                                                        "rt_status " + std::string(199, 'S')}));
  EXPECT_EQ(runstmt::status_line(env.pws()), std::string(199, 'S'));
}

}  // namespace
