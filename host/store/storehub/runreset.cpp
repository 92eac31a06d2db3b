// Stand-ins for the resets at the start and end of a KTX run: the calls are
// kept until the state they reset exists.
#include <storehub/calls.h>
#include <zan/standin.h>
#include "storehub_exports.h"

namespace storehub {

ZAN_CALL_LOG()

void storehub_init() { log().add("storehub_init"); }
void storehub_end_run() { log().add("storehub_end_run"); }

}  // namespace storehub
