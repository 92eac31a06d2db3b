// Flag letters, packed terms and packed measures to and from their texts.
//
// packed_terms:   bit 0 COD, 1-7 net days, 8-12 discount days, 13-27 percent
//                 x 1000, 28 TH, 29 CASH, 30 CARD, 31 CONS.
// packed_measure: bits 0-4 package, 5-10 unit, 11-14 dimension, 15-31
//                 quantity x 100.
// A value typed wider than its bits is held at the largest value the bits
// take, so it never reaches the bits of another part.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include "internal.h"

namespace ledgerkit {
namespace {

// A character's position is its bit number: '0' is bit 0, 'A' bit 10, 'V' bit 31. Reordering the
// string changes the meaning of every stored flag word.
constexpr char kFlag32[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
// The same numbering carried on to 60 flags. The signs after Z start at position 36, the offset
// from which btflagll searches, so digits and letters must stay in front.
constexpr char kFlag64[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ~!@#$%^&*()-=_+[]{}|<>/?";
static_assert(sizeof kFlag32 == 33 && sizeof kFlag64 == 61);

constexpr uint32_t kCod = 0x1, kTh = 1u << 28, kCash = 1u << 29, kCard = 1u << 30, kCons = 1u << 31;
// The largest values that fit in 7, 5, 15 and 17 bits. The readers hold numbers at these limits
// before shifting them into place.
constexpr uint32_t kNetMax = 127, kDaysMax = 31, kPercentMax = 32767, kQuantityMax = 131071;

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

std::string copy_max(const char* text, size_t max) { return std::string(rules::element_text(text).substr(0, max)); }

// The digits and one point at `at`, as a whole number of 10^places units,
// held at `max`. `end` gets the position after them.
uint32_t read_fixed(std::string_view s, size_t at, int places, uint32_t max, size_t* end) {
  // Whole part and fraction are gathered apart, so "2.5" with three places gives 2 and 500, joined
  // as 2500.
  uint64_t whole = 0, fraction = 0;
  int fraction_digits = 0;
  bool point = false;
  // A second point ends the number, so "1.2.3" reads as 1.2.
  for (; at < s.size() && (digit(s[at]) || (s[at] == '.' && !point)); ++at) {
    // The cap keeps a long run of digits from overflowing, yet lies far enough above the limits
    // used here that the final result is still held at max.
    if (s[at] == '.') point = true;
    else if (!point) whole = std::min<uint64_t>(whole * 10 + uint64_t(s[at] - '0'), 1u << 31);
    else if (fraction_digits < places) {
      // Digits beyond the wanted places are dropped, not rounded: 2.5679 with three places gives
      // 2567.
      fraction = fraction * 10 + uint64_t(s[at] - '0');
      ++fraction_digits;
    }
  }
  // Supplies the places that were not typed, turning the 5 of "2.5" into 500 when three places are
  // wanted.
  for (; fraction_digits < places; ++fraction_digits) fraction *= 10;
  if (end) *end = at;
  uint64_t scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  return uint32_t(std::min<uint64_t>(whole * scale + fraction, max));
}

// The first run of digits at or after `at`: its value held at `max`; `end`
// gets the position after it (npos when there is none).
uint32_t first_number(std::string_view s, size_t at, uint32_t max, size_t* end) {
  while (at < s.size() && !digit(s[at])) ++at;
  if (at >= s.size()) {
    *end = std::string_view::npos;
    return 0;
  }
  uint64_t v = 0;
  // Holding the value at each digit, not just at the end, keeps any length of input within 64
  // bits.
  for (; at < s.size() && digit(s[at]); ++at) v = std::min<uint64_t>(v * 10 + uint64_t(s[at] - '0'), max);
  *end = at;
  return uint32_t(v);
}

// The npos test must come first, because substr throws when the position lies past the end of the
// text.
bool th_at(std::string_view s, size_t at) { return at != std::string_view::npos && s.substr(at, 2) == "TH"; }

// Zero net days is the same as COD. Other values must be at most 127 to stay within bits 1-7.
uint32_t net_bits(uint32_t n) { return n == 0 ? kCod : n << 1; }

// Reads one element without blanks. "2%10NET30" gives net 30 << 1 = 60, days 10 << 8 = 2560 and
// percent 2000 << 13 = 16384000, together 16386620.
uint32_t term_element(std::string_view e) {
  const size_t net = e.find("NET");
  if (net != std::string_view::npos) {
    size_t end = 0;
    const uint32_t n = first_number(e, net + 3, kNetMax, &end);
    uint32_t bits = net_bits(n);
    // With nothing before NET there is no discount, and TH is looked for after the net days. With
    // a discount it is looked for after the discount days instead.
    if (net == 0) {
      if (th_at(e, end)) bits |= kTh;
      return bits;
    }
    const std::string_view discount = e.substr(0, net);
    const size_t pct = discount.find('%');
    // Text before NET that has no percent sign adds nothing; the net days still count.
    if (pct != std::string_view::npos) {
      size_t days_end = 0;
      const uint32_t days = first_number(discount, pct + 1, kDaysMax, &days_end);
      if (th_at(discount, days_end)) bits |= kTh;
      const uint32_t percent = read_fixed(discount.substr(0, pct), 0, 3, kPercentMax, nullptr);
      bits |= days << 8 | percent << 13;
    }
    return bits;
  }
  // A bare number means net days, so "30" packs like "NET30" and "0" like "COD".
  if (!e.empty() && digit(e[0])) {
    size_t end = 0;
    return net_bits(first_number(e, 0, kNetMax, &end));
  }
  if (e == "COD") return kCod;
  if (e == "CASH") return kCash;
  if (e == "CARD") return kCard;
  if (e == "CONS") return kCons;
  return 0;
}

// A whole number of 10^places units written with its trailing zeros and
// point removed.
std::string fixed_text(uint32_t v, int places) {
  uint32_t scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  std::string s = std::to_string(v / scale);
  std::string f = std::to_string(v % scale);
  // Zeros lost by to_string are put back in front: 2050 with three places splits into 2 and "50",
  // which must become "050" to give 2.05.
  f.insert(0, size_t(places) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  if (!f.empty()) s += "." + f;
  return s;
}


// ---- Measures.

constexpr const char* kPackages[] = {"", "BX", "CN", "DM", "DZ", "C", "GS", "M", "BG", "PL", "BT", "EA"};
// A unit's position is its packed code, and measure_word holds the same numbers, so the two must
// change together. Position 0 means no unit.
constexpr const char* kUnits[] = {"",   "LB", "OZ", "TN", "CW", "PT", "GL", "LT", "ML", "KG", "GR", "MG", "MI", "YD",
                                  "FT", "IN", "KM", "MT", "CM", "MM", "QT", "YR", "MO", "WK", "DM", "HR", "MN"};
constexpr const char* kDimensions[] = {"", "SQ", "CU", "FL"};

constexpr uint32_t unit(uint32_t n) { return n << 5; }
constexpr uint32_t dimension(uint32_t n) { return n << 11; }

// The code a word adds, by its first letters (upper case); 0 for none.
uint32_t measure_word(const std::string& w, bool last) {
  if (w.size() == 1) {
    // A single letter counts only as the last word of the text.
    if (!last) return 0;
    if (w == "C") return 5;
    if (w == "M") return 7;
    if (w == "E") return 11;
    return 0;
  }
  // Two letters decide for most words, so "FT" and "FTS" give the same code.
  const std::string two = w.substr(0, 2);
  const char third = w.size() > 2 ? w[2] : '\0';
  struct Word {
    const char* letters;
    uint32_t code;
  };
  // These three beginnings are shared by two words each, so the third letter decides before the
  // table is searched: GROSS is a package but GRAM a unit, MIN differs from MILE, and BOTTLE from
  // BOX.
  if (two == "GR") return third == 'O' ? 6 : unit(10);
  if (two == "MI") return third == 'N' ? unit(26) : unit(12);
  if (two == "BO") return third == 'T' ? 10 : 1;
  static constexpr Word kWords[] = {
      {"LB", unit(1)},  {"PO", unit(1)},  {"OU", unit(2)},  {"OZ", unit(2)},  {"TN", unit(3)},  {"TO", unit(3)},
      {"CW", unit(4)},  {"PI", unit(5)},  {"PT", unit(5)},  {"GA", unit(6)},  {"GL", unit(6)},  {"LI", unit(7)},
      {"LT", unit(7)},  {"ML", unit(8)},  {"CC", unit(8)},  {"KG", unit(9)},  {"GM", unit(10)}, {"MG", unit(11)},
      {"YA", unit(13)}, {"YD", unit(13)}, {"FO", unit(14)}, {"FT", unit(14)}, {"IN", unit(15)}, {"KM", unit(16)},
      {"ME", unit(17)}, {"MT", unit(17)}, {"CM", unit(18)}, {"MM", unit(19)}, {"QT", unit(20)}, {"QU", unit(20)},
      {"YE", unit(21)}, {"YR", unit(21)}, {"MO", unit(22)}, {"WE", unit(23)}, {"WK", unit(23)}, {"DA", unit(24)},
      {"DM", unit(24)}, {"HO", unit(25)}, {"HR", unit(25)}, {"MN", unit(26)}, {"SQ", dimension(1)},
      {"CU", dimension(2)}, {"FL", dimension(3)}, {"BX", 1}, {"CA", 2}, {"CN", 2}, {"DR", 3}, {"DO", 4},
      {"DZ", 4}, {"HN", 5}, {"HU", 5}, {"GS", 6}, {"TH", 7}, {"BA", 8}, {"BG", 8}, {"PA", 9}, {"PL", 9},
      {"BT", 10}, {"EA", 11}};
  for (const Word& k : kWords)
    if (two == k.letters) return k.code;
  return 0;
}

// At least one digit is required, so a lone point is not taken for a quantity.
bool quantity_word(const std::string& w) {
  bool any = false;
  for (char c : w) {
    if (!digit(c) && c != '.') return false;
    any = any || digit(c);
  }
  return any;
}

}  // namespace

// Digits set bits 0-9 and letters the bits from 10 on, wrapping at 32: W gives 87 - 55 = 32 and so
// shares bit 0 with '0'. Characters outside the tested ranges, such as commas, are skipped.
uint32_t btflag(const char* text) {
  uint32_t set = 0;
  for (const char c : rules::element_text(text)) {
    // Plain char may be signed, which would make the comparisons with 128 and above fail.
    const auto b = static_cast<unsigned char>(c);
    if (digit(c)) set |= 1u << (b - '0');
    else if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) set |= 1u << ((uint8_t(upper(c)) - 55) % 32);
    else if ((b >= 128 && b <= 154) || (b >= 160 && b <= 165) || (b >= 224 && b <= 239)) set |= 1u << ((b - 55) % 32);
  }
  return set;
}

// Lists the set bits from the lowest up: 0x401 gives "0,A". With all 32 set the text has 63
// characters, for which `out` must have room.
char* flagtb(uint32_t set, char* out) {
  std::string s;
  for (int b = 0; b < 32 && (set >> b) != 0; ++b)
    if (set & (1u << b)) s += std::string(1, kFlag32[b]) + ",";
  drop_last_comma(s);
  put(out, s);
  return out;
}

uint64_t btflagll(const char* text) {
  uint64_t set = 0;
  for (const char c : rules::element_text(text)) {
    if (digit(c)) {
      set |= uint64_t(1) << (c - '0');
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      // The zero test matters because strchr would find the string's own terminator and give a bit
      // beyond the last flag.
      set |= uint64_t(1) << (upper(c) - 55);
    } else if (c != '\0') {
      const char* at = std::strchr(kFlag64 + 36, c);
      if (at) set |= uint64_t(1) << (at - kFlag64);
    }
  }
  return set;
}

// Bits 60-63 have no character and are left out. All 60 flags make 119 characters.
char* flagtbll(uint32_t low, uint32_t high, char* out) {
  const uint64_t set = uint64_t(high) << 32 | low;
  std::string s;
  for (int b = 0; b < 60 && (set >> b) != 0; ++b)
    if (set & (uint64_t(1) << b)) s += std::string(1, kFlag64[b]) + ",";
  drop_last_comma(s);
  put(out, s);
  return out;
}

// Blanks are removed first, so "NET 30" and "NET30" are alike. The elements are then packed one by
// one and joined with OR, so their order does not matter.
uint32_t btterm(const char* text) {
  std::string s;
  for (char c : copy_max(text, 99))
    if (c != ' ') s += c == ',' ? '\xFF' : c;
  uint32_t bits = 0;
  // Passing the last separator puts `at` beyond the size, which ends the loop; an empty text goes
  // through once as an empty element and adds nothing.
  for (size_t at = 0; at <= s.size();) {
    size_t end = s.find('\xFF', at);
    if (end == std::string::npos) end = s.size();
    bits |= term_element(std::string_view(s).substr(at, std::min<size_t>(end - at, 19)));
    at = end + 1;
  }
  return bits;
}

// Undoes the packing: percent 2000, days 10 and net 30 give "2%10 NET 30". COD takes the place of
// discount and net days, while CASH, CARD and CONS may follow either.
char* termtb(uint32_t terms, char* out) {
  std::string s;
  const bool th = terms & kTh;
  if (terms & kCod) {
    s = "COD,";
  } else {
    const uint32_t percent = (terms >> 13) & 0x7FFF, days = (terms >> 8) & 0x1F, net = (terms >> 1) & 0x7F;
    if (percent) s += fixed_text(percent, 3) + "%" + std::to_string(days) + (th ? "TH " : " ");
    if (net) s += "NET " + std::to_string(net) + (th ? "TH" : "") + ",";
  }
  if (terms & kCash) s += "CASH,";
  if (terms & kCard) s += "CARD,";
  if (terms & kCons) s += "CONS,";
  drop_last_comma(s);
  put(out, s);
  return out;
}

// "2.5 SQ FT" becomes quantity 250, dimension 1 << 11 = 2048 and unit 14 << 5 = 448, so the result
// is 250 << 15 plus 2496, or 8194496.
uint32_t btsbym(const char* text) {
  std::string s = copy_max(text, 99);
  for (char& c : s) c = c == ',' || c == '\t' ? ' ' : upper(c);
  std::vector<std::string> words;
  for (size_t at = 0; at < s.size();) {
    if (s[at] == ' ') {
      ++at;
      continue;
    }
    const size_t end = std::min(s.find(' ', at), s.size());
    words.push_back(s.substr(at, end - at));
    at = end;
  }
  uint32_t codes = 0, quantity = 0;
  // Several quantities in one text are added up, "1 2" giving 300 hundredths, and the sum is held
  // again at its limit so that the shift below cannot overflow.
  for (size_t i = 0; i < words.size(); ++i) {
    if (quantity_word(words[i]))
      quantity = std::min(quantity + read_fixed(words[i], 0, 2, kQuantityMax, nullptr), kQuantityMax);
    else
      codes += measure_word(words[i], i + 1 == words.size());
  }
  return codes + (quantity << 15);
}

char* sbymtb(uint32_t measure, char* out) {
  std::string s;
  // The bit fields can hold larger codes than the tables have entries, hence the size tests below;
  // such a code writes nothing.
  const uint32_t quantity = measure >> 15, dim = (measure >> 11) & 0xF, u = (measure >> 5) & 0x3F, pkg = measure & 0x1F;
  if (quantity) s += fixed_text(quantity, 2) + " ";
  if (dim < std::size(kDimensions) && dim) s += std::string(kDimensions[dim]) + " ";
  if (u < std::size(kUnits) && u) s += std::string(kUnits[u]) + " ";
  if (pkg < std::size(kPackages) && pkg) s += std::string(kPackages[pkg]) + " ";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  put(out, s);
  return out;
}

}  // namespace ledgerkit
