// A stand-in error.so holding only errmsg and query, for the tests of the
// questions this library and the main program ask: each question takes the next scripted answer, typed
// into the answer buffer, and the question's text is noted. A question
// without an answer left ends the test program, which would otherwise ask
// for ever.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>
#include <zan/exports.h>

namespace fake {
namespace {
std::mutex lock;
std::deque<std::string> answers;
std::vector<std::string> asked;
}  // namespace

// Yes-or-no questions (flags of yesno and noyes) are answered by the first
// letter of the scripted text, "Y" or "N".
constexpr uint32_t kYesNoQuestion = 0x18000000;

uint64_t errmsg(uint32_t flags, const char* text, uint16_t, uint16_t, char* answer, const char*) {
  std::lock_guard hold(lock);
  asked.push_back(text ? text : "");
  if (answers.empty()) {
    std::fprintf(stderr, "question without a scripted answer: %s\n", text ? text : "");
    std::abort();
  }
  const std::string typed = answers.front();
  answers.pop_front();
  if ((flags & kYesNoQuestion) && !typed.empty()) return uint8_t(typed[0]);
  if (answer) std::memcpy(answer, typed.c_str(), typed.size() + 1);
  return 13;
}
char* query(uint32_t flags, char* text, uint16_t row, uint16_t column, char* answer, char* help) {
  errmsg(flags, text, row, column, answer, help);
  return answer;
}
void add_answer(const char* text) {
  std::lock_guard hold(lock);
  answers.push_back(text);
}
// The i-th question asked, null past the last.
const char* asked_text(uint32_t i) {
  std::lock_guard hold(lock);
  return i < asked.size() ? asked[i].c_str() : nullptr;
}
uint32_t answers_left() {
  std::lock_guard hold(lock);
  return uint32_t(answers.size());
}
void forget() {
  std::lock_guard hold(lock);
  answers.clear();
  asked.clear();
}
}  // namespace fake

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<uint64_t(uint32_t, const char*, uint16_t, uint16_t, char*, const char*)>(1, "errmsg", &fake::errmsg),
    zan::make_entry<char*(uint32_t, char*, uint16_t, uint16_t, char*, char*)>(4, "query", &fake::query),
    zan::make_entry<void(const char*)>(200, "add_answer", &fake::add_answer),
    zan::make_entry<const char*(uint32_t)>(201, "asked_text", &fake::asked_text),
    zan::make_entry<uint32_t()>(202, "answers_left", &fake::answers_left),
    zan::make_entry<void()>(203, "forget", &fake::forget),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable error_exports = {"error", 6, entries};
