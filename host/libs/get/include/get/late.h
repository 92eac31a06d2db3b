// Calls from the look-up library into the screen library's running part,
// which lands after it. Each target is resolved at first use from
// "screen.so" beside this library (its table "screen_exports"), by the
// entry's name and signature, since the screen library has not fixed its
// ordinals for them yet. While the target is missing, or while intercepted,
// the call goes to a fallback that records it and reports "not done".
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <zan/exports.h>

namespace get::late {

// scrn_open(flags, child, 0, name): true when the screen library took it.
bool scrn_open(uint32_t flags, uint16_t child, uint16_t zero, const char* name);

struct Call {
  std::string name;
  std::vector<std::string> args;  // numbers in decimal
};

ZAN_API std::vector<Call> recorded();
ZAN_API void clear_recorded();
// While on, every call goes to its fallback, resolved or not.
ZAN_API void set_intercept(bool on);
// Looks for screen.so in `dir` (null: beside this library) from the next
// resolution on; reset() forgets the resolutions.
ZAN_API void set_library_dir(const char* dir);
ZAN_API void reset();

}  // namespace get::late
