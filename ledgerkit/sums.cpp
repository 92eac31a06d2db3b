// Sums of repeating amounts (elastic fields, journal lines, payroll-journal
// lines), the value and costing method of an item, its alternate codes, and
// the profit centre of the run. Amounts are decimal texts added in 64 bits
// through the kernel's s8 routines; a record that cannot be read adds
// nothing.
//
// Elastic amounts: an element whose first byte is 0x80 or above (the element
// mark among them) is empty and skipped; the first element whose first byte
// is NUL ends the list.
#include <cstring>
#include <string>
#include <string_view>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <record/owned.h>
#include "field_exports.h"
#include "internal.h"
#include "record_exports.h"
#include "string_exports.h"

namespace ledgerkit {
namespace {

constexpr size_t kElementMax = 29;
constexpr int kDecimals = 8;
constexpr int16_t kTjLinks = 1;    // relation: the first TJ of a posted document
constexpr int16_t kTjAmounts = 1;  // TJ elastic field: one amount text per line

bool ends(const char* e) { return !e || e[0] == '\0'; }
bool empty_mark(const char* e) { return static_cast<unsigned char>(e[0]) >= 0x80; }

std::string element(MMD* r, int16_t f, uint16_t i, size_t max = kElementMax) {
  return std::string(rules::element_text(field::fld_get(r, f, i)).substr(0, max));
}

// A decimal text as a whole number of 10^-8 units: the fraction's digits
// (8, cut or padded) move in front of what follows the number, so that
// commas and an accounting minus are read by s8btd as usual.
int64_t scaled(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ',')) ++i;
  std::string fraction;
  size_t j = i;
  if (j < s.size() && s[j] == '.')
    for (++j; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) fraction += s[j];
  fraction.resize(kDecimals, '0');
  const std::string text = std::string(s.substr(0, i)) + fraction + std::string(s.substr(j));
  return nucleus::s8btd(text.c_str());
}

std::string whole_text(int64_t v) {
  char text[40];
  nucleus::s8dtb(uint32_t(uint64_t(v)), uint32_t(uint64_t(v) >> 32), text, 37);
  return text;
}

// A total of 10^-8 units written with 8 decimals, trailing zeros and the
// point removed.
std::string decimal_text(int64_t v) {
  std::string digits = whole_text(v);
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) digits.erase(0, 1);
  if (digits.size() <= size_t(kDecimals)) digits.insert(0, size_t(kDecimals) + 1 - digits.size(), '0');
  std::string s = digits.substr(0, digits.size() - kDecimals) + "." + digits.substr(digits.size() - kDecimals);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return (negative ? "-" : "") + s;
}

int64_t add(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
int64_t mul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }

uint64_t tj_of(MMD* r) { return field::fld_get_rel(r, kTjLinks, 1); }

// Amount text of TJ line n: empty when n names no element.
std::string tj_amount(MMD* tj, int64_t n) {
  if (!tj || n < 1 || n > 0xFFFF || n > field::fld_count(tj, kTjAmounts)) return {};
  return element(tj, kTjAmounts, uint16_t(n));
}

// Calls `each` with (position, text) for the non-empty elements of a field.
template <class Each>
void elements(MMD* r, int16_t f, Each each) {
  for (uint16_t i = 1; i != 0; ++i) {
    const char* e = field::fld_get(r, f, i);
    if (ends(e)) break;
    if (!empty_mark(e)) each(i, std::string(rules::element_text(e).substr(0, kElementMax)));
  }
}

// ---- Payroll-journal sums.

constexpr uint32_t bit(int b) { return 1u << b; }
constexpr int kA = 10, kB = 11;

struct Mode {
  enum Kind { none, product, plain, positive, negative } kind = none;
  uint32_t any = 0;   // flags of which one must be set (0: see `bare`)
  bool bare = false;  // only lines with no flag at all
  int nth_a = 0;      // the first, second, third line with flag A
  bool hundred = false;
};

Mode line_mode(int m) {
  using K = Mode::Kind;
  auto make = [](K k, uint32_t any, bool hundred = false) { return Mode{k, any, false, 0, hundred}; };
  switch (m) {
    case 2: return make(K::product, bit(0), true);
    case 3: return make(K::plain, bit(0));
    case 4: return Mode{K::product, 0, true, 0, false};
    case 5: case 6: case 7: return make(K::product, bit(m - 4));
    case 8: return make(K::product, bit(1) | bit(2) | bit(3));
    case 9: return Mode{K::plain, 0, true, 0, false};
    case 10: case 11: case 12: return make(K::plain, bit(m - 9));
    case 13: return make(K::plain, bit(1) | bit(2) | bit(3));
    case 14: case 15: case 16: return Mode{K::product, bit(kA), false, m - 13, true};
    case 17: return make(K::product, bit(kA), true);
    case 18: case 19: case 20: return Mode{K::plain, bit(kA), false, m - 17, false};
    case 21: return make(K::plain, bit(kA));
    case 22: return make(K::product, bit(7), true);
    case 23: return make(K::plain, bit(7));
    case 24: return make(K::product, bit(4), true);
    case 25: return make(K::positive, bit(4));
    case 26: return make(K::product, bit(5), true);
    case 27: return make(K::positive, bit(5));
    case 28: return make(K::product, bit(6), true);
    case 29: return make(K::plain, bit(6));
    case 30: return make(K::product, bit(8), true);
    case 31: return make(K::plain, bit(8));
    case 32: return make(K::product, bit(kB), true);
    case 33: return make(K::plain, bit(kB));
    case 34: return make(K::product, bit(9), true);
    case 35: return make(K::plain, bit(9));
    case 50: return make(K::negative, bit(5));
    case 51: return make(K::negative, bit(4));
    default: return Mode{};
  }
}

bool journal_mode(int m) { return m == 1 || (m >= 36 && m <= 49); }

struct LinePass {
  int mode;
  int a_lines = 0;  // lines with flag A so far, across both passes
  int64_t total = 0;

  void run(MMD* r, int16_t q_field, int16_t r_field, int16_t f_field, bool linked) {
    const Mode m = line_mode(mode);
    for (uint16_t i = 1; i != 0; ++i) {
      const char* q = field::fld_get(r, q_field, i);
      const char* rate = field::fld_get(r, r_field, i);
      if (ends(q) && ends(rate)) break;
      const uint32_t flags = btflag(field::fld_get(r, f_field, i));
      if (flags & bit(kA)) ++a_lines;
      if (journal_mode(mode)) {
        if (linked) total = add(total, product(q, rate, false));
        continue;
      }
      if (m.kind == Mode::none || !counts(m, flags)) continue;
      const int64_t qv = ends(q) || empty_mark(q) ? 0 : nucleus::s8btd(element_of(q).c_str());
      switch (m.kind) {
        case Mode::product: total = add(total, product(q, rate, m.hundred)); break;
        case Mode::plain: total = add(total, qv); break;
        case Mode::positive: if (qv >= 0) total = add(total, qv); break;
        case Mode::negative: if (qv < 0) total = add(total, qv); break;
        case Mode::none: break;
      }
    }
  }

  bool counts(const Mode& m, uint32_t flags) const {
    if (m.bare) return flags == 0;
    if (!(flags & m.any)) return false;
    return m.nth_a == 0 || a_lines == m.nth_a;
  }

  static std::string element_of(const char* e) { return std::string(rules::element_text(e).substr(0, kElementMax)); }

  // R x Q / 100; Q "100" when it is empty and R is not (modes marked so),
  // nothing when Q is marked empty.
  static int64_t product(const char* q, const char* rate, bool hundred) {
    const auto r0 = static_cast<unsigned char>(rate ? rate[0] : 0);
    bool q_marked = !ends(q) && empty_mark(q);
    std::string qv = q_marked || ends(q) ? std::string() : element_of(q);
    if (hundred && (ends(q) || q_marked) && r0 >= 0x01 && r0 <= 0x7F) {
      qv = "100";
      q_marked = false;
    }
    if (q_marked) return 0;
    int64_t v = mul(nucleus::s8btd(element_of(rate ? rate : "").c_str()), nucleus::s8btd(qv.c_str()));
    return nucleus::s8dvr(&v, 100, 0);
  }
};

int64_t tj_lines(MMD* pj, MMD* tj, int16_t numbers, int16_t flags_field, int flag) {
  int64_t total = 0;
  elements(pj, numbers, [&](uint16_t i, const std::string& n) {
    if (flag >= 0 && !(btflag(field::fld_get(pj, flags_field, i)) & bit(flag))) return;
    const std::string amount = tj_amount(tj, nucleus::s8btd(n.c_str()));
    if (!amount.empty()) total = add(total, nucleus::s8btd(amount.c_str()));
  });
  return total;
}

int64_t pj_sum(MMD* pj, int mode) {
  if (mode < 1 || mode > 51) return 0;
  const auto tj = record::read_owned(0, tj_of(pj));
  if (mode == 49 && !tj.get()) return 0;
  LinePass pass{mode};
  pass.run(pj, 2, 4, 35, false);
  const auto linked = record::read_owned(0, field::fld_get_rel(pj, 2, 1));
  if (linked.get()) pass.run(linked.get(), 4, 5, 10, true);
  int64_t total = pass.total;
  static constexpr int kField37Flags[] = {0, 1, 2, 3, 4, 5, 8, 6, 9, 7, kA};
  if (mode == 1) total = add(total, add(pj_sum(pj, 32), tj_lines(pj, tj.get(), 12, 0, -1)));
  if (mode == 36) total = add(total, tj_lines(pj, tj.get(), 29, 0, -1));
  if (mode >= 37 && mode <= 47) total = add(total, tj_lines(pj, tj.get(), 29, 37, kField37Flags[mode - 37]));
  if (mode == 48) total = add(total, tj_lines(pj, tj.get(), 19, 0, -1));
  if (mode == 49) {
    total = add(total, pj_sum(pj, 1));
    const std::string n = element(pj, 23, 1);
    const std::string amount = tj_amount(tj.get(), nucleus::s8btd(n.c_str()));
    if (!amount.empty()) total = add(total, nucleus::s8btd(amount.c_str()));
  }
  return total;
}

// ---- Items.

template <class T>
T fixed(MMD* r, int16_t f) {
  T v{};
  uint32_t size = 0;
  const void* p = field::fld_get_bytes(r, f, sizeof(T), &size);
  if (p && size >= sizeof(T)) std::memcpy(&v, p, sizeof v);
  return v;
}

constexpr int16_t kCodes = 3, kCodeTypes = 6, kQualifiers = 50, kTypeName = 1;

// Calls `each` with (position, code) for the item's alternate codes until
// it answers true or the codes end.
template <class Each>
void codes(uint64_t item_id, Each each) {
  const auto item = record::read_owned(0, item_id);
  if (!item.get()) return;
  for (uint16_t i = 1; i != 0; ++i) {
    const char* c = field::fld_get(item.get(), kCodes, i);
    if (ends(c) || empty_mark(c)) return;
    if (each(item.get(), i, rules::element_text(c))) return;
  }
}

uint64_t id_of(uint32_t low, uint32_t high) { return uint64_t(high) << 32 | low; }

}  // namespace

char* calc_sum(MMD* rec, int16_t f, char* out) {
  put(out, "");
  if (!rec) return out;
  if (f < 1) {
    say("CALC_SUM() can only add ELASTIC fields");
    return out;
  }
  int64_t total = 0;
  elements(rec, f, [&](uint16_t, const std::string& e) { total = add(total, scaled(e)); });
  return put(out, decimal_text(total));
}

char* calc_tj_sum(MMD* rec, uint16_t kind, int16_t f, char* out) {
  static char empty[1] = "";
  if (f <= 0) {
    say("CALC_TJ_SUM() can only add ELASTIC fields");
    put(out, "");
    return empty;
  }
  if (kind < 1 || kind > 6) {
    say("Invalid file number in CALC_TJ_SUM()");
    return empty;
  }
  int64_t total = 0;
  if (rec) {
    const auto tj = record::read_owned(0, tj_of(rec));
    if (tj.get()) {
      elements(rec, f, [&](uint16_t, const std::string& n) {
        const std::string amount = tj_amount(tj.get(), nucleus::s8btd(n.c_str()));
        if (!amount.empty() && !empty_mark(amount.c_str())) total = add(total, scaled(amount));
      });
    }
  }
  return put(out, decimal_text(total));
}

char* calc_pj_sum(MMD* rec, uint16_t mode, char* out) {
  return put(out, whole_text(rec ? pj_sum(rec, mode) : 0));
}

int64_t get_invent_cost(MMD* rec, int16_t kind) {
  if (!rec) return 0;
  const int64_t unit_cost = fixed<int64_t>(rec, -10);
  int64_t total = 0;
  for (uint16_t i = 1; i != 0; ++i) {
    const char* q = field::fld_get(rec, 8, i);
    if (ends(q) || empty_mark(q)) break;
    const int64_t quantity = nucleus::s8btd(element(rec, 8, i).c_str());
    const int64_t cost = kind == 1 ? unit_cost : nucleus::s8btd(element(rec, 7, i).c_str());
    total = add(total, mul(quantity, cost));
  }
  nucleus::s8dvr(&total, 1000000, 0);
  return total < 0 ? 0 : total;
}

char* get_cost_method(MMD* rec, char* out) {
  if (!rec) return put(out, "");
  const uint16_t flags = fixed<uint16_t>(rec, -2);
  const uint32_t percent = fixed<uint32_t>(rec, -50);
  struct Method {
    uint16_t flag;
    const char* name;
  };
  static constexpr Method kMethods[] = {{0x1, "FIFO"}, {0x2, "LIFO"}, {0x20, "STANDARD"}, {0x40, "AVERAGE"}, {0x80, "CURRENT"}};
  for (const Method& m : kMethods)
    if (flags & m.flag) return put(out, m.name);
  if (percent & 1) return put(out, "PERCENT " + std::to_string(percent >> 25));
  return put(out, "FIFO");
}

char* get_upc_code(uint32_t low, uint32_t high, char* out) {
  put(out, "");
  codes(id_of(low, high), [&](MMD* item, uint16_t i, std::string_view code) {
    const auto type = record::read_owned(0, field::fld_get_rel(item, kCodeTypes, i));
    if (!type.get() || rules::element_text(field::fld_get(type.get(), kTypeName, 1)) != "UPC") return false;
    put(out, std::string(code.substr(0, 18)));
    return true;
  });
  return out;
}

char* get_type_code(uint32_t item_low, uint32_t item_high, uint32_t a_low, uint32_t a_high, uint32_t b_low,
                    uint32_t b_high, const char* qualifier, char* out) {
  put(out, "");
  const std::string wanted(rules::element_text(qualifier));
  const uint64_t a = id_of(a_low, a_high), b = id_of(b_low, b_high);
  codes(id_of(item_low, item_high), [&](MMD* item, uint16_t i, std::string_view code) {
    const uint64_t type = field::fld_get_rel(item, kCodeTypes, i);
    const std::string q = element(item, kQualifiers, i, 0xFFFF);
    if ((type != a && type != b) || string::str_compare_nocase(q.c_str(), wanted.c_str()) != 0) return false;
    put(out, std::string(code.substr(0, 40)));
    return true;
  });
  return out;
}

}  // namespace ledgerkit
