// GetCostArray: the cost build-up entry of a lot or item in a document's
// array.
#include <seedstock/costs.h>

#include <cstring>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include <store/buffer.h>
#include "internal.h"
#include "record_exports.h"
#include "seedstock_exports.h"

namespace seedstock {
namespace {

using costs::kBuckets;

constexpr size_t kUnitMax = 19, kTextMax = 99;

void put_text(char* out, size_t room, const std::string& t) { copy_out(out, room, t); }

void fill_item(cost_entry& e, MMD* r, bool fresh, double quantity, bool own) {
  e.on_hand = own ? fixed_quantity(r, item::kFixedQuantity) / 10000.0 : quantity;
  if (!e.unit[0]) {
    const std::string u = text(r, item::kUnit).substr(0, kUnitMax);
    put_text(e.unit, sizeof e.unit, u.empty() ? "L" : u);
  }
  if (!e.text[0]) {
    std::string t = text(r, item::kPackage1);
    if (t.empty()) t = text(r, item::kPackage2);
    put_text(e.text, sizeof e.text, t.substr(0, kTextMax));
  }
  if (fresh) e.bucket[costs::item_bucket(text(r, item::kStatus).c_str())] = decimal(r, item::kUnitCost) * e.on_hand;
}

void fill_lot(cost_entry& e, MMD* r, bool fresh, double quantity, bool own) {
  e.on_hand = own ? fixed_quantity(r, lot::kFixedQuantity) / 10000.0 : quantity;
  const std::string u = text(r, lot::kUnit).substr(0, kUnitMax);
  put_text(e.unit, sizeof e.unit, u.empty() ? "L" : u);
  put_text(e.text, sizeof e.text, text(r, lot::kPackage).substr(0, kTextMax));
  // With nothing on hand the buckets are worked out for 1, for the shares.
  const double per = e.on_hand != 0 ? e.on_hand : 1;
  if (fresh)
    for (int k = 0; k < kBuckets; ++k)
      if (!text(r, costs::kBucketField[k]).empty()) e.bucket[k] = decimal(r, costs::kBucketField[k]) * per;
  costs::set_shares(e);
  if (e.on_hand == 0)
    for (double& b : e.bucket) b = 0;
}

}  // namespace

void GetCostArray(uint16_t database, uint64_t id, cost_entry* array, cost_entry** out, double quantity,
                  int32_t own_quantity) {
  ensure_state();
  if (out) *out = nullptr;
  if (!array) return;
  int i = 0;
  while (i < costs::kEntries && array[i].record_id != id && array[i].record_id != 0) ++i;
  if (i == costs::kEntries) return;  // full: no entry
  cost_entry& e = array[i];
  if (out) *out = &e;
  const bool fresh = e.record_id != id || id == 0;
  if (fresh) {
    std::memset(&e, 0, sizeof e);
    e.record_id = id;
    if (i + 1 < costs::kEntries) array[i + 1].record_id = 0;
  }
  if (!id) return;
  MMD* r = record::rec_read(database, id);
  if (!r) return;
  const uint16_t file = store::header(r)->file;
  if (file && file == item_file(database)) {
    fill_item(e, r, fresh, quantity, own_quantity != 0);
    costs::set_shares(e);
  } else if (file && file == lot_file(database)) {
    fill_lot(e, r, fresh, quantity, own_quantity != 0);
  }
  nucleus::fremod(r);
}

}  // namespace seedstock
