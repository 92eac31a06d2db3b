// Calls into the accounting support library, by ordinal.
#include <string>
#include <nucleus/late.h>
#include "internal.h"

namespace seedstock {

bool brenlowe_client(const char* code) {
  static late::Import<int16_t(const char*)> imp("ledgerkit", 44, "BrenloweClient");
  if (auto* f = imp.target()) return f(code) != 0;
  imp.record({code ? code : ""});
  return false;
}

uint16_t business_days(uint16_t base, uint16_t n) {
  static late::Import<uint16_t(uint16_t, uint16_t)> imp("ledgerkit", 48, "BusinessDays");
  if (auto* f = imp.target()) return f(base, n);
  imp.record({std::to_string(base), std::to_string(n)});
  return base;
}

}  // namespace seedstock
