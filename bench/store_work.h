// What bench_store measures: the records of a scale, and each workload on the
// engine and on SQLite as a Google Benchmark function. A function that finds
// its work wrong (a failed write, a look-up that misses, a scan that ends
// early) skips with an error instead of giving a figure. The engine's
// functions give their system calls per operation as counters (kCounters).
// Every function runs on the thread that made the workload::Runtime.
#pragma once
#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace bench_store {

constexpr int kBatch = 1000;  // records a bracket, rows a transaction
constexpr int kScan = 1000;   // entries a range scan reads

constexpr const char* kCounters[] = {"preads/op", "pwrites/op", "fcntls/op", "fstats/op"};

// The records of one scale: record i has key keys[i] and qty i.
struct Data {
  int records = 0;
  std::vector<std::string> keys;    // in insertion (random) order
  std::vector<std::string> sorted;  // the same keys in key order
  size_t lookups = 0;               // look-ups and scans made so far: each run
  size_t scans = 0;                 // goes on where the last one stopped
};

// Makes `records` records: 10-character keys, shuffled by a fixed seed.
void make_data(int records, Data* d);

// The folder the files go in; set before any workload runs.
void work_in(const std::filesystem::path& folder);

// One insert workload.
struct Insert {
  const char* name;
  const char* label;        // its line of the summary
  bool bracketed;           // the engine writes in brackets of kBatch
  const char* sync;         // ZAN_STORE_SYNC
  const char* synchronous;  // SQLite's PRAGMA synchronous
};

inline constexpr Insert kInserts[] = {
    {"insert_normal", "insert, brackets of 1,000, sync normal | NORMAL", true, "normal", "NORMAL"},
    {"insert_full", "insert, brackets of 1,000, sync full | FULL", true, "full", "FULL"},
    {"insert_alone", "insert, no bracket, sync normal | NORMAL, 1 row", false, "normal", "NORMAL"},
};

// "<workload>/<side>/<records>", side "engine" or "sqlite".
std::string benchmark_name(const char* workload, const char* side, int records);

// An iteration fills a fresh file with all the records and closes it;
// `journal` false: with the engine's rollback journal off, to show its cost.
void engine_insert(benchmark::State& state, const Data& d, const Insert& w, bool journal = true);
void sqlite_insert(benchmark::State& state, const Data& d, const Insert& w);

// An iteration is one look-up, or one scan of kScan entries, in the files
// filled with `d`: filled before the first of these runs for `d`, replacing
// another scale's.
void engine_lookup(benchmark::State& state, Data& d);
void sqlite_lookup(benchmark::State& state, Data& d);
void engine_scan(benchmark::State& state, Data& d);
void sqlite_scan(benchmark::State& state, Data& d);

// Closes and removes the filled files.
void close_filled();

}  // namespace bench_store
