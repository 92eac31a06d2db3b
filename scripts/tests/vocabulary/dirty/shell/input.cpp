// Input of the screen windows, with a flag bit declared again.
#include <zan/flags.h>

namespace {

constexpr uint32_t F8_NO_INPUT = 0x800;
#define F3_HOME_AS_CTRL 0x200000

}  // namespace

bool silent(const uint32_t* flags) { return flags[8] & 0x800; }
bool kept(const uint32_t* flags) { return flags[8] & F8_NO_INPUT; }
