// Both sample plug-ins define the same routine names; each must answer with
// its own.
#include "plug_b_exports.h"

namespace plug {
namespace {
int32_t helper() { return 2; }
}  // namespace
int32_t ini() { return helper(); }
const char* which() { return "plug_b"; }
}  // namespace plug
