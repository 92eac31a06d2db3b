// A stand-in for the GUI thread in tests: builds the screens that ask for a
// window, without making one.
#pragma once
#include <atomic>
#include <chrono>
#include <thread>
#include <screen/pws.h>
#include <testkit/env.h>
#include <zan/spin.h>
#include "screen_exports.h"

namespace worldtest {

// Builds the screens that ask for a window as the GUI thread would, without
// making one: the screen stands, draws nothing and takes keys.
class WindowAnswerer {
 public:
  explicit WindowAnswerer(GBL* g) : g_(g), thread_([this] { run(); }) {}
  ~WindowAnswerer() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    testkit::ThreadTrace trace;
    while (!stop_) {
      PWS* p = nullptr;
      {
        zan::SpinGuard lock(g_->screen_lock, g_);
        if (g_->pending_cmd == APPCMD_CREATE_WINDOW) {
          p = g_->pending_pws;
          g_->pending_cmd = 0;
          g_->pending_pws = nullptr;
        }
      }
      if (!p) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      screen::scrn_select_pws(p);
      screen::scrn_build(nullptr);
      screen::scrn_select_pws(nullptr);
    }
  }
  GBL* g_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace worldtest
