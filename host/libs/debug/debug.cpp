// The debugger's entry. The kernel's bpt(10) hands over here around every
// message box, at "!break" lines and at the leak test's marks. Until the
// debugger exists it does nothing and returns at once; in particular it must
// not call bpt again, which would come straight back here.
#include "debug_exports.h"

namespace debug {

void dbg_enter() {}

}  // namespace debug
