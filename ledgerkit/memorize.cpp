// Memorized documents: the handlers of the memorize screen and of the list
// of memorized documents (file "MEMORIZE", walked through its index by
// document).
//
// The list screen's columns are fields of its screen record, one element a
// row; the relation of column 31 holds each row's MEMORIZE record id.
//
// A MEMORIZE record is deleted while the list loads only when its document
// id is 0 or the store answers that there is no such record; a document
// that cannot be read for another reason (a lock, an I/O error) keeps it.
#include <algorithm>
#include <cstring>
#include <string>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <store/buffer.h>
#include <zan/keys.h>
#include "error_exports.h"
#include "field_exports.h"
#include "index_exports.h"
#include "internal.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "screenvals_exports.h"
#include "string_exports.h"

namespace ledgerkit {

void put_word(MMD* r, int16_t f, uint16_t v) { field::fld_put(r, f, 2, &v); }
namespace {

// The memorize screen.
constexpr int16_t kAskFrequency = 3, kAskOccurrences = 4;

// The list screen's columns.
constexpr int16_t kTypeFilters = 13;       // 13..21: PO PI CD SO SI CR GJ PROCESS blend sheets
constexpr int16_t kFrequencyFilters = 22;  // 22..28: D W B M Q S A
constexpr int16_t kMark = 29, kChanged = 30, kType = 31, kName = 32, kDescription = 33, kFrequency = 34,
                  kOccurrences = 35, kNextDate = 36;
constexpr const char* kCheckmark = "{{b=checkmark,w.16,d.08}}";
constexpr const char* kTypeNames[] = {"PO", "PI", "CD", "SO", "SI", "CR", "GJ", "PROCESS", "BLENDSHEET"};
constexpr const char kFrequencies[] = "DWBMQSA";

// The MEMORIZE record.
constexpr int16_t kDocument = 1;  // relation
constexpr int16_t kRecFrequency = 1, kRecDescription = 2;
constexpr int16_t kRecFlags = -2, kRecOccurrences = -4, kRecCurrent = -6, kRecNextDate = -10;
constexpr uint16_t kInactive = 0x1;
constexpr uint16_t kIndexByDocument = 1;
constexpr size_t kFindKey = 30, kWalkKey = 100;

// The screen record of the list screen: the names and values of prompts.
constexpr int16_t kPromptNames = 22, kPromptValues = 32;
constexpr size_t kPromptNameMax = 19;

constexpr uint32_t kShowValue = 0x2000;
constexpr uint32_t kAskFlags = 0x100600;
constexpr uint16_t kEditCommand = zan::kF1;
constexpr int32_t kNoSuchRecord = 1;  // rec_last_error


std::string text(MMD* r, int16_t f, uint16_t e) { return std::string(rules::element_text(field::fld_get(r, f, e))); }
std::string cell(int16_t column, uint16_t row) { return text(nullptr, column, row); }

uint16_t word(MMD* r, int16_t f) {
  uint16_t v = 0;
  std::memcpy(&v, field::fld_get(r, f, 2), 2);
  return v;
}

// A whole number of a text (leading blanks skipped), held at 65535.
uint16_t number(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  uint32_t n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) n = std::min<uint32_t>(n * 10 + uint32_t(s[i] - '0'), 0xFFFF);
  return uint16_t(n);
}

uint16_t memorize_file(uint16_t db) {
  GBL* g = gbl();
  return g && db <= kDatabases ? kept_file(&g->file_memdoc[db], db, "MEMORIZE") : 0;
}

// The index by document of the database's MEMORIZE file, opened once per
// slot (the record library frees it when the slot closes).
MMD* memorize_index(uint16_t db) {
  const uint16_t file = memorize_file(db);
  if (!file) return nullptr;
  std::atomic_ref<MMD*> kept(gbl()->memdoc_index[db]);
  if (MMD* m = kept.load()) return m;
  MMD* opened = indexes::idx_open(db, file, kIndexByDocument);
  if (!opened) return nullptr;
  MMD* expected = nullptr;
  if (kept.compare_exchange_strong(expected, opened)) return opened;
  nucleus::fremod(opened);  // another thread was first
  return expected;
}

// The upper-case name of a record's file.
std::string file_of(uint16_t db, MMD* r) {
  const char* name = record::rec_file_name(db, store::header(r)->file);
  return rules::trimmed_upper(rules::element_text(name), 29);
}

bool is_blend_sheet(MMD* doc) { return (btflag(field::fld_get(doc, 69, 1)) & 0x801) != 0; }

// Reads the record `steps` relations away (element 1 of each); null when a
// link is missing.
MMD* through(uint16_t db, MMD* from, std::initializer_list<int16_t> steps) {
  MMD* r = nullptr;
  for (int16_t rel : steps) {
    const uint64_t id = field::fld_get_rel(r ? r : from, rel, 1);
    MMD* next = id ? record::rec_read(db, id) : nullptr;
    if (r) nucleus::fremod(r);
    if (!next) return nullptr;
    r = next;
  }
  return r;
}

std::string counterparty(uint16_t db, MMD* doc, const std::string& file) {
  MMD* name = nullptr;
  if (file == "PO" || file == "SO") name = through(db, doc, {1});
  else if (file == "PI" || file == "CD" || file == "SI" || file == "CR" || file == "GJ") name = through(db, doc, {1, 2});
  else if (file == "PROCESS") name = through(db, doc, {30, 1, 2});
  if (!name) return {};
  std::string s = text(name, 2, 0);
  nucleus::fremod(name);
  return s;
}

std::string document_text(MMD* doc, const std::string& file, bool seed) {
  int16_t f = 0;
  if (file == "PO" || file == "CD" || file == "CR" || (file == "SO" && !seed)) f = 3;
  else if (file == "PI") f = 4;
  else if (file == "SI") f = 7;
  else if (file == "SO") f = 10;
  else if (file == "GJ" || file == "PROCESS") f = 2;
  return f ? text(doc, f, 0) : std::string();
}

bool any_set(int16_t first, int n) {
  for (int16_t f = first; f < first + n; ++f)
    if (!cell(f, 0).empty()) return true;
  return false;
}

// The document passes the type filters that are set (all when none is).
bool passes_type(MMD* doc, const std::string& file) {
  if (!any_set(kTypeFilters, 9)) return true;
  for (int i = 0; i < 8; ++i)
    if (file == kTypeNames[i] && !cell(int16_t(kTypeFilters + i), 0).empty()) return true;
  return file == "PROCESS" && !cell(kTypeFilters + 8, 0).empty() && (word(doc, -2) & 0x801) != 0;
}

bool passes_frequency(const std::string& letter) {
  if (!any_set(kFrequencyFilters, 7)) return true;
  for (int i = 0; i < 7; ++i)
    if (letter == std::string(1, kFrequencies[i]) && !cell(int16_t(kFrequencyFilters + i), 0).empty()) return true;
  return false;
}

void clear_rows() {
  for (int16_t f = kMark; f <= kNextDate; ++f) field::fld_put(nullptr, f, 0, "");
  while (field::fld_count_rels(nullptr, kType) > 0) field::fld_del_rel(nullptr, kType, 1);
}

void remove_row(uint16_t row) {
  for (int16_t f = kMark; f <= kNextDate; ++f) field::fld_del(nullptr, f, row);
  field::fld_del_rel(nullptr, kType, row);
}

void delete_record(uint16_t db, uint64_t id) {
  if (MMD* r = record::rec_read_lock(db, id)) {
    record::rec_delete(db, r);  // releases the buffer
  }
}

// Whether the database has the seed file "process" (asked quietly, only
// while its dictionary and file are open; DatabaseIsSeedCompany asks with
// the quiet bits set).
bool seed_company(uint16_t db) {
  GBL* g = gbl();
  if (!g || db > kDatabases || !g->dd_by_number[db] || g->database_handles[db] < 0) return false;
  return DatabaseIsSeedCompany() != 0;
}

// One row for the MEMORIZE record `m` (id `id`) of the document `doc`.
void add_row(uint16_t db, uint16_t row, uint64_t id, MMD* m, MMD* doc, const std::string& file, bool seed) {
  const std::string type = file == "PROCESS" && is_blend_sheet(doc) ? "BLENDSHEET" : file;
  field::fld_put(nullptr, kType, row, type.c_str());
  field::fld_put_rel(nullptr, kType, row, lo(id), hi(id));
  field::fld_put(nullptr, kMark, row, (word(m, kRecFlags) & kInactive) ? kCheckmark : "");
  field::fld_put(nullptr, kChanged, row, "");
  field::fld_put(nullptr, kName, row, counterparty(db, doc, file).c_str());
  std::string description = text(m, kRecDescription, 0);
  if (description.empty()) description = document_text(doc, file, seed);
  field::fld_put(nullptr, kDescription, row, description.c_str());
  field::fld_put(nullptr, kFrequency, row, text(m, kRecFrequency, 0).c_str());
  const uint16_t limit = word(m, kRecOccurrences);
  const std::string occurrences =
      std::to_string(word(m, kRecCurrent)) + "/" + std::to_string(limit ? limit : 9999);
  field::fld_put(nullptr, kOccurrences, row, occurrences.c_str());
  char date[16] = "";
  if (const uint16_t next = word(m, kRecNextDate)) string::str_day_to_mmddyyyy(next, date);
  field::fld_put(nullptr, kNextDate, row, date);
}

// The MEMORIZE record id of a list row, 0 when the row has none.
uint64_t row_record(uint16_t row) { return row ? field::fld_get_rel(nullptr, kType, row) : 0; }

void look_edit_link() {
  static late::Import<void()> slot("get", 202, "look_edit_link");
  if (auto* f = slot.target()) return f();
  slot.record({});
}

}  // namespace

void memorize() {
  PWS* p = nucleus::current_pws();
  GBL* g = gbl();
  if (!p || !g) return;
  const uint16_t db = current_database();
  const uint64_t doc = p->parent ? p->parent->relation : p->relation;
  const uint16_t file = memorize_file(db);
  MMD* index = memorize_index(db);
  if (!doc || !file || !index) return;
  uint8_t key[kFindKey] = {};
  std::memcpy(key, &doc, 8);
  if (record::rec_find(db, index, key)) {
    say("This document is already memorized");
    return;
  }
  MMD* m = record::rec_new(db, file);
  if (!m) return;
  field::fld_put(m, kRecFrequency, 0, cell(kAskFrequency, 0).c_str());
  put_word(m, kRecOccurrences, number(cell(kAskOccurrences, 0)));
  put_word(m, kRecCurrent, 1);
  field::fld_put_rel(m, kDocument, 1, lo(doc), hi(doc));
  put_word(m, kRecNextDate, uint16_t(g->open_arg));
  record::rec_write_release(db, m);  // releases the buffer
}

void memorizeload() {
  PWS* p = nucleus::current_pws();
  GBL* g = gbl();
  if (!p || !g) return;
  if (p->database == 0) p->database = 1;
  const uint16_t db = p->database;
  const bool seed = seed_company(db);
  screen::scrn_draw(7);
  clear_rows();

  MMD* index = memorize_index(db);
  if (!index) return;
  uint8_t key[kWalkKey] = {};
  uint16_t row = 0;
  for (uint64_t id = record::rec_step(db, index, key, 1); id; id = record::rec_step(db, index, key, 1)) {
    MMD* m = record::rec_read(db, id);
    if (!m) continue;
    const uint64_t doc_id = field::fld_get_rel(m, kDocument, 1);
    MMD* doc = doc_id ? record::rec_read(db, doc_id) : nullptr;
    if (!doc) {
      if (!doc_id || record::rec_last_error() == kNoSuchRecord) delete_record(db, id);
      nucleus::fremod(m);
      continue;
    }
    const std::string file = file_of(db, doc);
    if (passes_type(doc, file) && passes_frequency(text(m, kRecFrequency, 0)) && row < 0xFFFE)
      add_row(db, ++row, id, m, doc, file, seed);
    nucleus::fremod(doc);
    nucleus::fremod(m);
  }
  for (int16_t f = kMark; f <= kNextDate; ++f) screen::scrn_show_field(kShowValue, uint16_t(f));
}

void memorizecheckmark() {
  PWS* p = nucleus::current_pws();
  GBL* g = gbl();
  if (!p || !g) return;
  const uint16_t db = current_database();
  const int16_t column = int16_t(p->mouse_field);
  const uint16_t row = p->mouse_row;
  if (column == kMark) {
    if (!row_record(row)) return;
    const bool set = cell(kMark, row).empty();
    field::fld_put(nullptr, kMark, row, set ? kCheckmark : "");
    screen::scrn_show_field(kShowValue, kMark);
    p->event = 0;
    field::fld_put(nullptr, kChanged, row, "1");
    if (!set) return;
    char question[] = "Permanently delete this line";
    if (!error::noyes(kAskFlags, question, 10, 20)) return;
    delete_record(db, row_record(row));
    remove_row(row);
    for (int16_t f = kMark; f <= kNextDate; ++f) screen::scrn_show_field(kShowValue, uint16_t(f));
    return;
  }
  if (column < kTypeFilters || column > kFrequencyFilters + 6) return;
  const bool set = cell(column, 0).empty();
  const char* state = set ? kCheckmark : "";
  field::fld_put(nullptr, column, 0, state);
  screen::scrn_show_field(kShowValue, uint16_t(column));
  p->event = 0;
  if (!p->screen_rec) return;
  const std::string name = text(p->screen_rec, kPromptNames, uint16_t(column)).substr(0, kPromptNameMax);
  const std::string station(g->station_id, strnlen(g->station_id, sizeof g->station_id));
  char saved[200] = "";
  screenvals::mscr_get_value(db, "memorize", name.c_str(), 0, station.c_str(), saved);
  if (state != std::string(saved)) screenvals::mscr_put_value(db, "memorize", name.c_str(), 0, station.c_str(), state);
  field::fld_put(p->screen_rec, kPromptValues, uint16_t(column), state);
}

void memorizeselect() {
  PWS* p = nucleus::current_pws();
  if (!p || p->field < kType || p->field > kNextDate) return;
  const uint64_t id = row_record(p->row);
  if (!id) return;
  if (!cell(kMark, p->row).empty()) {
    say("This recurring document is inactive");
    return;
  }
  std::string type = cell(kType, p->row);
  if (type == "BLENDSHEET") type = "BLEND";
  else if (std::find(std::begin(kTypeNames), std::end(kTypeNames) - 1, type) == std::end(kTypeNames) - 1) return;
  p->relation = id;
  screen::scrn_open(1, 1, 0, type.c_str());
}

void memorizelinechanged() {
  PWS* p = nucleus::current_pws();
  if (p && p->row) field::fld_put(nullptr, kChanged, p->row, "1");
}

void memorizesave() {
  PWS* p = nucleus::current_pws();
  if (!p) return;
  const uint16_t db = current_database();
  for (uint16_t row = 1; row < 0xFFFF; ++row) {
    const uint64_t id = row_record(row);
    if (!id) break;
    if (cell(kChanged, row).empty()) continue;
    MMD* m = record::rec_read_lock(db, id);
    if (!m) continue;
    uint16_t flags = word(m, kRecFlags);
    flags = cell(kMark, row).empty() ? uint16_t(flags & ~kInactive) : uint16_t(flags | kInactive);
    put_word(m, kRecFlags, flags);
    field::fld_put(m, kRecFrequency, 0, cell(kFrequency, row).c_str());
    field::fld_put(m, kRecDescription, 0, cell(kDescription, row).c_str());
    const std::string occurrences = cell(kOccurrences, row);
    if (const size_t slash = occurrences.find('/'); slash != std::string::npos) {
      put_word(m, kRecCurrent, number(std::string_view(occurrences).substr(0, slash)));
      put_word(m, kRecOccurrences, number(std::string_view(occurrences).substr(slash + 1)));
    } else {
      put_word(m, kRecOccurrences, number(occurrences));
    }
    const int32_t day = rules::valid_date(cell(kNextDate, row));
    if (day > 0 && day <= 0xFFFF) put_word(m, kRecNextDate, uint16_t(day));
    record::rec_write_release(db, m);
  }
  memorizeload();
}

void memorizeeditoriginal() {
  PWS* p = nucleus::current_pws();
  if (!p) return;
  const uint16_t db = current_database();
  const uint64_t id = row_record(p->row);
  MMD* m = id ? record::rec_read(db, id) : nullptr;
  if (!m) return;
  const uint64_t doc = field::fld_get_rel(m, kDocument, 1);
  nucleus::fremod(m);
  field::fld_put_rel(nullptr, kType, p->row, lo(doc), hi(doc));
  p->field = kType;
  p->command = kEditCommand;
  look_edit_link();
}

}  // namespace ledgerkit
