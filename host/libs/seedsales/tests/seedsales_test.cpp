// The stand-in's exports on seed records: seed counts from the lot, its
// fixed count or its parent; package weights; stock units.
#include <cstring>
#include <string>
#include <gtest/gtest.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <testkit/seed.h>
#include "record_exports.h"
#include "field_exports.h"
#include "seeditems_exports.h"
#include "seedsales_exports.h"

namespace {

using namespace seedsales;

// Runs the exported conversions, package readers and dealer availability, mostly against seed
// records added by the tests. Ids are passed with a null record, so the library reads the record
// itself. Failed calls are checked for their return value and for an untouched quantity. The last
// test also uses the seed items table, first with that library out of reach and then with it
// available.
constexpr int16_t kLotPackage = 2, kLotUnit = 156, kLotSeedCount = 157, kItemUnit = 71;

class SeedSales : public testkit::SeedTest {};

TEST_F(SeedSales, ConversionsThroughTheLot) {
  const uint64_t item = add_item("1234", {{kItemUnit, "K"}});
  const uint64_t own = add_lot({item, "OWN", {{kLotSeedCount, "100000"}}});
  // A count of 200,000 seeds a pound makes 100 M, or 100,000 seeds, weigh 0.5 pounds.
  const uint64_t fixed = add_lot({item, "FIX", {}, {}, 0, 200000});
  // The child has no count of its own, so the lookup goes to its parent, and no further up than
  // that.
  const uint64_t child = add_lot({item, "CHILD", {}, {}, 0, 0, own});
  const uint64_t none = add_lot({item, "NONE"});
  // "80 M Bag" on the first lot is 80,000 seeds at 100,000 a pound, or 0.8 pounds. "A" has no
  // weight, yet "A" to "A" succeeds because equal letters return before a weight is sought.
  struct Case {
    const char* what;
    uint64_t id;
    double q;
    const char *from, *to, *pack;
    int16_t ok;
    double expected;
  } cases[] = {
      {"field 157", own, 250000, "S", "L", "", 1, 2.5},
      {"fixed count", fixed, 100, "M", "L", "", 1, 0.5},
      {"the parent's count", child, 250000, "S", "", "", 1, 2.5},
      {"no count", none, 250000, "S", "L", "", 0, 250000},
      {"packages", none, 2, "U", "L", "50 Lb Bag", 1, 100},
      {"counted packages", none, 1, "E", "L", "4/25 Lb Bag", 1, 100},
      {"a package without a quantity", none, 2, "U", "L", "Bag", 0, 2},
      {"a package of seeds", own, 1, "U", "L", "80 M Bag", 1, 0.8},
      {"acres", none, 3, "A", "L", "", 0, 3},
      {"kilograms", 0, 10, "K", "LB", "", 1, 22.046226218},
      {"the same unit", none, 3, "A", "A", "", 1, 3},
  };
  for (const Case& c : cases) {
    double q = c.q;
    EXPECT_EQ(sqty_convert(&q, c.from, c.to, c.id, nullptr, c.pack), c.ok) << c.what;
    EXPECT_NEAR(q, c.expected, 1e-9) << c.what;
  }
  int64_t fixed_q = 20000;  // 2 packages
  // Fixed quantities count ten-thousandths: 2 packages of 50 pounds are 100 pounds, stored as
  // 1000000.
  EXPECT_EQ(sqty_convert_fixed(&fixed_q, "U", "L", none, nullptr, "50 Lb Bag", ""), 1);
  EXPECT_EQ(fixed_q, 1000000);
  // Each side has its own package text: 100 pounds into 25-pound packages gives 4, stored as
  // 40000.
  EXPECT_EQ(sqty_convert_fixed(&fixed_q, "L", "U", none, nullptr, "", "25 Lb Bag"), 1);
  EXPECT_EQ(fixed_q, 40000);
  EXPECT_EQ(sqty_convert_fixed(&fixed_q, "L", "U", none, nullptr, "25 Lb Bag", ""), 0);  // the wrong side
  EXPECT_EQ(fixed_q, 40000);
}

TEST_F(SeedSales, StockUnits) {
  const uint64_t item = add_item("1234", {{kItemUnit, "K"}});
  const uint64_t lot = add_lot({item, "B", {{kLotUnit, "U"}, {kLotPackage, "50 Lb Bag"}}});
  double q = 22.046226218, cost = 1;
  // The quantity is divided by 2.2046226218 and the unit cost multiplied by it, so quantity times
  // cost stays the same.
  EXPECT_EQ(sqty_to_stock(&q, &cost, "L", item, nullptr, ""), 1);
  EXPECT_NEAR(q, 10, 1e-9);
  EXPECT_NEAR(cost, 2.2046226218, 1e-9);
  q = 100;
  // The lot's own stock unit is "U", so 100 pounds become 2 packages of 50. The null cost is
  // skipped.
  EXPECT_EQ(sqty_to_stock(&q, nullptr, "L", lot, nullptr, "50 Lb Bag"), 1);
  EXPECT_NEAR(q, 2, 1e-9);
  int64_t f = 1000000;
  // An empty unit means pounds.
  EXPECT_EQ(sqty_to_stock_fixed(&f, "", lot, nullptr, "50 Lb Bag"), 1);
  EXPECT_EQ(f, 20000);
  EXPECT_EQ(sqty_to_stock_fixed(&f, "A", lot, nullptr, "50 Lb Bag"), 0);
  EXPECT_EQ(f, 20000);
}

TEST_F(SeedSales, PackageTexts) {
  // sqty_parse_pack may write 199 characters and a terminator.
  char out[200];
  double quantity = 1;
  int32_t count = 0;
  EXPECT_EQ(sqty_parse_pack("E", "4/50 LB BAGS", nullptr, &quantity, &count, out), 1);
  EXPECT_STREQ(out, "50 Lb");
  EXPECT_EQ(quantity, 50);
  EXPECT_EQ(count, 4);
  // Without a quantity in the text, this 1 must survive the call while the output text is emptied.
  quantity = 1;
  count = 0;
  EXPECT_EQ(sqty_parse_pack("E", "BULK", nullptr, &quantity, &count, out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(quantity, 1);
  EXPECT_EQ(count, 0);
  EXPECT_STREQ(sqty_pack_text("4/50 LB BAGS", out, 199), "BAGS");
  // The limit of 5 does not count the terminator.
  EXPECT_STREQ(sqty_pack_text("50 LB PAPER BAGS", out, 5), "PAPER");
  double pounds = 0;
  EXPECT_EQ(sqty_pack_pounds("4/25 Lb Bag", 0, nullptr, &pounds), 1);
  EXPECT_EQ(pounds, 100);
  EXPECT_EQ(sqty_pack_pounds("Bag", 0, nullptr, &pounds), 0);
  // Still the result of the previous call, since a failure stores nothing.
  EXPECT_EQ(pounds, 100);
}

TEST_F(SeedSales, DealerAvailableIsOnHandLessTheCommittedOfTheItem) {
  const uint64_t item = add_item("1234", {{kItemUnit, "K"}});
  MMD* r = record::rec_read_lock(db, item);
  ASSERT_NE(r, nullptr);
  const int64_t on_hand = 1000000;  // 100
  field::fld_put_bytes(r, -16, 8, &on_hand, 8);
  // Availability reads the record by its id, so the new quantity has to be written first.
  ASSERT_NE(record::rec_write_release(db, r), 0u);
  // The seed items library out of reach: nothing committed.
  EXPECT_EQ(sqty_dealer_available(env.pws(), db, item, 5), 100);
  EXPECT_EQ(sqty_dealer_available(env.pws(), db, 0, 5), 0);

  late::set_intercept(false);
  late::reset();
  const double committed[3] = {10, 20, 30.5};
  seeditems::sinv_set_item(item, "K", committed, 5);  // expected quantities do not count
  // 100 on hand less 10 + 20 + 30.5. The row and the item share the unit "K", so nothing is
  // converted.
  EXPECT_EQ(sqty_dealer_available(env.pws(), db, item, 5), 39.5);
  EXPECT_EQ(sqty_dealer_available(env.pws(), db, item, 6), 39.5) << "the same for every dealer";
  // This fixture does not empty the table, so the test removes its own row.
  seeditems::sinv_clear();
}

}  // namespace
