// The names of trace ids 1 to 732.
#include <error/error.h>
#include <zan/trace_ids.h>

namespace error {
namespace {
// Answers a trace id with its text from an array filled once from the id list; ids beyond it or
// without a text give "UNKNOWN".
struct NameTable {
  const char* names[zan::kTraceIdMax + 1] = {};
  NameTable() {
#define TRACE_ID(number, ident, text) names[number] = text;
#include <zan/trace_ids.def>
#undef TRACE_ID
  }
};
const NameTable table;
}  // namespace

const char* trace_name(uint16_t id) {
  const char* n = id <= zan::kTraceIdMax ? table.names[id] : nullptr;
  return n ? n : "UNKNOWN";
}
}  // namespace error
