// The screens of the worldwide look-up tests: a stand-in for the GUI thread
// that builds the screens asking for a window without making one, the
// calling screen made ready for a look-up, and the "RFQ" screens it opens.
#pragma once
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <screen/keys.h>
#include <screen/list.h>
#include <screen/pws.h>
#include <screen/run.h>
#include <testkit/env.h>
#include <testkit/wait.h>
#include <win/kernel.h>
#include <zan/rfq.h>
#include <zan/spin.h>
#include "nucleus_exports.h"
#include "record_exports.h"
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

// The calling screen of a look-up: a record, field 1 of row 1 on a screen
// other than the documents', its directories answered by `list`.
inline void ready_calling_screen(PWS* p, screen::ListScript* list) {
  p->data_record = record::rec_new_buffer();
  p->field = 1;
  p->row = 1;
  std::strcpy(p->screen_name, "OTHER");
  screen::clear_opened_screens();
  screen::set_list_script(p, list);
}
inline void release_calling_screen(PWS* p) {
  screen::set_list_script(p, nullptr);
  nucleus::fremod(p->data_record);
  p->data_record = nullptr;
}

// The running RFQ screens, oldest first.
inline std::vector<PWS*> rfq_screens(GBL* g) {
  std::vector<PWS*> out;
  zan::SpinGuard lock(g->screen_lock, g);
  for (PWS* q = g->pws_list; q; q = q->next)
    if (std::strcmp(q->screen_name, zan::rfq::kScreen) == 0) out.insert(out.begin(), q);
  return out;
}
// The threads of this process.
inline size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}
// Waits until no more than `at_most` threads run: the screens' threads go
// on ending after the screens are unlisted, and must not meet the process's
// exit (its destructors, the leak check). ThreadSanitizer starts a thread of
// its own when it likes, so there it waits for nothing.
inline void wait_for_threads([[maybe_unused]] size_t at_most) {
#ifndef __SANITIZE_THREAD__
  EXPECT_TRUE(testkit::wait_until([&] { return thread_count() <= at_most; })) << thread_count() << " threads";
#endif
}
inline void close_rfq_screens(GBL* g) {
  for (PWS* q : rfq_screens(g)) screen::queue_key(q, 27, 0);
  // Sleep moves a fake clock on, so a screen still waiting for its window
  // gives up too.
  for (int ms = 0; screen::running_screens() > 0 && ms < 2 * int(screen::kWindowWaitMs); ++ms) win::Sleep(1);
  EXPECT_EQ(screen::running_screens(), 0);
}

}  // namespace worldtest
