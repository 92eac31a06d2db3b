// What bench_store prints after Google Benchmark's own table: per scale, each
// workload's median time per operation on both sides, their ratio and the
// engine's system calls per operation; between two scales, the growth.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_store {

// One benchmark's figure: the median time per iteration and counters.
struct Figure {
  double seconds = 0;
  std::map<std::string, double> counters;
  std::string error;  // the first error of its runs; then no figure
};

// Hands every report to Google Benchmark's own display reporter (so that its
// flags keep working) and keeps what the summary needs.
class Collector : public benchmark::BenchmarkReporter {
 public:
  explicit Collector(benchmark::BenchmarkReporter* display) : display_(display) {}

  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override { display_->Finalize(); }

  bool empty() const { return kept_.empty(); }

  // The figure of benchmark `name`: Google Benchmark's median aggregate, or
  // (when there is none, as for one run) the median of the runs. Null when
  // the benchmark did not run.
  const Figure* figure(const std::string& name);

 private:
  struct Kept {
    std::vector<Figure> runs;
    Figure figure;  // the median aggregate once has_median
    bool has_median = false;
    std::string error;
  };

  benchmark::BenchmarkReporter* display_;
  std::map<std::string, Kept> kept_;
};

// The table of one scale.
void print_scale(FILE* out, Collector& c, int records, int runs);
// The growth of the time per operation from `small` records to `large`.
void print_growth(FILE* out, Collector& c, int small, int large);
// Prints the errors of the figures at these scales to standard error; true
// when there were any.
bool report_errors(Collector& c, const std::vector<int>& scales);

}  // namespace bench_store
