// Memory modules beside the C library: getmod/fremod of 64 bytes against
// malloc/free of 64 bytes, on one thread and on four. Five rounds run every
// benchmark once each, so that the two sides of a ratio are measured close in
// time; the medians of the rounds and their ratios are printed last.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>
#include <win/kernel.h>
#include <nucleus/nucleus.h>

namespace {

constexpr int kBytes = 64;
constexpr int kRounds = 5;
constexpr double kMinSeconds = 0.1;  // per benchmark and round

MMD pool[kMmdPool];

void getmod_fremod(benchmark::State& state) {
  for (auto _ : state) {
    MMD* m = nucleus::getmod(kBytes);
    benchmark::DoNotOptimize(m);
    nucleus::fremod(m);
  }
}

void malloc_free(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(kBytes);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}

// Prints the usual table and keeps each run's wall time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        times_[{r.run_name.function_name, r.threads}].push_back(r.GetAdjustedRealTime());
    ConsoleReporter::ReportRuns(runs);
  }

  // Median wall time per iteration of `name` on `threads` threads over the
  // rounds, 0 when not run.
  double median(const std::string& name, int64_t threads) const {
    auto it = times_.find({name, threads});
    if (it == times_.end() || it->second.empty()) return 0;
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    const size_t n = t.size();
    return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }

 private:
  std::map<std::pair<std::string, int64_t>, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  GBL* g = nucleus::gbl();
  g->heap = win::HeapCreate(0, 0, 0);
  nucleus::mmd_install_pool(pool);

  for (int threads : {1, 4}) {
    benchmark::RegisterBenchmark("getmod_fremod", getmod_fremod)
        ->Threads(threads)->UseRealTime()->MinTime(kMinSeconds);
    benchmark::RegisterBenchmark("malloc_free", malloc_free)
        ->Threads(threads)->UseRealTime()->MinTime(kMinSeconds);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                               : benchmark::ConsoleReporter::OO_Tabular);
  for (int round = 0; round < kRounds; ++round) benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\ngetmod/fremod time over malloc/free time, %d bytes, medians of %d rounds:\n", kBytes,
              kRounds);
  for (int threads : {1, 4}) {
    const double ours = reporter.median("getmod_fremod", threads);
    const double peer = reporter.median("malloc_free", threads);
    if (ours > 0 && peer > 0)
      std::printf("  %d thread%s: %.1f ns vs %.1f ns, ratio %.2f\n", threads, threads == 1 ? " " : "s",
                  ours, peer, ours / peer);
    else
      std::printf("  %d thread%s: not run\n", threads, threads == 1 ? " " : "s");
  }
  // The threads' caches hold counts GBL has not seen yet.
  nucleus::mmd_settle();
  std::printf("(in use after the runs: %u modules)\n", g->mmd_in_use);

  benchmark::Shutdown();
  win::HeapDestroy(g->heap);
  g->heap = nullptr;
  return 0;
}
