// A test whose current PWS takes keys: a keyboard state block and a wake
// event, as a running screen has them.
#pragma once
#include <cstdint>
#include <vector>
#include <testkit/env.h>
#include <win/sync.h>

namespace testkit {

class KeyQueueTest : public RuntimeTest {
 public:
  using Codes = std::vector<uint16_t>;

 protected:
  void SetUp() override {
    pws()->key_state = &state_;
    event_ = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
    pws()->run_event[0] = event_;
  }
  void TearDown() override {
    pws()->run_event[0] = nullptr;
    pws()->key_state = nullptr;
    win::CloseHandle(event_);
  }
  PWS* pws() { return env.pws(); }
  // True when the wake event was set since the last look (it resets).
  bool woken() { return win::WaitForSingleObject(event_, 0) == win::WAIT_OBJECT_0; }
  Codes queue() { return Codes(pws()->key_queue, pws()->key_queue + pws()->key_count); }
  Codes mods() { return Codes(pws()->key_queue_mods, pws()->key_queue_mods + pws()->key_count); }

  KEY_STATE state_{};
  win::HANDLE event_ = nullptr;
};

}  // namespace testkit
