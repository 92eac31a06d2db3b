// Field handlers of the seed screens: showsedinv resolves an item-and-lot
// field as it is left; the help exports open, on F1, the screen of the
// record behind the field.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <store/buffer.h>
#include <zan/keys.h>
#include "field_exports.h"
#include "index_exports.h"
#include "internal.h"
#include "keyin_exports.h"
#include "lookup.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "seedstock_exports.h"

namespace seedstock {
namespace {

// Connects seed fields to their records in both directions. The three shelp exports share
// open_seed_screen, which picks a screen by field kind, while superhelp_seed picks it from the
// file of the record behind the field. Both put the record's id in PWS.relation before
// open_screen, since the opened screen takes its record from there. showsedinv instead passes the
// typed text to getsedinv and writes the resulting field text back into the data record.
constexpr uint32_t kFieldLookupFlags = 0x62800;
// Fields read to tell the screen.
constexpr int16_t kProcessKind = 69, kPoKind = 78, kGjFlags = -2;

// Elements count from 1, so row 0, a field outside any row, reads element 1.
uint16_t row_of(PWS* p) { return std::max<uint16_t>(p->row, 1); }

// The relation of a field of the current row in the screen's data record.
uint64_t field_relation(PWS* p, uint16_t field) {
  if (!p->data_record || !field) return 0;
  return field::fld_get_rel(p->data_record, int16_t(field), row_of(p));
}

std::string field_text(PWS* p) {
  return std::string(p->gkout, strnlen(p->gkout, sizeof p->gkout - 1));
}

// Field 69 holds the code 0 or B: a blend.
bool blend(MMD* r) { return has_code(r, kProcessKind, "0,B"); }

// Opens the screen from this one: the record in PWS.relation, the current
// field and row to return to.
void open_screen(PWS* p, const char* name) {
  // The mark is noted before the open and set again afterwards, so it survives whatever the opened
  // screen does to the flags. If it was not set, nothing is cleared.
  const bool kept = zan::test_bits(p->flags[3], F3_OPENER_MARK);
  GBL* g = gbl();
  if (g) std::atomic_ref<uint64_t>(g->open_arg).store(4);
  p->return_field = p->field;
  p->return_row = p->row;
  screen::scrn_open(1, 1, 0, name);
  // Clears the key that led here, so the F1 is not handled a second time after the return.
  p->event = 0;
  p->command = 0;
  if (kept) set_bits(p->flags[3], F3_OPENER_MARK);
}

bool asked_for_help(PWS* p) { return p->command == zan::kF1 || p->event == zan::kEventBang; }

uint16_t file_number(uint16_t db, const char* name) { return db ? record::rec_file_number(db, name) : 0; }

uint16_t store_file(MMD* r) { return r && store::is_record(r) ? store::header(r)->file : 0; }

bool of_file(uint16_t db, MMD* r, const char* name) {
  const uint16_t n = file_number(db, name);
  // The test of n keeps a file the database lacks, number 0, from matching a record whose file is
  // also 0.
  return n && store_file(r) == n;
}

// The record of the file whose number (field 1) is `number`, found in the
// file's first index; 0 when none.
uint64_t find_by_number(uint16_t db, uint16_t file, const std::string& number) {
  MMD* index = indexes::idx_open(db, file, 1);
  if (!index) return 0;
  std::vector<uint8_t> key(size_t(record::rec_key_length(index)) + 16, 0);
  const std::string u = rules::upper(number);
  std::memcpy(key.data(), u.data(), std::min(u.size(), key.size() - 16));
  uint64_t found = 0;
  // Starts at the number as a key prefix and steps on while that prefix holds. The record's full
  // number is compared too, because looking for "12" also passes the keys of "123".
  for (uint64_t id = record::rec_find_from(db, index, key.data()); id && !found;
       id = record::rec_step(db, index, key.data(), 1)) {
    // Leaves the loop rather than the function, so that the index opened above is still freed.
    if (rules::upper(std::string(reinterpret_cast<const char*>(key.data()), u.size())) != u) break;
    const auto r = record::read_owned(0, id);
    if (r && rules::upper(text(r.get(), 1)) == u) found = id;
  }
  nucleus::fremod(index);
  return found;
}

// The item and lot ids of the field's text.
void ids_of_text(PWS* p, uint64_t& item, uint64_t& lot) {
  char text[100] = {};
  copy_out(text, sizeof text, field_text(p));
  item = 0;
  lot = 0;
  dspsedinventory(&item, &lot, text);
}

int32_t open_seed_screen(PWS* p, int kind) {
  // Returning the F1 code tells the caller that the request was not handled here; 0 means a screen
  // was opened.
  if (!asked_for_help(p)) return zan::kF1;
  p->event = 0;
  p->click_state = 0;
  const uint16_t db = p->database;
  if (kind == 3) {
    p->relation = field_relation(p, p->field);
    const auto r = record::read_owned(0, p->relation);
    // With no record the process screen still opens, with relation 0. The purchase invoice is
    // tested before the blend so that its field 69 is not read as a process kind.
    const char* name = "process";
    if (r && of_file(db, r.get(), "PI")) name = "pi";
    else if (r && blend(r.get())) name = "blend";
    open_screen(p, name);
    return 0;
  }
  if (kind == 2) {
    // For a lot field the lot's relation sits under the next field number. If that is empty, a
    // text with a dot is resolved to its lot; if no lot comes out, control falls through to the
    // general item handling below.
    p->relation = field_relation(p, uint16_t(p->field + 1));
    if (!p->relation && field_text(p).find('.') != std::string::npos) {
      uint64_t item = 0, lot = 0;
      ids_of_text(p, item, lot);
      p->relation = lot;
    }
    if (p->relation) {
      open_screen(p, "lot");
      return 0;
    }
  }
  p->relation = field_relation(p, p->field);
  const auto r = record::read_owned(0, p->relation);
  if (r) {
    // The field's relation may lead to a lot or to an item, so the record's file decides the
    // screen.
    open_screen(p, is_lot(db, r.get()) ? "lot" : "inventory");
    return 0;
  }
  if (rules::upper(p->arg_text) == "LOT") {
    p->relation = 0;
    open_screen(p, "lot");
    return 0;
  }
  // Last resort: resolve the typed text. The inventory screen opens even when no item is found,
  // then with relation 0.
  uint64_t item = 0, lot = 0;
  ids_of_text(p, item, lot);
  p->relation = item;
  open_screen(p, "inventory");
  return 0;
}

}  // namespace

int32_t shelp_inv() {
  ensure_state();
  PWS* p = current_pws();
  return p ? open_seed_screen(p, 1) : zan::kF1;
}

int32_t shelp_lot() {
  ensure_state();
  PWS* p = current_pws();
  return p ? open_seed_screen(p, 2) : zan::kF1;
}

int32_t shelp_process() {
  ensure_state();
  PWS* p = current_pws();
  return p ? open_seed_screen(p, 3) : zan::kF1;
}

void superhelp_seed() {
  PWS* p = current_pws();
  if (!p || !asked_for_help(p)) return;
  p->click_state = 0;
  p->event = 0;
  p->relation = field_relation(p, p->field);
  const uint16_t db = p->database;
  const auto r = record::read_owned(0, p->relation);
  std::string name;
  if (r) {
    MMD* m = r.get();
    GBL* g = gbl();
    const APP_FILES* files = g && db >= 1 && db <= kDatabases ? &g->files[db] : nullptr;
    const uint16_t file = store_file(m);
    // Compares with a file number kept in GBL.files; a number of 0 means the database has no such
    // file and never matches.
    auto is = [&](APP_FILE APP_FILES::*f) { return files && (files->*f).number && (files->*f).number == file; };
    if (is(&APP_FILES::file_po)) {
      name = has_code(m, kPoKind, "5") ? "grower contract" : "po";
    } else if (is(&APP_FILES::file_gj)) {
      uint16_t bits = 0;
      std::memcpy(&bits, field::fld_get(m, kGjFlags, 2), 2);
      // Bit 0x10 is gj::kTransfer, so a transfer entry gets its own screen and is not looked up as
      // a process.
      if (bits & 0x10) {
        name = "ic";
      } else {
        name = "gj";
        const uint16_t process = file_number(db, "PROCESS");
        const std::string number = text(m, 1);
        // An empty number must not reach find_by_number, where an empty prefix would match every
        // key.
        if (process && !number.empty()) {
          const uint64_t id = find_by_number(db, process, number);
          const auto pr = record::read_owned(0, id);
          if (pr) name = blend(pr.get()) ? "blend" : "process";
        }
      }
    } else if (of_file(db, m, "PROCESS")) {
      name = blend(m) ? "blend" : "process";
    } else if (is(&APP_FILES::file_so)) {
      name = "so";
    } else if (is(&APP_FILES::file_lot)) {
      name = "lot";
    } else {
      static const struct {
        APP_FILE APP_FILES::*file;
        const char* screen;
      } others[] = {{&APP_FILES::file_apmulticontract, "apmulticontract"},
                    {&APP_FILES::file_salescontract, "sales contract"},
                    {&APP_FILES::file_land, "land"},
                    {&APP_FILES::file_crop, "crop"}};
      // A record of none of these files leaves the name empty, and then no screen opens.
      for (const auto& o : others)
        if (is(o.file)) name = o.screen;
    }
  } else {
    // Without a record the field's argument text names the screen to open.
    name = std::string(p->arg_text, strnlen(p->arg_text, sizeof p->arg_text - 1));
  }
  if (!name.empty()) open_screen(p, name.c_str());
}

void showsedinv() {
  SEED_STATE* st = ensure_state();
  PWS* p = current_pws();
  if (!p || !st) return;
  const std::string text = field_text(p);
  if (p->event == zan::kEventQuit || text.empty()) {
    if (p->event != 0 && text.empty()) keyin::inp_flush();
    return;
  }
  GBL* g = gbl();
  // These words select a range and not one item, so they stay as typed; a refused lookup leaves
  // the field alone too.
  if (text == "(FIRST)" || text == "(LAST)" || text == "(ALL)" || (g && (lookup_flags(g) & LOOKUP_REFUSED))) return;
  // Keeps the whole former word, which is put back after the lookup; changes made to its other
  // bits in between are lost as well.
  const uint32_t saved = set_bits(p->flags[1], F1_FIND_DORMANT);
  // The two modes are switched only around getsedinv, so a return added before they are restored
  // would leave the state in field mode.
  st->normal_mode = 0;
  st->field_mode = 1;
  uint64_t item = field_relation(p, p->field);
  {
    const auto r = record::read_owned(0, item);
    // The relation can be a lot's, but getsedinv is handed an item id here, so a lot id is reset
    // to 0.
    if (r && is_lot(p->database, r.get())) item = 0;
  }
  char handed[200] = {};
  const size_t n = strnlen(p->arg_text, sizeof p->arg_text - 1);
  // Hands on the argument text without its first three characters: "ABCDEF" gives "DEF", and three
  // or fewer give an empty text.
  if (n > 3) copy_out(handed, 100, std::string(p->arg_text + 3, n - 3));
  getsedinv(kFieldLookupFlags, &item, nullptr, p->arg_text, 0, 0, handed);
  st->field_mode = 0;
  st->normal_mode = 1;
  store_word(p->flags[1], saved);
  // Must follow the lookup, so that the record receives the field text as it stands then.
  if (p->data_record) field::fld_put(p->data_record, int16_t(p->field), row_of(p), p->gkout);
}

}  // namespace seedstock
