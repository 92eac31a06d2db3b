// Input of the screen windows through the names of the flag and message
// headers. A comment may say flags[8] & 0x800.
#include <zan/flags.h>
#include <zan/messages.h>

namespace {

constexpr uint32_t kWarn = zan::MSG_IMPORTANT | zan::MSG_TRACE;

}  // namespace

bool silent(const uint32_t* flags) { return flags[8] & F8_NO_INPUT; }
bool answered(uint16_t state) { return (state & screen::LS_ANSWERED) == 0x8; }
