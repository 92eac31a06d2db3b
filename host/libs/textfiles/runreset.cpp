// Stand-ins for the resets at the start and end of a KTX run: the calls are
// kept until the state they reset exists.
#include <textfiles/calls.h>
#include <zan/standin.h>
#include "textfiles_exports.h"

namespace textfiles {

ZAN_CALL_LOG()

void seq_init() { log().add("seq_init"); }

}  // namespace textfiles
