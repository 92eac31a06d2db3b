// Unit weights, conversions and the package-text reader of the stand-in.
#include <seedsales/units.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace seedsales::units {
namespace {

// Gives unit letters their weight in pounds, converts quantities by way of pounds, and splits
// package texts. A text goes through parse_pack, then pack_pounds weighs the result; a caller puts
// that weight into Factors before converting E or U. A unit without a known weight yields an empty
// optional, which convert reports as false. Nothing is remembered between calls.
constexpr size_t kQuantityMax = 15;

// Handles ASCII letters only, so the result does not depend on the locale.
char up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Strips blanks but not tabs. The result points into the caller's characters and must not outlive
// them.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

struct Word {
  const char* word;
  char unit;
};
constexpr Word kUnitWords[] = {
    {"LB", 'L'},    {"LBS", 'L'},    {"#", 'L'},     {"POUND", 'L'},  {"POUNDS", 'L'},
    {"K", 'K'},     {"KG", 'K'},     {"KGS", 'K'},   {"KILO", 'K'},   {"KILOS", 'K'},
    {"G", 'G'},     {"GM", 'G'},     {"GMS", 'G'},   {"GRAM", 'G'},   {"GRAMS", 'G'},
    {"OZ", 'O'},    {"OUNCE", 'O'},  {"OUNCES", 'O'}, {"T", 'T'},     {"TON", 'T'},
    {"TONS", 'T'},  {"S", 'S'},      {"SEED", 'S'},  {"SEEDS", 'S'},  {"M", 'M'},
    {"X", 'X'},     {"C", 'C'},      {"Z", 'Z'},     {"E", 'E'},      {"U", 'U'},
};

// The whole word has to match in capitals, so "LBX" is not taken for "LB".
char unit_of_word(std::string_view w) {
  std::string u;
  for (char c : w) u += up(c);
  for (const Word& e : kUnitWords)
    if (u == e.word) return e.unit;
  return 0;
}

// Each word returned here is also in kUnitWords; without that, a canonical text would not read
// back as itself.
const char* canonical_word(char unit) {
  switch (unit) {
    case 'L': return "Lb";
    case 'K': return "Kg";
    case 'G': return "G";
    case 'O': return "Oz";
    case 'T': return "Ton";
    case 'S': return "S";
    case 'M': return "M";
    case 'X': return "X";
    case 'C': return "C";
    case 'Z': return "Z";
    case 'E': return "E";
    case 'U': return "U";
  }
  return "";
}

}  // namespace

char unit_letter(std::string_view unit) {
  unit = trimmed(unit);
  return unit.empty() ? 'L' : up(unit.front());
}

std::optional<double> pounds_per(char unit, const Factors& f) {
  auto seeds = [&](double n) -> std::optional<double> {
    // Written as a negation so that a NaN count is refused along with zero and negative ones.
    if (!(f.seeds_per_lb > 0)) return std::nullopt;
    return n / f.seeds_per_lb;
  };
  switch (unit == 0 ? 'L' : up(unit)) {
    case 'L': return 1.0;
    case 'K': return f.lbs_per_kg > 0 ? std::optional<double>(f.lbs_per_kg) : std::nullopt;
    case 'G': return f.lbs_per_kg > 0 ? std::optional<double>(f.lbs_per_kg / 1000) : std::nullopt;
    case 'O': return 1.0 / 16;
    case 'T': return 2000.0;
    case 'S': return seeds(1);
    case 'M': return seeds(1e3);
    case 'X': return seeds(1e4);
    case 'C': return seeds(1e5);
    case 'Z': return seeds(1e6);
    case 'E':
    case 'U': return f.pack_pounds > 0 ? std::optional<double>(f.pack_pounds) : std::nullopt;
  }
  return std::nullopt;
}

bool convert(double& q, char from, char to, const Factors& f) {
  const char a = from == 0 ? 'L' : up(from), b = to == 0 ? 'L' : up(to);
  // Equal letters are settled before weights are looked up, so units without a weight still
  // convert to themselves.
  if (a == b) return true;
  const auto pa = pounds_per(a, f), pb = pounds_per(b, f);
  if (!pa || !pb) return false;
  q = q * *pa / *pb;
  return true;
}

std::string quantity_text(double q) {
  // The largest double has 309 digits before the point; sign, point, four decimals and terminator
  // fit as well.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.4f", q);
  std::string s(buf);
  // Zeros are stripped only when there is a point, so text without one, such as an infinity, is
  // left whole.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A tiny negative such as -0.00001 rounds to "-0.0000" and would end up as "-0".
  return s == "-0" ? "0" : s;
}

Pack parse_pack(std::string_view text) {
  Pack p;
  std::string_view s = trimmed(text);
  // The count: digits and "/".
  size_t i = 0;
  while (i < s.size() && digit(s[i])) ++i;
  // Nine digits at most, so the count fits an int32_t.
  if (i > 0 && i < s.size() && s[i] == '/' && i <= 9) {
    p.count = int32_t(std::strtol(std::string(s.substr(0, i)).c_str(), nullptr, 10));
    s = trimmed(s.substr(i + 1));
  }
  // The quantity.
  i = 0;
  // A second point ends the number: "2.5.1" reads as 2.5 and leaves ".1".
  bool point = false;
  while (i < s.size() && (digit(s[i]) || (s[i] == '.' && !point))) point |= s[i++] == '.';
  const std::string number(s.substr(0, i));
  // Up to 15 characters, so that the quantity reads back as it was written.
  if (number.find_first_of("0123456789") == std::string::npos || number.size() > kQuantityMax) {
    // A count read before this point is kept: "4/Bag" has the count 4 and the containers "Bag".
    p.containers = std::string(s);
    return p;
  }
  p.has_quantity = true;
  p.quantity = std::strtod(number.c_str(), nullptr);
  s = trimmed(s.substr(i));
  // The unit word: letters or "#", up to a blank or another character.
  size_t w = 0;
  if (!s.empty() && s[0] == '#')
    w = 1;
  else
    while (w < s.size() && letter(s[w])) ++w;
  // The test matters after "#": in "50 #A" the sign runs into a letter and is no unit word.
  if (w > 0 && (w == s.size() || !letter(s[w]))) {
    // An unknown word is not consumed, so "BAGS" in "10 BAGS" stays with the containers.
    if (const char u = unit_of_word(s.substr(0, w))) {
      p.unit = u;
      s = trimmed(s.substr(w));
    }
  }
  p.quantity_unit = quantity_text(p.quantity);
  if (p.unit) p.quantity_unit += std::string(" ") + canonical_word(p.unit);
  p.containers = std::string(s);
  return p;
}

std::optional<double> pack_pounds(const Pack& p, const Factors& f) {
  // E and U are refused because a package's weight cannot be defined by packages.
  if (!p.has_quantity || !p.unit || p.unit == 'E' || p.unit == 'U' || !(p.quantity > 0)) return std::nullopt;
  Factors weights = f;
  weights.pack_pounds = 0;
  const auto per = pounds_per(p.unit, weights);
  if (!per) return std::nullopt;
  // Counts of 0 and 1 both mean a single package; "4/25 Lb" gives 25 x 1 x 4 = 100.
  return p.quantity * *per * (p.count > 1 ? p.count : 1);
}

}  // namespace seedsales::units
