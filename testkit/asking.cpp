/*
 * Runs a test's callback on another screen's thread. The test stores the callback in a static
 * state and queues a key; the key handler runs it, then sets a flag the test polls. That state is
 * shared by every instance, so only one such screen works at a time.
 */
#include <testkit/asking.h>

#include <screen/keys.h>
#include <testkit/wait.h>
#include <zan/keys.h>
#include "screen_exports.h"

namespace testkit {

AskingScreen::State& AskingScreen::state() {
  static State s;
  return s;
}

void AskingScreen::on_open(PWS* p) {
  std::lock_guard lock(state().m);
  state().pws = p;
}

void AskingScreen::on_key(PWS* p) {
  if (p->command != kAsk) return;
  Work work;
  {
    // Copied out so the mutex is free while the work runs, which may wait long for keys.
    std::lock_guard lock(state().m);
    work = state().work;
  }
  if (work) work(p);
  state().done = true;
}

PWS* AskingScreen::open(screen::ScreenDefinition d) {
  {
    std::lock_guard lock(state().m);
    state().work = nullptr;
    state().pws = nullptr;
  }
  state().done = false;
  d.on_open = on_open;
  d.on_key = on_key;
  screen::define_screen("ASKING", d);
  screen::scrn_open(1, 0, 0, "ASKING");
  wait_until([] {
    std::lock_guard lock(state().m);
    return state().pws != nullptr;
  });
  std::lock_guard lock(state().m);
  return pws_ = state().pws;
}

bool AskingScreen::ask(Work work) {
  {
    std::lock_guard lock(state().m);
    state().work = std::move(work);
  }
  // Reset before the key is queued: later, it could erase the flag of work already finished.
  state().done = false;
  asked_ = true;
  return screen::queue_key(pws_, kAsk, 0);
}

bool AskingScreen::wait_done() const {
  return wait_until([] { return state().done.load(); });
}

bool AskingScreen::close() {
  if (pws_ && asked_ && !done()) {
    screen::queue_key(pws_, zan::kEsc, 0);  // the box or question still up goes first
    wait_done();
  }
  if (pws_) screen::queue_key(pws_, zan::kEsc, 0);
  pws_ = nullptr;
  return wait_until([] { return screen::running_screens() == 0; });
}

}  // namespace testkit
