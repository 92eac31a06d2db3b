#pragma once
#include <zan/records.h>

namespace error {
extern GBL* gbl;  // fetched at attach
}
