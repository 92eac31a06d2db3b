// Late imports: calls from the runtime to routines of libraries above it or
// built after it. Each is resolved by library and ordinal at its first use
// (the library "<name>.so" beside the kernel, its table "<name>_exports", the
// entry's signature checked). While the target does not exist the call goes
// to a fallback that records it, so tests can read what was called.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <win/types.h>
#include <zan/exports.h>
#include <zan/records.h>

namespace late {

ZAN_API int16_t message(uint32_t flags, const char* text);                         // error 9
ZAN_API void msg_window(char* text, int16_t row, int16_t column, uint16_t seconds);  // error 7
ZAN_API int32_t exception_trap(uint32_t code, void* info);                         // error 18
ZAN_API void outprobe(const char* text);                                           // nucleus 15
ZAN_API void bpt(uint16_t n);                                                      // nucleus 2
ZAN_API void pause_ms(uint16_t milliseconds);                                      // nucleus 16
ZAN_API int16_t rec_unlock(uint16_t database, uint32_t key_low, uint32_t key_high);  // record 43
ZAN_API int64_t send_message(win::HWND window, PWS* pws, uint32_t msg, uint32_t wparam,
                             int64_t lparam);                                      // zantor 5
ZAN_API const char* get_current_version();                                         // zantor 6
ZAN_API uint16_t zan_date();                                                       // ledgerkit 18

// A call that went to its fallback.
struct Call {
  std::string library;
  uint16_t ordinal;
  std::string name;
  std::vector<std::string> args;  // each argument as text (numbers in decimal)
};

// The recorded calls, oldest first (the most recent 10,000 are kept).
ZAN_API std::vector<Call> recorded();
ZAN_API void clear_recorded();

// While on, every late import goes to its fallback, resolved or not: tests
// observe the runtime's calls without the libraries above it acting on them.
ZAN_API void set_intercept(bool on);

// Forgets every resolution, so the next calls resolve again.
ZAN_API void reset();

// Looks for the libraries in `dir` instead of beside the kernel (null: beside
// the kernel again). Takes effect with the next reset.
ZAN_API void set_library_dir(const char* dir);

}  // namespace late
