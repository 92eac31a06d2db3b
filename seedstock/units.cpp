// Seed units and pure-live-seed conversions.
#include <atomic>
#include <cstring>
#include <string>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include "internal.h"
#include "seedsales_exports.h"
#include "seedstock_exports.h"

namespace seedstock {
namespace {

// The lot handed in, or the lot of the id read for the scope.
class LotArg {
 public:
  // A given record stays the caller's, and id 0 is then passed to the read. A record read here
  // lives only as long as this object, so the pointer from get() must not outlive it.
  LotArg(uint64_t id, MMD* given) : given_(given), read_(record::read_owned(0, given ? 0 : id)) {}
  MMD* get() const { return given_ ? given_ : read_.get(); }

 private:
  MMD* given_;
  record::Owned read_;
};

// The factor GetLotPLS gives, or `none` when it stores nothing.
double lot_pls(uint64_t id, MMD* rec, double none) {
  // GetLotPLS leaves f alone when the record is not a lot, which is how `none` reaches the caller.
  double f = none;
  GetLotPLS(id, rec, &f);
  return f;
}

// GBL.seed_count_factor, else GBL.lbs_per_kg, read once per process (by the
// seed sales library) and kept there.
double seed_count_factor() {
  GBL* g = gbl();
  if (!g) return seedsales::sqty_lbs_per_kg();
  // Zero counts as not set, here and in lbs_per_kg below, which is filled at its first use.
  const double factor = std::atomic_ref<double>(g->seed_count_factor).load();
  if (factor != 0) return factor;
  std::atomic_ref<double> lbs(g->lbs_per_kg);
  if (lbs.load() == 0) lbs.store(seedsales::sqty_lbs_per_kg());
  return lbs.load();
}

std::string fixed_text(int64_t v) { return std::to_string(v); }

// Packages and pounds differ in the target unit, "U" or "L", and in which of the last two
// arguments carries the pack text. A lot that cannot be read gives "0".
char* lot_value(uint64_t id, char* out, int32_t length, bool pounds) {
  ensure_state();
  if (!out || length <= 0) return out;
  int64_t value = 0;
  const auto lot = record::read_owned(0, id);
  if (lot) {
    std::string unit = text(lot.get(), lot::kUnit).substr(0, 9);
    if (unit.empty()) unit = "L";
    value = fixed_quantity(lot.get(), lot::kFixedQuantity);
    const std::string pack = text(lot.get(), lot::kPackage);
    seedsales::sqty_convert_fixed(&value, unit.c_str(), pounds ? "L" : "U", id, lot.get(),
                                  pounds ? pack.c_str() : "", pounds ? "" : pack.c_str());
  }
  copy_out(out, size_t(length), fixed_text(value));
  return out;
}

}  // namespace

// The factor is 1 without id and record, or when the id cannot be read. A record that is not a lot
// stores nothing, so the caller must set *out beforehand.
void GetLotPLS(uint64_t id, MMD* rec, double* out) {
  ensure_state();
  if (!out) return;
  if (!rec && !id) {
    *out = 1;
    return;
  }
  LotArg lot(id, rec);
  if (!lot.get()) {
    *out = 1;
    return;
  }
  PWS* p = current_pws();
  if (!is_lot(p ? p->database : 0, lot.get())) return;
  LotView view(lot.get());
  // Held in a local so that the pointer given to pls_factor stays good for the call; a lot without
  // a parent passes null instead.
  const rules::LabFigures parent = view.parent_figures();
  *out = rules::pls_factor(view.figures(), view.parent() ? &parent : nullptr);
}

int64_t PureliveToBulk(uint64_t id, MMD* rec, int64_t* quantity, int64_t* factor) {
  ensure_state();
  if (!quantity) return 0;
  // The factor comes in ten-thousandths, so 8500 means 0.85; null or 0 takes the lot's own, or 1
  // if the record is not a lot.
  const double f = factor && *factor ? double(*factor) / 10000 : lot_pls(id, rec, 1);
  const auto q = rules::purelive_to_bulk(*quantity, rules::factor_units(f));
  // Without a result *quantity keeps its old value, so a returned 0 does not mean that the
  // quantity became 0.
  if (!q) return 0;
  *quantity = *q;
  return *q;
}

int64_t BulkToPurelive(uint64_t id, MMD* rec, int64_t* quantity, int64_t* factor) {
  ensure_state();
  if (!quantity) return 0;
  const double f = factor && *factor ? double(*factor) / 10000 : lot_pls(id, rec, 1);
  const auto q = rules::bulk_to_purelive(*quantity, rules::factor_units(f));
  if (!q) return 0;
  *quantity = *q;
  return *q;
}

// Here the factor is a plain fraction, 0 asking for the lot's. Quantity and price move opposite
// ways to keep their product: at 0.8, 80 at 2.00 becomes 100 at 1.60, both 160.
void PureliveToBulkf(uint64_t id, MMD* rec, double* quantity, double* price, double factor) {
  ensure_state();
  if (factor == 0) factor = lot_pls(id, rec, 0);
  // A factor still 0 after asking the lot would divide by zero, and 1 changes nothing.
  if (factor == 0 || factor == 1) return;
  if (quantity && *quantity != 0) *quantity /= factor;
  if (price && *price != 0) *price *= factor;
}

// The reverse of PureliveToBulkf: at 0.8, 100 at 1.60 becomes 80 at 2.00.
void BulkToPurelivef(uint64_t id, MMD* rec, double* quantity, double* price, double factor) {
  ensure_state();
  if (factor == 0) factor = lot_pls(id, rec, 0);
  if (factor == 0 || factor == 1) return;
  if (quantity && *quantity != 0) *quantity *= factor;
  if (price && *price != 0) *price /= factor;
}

// `out` needs room for two characters, the unit letter and the NUL.
char* cvtuom(int32_t bits, char* out) {
  ensure_state();
  if (!out) return out;
  out[0] = rules::unit_of_bits(bits);
  out[1] = '\0';
  return out;
}

char* LotPackages(uint64_t id, char* out, int32_t length) { return lot_value(id, out, length, false); }
char* LotPounds(uint64_t id, char* out, int32_t length) { return lot_value(id, out, length, true); }

// Rewrites the text in its own buffer of `length` bytes. Mode 0, also assumed without a GBL, and
// an empty text return before the factor is looked up.
char* SeedcountToDisplay(char* text, int32_t length) {
  ensure_state();
  if (!text || length <= 0) return text;
  GBL* g = gbl();
  const int mode = g ? g->seed_count_mode : 0;
  if (mode == 0 || !text[0]) return text;
  copy_out(text, size_t(length), rules::seedcount_to_display(text, mode, seed_count_factor()));
  return text;
}

// Takes the same mode and factor as SeedcountToDisplay, so both must run under one setting for a
// value to come back as it was.
char* SeedcountToStore(char* text, int32_t length) {
  ensure_state();
  if (!text || length <= 0) return text;
  GBL* g = gbl();
  const int mode = g ? g->seed_count_mode : 0;
  if (mode == 0 || !text[0]) return text;
  copy_out(text, size_t(length), rules::seedcount_to_store(text, mode, seed_count_factor()));
  return text;
}

void GetSalesAllocation(int32_t, int32_t, int32_t, int32_t) {}

}  // namespace seedstock
