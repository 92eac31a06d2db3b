// The pure-live-seed factor and conversions, unit bits and seed counts.
#include <cmath>
#include <limits>
#include <seedstock/rules.h>
#include "string_exports.h"

namespace seedstock::rules {
namespace {

// Works out which fraction of a lot is pure live seed, converts quantities with it, and translates
// unit bits and seed counts. pls_factor yields the fraction, factor_units turns it into whole
// ten-thousandths, and the two conversions multiply or divide by that integer in 128 bits. Unit
// letters and seed counts stand apart from this path.
double germination(const LabFigures& f) {
  return f.germ1 != 0 ? f.germ1 / 10000 + f.germ2 / 10000 + f.germ3 / 10000 : f.germ_total / 10000;
}

// n / d rounded half away from zero, saturating at the 64-bit range.
std::optional<int64_t> divide_rounded(__int128 n, __int128 d) {
  if (d == 0) return std::nullopt;
  const bool negative = (n < 0) != (d < 0);
  const __int128 an = n < 0 ? -n : n, ad = d < 0 ? -d : d;
  // Adding half the divisor before the truncating division rounds: for -5 * 3333 / 10000, (16665 +
  // 5000) / 10000 is 2, and the sign then gives -2.
  __int128 q = (an + ad / 2) / ad;
  if (negative) q = -q;
  if (q > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (q < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(q);
}

// The number a seed-count text holds, none when it holds no positive number.
std::optional<double> count_of(std::string_view text) {
  const std::string t(text);
  const double v = string::str_to_double(t.c_str());
  if (!(v > 0) || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

double pls_factor(const LabFigures& lot, const LabFigures* parent) {
  double f = lot.pls / 10000;
  // With a parent, a lot factor of 0 or exactly 1 counts as not set. If the parent has none
  // either, f is 0 and germination times purity decides.
  if ((f == 0 || f == 1) && parent) f = parent->pls / 10000;
  if (f != 0) return f;
  double g = germination(lot);
  if (g == 0 && parent) {
    if (parent->pls != 0) return parent->pls / 10000;
    g = germination(*parent);
  }
  // A missing figure counts as 1, so a lot without figures gets factor 1 rather than 0.
  if (g == 0) g = 1;
  double p = lot.purity / 10000;
  if (p == 0 && parent) p = parent->purity / 10000;
  if (p == 0) p = 1;
  return g * p;
}

int64_t factor_units(double factor) {
  const double r = factor * 10000 + 0.5;
  // Casting a double outside the 64-bit range is undefined, so such values become 0, which the
  // conversions answer with nullopt.
  if (!std::isfinite(r) || r >= 9.2e18 || r <= -9.2e18) return 0;
  return int64_t(r);
}

std::optional<int64_t> purelive_to_bulk(int64_t q, int64_t r) {
  if (r == 0) return std::nullopt;
  return divide_rounded(__int128(q) * 10000, r);
}

std::optional<int64_t> bulk_to_purelive(int64_t q, int64_t r) {
  if (r == 0) return std::nullopt;
  return divide_rounded(__int128(q) * r, 10000);
}

// Exactly one bit names a unit; 0 and combinations such as 3 fall through to pounds, 'L'.
char unit_of_bits(int32_t bits) {
  switch (bits) {
    case 1: return 'K';
    case 2: return 'G';
    case 4: return 'O';
    case 8: return 'S';
    case 16: return 'M';
    case 32: return 'X';
    case 64: return 'C';
    case 128: return 'E';
    case 256: return 'U';
    case 512: return 'B';
    case 1024: return 'A';
    case 2048: return 'Z';
  }
  return 'L';
}

std::string seedcount_to_display(std::string_view text, int mode, double lbs_per_kg) {
  const auto v = count_of(text);
  if (mode == 0 || !v || !(lbs_per_kg > 0)) return std::string(text);
  const double b = *v / (1 / lbs_per_kg);
  char out[400];
  if (mode == 1) {
    // Below 0.00005 the text would take the exponent form.
    const double grams = 1000000 / b;
    string::str_from_double(grams < 0.00005 ? 0 : grams, out, 199);
    string::str_to_fixed(out, 4);
    string::str_from_fixed(out, 4);
  } else {
    string::str_from_double_int(b, out, 199);
  }
  return out;
}

std::string seedcount_to_store(std::string_view text, int mode, double lbs_per_kg) {
  const auto count = count_of(text);
  if (mode == 0 || !count || !(lbs_per_kg > 0)) return std::string(text);
  double v = *count;
  // Mode 1 texts hold grams per 1000000 / count, so the same reciprocal turns them back before the
  // weight unit changes.
  if (mode == 1) v = 1000000 / v;
  v = v / lbs_per_kg;
  char out[400];
  string::str_from_double_int(v, out, 199);
  return out;
}

}  // namespace seedstock::rules
