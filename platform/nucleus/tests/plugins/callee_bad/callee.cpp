// A call fixture that cannot be loaded: it needs a symbol nothing defines.
#include <zan/exports.h>

extern "C" void callee_bad_missing_symbol();

namespace {
void note() { callee_bad_missing_symbol(); }
const zan::ExportEntry entries[] = {zan::make_entry<void()>(1, "note", &note)};
}  // namespace

extern "C" ZAN_API const zan::ExportTable callee_bad_exports = {"callee_bad", 1, entries};
