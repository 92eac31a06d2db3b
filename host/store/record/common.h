// What the record library's sources share.
#pragma once
#include <cstdint>
#include <store/engine.h>

namespace record::detail {

inline uint64_t id_of(uint32_t low, uint32_t high) { return (uint64_t(high) << 32) | low; }

// One-of-a-kind number of a buffer header (file 1000 + n, id n), 0 when the
// header is not one.
inline uint16_t oneofakind_number(const store::format::RecordHeader& h) {
  const int n = int(h.file) - store::format::kOneOfAKindFileBase;
  return (n >= 1 && n <= store::format::kOneOfAKindMax && h.id == uint64_t(n)) ? uint16_t(n) : 0;
}

// The block of one-of-a-kind record n from the table, checked (0 with
// ERR_NO_RECORD when the slot is empty, ERR_DAMAGED when the block is not
// that record's). Caller holds a lock.
bool oneofakind_block(const store::Database& db, uint16_t n, uint64_t* pos, uint32_t* size);

// A new buffer holding the block at `pos` of `size` bytes (checked as an
// image); null with the error set.
MMD* read_block(const store::Database& db, uint16_t database, uint64_t pos, uint32_t size);
// Frees what a read that went stale made (read_call's drop).
void drop_buffer(MMD*& m);

}  // namespace record::detail
