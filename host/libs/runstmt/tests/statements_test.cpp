// The stand-ins of the KTX statements: every statement refuses and stops the
// run; the break takes the waiting key and stops only on Escape.
#include <gtest/gtest.h>
#include <ktx/run_block.h>
#include <runstmt/calls.h>
#include <testkit/dialogs.h>
#include <testkit/env.h>
#include "keyin_exports.h"
#include "runstmt_exports.h"

namespace {

// The fixture hangs its own run block and key state on the screen context, where the statements
// and the break look for them. Tests then call a routine and read stop_state and the call log. The
// tear-down takes both pointers off again, because they point into the fixture, which is destroyed
// after it.
class StatementsTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    runstmt::clear_calls();
    env.pws()->run_block = &block;
    env.pws()->key_state = &keys;
  }
  void TearDown() override {
    env.pws()->run_block = nullptr;
    env.pws()->key_state = nullptr;
  }
  RUN_BLOCK block{};
  KEY_STATE keys{};
};

TEST_F(StatementsTest, EveryStatementStopsTheRunWithTheMessage) {
  struct Case {
    void (*routine)();
    const char* name;
  } cases[] = {
      {runstmt::rt_op37, "rt_op37"},   {runstmt::rt_op47, "rt_op47"},
      {runstmt::rt_op95, "rt_op95"},   {runstmt::rt_op105, "rt_op105"},
      {runstmt::rt_op108, "rt_op108"}, {runstmt::rt_op109, "rt_op109"},
      {runstmt::rt_op110, "rt_op110"}, {runstmt::rt_op111, "rt_op111"},
  };
  for (const Case& c : cases) {
    // Reset for each case, or the 1 left by the previous statement would hide one that stops
    // nothing.
    block.stop_state = 0;
    runstmt::clear_calls();
    testkit::Dialogs dialogs;
    // The answer is set up first, since the message comes up inside the call.
    dialogs.answer_message(1, "KTX statement not supported");
    c.routine();
    EXPECT_EQ(block.stop_state, 1) << c.name;
    EXPECT_EQ(runstmt::calls(), std::vector<std::string>{c.name});
    ASSERT_EQ(dialogs.shown().size(), 1u) << c.name;
  }
}

TEST_F(StatementsTest, TheBreakStopsOnEscapeAndDropsOtherKeys) {
  struct Case {
    uint16_t key;
    int8_t stop;
  } cases[] = {{'x', 0}, {'C', 0}, {13, 0}, {27, 1}};
  for (const Case& c : cases) {
    block.stop_state = 0;
    ASSERT_EQ(keyin::inp_push_key(env.pws(), c.key), 1);
    runstmt::rt_break();
    EXPECT_EQ(block.stop_state, c.stop) << c.key;
    EXPECT_EQ(keyin::inp_key_waiting(), 0) << c.key;  // the key was taken
    EXPECT_EQ(keyin::inp_last_key(), c.key);
  }
}

TEST_F(StatementsTest, TheBreakWithoutAKeyWaitsForNone) {
  // Neither 0 nor 1, so a write of either value by the break would show.
  block.stop_state = 3;  // a break that continues is left alone
  runstmt::rt_break();
  EXPECT_EQ(block.stop_state, 3);
  runstmt::rt_init();
  // The break logs itself before it looks for a key, so it appears here although it did nothing
  // else.
  EXPECT_EQ(runstmt::calls(), (std::vector<std::string>{"rt_break", "rt_init"}));
}

}  // namespace
