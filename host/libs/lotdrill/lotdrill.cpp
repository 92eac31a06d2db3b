// The seed lot drill-down stand-in: records each call.
#include <lotdrill/calls.h>
#include "lotdrill_exports.h"

namespace lotdrill {
namespace {
drillcalls::Log calls;
}

void lot_drilldown(uint32_t low, uint32_t high) { calls.add("lot_drilldown", low, high); }
std::vector<drillcalls::Call> take_calls() { return calls.take(); }

}  // namespace lotdrill
