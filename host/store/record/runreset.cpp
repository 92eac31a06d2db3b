// Stand-ins for the resets at the start and end of a KTX run: the calls are
// kept until the state they reset exists.
#include <record/calls.h>
#include <zan/standin.h>
#include "record_exports.h"

namespace record {

ZAN_CALL_LOG()

void rec_init() { log().add("rec_init"); }

}  // namespace record
