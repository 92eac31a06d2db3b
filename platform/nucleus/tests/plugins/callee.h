// What the call fixtures share: a routine that writes the library and entry
// it runs under (from the thread's trace record) into the current PWS's
// ret_name, and a counter of calls.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>

namespace callee {
inline std::atomic<int32_t> bumped{0};

inline void note_as(const char* me) {
  zan::Trace t(zan::TraceId::INI);
  if (PWS* p = nucleus::current_pws())
    std::snprintf(p->ret_name, sizeof p->ret_name, "%s %u %u", me, t.record()->lib, t.record()->entry);
}
}  // namespace callee
