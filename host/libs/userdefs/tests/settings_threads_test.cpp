// Writers on several threads at once: no setting is lost, and a reader never
// sees the file half written.
#include <atomic>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "fixture.h"
#include "userdefs_exports.h"

namespace {
using namespace userdefs;

class SettingsThreadsTest : public usrtest::DataDirTest {};

// Six writers put 15 settings each, 90 in all, into one file while a reader keeps fetching KEEP. A
// put that dropped another thread's line shows up in the final read-back, and a half-written file
// shows up as a wrong KEEP.
TEST_F(SettingsThreadsTest, ConcurrentPutsKeepEverySetting) {
  write("USERDEFS.INI", "; hand-written\n[COMPANY]\nKEEP=yes\n");
  constexpr int kThreads = 6, kEach = 15;
  std::atomic<bool> writing{true};
  std::atomic<int> bad_reads{0}, failed_puts{0};
  std::thread reader([&] {
    char out[40];
    while (writing.load()) {
      usr_setting(nullptr, 0, "KEEP", out);
      if (std::string(out) != "yes") ++bad_reads;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Every thread has its own keys and values: thread 3, round 7 writes K3_7=307, so a
        // mixed-up line cannot pass for the right one.
        std::string key = "K" + std::to_string(t) + "_" + std::to_string(i);
        if (usr_setting_put(1, 0, key.c_str(), std::to_string(t * 100 + i).c_str()) != 1)
          ++failed_puts;
      }
    });
  for (auto& w : writers) w.join();
  // Cleared only after the writers are joined, so reads overlap all the puts; the reader's join
  // would otherwise never return.
  writing = false;
  reader.join();
  EXPECT_EQ(failed_puts.load(), 0);
  EXPECT_EQ(bad_reads.load(), 0);
  char out[40];
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) {
      std::string key = "K" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(std::string(usr_setting(nullptr, 0, key.c_str(), out)), std::to_string(t * 100 + i));
    }
  // rfind from position 0 matches only at the very start of the file.
  EXPECT_EQ(read("USERDEFS.INI").rfind("; hand-written\n[COMPANY]\nKEEP=yes\n", 0), 0u);
}

}  // namespace
