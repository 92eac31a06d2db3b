// Waiting for a pick list's answer: list_wait_answer over a list without a
// window, a list whose window answers while the caller waits, and a PWS with
// no list at all.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <screen/list.h>
#include <testkit/env.h>
#include <win/input.h>
#include <win/message.h>
#include <win/window.h>

namespace {

// The pause handed to list_wait_answer: counts its calls, does what the test
// asks at the first one, then takes the thread's messages as the runtime's
// pause does (without its sleep). At kMostPauses it closes the list and
// marks an answer, so a wait that would not end fails the test instead of
// hanging it.
constexpr int kMostPauses = 1000;
int pauses = 0;
PWS* waiting = nullptr;
void (*at_first_pause)() = nullptr;

void pause(uint16_t) {
  if (++pauses == 1 && at_first_pause) at_first_pause();
  if (pauses == kMostPauses) {
    screen::ListView v;
    if (screen::list_view(waiting, &v)) win::PostMessageA(v.hwnd, win::WM_CLOSE, 0, 0);
    std::atomic_ref<uint16_t>(waiting->list_state).fetch_or(screen::LS_ANSWERED);
  }
  win::DispatchThreadMessages();
}

void press(int vk) {
  win::inject_key(vk, true);
  win::inject_key(vk, false);
}

class ListWaitTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    pauses = 0;
    at_first_pause = nullptr;
    waiting = p();
  }
  void TearDown() override {
    screen::set_list_script(p(), nullptr);
    screen::ListView v;
    if (screen::list_view(p(), &v)) {  // a list still open answers and goes
      win::PostMessageA(v.hwnd, win::WM_CLOSE, 0, 0);
      win::DispatchThreadMessages();
    }
    EXPECT_FALSE(screen::list_is_open(p()));
    waiting = nullptr;
  }
  PWS* p() { return env.pws(); }

  // A one-column pick list with rows 11, 12 and 13, completed.
  void fill() {
    p()->list_flags = screen::LF_PICK;
    p()->list_state = 0;
    p()->list_record_id = 0;
    p()->list_columns = 1;
    p()->list_titles = const_cast<char**>(kTitles);
    p()->list_widths[0] = 100;
    p()->list_kinds[0] = 0x12;
    ASSERT_EQ(screen::list_open(p()), 1);
    for (uint64_t id : {11, 12, 13}) {
      std::string cell = "row " + std::to_string(id);
      char* cells[] = {cell.data()};
      p()->list_cells = cells;
      p()->list_record_id = id;
      screen::list_add(p());
    }
    p()->list_cells = nullptr;
    p()->list_flags |= screen::LF_COMPLETE;
    p()->list_record_id = 0;
    screen::list_add(p());
    std::atomic_ref<uint16_t>(p()->list_state).fetch_or(screen::LS_FILLED);
  }

  static constexpr const char* kTitles[] = {"Name"};
};

TEST_F(ListWaitTest, AListAnsweredAlreadyGivesItsPickWithoutPausingAndClearsTheState) {
  screen::ListScript script;
  script.pick_id = 12;
  screen::set_list_script(p(), &script);
  ASSERT_NO_FATAL_FAILURE(fill());
  ASSERT_TRUE(p()->list_state & screen::LS_ANSWERED) << "a list without a window answers at its last call";

  EXPECT_EQ(screen::list_wait_answer(p(), pause), 12u);
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(p()->list_state, 0);
}

TEST_F(ListWaitTest, TheCallerWaitsWhileTheWindowIsOpenAndTakesTheRowPickedThere) {
  ASSERT_NO_FATAL_FAILURE(fill());
  ASSERT_TRUE(screen::list_is_open(p()));
  at_first_pause = [] {
    press(win::VK_DOWN);
    press(win::VK_RETURN);
  };

  EXPECT_EQ(screen::list_wait_answer(p(), pause), 12u);
  EXPECT_GE(pauses, 1) << "the answer came while the caller waited";
  EXPECT_LT(pauses, kMostPauses) << "the list had to be closed to end the wait";
  EXPECT_EQ(p()->list_state, 0);
  EXPECT_FALSE(screen::list_is_open(p())) << "the window is gone with its answer";
}

TEST_F(ListWaitTest, AWindowClosedWhileTheCallerWaitsGivesNothing) {
  ASSERT_NO_FATAL_FAILURE(fill());
  at_first_pause = [] {
    screen::ListView v;
    ASSERT_TRUE(screen::list_view(waiting, &v));
    win::PostMessageA(v.hwnd, win::WM_CLOSE, 0, 0);
  };

  EXPECT_EQ(screen::list_wait_answer(p(), pause), 0u);
  EXPECT_GE(pauses, 1);
  EXPECT_LT(pauses, kMostPauses);
  EXPECT_EQ(p()->list_state, 0);
}

TEST_F(ListWaitTest, WithoutAListNothingWillAnswerAndTheWaitEndsAtOnceWithNothing) {
  p()->list_record_id = 77;  // left from an earlier list: not an answer
  p()->list_state = screen::LS_FILLED;

  EXPECT_EQ(screen::list_wait_answer(p(), pause), 0u);
  EXPECT_EQ(pauses, 0) << "nothing would have answered";
  EXPECT_EQ(p()->list_state, 0);
}

}  // namespace
