/*
 * Keeps a tick counter and a calendar time that stand still until a caller moves them. Sleeping or
 * advancing adds the same milliseconds to both, while setting the calendar leaves the ticks alone.
 */
#include <testkit/clock.h>

#include <ctime>
#include <thread>
#include <zan/days.h>

namespace testkit {
FakeClock::FakeClock() { set_local(2026, 12, 17, 9, 30, 0, 0); }

void FakeClock::set_local(int year, int month, int day, int hour, int minute, int second,
                          int millisecond) {
  // Days since 1 January 1970.
  int64_t days = zan::days_from_civil(year, month, day) - zan::days_from_civil(1970, 1, 1);
  // For 2 January 1970, 09:30, days is 1: (24 + 9) * 60 + 30 = 2010 minutes, stored as 120600000
  // ms.
  epoch_ms_.store(((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + millisecond);
}

void FakeClock::advance(uint64_t milliseconds) {
  ticks_.fetch_add(milliseconds);
  epoch_ms_.fetch_add(static_cast<int64_t>(milliseconds));
}

uint64_t FakeClock::tick_ms() { return ticks_.load(); }

void FakeClock::sleep_ms(win::DWORD ms) {
  slept_.fetch_add(ms);
  advance(ms);
  // Sleep returns at once, so yielding gives other threads a turn when a caller polls.
  std::this_thread::yield();
}

void FakeClock::local_time(win::SYSTEMTIME* out) { system_time(out); }

void FakeClock::system_time(win::SYSTEMTIME* out) {
  int64_t ms = epoch_ms_.load();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  // No time zone is applied, so the fields given to set_local read back unchanged.
  gmtime_r(&secs, &t);
  out->wYear = static_cast<win::WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<win::WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<win::WORD>(t.tm_wday);
  out->wDay = static_cast<win::WORD>(t.tm_mday);
  out->wHour = static_cast<win::WORD>(t.tm_hour);
  out->wMinute = static_cast<win::WORD>(t.tm_min);
  out->wSecond = static_cast<win::WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<win::WORD>(ms % 1000);
}

}  // namespace testkit
