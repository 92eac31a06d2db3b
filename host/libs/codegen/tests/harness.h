// The code generator's tests: KTX source compiled through the driver's
// compile thread into a temporary company database (the real code
// generator, reached by its late import), then run on this thread by `run`.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <testkit/clock.h>
#include <testkit/store.h>
#include "basic_exports.h"
#include "basic_internal.h"

namespace cgtest {

constexpr uint16_t kKtxtest = 300;  // the tile record of the test library ktxtest

class KtxTest : public testkit::StoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Compiles `source` as the program `name` (switches after a slash, as
  // "D" or "DL"); the compile thread has ended when it returns.
  void compile(const std::string& name, const std::string& source, const std::string& switches = "");
  // Runs the program with its command text; the print lines joined.
  std::string run(const std::string& command);
  // Enters the kept program at screen entry n (through run's `basic`); the
  // print lines since the run began.
  std::string enter(int n);
  // The program record's image (field 3) of `name`, empty when none.
  std::vector<uint8_t> image(const std::string& name) const;
  // The pane's texts since the last compile, joined by "|".
  std::string pane_text() const;
  uint32_t stop_state() const;
  // Compiles and runs in a company database of customers, kinds and groups
  // from here on (until the test ends).
  void use_company();
  // A screen record whose field 1 holds `text` (freed at the end).
  void screen_record(const std::string& text);

  std::string program_name;  // the answer when the run asks for a program's name
  uint16_t company = 0, own_db = 0;
  MMD* screen = nullptr;

  testkit::ClockScope clock;  // 14 March 2026, 1:05 pm; the session date that day
  GBL* g = nullptr;
  PWS* p = nullptr;
  basic::KTX_COMPILER* k = nullptr;
  std::vector<std::string> pane;
  std::vector<uint32_t> threads;
  std::mutex threads_lock;
};

// For tests of what the compiler says: the code generator's messages go to
// message boxes, which are logged here, not answered; the guard that fails a
// test on an unanswered box comes back at the end.
class SayingTest : public KtxTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace cgtest
