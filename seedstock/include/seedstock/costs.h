// Cost build-up entries and the pure cost rules of a movement: how a record's
// unit cost splits into its buckets, and how a movement re-averages a lot's
// bucket costs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <zan/exports.h>

// One lot or item of a document being filed: its cost per bucket and each
// bucket's share of its unit cost. An interface record of the seed library.
struct cost_entry {
  uint64_t record_id;       // the lot or item; 0 ends the array
  double on_hand;           // quantity of the record, in its unit
  double moved_quantity;    // of the movement (the caller's)
  double moved_unit_cost;   // of the movement (the caller's)
  double bucket[13];        // the bucket's unit cost x on_hand
  double moved_cost[13];    // moved_unit_cost x moved_quantity x share (the caller's)
  double share[13];         // the bucket's part of the unit cost
  char unit[20];            // unit letter text ("L" when none)
  char text[100];           // the lot's package text, or the item's description
};
static_assert(sizeof(cost_entry) == 464);
static_assert(offsetof(cost_entry, record_id) == 0 && offsetof(cost_entry, on_hand) == 8);
static_assert(offsetof(cost_entry, moved_quantity) == 16 && offsetof(cost_entry, moved_unit_cost) == 24);
static_assert(offsetof(cost_entry, bucket) == 32 && offsetof(cost_entry, moved_cost) == 136);
static_assert(offsetof(cost_entry, share) == 240 && offsetof(cost_entry, unit) == 344);
static_assert(offsetof(cost_entry, text) == 364);

namespace seedstock::costs {

constexpr int kBuckets = 13, kLotBuckets = 12;  // bucket 13 is the other-cost lines
constexpr int kEntries = 1000;                  // entries of a cost array
// The lot field holding each bucket's unit cost; bucket 13 is field 15's lines.
constexpr int16_t kBucketField[kBuckets] = {9, 10, 11, 12, 13, 14, 127, 123, 124, 126, 125, 128, 15};
constexpr int kBase = 0, kSecond = 1, kDeduction = 11;  // buckets 1, 2 and 12
// Where an item's unit cost goes, by its codes: "PAK" bucket 10, "CHM" or
// "TRT" bucket 7, "TST" bucket 9, else bucket 1 (an index from 0).
int item_bucket(const char* codes);

// Step 5 of a build-up: each bucket's share from the bucket costs.
void set_shares(cost_entry& e);

// Movement flags.
constexpr uint32_t kQuantityOnly = 0x1, kCostOnly = 0x100, kSpreadByShares = 0x10000, kEmptyLotShares = 0x20000;

// A lot's cost fields as read (4 implied decimals taken off).
struct LotCosts {
  double unit_cost = 0;            // field 8
  double bucket[kLotBuckets] = {};  // the fields of buckets 1 to 12
  double other_total = 0;          // field 15's lines added up
};
// What a movement does to them: values are the fields' numbers x 10,000
// (0 stores an empty text).
struct Revaluation {
  bool store_bucket[kLotBuckets] = {};
  int64_t bucket[kLotBuckets] = {};
  bool add_other_line = false;  // a new first line of fields 15 and 16
  int64_t other_line = 0;
  bool store_unit_cost = false;  // field 8
  int64_t unit_cost = 0;
  bool unusual = false;  // the new unit cost is above 10 or below 0.1 times the old
  bool changed() const;
};
// Re-averages the lot's costs for the movement in `e` (a lot's steps 3 to 7):
// `standard` is the item's standard cost for the lot (0: none). Updates the
// entry's moved_unit_cost (standard cost), moved costs, buckets and on_hand.
Revaluation revalue(uint32_t flags, cost_entry& e, const LotCosts& lot, double standard);

}  // namespace seedstock::costs
