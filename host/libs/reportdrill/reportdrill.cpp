// The financial-report drill-down stand-in: records each call.
#include <reportdrill/calls.h>
#include "reportdrill_exports.h"

namespace reportdrill {
namespace {
drillcalls::Log calls;
}

void frg_drilldown(uint32_t low, uint32_t high) { calls.add("frg_drilldown", low, high); }
void frg_drill_filter(uint32_t low, uint32_t high) { calls.add("frg_drill_filter", low, high); }
std::vector<drillcalls::Call> take_calls() { return calls.take(); }

}  // namespace reportdrill
