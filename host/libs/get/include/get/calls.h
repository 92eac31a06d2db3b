// The calls the look-up library's stand-ins received, for tests.
#pragma once
#include <string>
#include <vector>
#include <zan/exports.h>

namespace get {

ZAN_API std::vector<std::string> calls();
ZAN_API void clear_calls();

}  // namespace get
