// The print lines of KTX runs, kept by the debugger's stand-in in the order
// they came, for tests to read.
#pragma once
#include <string>
#include <vector>
#include <zan/exports.h>

namespace debug {

ZAN_API std::vector<std::string> transcript();
ZAN_API void clear_transcript();
// dbg_close calls since the last clear.
ZAN_API int close_count();

}  // namespace debug
