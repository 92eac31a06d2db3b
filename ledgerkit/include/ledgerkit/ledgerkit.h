// The accounting support library for the other libraries: its exports and
// its helpers.
#pragma once
#include <zan/records.h>
#include "ledgerkit_exports.h"

namespace ledgerkit {
// The process-wide record as this library fetched it at load.
ZAN_API GBL* gbl();
}  // namespace ledgerkit
