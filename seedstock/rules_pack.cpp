// Package texts, locations, the UGS text and the standard-cost level.
#include <seedstock/rules.h>
#include "string_exports.h"

namespace seedstock::rules {
namespace {

// Turns typed package text into a regular form such as "50 Lb Bag:North", cuts the location out of
// it, joins lot name lists into one text and picks a cost level. The package path splits at ';'
// and ':', hands the amount to the caller's parser, maps container words through a prefix table
// and joins the parts again. No mutable state is shared: the functions work on their arguments and
// return new values.
constexpr size_t kPieceMax = 199, kLocationMax = 50, kLocationOut = 99, kTextMax = 199;
constexpr size_t kUgsNameMax = 99, kUgsPartMax = 199, kUgsOutMax = 398;

struct Container {
  const char* begins[3];
  const char* word;
};
// The order matters because the first matching prefix wins: FOILPA must stand before FOIL and
// PACKAGE before PAC, or the shorter prefix would take the longer word.
constexpr Container kContainers[] = {
    {{"BAG", "BG", "SAC"}, "Bag"},  {{"PAIL", "PL", nullptr}, "Pail"},
    {{"CAN", "CN", nullptr}, "Can"}, {{"FOILPA", "FOILP", nullptr}, "Foilpack"},
    {{"PACKAGE", nullptr, nullptr}, "Package"}, {{"PAC", nullptr, nullptr}, "Pack"},
    {{"PRO", "PB", nullptr}, "Probox"}, {{"BOX", "BX", nullptr}, "Box"},
    {{"CART", "CTN", nullptr}, "Ctn"}, {{"TUB", "TB", nullptr}, "Tub"},
    {{"EA", nullptr, nullptr}, "Each"}, {{"UN", nullptr, nullptr}, "Unit"},
    {{"BIN", nullptr, nullptr}, "Bin"}, {{"TOT", nullptr, nullptr}, "Tote"},
    {{"BUC", "BC", nullptr}, "Bucket"}, {{"FOIL", nullptr, nullptr}, "Foil"},
    {{"POUCH", nullptr, nullptr}, "Pouch"}, {{"MIN", nullptr, nullptr}, "Mini"},
    {{"BULK", "BLK", "BK"}, "Bulk"}, {{"ENV", nullptr, nullptr}, "Envelope"},
    {{"CUB", nullptr, nullptr}, "Cubit"},
};

// Piece n (1-based) of the text split at `sep`, at most 199 characters.
std::string piece(std::string_view text, uint16_t n, char sep) {
  char out[kPieceMax + 1];
  string::str_get_piece(std::string(text).c_str(), n, uint8_t(sep), out, kPieceMax);
  return out;
}

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

std::string container_word(std::string_view word) {
  const std::string u = upper(word);
  // Prefixes are compared with the upper-cased word, so "sack" meets "SAC" and gives "Bag".
  for (const Container& c : kContainers)
    for (const char* b : c.begins)
      if (b && u.rfind(b, 0) == 0) return c.word;
  std::string w(word);
  string::str_pack_word(w.data());
  return w;
}

std::string normalize_howpak(std::string_view in, bool normalize, const PackParser& parse) {
  std::string text(in.substr(0, std::min(in.size(), kTextMax)));
  if (text.empty() || uint8_t(text[0]) >= 128) return text;
  // The closing colon and leading blanks go even when normalizing is off: "50 lb sack:" becomes
  // "50 lb sack".
  if (text.back() == ':') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  if (text.empty() || !normalize) return text;

  std::string r = piece(text, 2, ';');
  const std::string s = piece(text, 1, ';');
  std::string q = piece(s, 1, ':');
  std::string l = piece(s, 2, ':');
  if (!r.empty()) {
    // A location in the first part wins over one in the second. "50 Lb Bag:North;2 Bag:South"
    // keeps North and the rest "2 Bag"; South is used when the first part has none.
    if (trim(l).empty()) l = piece(r, 2, ':');
    r = piece(r, 1, ':');
  }
  q = trim(q);
  l = trim(l);

  int32_t count = 0;
  std::string k;
  const std::string head = upper(q.substr(0, 2));
  if (!q.empty() && head != "E " && head != "U ") {
    size_t i = q.find_first_not_of('0');
    q = i == std::string::npos ? std::string() : q.substr(i);
    std::string kept;
    // Commas and dashes inside the number are dropped, so "1,000 lb" gives kept "1000" and rest "
    // lb". The first other character ends the number.
    for (i = 0; i < q.size(); ++i) {
      const char c = q[i];
      if ((c >= '0' && c <= '9') || c == '.' || c == '/') kept += c;
      else if (c != ',' && c != '-') break;
    }
    std::string rest = q.substr(i);
    if (!rest.empty() && rest[0] == ' ') {
      kept += ' ';
      rest.erase(0, 1);
    }
    const std::string ur = upper(rest);
    // SEEDS is tested before SEED, otherwise "SEEDS" would become "SS".
    if (ur.rfind("SEEDS", 0) == 0) rest.replace(0, 5, 1, 'S');
    else if (ur.rfind("SEED", 0) == 0) rest.replace(0, 4, 1, 'S');
    std::string containers;
    // Without a parser, count stays 0 and containers stays empty, so no prefix or container word
    // is added below.
    q = parse ? parse(kept + rest, count, containers) : kept + rest;
    // Container words, one blank apart.
    for (size_t at = 0; at < containers.size();) {
      const size_t end = std::min(containers.find(' ', at), containers.size());
      const std::string word = trim(containers.substr(at, end - at));
      if (!word.empty()) {
        if (!k.empty()) k += ' ';
        k += container_word(word);
      }
      at = end + 1;
    }
  }
  if (upper(k) == "EACH") k.clear();
  if (q.empty() && k.empty() && l.empty() && r.empty()) return {};
  // A count of 4 with "25 Lb" and "Bag" gives "4/25 Lb Bag"; 0 and 1 add no prefix.
  std::string out = count >= 2 ? std::to_string(count) + "/" : std::string();
  out = trim(out + trim_right(q) + " " + k);
  if (!l.empty()) {
    out += ':';
    out += trim(l.substr(0, std::min(l.size(), kLocationMax)));
  }
  if (!r.empty()) {
    out += ';';
    out += r;
  }
  if (out.size() > kTextMax) out.resize(kTextMax);
  return out;
}

std::string location_of(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view rest = text.substr(colon + 1);
  rest = rest.substr(0, std::min(rest.find(';'), rest.size()));
  return std::string(rest.substr(0, std::min(rest.size(), kLocationOut)));
}

std::string ugs_text(uint32_t flags, std::string_view ugs_list, const std::vector<LotNameLists>& lots) {
  std::string out;
  auto add = [](std::string& part, const std::string& piece) {
    part += piece;
    if (part.size() > kUgsPartMax) part.resize(kUgsPartMax);
  };
  for (const LotNameLists& lot : lots) {
    std::string in, p62, p46, p68;
    const std::pair<const NameValues*, std::string*> pairs[] = {
        {&lot.weeds, &p62}, {&lot.noxious, &p46}, {&lot.third, &p68}};
    for (const auto& [list, own] : pairs) {
      // The first empty name ends a list. A missing value leaves empty parentheses after the name.
      for (size_t i = 0; i < list->names.size() && !list->names[i].empty(); ++i) {
        const std::string& name = list->names[i];
        const std::string wanted = trim(upper(name.substr(0, std::min(name.size(), kUgsNameMax))));
        const std::string value = i < list->values.size() ? list->values[i] : std::string();
        const std::string piece = name + "(" + value + "),";
        // This is a plain substring search, so ugs_list must already be in upper case, and part of
        // a listed name matches too.
        const bool listed = !wanted.empty() && ugs_list.find(wanted) != std::string_view::npos;
        add(listed ? in : *own, piece);
      }
    }
    if (!(flags & kUgsIn)) in.clear();
    if (!(flags & kUgs46)) p46.clear();
    if (!(flags & kUgs62)) p62.clear();
    if (!(flags & kUgs68)) p68.clear();
    // Listed names come first, then the 46, 62 and 68 groups, which differs from the order in
    // which they were gathered.
    out += in + p46 + p62 + p68;
    if (out.size() > kUgsOutMax) out.resize(kUgsOutMax);
  }
  // Pieces end in a comma, so the last character is dropped: "Dock(1)," becomes "Dock(1)".
  if (!out.empty()) out.pop_back();
  return out;
}

// Returns the 1-based position of the first level that matches the lot's codes. 0 means no match,
// and empty levels are skipped without shifting the numbering.
uint16_t cost_level(const std::vector<std::string>& levels, std::string_view lot_codes) {
  const std::string codes(lot_codes);
  for (size_t i = 0; i < levels.size(); ++i) {
    if (levels[i].empty()) continue;
    if (string::str_list_has(codes.c_str(), levels[i].c_str())) return uint16_t(i + 1);
  }
  return 0;
}

}  // namespace seedstock::rules
