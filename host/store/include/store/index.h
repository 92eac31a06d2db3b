// Index handles: memory modules describing one index of one database. The
// dictionary's two are made when a database opens (GBL.dd_by_name and
// GBL.dd_by_number) and freed when it closes.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <zan/exports.h>
#include <zan/records.h>
#include <store/format.h>

namespace store {

constexpr uint32_t kIndexMagic = 0x5844495Au;  // "ZIDX"

struct IndexHandle {
  uint32_t magic;
  uint16_t database;
  uint16_t file;
  uint16_t index;
  uint16_t spare[3];
  uint8_t definition[format::kIndexDefinition];
  // The index library's own words.
  uint32_t flags;           // kHandleTemporary
  uint32_t temp_count;      // temporary index: entries held
  uint32_t temp_capacity;   // temporary index: entries there is room for
  uint32_t spare2;
  // The INDEX record the definition came from (0: none); a hint. Threads
  // sharing the handle read and set it only through std::atomic_ref.
  uint64_t definition_id;
  // A temporary index's entries (key and id, in key order) follow the handle.
};
static_assert(offsetof(IndexHandle, definition_id) % std::atomic_ref<uint64_t>::required_alignment == 0);
constexpr uint32_t kHandleTemporary = 0x1;

// A new handle for (database, file, index) holding `definition`; null when no
// memory module can be had.
ZAN_API MMD* index_handle_new(uint16_t database, uint16_t file, uint16_t index, const uint8_t* definition);
ZAN_API IndexHandle* index_handle(MMD* m);  // null when m is not one

// The two dictionary index definitions (name: 36-byte key, number: 6 bytes).
ZAN_API void dictionary_index_definition(int index, uint8_t out[format::kIndexDefinition]);

}  // namespace store
