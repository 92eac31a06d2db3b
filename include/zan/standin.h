// The calls a stand-in library received, kept for tests: one text per call,
// the routine's name followed by its arguments ("pout_control 1 3").
#pragma once
#include <mutex>
#include <string>
#include <vector>

namespace zan {

class CallLog {
 public:
  void add(std::string call) {
    std::lock_guard guard(lock_);
    if (calls_.size() >= kKept) calls_.erase(calls_.begin());
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() {
    std::lock_guard guard(lock_);
    return calls_;
  }
  void clear() {
    std::lock_guard guard(lock_);
    calls_.clear();
  }

 private:
  static constexpr size_t kKept = 10000;
  std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace zan

// In a stand-in library's namespace: its log() and the calls() and
// clear_calls() that its <lib>/calls.h declares.
#define ZAN_CALL_LOG()                                \
  static zan::CallLog& log() {                        \
    static zan::CallLog l;                            \
    return l;                                         \
  }                                                   \
  std::vector<std::string> calls() { return log().calls(); } \
  void clear_calls() { log().clear(); }
