// PWS flag bits.
#pragma once
#include <cstdint>

constexpr uint32_t F0_LEAVE = 0x10;
constexpr uint32_t F8_NO_INPUT = 0x800;

inline bool leaving(const uint32_t* flags) { return flags[0] & 0x10; }
