// Stand-ins for the resets at the start and end of a KTX run: the calls are
// kept until the state they reset exists.
#include <get/calls.h>
#include <zan/standin.h>
#include "get_exports.h"

namespace get {

ZAN_CALL_LOG()

void look_init() { log().add("look_init"); }

}  // namespace get
