// The messages library for the other libraries: its exports and helpers.
#pragma once
#include <cstdint>
#include <zan/exports.h>
#include "error_exports.h"

namespace error {
// Name of trace id `id`; "UNKNOWN" for ids without one.
ZAN_API const char* trace_name(uint16_t id);
}  // namespace error
