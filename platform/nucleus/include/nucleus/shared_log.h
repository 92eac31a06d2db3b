// Appending to a text file that all stations share (the error log, the probe
// files, the information log): one route for every writer. Byte 0 of the
// file is locked (an open-file-description lock through LockFileEx, which
// keeps apart every handle in this process or another) while the text goes
// at the end, so two records never interleave.
#pragma once
#include <atomic>
#include <cstddef>
#include <win/types.h>
#include <zan/exports.h>
#include <zan/records.h>

namespace nucleus {
// Waits for the lock, writes `text` (n bytes) at the end of the file and
// releases the lock; false when the lock or the write failed.
ZAN_API bool append_shared(win::HANDLE file, const char* text, size_t n);

// Holds GBL.log_busy, the one-writer mark of those files in this process, for
// a scope; `held()` is false when another write had it (the caller then drops
// its text).
class LogBusy {
 public:
  explicit LogBusy(GBL* g) : flag_(g->log_busy), held_(flag_.exchange(1) == 0) {}
  ~LogBusy() {
    if (held_) flag_.store(0);
  }
  LogBusy(const LogBusy&) = delete;
  LogBusy& operator=(const LogBusy&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic_ref<int16_t> flag_;
  bool held_;
};
}  // namespace nucleus
