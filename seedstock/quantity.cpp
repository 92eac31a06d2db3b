// GetQuantity: the quantity of a lot or item on hand just before a line of a
// document, from the purchase invoices, processes, transfer entries and sales
// invoices found through their line indexes.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include <store/buffer.h>
#include "field_exports.h"
#include "internal.h"
#include "record_exports.h"
#include "seedsales_exports.h"
#include "seedstock_exports.h"
#include "string_exports.h"

namespace seedstock {
namespace {

constexpr uint16_t kAllLines = 10000;
constexpr size_t kProcessNumber = 20;

// What is asked: the record walked, the given document and its rules.
struct Ask {
  uint16_t db;
  uint64_t walked;  // the lot, else the item
  MMD* record;      // the lot or item record, for the conversions
  uint64_t doc;
  uint16_t day;
  std::string number, kind;
  uint16_t limit;
  bool strictly_before;

  bool line_counts(uint32_t n) const { return strictly_before ? n < limit : n <= limit; }
  // Another document on the same day: counted when the given number sorts
  // after its number, by the line rule when equal.
  int by_number(const std::string& other) const {
    const int16_t c = string::str_compare(number.c_str(), other.c_str());  // > 0: the given sorts first
    return c < 0 ? 1 : c == 0 ? 0 : -1;
  }
  double to_stock(double q, const std::string& unit, const std::string& package) const {
    double cost = 0;
    seedsales::sqty_to_stock(&q, &cost, unit.c_str(), walked, record, package.c_str());
    return q;
  }
};

// Documents with the elements of their lines that hold the walked record.
std::map<uint64_t, std::vector<uint16_t>> documents_of(uint16_t db, const char* file, int index, uint64_t id) {
  std::map<uint64_t, std::vector<uint16_t>> out;
  DocumentIndex ix(db, file, index);
  for (const LineEntry& e : line_entries(db, ix.get(), id)) out[e.document].push_back(e.element);
  return out;
}

MMD* read(uint16_t db, uint64_t id, uint16_t file) {
  if (!id || !file) return nullptr;
  return record::rec_read_file(db, id, file);
}

// The date of a journal entry, or of the entry a record names in relation 1.
uint16_t journal_day(uint16_t db, uint64_t id, int hops = 1) {
  MMD* r = record::rec_read(db, id);
  if (!r) return 0;
  uint16_t day = 0;
  if (store::header(r)->file == document_file(db, "TJ"))
    day = fixed_word(r, tj::kFixedDate);
  else if (hops > 0)
    day = journal_day(db, relation(r, 1), hops - 1);
  nucleus::fremod(r);
  return day;
}

bool has(MMD* r, int16_t field, uint16_t element, const char* codes) {
  return string::str_list_has(text(r, field, element).c_str(), codes) != 0;
}

// Whether another document dated `day` counts: 1 all lines, 0 by the line
// rule, -1 not at all. `same_day` gives the rule for documents of the day.
template <class SameDay>
int dated(const Ask& a, uint16_t day, SameDay same_day) {
  if (!day || day > a.day) return -1;
  if (day < a.day) return 1;
  return same_day();
}

// Purchase and sales invoices: where each keeps what the walk reads.
struct Invoice {
  const char* file;
  int16_t flags;
  uint16_t excluded;
  int16_t fixed_date;  // 0: dated by its journal entry only
  int16_t number, journal, quantity, unit, package, codes;  // codes 0: none
  const char* kind;    // the kind whose documents of the day count by number
  bool all_of_the_day;  // other kinds count the day's invoices whole
  double sign;
};
constexpr Invoice kPurchases{"PI", pi::kFixedFlags, pi::kExcluded, pi::kFixedDate, pi::kNumber, pi::kRelJournal, pi::kQuantity,
                             pi::kUnit, pi::kPackage, pi::kCodes, "PI", true, 1};
constexpr Invoice kSales{"SI", si::kFixedFlags, si::kExcluded, 0, si::kNumber, si::kRelJournal, si::kQuantity,
                         si::kUnit, si::kPackage, 0, "SI", false, -1};

double invoices(const Ask& a, const Invoice& f, int index) {
  double total = 0;
  const uint16_t file = document_file(a.db, f.file);
  for (const auto& [doc, elements] : documents_of(a.db, f.file, index, a.walked)) {
    MMD* r = read(a.db, doc, file);
    if (!r) continue;
    int rule = 0;
    if (fixed_word(r, f.flags) & f.excluded)
      rule = -1;
    else if (doc != a.doc) {
      uint16_t day = f.fixed_date ? fixed_word(r, f.fixed_date) : 0;
      if (!day) day = journal_day(a.db, relation(r, f.journal), 0);
      rule = dated(a, day, [&] {
        if (a.kind == f.kind) return a.by_number(text(r, f.number));
        return f.all_of_the_day ? 1 : -1;
      });
    }
    for (uint16_t e : elements) {
      if (rule < 0 || (rule == 0 && !a.line_counts(e)) || (f.codes && has(r, f.codes, e, "7,F"))) continue;
      total += f.sign * a.to_stock(std::strtod(text(r, f.quantity, e).c_str(), nullptr), text(r, f.unit, e),
                                   text(r, f.package, e));
    }
    nucleus::fremod(r);
  }
  return total;
}

uint16_t process_day(uint16_t db, MMD* r) {
  for (int16_t f : {process::kFixedDate1, process::kFixedDate2, process::kFixedDate3})
    if (uint16_t d = fixed_word(r, f)) return d;
  const uint64_t dated = relation(r, process::kRelDated);
  return dated ? journal_day(db, dated) : 0;
}

double processes(const Ask& a, bool by_lot) {
  double total = 0;
  const uint16_t file = document_file(a.db, "PROCESS");
  std::map<uint64_t, std::vector<uint16_t>> inputs, outputs;
  inputs = documents_of(a.db, "PROCESS", by_lot ? process::kInLotIndex : process::kInItemIndex, a.walked);
  outputs = documents_of(a.db, "PROCESS", by_lot ? process::kOutLotIndex : process::kOutItemIndex, a.walked);
  std::map<uint64_t, int> docs;
  for (const auto& d : inputs) docs[d.first] = 0;
  for (const auto& d : outputs) docs[d.first] = 0;
  for (const auto& d : docs) {
    const uint64_t doc = d.first;
    MMD* r = read(a.db, doc, file);
    if (!r) continue;
    int rule = 0;
    if ((fixed_word(r, process::kFixedFlags) & process::kExcluded) || has(r, process::kCodes, 1, "S"))
      rule = -1;
    else if (doc != a.doc)
      rule = dated(a, process_day(a.db, r), [&] {
        if (a.kind == "SI") return 0;
        if (a.kind == "PR") return a.by_number(text(r, process::kNumber)) < 0 ? -1 : 0;
        return -1;
      });
    if (rule >= 0) {
      const uint16_t inputs_count = field::fld_count_rels(r, process::kRelInItem);
      auto add = [&](const std::vector<uint16_t>& elements, bool output) {
        for (uint16_t e : elements) {
          const uint32_t n = output ? inputs_count + e : e;
          if ((rule == 0 && !a.line_counts(n)) ||
              has(r, output ? process::kOutCodes : process::kInCodes, e, "S"))
            continue;
          const double q = decimal(r, output ? process::kOutQuantity : process::kInQuantity, e);
          const double s = a.to_stock(q, text(r, output ? process::kOutUnit : process::kInUnit, e),
                                      text(r, output ? process::kOutPackage : process::kInPackage, e));
          total += output ? s : -s;
        }
      };
      if (auto i = inputs.find(doc); i != inputs.end()) add(i->second, false);
      if (auto o = outputs.find(doc); o != outputs.end()) add(o->second, true);
    }
    nucleus::fremod(r);
  }
  return total;
}

// True when a process has this number.
bool process_numbered(uint16_t db, const std::string& number) {
  DocumentIndex ix(db, "PROCESS", process::kNumberIndex);
  if (!ix.get() || number.empty()) return false;
  uint8_t key[kProcessNumber + 8] = {};
  std::memcpy(key, number.data(), std::min(number.size(), kProcessNumber));
  return record::rec_find(db, ix.get(), key) != 0;
}

double transfers(const Ask& a, uint64_t item, uint64_t lot) {
  double total = 0;
  const uint16_t file = document_file(a.db, "GJ");
  for (const auto& [doc, elements] : documents_of(a.db, "GJ", gj::kItemIndex, item)) {
    MMD* r = read(a.db, doc, file);
    if (!r) continue;
    const uint16_t flags = fixed_word(r, gj::kFixedFlags);
    int rule = 0;
    if (!(flags & gj::kTransfer) || (flags & gj::kVoid) || process_numbered(a.db, text(r, gj::kNumber)))
      rule = -1;
    else if (doc != a.doc)
      rule = dated(a, journal_day(a.db, relation(r, gj::kRelJournal), 0),
                   [&] { return a.kind == "IT" ? a.by_number(text(r, gj::kNumber)) : -1; });
    for (uint16_t e : elements) {
      if (rule < 0 || e < gj::kFirstLine || (lot && relation(r, gj::kRelLot, e) != lot)) continue;
      if (rule == 0 && !a.line_counts(e - gj::kFirstLine + 1u)) continue;
      total += a.to_stock(decimal(r, gj::kQuantity, e), text(r, gj::kUnit, e), text(r, gj::kPackage, e));
    }
    nucleus::fremod(r);
  }
  return total;
}

}  // namespace

double GetQuantity(int32_t, uint16_t database, uint64_t lot_id, uint64_t item_id, uint64_t document, uint16_t day,
                   const char* number, const char* kind, uint16_t limit, int16_t strictly_before) {
  ensure_state();
  if (item_id) {
    const auto item = record::read_owned(0, item_id);
    if (item && store::header(item.get())->file == item_file(database) &&
        has_code(item.get(), item::kStatus, "PAK,NDP"))
      return 0;
  }
  const bool by_lot = lot_id != 0;
  MMD* r = read(database, by_lot ? lot_id : item_id, by_lot ? lot_file(database) : item_file(database));
  if (!r) return 0;
  Ask a{database, by_lot ? lot_id : item_id, r, document, day, number ? number : "",
        kind ? std::string(kind).substr(0, 2) : "", limit ? limit : kAllLines, strictly_before != 0};
  double total = invoices(a, kPurchases, by_lot ? pi::kLotIndex : pi::kItemIndex);
  if (limit && a.kind == "PI") --a.day;
  total += processes(a, by_lot);
  total += transfers(a, by_lot ? relation(r, lot::kRelItem) : item_id, by_lot ? lot_id : 0);
  if (limit && (a.kind == "PR" || a.kind == "IT")) --a.day;
  total += invoices(a, kSales, by_lot ? si::kLotIndex : si::kItemIndex);
  nucleus::fremod(r);
  return total;
}

}  // namespace seedstock
