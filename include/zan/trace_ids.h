// Trace ids: every routine pushes its own on entry.
#pragma once
#include <cstdint>

namespace zan {
enum class TraceId : uint16_t {
#define TRACE_ID(number, ident, text) ident = number,
#include <zan/trace_ids.def>
#undef TRACE_ID
};
constexpr uint16_t kTraceIdMax = 732;
}  // namespace zan
