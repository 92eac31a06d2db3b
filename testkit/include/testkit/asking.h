// The screen "ASKING", whose own thread runs the work a test hands it: the
// test queues kAsk and the screen's thread runs the work, which may wait
// there (a message box, a question) for the keys the test gives it.
//
//   testkit::AskingScreen asking;
//   PWS* p = asking.open(definition);
//   asking.ask([&](PWS*) { answer = error::yesno(...); });
//   ... keys for the box ...
//   EXPECT_TRUE(asking.wait_done());
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <screen/run.h>

namespace testkit {

class AskingScreen {
 public:
  static constexpr uint16_t kAsk = 'q';
  using Work = std::function<void(PWS*)>;

  // Defines the screen with `d`'s prompts (its open and key handlers are
  // this class's) and opens it; null when it did not open in time.
  PWS* open(screen::ScreenDefinition d);
  // Hands `work` to the screen's thread and queues kAsk; false when the key
  // could not be queued.
  bool ask(Work work);
  // The work has returned.
  bool done() const { return state().done.load(); }
  bool wait_done() const;
  PWS* pws() const { return pws_; }
  // Esc to the work when it is still waiting, then Esc to the screen; waits
  // until no screen runs (false when one still does).
  bool close();

 private:
  struct State {
    std::mutex m;
    Work work;
    PWS* pws = nullptr;
    std::atomic<bool> done{false};
  };
  // Handlers are plain functions: the one screen's state is the program's.
  static State& state();
  static void on_open(PWS* p);
  static void on_key(PWS* p);

  PWS* pws_ = nullptr;
  bool asked_ = false;
};

}  // namespace testkit
