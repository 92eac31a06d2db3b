// The main program's cross-thread window calls, the caret change, keeping
// drawing off screens, detaching a freed PWS and the two spin locks.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/late.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/wait.h>
#include <win/gdi.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/mdi.h>
#include <win/window.h>
#include "screen_exports.h"
#include "zantor_exports.h"

namespace {

// Sends and posts messages to windows whose procedure logs what reaches it, then checks that log
// along with return values and the words in PWS and GBL. Probe windows are made on the GUI thread
// through gui.run, and their procedure appends to one vector that other threads read, so each
// access holds its mutex. SetUp empties the vector and registers the window class before a test
// body runs. Where a test must see another thread held up, it counts pauses on the fake clock
// instead of trusting real time.
struct Received {
  win::UINT msg;
  win::WPARAM wparam;
  win::LPARAM lparam;
};
std::mutex received_lock;
std::vector<Received> received;

// WM_USER is 0x400, so this is 0x407. It fits in sixteen bits, and 0x10000 | kProbe narrows back
// to it.
constexpr win::UINT kProbe = win::WM_USER + 7;

win::LRESULT probe_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  // WM_COMMAND is logged too because one test sends 0x10111, which narrows to 0x111. The result 42
  // shows a sender that its answer came from this procedure.
  if (m == kProbe || m == win::WM_COMMAND) {
    std::lock_guard lock(received_lock);
    received.push_back({m, w, l});
    return 42;
  }
  return win::DefWindowProcA(h, m, w, l);
}

// Returns a copy made under the lock, so a test can read it while the GUI thread still appends.
std::vector<Received> taken() {
  std::lock_guard lock(received_lock);
  return received;
}

class CallsTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    {
      // The inner scope drops the lock before gui.run, since probe_proc takes the same lock on the
      // GUI thread.
      std::lock_guard lock(received_lock);
      received.clear();
    }
    gui.run([this] {
      win::WNDCLASSA wc{};
      wc.lpfnWndProc = probe_proc;
      wc.lpszClassName = "CallsProbe";
      win::RegisterClassA(&wc);
    });
  }

  // A probe window on the GUI thread, a child of the MDI client at x, y.
  win::HWND probe(PWS* user, int x = 0, int y = 0, int w = 40, int h = 30) {
    win::HWND made = nullptr;
    gui.run([&] {
      made = win::CreateWindowExA(0, "CallsProbe", "", win::WS_CHILD | win::WS_VISIBLE, x, y, w, h,
                                  gui.mdi_client(), nullptr, nullptr, nullptr);
      // The user data is set after creation, so messages handled inside CreateWindowExA still find
      // it null. The detaching test reads this slot back.
      win::SetWindowLongPtrA(made, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(user));
    });
    return made;
  }

  testkit::GuiThread gui;
};

TEST_F(CallsTest, NoPwsSendsNothing) {
  win::HWND h = probe(nullptr);
  // With this, the argument, the window's user data and the selection all lack a PWS.
  screen::scrn_select_pws(nullptr);
  EXPECT_EQ(zantor::send_message(h, nullptr, kProbe, 1, 2), 0);
  EXPECT_EQ(zantor::post_message(h, nullptr, kProbe, 1, 2), 0);
  // A round trip through the GUI thread gives a wrongly posted message a chance to arrive before
  // the log is checked.
  gui.run([] {});
  EXPECT_TRUE(taken().empty());
}

TEST_F(CallsTest, MessageAndWordGoOnAsSixteenBits) {
  PWS* p = env.pws();
  win::HWND h = probe(p);
  // Only the low sixteen bits of the message and of wparam survive: 0x10111 becomes 0x111 and
  // 0x30005 becomes 5. The lparam, 99, passes unchanged.
  EXPECT_EQ(zantor::send_message(h, nullptr, 0x10111, 0x30005, 99), 42);
  auto got = taken();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].msg, 0x0111u);
  EXPECT_EQ(got[0].wparam, 5u);
  EXPECT_EQ(got[0].lparam, 99);
}

TEST_F(CallsTest, OwnerGivesUpItsOwnWait) {
  PWS* p = env.pws();
  win::HWND h = probe(p);
  p->input_wait = 1;
  // The waiting thread is the caller itself, so holding the send until the wait ends would block
  // forever. The send clears input_wait and goes on.
  p->input_thread = win::GetCurrentThreadId();
  EXPECT_EQ(zantor::send_message(h, p, kProbe, 3, 0), 42);
  EXPECT_EQ(p->input_wait, 0u);
  EXPECT_EQ(taken().size(), 1u);
}

TEST_F(CallsTest, AnotherThreadWaitsWhileTheOwnerWaits) {
  PWS* p = env.pws();
  win::HWND h = probe(p);
  std::atomic_ref<uint32_t>(p->input_thread).store(win::GetCurrentThreadId());
  std::atomic_ref<uint32_t>(p->input_wait).store(1);
  // Read before the sender starts, so none of its pauses is missed.
  const uint64_t slept = env.clock().slept_ms();
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    testkit::ThreadTrace trace;
    zantor::send_message(h, p, kProbe, 4, 0);
    sent = true;
  });
  // Fifty pauses of the sender (the fake clock counts them) and still nothing.
  ASSERT_TRUE(testkit::wait_until([&] { return env.clock().slept_ms() >= slept + 50; }));
  EXPECT_FALSE(sent.load());
  EXPECT_TRUE(taken().empty());
  // Clearing input_wait is what lets the sender go on; the message must then arrive exactly once.
  std::atomic_ref<uint32_t>(p->input_wait).store(0);
  ASSERT_TRUE(testkit::wait_until([&] { return sent.load(); }));
  sender.join();
  EXPECT_EQ(taken().size(), 1u);
}

TEST_F(CallsTest, PostNeverWaits) {
  PWS* p = env.pws();
  win::HWND h = probe(p);
  std::atomic_ref<uint32_t>(p->input_thread).store(12345);
  // A wait owned by some other thread holds up a send, but the post must return 1 at once.
  std::atomic_ref<uint32_t>(p->input_wait).store(1);
  EXPECT_EQ(zantor::post_message(h, p, kProbe, 0x10006, 5), 1);
  // A post returns before the window procedure has run, so the log is polled. The wparam 0x10006
  // arrives as 6.
  ASSERT_TRUE(testkit::wait_until([] { return !taken().empty(); }));
  EXPECT_EQ(taken()[0].wparam, 6u);
  std::atomic_ref<uint32_t>(p->input_wait).store(0);
}

// The GUI thread is itself the sender here and is held by input_wait. The releaser ends that wait
// once caret_pending drops to 0, so the waiting thread has to make the caret change itself. If it
// never does, wait_until gives up, the wait is released anyway and the checks below fail instead
// of the test hanging.
TEST_F(CallsTest, GuiThreadServesCaretChangesWhileItWaits) {
  GBL* g = env.gbl();
  PWS* p = env.pws();
  win::HWND h = probe(p);
  p->hwnd = h;
  p->caret_height = 12;
  p->caret_pos[0] = 7;
  p->caret_pos[1] = 9;
  std::atomic_ref<uint32_t>(p->input_thread).store(12345);
  std::atomic_ref<uint32_t>(p->input_wait).store(1);
  g->caret_visible = 1;
  g->caret_pws = p;
  // Stored last, so a thread that sees the pending word set also finds the PWS and visibility in
  // place.
  std::atomic_ref<int16_t>(g->caret_pending).store(1);
  std::thread releaser([&] {
    testkit::wait_until([&] { return std::atomic_ref<int16_t>(g->caret_pending).load() == 0; });
    std::atomic_ref<uint32_t>(p->input_wait).store(0);
  });
  win::CaretInfo caret{};
  bool on = false;
  gui.run([&] {
    zantor::send_message(h, p, kProbe, 0, 0);
    on = win::caret_on(h, &caret);
  });
  releaser.join();
  EXPECT_TRUE(on);
  EXPECT_EQ(caret.pos.x, 7);
  EXPECT_EQ(caret.pos.y, 9);
  EXPECT_EQ(std::atomic_ref<int16_t>(g->caret_shown).load(), 1);
  EXPECT_EQ(std::atomic_ref<PWS*>(g->caret_pws).load(), nullptr);
}

TEST_F(CallsTest, CaretAlreadyInPlaceOnlyClearsThePendingWord) {
  GBL* g = env.gbl();
  PWS* p = env.pws();
  win::HWND h = probe(p);
  p->hwnd = h;
  p->caret_height = 12;
  p->caret_pos[0] = 3;
  p->caret_pos[1] = 4;
  bool first = false, second = true;
  gui.run([&] {
    g->caret_visible = 1;
    g->caret_pws = p;
    g->caret_pending = 1;
    zantor::change_caret();
    win::CaretInfo c{};
    first = win::caret_on(h, &c) && c.visible;
    // Hides the caret without telling the program, whose own record still says it is shown. If the
    // second change showed it again, second would come out true.
    win::HideCaret(h);
    g->caret_pws = p;
    g->caret_pending = 1;
    zantor::change_caret();  // same place, same visibility: nothing shown again
    second = win::caret_on(h, &c) && c.visible;
  });
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(g->caret_pending, 0);
  EXPECT_EQ(g->caret_pws, nullptr);
}

// The excluded area is left, top, width and height: here 10, 20, 30 and 40,
// so x runs 10 to 40 and y 20 to 60; read as right and bottom it would end at
// 30 and 40.
TEST_F(CallsTest, CaretStrictlyInsideTheExcludedAreaRemovesTheDrawingClip) {
  struct Case {
    const char* name;
    int16_t x, y;
    bool removed;
  };
  // Each edge case keeps the other coordinate inside, so a single comparison decides it: at (40,
  // 30), y lies between 20 and 60 and only x = 40 rules the point out.
  const Case cases[] = {
      {"inside, near the top left", 12, 22, true},
      {"inside, beyond the width and height as right and bottom", 35, 50, true},
      {"inside, just short of the right and bottom", 39, 59, true},
      {"on the left edge", 10, 30, false},
      {"on the top edge", 20, 20, false},
      {"on the right edge", 40, 30, false},
      {"on the bottom edge", 20, 60, false},
      {"right of it", 45, 30, false},
      {"below it", 20, 65, false},
  };
  GBL* g = env.gbl();
  PWS* p = env.pws();
  win::HWND h = probe(p);
  p->hwnd = h;
  p->caret_height = 12;
  p->excluded_area_on = 1;
  p->excluded_area[0] = 10;
  p->excluded_area[1] = 20;
  p->excluded_area[2] = 30;
  p->excluded_area[3] = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // GetClipRgn gives 1 for a clip, 0 for none and -1 on error, so starting at -1 fails either
    // expectation if the call is not reached.
    int clipped = -1;
    gui.run([&] {
      win::HDC dc = win::CreateCompatibleDC(nullptr);
      win::HRGN clip = win::CreateRectRgn(0, 0, 5, 5);
      // The DC keeps its own copy of the region, so clip stays ours to delete.
      win::SelectClipRgn(dc, clip);
      p->draw_dc = dc;
      p->caret_pos[0] = c.x;
      p->caret_pos[1] = c.y;
      g->caret_visible = 1;
      g->caret_shown = 0;  // a change to make, wherever the caret was
      g->caret_pws = p;
      g->caret_pending = 1;
      zantor::change_caret();
      win::HRGN now = win::CreateRectRgn(0, 0, 0, 0);
      clipped = win::GetClipRgn(dc, now);
      win::DeleteObject(now);
      win::DeleteObject(clip);
      win::DeleteDC(dc);
      // The PWS outlives this DC and must not keep a deleted handle.
      p->draw_dc = nullptr;
    });
    EXPECT_EQ(g->caret_shown, 1) << "the caret was changed";
    EXPECT_EQ(clipped, c.removed ? 0 : 1);
  }
}

TEST_F(CallsTest, NoCaretChangeWhileExiting) {
  GBL* g = env.gbl();
  PWS* p = env.pws();
  p->caret_height = 12;
  // On the GUI thread, as the shell does: its main loop reads these words too.
  gui.run([&] {
    std::atomic_ref<int16_t>(g->exit_state).store(EXIT_REQUESTED);
    std::atomic_ref<int16_t>(g->caret_visible).store(1);
    std::atomic_ref<PWS*>(g->caret_pws).store(p);
    std::atomic_ref<int16_t>(g->caret_pending).store(1);
    zantor::change_caret();
  });
  EXPECT_EQ(std::atomic_ref<int16_t>(g->caret_pending).load(), 0);
  // A change that is carried out sets caret_pws to null. Here it keeps p while the pending word is
  // cleared, so the request was dropped, not served.
  EXPECT_EQ(std::atomic_ref<PWS*>(g->caret_pws).load(), p);
  EXPECT_EQ(std::atomic_ref<int16_t>(g->caret_shown).load(), 0);
}

TEST_F(CallsTest, FreedPwsLeavesItsWindows) {
  PWS other{};
  PWS* p = env.pws();
  win::HWND a = probe(p), b = probe(&other), c = probe(p);
  zantor::delete_PWS_from_window(p, 0);
  auto user = [](win::HWND h) { return win::GetWindowLongPtrA(h, win::GWLP_USERDATA); };
  EXPECT_EQ(user(a), 0);
  EXPECT_EQ(user(b), reinterpret_cast<win::LONG_PTR>(&other));
  EXPECT_EQ(user(c), 0);

  // Without a rescan the latest enumeration is walked: a window made since
  // is not in it.
  win::HWND d = probe(&other);
  zantor::delete_PWS_from_window(&other, 1);
  EXPECT_EQ(user(b), 0);
  EXPECT_EQ(user(d), reinterpret_cast<win::LONG_PTR>(&other));
  // A fresh enumeration finds d. It also leaves no window pointing at other, which is a local that
  // ends with the test.
  zantor::delete_PWS_from_window(&other, 0);
  EXPECT_EQ(user(d), 0);
}

TEST_F(CallsTest, ProtectedScreensAreNotPaintedOver) {
  GBL* g = env.gbl();
  ASSERT_TRUE(g->base_screen);
  probe(nullptr, 20, 30, 40, 25);  // a screen at 20,30 .. 60,55 of the client
  const win::COLORREF red = win::RGB(255, 0, 0);
  win::COLORREF inside = 0, outside = 0, edge = 0;
  gui.run([&] {
    // The second base window as the frame's paint leaves it with no screen open.
    win::MoveWindow(g->base_screen2, 0, 0, 1, 1, win::FALSE);
    win::HDC screen_dc = win::GetDC(g->base_screen);
    win::HDC dc = win::CreateCompatibleDC(screen_dc);
    // Made from the screen's DC because a new memory DC holds a monochrome bitmap, and a bitmap
    // compatible with that would lose the red.
    win::HBITMAP bm = win::CreateCompatibleBitmap(screen_dc, 100, 100);
    win::HGDIOBJ old = win::SelectObject(dc, bm);
    win::RECT all{0, 0, 100, 100};
    win::FillRect(dc, &all, static_cast<win::HBRUSH>(win::GetStockObject(win::WHITE_BRUSH)));
    zantor::protect_screens(dc);
    win::HBRUSH brush = win::CreateSolidBrush(red);
    win::FillRect(dc, &all, brush);
    // The clip has to go before the pixels are read, as GetPixel returns an error colour outside
    // it.
    win::SelectClipRgn(dc, nullptr);
    inside = win::GetPixel(dc, 30, 40);
    // The screen spans x 20 to 60 and y 30 to 55 with the far ends excluded, so (59, 54) is its
    // last pixel.
    edge = win::GetPixel(dc, 59, 54);
    outside = win::GetPixel(dc, 10, 80);
    win::DeleteObject(brush);
    // A bitmap cannot be deleted properly while it is selected, so the old one goes back first.
    win::SelectObject(dc, old);
    win::DeleteObject(bm);
    win::DeleteDC(dc);
    win::ReleaseDC(g->base_screen, screen_dc);
  });
  EXPECT_EQ(inside, win::RGB(255, 255, 255));
  EXPECT_EQ(edge, win::RGB(255, 255, 255));
  EXPECT_EQ(outside, red);
}

TEST_F(CallsTest, SpinLocksTakeAndRelease) {
  GBL* g = env.gbl();
  // Returns the lock word already taken, with its low bit set. The holder releases it by storing
  // 0.
  uint32_t* word = zantor::idle_lock();
  EXPECT_EQ(word, &g->idle_lock);
  EXPECT_EQ(*word & 1, 1u);
  std::atomic<bool> taken_too{false};
  std::thread other([&] {
    testkit::ThreadTrace trace;
    zantor::idle_lock();
    taken_too = true;
    zantor::lock_thread_pool(1);
    zantor::lock_thread_pool(0);
  });
  const uint64_t slept = env.clock().slept_ms();
  ASSERT_TRUE(testkit::wait_until([&] { return env.clock().slept_ms() >= slept + 20; }));
  EXPECT_FALSE(taken_too.load());
  std::atomic_ref<uint32_t>(*word).store(0);
  ASSERT_TRUE(testkit::wait_until([&] { return taken_too.load(); }));
  other.join();
  // The other thread ended still holding the idle lock. Nothing ties the word to its taker, so
  // this thread can release it.
  std::atomic_ref<uint32_t>(*word).store(0);
}

TEST_F(CallsTest, DialogProceduresAnswerOk) {
  EXPECT_EQ(zantor::AboutDlgProc(nullptr, win::WM_INITDIALOG, 0, 0), 1);
  EXPECT_EQ(zantor::LoginProc(nullptr, win::WM_COMMAND, 2, 0), 0);
  // Carries 1, the value of IDOK, in a message other than WM_COMMAND, so the answer must depend on
  // the message too.
  EXPECT_EQ(zantor::LoginProc(nullptr, win::WM_PAINT, 1, 0), 0);
}

TEST_F(CallsTest, NucleusLateImportsReachTheProgram) {
  late::set_intercept(false);
  late::reset();
  // Empties the record so that the later check covers only calls made by this test.
  late::clear_recorded();
  PWS* p = env.pws();
  win::HWND h = probe(p);
  EXPECT_STREQ(late::get_current_version(), zantor::get_current_version());
  EXPECT_EQ(late::send_message(h, p, 0x10000 | kProbe, 8, 0), 42);
  EXPECT_TRUE(late::recorded().empty()) << "no call went to a fallback";
  ASSERT_EQ(taken().size(), 1u);
  EXPECT_EQ(taken()[0].wparam, 8u);
  late::set_intercept(true);
}

}  // namespace
