// Helpers of the PWS list for the other libraries (not in the export table).
#pragma once
#include <zan/exports.h>
#include <zan/records.h>

namespace screen {
// True when `p` is on the list of all PWS (head GBL.pws_list). The caller
// holds GBL.screen_lock.
ZAN_API bool pws_listed(const GBL* g, const PWS* p);

// The calling thread's current PWS, which scrn_get_pws gives and
// scrn_select_pws sets, for a caller that reads it on every call (getmod,
// fremod) to read in place. Initial-exec: screen.so is loaded with the program.
ZAN_API extern constinit __attribute__((tls_model("initial-exec"))) thread_local PWS* thread_pws;
}  // namespace screen
