// The pure-live-seed factor and conversions, unit bits and seed counts.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <gtest/gtest.h>
#include <seedstock/rules.h>

namespace {

using namespace seedstock::rules;

// Figures are in ten-thousandths. The germination parts add up and are multiplied by the purity:
// (8000 + 500) and 9800 give 0.85 * 0.98 = 0.833. Field 72 wins over these, as 8750 does over 9000
// and 9000, but at exactly 10000 a parent's figure replaces it. A parent's field 72 also goes
// before the lot's own purity. Without any figures the factor is 1.
TEST(PlsFactor, FromTheLotAndItsParent) {
  struct Case {
    const char* what;
    LabFigures lot;
    bool has_parent;
    LabFigures parent;
    double factor;
  } cases[] = {
      {"germination parts and purity", {0, 8000, 500, 0, 0, 9800}, false, {}, 0.833},
      {"a third germination part", {0, 8000, 500, 500, 0, 10000}, false, {}, 0.9},
      {"field 72 exactly 1 with a parent", {10000, 0, 0, 0, 0, 0}, true, {9000, 0, 0, 0, 0, 0}, 0.9},
      {"field 72 exactly 1 without a parent", {10000, 0, 0, 0, 0, 0}, false, {}, 1},
      {"field 72 itself", {8750, 9000, 0, 0, 0, 9000}, false, {}, 0.875},
      {"no figures", {}, false, {}, 1},
      {"no figures, an empty parent", {}, true, {}, 1},
      {"the parent's field 72", {0, 0, 0, 0, 0, 9700}, true, {8800, 0, 0, 0, 0, 0}, 0.88},
      {"field 38 and the parent's purity", {0, 0, 0, 0, 9500, 0}, true, {0, 0, 0, 0, 0, 9000}, 0.855},
      {"the parent's germination", {0, 0, 0, 0, 0, 9000}, true, {0, 0, 0, 0, 9000, 0}, 0.81},
  };
  // A null pointer stands for no parent, which is a different case from a parent whose figures are
  // all zero. The factor is a double, hence the small tolerance.
  for (const Case& c : cases)
    EXPECT_NEAR(pls_factor(c.lot, c.has_parent ? &c.parent : nullptr), c.factor, 1e-12) << c.what;
}

TEST(PlsConversions, RoundedAndIn128Bits) {
  EXPECT_EQ(factor_units(0.85), 8500);
  EXPECT_EQ(factor_units(0.833), 8330);
  // 0.00004 * 10,000 is 0.4, which rounds to 0, a factor the conversions below refuse.
  EXPECT_EQ(factor_units(0.00004), 0);
  EXPECT_EQ(purelive_to_bulk(850000, 8500), 1000000);  // 85.0000 to 100.0000
  EXPECT_EQ(bulk_to_purelive(1000000, 8500), 850000);
  // 5 * 3333 / 10,000 is 1.6665, rounded to 2; the negative amount mirrors it.
  EXPECT_EQ(bulk_to_purelive(5, 3333), 2);
  EXPECT_EQ(bulk_to_purelive(-5, 3333), -2);
  EXPECT_EQ(purelive_to_bulk(1, 20000), 1);             // 0.5 rounds away from zero
  EXPECT_EQ(purelive_to_bulk(-1, 20000), -1);
  // A zero factor gives no value in either direction, so callers must check before they use the
  // result.
  EXPECT_FALSE(purelive_to_bulk(100, 0).has_value());
  EXPECT_FALSE(bulk_to_purelive(100, 0).has_value());
  // A product beyond 64 bits.
  const int64_t big = int64_t(1) << 60;
  // 2^60 * 10,000 needs about 74 bits, although the result fits in 64.
  EXPECT_EQ(purelive_to_bulk(big, 20000), big / 2);
  EXPECT_EQ(bulk_to_purelive(big, 5000), big / 2);
  // A result too large for 64 bits stops at the largest value instead of wrapping round.
  EXPECT_EQ(purelive_to_bulk(std::numeric_limits<int64_t>::max(), 1), std::numeric_limits<int64_t>::max());
}

// Exactly one known bit gives its letter. Zero, two bits together (3 is 1 + 2), a negative value
// and the unknown bit 4096 all give L.
TEST(UnitBits, Letters) {
  const std::pair<int32_t, char> cases[] = {
      {1, 'K'},   {2, 'G'},   {4, 'O'},    {8, 'S'},    {16, 'M'},   {32, 'X'},  {64, 'C'}, {128, 'E'},
      {256, 'U'}, {512, 'B'}, {1024, 'A'}, {2048, 'Z'}, {0, 'L'},    {3, 'L'},   {-1, 'L'}, {4096, 'L'},
  };
  for (const auto& [bits, letter] : cases) EXPECT_EQ(unit_of_bits(bits), letter) << bits;
}

// Mode 1 shows 1,000,000 / count / f, so 100000 becomes 10 / 2.2046 = 4.5359; modes 2 and 7 show
// count * f. A text that is not a positive number comes back unchanged.
TEST(SeedCounts, ShownAndStoredByMode) {
  const double f = 2.2046226218;
  struct Case {
    const char* text;
    int mode;
    const char* shown;
  } cases[] = {
      {"100000", 0, "100000"}, {"100000", 1, "4.5359"}, {"100000", 2, "220462"}, {"100000", 7, "220462"},
      {"", 1, ""},             {"0", 1, "0"},           {"abc", 2, "abc"},      {"-5", 1, "-5"},
  };
  for (const Case& c : cases) EXPECT_EQ(seedcount_to_display(c.text, c.mode, f), c.shown) << c.text << " " << c.mode;
  EXPECT_EQ(seedcount_to_store("4.5359", 1, f), "100001");  // 100,000.52
  // 220462 / f is about 99,999.88, so storing has to round; cutting off the decimals would lose a
  // seed.
  EXPECT_EQ(seedcount_to_store("220462", 2, f), "100000");
  EXPECT_EQ(seedcount_to_store("220462", 0, f), "220462");
  EXPECT_EQ(seedcount_to_store("0", 1, f), "0");  // 1,000,000 / 0 is never worked out
  EXPECT_EQ(seedcount_to_store("x", 1, f), "x");
  // Stored again after being shown: within one seed.
  for (int count : {1, 17, 12345, 99999, 100000, 654321}) {
    // For 17, 37.48 is shown as 37, and 37 / f = 16.78 is stored as 17 again.
    const std::string shown = seedcount_to_display(std::to_string(count), 2, f);
    const long back = std::stol(seedcount_to_store(shown, 2, f));
    EXPECT_LE(std::abs(back - count), 1) << count;
  }
  // Mode 1 keeps four decimals of a small number, so 100000 comes back as 100001, just within the
  // limit.
  const long back = std::stol(seedcount_to_store(seedcount_to_display("100000", 1, f), 1, f));
  EXPECT_LE(std::abs(back - 100000), 1);
}

}  // namespace
