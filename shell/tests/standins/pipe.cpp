// A stand-in pipe library for the exchange thread's tests: each pipe_connect
// and each pipe_keepalive puts the next state of its plan into
// GBL.pipe_state (0, giving up, once the plan is used up); every call is
// noted with the tick count it came at.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include <win/kernel.h>
#include <zan/exports.h>
#include <zan/records.h>
#include "globals_exports.h"

namespace standin {
namespace {
std::mutex lock;
std::deque<int16_t> connects, keepalives;
std::vector<std::string> calls;
std::string copy;

void note(const std::string& call) {
  std::lock_guard hold(lock);
  calls.push_back(call + " " + std::to_string(win::GetTickCount64()));
}

void next_state(std::deque<int16_t>& plan) {
  int16_t state = 0;
  {
    std::lock_guard hold(lock);
    if (!plan.empty()) {
      state = plan.front();
      plan.pop_front();
    }
  }
  std::atomic_ref<int16_t>(globals::gbl_get()->pipe_state).store(state);
}

std::deque<int16_t> parse(const char* text) {
  std::deque<int16_t> out;
  std::stringstream in(text ? text : "");
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(static_cast<int16_t>(std::stoi(item)));
  return out;
}
}  // namespace

void pipe_connect(const char* text) {
  note("pipe_connect \"" + std::string(text ? text : "(null)") + "\"");
  next_state(connects);
}
void pipe_keepalive() {
  note("pipe_keepalive");
  next_state(keepalives);
}
void pipe_disconnect() { note("pipe_disconnect"); }

// The states the connections and the keep-alives give, comma-separated.
void pipe_plan(const char* connect_states, const char* keepalive_states) {
  std::lock_guard hold(lock);
  connects = parse(connect_states);
  keepalives = parse(keepalive_states);
  calls.clear();
}
// The calls so far, one a line: the name, its argument, the tick count.
const char* pipe_calls() {
  std::lock_guard hold(lock);
  copy.clear();
  for (const std::string& c : calls) copy += c + "\n";
  return copy.c_str();
}
}  // namespace standin

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<void(const char*)>(200, "pipe_connect", &standin::pipe_connect),
    zan::make_entry<void()>(202, "pipe_keepalive", &standin::pipe_keepalive),
    zan::make_entry<void()>(203, "pipe_disconnect", &standin::pipe_disconnect),
    zan::make_entry<void(const char*, const char*)>(210, "pipe_plan", &standin::pipe_plan),
    zan::make_entry<const char*()>(211, "pipe_calls", &standin::pipe_calls),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable pipe_exports = {"pipe", 5, entries};
