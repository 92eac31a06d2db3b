// Open databases as the engine keeps them, for the engine's own libraries.
#pragma once
#include <cstdint>
#include <string>
#include <zan/exports.h>
#include <store/format.h>

namespace store {

constexpr int kMaxDatabases = 25;  // database numbers 1..25

// Creates a database file holding only its header (no records, high-water
// mark 4,096). False, with no file made, when the path exists or cannot be
// written.
ZAN_API bool create_file(const char* path);

// The number a call names: 0 is the current database (the calling thread's
// PWS.database, itself 0 taken as 1).
ZAN_API uint16_t effective(uint16_t database);

// True when `database` (after effective) is open.
ZAN_API bool is_open(uint16_t database);

// Full path of an open database, empty when not open.
ZAN_API std::string path_of(uint16_t database);

// Someone changed the bytes of the file (device, inode) outside the engine:
// every open database of it raises its change counter.
ZAN_API void touch_open(uint64_t device, uint64_t inode);

}  // namespace store
