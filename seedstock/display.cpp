// Item and lot ids to the "ITEM.LOT" text and back.
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/nucleus.h>
#include <seedstock/records.h>
#include <seedstock/state.h>
#include "internal.h"
#include "record_exports.h"
#include "seedstock_exports.h"

namespace seedstock {
namespace {

// Translates in the direction dspsedinventory picks from what the caller has filled in: a nonzero
// item id produces text from the records' numbers, while zero ids with typed text are looked up
// through the indexes. The item is resolved before the lot because its id is part of the lot's
// key.
constexpr size_t kTextRoom = 100, kNumberMax = 39, kLotKey = 40;

std::string number_of(uint64_t id, int16_t field) {
  const auto r = record::read_owned(0, id);
  return r ? text(r.get(), field).substr(0, kNumberMax) : std::string();
}

// The record found by the exact key in an index, 0 when none (or no index).
uint64_t find(uint16_t db, MMD* index, const std::vector<uint8_t>& key) {
  if (!index) return 0;
  // Padded with zeros to at least the index's key length, so a short key still gives the search a
  // full one.
  std::vector<uint8_t> k(std::max<size_t>(key.size(), record::rec_key_length(index)) + 16, 0);
  std::memcpy(k.data(), key.data(), key.size());
  return record::rec_find(db, index, k.data());
}

std::vector<uint8_t> text_key(const std::string& t, size_t length) {
  std::vector<uint8_t> k(length, 0);
  const std::string u = rules::upper(t);
  std::memcpy(k.data(), u.data(), std::min(u.size(), length));
  return k;
}

}  // namespace

char* dspsedinventory(uint64_t* item, uint64_t* lot, char* text) {
  ensure_state();
  if (!text || !item) return text;
  PWS* p = current_pws();
  const uint16_t db = p ? p->database : 0;
  if (*item) {
    std::string t = number_of(*item, item::kNumber);
    if (lot && *lot) t = (t + "." + number_of(*lot, lot::kNumber)).substr(0, kNumberMax);
    copy_out(text, kTextRoom, t);
    return text;
  }
  if (lot && *lot == 0 && text[0]) {
    const std::string typed(text, strnlen(text, kTextRoom - 1));
    const size_t dot = typed.find('.');
    // Typed text without a dot is left alone and both ids stay 0.
    if (dot == std::string::npos) return text;
    const std::string number = typed.substr(0, dot), lot_number = typed.substr(dot + 1);
    const uint64_t found = db ? find(db, item_index(db, 1), text_key(number, kLotKey)) : 0;
    if (!found) return text;
    *item = found;
    std::vector<uint8_t> key = text_key(lot_number, kLotKey);
    key.resize(kLotKey + 8);
    // The lot key is 40 characters of lot number followed by the 8-byte item id, which keeps equal
    // lot numbers of different items apart.
    std::memcpy(key.data() + kLotKey, &found, 8);
    *lot = find(db, lot_index(db, 1), key);
    return text;
  }
  std::string t;
  // A lot without an item shows as ".LOT"; with neither, the text is emptied.
  if (lot && *lot) t = "." + number_of(*lot, lot::kNumber);
  copy_out(text, kTextRoom, t.substr(0, kNumberMax));
  return text;
}

}  // namespace seedstock
