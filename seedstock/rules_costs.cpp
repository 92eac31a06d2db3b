// The pure cost rules: bucket shares and a movement's re-averaging.
#include <seedstock/costs.h>

#include <cmath>
#include <string>
#include "string_exports.h"

namespace seedstock::costs {
namespace {

// Splits an entry's cost over buckets and works out how a movement changes a lot's cost per unit.
// item_bucket picks a bucket from an item's codes, set_shares turns bucket amounts into fractions,
// and revalue combines those fractions with the lot's present costs. revalue updates the running
// totals in the cost_entry but only reports changes to the lot, as flags and values scaled by
// 10000, in a Revaluation. Shares must be set before revalue runs, since it reads them for each
// bucket.
constexpr double kTiny = 1e-11, kLeastQuantity = 0.0001, kRestLimit = 0.0003;

double zero_if_tiny(double v, double limit) { return std::fabs(v) < limit ? 0 : v; }
// Stored costs are whole ten-thousandths, rounded half away from zero: 1.23456 becomes 12346.
int64_t scaled(double v) { return int64_t(std::round(v * 10000.0)); }
double safe_div(double a, double b) { return b == 0 ? 0 : a / b; }

}  // namespace

int item_bucket(const char* codes) {
  if (!codes) return kBase;
  // The order of the tests settles mixed codes: a list with both PAK and TST gives 9.
  if (string::str_list_has(codes, "PAK")) return 9;
  if (string::str_list_has(codes, "CHM,TRT")) return 6;
  if (string::str_list_has(codes, "TST")) return 8;
  return kBase;
}

void set_shares(cost_entry& e) {
  double total = 0;
  for (double b : e.bucket) total += b;
  total = zero_if_tiny(total, kTiny);
  double rest_total = total;
  e.share[kDeduction] = 0;
  if (e.bucket[kDeduction] != 0) {
    // The other shares are fractions of the cost before the deduction. With amounts of 60 and 40
    // and a deduction of -10, rest_total is 100, the 40 gets 0.4 and the deduction -0.1.
    rest_total = total - e.bucket[kDeduction];
    // Only a deduction: no share to take it from.
    e.share[kDeduction] = safe_div(e.bucket[kDeduction], rest_total);
  }
  double rest = 1;
  if (rest_total != 0) {
    // Starts at 1 because the base bucket is not computed from its own amount; it receives what
    // the others leave over, so rounding differences end up there.
    for (int k = 1; k < kBuckets; ++k)
      if (k != kDeduction && e.bucket[k] != 0) {
        e.share[k] = e.bucket[k] / rest_total;
        rest -= e.share[k];
      }
  }
  if (std::fabs(rest) <= kTiny) return;
  // Nothing was taken from the whole, for instance because the amounts cancel to a total of 0, so
  // the base bucket carries the full cost.
  if (rest == 1) {
    for (int k = 0; k < kBuckets; ++k)
      if (k != kDeduction) e.share[k] = 0;
    e.share[kBase] = 1;
  } else {
    e.share[kBase] = rest;
  }
}

bool Revaluation::changed() const {
  for (bool s : store_bucket)
    if (s) return true;
  return add_other_line || store_unit_cost;
}

Revaluation revalue(uint32_t flags, cost_entry& e, const LotCosts& lot, double standard) {
  Revaluation r;
  const bool cost_only = flags & kCostOnly;
  // Returns before any cost is touched, so changed() is false for such a result.
  if (flags & kQuantityOnly) {
    if (!cost_only) e.on_hand += e.moved_quantity;
    return r;
  }
  if (standard != 0) {
    e.moved_unit_cost = standard;
    for (double& m : e.moved_cost) m = 0;
    e.moved_cost[kBase] = 1;
  }
  const double c0 = lot.unit_cost;
  // A movement without a cost of its own is valued at the lot's present unit cost.
  const double w = e.moved_unit_cost != 0 ? e.moved_unit_cost : c0;
  double spread = w;  // grows by U bucket by bucket with 0x10000 and 0x100
  const double on_hand = e.on_hand, moved = e.moved_quantity;
  // Quantities under 0.0001 count as none, which keeps the divisions below from blowing up on a
  // rounding remainder.
  const double q = zero_if_tiny(cost_only ? on_hand : on_hand + moved, kLeastQuantity);
  double current[kLotBuckets];
  for (int k = 0; k < kLotBuckets; ++k) current[k] = lot.bucket[k];
  double c = 0;
  auto write = [&](int k, double u, double n) {
    // The sum c is built from rounded values, so the unit cost agrees with the buckets as stored:
    // 1.23456 adds 1.2346.
    const int64_t v = n == 0 ? 0 : scaled(n);
    if (u - n > 0 || u - n < -kTiny) {
      r.store_bucket[k] = true;
      r.bucket[k] = v;
      current[k] = v / 10000.0;
    }
    c += v / 10000.0;
  };

  for (int k = 0; k < kLotBuckets; ++k) {
    const double b = e.bucket[k], m = e.moved_cost[k], s = e.share[k], u = lot.bucket[k];
    const bool left = (s == 0 && cost_only) || (s != 0 && m == 0 && u == 0 && (b == 0 || cost_only));
    if (left) {
      const double held = on_hand > 0 ? on_hand : q;
      if (held == 0 || b / held != 0)
        c += u;
      else if (u != 0 && !cost_only) {
        write(k, u, 0);
        e.bucket[k] = zero_if_tiny(b + m, kTiny);
      }
      continue;
    }
    double n;
    if (flags & kSpreadByShares) {
      // In a cost-only run the order of buckets matters. With w = 10, a share of 0.5 and u = 2,
      // this bucket becomes 7 and the next one takes its share of 12.
      n = s * spread;
      if (cost_only) {
        n += u;
        if (s != 0) spread += u;
      }
    } else if ((flags & kEmptyLotShares) && on_hand == 0) {
      n = safe_div(b, q) + s * w;
      if (n == 0) n = u;
    } else if (!cost_only) {
      // The usual case is the average in the last branch: 100 held plus 50 moved over 15 units
      // gives 10. With no quantity left there is nothing to divide by, so the old cost or a share
      // of w stands in.
      if (q == 0)
        n = (w == 0 || s == 0) ? u : s * w;
      else if (b + m == 0 || std::fabs(b + m) < kTiny)
        n = (on_hand == 0 && moved > 0) ? 0 : u;
      else
        n = (b + m) / q;
    } else {
      n = safe_div(b + m, q);
      if (n != 0 && std::fabs(n) < kTiny) n = 0;
      if (q == 0 || (n == 0 && b == 0)) {
        const double q2 = zero_if_tiny(on_hand + moved, kLeastQuantity);
        if (q2 != 0)
          n = b + m == 0 ? s * w : (b + m) / q2;
        else
          n = b + m == 0 ? u : s * w + u;
      }
    }
    write(k, u, n);
    // The entry keeps the amount for the whole quantity, while write() above dealt with the cost
    // per unit.
    e.bucket[k] = zero_if_tiny(b + m, kTiny);
  }

  // Bucket 13: the other-cost lines.
  const double a = moved == 0 ? 0 : e.moved_cost[kBuckets - 1];
  if (lot.other_total != 0 || a != 0) {
    if (a != 0) {
      r.add_other_line = true;
      // The line is stored with its sign turned, matching the subtraction below: with other_total
      // 3 and a = 1, the line is -10000 and c gains 2.
      r.other_line = scaled(-a);
    }
    c += lot.other_total - a;
  }

  double unit_cost = c0;
  if (c != c0) {
    r.store_unit_cost = true;
    r.unit_cost = scaled(c);
    unit_cost = c;
  }
  // Both costs must be nonzero for a ratio. A change from 2 to 25 gives 12.5 and is flagged.
  if (c != 0 && c0 != 0) {
    const double ratio = std::fabs(c / c0);
    r.unusual = ratio > 10 || ratio < 0.1;
  }

  if (!cost_only) {
    e.on_hand = zero_if_tiny(e.on_hand, kLeastQuantity);
    const double rest = w - c;
    // Rounding each bucket can leave the sum a little off w. A gap under 0.0003 is put into one
    // bucket and the unit cost alike, so the two still agree; this may overwrite a value set in
    // the loop.
    if (rest != 0 && rest > -kRestLimit && rest < kRestLimit) {
      const int k = current[kSecond] != 0 ? kSecond : kBase;
      r.store_bucket[k] = true;
      r.bucket[k] = scaled(current[k] + rest);
      r.store_unit_cost = true;
      r.unit_cost = scaled(unit_cost + rest);
    }
    e.on_hand += moved;
  }
  return r;
}

}  // namespace seedstock::costs
