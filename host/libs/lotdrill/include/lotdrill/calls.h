// The calls the lotdrill stand-in received, oldest first; taking them empties
// the record.
#pragma once
#include <vector>
#include <drillcalls/drillcalls.h>
#include <zan/exports.h>

namespace lotdrill {
ZAN_API std::vector<drillcalls::Call> take_calls();
}  // namespace lotdrill
