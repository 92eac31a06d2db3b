// The print lines of KTX runs, kept by the debugger's stand-in in the order
// they came, and its other calls, for tests to read.
#pragma once
#include <string>
#include <vector>
#include <zan/exports.h>

namespace debug {

ZAN_API std::vector<std::string> transcript();
ZAN_API void clear_transcript();
// dbg_close calls since the last clear.
ZAN_API int close_count();
// The lines runs stopped at (dbg_line) and the conditions that came true
// (dbg_watch_hit) since the last clear.
ZAN_API std::vector<uint32_t> stopped_lines();
ZAN_API std::vector<uint16_t> watch_hits();

}  // namespace debug
