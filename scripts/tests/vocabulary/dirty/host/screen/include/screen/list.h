// The pick list.
#pragma once
#include <cstdint>

namespace screen {
constexpr uint16_t LS_ANSWERED = 0x8;
constexpr uint32_t LF_COMPLETE = 0x100;
}  // namespace screen
