// A stand-in zantor.so whose program version differs from the libraries'.
#include <zan/exports.h>

namespace other {
const char* get_current_version() { return "14.2(A)"; }
}  // namespace other

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<const char*()>(6, "get_current_version", &other::get_current_version),
};
}

extern "C" ZAN_API const zan::ExportTable zantor_exports = {"zantor", 1, entries};
