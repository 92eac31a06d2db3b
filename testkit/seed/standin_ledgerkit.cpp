// A stand-in ledgerkit.so for the seed tests: the client switch answers for
// the client code set by the test, business days count Monday to Friday,
// and today is the day set by the test.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <zan/days.h>
#include <zan/exports.h>

namespace standin {
namespace {
std::mutex lock;
std::string client;
std::atomic<uint16_t> today{0};

// 0 Sunday ... 6 Saturday; day 0 was a Saturday.
int weekday(uint32_t day) { return int((day + 6) % 7); }
}  // namespace

int16_t BrenloweClient(const char* code) {
  std::lock_guard hold(lock);
  return code && !client.empty() && client == code ? 1 : 0;
}

// The day n business days after the base day (Saturdays and Sundays
// skipped); the last day number at most.
uint16_t BusinessDays(uint16_t base, uint16_t n) {
  uint32_t d = base;
  while (n && d < 0xFFFF) {
    ++d;
    if (weekday(d) != 0 && weekday(d) != 6) --n;
  }
  return uint16_t(d);
}

uint16_t zan_date() { return today.load(); }

void set_client(const char* code) {
  std::lock_guard hold(lock);
  client = code ? code : "";
}
void set_today(uint16_t day) { today.store(day); }
}  // namespace standin

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<uint16_t()>(18, "zan_date", &standin::zan_date),
    zan::make_entry<int16_t(const char*)>(44, "BrenloweClient", &standin::BrenloweClient),
    zan::make_entry<uint16_t(uint16_t, uint16_t)>(48, "BusinessDays", &standin::BusinessDays),
    zan::make_entry<void(const char*)>(200, "set_client", &standin::set_client),
    zan::make_entry<void(uint16_t)>(201, "set_today", &standin::set_today),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable ledgerkit_exports = {"ledgerkit", 5, entries};
