// A fault in the code generator on the compile thread (not under
// ThreadSanitizer, which takes the fault's exception out of the signal
// handler for a fault of its own).
#include <atomic>
#include <cstring>
#include <fstream>
#include <testkit/fault.h>
#include "harness.h"

namespace basictest {
namespace {

class FaultTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    leave_to_driver();
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir.file(name), std::ios::binary) << text; }
};

TEST_F(FaultTest, AFaultInTheCodeGeneratorEndsTheThread) {
  testkit::NoAccessPage page;
  script([&](char*, uint16_t) {
    volatile uint8_t x = *page.at(0);
    (void)x;
  });
  write("BOOM.R$G", "A = 1\n");
  std::strcpy(p->arg_text, "BOOM.R$G");
  basic::compil_from_rg(1);  // returns although the thread faulted
  EXPECT_EQ(k->running, 0);
  EXPECT_EQ(k->busy, 0);
  EXPECT_EQ(program_id("BOOM"), 0u);
  EXPECT_EQ(k->mode, 0);
  EXPECT_EQ(testkit::late_calls("exception_trap").size(), 1u);  // reported
  for (TRACE_REC* t : g->threads) EXPECT_EQ(t, nullptr);        // the thread's slot is free
}

}  // namespace
}  // namespace basictest
