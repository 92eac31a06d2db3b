// A stop request from another thread ends a run at its next poll.
#include <gtest/gtest.h>

#include <thread>

#include "harness.h"

using ktxasm::Assembler;
using namespace ktx;

namespace {

TEST(KtxPolling, StopRequestFromAnotherThread) {
  Assembler a;
  a.op(OP_GOTO, 0, 3, {0});
  ktxtest::Run r;
  ASSERT_EQ(r.load(a.image()), LoadError::none);
  r.m.data[sys::DONE] = 1;
  std::thread t([&] { r.m.stop_request.store(1); });
  r.m.run();
  t.join();
  EXPECT_EQ(r.m.stop, 2u);
  EXPECT_EQ(r.word(sys::DONE), 0);
}

}  // namespace
