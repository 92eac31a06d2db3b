// The calls the output run-time's stand-ins received, for tests.
#pragma once
#include <string>
#include <vector>
#include <zan/exports.h>

namespace runout {

ZAN_API std::vector<std::string> calls();
ZAN_API void clear_calls();

}  // namespace runout
