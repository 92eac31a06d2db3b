// Helpers of the PWS list for the other libraries (not in the export table).
#pragma once
#include <zan/exports.h>
#include <zan/records.h>

namespace screen {
// True when `p` is on the list of all PWS (head GBL.pws_list). The caller
// holds GBL.screen_lock.
ZAN_API bool pws_listed(const GBL* g, const PWS* p);
}  // namespace screen
