// A clock that tests fix or advance. Sleep advances it at once, so no test
// waits for real time.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <win/kernel.h>

namespace testkit {

class FakeClock final : public win::Clock {
 public:
  FakeClock();
  // Sets the local calendar time (the UTC time reads the same).
  void set_local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                 int millisecond = 0);
  void advance(uint64_t milliseconds) override;
  uint64_t slept_ms() const { return slept_.load(); }

  uint64_t tick_ms() override;
  void sleep_ms(win::DWORD ms) override;
  void local_time(win::SYSTEMTIME* out) override;
  void system_time(win::SYSTEMTIME* out) override;

 private:
  std::atomic<uint64_t> ticks_{1000};
  std::atomic<int64_t> epoch_ms_;  // calendar time in ms since 1970-01-01
  std::atomic<uint64_t> slept_{0};
};

// Installs a FakeClock for a scope.
class ClockScope {
 public:
  ClockScope() { win::set_clock(&clock_); }
  ~ClockScope() { win::set_clock(nullptr); }
  FakeClock& clock() { return clock_; }

 private:
  FakeClock clock_;
};

}  // namespace testkit
