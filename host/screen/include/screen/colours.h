// The colour of a "c=" value of the message markup: one of the colour
// list's names (any case, a leading '_' allowed) or "rgb(r,g,b)" (each part
// clamped to 0..255). False, *out unchanged, for anything else.
#pragma once
#include <cstdint>
#include <zan/exports.h>

namespace screen {
ZAN_API bool markup_colour(const char* value, uint32_t* out);
}  // namespace screen
