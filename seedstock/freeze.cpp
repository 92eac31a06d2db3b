// Freeze balances: the journal walked from a key of its second index (date,
// then source kind), each seed line found there handed to the report's
// accumulator with the sign that undoes it.
#include <cstring>
#include <string>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include "docnumbers.h"
#include "field_exports.h"
#include "internal.h"
#include "record_exports.h"
#include "runstmt_exports.h"
#include "seedsales_exports.h"
#include "seedstock_exports.h"
#include "string_exports.h"
#include <seedstock/state.h>

namespace seedstock {
namespace {

// Turns seed documents back into stock changes for a report. For each journal entry that is not
// void and has kind 4, 5 or 6, get_seed_freeze_bal reads the source document, describes its line
// fields and sign in a LineFields, and lets accumulate_lines run over the lines. accumulate_line
// converts each quantity and passes it to rt_accumulate, where the totals build up; the export
// itself returns 0 in every case. A general-journal document may stand for a process, whose input
// and output lines are then used instead.
constexpr uint16_t kKindSales = 4, kKindPurchase = 5, kKindJournal = 6;
constexpr size_t kProcessNumberChars = 20, kPackageKept = 60, kPackageRoom = 200;
constexpr int kStatusEvery = 100;
constexpr uint16_t kProcessExcluded = 0x8, kSalesExcluded = 0x481;

// One line's fields in its document.
struct LineFields {
  int16_t item, lot, quantity, unit, package;  // package 0: none
  uint16_t places;                             // 4 plain decimals, 0 value x 10,000
  bool empty_is_one;                           // invoices: an empty quantity is 1
  int sign;
  int16_t skip_codes = 0;                      // a line whose codes hold "S" is skipped
};

// Hands line `n` of `doc` to the accumulator.
void accumulate_line(MMD* doc, uint16_t n, const LineFields& f) {
  const uint64_t item = relation(doc, f.item, n);
  if (!item) return;  // not a seed line
  std::string q = text(doc, f.quantity, n);
  if (q.empty()) {
    if (!f.empty_is_one) return;
    q = "1";
  }
  if (f.skip_codes && string::str_list_has(text(doc, f.skip_codes, n).c_str(), "S")) return;
  int64_t quantity = 0;
  // Both notations end up as value x 10,000: an invoice's "12.5" with 4 places and a process's
  // "125000" with 0 places both mean 125000.
  if (!docs::fixed_of(q, f.places, &quantity)) return;
  const uint64_t lot = relation(doc, f.lot, n);
  const std::string pack = f.package ? text(doc, f.package, n) : std::string();
  // Converts to the lot's stock unit, using the package text as entered; a line without a lot
  // keeps its quantity unconverted.
  if (lot) seedsales::sqty_to_stock_fixed(&quantity, text(doc, f.unit, n).c_str(), lot, nullptr, pack.c_str());
  char normal[kPackageRoom] = {};
  copy_out(normal, sizeof normal, pack);
  NormalizeHowpak(normal, nullptr);
  // The accumulator gets at most 60 characters, so packages that differ only after that fall
  // together.
  normal[kPackageKept] = '\0';
  runstmt::rt_accumulate(item, lot, normal, f.sign < 0 ? -quantity : quantity);
}

uint16_t line_count(MMD* doc, int16_t item_relation, int16_t quantity) {
  // Takes the larger count so that a gap at the end of either field hides no line: 3 item
  // relations and 5 quantities give 5 lines, and accumulate_line drops those without an item.
  const uint16_t a = field::fld_count_rels(doc, item_relation), b = field::fld_count(doc, quantity);
  return a > b ? a : b;
}

void accumulate_lines(MMD* doc, const LineFields& f) {
  const uint16_t n = line_count(doc, f.item, f.quantity);
  for (uint16_t k = 1; k <= n; ++k) accumulate_line(doc, k, f);
}

// A journal entry of the seed files: a process's lines when a process has its
// number, else its own lines.
void accumulate_journal(uint16_t database, MMD* entry) {
  if (fixed_word(entry, gj::kFixedFlags) & gj::kVoid) return;
  const uint16_t process_file = document_file(database, "PROCESS");
  const uint64_t pid = docs::find_by_number(database, "PROCESS", text(entry, gj::kNumber), kProcessNumberChars);
  if (pid) {
    const auto p = record::read_owned(0, pid);
    if (!p || !docs::of_file(p.get(), process_file)) return;
    // An excluded process ends the work here; its journal entry's own lines are not used in its
    // place.
    if (has_code(p.get(), process::kCodes, "S") || (fixed_word(p.get(), process::kFixedFlags) & kProcessExcluded)) return;
    accumulate_lines(p.get(), {process::kRelInItem, process::kRelInLot, process::kInQuantity, process::kInUnit,
                               process::kInPackage, 0, false, +1});
    // Inputs were taken from stock and are added back above; outputs were put into stock and are
    // subtracted here, except lines coded "S".
    accumulate_lines(p.get(), {process::kRelOutItem, process::kRelOutLot, process::kOutQuantity,
                               process::kOutUnit, process::kOutPackage, 0, false, -1, process::kOutCodes});
    // Without this return the same movement would be counted again from the journal's lines.
    return;
  }
  accumulate_lines(entry, {gj::kRelItem, gj::kRelLot, gj::kQuantity, gj::kUnit, 0, 0, false, -1});
}

}  // namespace

int32_t get_seed_freeze_bal(uint32_t start) {
  ensure_state();
  PWS* p = current_pws();
  const uint16_t database = p ? p->database : 0;
  GBL* g = gbl();
  const APP_FILES* t = g && database >= 1 && database <= kDatabases ? &g->files[database] : nullptr;
  // Element 1 of idx_open is the second index, the one the walk needs; without the file or that
  // index nothing is accumulated.
  if (!t || !t->file_tj.number || !t->file_tj.idx_open[1]) return 0;
  MMD* index = t->file_tj.idx_open[1];
  uint8_t key[300] = {};
  // The start value fills the first four bytes and the rest stay zero, so the walk begins ahead of
  // the later key parts. The same buffer then carries the position from step to step.
  std::memcpy(key, &start, sizeof start);
  long documents = 0;
  for (uint64_t id = record::rec_step(database, index, key, 0); id;
       id = record::rec_step(database, index, key, 1)) {
    const auto entry = record::read_owned(0, id);
    if (!entry || !docs::of_file(entry.get(), t->file_tj.number)) continue;
    const uint16_t kind = fixed_word(entry.get(), tj::kFixedKind);
    if (kind <= 3 || kind > kKindJournal || (fixed_word(entry.get(), tj::kFixedFlags) & tj::kVoid)) continue;
    const auto doc = record::read_owned(0, relation(entry.get(), tj::kRelSource));
    if (!doc) continue;
    // Counts documents before the file and flag tests below, so the figure shown includes some
    // that add nothing.
    if (++documents % kStatusEvery == 0) runstmt::rt_status(std::to_string(documents).c_str());
    MMD* d = doc.get();
    if (kind == kKindSales) {
      if (!docs::of_file(d, t->file_si.number) || (fixed_word(d, si::kFixedFlags) & kSalesExcluded)) continue;
      // A sale lowered the stock, so its lines count positive: 12.5 sold adds 125000 before any
      // unit conversion. Purchases below count negative.
      accumulate_lines(d, {si::kRelItem, si::kRelLot, si::kQuantity, si::kUnit, si::kPackage, 4, true, +1});
    } else if (kind == kKindPurchase) {
      if (!docs::of_file(d, t->file_pi.number) || (fixed_word(d, pi::kFixedFlags) & pi::kExcluded)) continue;
      accumulate_lines(d, {pi::kRelItem, pi::kRelLot, pi::kQuantity, pi::kUnit, pi::kPackage, 4, true, -1});
    } else if (docs::of_file(d, t->file_gj.number)) {
      accumulate_journal(database, d);
    }
  }
  return 0;
}

}  // namespace seedstock
