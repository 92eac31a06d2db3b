// A stand-in error.so for the seed tests: message boxes and messages are
// recorded in the late-import call log as the fallbacks record them, and
// noyes answers what the test set (no until set) and counts the questions.
#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <zan/exports.h>

namespace standin {
namespace {
std::atomic<uint8_t> answer{0};
std::atomic<uint32_t> asked{0};

void log(uint16_t ordinal, const char* name, std::vector<std::string> args) {
  late::record_call(late::Call{"error", ordinal, name, std::move(args)});
}
}  // namespace

uint64_t errmsg(uint32_t flags, const char* s, uint16_t, uint16_t, char*, const char*) {
  log(1, "errmsg", {std::to_string(flags), late::logged_text(s)});
  return 0;
}

uint8_t noyes(uint32_t flags, char* s, uint16_t, uint16_t) {
  asked.fetch_add(1);
  log(3, "noyes", {std::to_string(flags), late::logged_text(s)});
  return answer.load();
}

int16_t message(uint32_t flags, const char* s) {
  log(9, "message", {std::to_string(flags), late::logged_text(s)});
  return 0;
}

void set_answer(uint8_t a) { answer.store(a); }
uint32_t questions() { return asked.load(); }
}  // namespace standin

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<uint64_t(uint32_t, const char*, uint16_t, uint16_t, char*, const char*)>(1, "errmsg",
                                                                                           &standin::errmsg),
    zan::make_entry<uint8_t(uint32_t, char*, uint16_t, uint16_t)>(3, "noyes", &standin::noyes),
    zan::make_entry<int16_t(uint32_t, const char*)>(9, "message", &standin::message),
    zan::make_entry<void(uint8_t)>(200, "set_answer", &standin::set_answer),
    zan::make_entry<uint32_t()>(201, "questions", &standin::questions),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable error_exports = {"error", uint32_t(std::size(entries)), entries};
