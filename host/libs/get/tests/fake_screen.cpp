// A stand-in screen.so: scrn_open as the look-up library expects it. It keeps
// the last request for the test to read.
#include <cstdio>
#include <zan/exports.h>

namespace {
char last[200];

void scrn_open(uint32_t flags, uint16_t child, uint16_t zero, const char* name) {
  std::snprintf(last, sizeof last, "%u,%u,%u,%s", flags, child, zero, name ? name : "(null)");
}

const zan::ExportEntry entries[] = {
    zan::make_entry<void(uint32_t, uint16_t, uint16_t, const char*)>(2, "scrn_open", &scrn_open),
};
}  // namespace

extern "C" ZAN_API const char* fake_screen_last() { return last; }
extern "C" ZAN_API const zan::ExportTable screen_exports = {"screen", 1, entries};
