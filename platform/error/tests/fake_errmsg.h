// What the stand-in errmsg is told and what it saw
// (fake_errmsg.cpp).
#pragma once
#include <cstdint>

namespace fake {
struct Script {
  uint64_t result;
  uint16_t set_event;  // non-zero: the screen's event becomes this while asked
};
struct Seen {
  uint16_t modal_depth, event;
  uint8_t input_mode;
  uint32_t question_thread, word0, word2, word12;
  int button_proc;
};
}  // namespace fake
