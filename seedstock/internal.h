// Helpers shared by the exports of the seed library.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <zan/records.h>

namespace seedstock {

GBL* gbl();

// The flag-word helpers of zan/flags.h.
using zan::clear_bits;
using zan::clear_flag;
using zan::flag_word;
using zan::load_word;
using zan::set_bits;
using zan::set_flag;
using zan::store_word;

// BrenloweClient of the accounting support (ledgerkit 44): 1 for the client.
bool brenlowe_client(const char* code);
// BusinessDays of the accounting support (ledgerkit 48); the base day while
// it cannot be reached.
uint16_t business_days(uint16_t base, uint16_t n);

// errmsg of the message renderer (error 1): shows a text; nothing while it
// cannot be reached.
uint32_t show_box(uint32_t flags, const std::string& text);
// noyes (error 3): true for yes; no while it cannot be reached.
bool ask_no_yes(uint32_t flags, const std::string& text);
// IsScreenName of the accounting support (ledgerkit 66) for the screen.
bool is_screen(PWS* pws, const char* name);

// The seed items library: what is committed against an item (three
// quantities) and expected of it, and what is committed and expected of a
// lot, in the unit asked for; all 0 while it cannot be reached.
struct ItemQuantities {
  double committed1 = 0, committed2 = 0, committed3 = 0, expected = 0;
};
ItemQuantities item_quantities(uint64_t item, MMD* shown, char unit);
struct LotQuantities {
  double committed = 0, expected = 0;
};
LotQuantities lot_quantities(uint64_t lot, char unit);

// Copies a text into a buffer of `size` bytes (cut, NUL-ended).
inline void copy_out(char* out, size_t size, const std::string& text) {
  if (!out || !size) return;
  const size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The seed items library's figures: a lot's committed and expected quantities (4 implied decimals)
// in its unit, for one package text or the whole lot (""), with the expected
// location (99 characters); an item's three committed quantities and its
// expected quantity, for the item record shown.
void sinv_committed(uint64_t lot, const char* unit, const char* package, int64_t* committed, int64_t* expected,
                    char* location);
void sinv_quantities(uint64_t item, MMD* shown, int64_t quantities[4]);

// At most `n` characters of `s`.
inline std::string cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// A package text handed to a look-up: normalised, split by the seed sales
// library into its count, quantity and unit and container words, and put
// together again without its location; at most 39 characters.
std::string lookup_pack_text(const std::string& text);

// The company's one-of-a-kind DEFAULTS record, its settings field and the
// element of that field holding the period's end.
constexpr uint16_t kDefaultsRecord = 10;
constexpr int16_t kDefaultsField = 2;
constexpr uint16_t kPeriodEnd = 25;

// A setting of DEFAULTS (`usr_setting`, scope -1), at most 63 characters.
std::string setting(MMD* defaults, const char* key);

// A record read and locked; a lock another station holds is asked for again
// every millisecond for up to 10 seconds. Null when it cannot be had.
MMD* read_locked_waiting(uint16_t database, uint64_t id, uint16_t file);

}  // namespace seedstock
