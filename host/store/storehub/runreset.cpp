// Stand-ins for the resets at the start and end of a KTX run and after a
// stopped screen entry: the calls are kept until the state they reset exists.
#include <storehub/calls.h>
#include <zan/standin.h>
#include "storehub_exports.h"

namespace storehub {

ZAN_CALL_LOG()

void storehub_init() { log().add("storehub_init"); }
void storehub_end_run() { log().add("storehub_end_run"); }
void storehub_call21() { log().add("storehub_call21"); }

}  // namespace storehub
