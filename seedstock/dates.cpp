// Crop years and the ship-date language.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include <zan/days.h>
#include <zan/messages.h>
#include "internal.h"
#include "record_exports.h"
#include "seedstock_exports.h"
#include "string_exports.h"
#include "userdefs_exports.h"

namespace seedstock {
namespace {

constexpr uint16_t kSeasonEnd = 41;
constexpr size_t kBoundaryMax = 19, kWordMax = 9;
constexpr uint32_t kKindSilent = 2;

std::string boundary_setting(MMD* defaults, const char* key) {
  const std::string s = rules::trim(setting(defaults, key));
  return s.substr(0, std::min(s.size(), kBoundaryMax));
}

// The boundary MMDD of the screen, worked out on first use.
std::string boundary(SEED_STATE* s, uint16_t database) {
  if (s && s->crop_boundary[0]) return std::string(s->crop_boundary, 4);
  MMD* defaults = record::rec_read_oneofakind(database, kDefaultsRecord);
  std::string text = boundary_setting(defaults, "CROPYEAR");
  if (text.empty()) text = boundary_setting(defaults, "SEASON");
  if (text.empty()) text = rules::trim(seedstock::text(defaults, kDefaultsField, kSeasonEnd).substr(0, kBoundaryMax));
  if (text.empty()) text = rules::trim(seedstock::text(defaults, kDefaultsField, kPeriodEnd).substr(0, kBoundaryMax));
  if (text.empty()) text = "12/31";
  if (defaults) nucleus::fremod(defaults);
  const std::string mmdd = rules::crop_boundary(text);
  if (s) std::memcpy(s->crop_boundary, mmdd.data(), 4);
  return mmdd;
}

rules::CropYear crop_year_of(uint16_t day) {
  SEED_STATE* s = ensure_state();
  PWS* p = current_pws();
  GBL* g = gbl();
  if (day == 0 && g) day = g->session_date;
  const rules::CropYear c = rules::crop_year(boundary(s, p ? p->database : 0), day);
  if (s) {
    char year[16];
    std::snprintf(year, sizeof year, "%04d", zan::date_of_day(day).year % 10000);  // the year of the day
    std::memcpy(s->crop_boundary + 4, year, 4);
    s->crop_boundary[8] = '\0';
  }
  return c;
}

// A remembered ship-date word's value, else the setting named by it (then
// remembered in the first free entry).
std::optional<std::string> word_value(SEED_STATE* s, const std::string& word) {
  if (s) {
    for (int i = 0; i < 10 && s->ship_words[i][0]; ++i)
      if (word == s->ship_words[i]) return std::string(s->ship_values[i]);
  }
  char out[64] = {};
  userdefs::usr_setting(nullptr, -1, word.c_str(), out);
  const std::string value = rules::trim(rules::upper(out));
  if (value.empty()) return std::nullopt;
  if (s) {
    for (int i = 0; i < 10; ++i) {
      if (s->ship_words[i][0]) continue;
      copy_out(s->ship_words[i], kWordMax + 1, word);
      copy_out(s->ship_values[i], kWordMax + 1, value);
      break;
    }
  }
  return value;
}

}  // namespace

int32_t WhichCropYear(uint16_t day) { return crop_year_of(day).year; }

int32_t GetCropYear(uint16_t day, uint16_t* first, uint16_t* last) {
  const rules::CropYear c = crop_year_of(day);
  if (first) *first = c.first;
  if (last) *last = c.last;
  return c.year;
}

uint16_t* InterpretShipdte(uint32_t kind, uint16_t base, const char* text, uint16_t* earliest, uint16_t* latest,
                           const char* source) {
  SEED_STATE* s = ensure_state();
  PWS* p = current_pws();
  if (base == 0) base = late::zan_date();
  rules::ShipWords words;
  words.business_days = business_days;
  words.word_value = [s](const std::string& w) { return word_value(s, w); };
  const rules::ShipDates d = rules::interpret_ship_date(text ? text : "", base, words);
  if (d.unknown) {
    const bool silent = kind == kKindSilent || (p && (load_word(p->flags[10]) & F10_NO_MESSAGES));
    if (!silent) late::message(zan::MSG_PLAIN, rules::ship_date_message(kind, source ? source : "", d.word).c_str());
  }
  if (earliest) *earliest = d.earliest;
  if (latest) *latest = d.latest;
  return latest;
}

}  // namespace seedstock
