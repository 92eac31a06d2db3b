// What the open-library table and the calls by ordinal share inside the
// kernel: slot names, tile records and library files.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <zan/records.h>

namespace nucleus {
constexpr uint16_t kTileKind = 64;
constexpr size_t kIdBytes = 8;  // a key search may write the entry's id behind the key
inline uint16_t word_at(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
constexpr uint16_t kEntryKind = 128;
constexpr size_t kBaseNameMax = 39;  // characters of a base file name
constexpr uint16_t kLastOrdinary = 22;
constexpr uint16_t kWarnSlot = 23;
constexpr uint16_t kSystemA = 24, kSystemB = 25;

// Field 1 of dictionary record `id` of `slot` into `out` (40 bytes); false
// when it cannot be read or is empty.
bool record_name(uint16_t slot, uint64_t id, char* out);
// The base file name of library `lib` from the tile record in `slot`.
bool tile_name_in_slot(const GBL* g, uint16_t slot, uint16_t lib, char* out);
// The name slot `slot` was opened under ("" when none).
std::string slot_name(GBL* g, uint16_t slot);
}  // namespace nucleus
