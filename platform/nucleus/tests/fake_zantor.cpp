// A stand-in zantor.so for the late-import tests: send_message as the runtime
// expects it, get_current_version with a signature it does not expect.
#include <zan/exports.h>

struct PWS;
namespace fake {
int64_t send_message(void*, PWS*, uint32_t msg, uint32_t wparam, int64_t) { return msg * 1000 + wparam; }
int32_t get_current_version() { return 15; }
}  // namespace fake

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<int64_t(void*, PWS*, uint32_t, uint32_t, int64_t)>(5, "send_message", &fake::send_message),
    zan::make_entry<int32_t()>(6, "get_current_version", &fake::get_current_version),
};
}

extern "C" ZAN_API const zan::ExportTable zantor_exports = {"zantor", 2, entries};
