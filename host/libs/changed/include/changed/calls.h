// The calls the change-tracking stand-ins received, for tests.
#pragma once
#include <string>
#include <vector>
#include <zan/exports.h>

namespace changed {

ZAN_API std::vector<std::string> calls();
ZAN_API void clear_calls();

}  // namespace changed
