// GBL as the kernel fetched it when it was loaded (dllmain.cpp), the value
// gbl() returns, for the kernel's own hot routines to read without a call.
#pragma once
#include <zan/records.h>

namespace nucleus {
extern GBL* attached_gbl;
}  // namespace nucleus
