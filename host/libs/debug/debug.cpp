// The debugger's entry and its stand-ins for KTX runs. The kernel's bpt(10)
// hands over to dbg_enter around every message box, at "!break" lines and at
// the leak test's marks. Until the debugger exists it does nothing and
// returns at once; in particular it must not call bpt again, which would
// come straight back here. Print lines of runs are kept as a transcript of
// the last 10,000 and handed to a print sink as they come.
#include <debug/transcript.h>
#include <atomic>
#include <deque>
#include <mutex>
#include "debug_exports.h"

namespace debug {
namespace {
constexpr size_t kKeptLines = 10000;

struct Kept {
  std::mutex lock;
  std::deque<std::string> lines;  // the oldest goes in constant time once the bound is reached
  int closes = 0;
  std::vector<uint32_t> stops;
  std::vector<uint16_t> hits;
};
Kept& kept() {
  static Kept k;
  return k;
}
std::atomic<PrintSink> sink{nullptr};
}  // namespace

void dbg_enter() {}

void dbg_print(const char* line) {
  Kept& k = kept();
  {
    std::lock_guard guard(k.lock);
    if (k.lines.size() >= kKeptLines) k.lines.pop_front();
    k.lines.emplace_back(line ? line : "");
  }
  if (PrintSink to = sink.load(std::memory_order_acquire)) to(line ? line : "");
}

PrintSink set_print_sink(PrintSink to) { return sink.exchange(to, std::memory_order_acq_rel); }

void dbg_close() {
  Kept& k = kept();
  std::lock_guard guard(k.lock);
  ++k.closes;
}

// The debugger's screens are not built: a stop is only kept. Nothing answers
// it, so a run waits at it until it is stopped.
void dbg_line(uint32_t line) {
  Kept& k = kept();
  std::lock_guard guard(k.lock);
  if (k.stops.size() < kKeptLines) k.stops.push_back(line);
}

void dbg_watch_hit(uint16_t index) {
  Kept& k = kept();
  std::lock_guard guard(k.lock);
  if (k.hits.size() < kKeptLines) k.hits.push_back(index);
}

std::vector<uint32_t> stopped_lines() {
  Kept& k = kept();
  std::lock_guard guard(k.lock);
  return k.stops;
}

std::vector<uint16_t> watch_hits() {
  Kept& k = kept();
  std::lock_guard guard(k.lock);
  return k.hits;
}

std::vector<std::string> transcript() {
  Kept& k = kept();
  std::lock_guard guard(k.lock);
  return std::vector<std::string>(k.lines.begin(), k.lines.end());
}

void clear_transcript() {
  Kept& k = kept();
  std::lock_guard guard(k.lock);
  k.lines.clear();
  k.closes = 0;
  k.stops.clear();
  k.hits.clear();
}

int close_count() {
  Kept& k = kept();
  std::lock_guard guard(k.lock);
  return k.closes;
}

}  // namespace debug
