// Calls into the accounting support library, by ordinal, and the seed items
// library's quantities in fixed form.
#include <cmath>
#include <cstring>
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

namespace seedstock {

uint32_t show_box(uint32_t flags, const std::string& text) {
  static late::Import<uint64_t(uint32_t, const char*, uint16_t, uint16_t, char*, const char*)> imp(
      "error", 1, "errmsg");
  if (auto* f = imp.target()) return uint32_t(f(flags, text.c_str(), 0, 0, nullptr, nullptr));
  imp.record({std::to_string(flags), text});
  return 0;
}

bool ask_no_yes(uint32_t flags, const std::string& text) {
  static late::Import<uint8_t(uint32_t, const char*, uint16_t, uint16_t)> imp("error", 3, "noyes");
  if (auto* f = imp.target()) return f(flags, text.c_str(), 0, 0) == 1;
  imp.record({std::to_string(flags), text});
  return false;
}

bool is_screen(PWS* pws, const char* name) {
  static late::Import<int16_t(PWS*, char*, uint16_t)> imp("ledgerkit", 66, "IsScreenName");
  char copy[100] = {};
  std::strncpy(copy, name, sizeof copy - 1);
  if (auto* f = imp.target()) return f(pws, copy, 0) == 1;
  imp.record({name});
  return false;
}

ItemQuantities item_quantities(uint64_t item, MMD* shown, char unit) {
  static late::Import<int16_t(uint64_t, MMD*, const char*, double*)> imp("seeditems", 201, "sinv_quantities");
  ItemQuantities q;
  const char letter[2] = {unit, 0};
  double out[4] = {};
  if (auto* f = imp.target()) {
    if (f(item, shown, letter, out)) q = {out[0], out[1], out[2], out[3]};
  } else {
    imp.record({std::to_string(item), letter});
  }
  return q;
}

LotQuantities lot_quantities(uint64_t lot, char unit) {
  static late::Import<int16_t(uint64_t, const char*, double*, double*, char*)> imp("seeditems", 200,
                                                                                   "sinv_committed");
  LotQuantities q;
  const char letter[2] = {unit, 0};
  char location[100] = {};
  if (auto* f = imp.target()) {
    if (f(lot, letter, &q.committed, &q.expected, location)) return q;
    return {};
  }
  imp.record({std::to_string(lot), letter});
  return q;
}

}  // namespace seedstock
