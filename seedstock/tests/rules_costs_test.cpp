// The pure cost rules: bucket shares and a movement's re-averaging of a lot.
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <seedstock/costs.h>

namespace {

using namespace seedstock::costs;

cost_entry entry(std::vector<std::pair<int, double>> buckets) {
  cost_entry e;
  std::memset(&e, 0, sizeof e);
  for (auto [k, v] : buckets) e.bucket[k] = v;
  return e;
}

TEST(CostShares, FromTheBucketCosts) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, double>> buckets;
    std::vector<std::pair<int, double>> shares;  // the others 0
  } cases[] = {
      {"a deduction", {{0, 200}, {11, -50}}, {{0, 1}, {11, -0.25}}},
      {"buckets 1 and 7", {{0, 100}, {6, 100}}, {{0, 0.5}, {6, 0.5}}},
      {"a second bucket", {{0, 150}, {1, 50}}, {{0, 0.75}, {1, 0.25}}},
      {"no cost", {}, {{0, 1}}},
      {"bucket 9 alone (a TST item)", {{8, 500}}, {{8, 1}}},
      {"a deduction alone has nothing to share", {{11, -50}}, {{0, 1}}},
      {"other costs", {{0, 90}, {12, 10}}, {{0, 0.9}, {12, 0.1}}},
  };
  for (const Case& c : cases) {
    cost_entry e = entry(c.buckets);
    set_shares(e);
    double want[kBuckets] = {};
    for (auto [k, v] : c.shares) want[k] = v;
    for (int k = 0; k < kBuckets; ++k) EXPECT_NEAR(e.share[k], want[k], 1e-12) << c.what << ", share " << k + 1;
  }
}

TEST(CostShares, ItemBucketByCodes) {
  const std::pair<const char*, int> cases[] = {{"PAK", 9},      {"CHM", 6}, {"TRT", 6},        {"TST", 8},
                                               {"", 0},         {nullptr, 0}, {"DRM,TST", 8}, {"TST,PAK", 9},
                                               {"PAKAGE", 0}};
  for (auto [codes, bucket] : cases) EXPECT_EQ(item_bucket(codes), bucket) << (codes ? codes : "null");
}

// A lot's costs and a movement into it: the entry as GetCostArray leaves it
// (on hand, buckets and shares from the lot) with the caller's movement.
struct Movement {
  const char* what;
  uint32_t flags;
  double on_hand, quantity, unit_cost;
  std::vector<std::pair<int, double>> lot;  // bucket -> unit cost of the lot field
  double lot_unit_cost;                     // field 8
  // What is stored (x 10,000; 0 an empty text) and the entry after it.
  std::vector<std::pair<int, int64_t>> stored;
  int64_t unit_cost_stored;  // -1: field 8 not stored
  bool unusual;
  double on_hand_after;
};

TEST(CostRevaluation, MovementsIntoALot) {
  const Movement cases[] = {
      {"100 at 2 plus 100 at 3", 0, 100, 100, 3, {{0, 2}}, 2, {{0, 25000}}, 25000, false, 200},
      {"an issue at the lot's cost keeps it", 0, 100, -40, 2, {{0, 2}}, 2, {}, -1, false, 60},
      {"the rest of 0.0002 into bucket 1 when bucket 2 is empty", 0, 100, 100, 2.0004, {{0, 2}}, 2,
       {{0, 20004}}, 20004, false, 200},
      {"the rest into bucket 2 when it has a cost", 0, 100, 100, 2.0004, {{0, 1}, {1, 1}}, 2,
       {{0, 10001}, {1, 10003}}, 20004, false, 200},
      {"above ten times the old cost", 0, 100, 100, 30, {{0, 1}}, 1, {{0, 155000}}, 155000, true, 200},
      {"below a tenth of it", 0, 100, 1000, 0.01, {{0, 10}}, 10, {{0, 9182}}, 9182, true, 1100},
      {"quantity only", kQuantityOnly, 100, 100, 3, {{0, 2}}, 2, {}, -1, false, 200},
      {"cost only: 100 more over the 100 on hand", kCostOnly, 100, 100, 1, {{0, 2}}, 2, {{0, 30000}}, 30000, false,
       100},
      {"spread by the shares", kSpreadByShares, 100, 100, 6, {{0, 2}, {6, 2}}, 4, {{0, 30000}, {6, 30000}}, 60000,
       false, 200},
      {"into an empty lot", 0, 0, 10, 5, {}, 0, {{0, 50000}}, 50000, false, 10},
      {"an empty lot keeps its shares", 0, 0, 10, 5, {{0, 2}, {1, 1}}, 3, {{0, 33333}, {1, 16667}}, 50000, false,
       10},
  };
  for (const Movement& m : cases) {
    LotCosts lot;
    lot.unit_cost = m.lot_unit_cost;
    cost_entry e = entry({});
    e.on_hand = m.on_hand;
    const double per = m.on_hand != 0 ? m.on_hand : 1;
    for (auto [k, u] : m.lot) {
      lot.bucket[k] = u;
      e.bucket[k] = u * per;
    }
    set_shares(e);
    if (m.on_hand == 0)
      for (double& b : e.bucket) b = 0;
    e.moved_quantity = m.quantity;
    e.moved_unit_cost = m.unit_cost;
    for (int k = 0; k < kBuckets; ++k) e.moved_cost[k] = m.unit_cost * m.quantity * e.share[k];
    const Revaluation r = revalue(m.flags, e, lot, 0);
    std::vector<std::pair<int, int64_t>> stored;
    for (int k = 0; k < kLotBuckets; ++k)
      if (r.store_bucket[k]) stored.emplace_back(k, r.bucket[k]);
    EXPECT_EQ(stored, m.stored) << m.what;
    EXPECT_EQ(r.store_unit_cost ? r.unit_cost : -1, m.unit_cost_stored) << m.what;
    EXPECT_EQ(r.unusual, m.unusual) << m.what;
    EXPECT_DOUBLE_EQ(e.on_hand, m.on_hand_after) << m.what;
    EXPECT_FALSE(r.add_other_line) << m.what;
  }
}

TEST(CostRevaluation, EmptyLotSharesAndOtherCosts) {
  // 0x20000 on an empty lot: the bucket's amount per unit plus its share of
  // the unit cost; without it the weighted average.
  LotCosts lot;
  cost_entry e = entry({{0, 10}});
  e.share[0] = 1;
  e.moved_quantity = 10;
  e.moved_unit_cost = 5;
  cost_entry plain = e;
  Revaluation r = revalue(kEmptyLotShares, e, lot, 0);
  EXPECT_TRUE(r.store_bucket[0]);
  EXPECT_EQ(r.bucket[0], 60000);
  r = revalue(0, plain, lot, 0);
  EXPECT_EQ(r.bucket[0], 10000);

  // Other costs (bucket 13): a moved amount adds a first line of minus it;
  // the lines' total counts in the unit cost.
  lot = LotCosts{};
  lot.unit_cost = 2.5;
  lot.bucket[0] = 2;
  lot.other_total = 0.5;
  e = entry({{0, 200}, {12, 50}});
  e.on_hand = 100;
  set_shares(e);
  cost_entry still = e;
  e.moved_quantity = 100;
  e.moved_unit_cost = 2.5;
  e.moved_cost[0] = 200;
  e.moved_cost[12] = 30;
  r = revalue(0, e, lot, 0);
  EXPECT_TRUE(r.add_other_line);
  EXPECT_EQ(r.other_line, -300000);
  // Without a moved quantity the amount is not taken: no line, and the cost
  // of the lines and buckets is the old unit cost.
  still.moved_cost[12] = 30;
  still.moved_unit_cost = 2.5;
  r = revalue(0, still, lot, 0);
  EXPECT_FALSE(r.add_other_line);
  EXPECT_FALSE(r.store_unit_cost);
}

}  // namespace
