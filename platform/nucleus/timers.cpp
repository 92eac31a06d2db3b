// The high-resolution timers: 20 accumulators of elapsed microseconds in GBL
// (a start stamp, 0 while the timer is not running, and a total), read from
// the performance counter while GBL.hires_on is set. One spin word guards
// them; its waiters only yield.
#include <atomic>
#include <thread>
#include <nucleus/nucleus.h>
#include <win/kernel.h>

namespace nucleus {
namespace {

constexpr uint16_t kTimers = 20;

std::atomic<bool> timer_word{false};
std::atomic<uint64_t> frequency{0};

class TimerLock {
 public:
  TimerLock() {
    while (timer_word.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  ~TimerLock() { timer_word.store(false, std::memory_order_release); }
  TimerLock(const TimerLock&) = delete;
  TimerLock& operator=(const TimerLock&) = delete;
};

// Now in microseconds; never 0, which marks a timer that is not running.
uint64_t now_us() {
  win::LARGE_INTEGER count{};
  win::QueryPerformanceCounter(&count);
  const uint64_t f = frequency.load(std::memory_order_relaxed);
  if (!f) return 1;
  const auto us = static_cast<uint64_t>(static_cast<unsigned __int128>(count.QuadPart) * 1000000u / f);
  return us ? us : 1;
}

bool on(GBL* g) { return std::atomic_ref<int16_t>(g->hires_on).load(std::memory_order_relaxed) != 0; }

}  // namespace

void hi_res_on() {
  GBL* g = gbl();
  if (!g) return;
  win::LARGE_INTEGER f{};
  win::QueryPerformanceFrequency(&f);
  TimerLock lock;
  frequency.store(static_cast<uint64_t>(f.QuadPart), std::memory_order_relaxed);
  std::atomic_ref<int16_t>(g->hires_on).store(1, std::memory_order_relaxed);
}

void hi_res_off() {
  GBL* g = gbl();
  if (!g) return;
  TimerLock lock;
  std::atomic_ref<int16_t>(g->hires_on).store(0, std::memory_order_relaxed);
}

void hi_res_reset() {
  GBL* g = gbl();
  if (!g) return;
  TimerLock lock;
  for (uint16_t i = 0; i < kTimers; ++i) g->hires_start[i] = g->hires_total[i] = 0;
}

void hi_res_start(uint16_t n) {
  GBL* g = gbl();
  if (!g || n >= kTimers) return;
  TimerLock lock;
  if (!on(g)) return;
  const uint64_t now = now_us();
  if (g->hires_start[n]) g->hires_total[n] += now - g->hires_start[n];
  g->hires_start[n] = now;
}

int32_t hi_res_end(uint16_t n) {
  GBL* g = gbl();
  if (!g || n >= kTimers) return 0;
  TimerLock lock;
  if (!on(g) || !g->hires_start[n]) return 0;
  const uint64_t added = now_us() - g->hires_start[n];
  g->hires_total[n] += added;
  g->hires_start[n] = 0;
  return static_cast<int32_t>(added);
}

}  // namespace nucleus
