// A stand-in ledgerkit.so for the seed tests: the client switch answers for
// the client code set by the test, business days count Monday to Friday,
// today and the period start are the days set by the test, the next
// document number steps the last run of digits, and screen names compare as
// the real IsScreenName compares them.
#include <atomic>
#include <cstdint>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <zan/days.h>
#include <zan/exports.h>
#include <zan/records.h>

namespace standin {
namespace {
std::mutex lock;
std::string client;
std::atomic<uint16_t> today{0};
std::atomic<uint16_t> period_start{0}, period_end{0};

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

// The last run of digits plus 1 in its width ("A009" "A010", "99" "100");
// without digits the last character steps ("ABZ" "ACA").
char* incdoc(char* text) {
  if (!text) return text;
  std::string t(text, strnlen(text, 39));
  size_t end = t.find_last_of("0123456789");
  if (end != std::string::npos) {
    size_t i = end + 1;
    while (i-- > 0 && t[i] >= '0' && t[i] <= '9') {
      if (t[i] != '9') {
        ++t[i];
        break;
      }
      t[i] = '0';
      if (i == 0 || t[i - 1] < '0' || t[i - 1] > '9') {
        t.insert(i, "1");
        break;
      }
    }
  } else {
    for (size_t i = t.size(); i-- > 0;) {
      if (t[i] != 'Z') {
        ++t[i];
        break;
      }
      t[i] = 'A';
    }
  }
  std::memcpy(text, t.c_str(), std::min<size_t>(t.size(), 39) + 1);
  text[39] = '\0';
  return text;
}

uint16_t GetPeriodDates(uint16_t* end) {
  if (end) *end = period_end.load();
  return period_start.load();
}

std::string trimmed_upper(const char* s, size_t n) {
  std::string t(s, strnlen(s, n));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  t.erase(0, t.find_first_not_of(' ') == std::string::npos ? t.size() : t.find_first_not_of(' '));
  for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

// The screen's name (of the screen handed in; the stand-in has no current
// one) compared with a name, or copied out.
int16_t IsScreenName(PWS* p, char* name, uint16_t max) {
  if (!p || !name) return 0;
  if (!*name) {
    if (max) {
      std::strncpy(name, p->screen_name, max - 1);
      name[max - 1] = '\0';
    }
    return 0;
  }
  return trimmed_upper(p->screen_name, 99) == trimmed_upper(name, 99) ? 1 : 0;
}

void set_client(const char* code) {
  std::lock_guard hold(lock);
  client = code ? code : "";
}
void set_today(uint16_t day) { today.store(day); }
void set_period(uint16_t start, uint16_t end) {
  period_start.store(start);
  period_end.store(end);
}
}  // namespace standin

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<char*(char*)>(6, "incdoc", &standin::incdoc),
    zan::make_entry<uint16_t()>(18, "zan_date", &standin::zan_date),
    zan::make_entry<int16_t(const char*)>(44, "BrenloweClient", &standin::BrenloweClient),
    zan::make_entry<uint16_t(uint16_t, uint16_t)>(48, "BusinessDays", &standin::BusinessDays),
    zan::make_entry<int16_t(PWS*, char*, uint16_t)>(66, "IsScreenName", &standin::IsScreenName),
    zan::make_entry<uint16_t(uint16_t*)>(70, "GetPeriodDates", &standin::GetPeriodDates),
    zan::make_entry<void(const char*)>(200, "set_client", &standin::set_client),
    zan::make_entry<void(uint16_t)>(201, "set_today", &standin::set_today),
    zan::make_entry<void(uint16_t, uint16_t)>(202, "set_period", &standin::set_period),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable ledgerkit_exports = {"ledgerkit", uint32_t(std::size(entries)), entries};
