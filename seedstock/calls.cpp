// Calls into the accounting support library, by ordinal, and the seed items
// library's quantities in fixed form.
#include <cmath>
#include <string>
#include <nucleus/late.h>
#include "internal.h"
#include "seeditems_exports.h"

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

namespace {
int64_t fixed4(double q) { return int64_t(std::llround(q * 10000)); }
}  // namespace

void sinv_committed(uint64_t lot, const char* unit, const char* package, int64_t* committed, int64_t* expected,
                    char* location) {
  double c = 0, e = 0;
  seeditems::sinv_committed(lot, 0, package, unit, &c, &e, location, 100);
  *committed = fixed4(c);
  *expected = fixed4(e);
}

void sinv_quantities(uint64_t item, MMD* shown, int64_t quantities[4]) {
  double c[3] = {}, e = 0;
  seeditems::sinv_quantities(item, shown, "", c, &e);
  for (int i = 0; i < 3; ++i) quantities[i] = fixed4(c[i]);
  quantities[3] = fixed4(e);
}

}  // namespace seedstock
