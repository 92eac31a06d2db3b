// The lot and variety panel shown after a look-up, its warnings, and
// LotWarnings.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <zan/days.h>
#include "field_exports.h"
#include "internal.h"
#include "lookup.h"
#include "record_exports.h"
#include "seedsales_exports.h"
#include "seedstock_exports.h"
#include "string_exports.h"
#include "using_exports.h"

namespace seedstock {
namespace {

// Builds the text box that describes a lot, an item or both, and raises the warnings that go with
// them. show_lot_panel reads the records, settles on one unit letter and puts the package text in
// st->result_text; the conversions and unit names read that shared text, so it has to be filled
// before them. The item's part is built first and the lot's part is appended, then the box is
// shown, and the screen-dependent warnings follow. The agreement and expiry warnings go out
// earlier, while the text is still being built. Quantities are held as doubles in whole units and
// scaled by 10,000 only for display.
constexpr char kMark = '\xFE';  // starts a new line in the message window
// Longest texts handed on; anything longer is cut. The notes are cut to 499 on their own before
// they join the panel, so long notes can't use up the 1999 characters the quantities share.
constexpr size_t kPanelMax = 1999, kWarningMax = 1999, kLotWarningsMax = 199, kNotesMax = 499;
constexpr uint32_t kNotice = 0x2000000;

void warn(uint32_t flags, const std::string& text) { late::message(flags, cut(text, kWarningMax).c_str()); }

// A quantity in units as use_format shows it (value x 10,000, 4 implied
// decimals), with the rest of the picture's fields.
std::string formatted(const char* picture, double q, const std::string& tail = {}) {
  char out[400] = {};
  // Rounds to four decimals before formatting: 12.34567 becomes 123456.7 and is passed as
  // "123457". Truncating instead would show values a hair under a round number one step too low.
  const std::string v = std::to_string(std::llround(q * 10000));
  using_::use_format(int32_t(sizeof out - 1), picture, out, v.c_str(), tail.c_str(), nullptr);
  return out;
}

// Expects an upper-case letter. Any letter without a case gives Pounds, which covers 'L', the
// default unit here. 'U' would also land there, so Panel::unit_name deals with it before calling
// this.
std::string unit_word(char letter) {
  switch (letter) {
    case 'A': return "Acres";
    case 'B': return "Bushels";
    case 'C': return "CM Seeds";
    case 'E': return "Each";
    case 'G': return "Grams";
    case 'H': return "Hectares";
    case 'K': return "Kilograms";
    case 'M': return "M Seeds";
    case 'O': return "Ounces";
    case 'S': return "Seeds";
    case 'T': return "Tons";
    case 'X': return "XM Seeds";
    case 'Z': return "Million Seeds";
  }
  return "Pounds";
}

// The status codes, in the order of the lines of the warnings.
struct StatusLine {
  // Passed to str_list_has whole, so one row can name several codes, as "CTU,CNS" does for a
  // single CONSIGNED line.
  const char* codes;
  const char* line;
  bool starts;      // the code starts the warning
  bool panel_only;  // only in the panel's warning
  bool lot_only;    // only in LotWarnings
};
constexpr StatusLine kStatusLines[] = {
    {"CTU,CNS", "  CONSIGNED\r", true, false, false},
    {"STP", "  STOP SALE\r", true, false, false},
    {"RJT", "  REJECTED\r", true, false, false},
    {"DMP", "  DUMPED\r", true, false, false},
    {"LOQ", "  LOW QUALITY\r", true, false, false},
    {"HLD", "  HOLD PENDING TESTS\r", true, false, false},
    {"STK", "  STOCK\r", true, false, false},
    {"TRL", "  TRIAL/SAMPLE\r", true, false, false},
    {"PRD", "  IN PRODUCTION\r", true, false, false},
    {"BRE", "  BREEDER\r", true, false, false},
    {"FOU", "  FOUNDATION\r", true, false, false},
    {"EXC", "  EXCLUSIVE\r", true, false, false},
    {"DRM", "  DORMANT\r", true, true, false},
    {"ORG", "  ORGANIC\r", false, false, true},
};

// The name of a record (field 2, else field 1).
std::string name_of(uint64_t id) {
  const auto r = record::read_owned(0, id);
  if (!r) return {};
  std::string n = text(r.get(), 2);
  return n.empty() ? text(r.get(), 1) : n;
}

// Turns the list search into a plain yes or no; str_list_has returns a number that is nonzero when
// found.
bool holds(const std::string& codes, const char* wanted) {
  return string::str_list_has(codes.c_str(), wanted) != 0;
}

}  // namespace

// Collects the lines of the codes that are present, then drops them all unless one of them starts
// a warning. With panel false, "ORG" alone gives an empty text, while "STP,ORG" gives "This lot
// is", STOP SALE, ORGANIC and SEED. The lines follow the table's order, not the order of the codes
// in the record.
std::string lot_status_text(const std::string& codes, bool panel) {
  bool started = false;
  std::string lines;
  for (const StatusLine& s : kStatusLines) {
    if ((s.panel_only && !panel) || (s.lot_only && panel) || !holds(codes, s.codes)) continue;
    lines += s.line;
    if (s.starts) started = true;
  }
  if (!started) return {};
  // Only the LotWarnings form ends in a carriage return, and LotWarnings removes it before adding
  // the comments. The panel form ends in SEED because show_lot_panel puts its own separator before
  // the notes.
  return "This lot is\r" + lines + (panel ? "SEED" : "SEED\r");
}

// Splits a requested unit into its letter and, for 'U' alone, a package. "U,P50 LB" gives letter U
// and package "50 LB"; "b" gives letter B and no package. An empty or null text returns a default
// PanelUnit.
PanelUnit panel_unit(const char* text) {
  PanelUnit u;
  if (!text || !*text) return u;
  u.letter = rules::upper(std::string(1, text[0]))[0];
  if (text[0] == 'U' || text[0] == 'u') {
    const size_t n = strnlen(text, 200);
    // The marker is the third character, so at least three must be present before text[2] and text
    // + 3 are used. "UxP" with nothing after it gives an empty package.
    if (n >= 3 && (text[2] == 'P' || text[2] == 'p')) u.package = std::string(text + 3, n - 3);
  }
  return u;
}

// Tries the name of the related location record first, then the two text fields in turn. The
// result is empty if none is filled, and callers use that to fall back on the parent lot.
std::string lot_location(MMD* l) {
  std::string loc = name_of(relation(l, lot::kRelLocation));
  if (loc.empty()) loc = text(l, lot::kLocation17);
  if (loc.empty()) loc = text(l, lot::kLocation60);
  return loc;
}

namespace {

// The rows hold a package and a location split by a colon. Without a colon, find gives npos and
// substr returns the whole text.
std::string first_row_package(MMD* l) {
  const std::string row = text(l, lot::kPackRows);
  return row.substr(0, row.find(':'));
}

// Days since the epoch of a date text: a day number, or MMDDYYYY.
uint16_t day_of(const std::string& t) {
  const std::string s = rules::trim(t);
  if (s.empty()) return 0;
  // Eight digits are taken as a date even though they could also be read as a number; a day number
  // that fits 16 bits has at most five digits, so the two forms can't clash.
  if (s.size() == 8 && s.find_first_not_of("0123456789") == std::string::npos) {
    const int m = std::stoi(s.substr(0, 2)), d = std::stoi(s.substr(2, 2)), y = std::stoi(s.substr(4));
    // An impossible date gives 0, the value callers treat as no date: "02302024" fails because
    // February 2024 has 29 days.
    if (m < 1 || m > 12 || d < 1 || d > zan::days_in_month(y, m)) return 0;
    const int64_t n = zan::day_number(y, m, d);
    return n < 1 || n > 65535 ? 0 : uint16_t(n);
  }
  const double v = std::atof(s.c_str());
  // Values outside 1 to 65535 become 0 rather than wrapping in the 16-bit result. A fraction is
  // dropped, so "20000.7" gives 20000.
  return v < 1 || v > 65535 ? 0 : uint16_t(v);
}

// What the helpers share while one panel is built. show_lot_panel fills it by position, so the
// order of the fields matters there.
struct Panel {
  SEED_STATE* st;
  PWS* p;
  uint16_t db;
  uint32_t flags;
  char unit = 'L';
  std::string package;
  // Holding the shared pointer keeps one settings object alive for the whole panel, so all its
  // parts follow the same settings object.
  std::shared_ptr<const Settings> set = settings();

  // Converts q from one unit letter to the panel's.
  void convert(double& q, char from, uint64_t id, MMD* r) const {
    // Equal letters leave q untouched. Otherwise the conversion is given st->result_text as the
    // package, so calling this before that text is set could convert by the wrong package.
    if (from == unit) return;
    const char f[2] = {from, 0}, t[2] = {unit, 0};
    seedsales::sqty_convert(&q, f, t, id, r, st->result_text);
  }

  // The unit name of the available lines (`lead` blank) or the lot lines.
  std::string unit_name(bool available, MMD* l, MMD* item) const {
    // The available lines append the name straight after the number and need the leading blank;
    // the pictures of the lot lines already have a space before the ~.
    if (unit != 'U') return (available ? " " : "") + unit_word(unit);
    const std::string result = st->result_text;
    std::string n;
    if (available) {
      // For units the package text comes first, then the lot's package unit or package, and last
      // the item's two packages. The order matters: the first filled source wins.
      n = result;
      if (n.empty() && l) {
        n = text(l, lot::kPackageUnit);
        n = n.empty() ? text(l, lot::kPackage) : n + " Units";
      }
      if (n.empty()) n = text(item, item::kPackage1);
      if (n.empty()) n = text(item, item::kPackage2);
    } else {
      n = (result.empty() ? text(l, lot::kPackageUnit) : result) + " Units";
    }
    // The blank is added before the cut, so it counts toward the 19 characters.
    return cut(" " + n, 19);
  }
};

// The record the customer's relation 1 leads to: its agreements and
// allocations.
uint64_t customer_terms(uint64_t customer) {
  const auto c = record::read_owned(0, customer);
  return c ? relation(c.get(), 1) : 0;
}

// Checks each agreement the item marks with Y against the customer's list and returns true at the
// first one without a valid match. A customer without a terms record gives false, so no warning is
// raised for them.
bool agreements_missing(MMD* item, uint64_t customer) {
  const auto terms = record::read_owned(0, customer_terms(customer));
  if (!terms) return false;
  MMD* a = terms.get();
  GBL* g = gbl();
  // The session date sits in the shared GBL block, hence the atomic read. Without the block the
  // date is 0, and then no agreement counts as expired.
  const uint16_t session = g ? std::atomic_ref<uint16_t>(g->session_date).load() : 0;
  const auto required = list(item, item::kAgreementRequired);
  const auto codes = list(a, 38);
  for (size_t k = 0; k < required.size(); ++k) {
    if (rules::upper(rules::trim(required[k])) != "Y") continue;
    // The lists are vectors counted from 0, but record elements are counted from 1, so required[0]
    // goes with element 1 of the agreement fields.
    const auto e = uint16_t(k + 1);
    const std::string code = rules::upper(rules::trim(text(item, item::kAgreement, e)));
    const std::string code2 = rules::upper(rules::trim(text(item, item::kAgreement2, e)));
    bool found = false;
    for (size_t j = 0; j < codes.size() && !found; ++j) {
      const auto f = uint16_t(j + 1);
      if (rules::upper(rules::trim(codes[j])) != code) continue;
      const std::string second = rules::upper(rules::trim(text(a, 46, f)));
      // An agreement with no second code covers any second code of the item; one that has it must
      // match exactly.
      if (!second.empty() && second != code2) continue;
      if (text(a, 37, f).empty()) continue;
      const std::string until = rules::trim(text(a, 45, f));
      // The end day itself is still valid: ending on day 20000 passes in session 20000 and fails
      // in 20001. An end text that can't be read gives day 0 and so counts as expired.
      if (!until.empty() && day_of(until) < session) continue;
      found = true;
    }
    if (!found) return true;
  }
  return false;
}

// What the customer's orders shipped of the item: over the orders of
// index 2 of SO from the customer, ordered (1 when empty) less still to ship
// of each line of the item, in the panel's unit.
double shipped(const Panel& pn, uint64_t item, uint64_t customer) {
  // Sums in the panel's unit by walking the index from the customer's first key and stopping at
  // the next customer. The database number is checked first because it indexes the files array.
  GBL* g = gbl();
  if (!g || pn.db < 1 || pn.db > kDatabases) return 0;
  MMD* index = g->files[pn.db].file_so.idx_open[1];
  if (!index) return 0;
  // The key is zero after the customer's eight bytes, so the search starts at or before that
  // customer's first order. The find and step calls keep the current key here, which is how the
  // loop sees whose order it is on.
  std::vector<uint8_t> key(size_t(record::rec_key_length(index)) + 16, 0);
  std::memcpy(key.data(), &customer, 8);
  double sum = 0;
  for (uint64_t id = record::rec_find_from(pn.db, index, key.data()); id;
       id = record::rec_step(pn.db, index, key.data(), 1)) {
    uint64_t owner = 0;
    std::memcpy(&owner, key.data(), 8);
    if (owner != customer) break;
    const auto order = record::read_owned(0, id);
    if (!order) continue;
    const uint16_t lines = field::fld_count_rels(order.get(), 5);
    for (uint16_t e = 1; e <= lines; ++e) {
      if (relation(order.get(), 5, e) != item) continue;
      const std::string ordered = rules::trim(text(order.get(), 29, e));
      // number gives the stored value scaled by 10,000, while decimal gives whole units. A stored
      // 500000 with 12 still to ship gives 50 - 12 = 38.
      double q = (ordered.empty() ? 10000 : number(order.get(), 29, e)) / 10000 - decimal(order.get(), 9, e);
      const std::string u = rules::trim(text(order.get(), 22, e));
      pn.convert(q, u.empty() ? 'L' : rules::upper(u.substr(0, 1))[0], item, nullptr);
      sum += q;
    }
  }
  return sum;
}

// Returns the heading, one row of figures and a rule, or an empty text if the customer has no row
// for this item. The caller can therefore insert the result without a test.
std::string allocation_table(const Panel& pn, uint64_t item, uint64_t customer) {
  const auto terms = record::read_owned(0, customer_terms(customer));
  if (!terms) return {};
  MMD* a = terms.get();
  const uint16_t n = field::fld_count_rels(a, 7);
  uint16_t k = 0;
  // The test on k ends the search at the first matching row, so later duplicates of the item are
  // ignored. Rows count from 1, which leaves 0 free to mean not found.
  for (uint16_t e = 1; e <= n && !k; ++e)
    if (relation(a, 7, e) == item) k = e;
  if (!k) return {};
  double allocation = number(a, 28, k) / 10000, on_order = number(a, 29, k) / 10000;
  const std::string u = rules::trim(text(a, 30, k));
  const char from = u.empty() ? 'L' : rules::upper(u.substr(0, 1))[0];
  pn.convert(allocation, from, item, nullptr);
  pn.convert(on_order, from, item, nullptr);
  const double ship = shipped(pn, item, customer);
  // shipped already returns the panel's unit, so the two stored figures must be converted before
  // this line. Allocated 100, shipped 30 and on order 20 leave 50; the result goes below zero when
  // the customer is over the allocation.
  const double remaining = allocation - (ship + on_order);
  std::string t;
  t += kMark + std::string("{{c=blue,r70}}Customer");
  t += kMark + std::string("{{c=blue,r70}}Allocation{{r140}}On order{{r210}}Shipped{{r280}}Remaining");
  t += kMark + formatted("{{r70}}##,###,###^####", allocation) + formatted("{{r140}}##,###,###^####", on_order) +
       formatted("{{r210}}##,###,###^####", ship) + formatted("{{r280}}##,###,###^####", remaining);
  t += kMark + std::string("[line]");
  return t;
}

// Adds the mark after the last line as well, so callers strip the trailing marks.
std::string joined_lines(MMD* r, int16_t field, char mark) {
  std::string out;
  for (const std::string& line : list(r, field)) out += line + mark;
  return out;
}

}  // namespace

// Either id may be 0, but not both. The item's part, the lot's part and the notes are put together
// in that order, and st->result_text is left holding the package text for the caller.
void show_lot_panel(SEED_STATE* st, PWS* p, uint16_t db, uint32_t flags, uint64_t item_id, uint64_t lot_id,
                    const PanelUnit& unit, uint64_t customer) {
  if (!st || (!item_id && !lot_id)) return;
  Panel pn{st, p, db, flags, 'L', {}, settings()};
  // In this mode the box is still shown but no warning is raised, including the ones that would
  // come before the box.
  const bool quiet = st->field_mode != 0;
  const auto lot_rec = record::read_owned(0, lot_id);
  const auto item_rec = record::read_owned(0, item_id);
  MMD* l = lot_rec.get();
  MMD* item = item_rec.get();
  // A requested letter wins over the lot's own unit, and the lot's over the item's. All quantities
  // in the panel are then converted to this one.
  pn.unit = unit.letter ? unit.letter : (l ? lot_unit(l) : item_unit(item));
  pn.package = unit.package;

  // The lot's package and location.
  std::string lot_mark;
  if (l) {
    // Tries the text already in the state, then the requested package, then the lot's fields. A
    // text without a colon gets the lot's location, or its parent's: "50 LB" becomes "50 LB:Bin
    // 4", or "50 LB:" when neither has one.
    std::string r = st->result_text;
    if (r.empty()) r = pn.package;
    if (r.empty()) r = text(l, lot::kPackRows);
    if (r.empty()) r = text(l, lot::kPackage);
    if (r.find(':') == std::string::npos) {
      std::string loc = lot_location(l);
      if (loc.empty()) {
        const auto parent = record::read_owned(0, relation(l, lot::kRelParent));
        if (parent) loc = lot_location(parent.get());
      }
      r += ":" + loc;
    }
    copy_out(st->result_text, sizeof st->result_text, cut(r, 99));
    if (has_code(l, lot::kStatus, "DRM")) lot_mark = "[DORMANT] ";
  }

  std::string panel, notes, item_codes;
  double total_available = 0;
  bool notes_warn = false;
  if (item) {
    item_codes = text(item, item::kStatus);
    if (customer && !text(item, item::kAgreement2).empty() && !quiet && agreements_missing(item, customer))
      warn(kWarn, "This product requires a customer-signed agreement, which is not currently on file.");
    // A lot has already left at least a colon in this text, so the item's packages are used only
    // when no lot was read.
    if (!st->result_text[0]) {
      std::string r = pn.package;
      if (r.empty()) r = text(item, item::kPackage1);
      if (r.empty()) r = text(item, item::kPackage2);
      copy_out(st->result_text, sizeof st->result_text, cut(r, 99));
    }
    double on_hand = double(fixed_quantity(item, item::kFixedQuantity)) / 10000, allocated = 0;
    const bool alc = has_code(item, item::kStatus, "ALC");
    if (alc) {
      const auto years = list(item, item::kAllocatedYears);
      GBL* g = gbl();
      const uint16_t today = g ? std::atomic_ref<uint16_t>(g->session_date).load() : 0;
      const std::string year = std::to_string(GetCropYear(today, nullptr, nullptr));
      // An empty list, or a single blank entry, means the allocation has no year limit. Otherwise
      // the current crop year has to be listed, or the allocated line is left out.
      bool current = years.empty() || (years.size() == 1 && rules::trim(years[0]).empty());
      for (const std::string& y : years) current = current || rules::trim(y) == year;
      if (current) allocated = decimal(item, item::kAllocated);
    }
    const char own = item_unit(item);
    pn.convert(on_hand, own, item_id, l ? l : item);
    pn.convert(allocated, own, item_id, l ? l : item);
    ItemQuantities q;
    if (!has_code(item, item::kStatus, "OSM")) q = item_quantities(item_id, item, pn.unit);
    // With 100 on hand, 15 committed and 20 expected, the total is 105 when expected stock is
    // shown and 85 when it is not. OSM items skip the look-up of committed and expected
    // quantities.
    total_available = on_hand - (q.committed1 + q.committed2 + q.committed3) +
                      (pn.set->show_expected ? q.expected : 0);
    const std::string name = pn.unit_name(true, l, item);
    std::string avail = kMark + formatted("{{a=0,r100}}Total available ={{d170}}###,###,###,###^####", total_available) + name;
    if (allocated != 0)
      avail += kMark + formatted("{{a=0,r100}}Allocated Qty ={{d170}}###,###,###,###^####", allocated) + name;
    const std::string table = alc && customer ? allocation_table(pn, item_id, customer) : std::string();

    std::string line = "{{a=0,s=16}}{{hot}}{" + text(item, item::kNumber) + ";dd=inventory," +
                       std::to_string(item_id) + "} - " +
                       (has_code(item, item::kStatus, "DRM") ? "[DORMANT] " : "");
    const std::string category = pn.set->show_category ? text(item, item::kCategory) : std::string();
    const std::string description = text(item, item::kDescription), variety = text(item, item::kVariety);
    if (pn.set->category_last && !category.empty())
      line += description + ", " + category + " " + " - " + variety;
    else
      line += (category.empty() ? "" : category + " ") + description + " - " + variety;
    panel = line + kMark + "[line]" + table + avail;
    // Cut first and strip after, because the cut itself can leave a mark at the end. The same text
    // is used again for the warning, with its marks changed to carriage returns.
    notes = cut(joined_lines(item, item::kNotes, kMark), kNotesMax);
    while (!notes.empty() && notes.back() == kMark) notes.pop_back();
    notes_warn = !text(item, item::kNotesWarning).empty();
  }

  double lot_available = 0;
  std::string comments;
  uint16_t test_day = 0;
  if (l) {
    const char own = lot_unit(l);
    double on_hand = double(fixed_quantity(l, lot::kFixedQuantity)) / 10000;
    double cost = decimal(l, lot::kUnitCost);
    if (own != pn.unit) {
      pn.convert(on_hand, own, lot_id, l);
      pn.convert(cost, own, lot_id, l);
    }
    const LotQuantities q = lot_quantities(lot_id, pn.unit);
    const double expected = pn.set->show_expected ? q.expected : 0;
    // The expected quantity counts here only if the settings also show its line, so the printed
    // lines add up to the printed result.
    lot_available = on_hand - q.committed + expected;

    // The order of this table sets the order of the tags. Each ends in a slash, and the last slash
    // is removed once the expiry tag has had its turn: RJT with ORG gives " - {Rejected
    // lot}/{Organically grown seed}".
    static const struct {
      const char* code;
      const char* tag;
    } tags[] = {{"RJT", "{Rejected lot}/"}, {"DMP", "{Dumped lot}/"}, {"CNS", "{Consigned lot}/"},
                {"STP", "{Stop sale}/"}, {"FOU", "{Foundation seed}/"}, {"BRE", "{Breeder seed}/"},
                {"STK", "{Stock seed}/"}, {"RTN", "{Returned lot}/"}, {"PRD", "{Production lot}/"},
                {"ORG", "{Organically grown seed}/"}, {"TRL", "{Trial/Sample}/"}, {"EXC", "{Exclusive}/"},
                {"LOQ", "{Low Quality}/"}, {"HLD", "{Hold pending tests}/"}, {"ALC", "{Allocated}/"}};
    std::string status;
    for (const auto& t : tags)
      if (has_code(l, lot::kStatus, t.code)) status += t.tag;
    const uint16_t expiry = day_of(text(l, lot::kExpiry));
    GBL* g = gbl();
    const uint16_t session = g ? std::atomic_ref<uint16_t>(g->session_date).load() : 0;
    // The lot counts as expired on the expiry day itself. An expiry of 0 means none was readable
    // and is skipped.
    if (expiry && session >= expiry) {
      if (!quiet) {
        const zan::CivilDate d = zan::date_of_day(expiry);
        char digits[40], out[64] = {};
        // The digits are zero-padded to MMDDYYYY so that they fill the picture position by
        // position: 7 March 2025 is "03072025".
        std::snprintf(digits, sizeof digits, "%02d%02d%04d", int(d.month), int(d.day), int(d.year));
        using_::use_format(int32_t(sizeof out - 1), "This lot expired ' /  /   '", out, digits, nullptr);
        warn(kWarn, out);
      }
      status += "{Lot has expired}/";
    }
    if (!status.empty()) status = " - " + status.substr(0, status.size() - 1);

    std::string units;
    if (!st->result_text[0] && (!text(l, lot::kPackage).empty() || !text(l, lot::kPackageUnit).empty())) {
      double u = on_hand;
      const char f[2] = {pn.unit, 0};
      seedsales::sqty_convert(&u, f, "U", lot_id, l, nullptr);
      char digits[64];
      std::snprintf(digits, sizeof digits, "%.4f", u);
      std::string n = digits;
      while (!n.empty() && n.back() == '0') n.pop_back();
      if (!n.empty() && n.back() == '.') n.pop_back();
      std::string pkg = text(l, lot::kPackage);
      if (pkg.empty()) pkg = first_row_package(l);
      units = " / " + n + " U -" + pkg + " ";
    }

    const std::string location = lot_location(l);
    std::string package = text(l, lot::kPackage);
    if (package.empty()) {
      const auto parent = record::read_owned(0, relation(l, lot::kRelParent));
      if (parent) package = text(parent.get(), 2);
    }
    if (package.empty()) package = first_row_package(l);
    const std::string place =
        location.empty() && package.empty() ? std::string() : " [" + location + " / " + package + "]";

    double pounds = 0;
    const std::string pack_for_weight = text(l, lot::kPackage).empty() ? first_row_package(l) : text(l, lot::kPackage);
    seedsales::sqty_pack_pounds(pack_for_weight.c_str(), lot_id, l, &pounds);
    char weight[64];
    std::snprintf(weight, sizeof weight, "%.2f", pounds);
    std::string weight_line = kMark + std::string("{{c=green,20}}PkWt: ") + weight + " Lb ";
    std::string count = text(l, lot::kSeedCount);
    if (rules::trim(count).empty() || number(l, lot::kSeedCount) == 0) {
      // A blank or zero count falls back on the fixed seed count. If that is zero too, the text
      // stays empty and the count is left off the weight line.
      const uint32_t fixed = fixed_seed_count(l);
      count = fixed ? std::to_string(fixed) : std::string();
    }
    if (!count.empty() && std::atof(count.c_str()) != 0) {
      char shown[100] = {};
      copy_out(shown, sizeof shown, count);
      weight_line += ", SdCt: " + std::string(SeedcountToDisplay(shown, 99));
    }
    char cost_text[64];
    std::snprintf(cost_text, sizeof cost_text, "%.4f", cost);
    const std::string cost_line = kMark + std::string("{{c=green,20}}Cost: ") + cost_text;
    std::string places;
    const struct {
      const char* tag;
      int16_t field;
    } place_fields[] = {{"A:", lot::kPlace1}, {"S:", lot::kPlace2}, {"B:", lot::kPlace3}};
    for (const auto& f : place_fields) {
      const std::string v = text(l, f.field);
      if (!v.empty()) places += std::string(f.tag) + v + " ";
    }
    const std::string location_line = places.empty() ? std::string() : kMark + std::string("{{c=green,20}}Location: ") + places;

    const std::string lot_unit_name = pn.unit_name(false, l, item);
    std::string part = kMark + std::string("{{c=blue,20}}Lot # ") + "{{hot}}{" + text(l, lot::kNumber) + ";dd=lot," +
                       std::to_string(lot_id) + "}" + location_line + place + weight_line + cost_line + status +
                       lot_mark;
    part += kMark + formatted("{{r100}}Lot QoH ={{d170}}###,###,###^#### ~", on_hand, lot_unit_name);
    part += kMark + formatted("{{r100}}- Committed ={{d170}}###,###,###^#### ~", q.committed, lot_unit_name);
    if (pn.set->show_expected)
      part += kMark + formatted("{{r100}}+ Expected ={{d170}}###,###,###^#### ~", q.expected, lot_unit_name);
    part += kMark + std::string("{{20}}===================================");
    part += kMark + formatted("{{c=ired,r100}}Available in Lot ={{d170}}###,###,###^#### ~", lot_available,
                              lot_unit_name);
    part += units;
    panel += part;

    test_day = day_of(text(l, lot::kTestDate));
    const auto parent = record::read_owned(0, relation(l, lot::kRelParent));
    if (!text(l, lot::kCommentsWarning).empty() ||
        (parent && !text(parent.get(), lot::kCommentsWarning).empty()) || has_code(l, lot::kStatus, "CMT")) {
      comments = joined_lines(l, lot::kComments, '\r');
      while (!comments.empty() && comments.back() == '\r') comments.pop_back();
    }
  }

  // Two marks leave a blank line between the quantities and the notes.
  if (!notes.empty()) panel += std::string(2, kMark) + notes;
  // The notes are last in the text, so they are the first to be lost if the panel is too long.
  show_box(flags | 0xC00, cut(panel, kPanelMax));
  if (quiet) return;

  static const char* const kWarnScreens[] = {"SO", "SI", "RCVMEMO", "PROCESS", "BLEND", "INVENTORY", "LOT"};
  bool warn_screen = false, sales = false;
  for (const char* s : kWarnScreens) {
    if (is_screen(p, s)) {
      warn_screen = true;
      // Only these two screens get the zero-quantity warning; the other listed screens get the
      // rest.
      sales = std::strcmp(s, "SO") == 0 || std::strcmp(s, "SI") == 0;
      break;
    }
  }
  if (warn_screen) {
    // The status lines and the notes are joined into one message, so the user has a single warning
    // to answer. Notes take part only if the item's notes warning is set.
    std::string w = l ? lot_status_text(text(l, lot::kStatus), true) : std::string();
    if (notes_warn && !notes.empty()) {
      std::string plain = notes;
      for (char& c : plain)
        if (c == kMark) c = '\r';
      w += (w.empty() ? "" : "\r\r") + plain;
    }
    if (!w.empty()) warn(kWarn, w);
    if (l && pn.set->say_old_quality && test_day) {
      // Compares with today's date rather than the session date used for expiry. A test 180 days
      // old passes and one 181 days old gives the notice.
      const uint16_t today = late::zan_date();
      if (today > test_day && today - test_day > 180) warn(kNotice, "This lot's quality information is older than 6 months");
    }
    if (item && has_code(item, item::kStatus, "ALC") && !pn.set->kellstone)
      warn(kNotice, "This variety is allocated / prorated");
    // Judged by the lot when there is one, even if the item as a whole has stock. Exactly zero
    // also gives the notice, and NDP items are exempt.
    if (pn.set->say_neg_quantity && sales && item && !has_code(item, item::kStatus, "NDP") &&
        (l ? lot_available : total_available) <= 0)
      warn(kNotice, "Lot or item quantity is zero or less");
    if (item && has_code(item, item::kStatus, "EXM")) warn(kNotice, "This is an experimental variety");
  }
  // This and the comments warning stand outside the screen test, so they appear on any screen
  // unless the panel is quiet.
  if (item && has_code(item, item::kStatus, "DRM")) warn(kWarn, "This variety is\r  DORMANT\rSEED");
  if (!comments.empty()) warn(kWarn, comments);
}

// With a record, joins its status text and comments into one message. With null, the comments come
// from the current screen's record and no status text is made.
void LotWarnings(MMD* record) {
  PWS* p = current_pws();
  MMD* r = record ? record : (p ? p->screen_rec : nullptr);
  std::string t = record ? lot_status_text(text(record, lot::kStatus), false) : std::string();
  // Removed before the blank line is added below, or the gap between status and comments would be
  // one line too many.
  if (!t.empty() && t.back() == '\r') t.pop_back();
  if (!text(r, lot::kCommentsWarning).empty() || (record && has_code(record, lot::kStatus, "CMT"))) {
    if (!t.empty()) t += "\r\r";
    for (const std::string& line : list(r, lot::kComments)) t += line + "\r";
    while (!t.empty() && t.back() == '\r') t.pop_back();
  }
  // Nothing to say means no message at all, not an empty one.
  if (!t.empty()) late::message(kWarn, cut(t, kLotWarningsMax).c_str());
}

}  // namespace seedstock
