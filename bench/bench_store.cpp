// The database engine beside SQLite on the same work, in one run:
//   - 100,000 inserts into a file with one index (a fresh file each time);
//   - point look-ups by key, each fetching the record;
//   - a scan of 1,000 consecutive entries of the index from a key.
// Records: a 10-character key (random order), an i64 and a 60-character text.
// A look-up finds the id by the key and reads the record (SQLite: the row's
// two columns by the key); a scan reads keys and ids from the index only
// (SQLite: code and id, which its index covers).
// SQLite: a file database in a temporary folder, journal_mode=WAL,
// synchronous=NORMAL, the inserts in one transaction per batch of 1,000 rows,
// prepared statements. The engine: its normal writes (rec_write: each record
// handed to the OS at once, no sync, as WAL with synchronous=NORMAL does not
// sync on commit either).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <unistd.h>
#include <nucleus/nucleus.h>
#include <workload/runtime.h>
#include "field_exports.h"
#include "index_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kBatch = 1000;     // SQLite rows per transaction
constexpr int kKeyLength = 20;   // the engine's key segment
constexpr int kScan = 1000;      // entries a range scan reads

constexpr const char* kSchema =
    "file 2 ITEM\n"
    "  fixed qty i64 8\n"
    "  elastic code\n"
    "  elastic payload\n"
    "  index by_code code:20\n";

std::filesystem::path work_dir;
std::vector<std::string> keys;  // record i's key; inserted in this (random) order
std::vector<std::string> sorted_keys;
std::string payload;

// The filled databases the look-ups and scans read.
uint16_t engine_db = 0;
MMD* engine_index = nullptr;
sqlite3* sqlite_db = nullptr;

uint64_t next_random(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void make_data() {
  std::vector<uint32_t> order(kRecords);
  for (int i = 0; i < kRecords; ++i) order[i] = uint32_t(i);
  uint64_t s = 2024;
  for (int i = kRecords - 1; i > 0; --i) std::swap(order[i], order[next_random(s) % uint64_t(i + 1)]);
  keys.reserve(kRecords);
  char b[16];
  for (uint32_t n : order) {
    std::snprintf(b, sizeof b, "K%09u", n * 7u);
    keys.emplace_back(b);
  }
  payload.assign(60, 'p');
  sorted_keys = keys;
  std::sort(sorted_keys.begin(), sorted_keys.end());
}

// ---------------------------------------------------------------------------
// The engine

uint16_t engine_create(const std::string& path) {
  std::filesystem::remove(path);
  return storehub::storehub_create(path.c_str(), kSchema);
}

bool engine_fill(uint16_t db) {
  for (int i = 0; i < kRecords; ++i) {
    MMD* m = record::rec_new(db, 2);
    const int64_t qty = i;
    field::fld_put(m, -8, 8, &qty);
    field::fld_put(m, 1, 1, keys[i].c_str());
    field::fld_put(m, 2, 1, payload.c_str());
    const uint64_t id = record::rec_write(db, m);
    nucleus::fremod(m);
    if (!id) return false;
  }
  return true;
}

void engine_insert(benchmark::State& state) {
  const std::string path = (work_dir / "insert.db").string();
  for (auto _ : state) {
    state.PauseTiming();
    const uint16_t db = engine_create(path);
    if (!db) {
      state.SkipWithError("cannot create the database");
      break;
    }
    state.ResumeTiming();
    const bool ok = engine_fill(db);
    state.PauseTiming();
    record::rec_close_database(db);
    if (!ok) {
      state.SkipWithError("an insert failed");
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// A key buffer: the key NUL-padded to the segment, then a zero id.
void engine_key(const std::string& key, uint8_t* buffer) {
  std::memset(buffer, 0, kKeyLength + 8);
  std::memcpy(buffer, key.data(), std::min<size_t>(key.size(), kKeyLength));
}

void engine_lookup(benchmark::State& state) {
  uint8_t buffer[kKeyLength + 8];
  size_t i = 0;
  for (auto _ : state) {
    engine_key(keys[i++ % keys.size()], buffer);
    const uint64_t id = record::rec_find(engine_db, engine_index, buffer);
    MMD* m = id ? record::rec_read(engine_db, uint32_t(id), uint32_t(id >> 32)) : nullptr;
    if (!m) {
      state.SkipWithError("a key was not found");
      break;
    }
    benchmark::DoNotOptimize(m);
    nucleus::fremod(m);
  }
}

void engine_scan(benchmark::State& state) {
  uint8_t buffer[kKeyLength + 8];
  size_t i = 0;
  for (auto _ : state) {
    // Start keys leave room for a whole scan.
    engine_key(sorted_keys[(i++ * 7919) % (sorted_keys.size() - kScan)], buffer);
    int seen = 0;
    uint64_t id = record::rec_find_from(engine_db, engine_index, buffer);
    while (id) {
      benchmark::DoNotOptimize(id);
      if (++seen == kScan) break;
      id = record::rec_step(engine_db, engine_index, buffer, 1);
    }
    if (seen != kScan) {
      state.SkipWithError("the scan ended early");
      break;
    }
  }
}

// ---------------------------------------------------------------------------
// SQLite

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

sqlite3* sqlite_create(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  if (!exec(db, "PRAGMA journal_mode=WAL") || !exec(db, "PRAGMA synchronous=NORMAL") ||
      !exec(db, "CREATE TABLE item(id INTEGER PRIMARY KEY, qty INTEGER, code TEXT, payload TEXT)") ||
      !exec(db, "CREATE INDEX item_code ON item(code)")) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

bool sqlite_fill(sqlite3* db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO item(qty, code, payload) VALUES(?, ?, ?)", -1, &st, nullptr) != SQLITE_OK)
    return false;
  bool ok = true;
  for (int i = 0; ok && i < kRecords; ++i) {
    if (i % kBatch == 0) ok = exec(db, "BEGIN");
    sqlite3_bind_int64(st, 1, i);
    sqlite3_bind_text(st, 2, keys[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, payload.c_str(), -1, SQLITE_STATIC);
    ok = ok && sqlite3_step(st) == SQLITE_DONE;
    sqlite3_reset(st);
    if (ok && (i % kBatch == kBatch - 1 || i == kRecords - 1)) ok = exec(db, "COMMIT");
  }
  sqlite3_finalize(st);
  return ok;
}

void sqlite_insert(benchmark::State& state) {
  const std::string path = (work_dir / "insert.sqlite").string();
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = sqlite_create(path);
    if (!db) {
      state.SkipWithError("cannot create the database");
      break;
    }
    state.ResumeTiming();
    const bool ok = sqlite_fill(db);
    sqlite3_close(db);  // the last checkpoint is part of the work
    if (!ok) {
      state.SkipWithError("an insert failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void sqlite_lookup(benchmark::State& state) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(sqlite_db, "SELECT qty, payload FROM item WHERE code = ?", -1, &st, nullptr);
  size_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, keys[i++ % keys.size()].c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) {
      state.SkipWithError("a key was not found");
      break;
    }
    benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
    benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}

void sqlite_scan(benchmark::State& state) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(sqlite_db, "SELECT code, id FROM item WHERE code >= ? ORDER BY code LIMIT 1000", -1, &st,
                     nullptr);
  size_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, sorted_keys[(i++ * 7919) % (sorted_keys.size() - kScan)].c_str(), -1, SQLITE_STATIC);
    int seen = 0;
    for (; sqlite3_step(st) == SQLITE_ROW; ++seen) {
      benchmark::DoNotOptimize(sqlite3_column_text(st, 0));
      benchmark::DoNotOptimize(sqlite3_column_int64(st, 1));
    }
    sqlite3_reset(st);
    if (seen != kScan) {
      state.SkipWithError("the scan ended early");
      break;
    }
  }
  sqlite3_finalize(st);
}

// Prints the usual table and keeps each run's wall time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        seconds_[r.run_name.function_name] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration of `name`, 0 when not run.
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

// One line of the summary: the time of one operation on each side and the
// ratio engine / SQLite.
void summary(const RatioReporter& r, const char* what, const std::string& ours, const std::string& peer,
             double operations_per_iteration) {
  const double a = r.seconds(ours) / operations_per_iteration * 1e6, b = r.seconds(peer) / operations_per_iteration * 1e6;
  if (a > 0 && b > 0)
    std::printf("  %-32s engine %9.2f us   SQLite %9.2f us   ratio %6.2f\n", what, a, b, a / b);
  else
    std::printf("  %-32s not run\n", what);
}

}  // namespace

// Registers and runs the benchmarks, then prints the summary; the exit code.
static int run_benchmarks(int argc, char** argv) {
  benchmark::RegisterBenchmark("engine_insert", engine_insert)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("sqlite_insert", sqlite_insert)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("engine_lookup", engine_lookup)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("sqlite_lookup", sqlite_lookup)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("engine_scan", engine_scan)->Unit(benchmark::kMicrosecond)->UseRealTime();
  benchmark::RegisterBenchmark("sqlite_scan", sqlite_scan)->Unit(benchmark::kMicrosecond)->UseRealTime();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                               : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nengine beside SQLite %s (WAL, synchronous=NORMAL, %d rows a transaction), time per operation:\n",
              sqlite3_libversion(), kBatch);
  summary(reporter, "insert (100,000, one index)", "engine_insert", "sqlite_insert", kRecords);
  summary(reporter, "point look-up (key, record)", "engine_lookup", "sqlite_lookup", 1);
  summary(reporter, "range scan (1,000 entries)", "engine_scan", "sqlite_scan", 1);
  benchmark::Shutdown();
  return 0;
}

int main(int argc, char** argv) {
  workload::Runtime runtime("BENCH");
  std::string pattern = (std::filesystem::temp_directory_path() / "bench_store-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("bench_store: temporary folder");
    return 1;
  }
  work_dir = pattern;
  make_data();

  // The files the look-ups and scans read, filled once.
  engine_db = engine_create((work_dir / "lookup.db").string());
  engine_index = engine_db ? indexes::idx_open(engine_db, 2, 1) : nullptr;
  sqlite_db = sqlite_create((work_dir / "lookup.sqlite").string());
  int status = 1;
  if (engine_index && engine_fill(engine_db) && sqlite_db && sqlite_fill(sqlite_db))
    status = run_benchmarks(argc, argv);
  else
    std::fprintf(stderr, "bench_store: cannot fill the look-up databases\n");

  if (engine_index) nucleus::fremod(engine_index);
  if (engine_db) record::rec_close_database(engine_db);
  sqlite3_close(sqlite_db);
  std::error_code ec;
  std::filesystem::remove_all(work_dir, ec);
  return status;
}
