// The summary of bench_store (store_report.h).
#include "store_report.h"

#include <sqlite3.h>

#include <algorithm>
#include "store_work.h"

namespace bench_store {
namespace {

// Keeps what a benchmark run reports and turns it into the summary tables. ReportRuns files the
// reports under their benchmark's name while the benchmarks run and hands them on to the display;
// afterwards the print functions ask figure() for the same names, built by benchmark_name, and
// per_operation scales the times. A name that was not reported gives a null figure, printed as a
// dash, and one with an error prints as failed, so a filtered or broken run still yields a whole
// table.
Figure figure_of(const benchmark::BenchmarkReporter::Run& r) {
  Figure f;
  // The adjusted time is per iteration in the run's own unit; dividing by the unit's multiplier
  // gives seconds, as 250 ms / 1,000 = 0.25.
  f.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
  for (const auto& [name, counter] : r.counters) f.counters[name] = counter.value;
  return f;
}

// Sorts its own copy, so the caller's order stays. The list must hold at least one value; an even
// count averages the middle two, {4, 1, 3, 2} giving 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Takes the median of the time and of each counter separately, so the parts of one figure may come
// from different runs. Needs at least one run; the first decides which counters exist, and a later
// run without one counts as 0.
Figure median_of(const std::vector<Figure>& runs) {
  Figure f;
  std::vector<double> v;
  for (const Figure& r : runs) v.push_back(r.seconds);
  f.seconds = median(v);
  for (const auto& c : runs.front().counters) {
    v.clear();
    for (const Figure& r : runs) v.push_back(r.counters.count(c.first) ? r.counters.at(c.first) : 0);
    f.counters[c.first] = median(v);
  }
  return f;
}

// A line of the summary.
struct Row {
  const char* workload;
  const char* label;
  bool per_record;  // an iteration is a fill of all the records
};

// The workload names must match those the benchmarks are registered under, since figures are found
// by name alone.
std::vector<Row> rows() {
  std::vector<Row> r;
  for (const Insert& w : kInserts) r.push_back({w.name, w.label, true});
  r.push_back({"lookup", "point look-up, key then record | by code", false});
  r.push_back({"scan", "range scan, 1,000 entries | 1,000 rows", false});
  return r;
}

// Seconds per operation of a figure; 0 when it has none.
double per_operation(const Figure* f, const Row& row, int records) {
  if (!f || !f->error.empty()) return 0;
  // A fill of 100,000 records in 2 s is 20 us a record; an iteration of the other workloads is
  // already one operation.
  return f->seconds / (row.per_record ? records : 1);
}

void print_cell(FILE* out, const Figure* f, double value, const char* format) {
  if (!f)
    std::fprintf(out, "%12s", "-");
  else if (!f->error.empty())
    std::fprintf(out, "%12s", "failed");
  else
    std::fprintf(out, format, value);
}

std::string with_commas(int n) {
  const std::string digits = std::to_string(n);
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits is left: 1000000 gets one before its 2nd and
    // 5th digits. The test on i keeps 100000 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) s += ',';
    s += digits[i];
  }
  return s;
}

// The label, two figures of a row in microseconds and their ratio.
void print_pair(FILE* out, const Row& row, const Figure* e, const Figure* s, int records) {
  const double a = per_operation(e, row, records), b = per_operation(s, row, records);
  std::fprintf(out, "%-48s", row.label);
  print_cell(out, e, a * 1e6, "%12.2f");
  print_cell(out, s, b * 1e6, "%12.2f");
  // A missing or failed side has time 0, so this also keeps the ratio from dividing by zero.
  if (a > 0 && b > 0)
    std::fprintf(out, "%12.2f", a / b);
  else
    std::fprintf(out, "%12s", "-");
}

// A row of a scale's table: times, ratio, then the engine's calls.
void print_row(FILE* out, Collector& c, const Row& row, int records) {
  const Figure* e = c.figure(benchmark_name(row.workload, "engine", records));
  print_pair(out, row, e, c.figure(benchmark_name(row.workload, "sqlite", records)), records);
  double sum = 0;
  for (const char* counter : kCounters) {
    // The counters were divided by the operations when they were recorded, so unlike the times
    // they are not scaled here.
    const double v = e && e->counters.count(counter) ? e->counters.at(counter) : 0;
    sum += v;
    print_cell(out, e, v, "%12.3f");
  }
  print_cell(out, e, sum, "%12.3f");
  std::fprintf(out, "\n");
}

}  // namespace

void Collector::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& r : runs) {
    // The function name leaves out the suffixes Google Benchmark adds for repetitions or manual
    // time, so all runs and aggregates of a benchmark meet in one entry.
    Kept& k = kept_[r.run_name.function_name];
    if (r.error_occurred) {
      // An empty error means success further on, so an error without a message needs a text of its
      // own.
      if (k.error.empty()) k.error = r.error_message.empty() ? "failed" : r.error_message;
    } else if (r.run_type == Run::RT_Iteration) {
      k.runs.push_back(figure_of(r));
    } else if (r.aggregate_name == "median") {
      k.figure = figure_of(r);
      k.has_median = true;
    }
  }
  display_->ReportRuns(runs);
}

const Figure* Collector::figure(const std::string& name) {
  auto it = kept_.find(name);
  if (it == kept_.end()) return nullptr;
  Kept& k = it->second;
  if (!k.has_median && !k.runs.empty()) k.figure = median_of(k.runs);
  k.figure.error = k.error;
  return &k.figure;
}

void print_scale(FILE* out, Collector& c, int records, int runs) {
  std::fprintf(out,
               "\n%s records, median of %d run%s, per operation (a record; a whole scan for scans).\n"
               "SQLite %s: WAL, 1,000 rows a transaction (one beside inserts outside a\n"
               "bracket); after '|' its synchronous level.\n",
               with_commas(records).c_str(), runs, runs == 1 ? "" : "s", sqlite3_libversion());
  std::fprintf(out, "%-48s%12s%12s%12s%12s%12s%12s%12s%12s\n", "", "engine us", "SQLite us", "engine/SQL",
               "preads/op", "pwrites/op", "fcntls/op", "fstats/op", "syscalls/op");
  for (const Row& row : rows()) print_row(out, c, row, records);
  std::fprintf(out, "%-48s%12s%12s%12s\n", "The engine's rollback journal:", "with us", "without us", "ratio");
  for (const Insert& w : kInserts) {
    // The journal-less figure takes SQLite's place, so 30 us with the journal and 24 us without
    // print a ratio of 1.25.
    print_pair(out, Row{w.name, w.label, true}, c.figure(benchmark_name(w.name, "engine", records)),
               c.figure(benchmark_name(w.name, "nojournal", records)), records);
    std::fprintf(out, "\n");
  }
}

void print_growth(FILE* out, Collector& c, int small, int large) {
  std::fprintf(out, "\nGrowth of the time per operation from %s to %s records (x-factor):\n",
               with_commas(small).c_str(), with_commas(large).c_str());
  std::fprintf(out, "%-48s%12s%12s\n", "", "engine", "SQLite");
  for (const Row& row : rows()) {
    std::fprintf(out, "%-48s", row.label);
    for (const char* side : {"engine", "sqlite"}) {
      const double a = per_operation(c.figure(benchmark_name(row.workload, side, small)), row, small);
      const double b = per_operation(c.figure(benchmark_name(row.workload, side, large)), row, large);
      if (a > 0 && b > 0)
        std::fprintf(out, "%12.2f", b / a);
      else
        std::fprintf(out, "%12s", "-");
    }
    std::fprintf(out, "\n");
  }
}

bool report_errors(Collector& c, const std::vector<int>& scales) {
  bool any = false;
  for (int records : scales)
    for (const Row& row : rows())
      for (const char* side : {"engine", "sqlite"}) {
        const std::string name = benchmark_name(row.workload, side, records);
        const Figure* f = c.figure(name);
        // No figure means the benchmark did not run, for instance because a filter left it out,
        // which is not an error.
        if (!f || f->error.empty()) continue;
        std::fprintf(stderr, "bench_store: %s: %s\n", name.c_str(), f->error.c_str());
        any = true;
      }
  return any;
}

}  // namespace bench_store
