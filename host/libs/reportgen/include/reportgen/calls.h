// The calls the report generator's stand-in received, for tests.
#pragma once
#include <string>
#include <vector>
#include <zan/exports.h>

namespace reportgen {

ZAN_API std::vector<std::string> calls();
ZAN_API void clear_calls();

}  // namespace reportgen
