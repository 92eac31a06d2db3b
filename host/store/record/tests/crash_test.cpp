// Crashes: a child process runs the randomised workload and is stopped at a
// write or sync of the engine, as a kill stops it, or its machine is lost
// there. The file, opened again, must be sound and hold exactly the steps
// that returned before the stop (or also the one under way, whole).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <store/engine.h>
#include <store/faults.h>
#include <store/locks.h>
#include <testkit/env.h>
#include <testkit/store.h>
#include <workload/workload.h>
#include "record_exports.h"
#include "storehub_exports.h"
#include <storehub/schema.h>

namespace {

std::string read_file(const std::string& path) {
  std::string b;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return b;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    b.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < b.size()) {
      const ssize_t r = ::pread(fd, b.data() + got, b.size() - got, off_t(got));
      if (r <= 0) break;
      got += size_t(r);
    }
    b.resize(got);
  }
  ::close(fd);
  return b;
}

// The file's bytes without the change counter, which recovery raises.
std::string contents(const std::string& path) {
  std::string b = read_file(path);
  if (b.size() >= testkit::kChangeCounter + 8) b.replace(testkit::kChangeCounter, 8, 8, '\0');
  return b;
}

uint64_t counter_of(const std::string& path) {
  const std::string b = read_file(path);
  uint64_t v = 0;
  if (b.size() >= testkit::kChangeCounter + 8) std::memcpy(&v, b.data() + testkit::kChangeCounter, 8);
  return v;
}

// A journal whose header a rollback would follow (its magic is there).
bool journal_hot(const std::string& database) {
  return read_file(database + "-journal").compare(0, 8, "ZANJRNL1", 8) == 0;
}

int64_t size_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Two files, four indexes (one of them a key per element).
constexpr const char* kSchema =
    "file 2 ITEM\n"
    "  fixed kind u16 2\n"
    "  fixed amount i64 8\n"
    "  elastic name\n"
    "  elastic note\n"
    "  elastic tags\n"
    "  relation other\n"
    "  index by_name name:20\n"
    "  index by_kind kind name:10\n"
    "  index by_tag tags:12 tags:element\n"
    "file 3 PART\n"
    "  fixed count u16 2\n"
    "  elastic code\n"
    "  elastic text\n"
    "  index by_code code:16\n";

struct Scenario {
  uint64_t seed;
  uint64_t steps;
  bool bracket;  // all steps in one batch bracket
};

class CrashTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    // Level "full", whatever the test run chose; the disk is the one the
    // fault plan imagines: no syncs wait for it.
    if (const char* level = std::getenv("ZAN_STORE_SYNC")) run_level = level;
    setenv("ZAN_STORE_SYNC", "full", 1);
    store::set_fault_plan({});
    base = dir.file("base.db");
    path = dir.file("work.db");
    const uint16_t db = storehub::storehub_create(base.c_str(), kSchema);
    ASSERT_NE(db, 0) << storehub::last_create_error();
    const workload::Result r = workload::run(db, 11, 60);
    record::rec_close_database(db);
    ASSERT_TRUE(r.ok()) << r.error;
    std::filesystem::remove(base + "-journal");
    store::clear_fault_plan();
  }
  void TearDown() override {
    store::clear_fault_plan();
    store::set_let_go(0, 0);
    // The run's level again for the tests after this one.
    if (run_level) setenv("ZAN_STORE_SYNC", run_level->c_str(), 1);
    else unsetenv("ZAN_STORE_SYNC");
  }

  void fresh() {
    std::filesystem::copy_file(base, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(path + "-journal");
  }

  // Runs the scenario on a fresh copy; after_step gets the steps done.
  static void work(const std::string& file, const Scenario& s, const std::function<void(uint64_t)>& after_step) {
    const uint16_t db = record::rec_open_database(file.c_str());
    if (!db) return;
    if (s.bracket) record::rec_batch_begin();
    workload::run(db, s.seed, s.steps, {}, after_step);
    if (s.bracket) {
      record::rec_batch_end();
      after_step(s.steps + 1);  // the bracket's end is a step of its own
    }
    record::rec_close_database(db);
  }

  // The file after each number of steps (0 .. steps), and the writes and
  // syncs the whole run makes.
  void reference(const Scenario& s) {
    fresh();
    states.assign(1, contents(path));
    store::set_fault_plan({});
    work(path, s, [&](uint64_t) { states.push_back(contents(path)); });
    total_ops = store::fault_ops();
    store::clear_fault_plan();
    ASSERT_EQ(states.size(), s.steps + (s.bracket ? 2 : 1));
    ASSERT_GT(total_ops, 0u);
  }

  // Runs the scenario in a child stopped by `plan`; the steps it saw return.
  uint64_t crash(const Scenario& s, const store::FaultPlan& plan) {
    fresh();
    int p[2];
    if (::pipe(p) != 0) return 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(p[0]);
      store::set_fault_plan(plan);
      work(path, s, [&](uint64_t done) {
        if (::write(p[1], &done, sizeof done) != sizeof done) ::_exit(3);
      });
      ::_exit(0);
    }
    ::close(p[1]);
    uint64_t done = 0, got = 0;
    while (::read(p[0], &got, sizeof got) == sizeof got) done = got;
    ::close(p[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == store::kFaultExit || WEXITSTATUS(status) == 0))
        << "the child ended otherwise: " << status;
    return done;
  }

  // Opens `file` (rolling back what the child left half-made) and checks
  // it. The index of the state found, -1 when none.
  int64_t recovered(const std::string& file, uint64_t done, const std::string& what, bool killed = false) {
    // A killed writer's journal is whole: it is rolled back, and the change
    // counter goes past its value, so that no station keeps what it cached.
    const bool hot = journal_hot(file);
    const uint64_t counter = counter_of(file);
    store::set_fault_plan({});
    const uint16_t db = record::rec_open_database(file.c_str());
    store::clear_fault_plan();
    EXPECT_NE(db, 0) << what;
    if (db) record::rec_close_database(db);
    EXPECT_FALSE(journal_hot(file)) << what << ": the journal is still hot";
    if (killed && hot) {
      EXPECT_EQ(counter_of(file), counter + 1) << what;
    }
    const std::string now = contents(file);
    int64_t at = -1;
    if (now == states[done]) at = int64_t(done);
    else if (done + 1 < states.size() && now == states[done + 1]) at = int64_t(done + 1);
    // The same bytes need one structure check.
    if (at < 0 || checked.insert(at).second) {
      const testkit::StoreCheck c = testkit::check_store(file);
      EXPECT_TRUE(c.violations.empty()) << what << ": " << ::testing::PrintToString(c.violations);
    }
    if (at < 0) ADD_FAILURE() << what << ": the file holds neither the " << done << " steps that returned nor one more";
    return at;
  }
  int64_t recovered(uint64_t done, const std::string& what, bool killed = false) {
    return recovered(path, done, what, killed);
  }

  testkit::TempDir dir;
  std::string base, path;
  std::optional<std::string> run_level;  // ZAN_STORE_SYNC as the run set it
  std::vector<std::string> states;
  std::set<int64_t> checked;  // states whose structure check passed
  uint64_t total_ops = 0;
};

// A stop at every k-th write or sync, shifting by one each time so that
// every place in a transaction's run of writes and syncs comes up.
TEST_F(CrashTest, AKilledWriterLeavesExactlyTheTransactionsThatReturned) {
  const Scenario s{5, 100, false};
  reference(s);
  const uint64_t k = std::max<uint64_t>(1, total_ops / 80);
  int with_more = 0;
  for (uint64_t i = 0;; ++i) {
    const uint64_t stop = i * k + i % k + 1;
    if (stop > total_ops) break;
    const uint64_t done = crash(s, {stop, false, 0});
    if (recovered(done, "stop at " + std::to_string(stop), true) == int64_t(done + 1)) ++with_more;
    if (HasFailure()) break;
  }
  // Some stops come after a transaction was whole in the file but before
  // its call returned.
  EXPECT_GT(with_more, 0);
}

// A thousand seeds: at each of 50 stops the child writes what 20 lost
// machines would leave (pictures beside the file), each then opened.
TEST_F(CrashTest, ALostMachineAtFullKeepsEveryTransactionThatReturned) {
  const Scenario s{8, 30, false};
  reference(s);
  constexpr uint32_t kStops = 50, kSeeds = 20;
  const std::string prefix = dir.file("image");
  std::set<int64_t> found;
  std::set<std::string> seen;  // pictures alike need one look
  int torn = 0;
  for (uint32_t i = 0; i < kStops && !HasFailure(); ++i) {
    const uint64_t stop = 1 + uint64_t(i) * total_ops / kStops;
    store::FaultPlan plan{stop, true, uint64_t(i) * kSeeds};
    plan.images = kSeeds;
    plan.database = path.c_str();
    plan.image_prefix = prefix.c_str();
    const uint64_t done = crash(s, plan);
    for (uint32_t n = 0; n < kSeeds && !HasFailure(); ++n) {
      const std::string image = prefix + std::to_string(n);
      ASSERT_GE(size_of(image), 0) << "stop at " << stop << ": no picture " << n;
      if (!seen.insert(read_file(image) + '\0' + read_file(image + "-journal")).second) continue;
      ++torn;
      found.insert(recovered(image, done, "seed " + std::to_string(plan.seed + n) + ", stop at " + std::to_string(stop)));
    }
  }
  EXPECT_GT(torn, int(kStops)) << "the seeds hardly made different pictures";
  EXPECT_GT(found.size(), s.steps / 2) << "the stops fell in too few places";
}

// Let-go after 40 changes: a bracket stopped in the middle keeps what it
// had at its last let-go, and nothing since.
TEST_F(CrashTest, ABracketStoppedInTheMiddleKeepsWhatItHadAtItsLastLetGo) {
  store::set_let_go(40, uint64_t(1) << 62);
  const Scenario s{3, 150, true};
  reference(s);
  const std::set<std::string> commits(states.begin(), states.end());
  ASSERT_GE(commits.size(), 4u) << "the bracket let go fewer times than its changes say";
  std::set<int64_t> found;
  const uint64_t k = std::max<uint64_t>(1, total_ops / 50);
  for (uint64_t i = 0;; ++i) {
    const uint64_t stop = i * k + i % k + 1;
    if (stop > total_ops) break;
    const int64_t at = recovered(crash(s, {stop, i % 2 == 1, i}), "stop at " + std::to_string(stop));
    if (at >= 0) found.insert(at);
    if (HasFailure()) break;
  }
  std::set<std::string> kept;
  for (int64_t at : found) kept.insert(states[size_t(at)]);
  EXPECT_GE(kept.size(), 3u) << "no stop fell between two let-gos";
}

// A whole frame written in a hold, never read before: the journal keeps the
// bytes the file had there, so a writer stopped anywhere leaves them or the
// new ones, never anything else.
TEST_F(CrashTest, AFrameWrittenWholeWithoutBeingReadIsJournalledAsTheFileHadIt) {
  fresh();
  const std::string before = contents(path);
  constexpr uint64_t kAt = 2 * 4096;
  ASSERT_GE(before.size(), kAt + 4096);
  std::string after = before;
  after.replace(kAt, 4096, 4096, '\xAB');
  const std::string bytes = after.substr(kAt, 4096);
  auto change = [&] {
    const uint16_t n = store::open_database(path.c_str());
    if (!n) return false;
    const store::DatabaseRef db = store::database(n);
    bool ok = false;
    {
      store::WriteLock lock(*db);
      ok = lock.held() && db->write(kAt, bytes.data(), bytes.size()) && lock.release();
    }
    store::close_database(n);
    return ok;
  };
  store::set_fault_plan({});
  ASSERT_TRUE(change());
  const uint64_t ops = store::fault_ops();
  store::clear_fault_plan();
  ASSERT_EQ(contents(path), after);
  for (uint64_t stop = 1; stop <= ops; ++stop) {
    fresh();
    const pid_t pid = ::fork();
    if (pid == 0) {
      store::set_fault_plan({stop, false, 0});
      ::_exit(change() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == store::kFaultExit) << "stop at " << stop;
    store::set_fault_plan({});
    const uint16_t n = store::open_database(path.c_str());
    store::clear_fault_plan();
    ASSERT_NE(n, 0) << "stop at " << stop;
    store::close_database(n);
    const std::string now = contents(path);
    EXPECT_TRUE(now == before || now == after) << "stop at " << stop << " of " << ops;
  }
}

}  // namespace
