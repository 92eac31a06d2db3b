// A test whose bare flag bit checks the name's value.
#include <zan/flags.h>

bool silent(const uint32_t* flags) { return (flags[8] & 0x800) && F8_NO_INPUT == 0x800; }
