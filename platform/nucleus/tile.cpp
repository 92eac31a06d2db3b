/*
 * Finds the name of the tile record for a library number. The search goes through the dictionary
 * slots from 1 up; in each it looks for the record's id in the index, then reads the record and
 * copies its name. The first slot that yields a non-empty name ends the search, and a failed
 * lookup leaves an empty string.
 */
#include <nucleus/tile.h>

#include <algorithm>
#include <cstring>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include "attached.h"
#include "libtable.h"

namespace nucleus {
namespace {
constexpr size_t kNumberKey = 6;  // kind, 0, number


// The tile record's id in `slot`, 0 when its dictionary has none.
uint64_t find_tile(const GBL* g, uint16_t slot, uint16_t lib) {
  MMD* index = g->dd_by_number[slot];
  if (!index) return 0;
  uint8_t key[kNumberKey + kIdBytes] = {};
  std::memcpy(key, &kTileKind, 2);
  std::memcpy(key + 4, &lib, 2);
  const uint64_t id = late::rec_find_from(slot, index, key);
  // The search may stop at another record, so the key is compared again before the id counts.
  if (!id || word_at(key) != kTileKind || word_at(key + 2) != 0 || word_at(key + 4) != lib) return 0;
  return id;
}
}  // namespace

// out needs room for kBaseNameMax characters and the terminator.
bool record_name(uint16_t slot, uint64_t id, char* out) {
  out[0] = '\0';
  MMD* rec = late::rec_read(slot, id);
  if (!rec) return false;
  const char* name = late::fld_get(rec, 1, 1);
  if (name) {
    const size_t n = std::min(std::strcspn(name, "\xFF"), kBaseNameMax);  // an element ends at the next one's mark
    std::memcpy(out, name, n);
    out[n] = '\0';
  }
  fremod(rec);
  return out[0] != '\0';
}

bool tile_name_in_slot(const GBL* g, uint16_t slot, uint16_t lib, char* out) {
  out[0] = '\0';
  const uint64_t id = find_tile(g, slot, lib);
  return id && record_name(slot, id, out);
}

bool tile_file_name(uint16_t lib, char* out) {
  if (!out) return false;
  out[0] = '\0';
  const GBL* g = attached_gbl;
  if (!g) return false;
  for (uint16_t slot = 1; slot <= kDatabases; ++slot)
    if (tile_name_in_slot(g, slot, lib, out)) return true;
  return false;
}

}  // namespace nucleus
