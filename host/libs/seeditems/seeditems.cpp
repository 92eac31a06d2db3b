// The seed items stand-in: a table of committed and expected quantities.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <mutex>
#include <string>
#include <vector>
#include "seeditems_exports.h"
#include "seedsales_exports.h"

namespace seeditems {
namespace {

// Keeps committed and expected quantities in one process-wide table, lots in one list and items in
// another, and answers queries from it. The setters replace a row with the same key or append a
// new one. A query copies the matching rows while holding the table's mutex, releases it, then
// converts the copies to the caller's unit through seedsales. Seedsales in turn asks
// sinv_quantities for its dealer availability, so the two libraries call each other.
struct LotRow {
  uint64_t lot, item;
  std::string package, unit, location;
  double committed, expected;
};
struct ItemRow {
  uint64_t item;
  std::string unit;
  double committed[3];
  double expected;
};

struct Table {
  std::mutex lock;
  std::vector<LotRow> lots;
  std::vector<ItemRow> items;
};
Table& table() {
  // Built on first use, which C++ makes thread-safe. Its one lock guards both lists.
  static Table t;
  return t;
}

std::string text(const char* t) { return t ? t : ""; }

// The sizes are compared first, so a prefix does not match: "Bag" differs from "Bags".
bool same_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// q from `from` to `to` through seedsales; unchanged when it has no factor.
double converted(double q, const std::string& from, const char* to, uint64_t id, MMD* record,
                 const std::string& package) {
  // Zero is zero in any unit, so the conversion and the record read behind it are skipped. The
  // return code is dropped because a failed call leaves q as it was.
  if (q != 0) seedsales::sqty_convert(&q, from.c_str(), to ? to : "", id, record, package.c_str());
  return q;
}

}  // namespace

int16_t sinv_committed(uint64_t lot, uint64_t item, const char* package, const char* unit, double* committed,
                       double* expected, char* location, uint16_t location_size) {
  const std::string pack = text(package);
  std::vector<LotRow> rows;
  {
    Table& t = table();
    std::lock_guard g(t.lock);
    // An item of 0 and an empty package each match everything; the lot must match exactly.
    for (const LotRow& r : t.lots)
      if (r.lot == lot && (!item || r.item == item) && (pack.empty() || same_text(r.package, pack))) rows.push_back(r);
  }
  // Conversions read records: done outside the table's lock.
  double c = 0, e = 0;
  std::string where;
  for (const LotRow& r : rows) {
    c += converted(r.committed, r.unit, unit, lot, nullptr, r.package);
    e += converted(r.expected, r.unit, unit, lot, nullptr, r.package);
    // The first non-empty location in table order wins. A replaced row keeps its place in that
    // order.
    if (where.empty()) where = r.location;
  }
  // Outputs are written without a matching row too, as zeros and an empty location.
  if (committed) *committed = c;
  if (expected) *expected = e;
  if (location && location_size) {
    // One byte is kept for the terminator: with room for 6, "NORTH BIN" becomes "NORTH".
    const size_t n = std::min<size_t>(where.size(), location_size - 1u);
    std::memcpy(location, where.data(), n);
    location[n] = '\0';
  }
  return rows.empty() ? 0 : 1;
}

int16_t sinv_quantities(uint64_t item, MMD* shown, const char* unit, double* committed, double* expected) {
  ItemRow row{};
  bool found = false;
  {
    Table& t = table();
    std::lock_guard g(t.lock);
    // sinv_set_item keeps one row per item, so at most one matches.
    for (const ItemRow& r : t.items)
      if (r.item == item) {
        row = r;
        found = true;
      }
  }
  for (int i = 0; i < 3; ++i)
    if (committed) committed[i] = found ? converted(row.committed[i], row.unit, unit, item, shown, "") : 0;
  if (expected) *expected = found ? converted(row.expected, row.unit, unit, item, shown, "") : 0;
  return found ? 1 : 0;
}

void sinv_set_lot(uint64_t lot, uint64_t item, const char* package, const char* unit, double committed,
                  double expected, const char* location) {
  Table& t = table();
  std::lock_guard g(t.lock);
  LotRow row{lot, item, text(package), text(unit), text(location), committed, expected};
  for (LotRow& r : t.lots)
    if (r.lot == lot && r.item == item && same_text(r.package, row.package)) {
      // The whole row is replaced, not summed, which keeps lot, item and package a unique key.
      r = row;
      return;
    }
  t.lots.push_back(row);
}

void sinv_set_item(uint64_t item, const char* unit, const double* committed, double expected) {
  Table& t = table();
  std::lock_guard g(t.lock);
  ItemRow row{item, text(unit), {}, expected};
  // A null array stores three zeros.
  for (int i = 0; i < 3; ++i) row.committed[i] = committed ? committed[i] : 0;
  for (ItemRow& r : t.items)
    if (r.item == item) {
      r = row;
      return;
    }
  t.items.push_back(row);
}

void sinv_clear() {
  Table& t = table();
  std::lock_guard g(t.lock);
  t.lots.clear();
  t.items.clear();
}

}  // namespace seeditems
