// A scripted stand-in of the KTX debugger for tests of the run-time. While
// it lives the debugger counts as active (GBL.sys_flags SYS_DEBUGGER). A
// thread of its own watches the waiting-line word of a context's run block
// and answers each stop with the next command of its script: the command
// into RUN_BLOCK.debug_command, then the waiting-line word cleared. With the
// script used up a stop is not answered. `kSwitchOff` answers by switching
// the debugger off instead. The stops are kept in order, and the calls the
// run made to the debugger (dbg_line, dbg_watch_hit, dbg_close) are read from
// the late-import log.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <ktx/run_block.h>
#include <nucleus/late.h>
#include <zan/records.h>

namespace testkit {

class ScriptedDebugger {
 public:
  static constexpr uint16_t kSwitchOff = 0xFFFF;
  // Called on the debugger's thread at each stop, before the answer.
  using AtStop = std::function<void(RUN_BLOCK* b, uint32_t line)>;

  ScriptedDebugger(GBL* g, PWS* p, std::vector<uint16_t> script, AtStop at_stop = {})
      : g_(g), p_(p), script_(std::move(script)), at_stop_(std::move(at_stop)) {
    zan::set_bits(g_->sys_flags, SYS_DEBUGGER);
    thread_ = std::thread([this] { watch(); });
  }
  ~ScriptedDebugger() {
    done_.store(true);
    thread_.join();
    zan::clear_bits(g_->sys_flags, SYS_DEBUGGER);
  }
  ScriptedDebugger(const ScriptedDebugger&) = delete;
  ScriptedDebugger& operator=(const ScriptedDebugger&) = delete;

  // The lines the run stopped at, in order.
  std::vector<uint32_t> stops() {
    std::lock_guard guard(lock_);
    return stops_;
  }
  // The arguments of the run's calls of `routine` ("dbg_line", ...).
  static std::vector<std::string> calls(const std::string& routine) {
    std::vector<std::string> out;
    for (const auto& c : late::recorded())
      if (c.name == routine) out.push_back(c.args.empty() ? "" : c.args[0]);
    return out;
  }

 private:
  void watch() {
    uint32_t seen = 0;
    while (!done_.load()) {
      RUN_BLOCK* b = std::atomic_ref<RUN_BLOCK*>(p_->run_block).load(std::memory_order_acquire);
      const uint32_t line =
          b ? std::atomic_ref<uint32_t>(b->debug_wait_line).load(std::memory_order_acquire) : 0;
      if (line == 0) {
        seen = 0;
      } else if (seen == 0) {
        seen = line;
        size_t at;
        {
          std::lock_guard guard(lock_);
          stops_.push_back(line);
          at = stops_.size() - 1;
        }
        if (at_stop_) at_stop_(b, line);
        if (at < script_.size()) {
          if (script_[at] == kSwitchOff) {
            zan::clear_bits(g_->sys_flags, SYS_DEBUGGER);
          } else {
            std::atomic_ref<uint16_t>(b->debug_command).store(script_[at]);
          }
          std::atomic_ref<uint32_t>(b->debug_wait_line).store(0, std::memory_order_release);
          seen = 0;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  GBL* g_;
  PWS* p_;
  std::vector<uint16_t> script_;
  AtStop at_stop_;
  std::mutex lock_;
  std::vector<uint32_t> stops_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace testkit
