// The calls the database hub's stand-ins received, for tests.
#pragma once
#include <string>
#include <vector>
#include <zan/exports.h>

namespace storehub {

ZAN_API std::vector<std::string> calls();
ZAN_API void clear_calls();

}  // namespace storehub
