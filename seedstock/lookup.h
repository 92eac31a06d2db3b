// The typed look-up, the lot panel and the help screens share these.
#pragma once
#include <cstdint>
#include <string>
#include <seedstock/state.h>
#include <zan/messages.h>
#include <zan/records.h>

namespace seedstock {

// Message flags of the warnings.
constexpr uint32_t kWarn = zan::MSG_IMPORTANT | zan::MSG_NOLOG;

// The unit the panel shows quantities in: a letter (0: the lot's or item's
// own) and, for "U?P<name>", the package name.
struct PanelUnit {
  char letter = 0;
  std::string package;
};
// The unit block of a unit text: its first character, and with "U", any
// character, "P" the name after the "P".
PanelUnit panel_unit(const char* text);

// The lot and variety panel after a look-up, and its warnings.
void show_lot_panel(SEED_STATE* st, PWS* p, uint16_t database, uint32_t flags, uint64_t item,
                    uint64_t lot, const PanelUnit& unit, uint64_t customer);

// The lot status lines of the warnings ("This lot is\r" ... ), empty when no
// code starts one. `panel`: the panel's warning (with DORMANT, ends "SEED"),
// else LotWarnings' (ends "SEED\r").
std::string lot_status_text(const std::string& codes, bool panel);

// The location of a lot: the name (field 2, else 1) of its relation-1
// record, else its field 17, else its field 60.
std::string lot_location(MMD* lot);

// The look-up of a typed item-and-lot text (getsedinv).
uint64_t lookup(uint32_t flags, uint64_t* item, uint64_t* lot, const char* unit_text, uint64_t customer,
                char* result);

}  // namespace seedstock
