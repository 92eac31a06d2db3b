// The output run-time's stand-ins: calls kept with their arguments, the
// output statement refused.
#include <gtest/gtest.h>
#include <ktx/run_block.h>
#include <runout/calls.h>
#include <testkit/dialogs.h>
#include <testkit/env.h>
#include "runout_exports.h"

namespace {

class RunoutTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override { runout::clear_calls(); }
  // The run block is a local of the test body, so the PWS must not keep pointing to it.
  void TearDown() override { env.pws()->run_block = nullptr; }
};

TEST_F(RunoutTest, CallsAreKeptWithTheirArguments) {
  runout::pout_init();
  runout::pout_start(-1, 70000);
  runout::pout_control(3, 65535);
  runout::pout_select("D");
  // Null is logged as an empty name, which leaves the trailing space in "pout_select ".
  runout::pout_select(nullptr);
  runout::pout_end_run();
  const std::vector<std::string> want = {"pout_init", "pout_start -1 70000",
                                         "pout_control 3 65535", "pout_select D",
                                         "pout_select ", "pout_end_run"};
  EXPECT_EQ(runout::calls(), want);
  runout::clear_calls();
  EXPECT_TRUE(runout::calls().empty());
}

TEST_F(RunoutTest, TheOutputStatementStopsTheRun) {
  RUN_BLOCK b{};
  env.pws()->run_block = &b;
  testkit::Dialogs dialogs;
  // The answer is set up before the call that shows the message.
  dialogs.answer_message(1, "KTX statement not supported");
  runout::pout_op104();
  EXPECT_EQ(b.stop_state, 1);
  EXPECT_EQ(dialogs.shown().size(), 1u);
}

// pout_op104 tests run_block before it sets stop_state, so a null one is passed over.
TEST_F(RunoutTest, WithoutARunTheStatementOnlyShowsTheMessage) {
  testkit::Dialogs dialogs;
  dialogs.answer_message(1, "KTX statement not supported");
  runout::pout_op104();
  EXPECT_EQ(runout::calls(), std::vector<std::string>{"pout_op104"});
}

}  // namespace
