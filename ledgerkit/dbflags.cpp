// Database flags (keywords in the comma list of DEFAULTS field 25) and the
// one-time conversion of the transaction journal to the line layout that
// posting and every reader use: relation 3 the line accounts, elastic field
// 1 the line amounts as texts.
//
// The flag routines lock DEFAULTS only while they change it, write only
// when the list changed, and answer 0 when DEFAULTS cannot be read or
// locked (another station holds it).
//
// AdjustTJs, rules kept across interruptions:
//   1. An entry whose elastic field 1 already holds an amount is converted
//      and is left alone; this is decided after its lock is taken, so two
//      stations converting at once never convert one entry twice.
//   2. "NEWTJ" is set only when no entry was passed over (unreadable or held
//      by another station); the next run finishes those.
#include <cstring>
#include <string>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include "error_exports.h"
#include "field_exports.h"
#include "internal.h"
#include "keyin_exports.h"
#include "record_exports.h"
#include "string_exports.h"

namespace ledgerkit {
namespace {

constexpr int16_t kFlagsField = 25;
constexpr uint16_t kFlagsMax = 499;
constexpr const char* kNewJournal = "NEWTJ";

constexpr int16_t kLineAccounts = 3;  // relation field: old layout interleaved
constexpr int16_t kLineAmounts = 1;   // elastic field: one amount text per line

// The flag list of a DEFAULTS record (499 characters).
struct FlagList {
  char text[kFlagsMax + 1] = {};
  explicit FlagList(MMD* defaults) {
    const std::string_view s = rules::element_text(field::fld_get(defaults, kFlagsField, 0));
    const size_t n = std::min<size_t>(s.size(), kFlagsMax);
    std::memcpy(text, s.data(), n);
  }
};

// Reads DEFAULTS locked, applies `change` to its list, writes it when the
// list changed; the change's answer, 0 when nothing was written.
template <class Change>
int16_t change_flags(uint16_t database, Change change) {
  MMD* r = record::rec_read_oneofakind_lock(database, defaults::kRecord);
  if (!r) return 0;
  FlagList list(r);
  int16_t changed = change(list.text);
  if (!changed) {
    nucleus::fremod(r);  // drops the lock
    return 0;
  }
  field::fld_put(r, kFlagsField, 0, list.text);
  // The write frees the buffer and its lock, written or not.
  return record::rec_write_release(database, r) == 0 ? 0 : changed;
}

bool converted(MMD* entry) {
  const char* first = field::fld_get(entry, kLineAmounts, 1);
  return first && first[0] != '\0' && static_cast<unsigned char>(first[0]) != 0xFF;
}

// Lines k = 1, 2 ...: account 2k - 1 becomes element k of relation 3, amount
// 2k its text in element k of the amounts. Element k is written only after
// elements up to 2k - 1 were read, so relation 3 is rearranged in place.
void convert(MMD* entry) {
  uint16_t k = 1;
  for (;; ++k) {
    uint16_t end = 0;
    const uint64_t account = field::fld_get_rel_end(entry, kLineAccounts, uint16_t(2 * k - 1), &end);
    if (end) break;
    const uint64_t amount = field::fld_get_rel(entry, kLineAccounts, uint16_t(2 * k));
    field::fld_put_rel(entry, kLineAccounts, k, uint32_t(account), uint32_t(account >> 32));
    char text[40];
    nucleus::s8dtb(uint32_t(amount), uint32_t(amount >> 32), text, sizeof text);
    field::fld_put(entry, kLineAmounts, k, text);
    if (2 * k + 1 > 0xFFFE) break;
  }
  while (field::fld_count_rels(entry, kLineAccounts) >= k) field::fld_del_rel(entry, kLineAccounts, k);
  for (int16_t f = 5; f <= 7; ++f) field::fld_del_rel(entry, f, 0);
}

bool ask_to_convert() {
  char question[] =
      " \r   {{f=arial,s=24}}!!! MAKE A BACKUP OF YOUR DATA FILES !!!    \r   {{f=arial,s=16}}To use this "
      "version, Brenlowe must change your transactions to a new format.\r"
      "   {{f=arial,s=16}}This change can't be undone. If you don't have a current backup, press [N]o\r"
      "   {{f=arial,s=16}}to exit now."
      "\r   {{f=arial,s=24}}!!! MAKE A BACKUP OF YOUR DATA FILES !!!{{s=18}}         \r \r   "
      "{{f=arial,s=16}}Do you want to convert transactions now";
  return error::noyes(0x101000, question, 0, 0) != 0;
}

// The progress window, through the renderer's ordinal so that tests see it.
void progress(const char* text) {
  static late::Import<uint64_t(uint32_t, const char*, uint16_t, uint16_t, char*, const char*)> slot("error", 1, "errmsg");
  if (auto* f = slot.target()) f(0x500D00, text, 320, 162, nullptr, nullptr);
  else if (!late::intercepted()) error::errmsg(0x500D00, text, 320, 162, nullptr, nullptr);
  else slot.record({text});
}

}  // namespace

int16_t SetDBFlag(uint16_t database, const char* keyword) {
  return change_flags(database, [&](char* list) { return string::str_list_add(list, keyword, kFlagsMax); });
}

int16_t ClearDBFlag(uint16_t database, const char* keyword) {
  return change_flags(database, [&](char* list) { return string::str_list_remove(list, keyword); });
}

uint16_t CheckDBFlag(uint16_t database, const char* keyword) {
  Defaults company(database);
  if (!company.get()) return 0;
  const FlagList list(company.get());
  return string::str_list_has(list.text, keyword) ? 1 : 0;
}

int16_t CheckPartialDBFlag(uint16_t database, const char* prefix, char* out, uint16_t max) {
  Defaults company(database);
  if (!company.get()) {
    if (out) out[0] = '\0';
    return 0;
  }
  const FlagList list(company.get());
  return string::str_list_find_prefix(list.text, prefix, out, max);
}

void AdjustTJs() {
  PWS* p = nucleus::current_pws();
  const uint16_t db = p ? p->database : 0;
  if (CheckDBFlag(db, kNewJournal)) return;
  if (!ask_to_convert()) {
    if (p) set_bits(p->flags[2], F2_CLOSE_REQUEST);
    return;
  }
  progress("\xFEUpdating TJ relations...        \xFE ");

  bool passed_over = false;
  const uint16_t file = record::rec_file_number(db, "tj");
  for (uint64_t id = file ? record::rec_first_in_file(db, file) : 0; id != 0;
       id = record::rec_next_in_file(db, id, 1)) {
    MMD* entry = record::rec_read_lock(db, id);
    if (!entry) {
      passed_over = true;
      continue;
    }
    if (converted(entry)) {
      nucleus::fremod(entry);
      continue;
    }
    convert(entry);
    // The write frees the buffer and its lock, written or not.
    if (record::rec_write_release(db, entry) == 0) passed_over = true;
  }
  if (!passed_over) SetDBFlag(db, kNewJournal);
  keyin::inp_flush();
}

}  // namespace ledgerkit
