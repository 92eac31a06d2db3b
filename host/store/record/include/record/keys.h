// The record library's words that callers reach without an ordinal.
#pragma once
#include <cstdint>
#include <zan/exports.h>

namespace record {

// The multiple-key flag of the calling thread's PWS (a thread without a PWS
// has a word of its own). rec_build_key sets it to 1 when the record gives
// several keys in the index (one per element of an enumerated field); it
// never clears it: the caller clears it before building (the structure check
// does), then reads it.
ZAN_API uint16_t& multiple_key_flag();

}  // namespace record
