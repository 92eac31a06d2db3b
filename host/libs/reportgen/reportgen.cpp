// Stand-in for the report generator, which takes over a KTX screen entry
// while it runs: the calls are kept.
#include <reportgen/calls.h>
#include <zan/standin.h>
#include "reportgen_exports.h"

namespace reportgen {

ZAN_CALL_LOG()

void rg_run() { log().add("rg_run"); }

}  // namespace reportgen
