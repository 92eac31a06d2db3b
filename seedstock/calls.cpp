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

void sinv_committed(uint64_t lot, const char* unit, const char* package, int64_t* committed, int64_t* expected,
                    char* location) {
  *committed = *expected = 0;
  location[0] = '\0';
  static late::Import<int16_t(uint64_t, const char*, const char*, int64_t*, int64_t*, char*)> imp(
      "seeditems", 200, "sinv_committed");
  if (auto* f = imp.target()) {
    f(lot, unit, package, committed, expected, location);
    location[99] = '\0';
    return;
  }
  imp.record({std::to_string(lot), unit ? unit : "", package ? package : ""});
}

void sinv_quantities(uint64_t item, MMD* shown, int64_t quantities[4]) {
  for (int i = 0; i < 4; ++i) quantities[i] = 0;
  static late::Import<int16_t(uint64_t, MMD*, int64_t*)> imp("seeditems", 201, "sinv_quantities");
  if (auto* f = imp.target()) {
    f(item, shown, quantities);
    return;
  }
  imp.record({std::to_string(item)});
}

}  // namespace seedstock
