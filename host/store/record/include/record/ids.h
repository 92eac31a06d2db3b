// The record routines that take a record id, a key or a file position as two
// 32-bit halves (low, high) across the export table, with the 64-bit word
// whole: the one place that splits it. record_exports.h includes this after
// declaring the routines, so every caller has both forms.
#pragma once
#include <cstdint>
#include "record_exports.h"

namespace record {

// The halves of a 64-bit word as they cross.
constexpr uint32_t low_half(uint64_t word) { return static_cast<uint32_t>(word); }
constexpr uint32_t high_half(uint64_t word) { return static_cast<uint32_t>(word >> 32); }

inline MMD* rec_read(uint16_t database, uint64_t id) {
  return rec_read(database, low_half(id), high_half(id));
}
inline MMD* rec_read_file(uint16_t database, uint64_t id, uint16_t file) {
  return rec_read_file(database, low_half(id), high_half(id), file);
}
inline MMD* rec_read_lock(uint16_t database, uint64_t id) {
  return rec_read_lock(database, low_half(id), high_half(id));
}
inline MMD* rec_read_file_lock(uint16_t database, uint64_t id, uint16_t file) {
  return rec_read_file_lock(database, low_half(id), high_half(id), file);
}
inline int64_t rec_seek_file(int32_t handle, int64_t position, int32_t whence) {
  return rec_seek_file(handle, low_half(uint64_t(position)), high_half(uint64_t(position)), whence);
}
inline uint64_t rec_mldma(uint16_t database, uint64_t block) {
  return rec_mldma(database, low_half(block), high_half(block));
}
inline int16_t rec_lock(uint16_t database, uint64_t key) {
  return rec_lock(database, low_half(key), high_half(key));
}
inline int16_t rec_unlock(uint16_t database, uint64_t key) {
  return rec_unlock(database, low_half(key), high_half(key));
}
inline int16_t rec_read_raw(uint16_t database, uint64_t position, uint32_t count, void* buffer) {
  return rec_read_raw(database, low_half(position), high_half(position), count, buffer);
}
inline int16_t rec_write_raw(uint16_t database, uint64_t position, uint32_t count, const void* buffer) {
  return rec_write_raw(database, low_half(position), high_half(position), count, buffer);
}
inline void rec_link_entry(uint16_t database, uint64_t block, uint64_t entry, uint32_t size) {
  rec_link_entry(database, low_half(block), high_half(block), low_half(entry), high_half(entry), size);
}
inline uint64_t rec_rcddma(uint16_t database, uint64_t id) {
  return rec_rcddma(database, low_half(id), high_half(id));
}
inline uint64_t rec_next_in_file(uint16_t database, uint64_t id, int16_t direction) {
  return rec_next_in_file(database, low_half(id), high_half(id), direction);
}
// The two words after the mode are not used: they cross as 0.
inline int16_t rec_try_lock(uint16_t database, uint64_t key, uint16_t mode, MMD** address) {
  return rec_try_lock(database, low_half(key), high_half(key), mode, 0, 0, address);
}
inline int16_t rec_refile_blocked(uint16_t database, uint64_t id) {
  return rec_refile_blocked(database, low_half(id), high_half(id));
}
inline int16_t rec_lock_range(int32_t handle, uint64_t offset, uint64_t length) {
  return rec_lock_range(handle, low_half(offset), high_half(offset), low_half(length), high_half(length));
}
inline int16_t rec_unlock_range(int32_t handle, uint64_t offset, uint64_t length) {
  return rec_unlock_range(handle, low_half(offset), high_half(offset), low_half(length), high_half(length));
}

}  // namespace record
