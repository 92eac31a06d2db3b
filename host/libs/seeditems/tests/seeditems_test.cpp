// The stand-in's table: rows of lots and items, summed, filtered by package
// and converted to the unit asked for.
#include <string>
#include <gtest/gtest.h>
#include <testkit/seed.h>
#include "seeditems_exports.h"

namespace {

using namespace seeditems;

// Checks the seed items table through its exported functions: lot rows are summed, filtered and
// cut to the caller's buffer, item rows are converted as they are read. The table outlives a
// single test, so the fixture empties it before and after each one. Case tables and repeated calls
// also cover missing rows, null outputs and replaced rows.
constexpr int16_t kItemUnit = 71, kLotUnit = 156;

class SeedItems : public testkit::SeedTest {
 protected:
  void SetUp() override {
    SeedTest::SetUp();
    sinv_clear();
  }
  void TearDown() override {
    sinv_clear();
    SeedTest::TearDown();
  }
};

TEST_F(SeedItems, LotRowsBySumAndPackage) {
  const uint64_t item = add_item("1234");
  const uint64_t lot = add_lot({item, "L1", {{kLotUnit, "L"}}});
  const uint64_t other = add_lot({item, "L2"});
  sinv_set_lot(lot, item, "50 Lb Bag", "L", 100, 20, "");
  sinv_set_lot(lot, item, "Bulk", "L", 30, 0, "NORTH BIN");
  sinv_set_lot(lot, item, "50 LB BAG", "U", 1, 2, "");  // replaces the first row: 50 and 100 pounds
  sinv_set_lot(other, item, "", "L", 7, 0, "");
  // In pounds the replaced row gives 1 x 50 = 50 committed and 2 x 50 = 100 expected; the "Bulk"
  // row adds 30 and 0, hence 80 and 100. The bag row has no location, so the sum reports the one
  // of "Bulk".
  const struct {
    const char* what;
    uint64_t lot, item;
    const char *package, *unit;
    int16_t found;
    double committed, expected;
    const char* location;
  } cases[] = {
      {"every row of the lot", lot, item, nullptr, "L", 1, 80, 100, "NORTH BIN"},
      {"any item", lot, 0, "", "", 1, 80, 100, "NORTH BIN"},
      {"one package, letter case aside", lot, item, "50 lb bag", "L", 1, 50, 100, ""},
      {"in bags of the row", lot, item, "50 Lb Bag", "U", 1, 1, 2, ""},
      {"another item", lot, item + 999, "", "L", 0, 0, 0, ""},
      {"a package without a row", lot, item, "Tote", "L", 0, 0, 0, ""},
      {"another lot", other, item, nullptr, "L", 1, 7, 0, ""},
      {"nothing set", 12345, 0, nullptr, "L", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // Start values that no case expects show that the outputs are written even when no row
    // matches.
    double committed = -1, expected = -1;
    char location[6] = "junk";
    EXPECT_EQ(sinv_committed(c.lot, c.item, c.package, c.unit, &committed, &expected, location, sizeof location),
              c.found)
        << c.what;
    EXPECT_DOUBLE_EQ(committed, c.committed) << c.what;
    EXPECT_DOUBLE_EQ(expected, c.expected) << c.what;
    EXPECT_EQ(std::string(location), std::string(c.location).substr(0, 5)) << c.what;  // cut to the room
  }
  // Null outputs are passed over.
  EXPECT_EQ(sinv_committed(lot, item, nullptr, "L", nullptr, nullptr, nullptr, 0), 1);
}

TEST_F(SeedItems, ItemRowsConvertedToTheUnitAsked) {
  const uint64_t item = add_item("1234", {{kItemUnit, "K"}});
  const double committed[3] = {10, 20, 30};
  sinv_set_item(item, "K", committed, 5);
  double got[3] = {-1, -1, -1}, expected = -1;
  EXPECT_EQ(sinv_quantities(item, nullptr, "K", got, &expected), 1);
  // The row is already in "K", so no factor is applied and the exact comparison holds.
  EXPECT_EQ(got[1], 20);
  EXPECT_EQ(expected, 5);
  EXPECT_EQ(sinv_quantities(item, nullptr, "L", got, &expected), 1);
  // 10 kilograms at 2.2046226218 pounds each.
  EXPECT_NEAR(got[0], 22.046226218, 1e-9);
  EXPECT_NEAR(expected, 11.023113109, 1e-9);
  // Set again: replaced, not added.
  sinv_set_item(item, "K", nullptr, 1);
  EXPECT_EQ(sinv_quantities(item, nullptr, "K", got, &expected), 1);
  // The null array stored zeros, so the earlier 30 is gone.
  EXPECT_EQ(got[2], 0);
  EXPECT_EQ(expected, 1);
  // An item without a row returns 0 and overwrites the earlier results with zeros.
  EXPECT_EQ(sinv_quantities(item + 1, nullptr, "K", got, &expected), 0);
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(expected, 0);
}

}  // namespace
