// The seed purchase drill-down stand-in: records each call.
#include <seedpurch/calls.h>
#include "seedpurch_exports.h"

namespace seedpurch {
namespace {
drillcalls::Log calls;
}

void spi_drilldown(uint32_t low, uint32_t high) { calls.add("spi_drilldown", low, high); }
std::vector<drillcalls::Call> take_calls() { return calls.take(); }

}  // namespace seedpurch
