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
// Loads library `lib` as the calls by ordinal do: the first open slot (from
// 1) whose tile record names a file that loads; the handle is cached in
// GBL.dll_cache. Null when none loads; `name` (40 bytes) holds the last
// base name tried ("" when none).
ZAN_API void* load_tile_library(uint16_t lib, char* name);
// The export table of a loaded library ("<base>_exports"), or null.
ZAN_API const zan::ExportTable* library_exports(void* handle);
}  // namespace nucleus
