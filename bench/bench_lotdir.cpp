// bench_lotdir: the lot directory's fill beside SQLite's indexed prefix query
// returning the same columns, in one run.
//
// Data: one item with N lots (--lots, default 50,000) numbered "A00000" up,
// each with a location, a seed count, germination, purity, a test date and a
// quantity. The directory: the lots of the item on "A*" (the lots layout of
// the default columns), answered at once by a scripted list: "first" asks to
// stop after 24 rows (a list window's first page), "full" takes every row.
// SQLite: a file database with the same columns, an index on (item, number);
// "first" steps 24 rows of the prefix query, "full" all of them.
//
// Figures: Google Benchmark's times (--runs repetitions, default 3, the
// median shown) and both ratios directory/SQLite. Every run checks its row
// count; a wrong one is an error on standard error and exit 1. Exit 2 for
// bad usage.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <screen/list.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <store/buffer.h>
#include <workload/runtime.h>
#include "../seedstock/invdir.h"
#include "field_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"

namespace {

// Both sides take this limit, the directory as its stop count and the SQLite query as its step
// limit. The full figures pass 0 instead, which both functions read as no limit.
constexpr int kFirstRows = 24;
// Set from --lots before any data is made. Both fills and both row checks read it, so it must not
// change once filling has begun.
int lots = 50000;
int failures = 0;
std::filesystem::path work_dir;
uint16_t db = 0;
// The full 64-bit id of the one item, known once fill_engine has written it. The lots refer to it,
// and the directory is asked for it.
uint64_t item_id = 0;
sqlite3* lite = nullptr;
PWS* pws = nullptr;

// Padding to five digits makes text order follow numeric order up to 99,999, so 42 gives "A00042".
// From 100,000 lots on, "A100000" sorts between "A10000" and "A10001", but it still falls under
// the prefix "A", so the row counts hold.
std::string lot_number(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "A%05d", i);
  return b;
}

// Counts the failure and lets the run go on, so that the remaining figures are still printed. main
// turns a nonzero count into exit 1 at the end.
void fail(const std::string& what) {
  std::fprintf(stderr, "bench_lotdir: %s\n", what.c_str());
  ++failures;
}

// Ends the write bracket: false when its changes did not reach the file.
bool committed() {
  // The error is read straight after the bracket ends, before another record call could change it.
  record::rec_batch_end();
  return record::rec_last_error() == store::ERR_NONE;
}

// The item is written before the lots because each lot stores a relation to its id. On failure the
// database stays open in `db`, and main closes it.
bool fill_engine() {
  std::ifstream in(std::string(ZAN_SCHEMA_DIR) + "/company.schema");
  std::stringstream schema;
  schema << in.rdbuf();
  const std::string path = (work_dir / "company.apl").string();
  // The second argument is the text of the schema, which is why the file is read into memory
  // first.
  db = storehub::storehub_create(path.c_str(), schema.str().c_str());
  if (!db) return false;
  pws->database = db;
  const uint16_t item_file = record::rec_file_number(db, "INVENTORY");
  const uint16_t lot_file = record::rec_file_number(db, "LOT");
  MMD* item = record::rec_new(db, item_file);
  field::fld_put(item, seedstock::item::kNumber, 1, "1234");
  field::fld_put(item, seedstock::item::kVariety, 1, "ALFALFA");
  item_id = record::rec_write_release(db, item);
  record::rec_batch_begin();
  for (int i = 0; i < lots; ++i) {
    MMD* r = record::rec_new(db, lot_file);
    field::fld_put(r, seedstock::lot::kNumber, 1, lot_number(i).c_str());
    field::fld_put(r, seedstock::lot::kLocation17, 1, "WH1");
    field::fld_put(r, seedstock::lot::kSeedCount, 1, "210000");
    field::fld_put(r, seedstock::lot::kGerm1, 1, "9000");
    field::fld_put(r, seedstock::lot::kPurity, 1, "9900");
    field::fld_put(r, seedstock::lot::kTestDate, 1, "03152025");
    // Quantities cycle through 0 to 60,000 in steps of 10,000: lot 10 has 10 % 7 = 3, hence
    // 30,000. fill_sqlite uses the same expression, which keeps the two data sets alike.
    const int64_t q = int64_t(i % 7) * 10000;
    // This field takes the eight raw bytes of the integer, unlike the text fields above.
    field::fld_put_bytes(r, seedstock::lot::kFixedQuantity, 8, &q, 8);
    // The relation takes the id as its low and high 32 bits.
    field::fld_put_rel(r, seedstock::lot::kRelItem, 1, uint32_t(item_id), uint32_t(item_id >> 32));
    if (!record::rec_write_release(db, r)) return false;
    // A bracket closes after lots 999, 1999 and so on, so none holds more than 1,000 lots and a
    // failed write shows early.
    if (i % 1000 == 999) {
      if (!committed()) return false;
      record::rec_batch_begin();
    }
  }
  // Closes the bracket still open: with 1,500 lots it holds the last 500, with 50,000 it is empty.
  return committed();
}

bool fill_sqlite() {
  if (sqlite3_open((work_dir / "lots.db").string().c_str(), &lite) != SQLITE_OK) return false;
  // The index leads with item and then number, so it serves both the range condition and the ORDER
  // BY of prefix_query without a separate sort.
  sqlite3_exec(lite,
               "PRAGMA journal_mode=WAL;"
               "CREATE TABLE lot(id INTEGER PRIMARY KEY, item INTEGER, number TEXT, location TEXT, variety TEXT,"
               " seedcount TEXT, germ TEXT, purity TEXT, testdate TEXT, quantity INTEGER, package TEXT);"
               "CREATE INDEX lot_item ON lot(item, number);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(lite,
                     "INSERT INTO lot(item, number, location, variety, seedcount, germ, purity, testdate, quantity,"
                     " package) VALUES(1, ?, 'WH1', 'ALFALFA', '210000', '9000', '9900', '03152025', ?, '')",
                     -1, &ins, nullptr);
  // One transaction spans all inserts. Without it SQLite would commit every row on its own, which
  // makes the fill far slower.
  sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < lots; ++i) {
    const std::string n = lot_number(i);
    sqlite3_bind_text(ins, 1, n.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(ins, 2, int64_t(i % 7) * 10000);
    if (sqlite3_step(ins) != SQLITE_DONE) return false;
    // A statement that has been stepped must be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(ins);
  return true;
}

// A stop_after of 0 takes every row. The script lives on this stack frame and is registered by
// address, so it has to be unregistered before the function returns.
void directory(benchmark::State& st, int stop_after) {
  SEED_STATE* s = seedstock::seed_state(pws);
  screen::ListScript script;
  script.stop_after = stop_after;
  screen::set_list_script(pws, &script);
  for (auto _ : st) {
    s->lot_mode = 1;
    s->typed_item_id = item_id;
    seedstock::INVDIR(pws, db, 0, "A");
    // main fixes one iteration per run and the script is new in each run, so the rows counted here
    // come from a single fill.
    const size_t want = stop_after ? size_t(stop_after) : size_t(lots);
    if (script.rows.size() != want) fail("directory rows " + std::to_string(script.rows.size()));
  }
  screen::set_list_script(pws, nullptr);
}

// The statement is prepared outside the timed loop, so only stepping, reading columns and
// resetting are measured. The half-open range from 'A' to 'B' expresses the prefix "A*" in a form
// the index can answer.
void prefix_query(benchmark::State& st, int limit) {
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(lite,
                     "SELECT number, location, variety, seedcount, germ, purity, testdate, quantity, package"
                     " FROM lot WHERE item = 1 AND number >= 'A' AND number < 'B' ORDER BY number",
                     -1, &q, nullptr);
  for (auto _ : st) {
    int rows = 0;
    // The limit is tested before the step, so a limit of 24 costs exactly 24 steps. Without a
    // limit one further step is needed to learn that the rows have ended.
    while ((!limit || rows < limit) && sqlite3_step(q) == SQLITE_ROW) {
      // Every column is fetched as text, which makes SQLite convert the integer quantity too.
      // DoNotOptimize keeps the compiler from dropping the unused results.
      for (int c = 0; c < 9; ++c) benchmark::DoNotOptimize(sqlite3_column_text(q, c));
      ++rows;
    }
    sqlite3_reset(q);
    if (rows != (limit ? limit : lots)) fail("query rows " + std::to_string(rows));
  }
  sqlite3_finalize(q);
}

// Keeps each benchmark's median time.
class Collector : public benchmark::ConsoleReporter {
 public:
  // A single repetition yields no median, so the first plain run is stored as a fallback and a
  // later median overwrites it. The key is the registered name without the repetition and
  // iteration suffixes, which lets main look it up directly.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Iteration && !times.count(r.run_name.function_name))
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::printf("usage: bench_lotdir [--lots=N] [--runs=N] [Google Benchmark flags]\n"
                  "  --lots=N  lots of the item, 100 to 1,000,000 (default 50,000)\n"
                  "  --runs=N  runs a figure, the median shown, 1 to 100 (default 3)\n");
      return 0;
    }
    // Both prefixes are 7 characters long. atoi gives 0 for text that is no number, so
    // "--lots=abc" is turned away by the range check below.
    if (a.rfind("--lots=", 0) == 0) lots = std::atoi(a.c_str() + 7);
    else if (a.rfind("--runs=", 0) == 0) runs = std::atoi(a.c_str() + 7);
    else rest.push_back(argv[i]);
  }
  if (lots < 100 || lots > 1000000 || runs < 1 || runs > 100) {
    std::fprintf(stderr, "bench_lotdir: --lots or --runs out of range (see --help)\n");
    return 2;
  }
  int n = int(rest.size());
  // Initialize removes the flags it recognizes and lowers the count, hence the address of a
  // separate variable.
  benchmark::Initialize(&n, rest.data());

  workload::Runtime rt("BENCH");
  pws = rt.pws();
  work_dir = std::filesystem::temp_directory_path() / ("bench_lotdir." + std::to_string(getpid()));
  std::filesystem::create_directories(work_dir);
  std::snprintf(rt.gbl()->data_dir, sizeof rt.gbl()->data_dir, "%s", work_dir.string().c_str());
  int rc = 0;
  // The conditions run left to right and stop at the first failure. A failure sets rc instead of
  // returning, so the cleanup at the end still happens.
  if (!fill_engine() || !fill_sqlite() || !seedstock::ensure_state()) {
    std::fprintf(stderr, "bench_lotdir: the data could not be made\n");
    rc = 1;
  } else {
    pws->work_context = 0;
    for (auto [name, fn] : std::vector<std::pair<const char*, void (*)(benchmark::State&)>>{
             {"directory/first24", [](benchmark::State& s) { directory(s, kFirstRows); }},
             {"sqlite/first24", [](benchmark::State& s) { prefix_query(s, kFirstRows); }},
             {"directory/full", [](benchmark::State& s) { directory(s, 0); }},
             {"sqlite/full", [](benchmark::State& s) { prefix_query(s, 0); }}})
      benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Repetitions(runs)->Iterations(1);
    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    // Gives 0.0 when either side has no time, for instance because a filter left it out.
    auto ratio = [&](const char* a, const char* b) {
      return c.times.count(a) && c.times.count(b) && c.times[b] > 0 ? c.times[a] / c.times[b] : 0.0;
    };
    std::printf("\n%d lots: first 24 rows directory/SQLite %.1fx, full list directory/SQLite %.1fx\n", lots,
                ratio("directory/first24", "sqlite/first24"), ratio("directory/full", "sqlite/full"));
    if (failures) rc = 1;
  }
  // sqlite3_open can leave a handle even when it fails, so closing depends on the pointer and not
  // on rc. Both databases are closed before their directory is removed.
  if (lite) sqlite3_close(lite);
  if (db) storehub::storehub_close(&db);
  std::filesystem::remove_all(work_dir);
  return rc;
}
