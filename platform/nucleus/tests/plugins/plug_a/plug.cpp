// Both sample plug-ins define the same routine names; each must answer with
// its own. plug_a's routines trace through nucleus, which it links.
#include <nucleus/trace.h>
#include "plug_a_exports.h"

namespace plug {
namespace {
int32_t helper() { return 1; }
}  // namespace
int32_t ini() {
  zan::Trace t(zan::TraceId::INI);
  return helper();
}
const char* which() { return "plug_a"; }
}  // namespace plug
