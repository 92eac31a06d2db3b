// Time: Sleep, tick counts, the performance counter and the calendar, read
// through the process clock.
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include "internal.h"

namespace win {
namespace {

void fill(SYSTEMTIME* out, const std::tm& t, int ms) {
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(ms);
}

class RealClock final : public Clock {
 public:
  uint64_t tick_ms() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  uint64_t tick_us() override {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  }
  bool manual() const override { return false; }
  void advance(uint64_t) override {}
  void sleep_ms(DWORD ms) override {
    if (ms == 0) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  void local_time(SYSTEMTIME* out) override { now(out, true); }
  void system_time(SYSTEMTIME* out) override { now(out, false); }

 private:
  static void now(SYSTEMTIME* out, bool local) {
    using namespace std::chrono;
    auto t = system_clock::now();
    std::time_t secs = system_clock::to_time_t(t);
    int ms = static_cast<int>(duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000);
    std::tm tm{};
    if (local) localtime_r(&secs, &tm);
    else gmtime_r(&secs, &tm);
    fill(out, tm, ms);
  }
};

// Never destroyed: a thread still ending while the process exits reads it.
union Kept {
  RealClock clock;
  Kept() : clock() {}
  ~Kept() {}
} kept;
RealClock& real_clock = kept.clock;
std::atomic<Clock*> current{&real_clock};
}  // namespace

namespace detail {
Clock& clock() { return *current.load(); }
}  // namespace detail

void set_clock(Clock* clock) {
  // Under the world lock: a thread that reads the clock while it holds that
  // lock (a thread ending, a wait) is done with the old clock once this
  // returns, so the caller may destroy it.
  detail::Lock lk(detail::world());
  // The thread that installs a manual clock drives the test: it counts.
  if (clock && clock->manual()) detail::count_self();
  current.store(clock ? clock : &real_clock);
}

void Sleep(DWORD milliseconds) { current.load()->sleep_ms(milliseconds); }
DWORD GetTickCount() { return static_cast<DWORD>(current.load()->tick_ms()); }
uint64_t GetTickCount64() { return current.load()->tick_ms(); }
void GetLocalTime(SYSTEMTIME* out) { current.load()->local_time(out); }
void GetSystemTime(SYSTEMTIME* out) { current.load()->system_time(out); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<LONGLONG>(current.load()->tick_us());
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = 1000000;
  return TRUE;
}

}  // namespace win
