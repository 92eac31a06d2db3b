// Counts of the engine's system calls on database files (see io_counts).
#pragma once
#include <atomic>
#include <cstdint>

namespace store::io {

enum Call { kPread, kPwrite, kFcntl, kFstat, kCalls };

extern std::atomic<uint64_t> calls[kCalls];

inline void count(Call c) { calls[c].fetch_add(1, std::memory_order_relaxed); }

}  // namespace store::io
