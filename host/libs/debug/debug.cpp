// The debugger's entry and its stand-ins for KTX runs. The kernel's bpt(10)
// hands over to dbg_enter around every message box, at "!break" lines and at
// the leak test's marks. Until the debugger exists it does nothing and
// returns at once; in particular it must not call bpt again, which would
// come straight back here. Print lines of runs are kept as a transcript.
#include <debug/transcript.h>
#include <mutex>
#include "debug_exports.h"

namespace debug {
namespace {
constexpr size_t kKeptLines = 10000;

struct Kept {
  std::mutex lock;
  std::vector<std::string> lines;
  int closes = 0;
  std::vector<uint32_t> stops;
  std::vector<uint16_t> hits;
};
Kept& kept() {
  static Kept k;
  return k;
}
}  // namespace

void dbg_enter() {}

void dbg_print(const char* line) {
  Kept& k = kept();
  std::lock_guard guard(k.lock);
  if (k.lines.size() >= kKeptLines) k.lines.erase(k.lines.begin());
  k.lines.emplace_back(line ? line : "");
}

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
  return k.lines;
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
