// Keys and mouse on a screen window: injected input and the codes queued for
// the screen, on the shell's GUI thread.
#include <atomic>
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <screen/keys.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/wait.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/sync.h>
#include <win/window.h>
#include "nucleus_exports.h"
#include "screen_exports.h"

namespace {

// Wheel turns handled by the sync window: the marks settle() waits for.
std::atomic<int> marks{0};

// Runs on the GUI thread, which owns the window, while settle() reads the count from the test's
// thread; hence the atomic. A wheel message ends here with 0, because the default procedure would
// hand it on to the parent window.
win::LRESULT sync_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  if (m == win::WM_MOUSEWHEEL) {
    ++marks;
    return 0;
  }
  return win::DefWindowProcA(h, m, w, l);
}

using Input = std::function<void(win::HWND)>;

// The window argument is unused: injected keys carry no target and go to the window with the
// focus, which SetUp gives to the screen's window. In each pair true is a press and false a
// release.
void keys(win::HWND, std::initializer_list<std::pair<int, bool>> presses) {
  for (auto [vk, is_down] : presses) win::inject_key(vk, is_down);
}

// Ties one screen to a real window on the GUI thread. Tests inject input from their own thread,
// call settle() so that the GUI thread has dealt with it, and only then look at the queue, the
// screen or the key state.
class InputTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    screen = screen::scrn_new_pws(nullptr);
    screen->key_state = &state;
    // Auto-reset and initially unsignalled, so each successful wait uses up one wake.
    screen->run_event[0] = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
    // Windows are created on the GUI thread because a window's messages go to the thread that
    // created it, and SetFocus works only for windows of the calling thread's queue.
    gui.run([this] {
      win::WNDCLASSA wc{};
      wc.lpfnWndProc = sync_proc;
      wc.lpszClassName = "InputSync";
      win::RegisterClassA(&wc);
      sync = win::CreateWindowExA(0, "InputSync", "", win::WS_CHILD | win::WS_VISIBLE, 0, 0, 5, 5, gui.mdi_client(),
                                  nullptr, nullptr, nullptr);
      window = win::CreateWindowExA(0, "APP_WINDOW", "", win::WS_CHILD | win::WS_VISIBLE, 100, 100, 300, 200,
                                    gui.mdi_client(), nullptr, nullptr, nullptr);
      // The window and the screen point at each other before the focus is set, so the focus
      // messages already find the screen.
      win::SetWindowLongPtrA(window, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(screen));
      screen->hwnd = window;
      win::SetFocus(window);
    });
  }
  void TearDown() override {
    // The GUI thread must stop first: until then it may still signal the event or write through
    // the key state pointer. The key state is a member of this fixture, so the screen must not
    // keep its address.
    gui.stop();
    win::CloseHandle(screen->run_event[0]);
    screen->run_event[0] = nullptr;
    screen->key_state = nullptr;
  }

  // Waits until the GUI thread has handled every input injected so far and
  // the characters their key presses posted: a mark goes into the same input
  // queue behind them, and a thread takes posted messages before input.
  void settle() {
    // Read before the mark is injected; otherwise a mark handled at once would already be in the
    // count and the wait would never see it grow.
    const int before = marks.load();
    // The mark goes to the sync window, not the screen's, so waiting adds no wheel code to the
    // queue under test.
    ASSERT_TRUE(win::inject_mouse(sync, win::WM_MOUSEWHEEL, 0, 0, 0));
    ASSERT_TRUE(testkit::wait_until([&] { return marks.load() > before; }));
  }

  // Empties the queue as it reads, so each check sees only codes queued since the last one. The
  // count is tested first, so take_key is not called on an empty queue. Call it after settle().
  std::vector<uint16_t> queued() {
    std::vector<uint16_t> out;
    uint16_t code = 0, mods = 0;
    while (screen->key_count && screen::take_key(screen, &code, &mods, 0)) out.push_back(code);
    return out;
  }

  KEY_STATE state{};
  PWS* screen = nullptr;
  win::HWND window = nullptr, sync = nullptr;
  testkit::GuiThread gui;
};

TEST_F(InputTest, KeysBecomeCodes) {
  struct Case {
    std::string name;
    std::vector<std::pair<int, bool>> presses;
    std::vector<uint16_t> codes;
  };
  using win::VK_CONTROL, win::VK_SHIFT, win::VK_MENU;
  // Codes are listed in the order they are queued, and modifiers add none of their own: the eight
  // events of "Left, Shift+Delete, Insert" give just 300, 449 and 17. Each case releases the
  // modifiers it pressed, or they would change the keys of the next case.
  const Case cases[] = {
      {"Ctrl+Alt+keypad plus", {{VK_CONTROL, true}, {VK_MENU, true}, {win::VK_ADD, true}, {win::VK_ADD, false},
                                {VK_MENU, false}, {VK_CONTROL, false}}, {478}},
      {"Ctrl+Shift+F5", {{VK_CONTROL, true}, {VK_SHIFT, true}, {win::VK_F5, true}, {win::VK_F5, false},
                         {VK_SHIFT, false}, {VK_CONTROL, false}}, {379}},
      {"Shift-F10", {{VK_SHIFT, true}, {win::VK_F10, true}, {win::VK_F10, false}, {VK_SHIFT, false}}, {336}},
      {"Left, Shift+Delete, Insert", {{win::VK_LEFT, true}, {win::VK_LEFT, false}, {VK_SHIFT, true},
                                      {win::VK_DELETE, true}, {win::VK_DELETE, false}, {VK_SHIFT, false},
                                      {win::VK_INSERT, true}, {win::VK_INSERT, false}}, {300, 449, 17}},
      {"typed text and Enter", {{'A', true}, {'A', false}, {win::VK_RETURN, true}, {win::VK_RETURN, false}},
       {'a', 13}},
      {"Down held 30 times then released", {}, {}},
      {"Ctrl+F12 runs the leak test", {{VK_CONTROL, true}, {win::VK_F12, true}, {win::VK_F12, false},
                                       {VK_CONTROL, false}}, {}},
  };
  for (const Case& c : cases) {
    // This case is picked out by its name, so renaming it would inject nothing and still match its
    // empty code list.
    if (c.name.rfind("Down held", 0) == 0) {
      for (int i = 0; i < 30; ++i) win::inject_key(win::VK_DOWN, true);
      win::inject_key(win::VK_DOWN, false);
    } else {
      for (auto [vk, is_down] : c.presses) win::inject_key(vk, is_down);
    }
    settle();
    EXPECT_EQ(queued(), c.codes) << c.name;
  }
  // The last case expects no codes, so this state is what shows that Ctrl+F12 had an effect.
  EXPECT_EQ(env.gbl()->leak_test_state, 2) << "the leak test started";
}

TEST_F(InputTest, HomeUnderTheFlagAndTheKeyMap) {
  screen->flags[3] |= F3_HOME_AS_CTRL;
  keys(window, {{win::VK_HOME, true}, {win::VK_HOME, false}});
  settle();
  EXPECT_EQ(queued(), std::vector<uint16_t>{456});
  screen->flags[3] = 0;

  // Row 0 holds the code to replace and row 1 its replacement: F9 arrives as 313 instead of 319.
  // The key state still records the F9 press.
  env.gbl()->key_map[0][0] = 319;
  env.gbl()->key_map[1][0] = 313;
  keys(window, {{win::VK_F9, true}, {win::VK_F9, false}});
  settle();
  EXPECT_EQ(queued(), std::vector<uint16_t>{313});
  EXPECT_EQ(state.f9_pressed, 1);
}

TEST_F(InputTest, TheQueueHoldsTwentyAndWakesForEach) {
  int wakes = 0;
  for (int i = 0; i < 25; ++i) {
    keys(window, {{'1', true}, {'1', false}});
    // Settling after each press keeps the wakes apart; several signals on an auto-reset event
    // before a wait would count as one.
    settle();
    if (win::WaitForSingleObject(screen->run_event[0], 0) == win::WAIT_OBJECT_0) ++wakes;
  }
  EXPECT_EQ(wakes, 25);
  // All 25 presses woke the screen, yet five of their codes are not in the queue: a full queue
  // does not stop the signal.
  EXPECT_EQ(queued().size(), 20u);
}

TEST_F(InputTest, WheelTurnsCoalesce) {
  win::inject_mouse(window, win::WM_MOUSEWHEEL, 10, 10, 120);
  win::inject_mouse(window, win::WM_MOUSEWHEEL, 10, 10, 120);
  settle();
  // Two turns the same way leave one code. Reading it here also empties the queue, so the 530
  // expected below comes from the third turn alone.
  EXPECT_EQ(queued(), std::vector<uint16_t>{530});
  win::inject_mouse(window, win::WM_MOUSEWHEEL, 10, 10, 120);
  win::inject_mouse(window, win::WM_MOUSEWHEEL, 10, 10, -120);
  settle();
  EXPECT_EQ(queued(), (std::vector<uint16_t>{530, 531}));
}

TEST_F(InputTest, LeftClicksFollowTheClickState) {
  // With the state at 1 the first press and release queue nothing and bring it back to 0; the
  // second pair then gives 501 and 504.
  screen->click_state = 1;
  win::inject_mouse(window, win::WM_LBUTTONDOWN, 20, 30);
  win::inject_mouse(window, win::WM_LBUTTONUP, 20, 30);
  settle();
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(screen->click_state, 0);
  win::inject_mouse(window, win::WM_LBUTTONDOWN, 40, 50);
  win::inject_mouse(window, win::WM_LBUTTONUP, 40, 50);
  settle();
  EXPECT_EQ(queued(), (std::vector<uint16_t>{501, 504}));
  // Index 0 is x and index 1 is y, stored as injected, without the window's own offset of 100.
  EXPECT_EQ(screen->down_pos[0], 40);
  EXPECT_EQ(screen->up_pos[1], 50);
}

TEST_F(InputTest, HeldF2IsPurgedAndPushedAgain) {
  for (int i = 0; i < 5; ++i) win::inject_key(win::VK_F2, true);
  settle();
  const std::vector<uint16_t> got = queued();
  // Four queued, then on the fifth purged and pushed four times (one entry,
  // as the keyboard library keeps a repeated push), then queued once more.
  EXPECT_EQ(got, (std::vector<uint16_t>{312, 312}));
  // Checked while F2 is still down; the release follows only afterwards.
  EXPECT_EQ(state.f2_held, 1);
  win::inject_key(win::VK_F2, false);
  settle();
}

TEST_F(InputTest, RedirectedKeysLandOnTheOtherScreen) {
  PWS* other = screen::scrn_new_pws(nullptr);
  KEY_STATE other_state{};
  std::atomic_ref<KEY_STATE*>(other->key_state).store(&other_state);
  screen->key_redirect = other;
  keys(window, {{win::VK_ESCAPE, true}, {win::VK_ESCAPE, false}, {'B', true}, {'B', false}});
  settle();
  // Only Esc moves to the other screen. The redirection is cleared by then, so the B that follows
  // stays here.
  EXPECT_EQ(queued(), std::vector<uint16_t>{'b'}) << "the redirection is one shot";
  uint16_t code = 0;
  ASSERT_TRUE(screen::take_key(other, &code, nullptr, 0));
  EXPECT_EQ(code, 27);
  EXPECT_EQ(screen->key_redirect, nullptr);
  // The other screen is not destroyed here and its key state is a local, so the pointer is cleared
  // before the local goes out of scope.
  std::atomic_ref<KEY_STATE*>(other->key_state).store(nullptr);
}

TEST_F(InputTest, ARunningDeadlineDropsKeys) {
  screen->run_deadline = 0xFFFFFFFF;  // far ahead
  keys(window, {{'C', true}, {'C', false}});
  settle();
  EXPECT_TRUE(queued().empty());
  screen->run_deadline = 1;  // reached long ago: cleared, the key goes through
  keys(window, {{'D', true}, {'D', false}});
  settle();
  // Only 'd' comes out: the C pressed before the deadline was dropped, not held back until it
  // passed.
  EXPECT_EQ(queued(), std::vector<uint16_t>{'d'});
  EXPECT_EQ(screen->run_deadline, 0u);
}

TEST_F(InputTest, CtrlCMarksACopyRequest) {
  keys(window, {{win::VK_CONTROL, true}, {'C', true}, {'C', false}, {win::VK_CONTROL, false}});
  settle();
  EXPECT_EQ(screen->copy_request, 1);
  // Ctrl with a letter gives its place in the alphabet as a character, so C gives 3.
  EXPECT_EQ(queued(), std::vector<uint16_t>{3}) << "only its character is queued";
}

TEST_F(InputTest, ACtrlReleaseEndsTheNumericEntry) {
  // Entry mode on: 187, acknowledged, and the pending value stays.
  state.entry_mode = 1;
  state.pending_value = 42;
  state.pending_set = 1;
  keys(window, {{win::VK_CONTROL, true}, {win::VK_CONTROL, false}});
  settle();
  EXPECT_EQ(queued(), std::vector<uint16_t>{187});
  EXPECT_EQ(state.entry_mode_ack, 1);
  EXPECT_EQ(state.pending_value, 42);

  // Entry mode off: the pending value, its module and its flag go.
  state.entry_mode = 0;
  MMD* kept = nucleus::getmod(64);
  ASSERT_NE(kept, nullptr);
  // The screen takes over the module: the Ctrl release frees it, so the test does not. The handle
  // stays readable afterwards, with a null block.
  screen->entry_mod = kept;
  keys(window, {{win::VK_CONTROL, true}, {win::VK_CONTROL, false}});
  settle();
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(state.pending_value, 0);
  EXPECT_EQ(state.pending_set, 0);
  EXPECT_EQ(screen->entry_mod, nullptr);
  EXPECT_EQ(kept->block, nullptr) << "the module was freed";

  // Without a module only the value and the flag go.
  state.pending_value = 7;
  state.pending_set = 1;
  keys(window, {{win::VK_CONTROL, true}, {win::VK_CONTROL, false}});
  settle();
  EXPECT_EQ(state.pending_value, 0);
  EXPECT_EQ(state.pending_set, 0);
}

TEST_F(InputTest, NoKeyStateQueuesNothing) {
  // Stored atomically because the GUI thread is running and may read the pointer at the same time.
  std::atomic_ref<KEY_STATE*>(screen->key_state).store(nullptr);
  keys(window, {{'E', true}, {'E', false}});
  win::inject_mouse(window, win::WM_LBUTTONDOWN, 5, 5);
  settle();
  EXPECT_EQ(screen->key_count, 0);
  std::atomic_ref<KEY_STATE*>(screen->key_state).store(&state);
}

}  // namespace
