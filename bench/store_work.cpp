// The workloads of bench_store (store_work.h): its data, the engine's and
// SQLite's files, and the checks that make a wrong answer an error.
#include "store_work.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <nucleus/nucleus.h>
#include <store/buffer.h>
#include <store/engine.h>
#include "field_exports.h"
#include "index_exports.h"
#include "record_exports.h"
#include "storehub_exports.h"

namespace bench_store {
namespace {

// Builds the test data and runs the same inserts, look-ups and scans on the engine and on SQLite,
// checking the answers as it goes. make_data fixes what is right: record i has key keys[i] and
// value i, and sorted lists the keys in order. Inserts create and fill a file of their own, while
// look-ups and scans share the pair held by filled, which ready() fills at first use and
// close_filled() removes. work_in has to come before any of them, as file paths start from its
// folder. Failures travel up as false with a text and end in SkipWithError.
constexpr int kKeyLength = 20;  // the engine's key segment
// The file number the schema below declares; the two must change together.
constexpr uint16_t kFile = 2;

// The index length on code must equal kKeyLength, and the order of the elastic fields matters:
// engine_write puts the code in field 1 and the payload in field 2.
constexpr const char* kSchema =
    "file 2 ITEM\n"
    "  fixed qty i64 8\n"
    "  elastic code\n"
    "  elastic payload\n"
    "  index by_code code:20\n";

const std::string kPayload(60, 'p');

std::filesystem::path folder;

// One splitmix64 step. The caller's s is the whole state and the arithmetic wraps on purpose, so a
// seed gives the same sequence on every platform.
uint64_t next_random(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Where the next scan starts in sorted order, with room for a whole scan.
size_t next_scan(Data& d) { return (d.scans++ * 7919) % (d.sorted.size() - kScan); }

// For example read-100000.sqlite; the record count in the name keeps the scales apart.
std::string file_path(const char* what, const Data& d, const char* suffix) {
  return (folder / (std::string(what) + "-" + std::to_string(d.records) + suffix)).string();
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns false so that a caller can set the text and leave in one statement.
bool fail(std::string* failure, const std::string& why) {
  *failure = why;
  return false;
}

// ---------------------------------------------------------------------------
// The engine's system calls

void add_calls(const store::IoCounts& from, store::IoCounts* sum) {
  // The counts are running totals, so the work's share is the difference from the snapshot taken
  // before it.
  const store::IoCounts now = store::io_counts();
  sum->preads += now.preads - from.preads;
  sum->pwrites += now.pwrites - from.pwrites;
  sum->fcntls += now.fcntls - from.fcntls;
  sum->fstats += now.fstats - from.fstats;
}

void report_calls(benchmark::State& state, const store::IoCounts& sum, double operations) {
  if (operations <= 0) return;
  // Paired with kCounters by position, so the order here must follow that array.
  const uint64_t counts[] = {sum.preads, sum.pwrites, sum.fcntls, sum.fstats};
  for (size_t i = 0; i < std::size(kCounters); ++i) state.counters[kCounters[i]] = double(counts[i]) / operations;
}

// ---------------------------------------------------------------------------
// The engine

// The sync level of the brackets that begin after it.
void set_sync(const char* level) { setenv("ZAN_STORE_SYNC", level, 1); }

uint16_t engine_create(const std::string& path) {
  // An earlier repetition leaves its file at this path, and a fill has to start from an empty one.
  // Callers take a returned 0 as failure.
  std::filesystem::remove(path);
  return storehub::storehub_create(path.c_str(), kSchema);
}

// Writes record i; false with *error set when the write failed.
bool engine_write(uint16_t db, const Data& d, int i, int32_t* error) {
  MMD* m = record::rec_new(db, kFile);
  if (!m) {
    *error = record::rec_last_error();
    return false;
  }
  const int64_t qty = i;
  // The same position and length that engine_qty reads back; the value i is what a look-up checks
  // to know it found the right record.
  field::fld_put(m, -8, 8, &qty);
  field::fld_put(m, 1, 1, d.keys[i].c_str());
  field::fld_put(m, 2, 1, kPayload.c_str());
  const uint64_t id = record::rec_write(db, m);
  *error = record::rec_last_error();  // before fremod, which is not ours
  nucleus::fremod(m);
  return id != 0;
}

// Writes all the records, in brackets of kBatch when `bracketed`; false with
// *failure set when a write or a bracket end failed.
bool engine_fill(uint16_t db, const Data& d, bool bracketed, std::string* failure) {
  for (int from = 0; from < d.records; from += kBatch) {
    const int to = std::min(d.records, from + kBatch);
    if (bracketed) record::rec_batch_begin();
    // Declared outside the write loop so that i < to afterwards shows a failed write and names its
    // record. The last bracket may be short: 2,500 records make brackets of 1,000, 1,000 and 500.
    int i = from;
    int32_t error = store::ERR_NONE;
    while (i < to && engine_write(db, d, i, &error)) ++i;
    if (bracketed) record::rec_batch_end();  // also after a failed write: brackets nest
    if (i < to) return fail(failure, "rec_write of record " + std::to_string(i) + ": error " + std::to_string(error));
    // The bracket's end can fail although its writes succeeded, so its error is read at once.
    // Without brackets engine_write has already checked each write.
    error = bracketed ? record::rec_last_error() : store::ERR_NONE;
    if (error != store::ERR_NONE)
      return fail(failure, "rec_batch_end after record " + std::to_string(to - 1) + ": error " + std::to_string(error));
  }
  return true;
}

// A key buffer: the key NUL-padded to the segment, then a zero id.
void engine_key(const std::string& key, uint8_t* buffer) {
  std::memset(buffer, 0, kKeyLength + 8);
  std::memcpy(buffer, key.data(), std::min<size_t>(key.size(), kKeyLength));
}

// True when the key buffer holds `key`.
bool holds(const uint8_t* buffer, const std::string& key) {
  // The zero test after the key stops a longer entry that merely begins with it from matching; a
  // key that fills the segment has no such byte.
  return std::memcmp(buffer, key.data(), key.size()) == 0 && (key.size() >= kKeyLength || buffer[key.size()] == 0);
}

// Gives -1 when the field is missing or not 8 bytes long, a value no record holds as they count
// from 0. The copy avoids reading an int64 from an address that may not be aligned.
int64_t engine_qty(MMD* m) {
  uint32_t length = 0;
  const void* p = field::fld_get_bytes(m, -8, 8, &length);
  int64_t qty = -1;
  if (p && length == 8) std::memcpy(&qty, p, 8);
  return qty;
}

// ---------------------------------------------------------------------------
// SQLite

bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3* sqlite_create(const std::string& path, const char* synchronous) {
  // The log and shared-memory files go too, since a leftover -wal file belongs to the database
  // that was there before.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must be closed all the
    // same.
    sqlite3_close(db);
    return nullptr;
  }
  // The index exists before the first row, so the inserts pay for its upkeep as the engine's do.
  if (!exec(db, "PRAGMA journal_mode=WAL") || !exec(db, std::string("PRAGMA synchronous=") + synchronous) ||
      !exec(db, "CREATE TABLE item(id INTEGER PRIMARY KEY, qty INTEGER, code TEXT, payload TEXT)") ||
      !exec(db, "CREATE INDEX item_code ON item(code)")) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// Inserts all the rows, `batch` a transaction (1: each on its own, as
// autocommit); false with *failure set.
bool sqlite_fill(sqlite3* db, const Data& d, std::string* failure, int batch = kBatch) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO item(qty, code, payload) VALUES(?, ?, ?)", -1, &st, nullptr) != SQLITE_OK)
    return fail(failure, std::string("prepare: ") + sqlite3_errmsg(db));
  bool ok = true;
  int i = 0;
  for (; ok && i < d.records; ++i) {
    // With a batch of 1,000, BEGIN comes before rows 0, 1,000 and so on, and COMMIT after rows
    // 999, 1,999 and the very last row, which closes a short final batch.
    if (batch > 1 && i % batch == 0) ok = exec(db, "BEGIN");
    sqlite3_bind_int64(st, 1, i);
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, which holds because the keys
    // and the payload outlive the statement.
    sqlite3_bind_text(st, 2, d.keys[i].c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, kPayload.c_str(), -1, SQLITE_STATIC);
    ok = ok && sqlite3_step(st) == SQLITE_DONE;
    // A stepped statement has to be reset before its parameters can be bound again for the next
    // row.
    sqlite3_reset(st);
    if (ok && batch > 1 && (i % batch == batch - 1 || i == d.records - 1)) ok = exec(db, "COMMIT");
  }
  // The loop has already advanced i past the failed row, hence i - 1. The message is read before
  // later calls on the connection can replace it.
  if (!ok) fail(failure, "insert of row " + std::to_string(i - 1) + ": " + sqlite3_errmsg(db));
  sqlite3_finalize(st);
  return ok;
}

// ---------------------------------------------------------------------------
// The filled files the look-ups and scans read, one scale's at a time.

class Filled {
 public:
  // Fills the files of `d` unless they are (closing another scale's first);
  // false, with failure() set, when that failed.
  bool ready(const Data& d) {
    // Files are recognised by the address of their Data, which must therefore stay put while they
    // are open. A failed fill is remembered too, so later benchmarks of the scale report it again
    // instead of retrying.
    if (data_ == &d) return failure_.empty();
    close();
    // Set before filling, so that close() can find and remove the files of a fill that stopped
    // halfway.
    data_ = &d;
    return fill_engine(d) && fill_sqlite(d);
  }

  // Closes and removes the files.
  void close() {
    // The index handle is released while its database is still open. Closing copes with a partial
    // fill: the engine's handles are tested first, and sqlite3_close accepts null.
    if (engine_index_) nucleus::fremod(engine_index_);
    if (engine_db_) record::rec_close_database(engine_db_);
    sqlite3_close(sqlite_);
    engine_index_ = nullptr;
    engine_db_ = 0;
    sqlite_ = nullptr;
    if (data_) {
      for (const char* suffix : {".db", ".sqlite", ".sqlite-wal", ".sqlite-shm"})
        std::filesystem::remove(file_path("read", *data_, suffix));
    }
    data_ = nullptr;
    failure_.clear();
  }

  const std::string& failure() const { return failure_; }
  uint16_t engine_db() const { return engine_db_; }
  MMD* engine_index() const { return engine_index_; }
  sqlite3* sqlite() const { return sqlite_; }

 private:
  bool fill_engine(const Data& d) {
    engine_db_ = engine_create(file_path("read", d, ".db"));
    // Opens by_code, the schema's one index, and keeps the handle for all later look-ups and
    // scans.
    engine_index_ = engine_db_ ? indexes::idx_open(engine_db_, kFile, 1) : nullptr;
    if (!engine_index_) return fail(&failure_, "cannot create the engine's file to read");
    // The level lives in the process environment, so an insert workload that ran earlier may have
    // left another one.
    set_sync("normal");
    std::string why;
    if (!engine_fill(engine_db_, d, true, &why)) return fail(&failure_, "filling the engine's file: " + why);
    return true;
  }

  bool fill_sqlite(const Data& d) {
    sqlite_ = sqlite_create(file_path("read", d, ".sqlite"), "NORMAL");
    if (!sqlite_) return fail(&failure_, "cannot create the SQLite file to read");
    std::string why;
    if (!sqlite_fill(sqlite_, d, &why)) return fail(&failure_, "filling the SQLite file: " + why);
    return true;
  }

  const Data* data_ = nullptr;
  uint16_t engine_db_ = 0;
  MMD* engine_index_ = nullptr;
  sqlite3* sqlite_ = nullptr;
  std::string failure_;
};

Filled filled;

// A prepared statement of the filled SQLite file, finalized on every exit.
class Statement {
 public:
  explicit Statement(const char* sql) {
    // With no SQLite file open the statement stays null, which sqlite3_finalize accepts.
    if (filled.sqlite()) sqlite3_prepare_v2(filled.sqlite(), sql, -1, &st_, nullptr);
  }
  // Has to happen before filled closes the connection, because sqlite3_close refuses while a
  // statement is open.
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return st_; }

 private:
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// Data

void make_data(int records, Data* d) {
  d->records = records;
  std::vector<uint32_t> order(records);
  for (int i = 0; i < records; ++i) order[i] = uint32_t(i);
  uint64_t s = 2024;
  // A Fisher-Yates shuffle: position i swaps with one from 0 to i. The fixed seed gives both
  // sides, and every run, the same insertion order.
  for (int i = records - 1; i > 0; --i) std::swap(order[i], order[next_random(s) % uint64_t(i + 1)]);
  d->keys.reserve(records);
  char b[16];
  for (uint32_t n : order) {
    // Number 3 becomes K000000021. Steps of 7 leave gaps between keys, and the largest allowed
    // scale, 10,000,000 records, stays within the nine digits.
    std::snprintf(b, sizeof b, "K%09u", n * 7u);
    d->keys.emplace_back(b);
  }
  // Key order is the order of n, as the keys are fixed-width numbers.
  d->sorted.resize(records);
  // order[i] is the rank of key i, so no sort is needed: with order {2, 0, 1} the first key lands
  // last in sorted.
  for (int i = 0; i < records; ++i) d->sorted[order[i]] = d->keys[i];
}

void work_in(const std::filesystem::path& f) { folder = f; }

std::string benchmark_name(const char* workload, const char* side, int records) {
  return std::string(workload) + "/" + side + "/" + std::to_string(records);
}

// ---------------------------------------------------------------------------
// Inserts

void engine_insert(benchmark::State& state, const Data& d, const Insert& w, bool journal) {
  const std::string path = file_path("insert", d, ".db");
  set_sync(w.sync);
  store::set_journal(journal);
  // The journal switch outlives this call, so it is turned on again on every way out; otherwise
  // later benchmarks and the fill for look-ups would run without it.
  struct JournalBack {
    ~JournalBack() { store::set_journal(true); }
  } back;
  store::IoCounts calls;
  for (auto _ : state) {
    const uint16_t db = engine_create(path);
    if (!db) {
      state.SkipWithError("cannot create the engine's file");
      // After SkipWithError Google Benchmark requires leaving the loop at once.
      break;
    }
    std::string failure;
    // Both the call counts and the clock start after the file is created, which keeps the creation
    // out of the figures.
    const store::IoCounts before = store::io_counts();
    const Clock::time_point start = Clock::now();
    const bool ok = engine_fill(db, d, w.bracketed, &failure);
    // Closes the file after a failed fill as well, before the failure is reported below.
    record::rec_close_database(db);
    state.SetIterationTime(seconds_since(start));
    add_calls(before, &calls);
    if (!ok) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  // Per record: 5,000 preads over one fill of 100,000 records show as 0.050.
  report_calls(state, calls, double(state.iterations()) * d.records);
  state.SetItemsProcessed(state.iterations() * d.records);
}

void sqlite_insert(benchmark::State& state, const Data& d, const Insert& w) {
  const std::string path = file_path("insert", d, ".sqlite");
  for (auto _ : state) {
    sqlite3* db = sqlite_create(path, w.synchronous);
    if (!db) {
      state.SkipWithError("cannot create the SQLite file");
      break;
    }
    std::string failure;
    const Clock::time_point start = Clock::now();
    // Outside a bracket each engine write is a transaction of its own, and so
    // is each SQLite row beside it.
    const bool ok = sqlite_fill(db, d, &failure, w.bracketed ? kBatch : 1);
    sqlite3_close(db);  // its last checkpoint is part of the work
    state.SetIterationTime(seconds_since(start));
    if (!ok) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * d.records);
}

// ---------------------------------------------------------------------------
// Look-ups and scans

void engine_lookup(benchmark::State& state, Data& d) {
  if (!filled.ready(d)) state.SkipWithError(filled.failure().c_str());  // the loop is then not entered
  uint8_t key[kKeyLength + 8];
  store::IoCounts calls;
  // Taken after ready(), so a fill that this benchmark happens to trigger is not counted.
  const store::IoCounts before = store::io_counts();
  for (auto _ : state) {
    // The counter lives in the data, so the next repetition goes on with new keys and starts over
    // only after the last one.
    const size_t i = d.lookups++ % d.keys.size();
    engine_key(d.keys[i], key);
    const uint64_t id = record::rec_find(filled.engine_db(), filled.engine_index(), key);
    MMD* m = id ? record::rec_read(filled.engine_db(), id) : nullptr;
    const int64_t qty = m ? engine_qty(m) : -1;
    if (m) nucleus::fremod(m);
    if (qty != int64_t(i)) {
      state.SkipWithError((d.keys[i] + (m ? ": another record found" : ": not found")).c_str());
      break;
    }
  }
  add_calls(before, &calls);
  report_calls(state, calls, double(state.iterations()));
}

void engine_scan(benchmark::State& state, Data& d) {
  if (!filled.ready(d)) state.SkipWithError(filled.failure().c_str());
  uint8_t key[kKeyLength + 8];
  store::IoCounts calls;
  const store::IoCounts before = store::io_counts();
  for (auto _ : state) {
    // Starts move on by 7,919 keys and wrap before the last 1,000. At 100,000 records the
    // remainder is by 99,000, so a scan counter of 13 gives 102,947 and starts at 3,947. The data
    // must hold more than kScan records.
    const size_t first = next_scan(d);
    engine_key(d.sorted[first], key);
    int seen = 0;
    uint64_t id = record::rec_find_from(filled.engine_db(), filled.engine_index(), key);
    // The find and each step leave the entry's key in the buffer, so comparing it with the next
    // sorted key catches entries that are skipped, repeated or out of order.
    while (id && holds(key, d.sorted[first + seen])) {
      // Leaves before another step, so a scan reads exactly kScan entries with one find and 999
      // steps.
      if (++seen == kScan) break;
      id = record::rec_step(filled.engine_db(), filled.engine_index(), key, 1);
    }
    if (seen != kScan) {
      // A nonzero id means an entry was there but held the wrong key; zero means the index ran
      // out.
      state.SkipWithError(("the scan from " + d.sorted[first] + (id ? " left key order" : " ended early") +
                           " after " + std::to_string(seen) + " entries")
                              .c_str());
      break;
    }
  }
  add_calls(before, &calls);
  report_calls(state, calls, double(state.iterations()));
}

void sqlite_lookup(benchmark::State& state, Data& d) {
  if (!filled.ready(d)) state.SkipWithError(filled.failure().c_str());
  Statement st("SELECT qty, payload FROM item WHERE code = ?");
  // Without an open file the fill's failure has already been reported and is the message to keep.
  if (filled.sqlite() && !st.get()) state.SkipWithError("cannot prepare the select");
  for (auto _ : state) {
    const size_t i = d.lookups++ % d.keys.size();
    sqlite3_bind_text(st.get(), 1, d.keys[i].c_str(), -1, SQLITE_STATIC);
    const bool found = sqlite3_step(st.get()) == SQLITE_ROW;
    const int64_t qty = found ? sqlite3_column_int64(st.get(), 0) : -1;
    // Fetches the text so that the select delivers the payload too; the pointer is valid only
    // until the reset below.
    benchmark::DoNotOptimize(found ? sqlite3_column_text(st.get(), 1) : nullptr);
    sqlite3_reset(st.get());
    if (qty != int64_t(i)) {
      state.SkipWithError((d.keys[i] + (found ? ": another row found" : ": not found")).c_str());
      break;
    }
  }
}

void sqlite_scan(benchmark::State& state, Data& d) {
  if (!filled.ready(d)) state.SkipWithError(filled.failure().c_str());
  // The id is the table's rowid, which SQLite stores in every index entry, so item_code answers
  // this without visiting the table.
  const std::string sql = "SELECT code, id FROM item WHERE code >= ? ORDER BY code LIMIT " + std::to_string(kScan);
  Statement st(sql.c_str());
  if (filled.sqlite() && !st.get()) state.SkipWithError("cannot prepare the select");
  for (auto _ : state) {
    const size_t first = next_scan(d);
    sqlite3_bind_text(st.get(), 1, d.sorted[first].c_str(), -1, SQLITE_STATIC);
    int seen = 0;
    bool ordered = true;
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
      const auto* code = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
      benchmark::DoNotOptimize(sqlite3_column_int64(st.get(), 1));
      // Compares with the expected key rather than the previous one, so a skipped row counts as a
      // failure too.
      ordered = code && d.sorted[first + seen] == code;
      if (!ordered) break;
      ++seen;
    }
    sqlite3_reset(st.get());
    if (seen != kScan) {
      state.SkipWithError(("the scan from " + d.sorted[first] + (ordered ? " ended early" : " left key order") +
                           " after " + std::to_string(seen) + " rows")
                              .c_str());
      break;
    }
  }
}

// Call it while the Data last passed to ready() still exists, since closing builds the file names
// from it.
void close_filled() { filled.close(); }

}  // namespace bench_store
