// The messages library for the other libraries: its exports and helpers.
#pragma once
#include <cstdint>
#include <string>
#include <zan/exports.h>
#include "error_exports.h"

namespace error {
// Name of trace id `id`; "UNKNOWN" for ids without one.
ZAN_API const char* trace_name(uint16_t id);

// Every capsule reference of `text` replaced by its text, without a limit
// (msg_capsule's form for callers that hold the text in a string).
ZAN_API std::string capsules_expanded(std::string text);
}  // namespace error
