// Memory modules beside the C library: getmod/fremod of 64 bytes against
// malloc/free of 64 bytes, on one thread and on four. Under contention the
// pool lock waits in steps of 1 ms, which the four-thread figure shows.
#include <benchmark/benchmark.h>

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
        times_[{r.run_name.function_name, r.threads}] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  // Wall time per iteration of `name` on `threads` threads, 0 when not run.
  double time(const std::string& name, int64_t threads) const {
    auto it = times_.find({name, threads});
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::pair<std::string, int64_t>, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  GBL* g = nucleus::gbl();
  g->heap = win::HeapCreate(0, 0, 0);
  nucleus::mmd_install_pool(pool);

  for (int threads : {1, 4}) {
    benchmark::RegisterBenchmark("getmod_fremod", getmod_fremod)->Threads(threads)->UseRealTime();
    benchmark::RegisterBenchmark("malloc_free", malloc_free)->Threads(threads)->UseRealTime();
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                               : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\ngetmod/fremod time over malloc/free time, %d bytes:\n", kBytes);
  for (int threads : {1, 4}) {
    double ours = reporter.time("getmod_fremod", threads);
    double peer = reporter.time("malloc_free", threads);
    if (ours > 0 && peer > 0)
      std::printf("  %d thread%s: %.1f ns vs %.1f ns, ratio %.2f\n", threads, threads == 1 ? " " : "s",
                  ours, peer, ours / peer);
    else
      std::printf("  %d thread%s: not run\n", threads, threads == 1 ? " " : "s");
  }
  std::printf("(in use after the runs: %u modules)\n", g->mmd_in_use);

  benchmark::Shutdown();
  win::HeapDestroy(g->heap);
  g->heap = nullptr;
  return 0;
}
