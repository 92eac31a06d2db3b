// The tile record of a library (dictionary record kind 64): its number key
// {64, 0, library} in the number index of each open library slot, its field 1
// the library's base file name.
#pragma once
#include <cstdint>
#include <zan/exports.h>

namespace nucleus {
// Copies the base file name of library `lib` (at most 39 characters) to
// `out` (40 bytes) from the first open slot whose dictionary has its tile
// record; false (out empty) when none has.
ZAN_API bool tile_file_name(uint16_t lib, char* out);
}  // namespace nucleus
