// The seed sales stand-in's exports: the unit rules of seedsales/units.h
// with the factors read from the records (the lot's seed count, field 157,
// else its fixed seed count ending at byte 12, else its parent lot's; the
// stock unit, lot field 156 or item field 71) and the settings.
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <seedsales/units.h>
#include <store/buffer.h>
#include "field_exports.h"
#include "record_exports.h"
#include "seedsales_exports.h"
#include "userdefs_exports.h"

namespace seedsales {
namespace {

using units::Factors;

constexpr int16_t kLotSeedCount = 157, kLotFixedSeedCount = -12, kLotUnit = 156, kItemUnit = 71;
constexpr int16_t kRelParent = 14;
constexpr size_t kTextMax = 199;

std::string element(MMD* r, int16_t field) {
  const char* t = field::fld_get(r, field, 1);
  return t ? std::string(t, std::strcspn(t, "\xFF")) : std::string();
}

bool is_lot(MMD* r) {
  return store::is_record(r) && store::header(r)->file != 0 &&
         store::header(r)->file == record::rec_file_number(0, "LOT");
}

// The record handed in, or the one of the id read for the scope.
class Record {
 public:
  Record(uint64_t id, MMD* given) : rec_(given) {
    if (!rec_ && id) rec_ = owned_ = record::rec_read(0, id);
  }
  ~Record() {
    if (owned_) nucleus::fremod(owned_);
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  MMD* get() const { return rec_; }

 private:
  MMD* rec_ = nullptr;
  MMD* owned_ = nullptr;
};

double own_seed_count(MMD* lot) {
  const double v = std::strtod(element(lot, kLotSeedCount).c_str(), nullptr);
  if (v > 0) return v;
  uint32_t fixed = 0;
  std::memcpy(&fixed, field::fld_get(lot, kLotFixedSeedCount, 4), 4);
  return fixed;
}

double seed_count(MMD* lot) {
  if (!lot || !is_lot(lot)) return 0;
  const double own = own_seed_count(lot);
  if (own > 0) return own;
  const uint64_t parent = field::fld_get_rel(lot, kRelParent, 1);
  if (!parent) return 0;
  Record p(parent, nullptr);
  return p.get() && is_lot(p.get()) ? own_seed_count(p.get()) : 0;
}

// The factors with a package that weighs what `pack_text` says.
Factors with_pack(Factors f, const char* pack_text) {
  f.pack_pounds = 0;
  if (pack_text) {
    const auto pounds = units::pack_pounds(units::parse_pack(pack_text), f);
    if (pounds) f.pack_pounds = *pounds;
  }
  return f;
}

Factors factors(MMD* record, const char* pack_text) {
  Factors f;
  f.lbs_per_kg = sqty_lbs_per_kg();
  f.seeds_per_lb = seed_count(record);
  return with_pack(f, pack_text);
}

char letter(const char* unit) { return units::unit_letter(unit ? unit : ""); }

bool convert_with(double& q, char from, char to, MMD* record, const char* from_pack, const char* to_pack) {
  if (from == to) return true;
  // The package of each side weighs what its own text says.
  const Factors a = factors(record, from_pack), b = with_pack(a, to_pack);
  const auto pa = units::pounds_per(from, a), pb = units::pounds_per(to, b);
  if (!pa || !pb) return false;
  q = q * *pa / *pb;
  return true;
}

int64_t rounded(double v) { return int64_t(std::llround(v)); }

char stock_unit(MMD* record) {
  if (!record) return 0;
  return letter(element(record, is_lot(record) ? kLotUnit : kItemUnit).c_str());
}

}  // namespace

double sqty_lbs_per_kg() {
  static double value = 0;
  static std::once_flag once;
  std::call_once(once, [] {
    char text[64] = {};
    userdefs::usr_setting_max(nullptr, -1, "POUNDS PER KILOGRAM", text, sizeof text - 1);
    const double v = std::strtod(text, nullptr);
    value = v > 0 && std::isfinite(v) ? v : units::kDefaultLbsPerKg;
  });
  return value;
}

int16_t sqty_convert(double* quantity, const char* from, const char* to, uint64_t id, MMD* record,
                     const char* pack_text) {
  if (!quantity) return 0;
  Record r(id, record);
  double q = *quantity;
  if (!convert_with(q, letter(from), letter(to), r.get(), pack_text, pack_text)) return 0;
  *quantity = q;
  return 1;
}

int16_t sqty_convert_fixed(int64_t* quantity, const char* from, const char* to, uint64_t id, MMD* record,
                           const char* from_pack, const char* to_pack) {
  if (!quantity) return 0;
  Record r(id, record);
  double q = double(*quantity);
  if (!convert_with(q, letter(from), letter(to), r.get(), from_pack, to_pack)) return 0;
  *quantity = rounded(q);
  return 1;
}

int16_t sqty_to_stock(double* quantity, double* unit_cost, const char* unit, uint64_t id, MMD* record,
                      const char* pack_text) {
  Record r(id, record);
  double one = 1;
  if (!convert_with(one, letter(unit), stock_unit(r.get()), r.get(), pack_text, pack_text) || one == 0) return 0;
  if (quantity) *quantity *= one;
  if (unit_cost) *unit_cost /= one;
  return 1;
}

int16_t sqty_to_stock_fixed(int64_t* quantity, const char* unit, uint64_t id, MMD* record, const char* pack_text) {
  if (!quantity) return 0;
  Record r(id, record);
  double q = double(*quantity);
  if (!convert_with(q, letter(unit), stock_unit(r.get()), r.get(), pack_text, pack_text)) return 0;
  *quantity = rounded(q);
  return 1;
}

// Reads the text; `out` (room for 200 bytes) gets its canonical quantity and
// unit, *quantity the quantity and *count the "n/" count when the text has
// them. 1 when the text has a quantity. A text without a unit word keeps the
// quantity alone (its unit is the caller's `unit`).
int16_t sqty_parse_pack(const char*, const char* text, MMD*, double* quantity, int32_t* count, char* out) {
  const units::Pack p = units::parse_pack(text ? text : "");
  if (out) {
    const size_t n = std::min(p.quantity_unit.size(), kTextMax);
    std::memcpy(out, p.quantity_unit.data(), n);
    out[n] = '\0';
  }
  if (p.has_quantity && quantity) *quantity = p.quantity;
  if (p.count && count) *count = p.count;
  return p.has_quantity ? 1 : 0;
}

// The container words of the text, at most `max` characters.
char* sqty_pack_text(const char* text, char* out, uint16_t max) {
  if (!out) return out;
  const std::string c = units::parse_pack(text ? text : "").containers;
  const size_t n = std::min<size_t>(c.size(), max);
  std::memcpy(out, c.data(), n);
  out[n] = '\0';
  return out;
}

// The weight in pounds of one package of the text; 0 and nothing stored
// when it has none.
int16_t sqty_pack_pounds(const char* pack_text, uint64_t id, MMD* record, double* pounds) {
  Record r(id, record);
  Factors f = factors(r.get(), nullptr);
  const auto w = units::pack_pounds(units::parse_pack(pack_text ? pack_text : ""), f);
  if (!w) return 0;
  if (pounds) *pounds = *w;
  return 1;
}

}  // namespace seedsales

namespace seedsales {
namespace {

constexpr int16_t kItemOnHand = -16;
constexpr uint16_t kSinvQuantities = 201;

// The three quantities committed against the item in its unit (seed items
// library), 0 each while that cannot be reached.
double committed_total(uint64_t item, MMD* record) {
  static late::Import<int16_t(uint64_t, MMD*, const char*, double*, double*)> imp("seeditems", kSinvQuantities,
                                                                                 "sinv_quantities");
  double c[3] = {}, expected = 0;
  const std::string unit = element(record, kItemUnit);
  if (auto* f = imp.target()) f(item, record, unit.c_str(), c, &expected);
  else imp.record({std::to_string(item), unit});
  return c[0] + c[1] + c[2];
}

}  // namespace

// The same for every dealer: the item's quantity on hand less what is
// committed against it; 0 when the item cannot be read.
double sqty_dealer_available(PWS*, uint16_t database, uint64_t item, uint64_t) {
  MMD* r = item ? record::rec_read(database, item) : nullptr;
  if (!r) return 0;
  int64_t on_hand = 0;
  std::memcpy(&on_hand, field::fld_get(r, kItemOnHand, 8), 8);
  const double available = double(on_hand) / 10000.0 - committed_total(item, r);
  nucleus::fremod(r);
  return available;
}

}  // namespace seedsales
