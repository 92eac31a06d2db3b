// In-memory compiles: the program record handed to run, and a text appended
// while the program is kept.
#include <cstring>
#include <fstream>
#include <string>
#include <ktx/machine.h>
#include <ktx/program.h>
#include <ktx/run_block.h>
#include <testkit/wait.h>
#include "harness.h"
#include "nucleus_exports.h"
#include "run_exports.h"
#include "string_exports.h"

namespace basictest {
namespace {

class MemoryTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    leave_to_driver();
    std::strcpy(g->user_id, "RUNNER");
    std::ofstream(dir.file("USERDEFS.INI")) << "[RIGHTS RUNNER]\nMODULES=0x70000\n";
    p->flags[10] |= F10_IN_MEMORY;
    // "VAR(name,value)" declares an LWORD, "BYTE(name,value)" a BYTE;
    // "ADD(a,b)" adds LWORD b to a.
    script([this](char* text, uint16_t) {
      char what[8] = {}, a[16] = {}, b[16] = {};
      std::sscanf(text, "%7[A-Z](%15[^,],%15[^)])", what, a, b);
      if (std::strcmp(what, "VAR") == 0) {
        const int32_t v = basic::place_variable(k, a, ktx::LWORD, 4, 1);
        const int32_t value = std::atoi(b);
        std::memcpy(basic::vars(k) + k->vardefs[v].address, &value, 4);
      } else if (std::strcmp(what, "BYTE") == 0) {
        const int32_t v = basic::place_variable(k, a, ktx::BYTE, 1, 1);
        basic::vars(k)[k->vardefs[v].address] = uint8_t(std::atoi(b));
      } else if (std::strcmp(what, "ADD") == 0) {
        basic::emit(k, ktx::instruction(ktx::OP_ADD, ktx::LWORD, 1));
        basic::emit(k, k->vardefs[basic::fndvar(a)].address);
        basic::emit(k, k->vardefs[basic::fndvar(b)].address);
      }
    });
  }
  void TearDown() override {
    for (MMD*& t : p->run_tiles)
      if (t) {
        delete reinterpret_cast<RUN_BLOCK*>(t->data)->machine;
        nucleus::fremod(t);
        t = nullptr;
      }
    p->run_block = nullptr;
    p->flags[10] &= ~F10_IN_MEMORY;
    CompilerTest::TearDown();
  }
  void compile(std::string text) {
    texts.push_back(std::move(text));
    p->compile_line = texts.back().data();
    basic::compil();
    ASSERT_TRUE(testkit::wait_until([&] { return std::atomic_ref<uint16_t>(k->running).load() == 0; }));
  }
  int32_t value(const char* name) {
    const uint32_t v = basic::fndvar(name);
    EXPECT_NE(v, 0xFFFFFFFFu) << name;
    if (v == 0xFFFFFFFFu || !p->run_block || !p->run_block->machine) return -999;
    int32_t out = 0;
    std::memcpy(&out, p->run_block->machine->data.data() + k->vardefs[v].address, 4);
    return out;
  }
  std::vector<std::string> texts;
};

TEST_F(MemoryTest, ATextRunsWithoutARecord) {
  compile("PROGRAM: MEMO\nVAR(A,5)\nVAR(B,1)\nBYTE(D,3)\nADD(B,A)\n");
  ASSERT_NE(k->program, nullptr);
  EXPECT_STREQ(k->options->program_name, "MEMO");
  EXPECT_NE(k->code_space, nullptr);  // the spaces stay for further texts
  run::run();
  ASSERT_NE(p->run_block, nullptr);
  EXPECT_EQ(value("B"), 6);
  EXPECT_STREQ(p->run_block->name, "MEMO");

  // A second text: appended, handed over, run from its start.
  compile("VAR(C,7) ADD(B,C) : ADD(C,A)\n");
  EXPECT_EQ(k->program, nullptr);
  run::run();
  EXPECT_EQ(value("B"), 13);  // kept its value 6 from the first run
  EXPECT_EQ(value("C"), 12);  // initialised to 7, though it begins below the end handed first
  EXPECT_EQ(k->vardefs[basic::fndvar("C")].address % 2, 1u);
  EXPECT_EQ(value("A"), 5);
}

TEST_F(MemoryTest, NamesFromTheHashOfTheFirstLines) {
  compile("VAR(A,1)\nVAR(B,2)\nVAR(C,3)\nADD(A,B)\n");
  const uint32_t total = string::str_hash("VAR(A,1)") + string::str_hash("VAR(B,2)") + string::str_hash("VAR(C,3)");
  EXPECT_EQ(std::string(k->options->program_name), std::to_string(total));
}

}  // namespace
}  // namespace basictest
