// What the printer library's files share.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <zan/printers.h>
#include <zan/records.h>

namespace printers {

using zan::printers::PRINTER_STATE;
using zan::printers::same_nocase;
using zan::printers::without_suffix;

extern GBL* gbl;  // fetched at attach

// The one-of-a-kind record DEFAULTS and its field of settings.
constexpr uint16_t kDefaultsRecord = 10;
constexpr int16_t kDefaultsField = 2;

// The calling thread's PWS and its printer state (null when missing).
PWS* current_pws();
PRINTER_STATE* state_of(PWS* p);
// The state of the current PWS, made by ini_G_printers when missing.
PRINTER_STATE* ensure_state();
// The printer state of the screen whose print setup runs (ptr_setup), which
// the definition screen opened for it works on; null otherwise.
PRINTER_STATE* setup_state();

// Copies `text` into a buffer of `size` bytes, cut to size - 1.
void copy_text(char* out, size_t size, const std::string& text);
// A fixed text buffer as a string.
template <size_t N>
std::string text_of(const char (&buf)[N]) {
  size_t n = 0;
  while (n < N && buf[n]) ++n;
  return std::string(buf, n);
}

// ---- The printer list (list.cpp).

// True when the list exists and its memory module is live.
bool list_live(MMD* list);
// Element n of field k of a record (null: the screen's data record), read
// up to its mark ("" when missing).
std::string element(MMD* rec, int16_t k, uint16_t n);
// The element as a number (0 when empty or not a number).
int64_t number(MMD* rec, int16_t k, uint16_t n);
void put(MMD* rec, int16_t k, uint16_t n, const std::string& text);
// Entries of the list: up to the first empty element 2.
uint16_t entry_count(MMD* list);
// The computer's default printer ("" when none), cut to `max` characters.
std::string windows_default(size_t max);
// The printers installed here.
std::vector<std::string> installed_printers();

// A profile id for a new or applied profile (for the definition screen).
uint32_t new_profile_id();
// Makes GBL.printer_defs an empty list when it is missing or freed.
void ensure_list();
// Sorts the list by name (GBL.printer_list_sorted := 1).
void sort_printers();
// Rebuilds the list from all stored profiles (the "Show All Printers" view).
void rebuild_all_profiles();

// ---- Selection (select.cpp).

// The selection lock, re-entrant for its holder.
class SelectionLock {
 public:
  explicit SelectionLock(PWS* caller);
  ~SelectionLock();
  SelectionLock(const SelectionLock&) = delete;
  SelectionLock& operator=(const SelectionLock&) = delete;

 private:
  bool held_ = false;
};
// Asks the printer-list worker for a rebuild and waits for its answer, at
// most 30 seconds.
void request_rebuild();

// ---- Applying the chosen printer (apply.cpp).

// Applies GBL.printer_no to the current PWS; writes the caller's text.
// `devmode` receives the settings' module, freed by the caller.
uint16_t apply_printer(char* text, MMD** devmode);
uint16_t open_printer(PWS* p, uint16_t n);
void get_printer_attributes();

// ---- The definition screen (definition.cpp).

// The weighted sum of the hashes of the screen's settings fields.
uint32_t printer_screen_hash();
// The sum over fields 8 to 43 of the field number times each character.
uint32_t screen_checksum();
// The driver's own settings dialog ("OTHER"), then the screen's printer
// context reset with what it returned.
void printer_properties();
// Enter in the hot-key field: the control its letter chose is pressed, as a
// blank typed there presses it (the selection and the cursor stay).
void hot_key_enter();

}  // namespace printers
