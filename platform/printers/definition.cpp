// The printer definition screen: filling it, its buttons (apply, save,
// delete, reset, the two lists, the station id), the clicks on its boxes and
// on pitch and lines per inch, its hot keys and the driver's settings dialog.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/late_services.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <win/gdi.h>
#include <win/kernel.h>
#include <win/printers.h>
#include <zan/keys.h>
#include <zan/messages.h>
#include "field_exports.h"
#include "internal.h"
#include "printers_exports.h"
#include "record_exports.h"
#include "runout_exports.h"
#include "screen_exports.h"
#include "string_exports.h"
#include "userdefs_exports.h"

namespace printers {

using namespace zan::printers;

namespace {

// These numbers are also used as plain values elsewhere: checksum_now walks 8 to 43, set_x tests
// for above 23, and paint_button_down selects by number. Renumbering a field means changing those
// places too.
enum DefField : int16_t {
  DF_HOTKEY = 5,
  DF_SHOW_ALL = 7,
  DF_DESCRIPTION = 8,
  DF_STATION = 9,
  DF_WINDIR = 11,
  DF_DEVICE = 16,
  DF_HIDE = 17,
  DF_TOP = 18,
  DF_BOTTOM = 19,
  DF_LEFT = 20,
  DF_RIGHT = 21,
  DF_DEFAULT = 22,
  DF_COPIES = 23,
  DF_BOX8 = 24,
  DF_LANDSCAPE = 25,
  DF_WIDTH = 26,
  DF_LENGTH = 27,
  DF_PITCH = 28,
  DF_LPI = 29,
  DF_BOX1 = 30,
  DF_BOX2 = 31,
  DF_BOX4 = 32,
  DF_BOX_HIGH = 33,
  DF_QUALITY = 34,
  DF_FONT_WIDTH = 35,
  DF_FONT_WEIGHT = 36,
  DF_BOX4000 = 37,
  DF_BOX2000 = 38,
  DF_BIN = 39,
  DF_OTHER = 40,
  DF_FONT = 42,
  DF_FONT_SIZE = 43,
  DF_SAVE = 45,
  DF_QUIT = 46,
  DF_RESET = 49,
  DF_DELETE = 51,
};

struct BoxBit {
  int16_t field;
  uint32_t bit;
};
// Read in both directions: box_attributes turns boxes into bits, click finds the bit of a box.
// load_checks fills the boxes from its own list, so a new box needs an entry there as well.
// DF_HIDE is absent because it is kept in the registry, not in the attributes.
constexpr BoxBit kBoxBits[] = {
    {DF_DEFAULT, ATTR_DEFAULT}, {DF_BOX1, 0x1},        {DF_BOX2, 0x2},           {DF_BOX4, 0x4},
    {DF_BOX8, 0x8},             {DF_LANDSCAPE, ATTR_LANDSCAPE}, {DF_BOX_HIGH, 0x80000000}, {DF_BOX2000, 0x2000},
    {DF_BOX4000, 0x4000},
};

constexpr uint16_t kPasswordElement = 44;
constexpr size_t kPasswordMax = 99;
constexpr uint32_t kSysopMask = 0x10000000, kSupervisorMask = 64, kAdminBits = 0x8000;
constexpr size_t kAuditLineMax = 199;
constexpr size_t kHideMax = 199;
constexpr size_t kListedMax = 99;

const char kNoStationRight[] = "You can't set or change Workstation ID unless you have SYSOP privilege.";
const char kNoSaveRight[] =
    "You can't save printer settings unless you have Administrator privilege.\rClick the \"Apply\" button "
    "to make temporary changes which will\rremain in effect until you exit Varno.";
const char kPasswordHint[] = "\r\rSet a supervisor password in Defaults to allow non-Admin to save.";
const char kPasswordAsk[] = "Enter supervisor password to save changes: ********************";
const char kNoDeleteRight[] = "You must be a SYSOP to delete.";
const char kNotAProfile[] = "This is a windows printer, not a Varno\rprinter profile. It can't be deleted.";

// Any settings changed since the screen was filled or last saved, and the
// hash of the screen as then.
std::atomic<bool> changed_mark{false};
// Two ways of noticing a change work together: click and paint_button_down set the mark, while
// save compares this hash to catch values that were typed without passing through either.
std::atomic<uint32_t> saved_hash{0};

// ---- Late imports of the libraries above this one.

uint8_t ask_yesno(uint32_t flags, const std::string& text, uint16_t row, uint16_t column) {
  static late::Import<uint8_t(uint32_t, char*, uint16_t, uint16_t)> imp("error", 2, "yesno");
  // The imported function takes a non-const char*, so it gets a copy. Without the library the call
  // is recorded and 0 comes back, which callers treat as a refusal.
  std::string t = text;
  if (auto* f = imp.target()) return f(flags, t.data(), row, column);
  imp.record({std::to_string(flags), text, std::to_string(row), std::to_string(column)});
  return 0;
}
uint8_t ask_noyes(uint32_t flags, const std::string& text) {
  static late::Import<uint8_t(uint32_t, char*, uint16_t, uint16_t)> imp("error", 3, "noyes");
  std::string t = text;
  if (auto* f = imp.target()) return f(flags, t.data(), 0, 0);
  imp.record({std::to_string(flags), text, "0", "0"});
  return 0;
}
// The answer typed to a question (empty when none).
void ask_query(uint32_t flags, const std::string& text, char* answer) {
  // The answer buffer is left untouched when the import is absent, so the caller must zero it
  // beforehand to get an empty answer.
  static late::Import<char*(uint32_t, char*, uint16_t, uint16_t, char*, char*)> imp("error", 4, "query");
  std::string t = text;
  char none[1] = {0};
  if (auto* f = imp.target()) {
    f(flags, t.data(), 0, 0, answer, none);
    return;
  }
  imp.record({std::to_string(flags), text});
}
std::string reg_value(const char* name, size_t max) {
  // The extra zero byte keeps the buffer terminated even when the value fills all max bytes.
  std::vector<char> buf(max + 1, 0);
  late::get_reg_value(name, buf.data(), uint16_t(max));
  return std::string(buf.data(), strnlen(buf.data(), max));
}
void put_reg(const char* name, const std::string& value) { late::put_reg_value(name, value.c_str()); }
uint16_t time_now() {
  static late::Import<uint16_t()> imp("ledgerkit", 17, "zan_time");
  if (auto* f = imp.target()) return f();
  imp.record({});
  return 0;
}
// A prompt's choices: the elements of `list`, each at most `width` characters.
void choice_list(uint16_t prompt, uint16_t width, const char* list) {
  static late::Import<void(uint16_t, uint16_t, const char*)> imp("storehub", 213, "storehub_choice_list");
  if (auto* f = imp.target()) return f(prompt, width, list);
  imp.record({std::to_string(prompt), std::to_string(width), list});
}
void show_window(const char* text, int16_t row, int16_t column) {
  std::string t = text;
  late::msg_window(t.data(), row, column, 1);
}

// ---- The screen's fields.

std::string field_text(int16_t k) { return element(nullptr, k, 1); }
void set_field(int16_t k, const std::string& v) { put(nullptr, k, 1, v); }
// A box counts as ticked when its text begins with a capital X; blank or other text is unticked.
bool checked(int16_t k) { return field_text(k).rfind('X', 0) == 0; }
std::string cut(std::string s, size_t max) {
  if (s.size() > max) s.resize(max);
  return s;
}
std::string upper_text(std::string s) {
  // The cast to uint8_t is needed because toupper is undefined for negative char values, which
  // bytes above 127 can be.
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

// The rights test, quiet: the system operator or the supervisor.
bool administrator(PWS* p) {
  // The quiet bit is cleared at the end only if it was clear on entry. save sets it before calling
  // here and relies on still having it afterwards.
  const bool had = zan::set_bits(p->flags[0], F0_QUIET_UPDATE) & F0_QUIET_UPDATE;
  const bool ok = userdefs::usr_right(kSysopMask, 0, kAdminBits) || userdefs::usr_right(kSupervisorMask, 0, kAdminBits);
  if (!had) zan::clear_bits(p->flags[0], F0_QUIET_UPDATE);
  return ok;
}

// Equal texts, compared without stopping at the first difference.
bool same_secret(const char* a, const std::string& b) {
  // The scan stops at 100, one more than a stored password can have, so an overlong answer differs
  // in length. Two empty texts compare equal, so the caller must rule out an empty password
  // itself.
  const size_t n = strnlen(a, kPasswordMax + 1);
  uint8_t diff = n == b.size() ? 0 : 1;
  for (size_t i = 0; i < b.size(); ++i) diff |= uint8_t(uint8_t(i < n ? a[i] : 0) ^ uint8_t(b[i]));
  return diff == 0;
}
void wipe(void* p, size_t n) {
  // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
  // about to go out of use.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// The attributes the boxes and the pitch and lines-per-inch fields give.
uint32_t box_attributes() {
  // At most one pitch bit and one line bit are set. Pitch 10 and 6 lines per inch have no bit and
  // count as the plain case: pitch 12, 8 lines and DF_BOX1 ticked give ATTR_PITCH12 | ATTR_LPI8 |
  // 0x1.
  uint32_t a = 0;
  for (const BoxBit& b : kBoxBits)
    if (checked(b.field)) a |= b.bit;
  const std::string pitch = field_text(DF_PITCH), lpi = field_text(DF_LPI);
  if (pitch == "12") a |= ATTR_PITCH12;
  else if (pitch == "15") a |= ATTR_PITCH15;
  else if (pitch == "17") a |= ATTR_PITCH17;
  if (lpi == "8") a |= ATTR_LPI8;
  else if (lpi == "10") a |= ATTR_LPI10;
  return a;
}

// Adds field number times byte value, so "A" in field 8 adds 8 * 65 = 520. A field's text counts
// up to its first byte above 127. The hot key field, 5, lies outside the range, so typed hot keys
// do not look like changed settings.
uint32_t checksum_now() {
  uint32_t sum = 0;
  for (int16_t k = 8; k <= 43; ++k)
    for (char c : field_text(k)) {
      if (uint8_t(c) > 127) break;
      sum += uint32_t(k) * uint8_t(c);
    }
  return sum;
}

// ---- The stored profiles and the list.

constexpr int16_t kProfileFields[] = {10, 11, 22, 23, 12, 27, 13, 28, 16, 17, 18, 14, 15, 19, 20, 21, 29, 30, 31, 25, 26, 24};
constexpr int16_t kSessionFields[] = {10, 24, 11, 22, 23, 12, 27, 13, 28, 16, 17, 18, 14, 15, 19, 20, 21, 29, 30, 31, 25};

// n counts from 1. A list shorter than n is left alone, because trailing elements may be absent;
// otherwise the later elements move down one, so the same n must be erased from all parallel
// lists.
void erase_element(Fields& d, int16_t k, size_t n) {
  if (n >= 1 && n <= d.f[k].size()) d.f[k].erase(d.f[k].begin() + long(n - 1));
}
// User, station and profile of an assignment share one index, so the three are removed together.
void erase_assignment(Fields& d, size_t n) {
  for (int16_t k : {PD_ASSIGN_USER, PD_ASSIGN_STATION, PD_ASSIGN_PROFILE}) erase_element(d, k, n);
}

struct AuditLine {
  const char* caption;
  int16_t field;
};
constexpr AuditLine kAuditLines[] = {
    {"Printer description: ", PD_DESCRIPTION}, {"Windows printer name: ", PD_DEVICE},
    {"Station ID: ", PD_STATION},              {"Paper width: ", PD_WIDTH},
    {"Paper length: ", PD_LENGTH},             {"Top margin: ", PD_MARGIN_TOP},
    {"Bottom margin: ", PD_MARGIN_BOTTOM},     {"Left margin: ", PD_MARGIN_LEFT},
    {"Right margin: ", PD_MARGIN_RIGHT},       {"Copies: ", PD_COPIES},
    {"Attributes: ", PD_ATTRIBUTES},           {"Lines per inch: ", PD_LPI},
    {"Pitch: ", PD_PITCH},                     {"Paper bin: ", PD_BIN},
    {"Font: ", PD_FONT_FACE},                  {"Font size: ", PD_FONT_SIZE},
    {"Font quality: ", PD_QUALITY},            {"Font width: ", PD_FONT_WIDTH},
    {"Font weight: ", PD_FONT_WEIGHT},
};
// A line is produced even for an empty value, so line i before a change and line i after it
// describe the same setting.
std::vector<std::string> audit_lines(const Fields& d, size_t n) {
  std::vector<std::string> out;
  for (const AuditLine& l : kAuditLines) out.push_back(cut(l.caption + d.at(l.field, n), kAuditLineMax));
  return out;
}
bool has_audit_file(PWS* p) {
  // Looks for the ee file with the quiet bit set, restoring it as administrator does. A file
  // number of 0 means there is no such file.
  const bool had = zan::set_bits(p->flags[0], F0_QUIET_UPDATE) & F0_QUIET_UPDATE;
  const uint16_t file = record::rec_file_number(p->database, "ee");
  if (!had) zan::clear_bits(p->flags[0], F0_QUIET_UPDATE);
  return file != 0;
}
// One ee record written directly: time, date, event, user, label, the lines.
void write_audit(PWS* p, uint16_t code, const std::vector<std::string>& before, const std::vector<std::string>* after) {
  const uint16_t file = record::rec_file_number(p->database, "ee");
  if (!file) return;
  MMD* ee = record::rec_new(p->database, file);
  if (!ee) return;
  // Pairs of position and 16-bit value. The position is passed negated with a length of 2, so the
  // two raw bytes of the word are handed over rather than text.
  const uint16_t words[][2] = {{2, time_now()}, {4, late::zan_date()}, {6, code}};
  for (const auto& w : words) field::fld_put(ee, int16_t(-int(w[0])), 2, &w[1]);
  field::fld_put(ee, 1, 0, text_of(gbl->user_id).c_str());
  field::fld_put(ee, 4, 0, "PRINTER");
  for (size_t i = 0; i < before.size(); ++i) field::fld_put(ee, 2, uint16_t(i + 1), before[i].c_str());
  // The old lines go to field 2 and the new ones to field 3, both numbered from 1. A deletion has
  // no new lines and passes null.
  if (after)
    for (size_t i = 0; i < after->size(); ++i) field::fld_put(ee, 3, uint16_t(i + 1), (*after)[i].c_str());
  record::rec_write_release(p->database, ee);
}

void delete_dc(const std::string& text) {
  // The list keeps context handles as decimal text; blank or 0 means none and nothing is deleted.
  // The caller must then blank or replace the element, or a dead handle stays in the list.
  if (const int64_t h = text_number(text)) win::DeleteDC(reinterpret_cast<win::HDC>(intptr_t(h)));
}

// The screen's values into list entry n (the elements apply and save share).
void screen_into_entry(MMD* list, uint16_t n) {
  // Name, description, attributes and profile id are not in the map, because apply and save work
  // them out differently and store them on their own.
  const std::pair<int16_t, int16_t> kMap[] = {
      {PL_STATION, DF_STATION}, {PL_BIN, DF_BIN},           {PL_FONT_FACE, DF_FONT},
      {PL_FONT_SIZE, DF_FONT_SIZE}, {PL_LENGTH, DF_LENGTH}, {PL_WIDTH, DF_WIDTH},
      {PL_MARGIN_TOP, DF_TOP},  {PL_MARGIN_BOTTOM, DF_BOTTOM}, {PL_MARGIN_LEFT, DF_LEFT},
      {PL_MARGIN_RIGHT, DF_RIGHT}, {PL_COPIES, DF_COPIES},  {PL_LPI, DF_LPI},
      {PL_PITCH, DF_PITCH},     {PL_QUALITY, DF_QUALITY},   {PL_FONT_WIDTH, DF_FONT_WIDTH},
      {PL_FONT_WEIGHT, DF_FONT_WEIGHT},
  };
  for (const auto& [el, k] : kMap) put(list, el, n, field_text(k));
}

// Made anew for each button release. release picks one action from arg_text or the event, and
// every action ends in common_end, which passes on the text that select may have left in
// selection_text_.
class Definition {
 public:
  Definition(PWS* p, PRINTER_STATE* s) : p_(p), s_(s) {}
  void release();
  void click();

 private:
  void set_station();
  void close_screen();
  void apply(int mode);
  bool save();
  void erase();
  void reset();
  void common_end();
  void select(const std::string& request, uint32_t flags) {
    // ptr_select reads the request from this buffer and may overwrite it with the selected text.
    // That text is kept only on success and when not empty, so an earlier one survives a failed
    // call.
    char text[200] = {};
    copy_text(text, sizeof text, request);
    if (ptr_select(text, flags, 0, 0) && text[0]) selection_text_ = text;
  }
  uint16_t entries() const { return entry_count(gbl->printer_defs); }
  std::string el(int16_t k, uint16_t n) const { return element(gbl->printer_defs, k, n); }
  int64_t number_of(int16_t k, uint16_t n) const { return number(gbl->printer_defs, k, n); }

  PWS* p_;
  PRINTER_STATE* s_;
  std::string selection_text_;
};

// Clearing screen_loaded makes the next button_release fill the screen again through load_checks.
void Definition::close_screen() {
  screen::scrn_close();
  s_->reset_done = 0;
  s_->selected_control = 0;
  s_->screen_loaded = 0;
}

void Definition::set_station() {
  if (!administrator(p_)) {
    late::message(zan::MSG_PLAIN | zan::MSG_NOLOG, kNoStationRight);
    return;
  }
  std::string wanted = cut(field_text(DF_STATION), 199);
  // The word "blank" stands for an empty id in the question. It is turned back into an empty text
  // before storing, so typing "blank" also clears the id.
  if (wanted.empty()) wanted = "blank";
  std::string current = text_of(gbl->station_id);
  if (current.empty()) current = "blank";
  if (!ask_yesno(0x100420, "Current ID is {" + current + "}. Set the ID of this computer to {" + wanted + "}", 10, 4))
    return;
  if (wanted == "blank") wanted.clear();
  put_reg("STATION ID", wanted);
  // The registry takes up to 199 characters, while the copy in gbl has 40 bytes and so holds 39
  // and the terminator.
  copy_text(gbl->station_id, 40, cut(wanted, 39));
}

// Mode 0 puts the screen into the chosen list entry for this session, or into a new one at the end
// when none is chosen. Modes 1 and 2, from OURDIR and WINDIR, choose no entry, so n is 0, the
// entry is not written, and a new selection is made instead.
void Definition::apply(int mode) {
  std::atomic_ref<uint16_t> chosen(gbl->printer_no);
  if (mode == 0) {
    s_->attributes = 0;
    if (!chosen.load()) chosen.store(uint16_t(entries() + 1));
  } else {
    chosen.store(0);
  }
  copy_text(s_->description, sizeof s_->description, cut(field_text(DF_DESCRIPTION), 39));
  // Must come before the list pointer is taken, since the list may not exist until then.
  ensure_list();
  MMD* list = gbl->printer_defs;
  const uint16_t n = chosen.load();
  const bool is_default = checked(DF_DEFAULT);
  if (n) {
    put(list, PL_DEVICE, n, text_of(s_->device_name));
    if (el(PL_NAME, n).empty()) put(list, PL_NAME, n, without_suffix(text_of(s_->device_name)));
    put(list, PL_DESCRIPTION, n, text_of(s_->description));
    screen_into_entry(list, n);
    put(list, PL_OWN_METRICS, n, "1");
    // Handles an entry that has an id already. One without an id gets it just below, and the last
    // line of the block then settles the default: ticked names this id, while unticking the entry
    // that was the default sets 0.
    if (is_default) gbl->default_printer_id = uint32_t(number_of(PL_PROFILE_ID, n));
    uint32_t id = uint32_t(number_of(PL_PROFILE_ID, n));
    if (!id) id = new_profile_id();
    put(list, PL_PROFILE_ID, n, std::to_string(id));
    if (is_default || gbl->default_printer_id == id) gbl->default_printer_id = is_default ? id : 0;
  }
  s_->paper_length = uint16_t(text_number(field_text(DF_LENGTH)));
  s_->paper_width = uint16_t(text_number(field_text(DF_WIDTH)));
  s_->attributes |= box_attributes();
  // Takes the default bit from every entry first; entry n then gets it back with its full
  // attributes, so two entries are not both marked.
  if (s_->attributes & ATTR_DEFAULT)
    for (uint16_t i = 1; i <= entries(); ++i)
      put(list, PL_ATTRIBUTES, i, std::to_string(uint32_t(number_of(PL_ATTRIBUTES, i)) & ~ATTR_DEFAULT));
  if (n) put(list, PL_ATTRIBUTES, n, std::to_string(s_->attributes));
  gbl->printer_list_sorted = 0;
  if (mode == 0) {
    select(text_of(s_->description), 0x10);
    close_screen();
  } else if (mode == 1) {
    const std::string kept = text_of(s_->printer_name);
    // Emptied so that a name present afterwards shows a printer was selected. If neither select
    // nor load_checks supplies one, the kept name is put back.
    s_->printer_name[0] = 0;
    s_->use_driver = 1;
    select("", 0);
    load_checks();
    if (!s_->printer_name[0]) copy_text(s_->printer_name, sizeof s_->printer_name, kept);
    if (s_->work_record) {
      // busy is up only while the page size is handed to the print run-time.
      s_->busy = 1;
      runout::pout_page_size(int32_t(number(s_->work_record, 5, 1)), int32_t(number(s_->work_record, 6, 1)));
      s_->busy = 0;
    }
  } else {
    const std::string kept = text_of(s_->description);
    s_->printer_name[0] = 0;
    // list_always applies to this one selection and is dropped before load_checks, which may
    // select again.
    s_->list_always = 1;
    select("", 0);
    if (!s_->description[0]) copy_text(s_->description, sizeof s_->description, kept);
    s_->list_always = 0;
    load_checks();
  }
}


// Stores the screen as a profile in the locked definitions record, brings the list entry into line
// and settles the default printer. Returns false when the user may not save or the record can't be
// read; otherwise true, even if nothing had changed.
bool Definition::save() {
  zan::set_bits(p_->flags[0], F0_QUIET_UPDATE);
  // An unchanged screen skips the rights test below, so anyone may repeat a save that alters no
  // settings.
  if (printer_screen_hash() != saved_hash.load()) changed_mark = true;
  if (changed_mark.load()) {
    bool allowed = administrator(p_);
    bool no_password = false;
    if (!allowed) {
      std::string password;
      // Non-administrators may save with the supervisor password. An empty or missing one never
      // matches, and the refusal then adds the hint to set one.
      if (MMD* d = record::rec_read_oneofakind(p_->database, kDefaultsRecord)) {
        password = cut(element(d, kDefaultsField, kPasswordElement), kPasswordMax);
        nucleus::fremod(d);
      }
      no_password = password.empty();
      char answer[260] = {};
      ask_query(0x180002, kPasswordAsk, answer);
      allowed = !no_password && same_secret(answer, password);
      // Both texts are overwritten as soon as the comparison is done, before any message or early
      // return.
      wipe(answer, sizeof answer);
      wipe(password.data(), password.size());
    }
    if (!allowed) {
      zan::clear_bits(p_->flags[0], F0_QUIET_UPDATE);
      std::string m = kNoSaveRight;
      if (no_password) m += kPasswordHint;
      late::message(zan::MSG_PLAIN | zan::MSG_NOLOG, cut(m, 299).c_str());
      return false;
    }
  }
  zan::clear_bits(p_->flags[0], F0_QUIET_UPDATE);
  const bool changed = changed_mark.load();

  s_->attributes = 0;
  const std::string device = cut(field_text(DF_DEVICE), 259);
  copy_text(s_->device_name, sizeof s_->device_name, device);
  // After a reset the state's description is empty, so it comes from the screen. Otherwise the
  // state still holds the description the entry was loaded with, which is what the searches below
  // need to find it.
  if (s_->reset_done) copy_text(s_->description, sizeof s_->description, cut(field_text(DF_DESCRIPTION), 39));
  // The record stays held from here on, so each path below has to end in rec_write_release or
  // fremod.
  MMD* defs = record::rec_read_oneofakind_lock(p_->database, kPrinterDefsRecord);
  if (!defs) return false;
  ensure_list();
  MMD* list = gbl->printer_defs;
  {
    const std::string description = text_of(s_->description);
    const uint16_t count = entries();
    uint16_t n = 0;
    for (uint16_t i = 1; i <= count && !n; ++i)
      if (el(PL_DEVICE, i) == device && el(PL_DESCRIPTION, i) == description) n = i;
    // With no entry of this device and description, the number one past the last makes the later
    // put calls start a new entry.
    gbl->printer_no = n ? n : uint16_t(count + 1);
  }
  const uint16_t n = gbl->printer_no;
  Fields d;
  // All edits are made on this copy. Apart from the early write of assignments below, the record
  // gets them at the end of the function.
  read_fields(d, defs, field::fld_get, PD_DEVICE, PD_ASSIGN_STATION);
  // Profiles of printers seen through a remote session are not kept.
  for (size_t i = d.f[PD_DEVICE].size(); i >= 1; --i)
    if (without_suffix(d.at(PD_DEVICE, i)) != d.at(PD_DEVICE, i))
      for (int16_t k : kProfileFields) erase_element(d, k, i);

  const std::string name = text_of(s_->printer_name);
  // f counts from 1, with 0 for not found. A stored profile with an empty description matches any
  // description of the same printer.
  size_t f = 0;
  for (size_t i = 1; i <= d.f[PD_DEVICE].size() && !f; ++i)
    if (d.at(PD_DEVICE, i) == name && (d.at(PD_DESCRIPTION, i).empty() || d.at(PD_DESCRIPTION, i) == text_of(s_->description)))
      f = i;
  const bool existing = f != 0;
  if (!f) {
    while (f < d.f[PD_DEVICE].size() && !d.f[PD_DEVICE][f].empty()) ++f;
    // Turns the index into a count from 1. With three profiles and the second blank, the scan
    // stops at 1 and slot 2 is reused; with none blank it stops at 3 and slot 4 is added.
    ++f;
  }
  std::vector<std::string> before;
  const bool audit = existing && changed && has_audit_file(p_);
  // Must be taken before the first d.set below, or the old values would be gone. New profiles have
  // no old state and get no audit record.
  if (audit) before = audit_lines(d, f);
  const uint32_t attributes = box_attributes();

  // Station assignments of profiles that are gone, and the user's own here.
  std::string ids;
  for (const std::string& id : d.f[PD_PROFILE_ID]) ids += id + " ";
  bool assignments_changed = false;
  // The three lists may differ in length because trailing blanks can be missing, so the longest
  // one decides.
  auto assignments = [&] {
    return std::max({d.f[PD_ASSIGN_USER].size(), d.f[PD_ASSIGN_PROFILE].size(), d.f[PD_ASSIGN_STATION].size()});
  };
  // Runs from the end, so erasing an assignment does not move those still to be looked at.
  for (size_t i = assignments(); i >= 1; --i)
    if (ids.find(d.at(PD_ASSIGN_PROFILE, i)) == std::string::npos) {
      erase_assignment(d, i);
      assignments_changed = true;
    }
  for (size_t i = 1; i <= assignments(); ++i)
    if (d.at(PD_ASSIGN_USER, i) == text_of(gbl->user_id) && d.at(PD_ASSIGN_STATION, i) == text_of(gbl->station_id)) {
      erase_assignment(d, i);
      write_fields(d, defs, field::fld_put, PD_ASSIGN_USER, PD_ASSIGN_STATION);
      // Written at once and without release, so the removal lasts even when the rest of the save
      // finds nothing to store. defs is still needed for the final write.
      record::rec_write(p_->database, defs);
      break;
    }

  uint32_t id = uint32_t(text_number(d.at(PD_PROFILE_ID, f)));
  // A record left as it was keeps the profile's id, which "DEFAULT PRINTER"
  // then names.
  if (!id || (checked(DF_DEFAULT) && changed)) id = new_profile_id();
  if (changed) d.set(PD_PROFILE_ID, f, std::to_string(id));

  const std::string default_text = checked(DF_DEFAULT) ? std::to_string(id) : std::string();
  // The stored default is left alone when this profile is neither ticked nor the present default
  // and the present default still exists. With default 7, saving unticked profile 9 keeps 7 as
  // long as some profile has that id; otherwise an empty value is stored.
  bool store_default = true;
  if (default_text.empty() && gbl->default_printer_id != id)
    for (const std::string& stored : d.f[PD_PROFILE_ID])
      if (uint32_t(text_number(stored)) == gbl->default_printer_id) store_default = false;
  if (store_default) {
    put_reg("DEFAULT PRINTER", default_text);
    gbl->default_printer_id = uint32_t(text_number(default_text));
  }

  if (changed) {
    // The screen shows a zero margin as "00"; top and left are stored blank in that case.
    auto margin = [](const std::string& v) { return v == "00" ? std::string() : v; };
    d.set(PD_DEVICE, f, cut(without_suffix(device), 199));
    d.set(PD_ATTRIBUTES, f, std::to_string(attributes));
    d.set(PD_LPI, f, field_text(DF_LPI));
    d.set(PD_PITCH, f, field_text(DF_PITCH));
    d.set(PD_MARGIN_TOP, f, margin(field_text(DF_TOP)));
    d.set(PD_MARGIN_BOTTOM, f, field_text(DF_BOTTOM));
    d.set(PD_MARGIN_LEFT, f, margin(field_text(DF_LEFT)));
    d.set(PD_MARGIN_RIGHT, f, field_text(DF_RIGHT));
    d.set(PD_COPIES, f, field_text(DF_COPIES));
    d.set(PD_LENGTH, f, field_text(DF_LENGTH));
    d.set(PD_WIDTH, f, field_text(DF_WIDTH));
    d.set(PD_DESCRIPTION, f, field_text(DF_DESCRIPTION));
    // Follows the profile searches, which needed the old description. The list entry and the final
    // select use this new one.
    copy_text(s_->description, sizeof s_->description, cut(field_text(DF_DESCRIPTION), 39));
    d.set(PD_STATION, f, field_text(DF_STATION));
    d.set(PD_BIN, f, field_text(DF_BIN));
    d.set(PD_FONT_FACE, f, field_text(DF_FONT));
    d.set(PD_FONT_SIZE, f, field_text(DF_FONT_SIZE));
    d.set(PD_QUALITY, f, field_text(DF_QUALITY));
    d.set(PD_FONT_WIDTH, f, field_text(DF_FONT_WIDTH));
    d.set(PD_FONT_WEIGHT, f, field_text(DF_FONT_WEIGHT));
    d.set(PD_SAVE_STAMP, f, text_of(gbl->save_stamp));
  }

  put(list, PL_DEVICE, n, device);
  const std::string listed = without_suffix(cut(device, kListedMax));
  std::string hidden = reg_value("HIDE PRINTERS", 200);
  // The bars on both sides make the search match whole names: "|A|" is not found inside "|AB|".
  // Both texts are put in upper case byte by byte, so the position found also fits the original
  // text for the erase.
  const std::string token = "|" + listed + "|";
  const size_t at = upper_text(hidden).find(upper_text(token));
  bool hidden_changed = false;
  if (checked(DF_HIDE) && at == std::string::npos) {
    hidden = cut(hidden + token, kHideMax);
    hidden_changed = true;
  } else if (!checked(DF_HIDE) && at != std::string::npos) {
    hidden.erase(at, token.size());
    hidden_changed = true;
  }
  if (hidden_changed) put_reg("HIDE PRINTERS", hidden);

  put(list, PL_NAME, n, listed);
  put(list, PL_DESCRIPTION, n, text_of(s_->description));
  put(list, PL_ATTRIBUTES, n, std::to_string(attributes));
  screen_into_entry(list, n);
  put(list, PL_PROFILE_ID, n, std::to_string(id));
  put(list, PL_INSTALLED, n, "");
  // The context was made for the old settings. It is deleted before the element is blanked, as the
  // element holds its handle.
  delete_dc(el(PL_DC, n));
  put(list, PL_DC, n, "");
  put(list, PL_OWN_METRICS, n, "1");
  gbl->printer_list_sorted = 0;

  // Works because d already carries the new values while before still holds the old ones.
  if (audit) {
    const std::vector<std::string> after = audit_lines(d, f);
    write_audit(p_, 1, before, &after);
  }

  // The default is settled afresh: first the registry, then an assignment of this user at this
  // station, then the entry named like the Windows default. If none fits, the id stays 0.
  gbl->default_printer_id = uint32_t(text_number(reg_value("DEFAULT PRINTER", 200)));
  for (size_t i = 1; i <= assignments() && !gbl->default_printer_id; ++i)
    if (d.at(PD_ASSIGN_USER, i) == text_of(gbl->user_id) && d.at(PD_ASSIGN_STATION, i) == text_of(gbl->station_id))
      gbl->default_printer_id = uint32_t(text_number(d.at(PD_ASSIGN_PROFILE, i)));
  if (!gbl->default_printer_id) {
    const std::string windows = windows_default(200);
    for (uint16_t i = 1; i <= entries() && !windows.empty(); ++i)
      if (el(PL_NAME, i) == windows) {
        gbl->default_printer_id = uint32_t(number_of(PL_PROFILE_ID, i));
        break;
      }
  }

  // Pruned assignments alone are reason enough to write. Otherwise the record is given up
  // unwritten.
  if (changed || assignments_changed) {
    write_fields(d, defs, field::fld_put, PD_DEVICE, PD_ASSIGN_STATION);
    record::rec_write_release(p_->database, defs);
  } else {
    nucleus::fremod(defs);
  }
  // Hiding or showing a printer changes which entries belong in the list, so it is rebuilt instead
  // of patched.
  if (hidden_changed) {
    s_->show_all = 0;
    request_rebuild();
  }
  if (const uint16_t sel = s_->selected_control) {
    p_->field = sel;
    screen::scrn_show_field(8, sel);
    s_->selected_control = 0;
  }
  if (changed) show_window("Printer Settings Were Saved", 12, 20);
  else show_window("Printer Settings Did Not Change", 0, 0);
  // From here the screen counts as saved, so a second save without edits finds no change and asks
  // for no rights.
  changed_mark = false;
  saved_hash = printer_screen_hash();
  if (checked(DF_HIDE)) {
    set_field(DF_HIDE, "");
    screen::scrn_show_field(0x2000, DF_HIDE);
  }
  gbl->printer_list_sorted = 0;
  select(text_of(s_->description), 0x64);
  return true;
}

// Removes the stored profile, then its list entry, its place as registry default and its
// assignments. The refusals reset the screen, but answering no to the question leaves without a
// reset.
void Definition::erase() {
  if (!administrator(p_)) {
    late::message(0, kNoDeleteRight);
    reset();
    return;
  }
  MMD* defs = record::rec_read_oneofakind_lock(p_->database, kPrinterDefsRecord);
  if (!defs) {
    reset();
    return;
  }
  s_->font_size = 0;
  set_field(DF_FONT_SIZE, "");
  Fields d;
  read_fields(d, defs, field::fld_get, PD_DEVICE, PD_ASSIGN_STATION);
  // The printer name is compared without regard to case, the description exactly.
  const std::string name = upper_text(text_of(s_->printer_name)), description = text_of(s_->description);
  size_t n = 0;
  for (size_t i = 1; i <= d.f[PD_DEVICE].size() && !n; ++i)
    if (upper_text(d.at(PD_DEVICE, i)) == name && d.at(PD_DESCRIPTION, i) == description) n = i;
  if (!n) {
    nucleus::fremod(defs);
    late::message(0, kNotAProfile);
    reset();
    return;
  }
  if (!ask_noyes(1024, "Delete this printer description")) {
    nucleus::fremod(defs);
    return;
  }
  // Comes before the elements are erased, since d still has to hold the profile; the id is copied
  // next for the same reason.
  if (has_audit_file(p_)) write_audit(p_, 2, audit_lines(d, n), nullptr);
  const std::string id = d.at(PD_PROFILE_ID, n);
  for (int16_t k : kProfileFields) erase_element(d, k, n);

  // The list: the printer's only entry becomes a plain one, one of several
  // goes.
  ensure_list();
  MMD* list = gbl->printer_defs;
  Fields l;
  read_fields(l, list, field::fld_get, 1, kListFields);
  const size_t count = l.entries();
  const std::string device = text_of(s_->device_name);
  size_t k = 0;
  for (size_t i = 1; i <= count && !k; ++i)
    if (l.at(PL_DEVICE, i) == device && l.at(PL_DESCRIPTION, i) == description) k = i;
  if (k) {
    // Counts the entries of this printer: all up to k, and after k those that follow without a
    // break. For printers A, A, B and k = 1 the count is 2, so the entry can go; for A, B and k =
    // 1 it is 1.
    size_t same = 0;
    for (size_t i = 1; i <= k; ++i) same += l.at(PL_DEVICE, i) == device;
    for (size_t i = k + 1; i <= count && l.at(PL_DEVICE, i) == device; ++i) ++same;
    delete_dc(l.at(PL_DC, k));
    if (same < 2) {
      for (int16_t e : {PL_DESCRIPTION, PL_STATION, PL_ATTRIBUTES, PL_BIN, PL_FONT_FACE, PL_FONT_SIZE, PL_DC})
        l.set(e, k, "");
      // The same plain values load_checks shows when the state has none: 1 copy, 6 lines per inch,
      // pitch 10, quality 3, width 5, weight 5.
      const std::pair<int16_t, const char*> plain[] = {{PL_COPIES, "1"},   {PL_LPI, "6"},        {PL_PITCH, "10"},
                                                       {PL_QUALITY, "3"}, {PL_FONT_WIDTH, "5"}, {PL_FONT_WEIGHT, "5"}};
      for (const auto& [e, v] : plain) l.set(e, k, v);
      if (win::HDC ic = win::CreateDCA("WINSPOOL", device.c_str(), nullptr, nullptr)) {
        int dpi_x = win::GetDeviceCaps(ic, win::LOGPIXELSX), dpi_y = win::GetDeviceCaps(ic, win::LOGPIXELSY);
        // A driver that reports no resolution would otherwise cause a division by zero.
        if (!dpi_x) dpi_x = 300;
        if (!dpi_y) dpi_y = 300;
        // Device pixels become hundredths of an inch: an offset of 150 at 600 dots per inch gives
        // 25, and a height of 6600 gives 1100. The unprintable edge at the top serves for the
        // bottom too, and the left one for the right.
        const std::string top = std::to_string(win::GetDeviceCaps(ic, win::PHYSICALOFFSETY) * 100 / dpi_y);
        const std::string left = std::to_string(win::GetDeviceCaps(ic, win::PHYSICALOFFSETX) * 100 / dpi_x);
        l.set(PL_MARGIN_TOP, k, top);
        l.set(PL_MARGIN_BOTTOM, k, top);
        l.set(PL_MARGIN_LEFT, k, left);
        l.set(PL_MARGIN_RIGHT, k, left);
        l.set(PL_LENGTH, k, std::to_string(win::GetDeviceCaps(ic, win::PHYSICALHEIGHT) * 100 / dpi_y));
        l.set(PL_WIDTH, k, std::to_string(win::GetDeviceCaps(ic, win::PHYSICALWIDTH) * 100 / dpi_x));
        win::DeleteDC(ic);
      }
    } else {
      const int64_t handle = text_number(l.at(PL_INSTALLED, k));
      // The element may hold an open printer handle as text. 0 and 1 are not handles and must not
      // be closed.
      if (handle != 0 && handle != 1) win::ClosePrinter(reinterpret_cast<win::HANDLE>(intptr_t(handle)));
      for (int16_t e = 1; e <= kListFields; ++e) erase_element(l, e, k);
    }
    // Cleared first because the columns may now be shorter, and writing over them could leave old
    // elements at the end.
    record::rec_clear(list);
    write_fields(l, list, field::fld_put, 1, kListFields);
    if (k == s_->default_index) s_->default_index = 0;
  }

  if (!id.empty() && reg_value("DEFAULT PRINTER", 200) == id) put_reg("DEFAULT PRINTER", "");
  const std::string station = text_of(gbl->station_id);
  const std::string owner = station.empty() ? text_of(gbl->user_id) : station;
  const size_t assigned = std::max({d.f[PD_ASSIGN_USER].size(), d.f[PD_ASSIGN_PROFILE].size(), d.f[PD_ASSIGN_STATION].size()});
  // Counts down, so an erased assignment does not shift the ones still to be checked.
  for (size_t i = assigned; i >= 1; --i)
    if (d.at(PD_ASSIGN_USER, i) == owner && d.at(PD_ASSIGN_STATION, i) == station && d.at(PD_ASSIGN_PROFILE, i) == id)
      erase_assignment(d, i);
  write_fields(d, defs, field::fld_put, PD_DEVICE, PD_ASSIGN_STATION);
  record::rec_write_release(p_->database, defs);
  gbl->printer_list_sorted = 0;
  show_window("Printer Definition Deleted", 12, 20);
  reset();
}

// Empties the settings in the state and shows the result, without touching the stored profiles.
void Definition::reset() {
  s_->attributes = 0;
  runout::pout_font("", s_->default_font_size, s_->device_name);
  s_->paper_bin[0] = s_->font_face[0] = s_->station_id[0] = s_->description[0] = 0;
  // Hundredths of an inch, so 11 by 8.5 inches, the size load_checks also falls back on.
  s_->paper_length = 1100;
  s_->paper_width = 850;
  s_->font_size = s_->lines_per_inch = s_->pitch = 0;
  size_t stored = 0;
  if (MMD* defs = record::rec_read_oneofakind(p_->database, kPrinterDefsRecord)) {
    stored = split_elements(field::fld_get(defs, PD_DEVICE, 0)).size();
    nucleus::fremod(defs);
  }
  // A number past the stored profiles, and not 0, so load_checks does not replace it with 1. It
  // goes back to 0, no printer chosen, after the call.
  gbl->printer_no = uint16_t(std::min<size_t>(stored + 1, 0xFFFF));
  // Keeps load_checks from redrawing the screen and fetching the printer's attributes, which could
  // undo the clearing above.
  s_->keep_values = 1;
  load_checks();
  s_->keep_values = 0;
  gbl->printer_no = 0;
  if (!s_->printer_name[0]) select("", 0x8);
  if (const uint16_t sel = s_->selected_control) {
    p_->field = sel;
    paint_button_up();
    s_->selected_control = 0;
    s_->screen_loaded = 0;
  }
  // Tells save to take the description from the screen, as the state's own was emptied here.
  s_->reset_done = 1;
}

void Definition::click() {
  const int16_t f = int16_t(p_->field);
  if (f == DF_PITCH || f == DF_LPI) {
    // These events also reach the field when the user just passes through it. They step the value
    // only while paint_button_down has toggle_allowed up for the space key.
    if ((p_->event == 0 || p_->event == zan::kEventNext || p_->event == zan::kEventHash) && !s_->toggle_allowed) return;
    const int64_t v = text_number(field_text(f));
    int64_t next;
    // Steps 10, 12, 15, 17 and back to 10; any other value starts at 10. Lines per inch go 6, 8,
    // 10 and back to 6. The mark is not set here, because save sees both fields through the hash.
    if (f == DF_PITCH) next = v == 10 ? 12 : v == 12 ? 15 : v == 15 ? 17 : 10;
    else next = v == 6 ? 8 : v == 8 ? 10 : 6;
    set_field(f, std::to_string(next));
    screen::scrn_show_field(0x2000, uint16_t(f));
    return;
  }
  uint32_t bit = 0;
  // The default box keeps bit 0, so a click leaves the attributes alone; apply and save read that
  // box from the screen.
  for (const BoxBit& b : kBoxBits)
    if (b.field == f && f != DF_DEFAULT) bit = b.bit;
  // The field already shows its new state here, so this follows the box rather than flipping it.
  if (checked(f)) {
    if (f == DF_BOX8 || f == DF_LANDSCAPE) {
      const int16_t other = f == DF_BOX8 ? DF_LANDSCAPE : DF_BOX8;
      // DF_BOX8 and DF_LANDSCAPE exclude each other, so ticking one clears both the bit and the
      // box of the other.
      s_->attributes &= ~(f == DF_BOX8 ? ATTR_LANDSCAPE : 0x8u);
      set_field(other, "");
      screen::scrn_show_field(0x2000, uint16_t(other));
    }
    s_->attributes |= bit;
  } else {
    s_->attributes &= ~bit;
    set_field(f, "");
  }
  changed_mark = true;
}

void Definition::common_end() {
  // Cleared so that the next release does not repeat this action.
  p_->arg_text[0] = 0;
  // Of the old print flags only PRINT_FIXED_PITCH survives; the rest comes from the attributes.
  p_->print_flags = (p_->print_flags & PRINT_FIXED_PITCH) | s_->attributes;
  p_->field = DF_HOTKEY;
  zan::set_bits(p_->flags[0], F0_STAY);
  if (!selection_text_.empty()) runout::pout_setup_text(selection_text_.c_str());
  if (checksum_now() == s_->screen_checksum) return;
  // Changed settings: the entry's device context no longer fits them.
  const std::string device = text_of(s_->device_name), description = text_of(s_->description);
  for (uint16_t i = 1; i <= entries(); ++i)
    if (el(PL_DEVICE, i) == device && el(PL_DESCRIPTION, i) == description) {
      if (text_number(el(PL_DC, i))) {
        delete_dc(el(PL_DC, i));
        // A 0 in place of the handle keeps the deleted context from being used or deleted again.
        // The loop stops at the first matching entry.
        put(gbl->printer_defs, PL_DC, i, "0");
      }
      break;
    }
}

void Definition::release() {
  const std::string arg = text_of(p_->arg_text);
  std::atomic_ref<uint16_t> chosen(gbl->printer_no);
  if (arg == "SETSTATION") {
    set_station();
  } else if (arg == "SAVE") {
    // The argument is looked at before the quit event and F9, so a SAVE or SETSTATION still runs
    // if such an event comes with it.
    save();
  } else if (arg == "QUIT" || p_->event == zan::kEventQuit || (p_->event == zan::kEventCommand && p_->command == zan::kF9)) {
    close_screen();
  } else if (arg == "TEMPORARY") {
    apply(0);
  } else if (arg == "NEXT") {
    const uint16_t next = uint16_t(s_->printer_no + 1);
    // At the last entry NEXT stays there and the screen is not filled again; PREV does the same at
    // the first.
    if (next > entries()) {
      chosen.store(entries());
    } else {
      chosen.store(next);
      load_checks();
      // Set after load_checks, so the number shown wins over anything the load put there.
      s_->printer_no = next;
    }
  } else if (arg == "PREV") {
    if (s_->printer_no >= 2) {
      const uint16_t prev = uint16_t(s_->printer_no - 1);
      chosen.store(prev);
      load_checks();
      s_->printer_no = prev;
    } else {
      chosen.store(1);
    }
  } else if (arg == "RESET") {
    show_window("Printer Def Reset", 12, 20);
    reset();
  } else if (arg == "DELETE") {
    erase();
  } else if (arg == "OURDIR") {
    apply(1);
  } else if (arg == "WINDIR") {
    apply(2);
  } else if (arg == "OTHER") {
    printer_properties();
  } else {
    // An argument that matches no button means a box, the pitch or the lines per inch was clicked,
    // and p->field tells which.
    click();
  }
  common_end();
}

}  // namespace

uint32_t printer_screen_hash() {
  // Different weights make equal texts in different fields count differently: moving a value from
  // DF_TOP (4) to DF_BOTTOM (5) changes the sum. Boxes without a weight reach save through
  // changed_mark, which click sets.
  static constexpr std::pair<int16_t, uint32_t> kWeights[] = {
      {DF_LPI, 2},        {DF_PITCH, 3},       {DF_TOP, 4},          {DF_BOTTOM, 5},      {DF_LEFT, 6},
      {DF_RIGHT, 7},      {DF_COPIES, 8},      {DF_BOX8, 9},         {DF_LANDSCAPE, 10},  {DF_LENGTH, 11},
      {DF_WIDTH, 12},     {DF_DESCRIPTION, 13}, {DF_STATION, 14},    {DF_BIN, 15},        {DF_FONT, 16},
      {DF_FONT_SIZE, 17}, {DF_QUALITY, 18},    {DF_FONT_WIDTH, 19},  {DF_FONT_WEIGHT, 20}, {DF_BOX1, 21},
      {DF_BOX4, 22},      {DF_BOX_HIGH, 23},   {DF_HIDE, 24},
  };
  std::string device = field_text(DF_DEVICE);
  // The session part of a printer's name is cut off, so the same printer in another remote session
  // gives the same hash.
  size_t cut_at = device.find(" (FROM ");
  if (cut_at == std::string::npos) cut_at = device.find(" IN SESSION ");
  if (cut_at != std::string::npos) device.resize(cut_at);
  uint32_t h = string::str_hash(device.c_str());
  for (const auto& [k, w] : kWeights) h += string::str_hash(field_text(k).c_str()) * w;
  return h;
}

uint32_t screen_checksum() { return checksum_now(); }

void load_checks() {
  zan::Trace t(zan::TraceId::LOAD_CHECKS);
  PWS* p = current_pws();
  if (!p) return;
  // The screen works on the state of the window that opened it, or on the setup state without a
  // parent, so changes made here reach the opener. A state of its own is made only when there is
  // neither.
  PRINTER_STATE* opener = p->parent ? state_of(p->parent) : setup_state();
  if (opener)
    p->gblocks[zan::GB_PRINTERS] = reinterpret_cast<GBLOCK*>(opener);
  else if (!state_of(p))
    ini_G_printers();
  PRINTER_STATE* s = state_of(p);
  if (!s) return;
  SelectionLock lock(p);
  std::atomic_ref<uint16_t> chosen(gbl->printer_no);
  // Skipped when a printer is already named and use_driver is set. Otherwise the flag depends on
  // whether a number is chosen.
  if (!s->printer_name[0] || !s->use_driver) {
    s->use_driver = 1;
    char text[200] = {};
    ptr_select(text, chosen.load() ? 0x10 : 0x8, 0, 0);
  }
  changed_mark = false;
  gbl->printer_tally = 0;
  if (!chosen.load()) chosen.store(1);
  // reset sets keep_values so that its emptied state is shown as it is.
  if (!s->keep_values) {
    screen::scrn_draw(7);
    zan::set_bits(p->flags[1], F1_REDISPLAY);
    get_printer_attributes();
  }
  const uint16_t n = chosen.load();
  const std::string device = text_of(s->device_name);
  if (!device.empty()) {
    const int count = win::DeviceCapabilitiesA(device.c_str(), nullptr, win::DC_BINNAMES, nullptr, nullptr);
    // -1 means the driver could not answer, and the choices stay as they were. 0 is a valid answer
    // and gives an empty list.
    if (count != -1) {
      std::vector<char> names(size_t(std::max(count, 0)) * win::kBinNameLength + 1, 0);
      std::vector<win::WORD> bins(size_t(std::max(count, 0)) + 1, 0);
      if (count > 0) {
        win::DeviceCapabilitiesA(device.c_str(), nullptr, win::DC_BINNAMES, names.data(), nullptr);
        win::DeviceCapabilitiesA(device.c_str(), nullptr, win::DC_BINS, reinterpret_cast<char*>(bins.data()), nullptr);
      }
      std::vector<std::string> choices;
      for (int i = 0; i < count; ++i) {
        const char* at = names.data() + size_t(i) * win::kBinNameLength;
        // A bin name may fill its fixed-width slot without a terminator, hence the bounded length.
        // The bin number follows in brackets, as in "Tray[[257]]". A 24-character name with
        // brackets and five digits takes 33, so the cut at 39 spares the number.
        choices.push_back(cut(std::string(at, strnlen(at, win::kBinNameLength)) + "[[" + std::to_string(bins[size_t(i)]) + "]]", 39));
      }
      choice_list(9, DF_BIN, join_elements(choices).c_str());
    }
    set_field(DF_DEVICE, device);
  }
  set_field(DF_DESCRIPTION, text_of(s->description));
  std::string station = text_of(s->station_id);
  // With DF_SHOW_ALL unticked, an entry without a station shows this computer's id.
  if (station.empty() && !checked(DF_SHOW_ALL)) station = text_of(gbl->station_id);
  set_field(DF_STATION, station);
  const uint32_t a = s->attributes;
  // A pitch bit wins over the number in the state, and without either the pitch is 10. The lines
  // per inch below work the same way with 6.
  set_field(DF_PITCH, a & ATTR_PITCH12 ? "12" : a & ATTR_PITCH15 ? "15" : a & ATTR_PITCH17 ? "17"
                                                : std::to_string(s->pitch ? s->pitch : 10));
  set_field(DF_LPI, a & ATTR_LPI8 ? "8" : a & ATTR_LPI10 ? "10" : std::to_string(s->lines_per_inch ? s->lines_per_inch : 6));
  const bool landscape = a & ATTR_LANDSCAPE;
  set_field(DF_LANDSCAPE, landscape ? "X" : "");
  // Landscape wins if both bits are set, so the screen does not start with two boxes that click
  // treats as exclusive.
  set_field(DF_BOX8, !landscape && (a & 0x8) ? "X" : "");
  for (const BoxBit& b : {BoxBit{DF_BOX_HIGH, 0x80000000}, BoxBit{DF_BOX2000, 0x2000}, BoxBit{DF_BOX4000, 0x4000},
                          BoxBit{DF_BOX1, 0x1}, BoxBit{DF_BOX2, 0x2}, BoxBit{DF_BOX4, 0x4}})
    set_field(b.field, a & b.bit ? "X" : "");

  uint32_t length = s->paper_length, width = s->paper_width;
  const std::string e13 = element(gbl->printer_defs, PL_LENGTH, n), e14 = element(gbl->printer_defs, PL_WIDTH, n);
  // A missing size is filled in unless the list entry begins with '0' for length or width: such a
  // zero was stored on purpose and is kept.
  if ((!length || !width) && e13.rfind('0', 0) != 0 && e14.rfind('0', 0) != 0) {
    const auto* info = static_cast<const win::PRINTER_INFO_2A*>(s->printer_info);
    const win::DEVMODEA* dm = info ? info->pDevMode : nullptr;
    if (dm && dm->dmPaperSize == 5) {
      length = 1400;
      width = 850;
    } else if (dm && dm->dmPaperSize != 1) {
      // The driver gives tenths of a millimetre: 2970 * 100 / 254 = 1169 and 2100 * 100 / 254 =
      // 826 hundredths of an inch. The max stops a negative value from turning into a huge
      // unsigned one.
      length = uint32_t(std::max<int>(dm->dmPaperLength, 0)) * 100 / 254;
      width = uint32_t(std::max<int>(dm->dmPaperWidth, 0)) * 100 / 254;
    } else {
      length = 1100;
      width = 850;
    }
  }
  // A zero is shown as "00", not blank, so once saved it begins with '0' and the test above leaves
  // it alone next time.
  set_field(DF_LENGTH, length ? std::to_string(length) : "00");
  set_field(DF_WIDTH, width ? std::to_string(width) : "00");
  set_field(DF_BIN, text_of(s->paper_bin));
  set_field(DF_FONT, text_of(s->font_face));
  set_field(DF_FONT_SIZE, s->font_size ? std::to_string(s->font_size) : "");
  // A zero margin is shown as zero when the entry carries its own metrics, and otherwise as a
  // quarter of an inch.
  const std::string no_margin = element(gbl->printer_defs, PL_OWN_METRICS, n).rfind('1', 0) == 0 ? "00" : "25";
  const std::pair<int16_t, int16_t> margins[] = {
      {DF_TOP, p->margin_top}, {DF_BOTTOM, p->margin_bottom}, {DF_LEFT, p->margin_left}, {DF_RIGHT, p->margin_right}};
  for (const auto& [k, m] : margins) set_field(k, m ? std::to_string(m) : no_margin);
  set_field(DF_COPIES, std::to_string(s->copies ? s->copies : 1));
  set_field(DF_DEFAULT, a & ATTR_DEFAULT ? "X" : "");
  set_field(DF_QUALITY, std::to_string(s->quality ? s->quality : 3));
  set_field(DF_FONT_WIDTH, std::to_string(s->font_width ? s->font_width : 5));
  set_field(DF_FONT_WEIGHT, std::to_string(s->font_weight ? s->font_weight : 5));
  screen::scrn_update();
  // Both sums are taken after the last field is set. Earlier, common_end and save would mistake
  // the filling itself for a change by the user.
  s->screen_checksum = checksum_now();
  saved_hash = printer_screen_hash();
  s->screen_loaded = 1;
}

void button_release() {
  zan::Trace t(zan::TraceId::BUTTON_RELEASE);
  PWS* p = current_pws();
  if (!p) return;
  if (!state_of(p)) load_checks();
  PRINTER_STATE* s = state_of(p);
  if (!s) return;
  SelectionLock lock(p);
  if (p->printer_memdc) {
    // A font still selected into a context can't be deleted, so the stock font takes its place
    // before the context goes.
    win::SelectObject(p->printer_memdc, win::GetStockObject(win::SYSTEM_FONT));
    win::DeleteDC(p->printer_memdc);
    p->printer_memdc = nullptr;
  }
  // The screen must be filled before the action runs, since the actions read their values from its
  // fields.
  if (!s->screen_loaded) load_checks();
  gbl->printer_tally = 1;
  Definition(p, s).release();
}

void paint_button_down() {
  zan::Trace t(zan::TraceId::PAINT_BUTTON_DOWN);
  PWS* p = current_pws();
  PRINTER_STATE* s = state_of(p);
  if (!s) return;
  changed_mark = true;
  const uint16_t from = s->selected_control;
  // Takes the highlight off the old selection before the key picks another.
  if (from) screen::scrn_show_field(0x10008, from);
  const std::string typed = field_text(DF_HOTKEY);
  const char key = typed.empty() ? 0 : char(std::toupper(uint8_t(typed[0])));
  enum { PLAIN, IN_FIELD, TYPED } kind = PLAIN;
  uint16_t sel = from;
  // A letter moves the selection to a field or button without carrying it out; the space key or
  // hot_key_enter does that. P and O alternate between two targets: from nothing P goes to 11,
  // pressed again to 24, then back to 11.
  switch (key) {
    case 'B': sel = 30; break;
    case 'U': sel = 31; break;
    case 'I': sel = 32; break;
    case 'F': sel = 33; break;
    case 'C': sel = 28; break;
    case 'R': sel = 49; break;
    case 'S': sel = 45; break;
    case 'D': sel = 51; break;
    case 'L': sel = 29, kind = IN_FIELD; break;
    case 'T': sel = from < 37 ? 18 : 37, kind = IN_FIELD; break;
    case 'P': sel = from < 11 ? 11 : from < 24 ? 24 : 11; break;
    case 'O': sel = from < 40 ? 40 : from < 46 ? 46 : 40; break;
    case ' ':
      set_field(DF_HOTKEY, "");
      // Up only during set_x, where it allows the box to be flipped and click to step the pitch or
      // the lines per inch.
      s->toggle_allowed = 1;
      set_x();
      s->toggle_allowed = 0;
      s->selected_control = from;  // pressing keeps the selection
      break;
    default:
      if (key >= '0' && key <= '9' && from) {
        // A digit typed while a field is selected is meant for that field, so it is moved there
        // and editing goes on in it.
        field::fld_put_from(nullptr, int16_t(from), 1, typed.c_str());
        p->field = from;
        zan::set_bits(p->flags[0], F0_TYPED);
        p->edit_state = 2;
        kind = TYPED;
      }
      break;
  }
  s->selected_control = sel;
  if (kind == IN_FIELD) {
    screen::scrn_show_field(4, sel);
    p->field = sel;
  } else if (kind == PLAIN) {
    if (sel) {
      p->click_state = 1;
      screen::scrn_show_field(0x10004, sel);
      p->click_state = 0;
    }
    p->field = DF_HOTKEY;
  }
  zan::set_bits(p->flags[0], F0_STAY);
  // Emptied so the next key stands alone. With IN_FIELD the cursor has moved to the chosen field
  // and the text is left.
  if (kind != IN_FIELD) set_field(DF_HOTKEY, "");
}

void hot_key_enter() {
  PRINTER_STATE* s = state_of(current_pws());
  if (!s || !s->selected_control) return;
  // Enter acts as the space key: it presses the selected control, and without a selection nothing
  // happens.
  set_field(DF_HOTKEY, " ");
  paint_button_down();
}

void set_x() {
  zan::Trace t(zan::TraceId::SET_X);
  PWS* p = current_pws();
  PRINTER_STATE* s = state_of(p);
  if (!s || !s->selected_control) return;
  const uint16_t sel = s->selected_control;
  // The words release tests in arg_text. A control missing here leaves arg_text as it is, and
  // release then normally ends in click.
  static constexpr std::pair<uint16_t, const char*> kNamed[] = {
      {DF_SHOW_ALL, "OURDIR"}, {DF_SAVE, "SAVE"},     {DF_QUIT, "QUIT"},      {DF_RESET, "RESET"},
      {DF_OTHER, "OTHER"},     {DF_WINDIR, "WINDIR"}, {DF_DELETE, "DELETE"}};  // D chooses Delete: its name too
  bool named = false;
  for (const auto& [k, name] : kNamed)
    if (k == sel) {
      copy_text(p->arg_text, sizeof p->arg_text, name);
      named = true;
    }
  // Flips the box before button_release, because click expects the new state on the screen. Pitch
  // and lines per inch are left out, as click steps them itself.
  if (!named && sel != DF_PITCH && sel != DF_LPI && sel > 23 && s->toggle_allowed)
    set_field(int16_t(sel), checked(int16_t(sel)) ? "" : "X");
  screen::scrn_show_field(8, sel);
  p->field = sel;
  button_release();
  // Cleared after the release, since save and reset use the selection to repaint the button.
  // paint_button_down puts it back after a press.
  s->selected_control = 0;
}

void printer_properties() {
  PWS* p = current_pws();
  PRINTER_STATE* s = state_of(p);
  if (!s || !s->printer_info) return;
  const std::string device = field_text(DF_DEVICE);
  const long size = win::DocumentPropertiesA(nullptr, s->printer_handle, device.c_str(), nullptr, nullptr, 0);
  if (size <= 0) return;
  MMD* m = nucleus::getmod(int32_t(size + 10));
  if (!m) return;
  auto* dm = reinterpret_cast<win::DEVMODEA*>(m->data);
  // The first call fills the buffer with the driver's settings, the second shows them in the
  // dialog and takes the user's choices into the same buffer. A negative result from either skips
  // the context.
  if (win::DocumentPropertiesA(nullptr, s->printer_handle, device.c_str(), dm, nullptr, win::DM_OUT_BUFFER) >= 0 &&
      win::DocumentPropertiesA(p->hwnd, s->printer_handle, device.c_str(), dm, dm,
                               win::DM_OUT_BUFFER | win::DM_IN_PROMPT | win::DM_IN_BUFFER) >= 0 &&
      p->printer_dc) {
    // Stock objects stand in while the context is reset, and the former pen, brush and font are
    // selected again afterwards. ResetDCA keeps the same handle, so printer_dc stays valid.
    win::HGDIOBJ pen = win::SelectObject(p->printer_dc, win::GetStockObject(win::BLACK_PEN));
    win::HGDIOBJ brush = win::SelectObject(p->printer_dc, win::GetStockObject(win::WHITE_BRUSH));
    win::HGDIOBJ font = win::SelectObject(p->printer_dc, win::GetStockObject(win::SYSTEM_FONT));
    win::ResetDCA(p->printer_dc, dm);
    win::SelectObject(p->printer_dc, pen);
    win::SelectObject(p->printer_dc, brush);
    win::SelectObject(p->printer_dc, font);
  }
  nucleus::fremod(m);
}

}  // namespace printers
