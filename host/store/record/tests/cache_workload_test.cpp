// The record workload with a block cache too small for the file and inside
// write brackets of random sizes: the same seed leaves the same bytes as the
// plain run, and a sound file.
#include <workload/workload.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <store/engine.h>
#include <testkit/env.h>
#include <testkit/store.h>
#include "record_exports.h"
#include "storehub_exports.h"
#include <storehub/schema.h>

namespace {

// The file's bytes with its change counter zeroed: a run in brackets takes
// the write lock fewer times than one without.
std::vector<char> data_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (b.size() >= testkit::kChangeCounter + 8) std::fill_n(b.begin() + testkit::kChangeCounter, 8, 0);
  return b;
}

// Sets the cache bound for the databases opened in its scope.
class CacheLimit {
 public:
  explicit CacheLimit(size_t bytes) { store::set_cache_limit(bytes); }
  ~CacheLimit() { store::set_cache_limit(0); }
  CacheLimit(const CacheLimit&) = delete;
  CacheLimit& operator=(const CacheLimit&) = delete;
};

class WorkloadCacheTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    std::ifstream in(std::string(ZAN_SCHEMA_DIR) + "/company.schema");
    schema.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(schema.empty());
  }
  workload::Result make_and_run(const std::string& path, const workload::Brackets& brackets) {
    const uint16_t db = storehub::storehub_create(path.c_str(), schema.c_str());
    EXPECT_NE(db, 0) << storehub::last_create_error();
    if (!db) return {};
    workload::Result r = workload::run(db, kSeed, kOps, brackets);
    record::rec_close_database(db);
    return r;
  }

  static constexpr uint64_t kSeed = 42, kOps = 2000;
  testkit::TempDir dir;
  std::string schema;
};

TEST_F(WorkloadCacheTest, ASmallCacheAndRandomBracketsLeaveTheBytesOfThePlainRun) {
  const std::string plain = dir.file("plain.db");
  const workload::Result expected = make_and_run(plain, {});
  ASSERT_TRUE(expected.ok()) << expected.error;
  ASSERT_EQ(expected.counts.failures, 0u);
  const std::vector<char> bytes = data_bytes(plain);

  struct Case {
    const char* what;
    size_t cache;
    workload::Brackets brackets;
    bool journal = true;
  };
  // 64 KiB holds a small part of the file; brackets of up to 600 steps run
  // past a thousand changes. Without the journal, pages written whole are
  // not read first: their frames do not know the file's bytes.
  const Case cases[] = {
      {"small cache", 65536, {}},
      {"brackets of up to 40 steps", 0, {9, 40}},
      {"small cache, brackets of up to 600 steps", 65536, {11, 600}},
      {"small cache, a bracket a step", 65536, {0, 1}},
      {"small cache, no journal", 65536, {}, false},
      {"small cache, brackets of up to 600 steps, no journal", 65536, {11, 600}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("run" + std::to_string(++n) + ".db");
    workload::Result r;
    {
      CacheLimit limit(c.cache);
      store::set_journal(c.journal);
      r = make_and_run(path, c.brackets);
      store::set_journal(true);
    }
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.counts.inserts, expected.counts.inserts);
    EXPECT_EQ(r.counts.updates, expected.counts.updates);
    EXPECT_EQ(r.counts.deletes, expected.counts.deletes);
    EXPECT_EQ(r.counts.records, expected.counts.records);
    EXPECT_TRUE(data_bytes(path) == bytes) << "the file differs from the plain run's";
    const testkit::StoreCheck check = testkit::check_store(path);
    EXPECT_TRUE(check.violations.empty()) << ::testing::PrintToString(check.violations);
    EXPECT_EQ(check.unaccounted, 0u);
  }
}

}  // namespace
