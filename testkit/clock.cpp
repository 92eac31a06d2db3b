#include <testkit/clock.h>

#include <ctime>
#include <thread>

namespace testkit {
namespace {
int64_t days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
}  // namespace

FakeClock::FakeClock() { set_local(2026, 12, 17, 9, 30, 0, 0); }

void FakeClock::set_local(int year, int month, int day, int hour, int minute, int second,
                          int millisecond) {
  int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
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
  std::this_thread::yield();
}

void FakeClock::local_time(win::SYSTEMTIME* out) { system_time(out); }

void FakeClock::system_time(win::SYSTEMTIME* out) {
  int64_t ms = epoch_ms_.load();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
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
