// Flags of `message`.
#pragma once
#include <cstdint>

namespace zan {
constexpr uint32_t MSG_IMPORTANT = 0x4;
constexpr uint32_t MSG_TRACE = 0x800000;
}  // namespace zan
