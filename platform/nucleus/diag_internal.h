// What the probe files and the information log share: the one-writer mark
// GBL.log_busy (shared with the error log), the station text of their lines
// and paths in the data directory.
#pragma once
#include <atomic>
#include <string>
#include <zan/records.h>

namespace nucleus::diag {

// Holds GBL.log_busy for a scope; `held()` is false when another write had it.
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

// GBL.log_station, looked up when empty ("STATION ID", else the user id, else
// "No_ID"); call with GBL.log_busy held.
std::string station(GBL* g);
// Drops a "No_ID" station text, so that the next line looks again.
void drop_unknown_station(GBL* g);

// `name` in the data directory.
std::string data_file(const GBL* g, const std::string& name);

}  // namespace nucleus::diag
