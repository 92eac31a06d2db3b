// A stand-in error.so for the seed tests: noyes answers what the test set
// (no until then) and counts the questions. Messages are not carried: their
// late imports keep going to the fallback that records them.
#include <atomic>
#include <cstdint>
#include <iterator>
#include <zan/exports.h>

namespace standin {
namespace {
std::atomic<uint8_t> answer{0};
std::atomic<uint32_t> asked{0};
}  // namespace

uint8_t noyes(uint32_t, char*, uint16_t, uint16_t) {
  asked.fetch_add(1);
  return answer.load();
}
void set_answer(uint8_t a) { answer.store(a); }
uint32_t questions() { return asked.load(); }
}  // namespace standin

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<uint8_t(uint32_t, char*, uint16_t, uint16_t)>(3, "noyes", &standin::noyes),
    zan::make_entry<void(uint8_t)>(200, "set_answer", &standin::set_answer),
    zan::make_entry<uint32_t()>(201, "questions", &standin::questions),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable error_exports = {"error", uint32_t(std::size(entries)), entries};
