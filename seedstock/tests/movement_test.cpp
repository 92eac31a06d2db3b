// Movements of seed through seedinvmod: the lot's costs, the lot's and the
// item's quantities, closing and reopening lots, package rows, base items
// and records that another station holds.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <map>
#include <gtest/gtest.h>
#include <nucleus/nucleus.h>
#include <seedstock/costs.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <testkit/seed.h>
#include "field_exports.h"
#include "record_exports.h"
#include "seeditems_exports.h"
#include "seedstock_exports.h"

namespace {

using namespace seedstock;

// Fixture that runs movements against real records. A test adds an item and a lot, takes an entry
// with entry_for, passes it to move and reads the stored fields back. The entry captures the
// on-hand quantity and the costs at the time it is made, so it has to be taken after the records
// are set up and taken again for each further movement.
class SeedMovement : public testkit::SeedTest {
 protected:
  void SetUp() override {
    SeedTest::SetUp();
    ensure_state();
    // Cleared before and after each test, so a commitment entered with sinv_set_lot cannot keep a
    // lot open in the next test.
    seeditems::sinv_clear();
  }
  void TearDown() override {
    // Runs ahead of the base TearDown, while what the base fixture set up is still there.
    seeditems::sinv_clear();
    SeedTest::TearDown();
  }
  // Swaps in a changed copy as a whole instead of editing the current settings, which are held as
  // const. The parameter is a plain function pointer, so only lambdas without captures fit.
  void with_settings(void (*change)(Settings&)) {
    Settings s = *seedstock::settings();
    change(s);
    replace_settings(std::make_shared<const Settings>(s));
  }
  // A lot of item `item` with `quantity` (4 decimals) at base cost `cost`
  // (field 9 and 8, 4 decimals), listed first in the item's lots.
  uint64_t lot_of(uint64_t item, const char* number, int64_t quantity, const char* cost,
                  std::map<int16_t, std::string> more = {}) {
    Lot l{item, number, std::move(more)};
    // Bucket 1 and the unit cost get the same text, so the whole cost lies in bucket 1 and its
    // share is 1. Both are set after `more` has been taken over and replace any cost given there.
    l.fields[lot::kCost1] = cost;
    l.fields[lot::kUnitCost] = cost;
    l.quantity = quantity;
    return add_lot(l);
  }
  // The entry of a record, in an array of its own (a document of one line),
  // with the movement of `quantity` at `unit_cost`.
  cost_entry* entry_for(uint64_t id, double quantity, double unit_cost) {
    cost_entry* e = nullptr;
    // The array outlives the call, and without this its first entry would still name the record of
    // the previous call. An entry pointer from an earlier call points into the same array, so its
    // contents are overwritten.
    array[0].record_id = 0;
    GetCostArray(db, id, array, &e, 0, 1);
    if (!e) return e;
    e->moved_quantity = quantity;
    e->moved_unit_cost = unit_cost;
    // Moved costs are amounts, not costs per unit: 100 at 3 with a share of 1 puts 300 into bucket
    // 1. Each bucket takes its part by the share that GetCostArray left in the entry.
    for (int k = 0; k < costs::kBuckets; ++k) e->moved_cost[k] = unit_cost * quantity * e->share[k];
    return e;
  }
  // Gives back the id of the item that carried the quantity, or 0 when the movement was refused.
  // seedinvmod gets the addresses of local copies, so a test does not see changes it makes to
  // either id.
  uint64_t move(uint32_t flags, uint64_t item, uint64_t lot, cost_entry* e, const char* unit = "L",
                const char* package = nullptr) {
    return seedinvmod(flags, &item, &lot, e, "", unit, package);
  }
  std::string field_of(uint64_t id, int16_t f, uint16_t element = 1) {
    const auto r = record::read_owned(0, id);
    return text(r.get(), f, element);
  }
  // Quantities are integers with four decimals: 1000000 stands for 100.
  int64_t quantity_of(uint64_t id, int16_t end) {
    const auto r = record::read_owned(0, id);
    return fixed_quantity(r.get(), end);
  }
  std::vector<uint64_t> lots_listed(uint64_t item) {
    const auto r = record::read_owned(0, item);
    std::vector<uint64_t> out;
    // Elements count from 1, so the loop includes the count itself. The order is kept because
    // tests compare which lot comes first.
    for (uint16_t e = 1; e <= field::fld_count_rels(r.get(), item::kRelLots); ++e)
      out.push_back(relation(r.get(), item::kRelLots, e));
    return out;
  }
  cost_entry array[costs::kEntries] = {};
};

TEST_F(SeedMovement, ReceiptReaveragesTheLotAndMovesBothQuantities) {
  const uint64_t item = add_item("A");
  const uint64_t lot = lot_of(item, "L1", 1000000, "20000");
  cost_entry* e = entry_for(lot, 100, 3);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(move(0, item, lot, e), item);
  // 100 at 2 and 100 at 3 make 500 over 200, which is 2.5, stored as 25000.
  EXPECT_EQ(field_of(lot, lot::kCost1), "25000");
  EXPECT_EQ(field_of(lot, lot::kUnitCost), "25000");
  EXPECT_EQ(quantity_of(lot, lot::kFixedQuantity), 2000000);
  // The item started at 0, since adding the lot did not raise the item's quantity; it shows just
  // the 100 moved.
  EXPECT_EQ(quantity_of(item, item::kFixedQuantity), 1000000);
  // The caller's entry is brought up to date as well: 200 on hand, and 500 in bucket 1 as an
  // amount, not a unit cost.
  EXPECT_EQ(e->on_hand, 200);
  EXPECT_EQ(e->bucket[0], 500);
  EXPECT_EQ(testkit::late_calls("message").size(), 0u);

  // Quantity only: the costs stay; cost only: the quantities stay.
  e = entry_for(lot, 100, 9);
  // Had the 9 been averaged in, the cost would be (500 + 900) / 300, about 4.67, instead of the
  // 2.5 that stays.
  move(costs::kQuantityOnly, item, lot, e);
  EXPECT_EQ(field_of(lot, lot::kUnitCost), "25000");
  EXPECT_EQ(quantity_of(lot, lot::kFixedQuantity), 3000000);
  e = entry_for(lot, 300, 1);  // 300 more over the 300 on hand
  move(costs::kCostOnly, item, lot, e);
  // The 300 on hand at 2.5 are worth 750; 300 more make 1050, divided by the unchanged 300 on
  // hand, not by 600: 3.5.
  EXPECT_EQ(field_of(lot, lot::kUnitCost), "35000");
  EXPECT_EQ(quantity_of(lot, lot::kFixedQuantity), 3000000);
  EXPECT_EQ(quantity_of(item, item::kFixedQuantity), 2000000);
}

TEST_F(SeedMovement, UnusualCostIsToldAndFiled) {
  const uint64_t item = add_item("A");
  const uint64_t lot = lot_of(item, "L1", 1000000, "10000");
  move(0, item, lot, entry_for(lot, 100, 30));
  // (100 x 1 + 100 x 30) / 200 is 15.5, more than ten times the old cost of 1. The message is only
  // a notice: the cost is stored and the quantity moves all the same.
  EXPECT_EQ(field_of(lot, lot::kUnitCost), "155000");
  EXPECT_EQ(testkit::message_count("Lot A.L1 unit cost was adjusted to an unusual amount"), 1u);
  EXPECT_EQ(quantity_of(lot, lot::kFixedQuantity), 2000000);
}

TEST_F(SeedMovement, FixedQuantitiesRoundHalvesAwayFromZero) {
  const uint64_t item = add_item("A");
  const uint64_t lot = lot_of(item, "L1", 0, "");
  const struct {
    double q;
    int64_t after;
  } cases[] = {{-0.00005, -1}, {0.00004, -1}, {0.00005, 0}, {1.23456, 12346}};
  // The cases build on each other, so their order matters: -0.00005 rounds to -1, 0.00004 to 0 and
  // leaves -1, 0.00005 to 1 and brings back 0, and 1.23456 rounds to 12346.
  for (const auto& c : cases) {
    move(costs::kQuantityOnly, item, lot, entry_for(lot, c.q, 0));
    EXPECT_EQ(quantity_of(lot, lot::kFixedQuantity), c.after) << c.q;
    EXPECT_EQ(quantity_of(item, item::kFixedQuantity), c.after) << c.q;
  }
  // Too large for a fixed quantity: refused, nothing moves.
  cost_entry* e = entry_for(lot, 1e15, 0);
  // 1e15 with four decimals is 1e19, above the largest 64-bit signed integer of about 9.2e18.
  EXPECT_EQ(move(costs::kQuantityOnly, item, lot, e), 0u);
  EXPECT_EQ(quantity_of(lot, lot::kFixedQuantity), 12346);
  EXPECT_EQ(testkit::message_count("The quantity moved for A.L1 is too large - nothing was moved"), 1u);
}

TEST_F(SeedMovement, NonDepletingItemsMoveNothing) {
  const uint64_t item = add_item("A", {{item::kStatus, "NDP"}, {item::kUnitCost, "20000"}});
  const uint64_t lot = lot_of(item, "L1", 1000000, "20000");
  cost_entry* e = entry_for(lot, 100, 2);
  move(0, item, lot, e);
  EXPECT_EQ(quantity_of(lot, lot::kFixedQuantity), 1000000);
  EXPECT_EQ(quantity_of(item, item::kFixedQuantity), 0);
  // The moved quantity in the caller's own entry is set to 0, so code that reads the entry
  // afterwards sees that nothing moved.
  EXPECT_EQ(e->moved_quantity, 0);
  // Without a lot: the item's cost stays too.
  e = entry_for(item, 100, 5);
  // A lot id of 0 means a movement on the item itself, and the entry is then built from the item's
  // record.
  move(0, item, 0, e);
  EXPECT_EQ(field_of(item, item::kUnitCost), "20000");
  EXPECT_EQ(quantity_of(item, item::kFixedQuantity), 0);
}

TEST_F(SeedMovement, ItemsWithoutALot) {
  const uint64_t item = add_item("A", {{item::kUnitCost, "20000"}});
  {
    // The quantity is an 8-byte integer, not a text like the fields passed to add_item, so it is
    // written straight into the record. This comes before entry_for, which picks up the 100 on
    // hand.
    MMD* r = record::rec_read_lock(db, item);
    const int64_t q = 1000000;
    field::fld_put_bytes(r, item::kFixedQuantity, 8, &q, 8);
    record::rec_write_release(db, r);
  }
  cost_entry* e = entry_for(item, 100, 3);
  EXPECT_EQ(move(0, item, 0, e), item);
  EXPECT_EQ(field_of(item, item::kUnitCost), "25000");
  EXPECT_EQ(quantity_of(item, item::kFixedQuantity), 2000000);
  // A standard cost is the new cost itself.
  put(item, item::kStandardCost, 1, "40000");
  // Averaging would give (200 x 2.5 + 10 x 1) / 210, about 2.43; the standard cost of 4 is stored
  // instead.
  move(0, item, 0, entry_for(item, 10, 1));
  EXPECT_EQ(field_of(item, item::kUnitCost), "40000");
}

TEST_F(SeedMovement, FarlowenMovesNoCostWhenTheMovedCostsAddUpToZero) {
  with_settings([](Settings& s) { s.farlowen = true; });
  const uint64_t item = add_item("A");
  const uint64_t lot = lot_of(item, "L1", 1000000, "20000");
  cost_entry* e = entry_for(lot, 100, 0);  // moved costs 0: quantity only
  move(0, item, lot, e);
  EXPECT_EQ(field_of(lot, lot::kUnitCost), "20000");
  EXPECT_EQ(field_of(lot, lot::kCost1), "20000");
  EXPECT_EQ(quantity_of(lot, lot::kFixedQuantity), 2000000);
  with_settings([](Settings& s) { s.farlowen = false; });
  // With the setting off, a zero cost counts: 200 at 2 plus 200 at 0 make 400 over 400, so the
  // cost halves to 1.
  move(0, item, lot, entry_for(lot, 200, 0));  // at no cost: averaged down
  EXPECT_EQ(field_of(lot, lot::kCost1), "10000");
}

TEST_F(SeedMovement, EmptiedLotsCloseAndReopen) {
  with_settings([](Settings& s) { s.auto_close_lots = true; });
  const uint64_t item = add_item("A");
  const uint64_t other = lot_of(item, "L0", 10000, "10000");
  const uint64_t lot = lot_of(item, "L1", 500000, "20000");
  ASSERT_EQ(lots_listed(item), (std::vector<uint64_t>{lot, other}));
  // Takes out the whole 50. At 0 the lot gets the status DRM and leaves the item's list, while L0
  // stays listed.
  move(0, item, lot, entry_for(lot, -50, 2));
  EXPECT_EQ(field_of(lot, lot::kStatus), "DRM");
  EXPECT_EQ(lots_listed(item), std::vector<uint64_t>{other});
  // A receipt into the closed lot clears its status and lists it again, in first place ahead of
  // L0.
  move(0, item, lot, entry_for(lot, 20, 2));
  EXPECT_EQ(field_of(lot, lot::kStatus), "");
  EXPECT_EQ(lots_listed(item), (std::vector<uint64_t>{lot, other}));
  // Emptied but committed: stays open.
  seeditems::sinv_set_lot(lot, item, "", "L", 5, 0, "");
  move(0, item, lot, entry_for(lot, -20, 2));
  EXPECT_EQ(field_of(lot, lot::kStatus), "");
  EXPECT_EQ(quantity_of(lot, lot::kFixedQuantity), 0);
}

TEST_F(SeedMovement, TheBaseItemCarriesTheStock) {
  const uint64_t base = add_item("BASE");
  const uint64_t variant = add_item("V");
  {
    MMD* r = record::rec_read_lock(db, variant);
    // The relation takes the 64-bit id as two 32-bit halves, the low one first.
    field::fld_put_rel(r, item::kRelBaseItem, 1, uint32_t(base), uint32_t(base >> 32));
    record::rec_write_release(db, r);
  }
  const uint64_t lot = lot_of(variant, "L1", 0, "10000");
  // The lot belongs to the variant, yet the base item's id comes back and its quantity rises by
  // 10, while the variant stays at 0.
  EXPECT_EQ(move(0, variant, lot, entry_for(lot, 10, 1)), base);
  EXPECT_EQ(quantity_of(base, item::kFixedQuantity), 100000);
  EXPECT_EQ(quantity_of(variant, item::kFixedQuantity), 0);
}

TEST_F(SeedMovement, PackageRowsFollowTheQuantity) {
  const uint64_t item = add_item("A");
  const uint64_t lot = lot_of(item, "L1", 1000000, "10000",
                              {{lot::kPackage, "50 Lb Bag"}});
  // Row texts and row quantities are paired by element number. The 30 and 70 add up to the lot's
  // 100.
  put(lot, lot::kPackRows, 1, "50 Lb Bag");
  put(lot, lot::kPackQuantities, 1, "300000");
  put(lot, lot::kPackRows, 2, "Bulk");
  put(lot, lot::kPackQuantities, 2, "700000");
  // Through a movement: the lot's own package text.
  move(0, item, lot, entry_for(lot, -30, 1), "L", "");
  EXPECT_EQ(field_of(lot, lot::kPackRows, 1), "Bulk");  // the bag row went to 0
  EXPECT_EQ(field_of(lot, lot::kPackRows, 2), "");
  // A text not yet there adds a row.
  {
    MMD* r = record::rec_read_lock(db, lot);
    double change = 12.5;
    // Works on the record in hand, so the checks below read r and not the stored record.
    AdjLotQty(0, r, &change, "Tote");
    EXPECT_EQ(text(r, lot::kPackRows, 2), "Tote");
    EXPECT_EQ(text(r, lot::kPackQuantities, 2), "125000");
    change = -70;
    AdjLotQty(0, r, &change, "bulk");  // letter case aside
    EXPECT_EQ(text(r, lot::kPackRows, 1), "Tote");
    EXPECT_EQ(field::fld_count(r, lot::kPackRows), 1);
    // NOHOWPAKLOCATION: nothing changes.
    with_settings([](Settings& s) { s.no_howpak_location = true; });
    change = 5;
    AdjLotQty(0, r, &change, "Crate");
    EXPECT_EQ(field::fld_count(r, lot::kPackRows), 1);
    EXPECT_EQ(text(r, lot::kPackQuantities, 1), "125000");
    nucleus::fremod(r);
  }
}

// A record lock that another owner (a thread of its own) holds for a scope.
class HeldElsewhere {
 public:
  // The constructor returns only once the thread has the lock, so a movement started afterwards is
  // sure to meet it. Locking and unlocking both happen on that thread, because it is the lock's
  // owner.
  HeldElsewhere(uint16_t db, uint64_t id)
      : other_([this, db, id] {
          record::rec_lock(db, id);
          std::unique_lock l(m_);
          held_ = true;
          cv_.notify_all();
          // The condition is tested again on each wake-up, so a spurious one does not give up the
          // record early.
          cv_.wait(l, [&] { return done_; });
          record::rec_unlock(db, id);
        }) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return held_; });
  }
  ~HeldElsewhere() {
    {
      std::lock_guard l(m_);
      done_ = true;
    }
    cv_.notify_all();
    // Joining waits for the unlock, so the record is free again once the scope ends.
    other_.join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, done_ = false;
  // Declared last on purpose: members are built in this order, and the thread uses the mutex, the
  // condition variable and both flags as soon as it starts.
  std::thread other_;
};

// Another station holds the lot: the movement waits 10 seconds on the clock,
// then moves nothing.
TEST_F(SeedMovement, ALotHeldElsewhereMovesNothing) {
  const uint64_t item = add_item("A");
  const uint64_t lot = lot_of(item, "L1", 1000000, "20000");
  cost_entry* e = entry_for(lot, 100, 3);
  {
    HeldElsewhere held(db, lot);
    // The clock may already have slept during the setup, so only the difference is compared.
    const uint64_t slept = env.clock().slept_ms();
    EXPECT_EQ(move(0, item, lot, e), 0u);
    EXPECT_GE(env.clock().slept_ms() - slept, 10000u);
  }
  EXPECT_EQ(testkit::message_count("Lot A.L1 is in use or cannot be read - nothing was moved"), 1u);
  EXPECT_EQ(quantity_of(lot, lot::kFixedQuantity), 1000000);
  EXPECT_EQ(quantity_of(item, item::kFixedQuantity), 0);
  EXPECT_EQ(field_of(lot, lot::kUnitCost), "20000");
}

// The item held elsewhere: the lot's cost changes are written, no quantity
// moves, and the user is told.
TEST_F(SeedMovement, AnItemHeldElsewhereMovesNoQuantity) {
  const uint64_t item = add_item("A");
  const uint64_t lot = lot_of(item, "L1", 1000000, "20000");
  cost_entry* e = entry_for(lot, 100, 3);
  {
    HeldElsewhere held(db, item);
    // A result of 0 does not mean that nothing was written here: the lot's new cost, 2.5, is
    // stored before the item is found to be held, and only the quantities stay.
    EXPECT_EQ(move(0, item, lot, e), 0u);
  }
  EXPECT_EQ(testkit::message_count("Item A is in use or cannot be read - no quantity was moved"), 1u);
  EXPECT_EQ(field_of(lot, lot::kUnitCost), "25000");
  EXPECT_EQ(quantity_of(lot, lot::kFixedQuantity), 1000000);
  EXPECT_EQ(quantity_of(item, item::kFixedQuantity), 0);
}

}  // namespace
