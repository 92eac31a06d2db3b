// A stand-in error.so for the seed tests: message boxes and messages are
// recorded in the late-import call log as the fallbacks record them, and
// noyes answers what the test set (no until set).
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <zan/exports.h>

namespace standin {
namespace {
std::atomic<uint8_t> answer{0};

std::string text(const char* s) { return s ? s : "(null)"; }

void log(uint16_t ordinal, const char* name, std::vector<std::string> args) {
  late::record_call(late::Call{"error", ordinal, name, std::move(args)});
}
}  // namespace

uint64_t errmsg(uint32_t flags, const char* s, uint16_t, uint16_t, char*, const char*) {
  log(1, "errmsg", {std::to_string(flags), text(s)});
  return 0;
}

uint8_t noyes(uint32_t flags, const char* s, uint16_t, uint16_t) {
  log(3, "noyes", {std::to_string(flags), text(s)});
  return answer.load();
}

int16_t message(uint32_t flags, const char* s) {
  log(9, "message", {std::to_string(flags), text(s)});
  return 0;
}

void set_noyes(uint8_t a) { answer.store(a); }
}  // namespace standin

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<uint64_t(uint32_t, const char*, uint16_t, uint16_t, char*, const char*)>(1, "errmsg",
                                                                                           &standin::errmsg),
    zan::make_entry<uint8_t(uint32_t, const char*, uint16_t, uint16_t)>(3, "noyes", &standin::noyes),
    zan::make_entry<int16_t(uint32_t, const char*)>(9, "message", &standin::message),
    zan::make_entry<void(uint8_t)>(200, "set_noyes", &standin::set_noyes),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable error_exports = {"error", 4, entries};
