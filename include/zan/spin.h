// Spin words: bit 0 is taken with an atomic set; a waiter sleeps 1 ms and,
// unless it is the GUI thread, dispatches its window messages before it tries
// again; storing 0 releases.
#pragma once
#include <atomic>
#include <cstdint>
#include <win/kernel.h>
#include <zan/records.h>

namespace zan {

inline bool spin_try(uint32_t& word) {
  return (std::atomic_ref<uint32_t>(word).fetch_or(1, std::memory_order_acquire) & 1) == 0;
}

inline void spin_wait_pass(const GBL* g) {
  win::Sleep(1);
  if (!g || win::GetCurrentThreadId() != g->gui_thread2) win::DispatchThreadMessages();
}

inline void spin_take(uint32_t& word, const GBL* g) {
  while (!spin_try(word)) spin_wait_pass(g);
}

inline void spin_release(uint32_t& word) {
  std::atomic_ref<uint32_t>(word).store(0, std::memory_order_release);
}

// Holds a spin word for a scope.
class SpinGuard {
 public:
  SpinGuard(uint32_t& word, const GBL* g) : word_(word) { spin_take(word_, g); }
  ~SpinGuard() { spin_release(word_); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  uint32_t& word_;
};

}  // namespace zan
