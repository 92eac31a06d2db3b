// The calls the reportdrill stand-in received, oldest first; taking them empties
// the record.
#pragma once
#include <vector>
#include <drillcalls/drillcalls.h>
#include <zan/exports.h>

namespace reportdrill {
ZAN_API std::vector<drillcalls::Call> take_calls();
}  // namespace reportdrill
