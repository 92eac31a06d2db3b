// A test with a key of its own; its bare flag bit checks the name's value.
#include <zan/flags.h>

constexpr uint16_t kF9Key = 319;

bool silent(const uint32_t* flags) { return flags[8] & 0x800; }
