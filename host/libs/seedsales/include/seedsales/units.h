// Seed units and package texts of the seed sales stand-in, as plain values.
//
// Unit letters and what one unit is:
//   L pound (also an empty letter)   K kilogram (the pounds per kilogram)
//   G gram (a thousandth of K)       O ounce (1/16 L)      T ton (2,000 L)
//   S, M, X, C, Z  1, 1,000, 10,000, 100,000 and 1,000,000 seeds, weighed
//                  through the lot's seed count (seeds per pound)
//   E, U  one package, weighed through the quantity and unit of the package
//         text ("50 Lb Bag" is 50 L; "4/25 Lb Bag" is 100 L)
// Any other letter (acres, hectares, bushels ...) has no weight. A
// conversion between two letters that are the same needs no factor; any
// other needs a weight for both, else it fails and the quantity stays.
//
// A package text reads: an optional count "n/", a quantity (digits and "."),
// blanks, a unit word, then the container words. Unit words, any letter case:
//   L: LB LBS # POUND POUNDS   K: K KG KGS KILO KILOS   G: G GM GMS GRAM GRAMS
//   O: OZ OUNCE OUNCES         T: T TON TONS            S: S SEED SEEDS
//   M, X, C, Z, E, U: the letter itself
// A quantity has at most 15 characters (a longer number is a container
// word). A unit word counts only right after a quantity; without a quantity the
// whole text is container words. The canonical quantity-and-unit text is the
// quantity without trailing zeros, a blank and the unit's canonical word (Lb,
// Kg, G, Oz, Ton, or the letter); reading it again gives it back unchanged.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace seedsales::units {

constexpr double kDefaultLbsPerKg = 2.2046226218;

// What the weights of the units depend on: 0 means unknown.
struct Factors {
  double lbs_per_kg = kDefaultLbsPerKg;
  double seeds_per_lb = 0;  // the lot's seed count
  double pack_pounds = 0;   // the weight of one package
};

// Pounds in one unit of the letter (0 or empty is L), or none.
std::optional<double> pounds_per(char unit, const Factors& f);

// Converts q from one unit to another; false (q unchanged) when a factor is
// missing.
bool convert(double& q, char from, char to, const Factors& f);

// A package text split.
struct Pack {
  int32_t count = 0;           // the "n/" count, 0 when none
  bool has_quantity = false;
  double quantity = 0;
  char unit = 0;               // the unit letter of the unit word, 0 when none
  std::string quantity_unit;   // canonical quantity and unit ("50 Lb"), empty without a quantity
  std::string containers;      // the words after them, trimmed
};
Pack parse_pack(std::string_view text);

// The weight in pounds of one package of this text, or none.
std::optional<double> pack_pounds(const Pack& p, const Factors& f);

// The unit letter of a unit text ("" and "L..." are L; the first letter, in
// capitals, otherwise).
char unit_letter(std::string_view unit);

// The quantity as text without trailing zeros ("50", "2.5", "0.0625").
std::string quantity_text(double q);

}  // namespace seedsales::units
