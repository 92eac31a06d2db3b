// The status lists are read once per process: two threads asking first at
// once get the same list, and a later change of the INI file is not read.
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <error/error.h>
#include <testkit/env.h>
#include "error_test.h"

namespace errtest {
namespace {

using CapsuleThreadsTest = ErrorTest;

TEST_F(CapsuleThreadsTest, TwoThreadsAskingFirstAtOnceGetTheListOfTheFileReadOnce) {
  std::ofstream(dir.file("SEED.INI")) << "[LOT STATUS]\nfrom the file\n";
  std::string got[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&got, i] { got[i] = error::capsules_expanded("<[LOTSTATUS]>"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(got[0], "<from the file>");
  EXPECT_EQ(got[1], got[0]);

  std::ofstream(dir.file("SEED.INI")) << "[LOT STATUS]\nchanged\n";
  EXPECT_EQ(error::capsules_expanded("[LOTSTATUS]"), "from the file") << "no file is read a second time";
}

}  // namespace
}  // namespace errtest
