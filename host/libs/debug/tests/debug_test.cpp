#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <testkit/env.h>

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
