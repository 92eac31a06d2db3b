// Helpers shared by the exports of the seed library.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <zan/records.h>

namespace seedstock {

GBL* gbl();

inline void set_bits(uint32_t& w, uint32_t bits) { std::atomic_ref<uint32_t>(w).fetch_or(bits); }
inline uint32_t load(uint32_t& w) { return std::atomic_ref<uint32_t>(w).load(); }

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

// A setting of DEFAULTS (`usr_setting`, scope -1), at most 63 characters.
std::string setting(MMD* defaults, const char* key);

}  // namespace seedstock
