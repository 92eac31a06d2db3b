// Messages and a pick list, their flags declared again.
#include <zan/messages.h>

namespace {

constexpr uint32_t MSG_TRACE = 0x800000;
constexpr uint32_t kMsgImportant = 0x4;
constexpr uint16_t LS_ANSWERED = 0x8, LF_COMPLETE = 0x100;
constexpr uint32_t kMsgNotFound = zan::MSG_IMPORTANT;

}  // namespace
