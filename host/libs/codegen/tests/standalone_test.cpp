// The debugger's stand-alone code: a condition compiled with cmpil mode 2
// and a watch expression with mode 3, in the compile set-up of a kept
// program, run inside it by run_debug.
#include <cstring>
#include <string>
#include <vector>
#include <ktx/machine.h>
#include <ktx/program.h>
#include <ktx/run_block.h>
#include <testkit/dialogs.h>
#include "field_exports.h"
#include "harness.h"
#include "nucleus_exports.h"
#include "run_exports.h"
#include <testkit/wait.h>
#include <atomic>
#include <chrono>

namespace cgtest {
namespace {

class StandaloneTest : public KtxTest {
 protected:
  // The program compiled into memory and run from there: its compile
  // set-up stays for the debugger.
  void SetUp() override {
    KtxTest::SetUp();
    p->flags[10] |= kInMemory;
    p->compile_line = source.data();
    basic::compil();
    ASSERT_TRUE(testkit::wait_until([&] { return std::atomic_ref<uint16_t>(k->running).load() == 0; },
                                    std::chrono::minutes(3)));
    ASSERT_NE(k->state, nullptr);
    transcript_line = run("");
    p->flags[10] &= ~kInMemory;
    ASSERT_NE(p->run_block, nullptr);
    ASSERT_NE(p->run_block->machine, nullptr);
    ASSERT_EQ(transcript_line, "14\r\n");
  }
  void TearDown() override {
    p->compile_line = nullptr;
    KtxTest::TearDown();
  }
  static constexpr uint32_t kInMemory = 0x10000000u;
  std::string source =
      "LWORD A, C\nSTRING B$[5], D$[5]\nA = 7\nC = 5\nB$ = \"X\"\nD$ = \"Y\"\nIF A = 1 THEN A = 2\n"
      "PRINT A * 2\nEND\n";
  std::string transcript_line;
  // The code of `text` compiled in `mode` (word 0 its length in bytes).
  std::vector<uint32_t> code(const std::string& text, uint16_t mode) {
    pane.clear();
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    basic::cmpil(db, buf.data(), mode);
    return std::vector<uint32_t>(k->code, k->code + k->state->pc + 1);
  }
  void run_code(const std::vector<uint32_t>& words) {
    MMD* module = nucleus::getmod(int32_t(words.size() * 4));
    ASSERT_NE(module, nullptr);
    std::memcpy(module->data, words.data(), words.size() * 4);
    run::run_debug(module);
    nucleus::fremod(module);
  }
  int16_t breakpoint() const {
    int16_t v;
    std::memcpy(&v, p->run_block->machine->data.data() + ktx::sys::BREAKPOINT, 2);
    return v;
  }
  void clear_breakpoint() { std::memset(p->run_block->machine->data.data() + ktx::sys::BREAKPOINT, 0, 2); }
};

TEST_F(StandaloneTest, AConditionSetsTheBreakpointExactlyWhenItHolds) {
  const struct {
    const char* text;
    int16_t holds;
  } cases[] = {
      {"A > C", 1},
      {"A > 5", 1},
      {"A < 5", 0},
      {"A = 7 AND B$ = \"X\"", 1},
      {"A = 7 AND B$ = \"Y\"", 0},
      {"A < 5 AND B$ = \"X\"", 0},
      {"A < 5 OR B$ = \"X\"", 1},
      {"A < 5 OR B$ = \"Y\"", 0},
      {"A < 5 OR B$ = \"Y\" OR A >= 7", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<uint32_t> words = code(c.text, 2);
    EXPECT_EQ(pane_text(), "");
    ASSERT_GT(words.size(), 2u);
    EXPECT_EQ(words[0], uint32_t((words.size() - 1) * 4));
    EXPECT_EQ(words.back(), ktx::instruction(ktx::OP_RETURN, 0, 3));
    clear_breakpoint();
    run_code(words);
    EXPECT_EQ(breakpoint(), c.holds);
    EXPECT_EQ(p->run_block->machine->stop, 2u) << "the program is as it was";
  }
}

// A constant or variable the program lacks would lie outside its variable
// space; AND mixed with OR is refused as in a program. Outside a compile the
// message comes as a message box.
TEST_F(StandaloneTest, WhatTheProgramDoesNotHoldIsRefused) {
  const int32_t defs = k->state->vardef_last;
  for (const char* text : {"A > 99", "Z = 1", "A = 7 AND B$ = \"X\" OR A = 1"}) {
    SCOPED_TRACE(text);
    testkit::Dialogs dialogs;
    dialogs.answer_message(1, "\r\n{Syntax error}");
    const std::vector<uint32_t> words = code(text, 2);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(words, std::vector<uint32_t>{0}) << "no code stays";
    EXPECT_EQ(k->state->vardef_last, defs) << "nothing placed outside the program's space";
  }
}

TEST_F(StandaloneTest, AWatchExpressionPrintsItsValueIntoTheWatchOutput) {
  const std::vector<uint32_t> words = code("A * 2", 3);
  EXPECT_EQ(pane_text(), "");
  p->run_block->watch_subfield = 2;
  run_code(words);
  ASSERT_NE(p->run_block->watch_output, nullptr);
  const char* out = field::fld_get(p->run_block->watch_output, 2, 2);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, std::strcspn(out, "\xFF")), "14");
  EXPECT_EQ(breakpoint(), 0);
}

}  // namespace
}  // namespace cgtest
