// bench_quantity: the quantity of a lot before a document line (GetQuantity)
// beside SQLite summing the same lines by the same rules, in one run.
//
// Data: one lot with 10,000 documents, 2,500 of each kind (purchase
// invoices, processes, transfer entries, sales invoices) over 5,000 days,
// each with a line of the lot and a line of another lot; every 50th document
// is excluded by its flags. Invoices and transfer entries are dated by a
// journal entry, processes and purchase invoices by their own fixed date.
// SQLite: a file database of documents and lines, indexed by the line's lot
// and by document kind and number; one query sums the lines with the date,
// flag, code and number rules of a sales invoice on the middle day.
//
// Printed: microseconds per call of each side, both totals (they must agree,
// else exit 1) and the ratio engine/SQLite. Google Benchmark's flags pass
// through.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <nucleus/late.h>
#include <seedstock/records.h>
#include <store/buffer.h>
#include <storehub/schema.h>
#include <workload/runtime.h>
#include "field_exports.h"
#include "record_exports.h"
#include "seedstock_exports.h"
#include "storehub_exports.h"

namespace {

namespace fs = std::filesystem;
using namespace seedstock;

constexpr int kDocuments = 10000, kDays = 5000;
constexpr uint16_t kDay = kDays / 2;
constexpr const char* kNumber = "5000";

struct Figures {
  double us = 0;
  double total = 0;
};
Figures engine, lite;

// Kind k of document i: 0 PI, 1 PROCESS, 2 GJ, 3 SI.
const char* const kFiles[] = {"PI", "PROCESS", "GJ", "SI"};

// Where a kind keeps its flags, date, number and lines.
struct Layout {
  int16_t flags, date, number;  // date 0: dated by a journal entry
  uint16_t first;               // element of the first line
  int16_t quantity, unit, item, lot;
  bool scaled;  // quantities x 10,000
  int sign;     // into the lot (1) or out of it (-1)
};
constexpr Layout kLayouts[] = {
    {pi::kFixedFlags, pi::kFixedDate, pi::kNumber, 1, pi::kQuantity, pi::kUnit, pi::kRelItem, pi::kRelLot, false, 1},
    {process::kFixedFlags, process::kFixedDate1, process::kNumber, 1, process::kOutQuantity, process::kOutUnit,
     process::kRelOutItem, process::kRelOutLot, true, 1},
    {gj::kFixedFlags, 0, gj::kNumber, gj::kFirstLine, gj::kQuantity, gj::kUnit, gj::kRelItem, gj::kRelLot, true, 1},
    {si::kFixedFlags, 0, si::kNumber, 1, si::kQuantity, si::kUnit, si::kRelItem, si::kRelLot, false, -1},
};
constexpr Layout kProcessInput{process::kFixedFlags, process::kFixedDate1, process::kNumber, 1,
                               process::kInQuantity, process::kInUnit, process::kRelInItem, process::kRelInLot,
                               true, -1};

struct Company {
  workload::Runtime rt{"BENCH"};
  fs::path folder;
  uint16_t db = 0;
  uint64_t item = 0, lot = 0, other = 0;
  sqlite3* lite = nullptr;
  sqlite3_stmt* query = nullptr;

  Company() {
    char t[] = "/tmp/bench_quantity.XXXXXX";
    folder = mkdtemp(t);
    GBL* g = rt.gbl();
    std::snprintf(g->data_dir, sizeof g->data_dir, "%s", folder.string().c_str());
    late::set_intercept(false);
  }
  ~Company() {
    if (query) sqlite3_finalize(query);
    if (lite) sqlite3_close(lite);
    if (db) storehub::storehub_close(&db);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  uint64_t write(MMD* r) { return record::rec_write_release(db, r); }
  void rel(MMD* r, int16_t f, uint16_t e, uint64_t id) { field::fld_put_rel(r, f, e, uint32_t(id), uint32_t(id >> 32)); }
  void word(MMD* r, int16_t end, uint16_t v) { field::fld_put_bytes(r, end, 2, &v, 2); }
  void put(MMD* r, int16_t f, uint16_t e, const std::string& t) { field::fld_put(r, f, e, t.c_str()); }

  bool sql(const char* text) { return sqlite3_exec(lite, text, nullptr, nullptr, nullptr) == SQLITE_OK; }
  // Ends the write bracket: false when its changes did not reach the file.
  static bool committed() {
    record::rec_batch_end();
    return record::rec_last_error() == store::ERR_NONE;
  }

  bool fill() {
    std::ifstream in(BENCH_SCHEMA_DIR "/company.schema");
    std::stringstream s;
    s << in.rdbuf();
    db = storehub::storehub_create((folder / "company.apl").c_str(), s.str().c_str());
    if (!db) return false;
    rt.pws()->database = db;
    if (sqlite3_open((folder / "lite.db").c_str(), &lite) != SQLITE_OK) return false;
    sql("PRAGMA journal_mode=WAL");
    if (!sql("CREATE TABLE doc(kind INTEGER, id INTEGER, number TEXT, day INTEGER, flags INTEGER, codes TEXT,"
             " PRIMARY KEY(kind, id));"
             "CREATE TABLE line(kind INTEGER, doc INTEGER, lot INTEGER, qty REAL, sign INTEGER, codes TEXT);"
             "CREATE INDEX line_lot ON line(lot);"
             "CREATE INDEX doc_number ON doc(kind, number);"))
      return false;
    sqlite3_stmt *add_doc = nullptr, *add_line = nullptr;
    sqlite3_prepare_v2(lite, "INSERT INTO doc VALUES(?,?,?,?,?,?)", -1, &add_doc, nullptr);
    sqlite3_prepare_v2(lite, "INSERT INTO line VALUES(?,?,?,?,?,?)", -1, &add_line, nullptr);

    MMD* r = record::rec_new(db, record::rec_file_number(db, "INVENTORY"));
    put(r, item::kNumber, 1, "A");
    item = write(r);
    for (uint64_t* id : {&lot, &other}) {
      r = record::rec_new(db, record::rec_file_number(db, "LOT"));
      put(r, lot::kNumber, 1, id == &lot ? "L1" : "L2");
      rel(r, lot::kRelItem, 1, item);
      *id = write(r);
    }
    const uint16_t tj = record::rec_file_number(db, "TJ");
    sql("BEGIN");
    record::rec_batch_begin();
    for (int i = 0; i < kDocuments; ++i) {
      const int kind = i % 4;
      const uint16_t day = uint16_t(1 + i * kDays / kDocuments);
      const uint16_t flags = i % 50 == 49 ? (kind == 1 ? 0x8 : kind == 2 ? 0x11 : 0x80) : (kind == 2 ? 0x10 : 0);
      const std::string number = std::to_string(i);
      const int q = 1 + i % 7;
      // The same number on a process and a transfer entry: the entry is no transfer.
      const std::string doc_number = kind == 2 && i % 100 == 2 ? std::to_string(i - 1) : number;
      // Processes alternate between taking from the lot and putting into it.
      const Layout& k = kind == 1 && i % 8 == 1 ? kProcessInput : kLayouts[kind];
      r = record::rec_new(db, record::rec_file_number(db, kFiles[kind]));
      word(r, k.flags, flags);
      if (k.date) word(r, k.date, day);
      put(r, k.number, 1, doc_number);
      const int sign = k.sign;
      const std::string qty = std::to_string(k.scaled ? q * 10000 : q), line_codes;
      for (uint16_t e : {k.first, uint16_t(k.first + 1)}) {
        put(r, k.quantity, e, qty);
        put(r, k.unit, e, "L");
        rel(r, k.item, e, item);
        rel(r, k.lot, e, e == k.first ? lot : other);
      }
      const uint64_t id = write(r);
      if (!id) return false;
      if (kind == 2 || kind == 3) {  // dated by a journal entry
        MMD* entry = record::rec_new(db, tj);
        word(entry, tj::kFixedDate, day);
        word(entry, tj::kFixedKind, kind == 2 ? 6 : 4);
        rel(entry, tj::kRelSource, 1, id);
        const uint64_t entry_id = write(entry);
        MMD* again = record::rec_read_lock(db, id);
        rel(again, 1, 1, entry_id);
        write(again);
      }
      sqlite3_bind_int(add_doc, 1, kind);
      sqlite3_bind_int64(add_doc, 2, int64_t(id));
      sqlite3_bind_text(add_doc, 3, doc_number.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(add_doc, 4, day);
      sqlite3_bind_int(add_doc, 5, flags);
      sqlite3_bind_text(add_doc, 6, "", -1, SQLITE_STATIC);
      if (sqlite3_step(add_doc) != SQLITE_DONE) return false;
      sqlite3_reset(add_doc);
      for (uint64_t l : {lot, other}) {
        sqlite3_bind_int(add_line, 1, kind);
        sqlite3_bind_int64(add_line, 2, int64_t(id));
        sqlite3_bind_int64(add_line, 3, int64_t(l));
        sqlite3_bind_double(add_line, 4, q);
        sqlite3_bind_int(add_line, 5, sign);
        sqlite3_bind_text(add_line, 6, line_codes.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(add_line) != SQLITE_DONE) return false;
        sqlite3_reset(add_line);
      }
      if (i % 1000 == 999) {
        if (!committed()) return false;
        record::rec_batch_begin();
      }
    }
    if (!committed()) return false;
    sql("COMMIT");
    sqlite3_finalize(add_doc);
    sqlite3_finalize(add_line);
    // The rules of a sales invoice numbered ?3 on day ?2: purchases and
    // processes of the day count, transfer entries only before it, sales of
    // the day when the number sorts after theirs.
    return sqlite3_prepare_v2(
               lite,
               "SELECT total(l.sign * l.qty) FROM line l JOIN doc d ON d.kind = l.kind AND d.id = l.doc"
               " WHERE l.lot = ?1 AND d.day > 0 AND ("
               " (l.kind = 0 AND (d.flags & 32897) = 0 AND l.codes NOT IN ('7', 'F') AND d.day <= ?2)"
               " OR (l.kind = 1 AND (d.flags & 9) = 0 AND d.codes <> 'S' AND l.codes <> 'S' AND d.day <= ?2)"
               " OR (l.kind = 2 AND (d.flags & 17) = 16 AND d.day < ?2 AND NOT EXISTS"
               "     (SELECT 1 FROM doc p WHERE p.kind = 1 AND p.number = d.number))"
               " OR (l.kind = 3 AND (d.flags & 3201) = 0 AND (d.day < ?2 OR (d.day = ?2 AND ?3 > d.number))))",
               -1, &query, nullptr) == SQLITE_OK;
  }
};
Company* company = nullptr;
bool failed = false;

template <class F>
void timed(benchmark::State& state, Figures& f, F call) {
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    total = call();
    const std::chrono::duration<double> s = std::chrono::steady_clock::now() - t0;
    state.SetIterationTime(s.count());
    f.us = s.count() * 1e6;
  }
  f.total = total;
}

void BM_Engine(benchmark::State& state) {
  timed(state, engine, [] {
    return GetQuantity(0, company->db, company->lot, company->item, 0, kDay, kNumber, "SI", 0, 0);
  });
}

void BM_Sqlite(benchmark::State& state) {
  timed(state, lite, [] {
    sqlite3_stmt* q = company->query;
    sqlite3_bind_int64(q, 1, int64_t(company->lot));
    sqlite3_bind_int(q, 2, kDay);
    sqlite3_bind_text(q, 3, kNumber, -1, SQLITE_STATIC);
    double total = 0;
    if (sqlite3_step(q) == SQLITE_ROW)
      total = sqlite3_column_double(q, 0);
    else
      failed = true;
    sqlite3_reset(q);
    return total;
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Company c;
  company = &c;
  if (!c.fill()) {
    std::fprintf(stderr, "bench_quantity: the documents could not be written\n");
    return 1;
  }
  benchmark::RegisterBenchmark("quantity/engine", BM_Engine)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("quantity/sqlite", BM_Sqlite)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nGetQuantity of a lot with %d documents, day %u:\n", kDocuments, kDay);
  std::printf("  engine %12.1f us  total %.4f\n", engine.us, engine.total);
  std::printf("  sqlite %12.1f us  total %.4f\n", lite.us, lite.total);
  if (lite.us > 0) std::printf("  ratio engine/sqlite %.2f\n", engine.us / lite.us);
  if (failed || std::fabs(engine.total - lite.total) > 1e-6) {
    std::fprintf(stderr, "bench_quantity: the totals differ\n");
    return 1;
  }
  return 0;
}
