// seedinvmod: one movement of seed into or out of a lot and its item;
// AdjLotQty: the lot's package rows following its quantity.
#include <seedstock/costs.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>
#include <nucleus/nucleus.h>
#include <nucleus/late.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <store/buffer.h>
#include <win/kernel.h>
#include <zan/messages.h>
#include "field_exports.h"
#include "internal.h"
#include "record_exports.h"
#include "seeditems_exports.h"
#include "seedsales_exports.h"
#include "seedstock_exports.h"
#include "string_exports.h"

namespace seedstock {
namespace {

using costs::kBuckets;
using costs::kLotBuckets;

// Moves a quantity of seed and its cost into or out of a lot and its item. seedinvmod locks the
// lot, applies the costs that costs::revalue works out, then locks the item or its base item,
// converts the quantity to that item's unit and changes both quantities. The lot then closes or
// reopens and AdjLotQty shifts its package rows, all in memory, before the item and after it the
// lot are written. A quantity that does not fit returns before either write.
constexpr uint64_t kLockWaitMs = 10000;
// NormalizeHowpak writes back up to 200 bytes in place, so kPackRoom must not be smaller than its
// kHowpakRoom.
constexpr size_t kPackRoom = 200, kCodesMax = 100;
// A smaller quantity counts as none in step 9, where it would be the divisor of a unit cost.
constexpr double kLeastQuantity = 0.0001;

uint16_t current_database() {
  PWS* p = current_pws();
  return p ? p->database : 0;
}

// Zero becomes an empty text, so a cost of nothing is put as an empty field and not as "0".
std::string whole(int64_t v) { return v == 0 ? std::string() : std::to_string(v); }

// Gives at least one piece, and keeps empty ones: "a::b" gives "a", "" and "b", and an empty text
// gives one empty piece.
std::vector<std::string> pieces(const std::string& t) {
  std::vector<std::string> out(1);
  for (char c : t)
    if (c == ':')
      out.emplace_back();
    else
      out.back() += c;
  return out;
}

// The movement's package text: the argument, its empty first and second
// pieces taken from the entry's text.
std::string movement_package(const char* package, const char* entry_text) {
  if (!package) return entry_text;
  std::string p = package;
  if (!*entry_text) return p;
  std::vector<std::string> mine = pieces(p), theirs = pieces(entry_text);
  bool changed = false;
  // With package ":BAG" and entry text "50:TOTE:X" the result is "50:BAG": only the empty first
  // piece is filled, and the entry's third is not looked at.
  for (size_t i = 0; i < 2; ++i) {
    if (i >= theirs.size() || theirs[i].empty()) continue;
    // A package with one piece grows here: "A" with entry text "B:C" becomes "A:C".
    if (mine.size() <= i) mine.resize(i + 1);
    if (mine[i].empty()) {
      mine[i] = theirs[i];
      changed = true;
    }
  }
  if (!changed) return p;
  std::string out = mine[0];
  for (size_t i = 1; i < mine.size(); ++i) out += ":" + mine[i];
  return out;
}

std::string display_name(uint64_t item, uint64_t lot) {
  char text[100] = {};
  // Copies are passed because the call takes pointers; the caller's ids cannot change through
  // them.
  uint64_t i = item, l = lot;
  dspsedinventory(&i, &l, text);
  return text;
}

costs::LotCosts lot_costs(MMD* lot) {
  costs::LotCosts c;
  c.unit_cost = decimal(lot, lot::kUnitCost);
  for (int k = 0; k < kLotBuckets; ++k) c.bucket[k] = decimal(lot, costs::kBucketField[k]);
  // The lines hold ten-thousandths, divided once after the sum: "12500" and "2500" make 1.5.
  for (const std::string& line : list(lot, lot::kOtherCosts)) c.other_total += std::strtod(line.c_str(), nullptr);
  c.other_total /= 10000.0;
  return c;
}

void apply(MMD* lot, const costs::Revaluation& r, const char* description) {
  for (int k = 0; k < kLotBuckets; ++k)
    if (r.store_bucket[k]) field::fld_put(lot, costs::kBucketField[k], 1, whole(r.bucket[k]).c_str());
  if (r.add_other_line) {
    // Amounts and names are two parallel lists, so both get their new first line together; a null
    // description still puts an empty name.
    field::fld_add_before(lot, lot::kOtherCosts, 1, std::to_string(r.other_line).c_str());
    field::fld_add_before(lot, lot::kOtherCostNames, 1, description ? description : "");
  }
  if (r.store_unit_cost) field::fld_put(lot, lot::kUnitCost, 1, whole(r.unit_cost).c_str());
}

// old + q x 10,000 (halves away from zero) in a fixed quantity; false when
// the result does not fit.
bool add_fixed(int64_t old, double q, int64_t* out) {
  const double scaled = q * 10000.0;
  // The bound lies just under the largest int64_t, which keeps the cast below defined; NaN and
  // infinity are refused too.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18) return false;
  // Adding in 128 bits lets the range test see a sum that would overflow 64. A scaled 2.5 counts
  // as 3, and -2.5 as -3.
  const __int128 sum = __int128(old) + __int128(int64_t(scaled + (scaled > 0 ? 0.5 : scaled < 0 ? -0.5 : 0)));
  if (sum > INT64_MAX || sum < INT64_MIN) return false;
  *out = int64_t(sum);
  return true;
}

void put_fixed(MMD* r, int16_t end, int64_t v) { field::fld_put_bytes(r, end, 8, &v, 8); }

// Returns whether the list changed, which seedinvmod uses to decide if the lot must be written.
bool edit_codes(MMD* r, int16_t field, const char* code, bool add) {
  char codes[kCodesMax + 101] = {};
  copy_out(codes, kCodesMax + 1, text(r, field));
  const int16_t changed = add ? string::str_list_add(codes, code, kCodesMax) : string::str_list_remove(codes, code);
  if (changed) field::fld_put(r, field, 1, codes);
  return changed != 0;
}

uint64_t rel_at(MMD* r, int16_t rel, uint16_t e) { return field::fld_get_rel(r, rel, e); }

// Step 12 for a lot that stays open: out of "DRM", in the item's lot list
// (empty entries after the first dropped; put first when missing).
void keep_listed(MMD* item, uint64_t lot_id) {
  for (uint16_t e = 1; e <= field::fld_count_rels(item, item::kRelLots);) {
    const uint64_t id = rel_at(item, item::kRelLots, e);
    if (id == lot_id) return;
    // After a delete the next entry has moved to e, so e stays. Looking for 7 in 0, 0, 7: the
    // first 0 is kept, the second dropped, then 7 is found at 2.
    if (id == 0 && e > 1)
      field::fld_del_rel(item, item::kRelLots, e);
    else
      ++e;
  }
  field::fld_rel_add_before(item, item::kRelLots, 1, uint32_t(lot_id), uint32_t(lot_id >> 32));
}

// Runs from the end so that a delete does not shift entries still to be checked; duplicates of the
// lot go too.
void drop_listed(MMD* item, uint64_t lot_id) {
  for (uint16_t e = field::fld_count_rels(item, item::kRelLots); e >= 1; --e)
    if (rel_at(item, item::kRelLots, e) == lot_id) field::fld_del_rel(item, item::kRelLots, e);
}

}  // namespace

// Only a locked record is retried, about every millisecond for up to 10 seconds; any other error
// gives null at once. The caller must end with rec_write_release or fremod on the record it gets.
MMD* read_locked_waiting(uint16_t database, uint64_t id, uint16_t file) {
  if (!id || !file) return nullptr;
  const uint64_t start = win::GetTickCount64();
  for (;;) {
    MMD* r = record::rec_read_file_lock(database, id, file);
    if (r || record::rec_last_error() != store::ERR_LOCKED) return r;
    if (win::GetTickCount64() - start >= kLockWaitMs) return nullptr;
    win::Sleep(1);
  }
}

// Returns what the item's write returns, and 0 when no item was written, even if the lot's costs
// were. The entry is also an output: its on-hand quantity, buckets and moved quantity can change
// here.
uint64_t seedinvmod(uint32_t flags, uint64_t* item_id, uint64_t* lot_id, cost_entry* e, const char* description,
                    const char* unit, const char* package) {
  ensure_state();
  if (!e) return 0;
  const std::shared_ptr<const Settings> set = settings();
  const uint16_t db = current_database();
  const uint64_t item_given = item_id ? *item_id : 0, lot_given = lot_id ? *lot_id : 0;
  const std::string pack = movement_package(package, e->text);
  // The lot may be null only when an item id was given, since its relation is read only without
  // one.
  auto name = [&](MMD* lot) { return display_name(item_given ? item_given : relation(lot, lot::kRelItem), lot_given); };

  MMD* lot = nullptr;
  if (lot_given) {
    lot = read_locked_waiting(db, lot_given, lot_file(db));
    if (!lot) {
      late::message(zan::MSG_IMPORTANT,
                    ("Lot " + display_name(item_given, lot_given) + " is in use or cannot be read - nothing was moved")
                        .c_str());
      return 0;
    }
  }
  if (set->farlowen) {
    double moved = 0;
    // The sum decides, so moved costs of 5 and -5 also make this a quantity-only movement.
    for (double m : e->moved_cost) moved += m;
    if (moved == 0) flags |= costs::kQuantityOnly;
  }
  const bool quantity_only = flags & costs::kQuantityOnly, cost_only = flags & costs::kCostOnly;

  // Steps 3 to 7: the lot's costs.
  bool lot_changed = false;
  if (lot) {
    double standard = 0;
    if (!quantity_only && item_given) {
      // This lock is let go at once, because step 8 locks the item again and may go on to its base
      // item. If the read fails, the standard cost stays 0.
      if (MMD* it = read_locked_waiting(db, item_given, item_file(db))) {
        GetStandardCost(it, lot, &standard);
        nucleus::fremod(it);
      }
    }
    const costs::Revaluation r = costs::revalue(flags, *e, lot_costs(lot), standard);
    apply(lot, r, description);
    lot_changed = r.changed();
    if (r.unusual)
      late::message(zan::MSG_IMPORTANT,
                    ("Lot " + name(lot) + " unit cost was adjusted to an unusual amount")
                        .c_str());
  } else if (!cost_only) {
    // Step 9 relies on this having run: it takes the moved quantity off again to find the stock
    // before the movement.
    e->on_hand += e->moved_quantity;
  }

  // Step 8: the item that carries the stock.
  MMD* item = item_given ? read_locked_waiting(db, item_given, item_file(db)) : nullptr;
  if (item_given && !item)
    late::message(zan::MSG_IMPORTANT,
                  ("Item " + display_name(item_given, 0) + " is in use or cannot be read - no quantity was moved").c_str());
  if (item) {
    const uint64_t base = relation(item, item::kRelBaseItem);
    if (base && base != item_given) {
      // The given item is freed only once the base item is in hand; if that cannot be read, the
      // given item carries the stock.
      if (MMD* b = read_locked_waiting(db, base, item_file(db))) {
        nucleus::fremod(item);
        item = b;
      }
    }
  }
  uint64_t written = 0;
  if (item) {
    const uint64_t item_record = store::header(item)->id;
    std::string stock_unit = text(item, item::kUnit);
    if (stock_unit.empty()) stock_unit = "L";
    std::string moved_unit = e->unit[0] ? e->unit : unit ? unit : "";
    std::string conversion = pack;
    // The movement's own package serves only when both units agree and are neither "U" nor "E";
    // otherwise the item's second package text is used, or its first when that is empty.
    if (moved_unit != stock_unit || moved_unit == "U" || moved_unit == "E") {
      conversion = text(item, item::kPackage2);
      if (conversion.empty()) conversion = text(item, item::kPackage1);
    }
    // From here the item moves by the converted quantity, while the lot moves by the quantity as
    // entered.
    double converted = e->moved_quantity;
    seedsales::sqty_convert(&converted, moved_unit.c_str(), stock_unit.c_str(), lot ? lot_given : item_record,
                            lot ? lot : item, conversion.c_str());

    // Step 9: an item without a lot has one cost.
    double n = 0;
    if (!lot) {
      double old_total = 0, moved_total = 0;
      for (int k = 0; k < kBuckets; ++k) {
        old_total += e->bucket[k];
        moved_total += e->moved_cost[k];
        e->bucket[k] += e->moved_cost[k];
      }
      const double before = cost_only ? e->on_hand : e->on_hand - e->moved_quantity;  // on_hand has moved
      const double q = before + (cost_only ? 0 : converted);
      // Buckets of 100 plus a moved cost of 50, with 10 on hand and 5 coming in, give 150 / 15 =
      // 10. With next to no quantity the item's stored unit cost stands in, and a standard cost
      // other than 0 replaces either result.
      n = std::fabs(q) < kLeastQuantity ? decimal(item, item::kUnitCost) : (old_total + moved_total) / q;
      if (n == 0) n = e->moved_unit_cost;
      double standard = 0;
      if (GetStandardCost(item, nullptr, &standard) && standard != 0) n = standard;
    }
    // Step 10: non-depleting items move no quantity.
    double lot_moved = e->moved_quantity;
    if (has_code(item, item::kStatus, "NDP")) {
      // A zero cost here also keeps step 14 from changing the item's unit cost.
      n = 0;
      converted = 0;
      lot_moved = 0;
      e->moved_quantity = 0;
    }
    // Step 11: the quantities.
    int64_t item_q = fixed_quantity(item, item::kFixedQuantity);
    int64_t lot_q = lot ? fixed_quantity(lot, lot::kFixedQuantity) : 0;
    if (!cost_only) {
      // Both sums are worked out before either is stored, so a lot that overflows cannot leave the
      // item changed alone. Leaving here also drops the lot costs applied earlier, which were only
      // in memory.
      if (!add_fixed(item_q, converted, &item_q) || (lot && !add_fixed(lot_q, lot_moved, &lot_q))) {
        late::message(zan::MSG_IMPORTANT, ("The quantity moved for " + name(lot) +
                                           " is too large - nothing was moved")
                                              .c_str());
        nucleus::fremod(item);
        if (lot) nucleus::fremod(lot);
        return 0;
      }
      put_fixed(item, item::kFixedQuantity, item_q);
      if (item_q != 0) edit_codes(item, item::kStatus, "DRM", false);
      if (lot) {
        put_fixed(lot, lot::kFixedQuantity, lot_q);
        lot_changed = true;
      }
    }
    // Step 12: closing and reopening the lot.
    if (lot && (set->auto_close_lots || has_code(lot, lot::kStatus, "DRM"))) {
      // A lot already marked "DRM" comes here even without automatic closing, so that it can
      // reopen.
      double committed = 0;
      if (lot_q == 0)
        seeditems::sinv_committed(lot_given, 0, nullptr, text(lot, lot::kUnit).c_str(), &committed, nullptr, nullptr,
                                  0);
      // A lot at zero stays open while some of it is committed; a negative quantity keeps it open
      // as well.
      if (lot_q != 0 || committed != 0) {
        lot_changed |= edit_codes(lot, lot::kStatus, "DRM", false);
        keep_listed(item, lot_given);
      } else if (!has_code(lot, lot::kStatus, "DRM")) {
        lot_changed |= edit_codes(lot, lot::kStatus, "DRM", true);
        drop_listed(item, lot_given);
      }
    }
    // Step 13: the package rows.
    if (lot) {
      // Runs after step 10, so a non-depleting item passes a change of 0. Rows may still be
      // tidied, hence the lot counts as changed.
      AdjLotQty(0, lot, &lot_moved, pack.c_str());
      lot_changed = true;
    }
    // Step 14: an item's own cost.
    if (!lot && !quantity_only && n != 0 && std::llround(n * 10000) != std::llround(decimal(item, item::kUnitCost) * 10000))
      field::fld_put(item, item::kUnitCost, 1, whole(std::llround(n * 10000)).c_str());
    written = record::rec_write_release(db, item);
  }
  if (lot) {
    if (lot_changed)
      record::rec_write_release(db, lot);
    else
      nucleus::fremod(lot);
  }
  return written;
}

// Package texts and quantities are parallel fields, where row n of one belongs to row n of the
// other, so each delete is done in both. Only the record in memory changes; the caller writes it.
void AdjLotQty(int32_t, MMD* lot, double* change, const char* package) {
  ensure_state();
  if (!lot || settings()->no_howpak_location) return;
  char wanted[kPackRoom] = {};
  copy_out(wanted, sizeof wanted, package && *package ? package : text(lot, lot::kPackage));
  NormalizeHowpak(wanted, lot);
  // A text of one character after normalizing counts as no package; the rows get the same
  // treatment below, or they would not match.
  if (std::strlen(wanted) == 1) wanted[0] = '\0';
  const double delta = change ? *change : 0;

  uint16_t row = 0;
  for (uint16_t n = 1; n <= field::fld_count(lot, lot::kPackRows);) {
    if (decimal(lot, lot::kPackQuantities, n) == 0) {
      field::fld_del(lot, lot::kPackRows, n);
      field::fld_del(lot, lot::kPackQuantities, n);
      // The rows have moved up, so the search starts again and the count is read anew.
      n = 1;
      continue;
    }
    char have[kPackRoom] = {};
    copy_out(have, sizeof have, text(lot, lot::kPackRows, n));
    NormalizeHowpak(have, lot);
    if (std::strlen(have) == 1) have[0] = '\0';
    if (strcasecmp(have, wanted) == 0) {
      row = n;
      break;
    }
    ++n;
  }
  double q = 0;
  if (!row) {
    row = uint16_t(field::fld_count(lot, lot::kPackRows) + 1);
    field::fld_put(lot, lot::kPackRows, row, wanted);
  } else {
    q = decimal(lot, lot::kPackQuantities, row);
  }
  // A row of 12.5 with a change of -2.5 is stored as 100000. One that reaches 0 is removed, even
  // if it was added just above.
  const int64_t v = std::llround((q + delta) * 10000);
  if (v == 0) {
    field::fld_del(lot, lot::kPackRows, row);
    field::fld_del(lot, lot::kPackQuantities, row);
  } else {
    field::fld_put(lot, lot::kPackQuantities, row, std::to_string(v).c_str());
  }
}

}  // namespace seedstock
