// What the drill-down stand-ins (reportdrill, seedpurch, lotdrill) record of
// each call: the routine, the id and the caller's PWS.flags word 12.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include <zan/records.h>
#include "screen_exports.h"

namespace drillcalls {

struct Call {
  std::string routine;
  uint64_t id;
  uint32_t word12;
};

// One library's record of calls.
class Log {
 public:
  void add(const char* routine, uint32_t low, uint32_t high) {
    PWS* p = nullptr;
    screen::scrn_get_pws(&p);
    std::lock_guard lock(m_);
    calls_.push_back({routine, uint64_t(high) << 32 | low, p ? p->flags[12] : 0});
  }
  std::vector<Call> take() {
    std::lock_guard lock(m_);
    return std::exchange(calls_, {});
  }

 private:
  std::mutex m_;
  std::vector<Call> calls_;
};

}  // namespace drillcalls
