// The print lines of KTX runs, kept by the debugger's stand-in in the order
// they came, and its other calls, for tests to read.
#pragma once
#include <string>
#include <vector>
#include <zan/exports.h>

namespace debug {

// The last 10,000 print lines, oldest first.
ZAN_API std::vector<std::string> transcript();
ZAN_API void clear_transcript();
// Called with every print line as it comes, after it is kept, on the thread
// that prints (outside the transcript's lock); null: none. Returns the
// previous one. For a tool that shows a run's output as it goes.
using PrintSink = void (*)(const char* line);
ZAN_API PrintSink set_print_sink(PrintSink sink);
// dbg_close calls since the last clear.
ZAN_API int close_count();
// The lines runs stopped at (dbg_line) and the conditions that came true
// (dbg_watch_hit) since the last clear.
ZAN_API std::vector<uint32_t> stopped_lines();
ZAN_API std::vector<uint16_t> watch_hits();

}  // namespace debug
