// Flags of `message`: the kind of a message, what it shows and what it logs.
// A message without a logging bit (MSG_SEVERE, MSG_INFO, MSG_IMPORTANT,
// MSG_TRACE) is shown and not logged.
#pragma once
#include <cstdint>

namespace zan {
constexpr uint32_t MSG_SEVERE = 0x1;
constexpr uint32_t MSG_INFO = 0x2;
constexpr uint32_t MSG_IMPORTANT = 0x4;
constexpr uint32_t MSG_STOP = 0x10;
constexpr uint32_t MSG_KTX = 0x20;  // what the KTX run-time gives; message reads nothing from it
constexpr uint32_t MSG_NOLOG = 0x40;
constexpr uint32_t MSG_NOTE_ICON = 0x800;
constexpr uint32_t MSG_NOTRACE = 0x4000;
constexpr uint32_t MSG_SHOW = 0x200000;
constexpr uint32_t MSG_TRACE = 0x800000;
constexpr uint32_t MSG_DELAY = 0x1000000;
constexpr uint32_t MSG_PLAIN = 0x2000000;
}  // namespace zan
