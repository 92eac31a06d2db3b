// Two dbtool stress runs, two stations, on one file at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include <testkit/store.h>
#include <testkit/wait.h>
#include <workload/workload.h>
#include "record_exports.h"
#include "storehub_exports.h"
#include <storehub/schema.h>

extern char** environ;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The built dbtool, started with its output in a file; killed at the end of
// the scope if it has not ended by then.
class Dbtool {
 public:
  Dbtool(const std::vector<std::string>& args, const std::string& output) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv{const_cast<char*>(DBTOOL_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, DBTOOL_PATH, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Dbtool() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Dbtool(const Dbtool&) = delete;
  Dbtool& operator=(const Dbtool&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the program to end until `deadline`; false when it had not.
  bool ended_by(std::chrono::steady_clock::time_point deadline) {
    if (pid_ <= 0) return true;
    const int fd = int(::syscall(SYS_pidfd_open, pid_, 0));
    bool ended;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      int r;
      do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        r = left.count() > 0 ? ::poll(&p, 1, int(left.count())) : 0;
      } while (r < 0 && errno == EINTR);
      ::close(fd);
      ended = r > 0 && ::waitpid(pid_, nullptr, 0) == pid_;
    } else {
      ended = testkit::wait_until([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; },
                                  deadline - std::chrono::steady_clock::now());
    }
    if (ended) pid_ = -1;
    return ended;
  }

 private:
  pid_t pid_ = -1;
};

class StationsStressTest : public testkit::RuntimeTest {
 protected:
  testkit::TempDir dir;
};

// Both runs start from the same records, so each updates and deletes records
// the other is changing too; one works in write brackets, the other step by
// step. Each run's
// closing check may count the other's changes as its own failures, so their
// exit codes say nothing here; the file after both must be sound.
TEST_F(StationsStressTest, TwoDbtoolStressRunsOnOneFileAtOnceLeaveItSound) {
  const std::string path = dir.file("company.db");
  const std::string schema = read_file(std::string(ZAN_SCHEMA_DIR) + "/company.schema");
  const uint16_t db = storehub::storehub_create(path.c_str(), schema.c_str());
  ASSERT_NE(db, 0) << storehub::last_create_error();
  const workload::Result before = workload::run(db, 3, 600);
  record::rec_close_database(db);
  ASSERT_TRUE(before.ok()) << before.error;
  ASSERT_GT(before.counts.records, 100u);

  constexpr const char* kOps = "1500";
  Dbtool first({"stress", path, "--seed", "1", "--ops", kOps, "--brackets", "50"}, dir.file("first.out"));
  Dbtool second({"stress", path, "--seed", "2", "--ops", kOps}, dir.file("second.out"));
  ASSERT_TRUE(first.started() && second.started());
  const auto deadline = std::chrono::steady_clock::now() + 12 * testkit::kWaitLimit;
  ASSERT_TRUE(first.ended_by(deadline)) << "the first run did not end";
  ASSERT_TRUE(second.ended_by(deadline)) << "the second run did not end";

  // Both did all their steps (the report follows the run).
  for (const auto& [out, seed] : {std::pair{dir.file("first.out"), "1"}, std::pair{dir.file("second.out"), "2"}}) {
    const std::string report = read_file(out);
    EXPECT_NE(report.find("seed " + std::string(seed) + ", " + kOps + " operations"), std::string::npos) << report;
  }
  const testkit::StoreCheck c = testkit::check_store(path);
  EXPECT_TRUE(c.violations.empty()) << ::testing::PrintToString(c.violations);
  EXPECT_EQ(c.unaccounted, 0u);
}

}  // namespace
