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
}

int close_count() {
  Kept& k = kept();
  std::lock_guard guard(k.lock);
  return k.closes;
}

}  // namespace debug
