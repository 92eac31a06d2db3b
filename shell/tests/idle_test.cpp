// The idle thread and the thread trace. The idle thread's turns run on a
// clock whose 100 ms pauses on that thread wait for turns the test grants,
// so a test knows exactly how many turns passed.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "thread_records.h"
#include <menu/menu.h>
#include <nucleus/late.h>
#include <screen/run.h>
#include <testkit/dialogs.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/wait.h>
#include <win/dialogs.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/sync.h>
#include <zan/days.h>
#include <zan/messages.h>
#include "menu_exports.h"
#include "screen_exports.h"

namespace {

constexpr uint16_t kIdleThreadId = 250;

// A clock that moves only when told; the idle thread's 100 ms pauses wait
// for turns that the test grants. The idle thread is the one that first
// waits 2,000 ms. Never destroyed: the idle thread may still pause on it as
// the test ends.
class TurnClock final : public win::Clock {
 public:
  TurnClock() {
    const int64_t days = zan::days_from_civil(2026, 12, 17) - zan::days_from_civil(1970, 1, 1);
    epoch_ms_ = days * 86400000LL + 9 * 3600000LL;
  }
  uint64_t tick_ms() override { return ticks_.load(); }
  void advance(uint64_t ms) override {
    ticks_ += ms;
    epoch_ms_ += static_cast<int64_t>(ms);
  }
  void sleep_ms(win::DWORD ms) override {
    const uint32_t me = win::GetCurrentThreadId();
    if (ms == 2000) {
      std::lock_guard hold(lock_);
      if (!idle_thread_) idle_thread_ = me;
    }
    if (ms == 100 && me == idle_thread()) {
      std::unique_lock hold(lock_);
      waiting_ = true;
      cv_.notify_all();
      cv_.wait(hold, [&] { return granted_ > 0 || open_; });
      if (granted_ > 0) --granted_;
      waiting_ = false;
    }
    advance(ms);
    std::this_thread::yield();
  }
  void local_time(win::SYSTEMTIME* out) override { system_time(out); }
  void system_time(win::SYSTEMTIME* out) override {
    const int64_t ms = epoch_ms_.load();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm t{};
    gmtime_r(&secs, &t);
    *out = win::SYSTEMTIME{static_cast<win::WORD>(t.tm_year + 1900), static_cast<win::WORD>(t.tm_mon + 1),
                           static_cast<win::WORD>(t.tm_wday), static_cast<win::WORD>(t.tm_mday),
                           static_cast<win::WORD>(t.tm_hour), static_cast<win::WORD>(t.tm_min),
                           static_cast<win::WORD>(t.tm_sec), static_cast<win::WORD>(ms % 1000)};
  }

  void grant(int turns) {
    std::lock_guard hold(lock_);
    granted_ += turns;
    cv_.notify_all();
  }
  // True once every granted turn is taken and the idle thread waits for the
  // next one.
  bool settled() {
    return testkit::wait_until([&] {
      std::lock_guard hold(lock_);
      return granted_ == 0 && waiting_;
    });
  }
  // A new test: no idle thread known yet, no turn granted, and pauses wait
  // for turns again.
  void restart() {
    std::lock_guard hold(lock_);
    granted_ = 0;
    waiting_ = open_ = false;
    idle_thread_ = 0;
  }
  // Every pause passes from now on.
  void open() {
    std::lock_guard hold(lock_);
    open_ = true;
    cv_.notify_all();
  }
  uint32_t idle_thread() {
    std::lock_guard hold(lock_);
    return idle_thread_;
  }

 private:
  std::atomic<uint64_t> ticks_{1000};
  std::atomic<int64_t> epoch_ms_{0};
  std::mutex lock_;
  std::condition_variable cv_;
  int granted_ = 0;
  bool waiting_ = false, open_ = false;
  uint32_t idle_thread_ = 0;
};

// One per process, kept to the end; each test restarts it for the idle
// thread it starts.
TurnClock* turn_clock() {
  static TurnClock* const kept = new TurnClock;
  return kept;
}

class IdleTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    std::snprintf(g()->data_dir, sizeof g()->data_dir, "%s/", tmp.path().c_str());
    std::ofstream(tmp.file(menu::kMenuFile), std::ios::binary) << "[Sales]\nSales Orders = SALESORDER\n";
    menu::reset_state();
    clock->restart();
    win::set_clock(clock);
    gui = std::make_unique<testkit::GuiThread>(testkit::GuiThread::ShellStart{false, false, true});
    menu::menu_show();
    ASSERT_TRUE(clock->settled()) << "the idle thread waits for its first turn";
  }
  void TearDown() override {
    win::inject_key(win::VK_ESCAPE, false);
    clock->open();
    gui->stop();
    EXPECT_TRUE(testkit::wait_until([&] { return !registered(kIdleThreadId); })) << "the idle thread ends with the loop";
    win::set_clock(&env.clock());
  }
  GBL* g() { return env.gbl(); }
  bool registered(uint16_t id) { return shelltest::registered(g(), id); }
  // Turns with Esc held or not.
  void turns(int n, bool esc) {
    ASSERT_TRUE(win::inject_key(win::VK_ESCAPE, esc));
    clock->grant(n);
    ASSERT_TRUE(clock->settled());
  }
  size_t logged(const std::string& text) { return testkit::message_count(text); }

  TurnClock* clock = turn_clock();
  testkit::TempDir tmp;
  std::unique_ptr<testkit::GuiThread> gui;
};

const char* const kBegin = "************************ Begin Thread Trace ************************";
const char* const kEnd = "************************** End Thread Trace *************************";
const char* const kClosing = "Thread trace was written to error log.\rPress [ENTER] to exit Varno.";

TEST_F(IdleTest, EscHeldFiveSecondsAsksOnceAndNoGoesOn) {
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDNO, "write a thread trace");
  struct Case {
    int held;
    bool released_first;
    size_t questions;  // asked so far
  };
  // 4.9 seconds; 3 seconds, a turn without Esc, 4.9 seconds; 5 seconds.
  for (const Case c : {Case{49, true, 0}, Case{30, true, 0}, Case{49, true, 0}, Case{1, false, 1}}) {
    if (c.released_first) turns(1, false);
    turns(c.held, true);
    EXPECT_EQ(dialogs.shown().size(), c.questions) << c.held;
  }
  const auto shown = dialogs.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "Varno Thread Trace");
  EXPECT_EQ(shown[0].flags & (win::MB_TYPEMASK | win::MB_DEFMASK | win::MB_ICONMASK),
            win::MB_YESNO | win::MB_DEFBUTTON2 | win::MB_ICONWARNING);
  EXPECT_EQ(std::atomic_ref<int16_t>(g()->exit_state).load(), EXIT_NONE) << "No leaves the program running";
  EXPECT_EQ(logged(kBegin), 0u);
  EXPECT_FALSE(zan::load_word(g()->sys_flags) & SYS_TRACE_RUNNING);

  // While a trace runs, no other starts.
  zan::set_bits(g()->sys_flags, SYS_TRACE_RUNNING);
  turns(1, false);
  turns(60, true);
  EXPECT_EQ(dialogs.shown().size(), 1u);
}

TEST_F(IdleTest, YesLogsTheChangedRecordsForThreeSecondsAndExits) {
  testkit::Dialogs dialogs;
  dialogs.answer_message(win::IDYES, "Varno Thread Trace");
  // A thread's record the test changes while the trace runs.
  TRACE_REC worker{};
  worker.stack = worker.entries;
  worker.depth = 2;
  worker.entries[0] = 227;
  worker.step = 5;
  int slot = -1;
  for (int i = 0; i < kThreadSlots && slot < 0; ++i) {
    TRACE_REC* none = nullptr;
    if (std::atomic_ref<TRACE_REC*>(g()->threads[i]).compare_exchange_strong(none, &worker)) slot = i;
  }
  ASSERT_GE(slot, 0);
  const std::string line = "Thread Trace: ID=" + std::to_string(slot);

  ASSERT_TRUE(win::inject_key(win::VK_ESCAPE, true));
  clock->grant(50);
  ASSERT_TRUE(testkit::wait_until([&] { return dialogs.shown().size() == 1; }));
  ASSERT_TRUE(win::inject_key(win::VK_ESCAPE, false));
  ASSERT_TRUE(testkit::wait_until([&] { return logged(line) == 1; })) << "every record is new to the trace";
  EXPECT_EQ(logged(kBegin), 1u);
  EXPECT_TRUE(zan::load_word(g()->sys_flags) & SYS_TRACE_RUNNING);
  std::atomic_ref<uint16_t>(worker.step).store(6);
  ASSERT_TRUE(testkit::wait_until([&] { return logged(line) == 2; })) << "a changed record is logged again";
  clock->advance(3000);
  ASSERT_TRUE(testkit::wait_until(
      [&] { return std::atomic_ref<int16_t>(g()->exit_state).load() == EXIT_REQUESTED; }));
  EXPECT_EQ(logged(line), 2u) << "an unchanged record is not logged again";
  std::atomic_ref<TRACE_REC*>(g()->threads[slot]).store(nullptr);

  std::vector<late::Call> trace;
  for (const auto& m : testkit::late_calls("message"))
    if (m.args[1].find("Thread Trace") != std::string::npos || m.args[1] == kClosing) trace.push_back(m);
  ASSERT_GE(trace.size(), 5u);
  EXPECT_EQ(trace.front().args[1], kBegin);
  EXPECT_EQ(trace.front().args[0], std::to_string(zan::MSG_INFO | zan::MSG_NOTRACE));
  for (size_t i = 1; i + 2 < trace.size(); ++i) {
    EXPECT_EQ(trace[i].args[1].rfind("Thread Trace: ID=", 0), 0u) << trace[i].args[1];
    EXPECT_EQ(trace[i].args[0], std::to_string(zan::MSG_TRACE | zan::MSG_INFO));
  }
  EXPECT_EQ(trace[trace.size() - 2].args[1], kEnd);
  EXPECT_EQ(trace.back().args[1], kClosing);
  EXPECT_EQ(trace.back().args[0], std::to_string(zan::MSG_IMPORTANT | zan::MSG_NOTRACE));
  EXPECT_FALSE(zan::load_word(g()->sys_flags) & SYS_TRACE_RUNNING);
  EXPECT_EQ(std::atomic_ref<TRACE_REC*>(g()->trace_dump).load(), nullptr);
}

// Two screens with idle procedures; the second has them off.
std::atomic<PWS*> screen_a{nullptr}, screen_b{nullptr}, screen_c{nullptr};
std::atomic<int> runs_a{0}, runs_b{0};
std::atomic<uint32_t> thread_a{0};
std::atomic<bool> busy_seen{false};

TEST_F(IdleTest, AScreenWithIdleProceduresOffNeverRunsOne) {
  screen_a = screen_b = screen_c = nullptr;  // what an earlier run in this process saw
  runs_a = runs_b = 0;
  thread_a = 0;
  busy_seen = false;
  screen::ScreenDefinition a, b, c;
  a.on_open = [](PWS* p) { screen_a = p; };
  a.on_idle = [](PWS* p) {
    thread_a = win::GetCurrentThreadId();
    busy_seen = std::atomic_ref<int16_t>(p->key_state->idle_busy).load() == 1 &&
                (zan::load_word(p->flags[8]) & F8_IN_IDLE);
    ++runs_a;
  };
  b.on_open = [](PWS* p) {
    std::atomic_ref<int16_t>(p->key_state->idle_busy).store(-1);
    screen_b = p;
  };
  b.on_idle = [](PWS*) { ++runs_b; };
  // A third screen: the enumeration its window's place is found with lists
  // the first two for the idle thread.
  c.on_open = [](PWS* p) { screen_c = p; };
  screen::define_screen("IDLEA", a);
  screen::define_screen("IDLEB", b);
  screen::define_screen("IDLEC", c);
  screen::scrn_open(1, 0, 0, "IDLEB");
  screen::scrn_open(1, 0, 0, "IDLEA");
  ASSERT_TRUE(testkit::wait_until([&] { return screen_a.load() && screen_b.load(); }));
  screen::scrn_open(1, 0, 0, "IDLEC");
  ASSERT_TRUE(testkit::wait_until([&] { return screen_c.load() != nullptr; }));
  for (PWS* p : {screen_a.load(), screen_b.load()}) {
    ASSERT_TRUE(testkit::wait_until([&] { return std::atomic_ref<int16_t>(p->paint_state).load() == 0; }));
  }
  std::atomic_ref<int16_t>(g()->idle_all).store(1);
  for (int turn = 0; turn < 50 && runs_a.load() < 3; ++turn) turns(1, false);
  EXPECT_GE(runs_a.load(), 3);
  EXPECT_EQ(runs_b.load(), 0) << "idle_busy -1 keeps the idle procedure off";
  EXPECT_EQ(thread_a.load(), clock->idle_thread()) << "the idle procedure runs on the idle thread";
  EXPECT_TRUE(busy_seen.load()) << "idle_busy is 1 and F8_IN_IDLE is set while it runs";
  PWS* p = screen_a.load();
  EXPECT_EQ(std::atomic_ref<int16_t>(p->key_state->idle_busy).load(), 0);
  EXPECT_FALSE(zan::load_word(p->flags[8]) & F8_IN_IDLE);
  EXPECT_EQ(std::atomic_ref<uint32_t>(g()->idle_lock).load(), 0u) << "the idle lock is left released";

  // Without idle_all or PWS.idle_wanted nothing runs.
  std::atomic_ref<int16_t>(g()->idle_all).store(0);
  const int before = runs_a.load();
  turns(5, false);
  EXPECT_EQ(runs_a.load(), before);
  std::atomic_ref<int16_t>(p->idle_wanted).store(1);
  turns(5, false);
  EXPECT_GT(runs_a.load(), before);
}

}  // namespace
