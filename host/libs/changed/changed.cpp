// Stand-ins for the change tracking that ends with a run: the calls are kept.
#include <changed/calls.h>
#include <zan/standin.h>
#include "changed_exports.h"

namespace changed {

ZAN_CALL_LOG()

void chg_end_a() { log().add("chg_end_a"); }
void chg_end_b() { log().add("chg_end_b"); }

}  // namespace changed
