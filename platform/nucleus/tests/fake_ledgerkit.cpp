// A stand-in ledgerkit.so for the late-import tests: zan_date at its ordinal.
#include <zan/exports.h>

namespace fake {
uint16_t zan_date() { return 4242; }
}  // namespace fake

namespace {
const zan::ExportEntry entries[] = {zan::make_entry<uint16_t()>(18, "zan_date", &fake::zan_date)};
}

extern "C" ZAN_API const zan::ExportTable ledgerkit_exports = {"ledgerkit", 1, entries};
