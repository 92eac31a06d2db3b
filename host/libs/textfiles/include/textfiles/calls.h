// The calls the text-file library's stand-ins received, for tests.
#pragma once
#include <string>
#include <vector>
#include <zan/exports.h>

namespace textfiles {

ZAN_API std::vector<std::string> calls();
ZAN_API void clear_calls();

}  // namespace textfiles
