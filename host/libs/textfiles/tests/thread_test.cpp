/*
 * Runs the sequential text-file calls from several threads at once, first on one shared handle,
 * then on a handle per thread. The threads only collect lines or count outcomes, and the checks on
 * these wait until the threads are joined. Together the tests hold that one read takes one whole
 * line and that a closed handle is refused on every thread.
 */
#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <testkit/env.h>

#include "textfiles_exports.h"

using namespace textfiles;

namespace {

TEST(TextFilesThreads, OneHandleSharedByThreadsGivesEachLineOnce) {
  testkit::TempDir dir;
  const int kLines = 2000;
  {
    // The block closes the stream, so the whole file is written out before seq_open.
    std::ofstream out(dir.file("many.txt"), std::ios::binary);
    for (int k = 0; k < kLines; ++k) out << "line " << k << "\r\n";
  }
  const int32_t h = seq_open(dir.file("many.txt").c_str());
  ASSERT_GT(h, 0);
  // One vector per thread, sized before the threads start, so they need no lock.
  std::vector<std::vector<std::string>> got(4);
  std::vector<std::thread> threads;
  for (auto& mine : got)
    threads.emplace_back([&mine, h] {
      char buf[64];
      while (seq_read_line(h, buf, 63) >= 0) mine.emplace_back(buf);
    });
  for (auto& t : threads) t.join();
  // A multiset keeps duplicates, so a line handed out twice shows up as well as a lost one.
  std::multiset<std::string> all;
  for (auto& mine : got) all.insert(mine.begin(), mine.end());
  ASSERT_EQ(all.size(), static_cast<size_t>(kLines));
  for (int k = 0; k < kLines; ++k) EXPECT_EQ(all.count("line " + std::to_string(k)), 1u) << k;
  EXPECT_EQ(seq_close(h), 0);
}

TEST(TextFilesThreads, CloseWhileOthersReadIsSafe) {
  testkit::TempDir dir;
  {
    std::ofstream out(dir.file("f.txt"), std::ios::binary);
    for (int k = 0; k < 500; ++k) out << "some text of a line\n";
  }
  for (int round = 0; round < 20; ++round) {
    const int32_t h = seq_open(dir.file("f.txt").c_str());
    ASSERT_GT(h, 0);
    std::atomic<int> closes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([h, &closes] {
        char buf[32];
        for (int k = 0; k < 50; ++k) {
          seq_read_line(h, buf, 31);
          // The heading is absent, so a search moves the shared position to the end; what the
          // reads return depends on timing and is not checked.
          seq_find_section(h, "[NONE]");
        }
        if (seq_close(h) == 0) ++closes;
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(closes.load(), 1);  // exactly one close succeeds
    char buf[32];
    EXPECT_EQ(seq_read_line(h, buf, 31), -1);
  }
}

TEST(TextFilesThreads, ThreadsOpeningTheirOwnFilesGetDistinctHandles) {
  testkit::TempDir dir;
  const int kThreads = 4;
  for (int t = 0; t < kThreads; ++t)
    std::ofstream(dir.file("f" + std::to_string(t)), std::ios::binary) << "T" << t << "\n";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      const std::string path = dir.file("f" + std::to_string(t));
      const std::string want = "T" + std::to_string(t);
      for (int k = 0; k < 300; ++k) {
        const int32_t h = seq_open(path.c_str());
        char buf[8];
        // Each file names its thread, so a mixed-up handle gives the wrong text; "T3" has length
        // 2.
        if (h <= 0 || seq_read_line(h, buf, 7) != 2 || want != buf || seq_close(h) != 0) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
