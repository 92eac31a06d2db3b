// The compiler's test fixture: a database, the context's compiler block with
// its compile spaces set up, the pane's texts and scripted keys, and the
// scripted code generator.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <testkit/standin.h>
#include <testkit/store.h>
#include "basic_exports.h"
#include "basic_internal.h"

namespace basictest {

using basic::KTX_COMPILER;

class CompilerTest : public testkit::StoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Fresh state and options and spaces (in-memory sizes when asked).
  void fresh(bool in_memory = false);
  // Drops the state and spaces: the compile thread makes its own.
  void leave_to_driver();
  // The id of the program record `name` of the database, 0 when none.
  uint64_t program_id(const std::string& name) const;
  // Loads the stand-in code generator; each statement goes to `fn`.
  void script(std::function<void(char* text, uint16_t flags)> fn);
  // Every pane text so far, joined.
  std::string pane_text() const;
  // A variable of the program (placed as the code generator would).
  int32_t var(const char* name, int type, uint32_t size, uint32_t elements = 1) {
    return basic::place_variable(k, name, type, size, elements);
  }
  uint32_t word(int32_t at) const { return k->code[at]; }
  std::vector<uint32_t> words_from(int32_t first) const {
    std::vector<uint32_t> out;
    for (int32_t i = first; i <= k->state->pc; ++i) out.push_back(k->code[i]);
    return out;
  }

  GBL* g = nullptr;
  PWS* p = nullptr;
  KTX_COMPILER* k = nullptr;
  std::vector<std::string> pane;
  std::deque<uint16_t> keys;
  std::deque<std::string> answers;  // questions and prompts (none left: "N", "Q")
  std::vector<std::string> asked;
  std::vector<uint32_t> threads;  // compile threads begun
  size_t waits = 0;
  std::function<void(char*, uint16_t)> on_statement;
  std::unique_ptr<testkit::StandIns> standins;
  std::mutex threads_lock;
};

}  // namespace basictest
