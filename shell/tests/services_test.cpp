// The service threads that start on request: the exchange thread, the
// printer-setup thread and the two pipe-server threads, over stand-ins of
// the pipe library, the pipe host and the printer library. The exchange and
// the pipe servers start once per process, and the stand-ins count for the
// process: every test forgets both as it starts.
#include <atomic>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>
#include "thread_records.h"
#include <nucleus/late.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/standin.h>
#include <testkit/wait.h>
#include <win/kernel.h>
#include <win/menu.h>
#include <win/sync.h>
#include <win/window.h>
#include <zan/messages.h>
#include <zantor/shell.h>
#include "screen_exports.h"

namespace {

struct Call {
  std::string name;
  uint64_t tick;
};

class ServicesTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    zantor::reset_service_threads();
    for (auto [library, ordinal] : {std::pair{"pipehost", 212}, std::pair{"printers", 217}})
      if (auto* reset = standins.routine<void()>(library, uint16_t(ordinal))) reset();
  }
  // Runs before the members are destroyed, so the GUI thread is still alive and a service thread
  // left over shows as a surplus in the count.
  void TearDown() override {
    EXPECT_TRUE(testkit::wait_until([&] { return threads_back(); })) << "a service thread outlived its test";
  }
  GBL* g() { return env.gbl(); }
  uint32_t flags() { return zan::load_word(g()->sys_flags); }
  // Only sets the bit; nothing starts until the frame procedure handles a message, see
  // frame_message().
  void request(uint32_t bit) { zan::set_bits(g()->sys_flags, bit); }
  // A message for the shell's frame procedure (the test's own tasks do not
  // reach it).
  void frame_message() {
    ASSERT_TRUE(gui.run([&] { win::SendMessageA(gui.frame(), win::WM_NULL, 0, 0); }));
  }
  void pick(win::UINT id) {
    ASSERT_TRUE(win::pick_menu_item(gui.frame(), id));
    // The empty task gives the GUI thread a turn after the pick. Without it a wait on
    // threads_back() could succeed merely because no thread had started yet.
    ASSERT_TRUE(gui.run([] {}));
  }
  // True once only the threads there were at the start still run.
  bool threads_back() { return win::live_threads().size() == threads_at_start; }
  std::vector<Call> pipe_calls() {
    std::vector<Call> out;
    std::stringstream in(calls_text());
    for (std::string line; std::getline(in, line);) {
      // The tick follows the last blank, since a call's argument brings a blank of its own: the
      // line `pipe_connect "" 1000` gives the name `pipe_connect ""` and the tick 1000.
      const size_t blank = line.rfind(' ');
      out.push_back(Call{line.substr(0, blank), std::stoull(line.substr(blank + 1))});
    }
    return out;
  }
  // The record of a thread whose first trace id is `id` in GBL.threads.
  bool registered(uint16_t id) { return shelltest::registered(g(), id); }

  testkit::StandIns standins{SHELL_STANDIN_DIR};
  testkit::GuiThread gui;
  // Must stay declared after gui, so that the count is taken with the GUI thread already built.
  const size_t threads_at_start = win::live_threads().size();
  void (*plan)(const char*, const char*) = standins.routine<void(const char*, const char*)>("pipe", 210);
  const char* (*calls_text)() = standins.routine<const char*()>("pipe", 211);
};

TEST_F(ServicesTest, ExchangeThatGivesUpEndsAndCannotStartAgain) {
  plan("0", "");
  request(SYS_START_EXCHANGE);
  frame_message();
  EXPECT_FALSE(flags() & SYS_START_EXCHANGE) << "the request is served and cleared";
  // Both conditions are needed: the thread count alone also matches before the thread starts, and
  // the call alone is noted while the thread still runs.
  ASSERT_TRUE(testkit::wait_until([&] { return !pipe_calls().empty() && threads_back(); }));
  const auto calls = pipe_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "pipe_connect \"\"");
  EXPECT_EQ(std::atomic_ref<int16_t>(g()->pipe_state).load(), 0);
  EXPECT_FALSE(registered(251)) << "the thread's trace record is removed";

  pick(278);
  ASSERT_TRUE(testkit::wait_until([&] { return threads_back(); }));
  EXPECT_EQ(pipe_calls().size(), 1u) << "command 278 after the end does nothing";
}

TEST_F(ServicesTest, KeepAliveEveryFiveMinutesAndANewTryAfterThirtySeconds) {
  // Connected; the keep-alive fails; the new connection fails; the try after
  // it is refused for good.
  plan("1,2,0", "2");
  // The first connection gives state 1. The keep-alive five minutes later gives 2, so the exchange
  // disconnects and connects again at once. That gives 2 as well, and the try 30 seconds later
  // gives 0, which ends the thread.
  pick(278);
  ASSERT_TRUE(testkit::wait_until([&] { return pipe_calls().size() == 5 && threads_back(); }));
  const auto calls = pipe_calls();
  const std::vector<std::string> names = {"pipe_connect \"\"", "pipe_keepalive", "pipe_disconnect",
                                          "pipe_connect \"\"", "pipe_connect \"\""};
  // Milliseconds since the first call: 300000 is five minutes, and 330000 adds the 30 seconds
  // before the last try.
  const std::vector<uint64_t> after = {0, 300000, 300000, 300000, 330000};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].name, names[i]) << i;
    EXPECT_EQ(calls[i].tick - calls[0].tick, after[i]) << calls[i].name;
  }
  EXPECT_EQ(std::atomic_ref<int16_t>(g()->pipe_state).load(), 0);
}

TEST_F(ServicesTest, KeepAlivesGoOnWhileConnected) {
  // Two keep-alives answer 1 and the connection stays. The third answers 3, which leads to a
  // disconnect and a new connection just as 2 does, and that connection's 0 ends the thread: six
  // calls in all.
  plan("1,0", "1,1,3");
  pick(278);
  ASSERT_TRUE(testkit::wait_until([&] { return pipe_calls().size() == 6 && threads_back(); }));
  const auto calls = pipe_calls();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(calls[i].name, "pipe_keepalive");
    EXPECT_EQ(calls[i].tick - calls[0].tick, 300000u * i);
  }
  EXPECT_EQ(calls[4].name, "pipe_disconnect");
  EXPECT_EQ(calls[5].name, "pipe_connect \"\"");
}

TEST_F(ServicesTest, StopBitKeepsTheExchangeFromConnecting) {
  plan("1", "");
  request(SYS_EXCHANGE_STOP);
  pick(278);
  ASSERT_TRUE(testkit::wait_until([&] { return threads_back(); }));
  EXPECT_TRUE(pipe_calls().empty());
  EXPECT_EQ(std::atomic_ref<int16_t>(g()->pipe_state).load(), -1);
}

TEST_F(ServicesTest, OneStartRequestPerMessageAndEachPipeServerOnce) {
  auto* runs = standins.routine<uint32_t(uint16_t)>("pipehost", 210);
  auto* param = standins.routine<uint64_t()>("pipehost", 211);
  plan("0", "");
  // Within one task of the GUI thread no other message comes between.
  constexpr uint32_t kAll = SYS_START_PIPE_SERVER1 | SYS_START_PIPE_SERVER2 | SYS_START_EXCHANGE;
  uint32_t left[3] = {};
  ASSERT_TRUE(gui.run([&] {
    request(kAll);
    // Each message may serve one request only, so the three values left shrink by one bit at a
    // time.
    for (uint32_t& after : left) {
      win::SendMessageA(gui.frame(), win::WM_NULL, 0, 0);
      after = flags() & kAll;
    }
  }));
  EXPECT_EQ(left[0], SYS_START_PIPE_SERVER2 | SYS_START_EXCHANGE) << "the first pipe server first";
  EXPECT_EQ(left[1], SYS_START_EXCHANGE) << "then the second";
  EXPECT_EQ(left[2], 0u) << "then the exchange";
  ASSERT_TRUE(testkit::wait_until([&] { return runs(0) == 1 && runs(1) == 1; }));
  EXPECT_EQ(param(), 0u);
  ASSERT_TRUE(testkit::wait_until([&] { return pipe_calls().size() == 1 && threads_back(); }));

  // Command 287 has no menu item.
  ASSERT_TRUE(gui.run([&] { win::SendMessageA(gui.frame(), win::WM_COMMAND, 287, 0); }));
  // The first server was asked for again by command, the second is by its bit: neither way may
  // start a second run.
  request(SYS_START_PIPE_SERVER2);
  frame_message();
  ASSERT_TRUE(testkit::wait_until([&] { return threads_back(); }));
  EXPECT_EQ(runs(0), 1u) << "the first pipe server runs once per process";
  EXPECT_EQ(runs(1), 1u) << "the second pipe server runs once per process";
}

TEST_F(ServicesTest, PrinterSetupCallsPtrSetupOnceAndReturnsItsRecord) {
  auto* calls = standins.routine<uint32_t()>("printers", 210);
  // The frame's PWS, which the setup works on.
  PWS frame_pws{};
  ASSERT_TRUE(gui.run([&] {
    win::SetWindowLongPtrA(gui.frame(), win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(&frame_pws));
  }));
  pick(103);
  // ptr_setup raises its count last, so everything else it noted is there once the count is 1.
  ASSERT_TRUE(testkit::wait_until([&] { return calls() == 1 && threads_back(); }));
  // frame_pws is a local that the GUI thread would outlive, so both the window and that thread's
  // current PWS must let go of it before the test returns.
  ASSERT_TRUE(gui.run([&] {
    win::SetWindowLongPtrA(gui.frame(), win::GWLP_USERDATA, 0);
    screen::scrn_select_pws(nullptr);
  }));
  EXPECT_EQ(standins.routine<uint32_t()>("printers", 211)(), 1u) << "ptr_setup with 1";
  EXPECT_EQ(standins.routine<PWS*()>("printers", 216)(), &frame_pws) << "the frame's PWS is current on the thread";
  EXPECT_EQ(standins.routine<uint16_t()>("printers", 213)(), 519);
  EXPECT_EQ(standins.routine<uint64_t()>("printers", 214)(), sizeof(TRACE_REC)) << "the record is on GBL.heap";
  const int32_t slot = standins.routine<int32_t()>("printers", 212)();
  // Stops the test at -1, the value for no slot found, because the next line uses it as an index.
  ASSERT_GE(slot, 0) << "the record was registered";
  EXPECT_EQ(std::atomic_ref<TRACE_REC*>(g()->threads[slot]).load(), nullptr);
  EXPECT_EQ(testkit::message_count("HeapFree memory error."), 0u);
  EXPECT_EQ(calls(), 1u);
}

TEST_F(ServicesTest, ARecordThatCannotGoBackToTheHeapIsReported) {
  auto* calls = standins.routine<uint32_t()>("printers", 210);
  auto* swap = standins.routine<win::HANDLE(uint16_t)>("printers", 215);
  // Arms the swap before the start: ptr_setup then replaces GBL.heap while the thread's record
  // still belongs to the old heap, so freeing the record at the thread's end fails.
  swap(1);
  pick(103);
  ASSERT_TRUE(testkit::wait_until([&] { return calls() == 1 && threads_back(); }));
  win::HANDLE made = g()->heap;
  g()->heap = swap(0);
  win::HeapDestroy(made);
  const auto shown = testkit::late_calls("message");
  ASSERT_EQ(testkit::message_count("HeapFree memory error."), 1u);
  for (const auto& m : shown)
    if (m.args[1] == "HeapFree memory error.") {
      EXPECT_EQ(m.args[0], std::to_string(zan::MSG_IMPORTANT));
    }
}

}  // namespace
