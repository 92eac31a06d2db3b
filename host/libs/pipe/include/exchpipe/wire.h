// What the pipe library and the pipe host share: the exchange settings of
// the company's settings file, and frames read and written on non-blocking
// sockets under a deadline on the host tick count.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <zan/exchange.h>
#include <zan/exports.h>

namespace exchpipe {

constexpr uint64_t kWaitMs = 10000;  // every wait of the exchange gives up after this
constexpr uint32_t kTextMax = 99;    // a kind-3 text, its NUL not counted

// A company setting ("" when unset), at most 1,023 characters.
ZAN_API std::string setting(const char* key);
// A socket named in a setting: an absolute path as it is, else a name in the
// data directory ("" for an empty name).
ZAN_API std::string socket_path(const std::string& name);
// "EXCHANGE ID" as a number; 0 when unset or not a decimal number.
ZAN_API uint64_t company_id();

// The tick count at which a wait begun now gives up.
ZAN_API uint64_t deadline_from_now();
// Reads or writes exactly n bytes; false at the deadline, at the end of the
// stream or on an error.
ZAN_API bool read_full(int fd, void* out, size_t n, uint64_t deadline);
ZAN_API bool write_full(int fd, const void* data, size_t n, uint64_t deadline);
// A header and its data as one frame.
ZAN_API bool send_frame(int fd, const zan::exchange::FrameHeader& h, const void* data, uint64_t deadline);

}  // namespace exchpipe
