// Key codes and input events.
#pragma once
#include <cstdint>

namespace zan {
constexpr uint16_t kEnter = 13, kEsc = 27;
constexpr uint16_t kF1 = 311, kF9 = 319;
constexpr uint16_t kLeft = 300, kHome = 304, kPgUp = 306;
constexpr uint16_t kEventQuit = 6;
}  // namespace zan
