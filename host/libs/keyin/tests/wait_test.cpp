// A running screen waiting for keys inside keyin still carries out the
// display requests that other threads queue for it.
#include <atomic>
#include <gtest/gtest.h>
#include <keyin/box.h>
#include <screen/keys.h>
#include <screen/run.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/wait.h>
#include <win/gdi.h>
#include <win/input.h>
#include "keyin_exports.h"
#include "screen_exports.h"

namespace {

constexpr win::COLORREF kBackground = win::RGB(236, 233, 216);
constexpr uint16_t kWaitForKey = 'G';   // on_key waits in inp_get_key
constexpr uint16_t kAnswerLine = 'E';   // on_key runs an answer line
const uint32_t kStyle[2] = {win::RGB(255, 255, 225), win::RGB(0, 0, 0)};

// Set from on_open and read by the test's own thread, so this and the two values below are atomic.
std::atomic<PWS*> opened{nullptr};
std::atomic<bool> in_keyin{false};
std::atomic<int> got{-1};  // what the wait inside keyin returned

void on_open(PWS* p) { opened = p; }

void on_key(PWS* p) {
  if (p->command == kWaitForKey) {
    in_keyin = true;
    got = keyin::inp_get_key();
  } else if (p->command == kAnswerLine) {
    char answer[20] = {};
    INP_BOX box{};
    box.x = 10;
    box.y = 300;
    box.width = 300;
    box.height = 24;
    box.style = kStyle;
    box.text = "Name: ~";
    box.answer = answer;
    // One byte short of the array, 19 of 20, so the zeroed last byte stays free for the
    // terminator.
    box.answer_max = sizeof answer - 1;
    keyin::inp_prepare_box(&box);
    in_keyin = true;
    got = keyin::inp_edit_box(&box);
  }
}

class KeyinWaitTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    opened = nullptr;
    screen::ScreenDefinition d;
    d.prompts = {{"A", "Order", 200, 40, 120, "1042"}};
    d.on_open = on_open;
    d.on_key = on_key;
    screen::define_screen("WAITS", d);
  }
  // Runs before the gui member is destroyed, so the screen must be gone by then.
  void TearDown() override {
    EXPECT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; }));
  }
  testkit::GuiThread gui;
};

TEST_F(KeyinWaitTest, RedrawAskedByAnotherThreadIsCarriedOutWhileTheScreenWaitsForAKey) {
  screen::scrn_open(1, 0, 0, "WAITS");
  ASSERT_TRUE(testkit::wait_until([] { return opened.load() != nullptr; }));
  PWS* p = opened;
  // Both rounds use one open screen, so in_keyin and got are reset before the key is queued; the
  // 13 left by the first round would otherwise pass for the second round's answer.
  for (uint16_t how : {kWaitForKey, kAnswerLine}) {
    SCOPED_TRACE(how == kWaitForKey ? "inp_get_key" : "inp_edit_box");
    in_keyin = false;
    got = -1;
    ASSERT_TRUE(screen::queue_key(p, how, 0));
    // in_keyin is set just before the call into keyin, so input_wait must also read 1 to show that
    // the wait has begun.
    ASSERT_TRUE(testkit::wait_until([&] {
      return in_keyin.load() && std::atomic_ref<uint32_t>(p->input_wait).load() == 1;
    }));

    // Spoil the back buffer, then ask for a redraw from this thread.
    win::RECT spoil{0, 0, 400, 80};
    win::FillRect(p->mem_dc, &spoil, static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH)));
    screen::scrn_redraw(p);
    EXPECT_TRUE(testkit::wait_until([&] { return screen::scrn_pending(p) == 0; }))
        << "the redraw waits while the screen waits for a key";
    // The point (10, 10) lies inside the black rectangle of 400 by 80, so it has the background
    // colour again only if the redraw repainted it.
    EXPECT_EQ(win::GetPixel(p->mem_dc, 10, 10), kBackground);
    EXPECT_EQ(got.load(), -1) << "the wait went on";

    ASSERT_TRUE(screen::queue_key(p, 13, 0));
    ASSERT_TRUE(testkit::wait_until([] { return got.load() != -1; }));
    EXPECT_EQ(got.load(), 13);
  }
  // on_key ignores 27, so this key starts no new wait; TearDown then waits for the screen to end.
  screen::queue_key(p, 27, 0);
}

}  // namespace
