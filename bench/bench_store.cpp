// bench_store: the database engine beside SQLite on the same work, in one
// run; the figures the engine's speed work is judged by.
//
// Data: N records (--records, default 100,000) of a 10-character key in
// random order, an i64 (record i holds i) and a 60-character text; one index
// on the key (the engine: a 20-byte segment). SQLite: a file database in a
// temporary folder, journal_mode=WAL, the same columns, an index on the code,
// prepared statements, one transaction per 1,000 rows (per row beside
// inserts outside a bracket).
//
// Workloads, as "engine | SQLite" (store_work.cpp):
//   insert_normal  brackets of 1,000 records (rec_batch_begin/rec_batch_end,
//                  a write group) at ZAN_STORE_SYNC=normal | synchronous=NORMAL
//   insert_full    the same at ZAN_STORE_SYNC=full, each bracket end syncing
//                  | synchronous=FULL
//   insert_alone   each rec_write on its own, outside any bracket, at
//                  ZAN_STORE_SYNC=normal | synchronous=NORMAL, each row its own
//                  transaction (autocommit)
// Each insert also runs on the engine with its rollback journal off (side
// "nojournal"): the summary gives the journal's cost as the ratio.
//   lookup         rec_find by key, then rec_read of the record and its i64
//                  | select of the i64 and the text by code; keys in their
//                  (random) insertion order
//   scan           rec_find_from, then rec_step to 1,000 entries (keys and ids
//                  from the index only) | select of code and id from a code,
//                  1,000 rows (its index covers them); start keys spread out
// An insert run fills a fresh file and closes it: the fill and the close are
// timed (write-back left to the close is part of the work), the creation of
// the empty file is not. Look-ups and scans read one filled file of each side
// per scale, filled (brackets, sync normal) before the first of them: warm,
// open since the fill.
//
// Every run checks its work: a failed write or bracket end (rec_last_error
// after rec_batch_end), a look-up that misses or finds another record, and a
// scan that ends early or leaves key order are errors, not figures: listed on
// standard error, exit 1.
//
// Figures (store_report.cpp), per operation (a record for inserts and
// look-ups, a whole scan for scans): the median of --runs runs (default 5;
// Google Benchmark repetitions, which --runs sets for every benchmark) of the
// time on each side, the ratio engine/SQLite, and the engine's preads,
// pwrites, fcntls and fstats per operation (store::io_counts around the timed
// work; syncs are not counted) with their sum. --records above 100,000 runs
// every workload at 100,000 and at N and adds the growth of each side's time
// per operation between the two (x-factor).
//
// Google Benchmark's flags pass through (benchmarks are named
// workload/side/records, for --benchmark_filter); with a --benchmark_format
// other than console the summary goes to standard error. Exit 0 done, 1 a
// failure, 2 bad usage.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include <workload/runtime.h>
#include "store_report.h"
#include "store_work.h"

namespace {

using namespace bench_store;

constexpr int kSmallScale = 100000;  // the first scale when --records is above it
constexpr int kMaxRecords = 10000000;
constexpr int kMaxRuns = 100;

constexpr const char* kUsage =
    "usage: bench_store [--records=N] [--runs=N] [Google Benchmark flags]\n"
    "  --records=N  records a file, 1,001 to 10,000,000 (default 100,000); above\n"
    "               100,000 every workload runs at 100,000 and at N\n"
    "  --runs=N     runs a figure, whose median is shown, 1 to 100 (default 5)\n"
    "  --help       this text, then Google Benchmark's flags\n";

std::filesystem::path work_dir;

// Removes the temporary folder; registered with atexit, so that an exit from
// inside Google Benchmark removes it too.
void remove_work_dir() {
  if (work_dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(work_dir, ec);
  work_dir.clear();
}

// Registers one benchmark: an insert is one timed fill a run, the others run
// as many iterations as Google Benchmark chooses.
void add(const char* workload, const char* side, const Data& d, int runs, bool insert,
         std::function<void(benchmark::State&)> fn) {
  benchmark::internal::Benchmark* b =
      benchmark::RegisterBenchmark(benchmark_name(workload, side, d.records).c_str(), std::move(fn));
  b->Repetitions(runs);
  if (insert)
    b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  else
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// Registers the workloads of a scale, each on the engine, then on SQLite.
void register_scale(Data& d, int runs) {
  for (const Insert& w : kInserts) {
    add(w.name, "engine", d, runs, true, [&d, &w](benchmark::State& s) { engine_insert(s, d, w); });
    add(w.name, "nojournal", d, runs, true, [&d, &w](benchmark::State& s) { engine_insert(s, d, w, false); });
    add(w.name, "sqlite", d, runs, true, [&d, &w](benchmark::State& s) { sqlite_insert(s, d, w); });
  }
  add("lookup", "engine", d, runs, false, [&d](benchmark::State& s) { engine_lookup(s, d); });
  add("lookup", "sqlite", d, runs, false, [&d](benchmark::State& s) { sqlite_lookup(s, d); });
  add("scan", "engine", d, runs, false, [&d](benchmark::State& s) { engine_scan(s, d); });
  add("scan", "sqlite", d, runs, false, [&d](benchmark::State& s) { sqlite_scan(s, d); });
}

struct Options {
  int records = kSmallScale;
  int runs = 5;
  bool help = false;
  bool console = true;        // Google Benchmark's display is its console table
  std::vector<char*> passed;  // argv for Google Benchmark
};

bool parse_count(const char* text, int low, int high, int* out) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno || end == text || *end || v < low || v > high) return false;
  *out = int(v);
  return true;
}

// An option of ours with a count, as --name=N or --name N.
struct Count {
  const char* flag;
  int low, high;
  int* out;
};

// Takes our options out of argv, the rest passed on; false (message printed)
// on bad usage.
bool parse(int argc, char** argv, Options* o) {
  const Count counts[] = {{"--records", kScan + 1, kMaxRecords, &o->records}, {"--runs", 1, kMaxRuns, &o->runs}};
  o->passed.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const Count* c = nullptr;
    for (const Count& k : counts)
      if (a == k.flag || a.rfind(std::string(k.flag) + "=", 0) == 0) c = &k;
    if (c) {
      const size_t name = std::string(c->flag).size();
      const char* value = a.size() == name ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + name + 1;
      if (!value || !parse_count(value, c->low, c->high, c->out)) {
        std::fprintf(stderr, "bench_store: %s wants a whole number from %d to %d\n", c->flag, c->low, c->high);
        return false;
      }
    } else if (a == "--help" || a == "-h") {
      o->help = true;
    } else {
      if (a.rfind("--benchmark_format=", 0) == 0) o->console = a == "--benchmark_format=console";
      o->passed.push_back(argv[i]);
    }
  }
  return true;
}

// Runs the benchmarks of every scale and prints the summary; the exit code.
int run(const Options& o) {
  std::vector<Data> scales(o.records > kSmallScale ? 2 : 1);
  make_data(std::min(o.records, kSmallScale), &scales[0]);
  if (scales.size() == 2) make_data(o.records, &scales[1]);
  for (Data& d : scales) register_scale(d, o.runs);

  Collector collector(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&collector);
  close_filled();
  if (collector.empty()) return 0;  // nothing ran, as with --benchmark_list_tests

  // The summary goes beside the console table, not into a machine format.
  FILE* out = o.console ? stdout : stderr;
  std::fflush(stdout);
  std::vector<int> records;
  for (const Data& d : scales) {
    print_scale(out, collector, d.records, o.runs);
    records.push_back(d.records);
  }
  if (records.size() == 2) print_growth(out, collector, records[0], records[1]);
  std::fflush(out);
  return report_errors(collector, records) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (o.help) {
    std::fputs(kUsage, stdout);
    std::fputs("\nGoogle Benchmark's flags:\n", stdout);
    benchmark::PrintDefaultHelp();
    return 0;
  }
  int passed = int(o.passed.size());
  o.passed.push_back(nullptr);
  benchmark::Initialize(&passed, o.passed.data());
  if (benchmark::ReportUnrecognizedArguments(passed, o.passed.data())) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  workload::Runtime runtime("BENCH");
  std::string pattern = (std::filesystem::temp_directory_path() / "bench_store-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("bench_store: temporary folder");
    return 1;
  }
  work_dir = pattern;
  std::atexit(remove_work_dir);
  work_in(work_dir);
  const int status = run(o);
  benchmark::Shutdown();
  remove_work_dir();
  return status;
}
