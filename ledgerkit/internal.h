// Helpers shared by the exports of this library: flag words, the company
// record of a screen, prompts by label and the messages.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <ledgerkit/defaults.h>
#include <ledgerkit/ledgerkit.h>
#include <ledgerkit/rules.h>
#include <zan/records.h>

namespace ledgerkit {

// A record id's halves.
inline uint32_t lo(uint64_t v) { return uint32_t(v); }
inline uint32_t hi(uint64_t v) { return uint32_t(v >> 32); }
// A 16-bit fixed field written.
void put_word(MMD* r, int16_t f, uint16_t v);
inline bool digit(char c) { return c >= '0' && c <= '9'; }
// `s` and its NUL copied to `out` when there is one; `out` returned.
inline char* put(char* out, std::string_view s) {
  if (!out) return out;
  if (!s.empty()) std::memmove(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}
inline void drop_last_comma(std::string& s) {
  if (!s.empty() && s.back() == ',') s.pop_back();
}
// The mode in which scrn_show_field shows a field again.
constexpr uint32_t kShowMode = 0x2000;

// The flag-word helpers of zan/flags.h.
using zan::clear_bits;
using zan::load_word;
using zan::set_bits;
using zan::store_word;

// Sets bits of a flag word for a scope; clears them at its end unless they
// were set before.
class BitsFor {
 public:
  BitsFor(uint32_t& w, uint32_t bits) : w_(w), bits_(bits & ~load_word(w)) { set_bits(w_, bits); }
  ~BitsFor() { clear_bits(w_, bits_); }
  BitsFor(const BitsFor&) = delete;
  BitsFor& operator=(const BitsFor&) = delete;

 private:
  uint32_t& w_;
  uint32_t bits_;
};

// The company record DEFAULTS of a database, read for the scope and freed
// at its end; null when it cannot be read.
class Defaults {
 public:
  explicit Defaults(uint16_t database);
  ~Defaults();
  Defaults(const Defaults&) = delete;
  Defaults& operator=(const Defaults&) = delete;
  MMD* get() const { return rec_; }
  // An element of field 2 up to its NUL or mark (empty without a record).
  std::string text(uint16_t element) const;
  // The accounting period's bounds (0: open).
  uint16_t period_start() const { return rules::bound_day(text(defaults::kPeriodStart)); }
  uint16_t period_end() const { return rules::bound_day(text(defaults::kPeriodEnd)); }

 private:
  MMD* rec_;
};

// The prompt of the current screen with this label, 0 when there is none.
uint16_t prompt(const char* label);

// A message of this library (MSG_PLAIN).
void say(const char* text);

// The database the current screen works in (1 when none is set).
uint16_t current_database();

// The number of the file `name` of `database`, kept in `kept` (a per-slot
// word of GBL, 0 until found; the record library clears it when the slot is
// opened again); 0 when the database has no such file.
uint16_t kept_file(uint16_t* kept, uint16_t database, const char* name);

}  // namespace ledgerkit
