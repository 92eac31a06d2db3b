// Package texts, locations, the UGS text and standard costs; package and
// location choice lists kept for the station.
#include <atomic>
#include <cstring>
#include <string>
#include <vector>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include "internal.h"
#include "field_exports.h"
#include "screenvals_exports.h"
#include "seedsales_exports.h"
#include "seedstock_exports.h"
#include "userdefs_exports.h"

namespace seedstock {
namespace {

// Turns package, location and weed data into the texts and costs that other code asks for, and
// fills two choice lists on a screen. The text rules work on std::string, while the functions here
// fetch the record fields and settings, call them and copy the results into the callers' fixed
// buffers. Those buffers must have the room set by these constants. The UGS list is kept in the
// shared state after its first reading.
constexpr size_t kHowpakRoom = 200, kLocationMax = 99, kUgsListMax = 399, kUgsOutMax = 398;
constexpr int kUgsLots = 10;
constexpr size_t kSavedValueMax = 1999;
constexpr size_t kPackTextMax = 39;
constexpr int16_t kChoiceField = 32, kPromptFlagsField = 34;  // of the screen record
constexpr uint32_t kFilledMarks = 0x2080000, kFilledFieldFlags = 0x2080010, kFilledPromptFlags = 0x2080008;

// The seed sales reader of a quantity text (see rules::PackParser).
rules::PackParser parser(MMD* lot) {
  // The lot pointer is captured as it is, so the parser must not outlive the record. The quantity
  // found is dropped; only the count, containers and returned text are used.
  return [lot](const std::string& q, int32_t& count, std::string& containers) {
    char copy[kHowpakRoom] = {};
    char out[kHowpakRoom] = {};
    copy_out(copy, sizeof copy, q);
    double quantity = 1.0;
    seedsales::sqty_parse_pack("E", copy, lot, &quantity, &count, out);
    char words[kHowpakRoom] = {};
    seedsales::sqty_pack_text(copy, words, kHowpakRoom - 1);
    containers = words;
    return std::string(out);
  };
}

// The UGS list of the screen, read once.
std::string ugs_list(SEED_STATE* s) {
  // An empty list does not count as kept and is read again on each call.
  if (s && s->ugs_list[0]) return s->ugs_list;
  std::string list;
  for (const char* key : {"UGS LIST 1", "UGS LIST 2", "UGS LIST 3"}) {
    char out[kUgsListMax + 1] = {};
    userdefs::usr_setting_max(nullptr, 0, key, out, kUgsListMax);
    // The three settings are joined with nothing between them, then cut to 399 characters.
    list += out;
  }
  list = rules::trim(rules::upper(list.substr(0, std::min(list.size(), kUgsListMax))));
  if (s) copy_out(s->ugs_list, sizeof s->ugs_list, list);
  return list;
}

rules::NameValues pair_of(const LotView& v, int16_t names, int16_t values) {
  MMD* from = v.lot();
  // The names alone decide, and both lists come from the same record, so a parent's names are
  // never paired with the lot's values.
  if (text(from, names).empty() && v.parent()) from = v.parent();
  return {list(from, names), list(from, values)};
}

// The PROMPT record of prompt n of a screen, null past its last prompt.
PROMPT* prompt_of(PWS* p, uint16_t n) {
  PROMPT** list = std::atomic_ref<PROMPT**>(p->prompts).load();
  if (!list || n == 0) return nullptr;
  // Prompts count from 1 and the list ends with a null, so walking it keeps a too large n from
  // reading past the end.
  for (uint16_t i = 1; list[i - 1]; ++i)
    if (i == n) return list[i - 1];
  return nullptr;
}

// Gives prompt n of the screen the value this station keeps under ("SO", key)
// as its choice list.
void fill_from_saved(uint16_t database, PWS* p, uint16_t n, const char* key) {
  PROMPT* prompt = prompt_of(p, n);
  if (!prompt || !p->screen_rec) return;
  char value[kSavedValueMax + 1] = {};
  screenvals::mscr_get_value_max(database, "SO", key, 0, gbl()->station_id, value, kSavedValueMax);
  if (!value[0]) return;
  MMD* rec = p->screen_rec;
  const std::string now = text(rec, kChoiceField, n);
  // A list that starts with an ordinary character is left alone. The cast matters because a signed
  // char could never reach 0x80.
  if (now.empty() || static_cast<unsigned char>(now[0]) >= 0x80) {
    field::fld_put(rec, kChoiceField, n, value);
    // The screen library reads the word on its own thread.
    std::atomic_ref<uint32_t> flags(prompt->flags);
    // The bits set below include these marks, so a second fill does not repeat this step.
    if (!(flags.load() & kFilledMarks)) {
      field::fld_put(rec, kPromptFlagsField, n, std::to_string(flags.load() | kFilledFieldFlags).c_str());
      flags.fetch_or(kFilledPromptFlags);
    }
  } else if (now == " ") {
    // A single space becomes an empty list, which the next call then fills with the saved value.
    field::fld_put(rec, kChoiceField, n, "");
  }
}

}  // namespace

// Works in place, so the buffer needs 200 bytes even when the text in it is short.
char* NormalizeHowpak(char* text, MMD* lot) {
  if (!text) return text;
  ensure_state();
  const std::shared_ptr<const Settings> s = settings();
  copy_out(text, kHowpakRoom, rules::normalize_howpak(std::string(text, strnlen(text, kHowpakRoom - 1)),
                                                      s->normalize_howpak, parser(lot)));
  return text;
}

std::string lookup_pack_text(const std::string& text) {
  char normal[kHowpakRoom] = {};
  copy_out(normal, sizeof normal, text);
  NormalizeHowpak(normal, nullptr);
  std::string package = normal;
  package = package.substr(0, package.find(';'));
  package = package.substr(0, package.find(':'));
  char copy[kHowpakRoom] = {}, quantity_unit[kHowpakRoom] = {}, containers[kHowpakRoom] = {};
  copy_out(copy, sizeof copy, package);
  double quantity = 1.0;
  int32_t count = 0;
  seedsales::sqty_parse_pack("E", copy, nullptr, &quantity, &count, quantity_unit);
  seedsales::sqty_pack_text(copy, containers, kHowpakRoom - 1);
  std::string out = rules::trim(quantity_unit);
  const std::string words = rules::trim(containers);
  if (!words.empty()) out += (out.empty() ? "" : " ") + words;
  // A count of 40, "50L" and "BAG" give "40/50L BAG"; a count of 1 is left out.
  if (count >= 2) out = std::to_string(count) + "/" + out;
  return cut(out, kPackTextMax);
}

// The buffer needs 100 bytes; a null text is treated as empty.
char* GetLocation(const char* text, char* out) {
  ensure_state();
  if (out) copy_out(out, kLocationMax + 1, rules::location_of(text ? text : ""));
  return out;
}

char* get_ugs_list(uint32_t flags, char* out, uint64_t id1, uint64_t id2, uint64_t id3, uint64_t id4, uint64_t id5,
                   uint64_t id6, uint64_t id7, uint64_t id8, uint64_t id9, uint64_t id10) {
  if (!out) return out;
  SEED_STATE* s = ensure_state();
  const std::string listed = ugs_list(s);
  const uint64_t ids[kUgsLots] = {id1, id2, id3, id4, id5, id6, id7, id8, id9, id10};
  std::vector<rules::LotNameLists> lots;
  for (uint64_t id : ids) {
    // The first zero id ends the list: of 5, 0, 7 only lot 5 is read. A lot that cannot be read is
    // merely skipped.
    if (!id) break;
    const auto lot = record::read_owned(0, id);
    if (!lot) continue;
    const LotView v(lot.get());
    lots.push_back({pair_of(v, lot::kWeedNames, lot::kWeedCounts), pair_of(v, lot::kNoxiousNames, lot::kNoxiousCounts),
                    pair_of(v, lot::kThirdNames, lot::kThirdValues)});
  }
  const std::string t = rules::ugs_text(flags, listed, lots);
  copy_out(out, kUgsOutMax + 1, t);
  // Returns the end of the text, not its start, so a caller can go on writing there.
  return out + std::strlen(out);
}

int32_t GetStandardCost(MMD* item, MMD* lot, double* out) {
  ensure_state();
  if (!item) return 0;
  uint16_t level = 0;
  if (lot) level = rules::cost_level(list(item, item::kCostCodes), text(lot, lot::kStatus));
  // Level 3 takes the third standard cost; level 0, also used without a lot, takes the first.
  const double cost = decimal(item, item::kStandardCost, level ? level : 1);
  // A cost of 0 is stored too, but returns 0. A null item leaves the output untouched, so callers
  // set it beforehand.
  if (out) *out = cost;
  return cost != 0 ? 1 : 0;
}

// A prompt number of 0 skips that list, since prompt_of finds nothing for it.
void FillHowpakLocationListFromSO(uint16_t database, PWS* screen, uint16_t package_prompt, uint16_t location_prompt) {
  ensure_state();
  if (!screen) return;
  fill_from_saved(database, screen, package_prompt, "PA");
  fill_from_saved(database, screen, location_prompt, "LOC");
}

}  // namespace seedstock
