// The stand-in's unit rules: conversions (failures included) and package
// texts.
#include <cmath>
#include <string>
#include <gtest/gtest.h>
#include <seedsales/units.h>

namespace {

using namespace seedsales::units;

// Checks the unit rules as plain functions, with factors written out by hand and no records
// involved. Case tables run through convert, parse_pack and pack_pounds, covering texts and units
// that must fail as well as those that succeed. A failed conversion has to leave the quantity as
// it was. The quantity and unit of a parsed package are also read a second time, to show that the
// canonical form is stable.
TEST(SeedUnits, ConversionsAndTheirFailures) {
  Factors weights;                    // no seed count, no package
  Factors seeds;
  seeds.seeds_per_lb = 100000;        // 100,000 seeds a pound
  Factors bag;
  bag.pack_pounds = 50;
  // Seeds go through pounds: 20 L at 100,000 seeds a pound are 2,000,000 seeds, or 2 Z. X to C
  // takes the same path, and the seed count cancels out: 300,000 seeds are 3 C.
  struct Case {
    const char* what;
    double q;
    char from, to;
    const Factors* f;
    bool ok;
    double expected;
  } cases[] = {
      {"kg to lb", 10, 'K', 'L', &weights, true, 22.046226218},
      {"lb to kg", 22.046226218, 'L', 'K', &weights, true, 10},
      {"g to lb", 1000, 'G', 'L', &weights, true, 2.2046226218},
      {"oz to lb", 8, 'O', 'L', &weights, true, 0.5},
      {"ton to lb", 1.5, 'T', 'L', &weights, true, 3000},
      {"empty letter is lb", 16, 0, 'O', &weights, true, 256},
      {"lower case", 1, 'k', 'g', &weights, true, 1000},
      {"seeds to lb", 250000, 'S', 'L', &seeds, true, 2.5},
      {"M to lb", 50, 'M', 'L', &seeds, true, 0.5},
      {"lb to Z", 20, 'L', 'Z', &seeds, true, 2},
      {"X to C", 30, 'X', 'C', &seeds, true, 3},
      {"bags to lb", 3, 'U', 'L', &bag, true, 150},
      {"lb to each", 125, 'L', 'E', &bag, true, 2.5},
      {"same letter needs nothing", 7, 'A', 'A', &weights, true, 7},
      {"seeds without a count", 1000, 'S', 'L', &weights, false, 1000},
      {"packages without a weight", 2, 'U', 'L', &weights, false, 2},
      {"acres", 4, 'A', 'L', &bag, false, 4},
      {"bushels", 4, 'L', 'B', &bag, false, 4},
      {"hectares", 4, 'H', 'K', &seeds, false, 4},
  };
  for (const Case& c : cases) {
    double q = c.q;
    EXPECT_EQ(convert(q, c.from, c.to, *c.f), c.ok) << c.what;
    EXPECT_NEAR(q, c.expected, 1e-9) << c.what;
  }
  // The default factor is set, so it has to be cleared to make the kilogram unknown.
  Factors no_kg;
  no_kg.lbs_per_kg = 0;
  double q = 3;
  EXPECT_FALSE(convert(q, 'K', 'L', no_kg));
  EXPECT_EQ(q, 3);
}

TEST(SeedUnits, PackageTextsReadAndCanonical) {
  // "LBX" only begins like a unit word, so it stays a container word and the unit is 0. "./." has
  // a point but no digit, so there is no quantity and the whole text is kept as containers.
  struct Case {
    const char* text;
    int32_t count;
    bool has_quantity;
    double quantity;
    char unit;
    const char* quantity_unit;
    const char* containers;
  } cases[] = {
      {"50 LB BAG", 0, true, 50, 'L', "50 Lb", "BAG"},
      {"50 Lb Bag", 0, true, 50, 'L', "50 Lb", "Bag"},
      {"50LBS bags", 0, true, 50, 'L', "50 Lb", "bags"},
      {"50# SACK", 0, true, 50, 'L', "50 Lb", "SACK"},
      {"4/25 kg box", 4, true, 25, 'K', "25 Kg", "box"},
      {"2.50 pounds", 0, true, 2.5, 'L', "2.5 Lb", ""},
      {"80M BAG", 0, true, 80, 'M', "80 M", "BAG"},
      {"500 g packet", 0, true, 500, 'G', "500 G", "packet"},
      {"12 OZ CAN", 0, true, 12, 'O', "12 Oz", "CAN"},
      {"1000 seeds env", 0, true, 1000, 'S', "1000 S", "env"},
      {"10 BAGS", 0, true, 10, 0, "10", "BAGS"},
      {"BULK", 0, false, 0, 0, "", "BULK"},
      {"LB BAG", 0, false, 0, 0, "", "LB BAG"},
      {"", 0, false, 0, 0, "", ""},
      {"./.", 0, false, 0, 0, "", "./."},
      {"50 LBX", 0, true, 50, 0, "50", "LBX"},
  };
  for (const Case& c : cases) {
    const Pack p = parse_pack(c.text);
    EXPECT_EQ(p.count, c.count) << c.text;
    EXPECT_EQ(p.has_quantity, c.has_quantity) << c.text;
    EXPECT_DOUBLE_EQ(p.quantity, c.quantity) << c.text;
    EXPECT_EQ(p.unit, c.unit) << c.text;
    EXPECT_EQ(p.quantity_unit, c.quantity_unit) << c.text;
    EXPECT_EQ(p.containers, c.containers) << c.text;
    // The canonical text reads back as itself.
    const std::string again = p.quantity_unit + (p.containers.empty() ? "" : " " + p.containers);
    // The rebuilt text leaves out the count: "4/25 kg box" is read again as "25 Kg box". Without a
    // quantity there is no canonical text to compare.
    if (p.has_quantity) {
      EXPECT_EQ(parse_pack(again).quantity_unit, p.quantity_unit) << c.text;
    }
  }
}

TEST(SeedUnits, PackageWeights) {
  Factors f;
  f.seeds_per_lb = 100000;
  // The count multiplies: 4 x 25 = 100 pounds. "10 Bag" fails for want of a unit, "5 U Box"
  // because a package cannot be weighed in packages, and "0 Lb Bag" because the quantity must be
  // above zero.
  struct Case {
    const char* text;
    bool ok;
    double pounds;
  } cases[] = {
      {"50 Lb Bag", true, 50}, {"4/25 Lb Bag", true, 100}, {"1/25 Lb Bag", true, 25},
      {"10 Kg Box", true, 22.046226218}, {"80 M Bag", true, 0.8}, {"Bag", false, 0},
      {"10 Bag", false, 0},   {"5 U Box", false, 0},        {"0 Lb Bag", false, 0},
  };
  for (const Case& c : cases) {
    const auto w = pack_pounds(parse_pack(c.text), f);
    EXPECT_EQ(w.has_value(), c.ok) << c.text;
    // A failed EXPECT does not stop the test, so the value is read only when there is one.
    if (w) {
      EXPECT_NEAR(*w, c.pounds, 1e-9) << c.text;
    }
  }
  EXPECT_FALSE(pack_pounds(parse_pack("80 M Bag"), Factors{}).has_value());  // no seed count
}

TEST(SeedUnits, QuantityTextsAndUnitLetters) {
  EXPECT_EQ(quantity_text(50), "50");
  EXPECT_EQ(quantity_text(2.5), "2.5");
  // Four decimals are the finest the text keeps, and this value needs all of them.
  EXPECT_EQ(quantity_text(0.0625), "0.0625");
  // "0.0000" loses its zeros and then its point, which leaves one digit.
  EXPECT_EQ(quantity_text(0), "0");
  EXPECT_EQ(unit_letter(""), 'L');
  // Blanks are trimmed first, so this counts as empty and means pounds.
  EXPECT_EQ(unit_letter("  "), 'L');
  EXPECT_EQ(unit_letter("kg"), 'K');
  EXPECT_EQ(unit_letter("U"), 'U');
}

}  // namespace
