// Screen windows on the shell's GUI thread: their place and size, cascading,
// docking beside the menu tree, minimising and restoring, the window
// commands of screen threads and the close request.
#include <algorithm>
#include <chrono>
#include <thread>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <menu/menu.h>
#include <nucleus/late.h>
#include <screen/run.h>
#include <storehub/calls.h>
#include <win/gdi.h>
#include <win/message.h>
#include <win/treeview.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/wait.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/menu.h>
#include <win/window.h>
#include "menu_exports.h"
#include "screen_exports.h"
#include "zantor_exports.h"

namespace {

// Codes for WM_COMMAND, sent as wParam to a screen or to base_screen2 in the same way as the
// APPCMD_ names.
constexpr uint16_t kDock = 203, kCaret = 204, kHidden = 205, kSetCursor = 207, kFocusTree = 209,
                   kMinimize = 210, kRestoreOnly = 211, kDestroyCaret = 212, kSmallSize = 265;
// The style bits of a framed window: caption, system menu, sizing frame, minimise and maximise
// boxes. Docking removes them all and restoring brings them back.
constexpr uint32_t kOverlapped = 0x00CF0000;

// A place and a size that gtest can compare in one step. All fields default to 0, so a Box built
// from x and y alone compares only the place.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Box&) const = default;
};
// Lets gtest print both boxes when a comparison fails.
std::ostream& operator<<(std::ostream& o, const Box& b) {
  return o << "(" << b.x << ", " << b.y << ", " << b.w << " x " << b.h << ")";
}
// A PWS word the GUI thread may be writing.
template <class T>
T now(T& word) {
  // An atomic load, so the read does not race with a write on another thread. It takes the word by
  // reference because the load must be made on the original and not on a copy.
  return std::atomic_ref<T>(word).load();
}
// The outer rectangle, frame included, in coordinates of the parent window.
Box place(win::HWND h) {
  const win::RECT r = testkit::rect_in_parent(h);
  return Box{r.left, r.top, r.right - r.left, r.bottom - r.top};
}
// The client area always starts at 0, 0, so only its width and height tell anything.
Box client_of(win::HWND h) {
  win::RECT r{};
  win::GetClientRect(h, &r);
  return Box{0, 0, r.right, r.bottom};
}

std::atomic<int> sync_paints{0};
// Counts the paints of the sync window for settle. BeginPaint and EndPaint validate the window;
// without them WM_PAINT would come again and again and the count would rise by itself.
win::LRESULT sync_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  if (m == win::WM_PAINT) {
    win::PAINTSTRUCT ps;
    win::BeginPaint(h, &ps);
    win::EndPaint(h, &ps);
    ++sync_paints;
    return 0;
  }
  return win::DefWindowProcA(h, m, w, l);
}

// The tests share one pattern: set what start-up reads, call start, open screens, send commands,
// then read windows and PWS fields. SetUp starts nothing, so a test can still change GBL before
// the shell runs.
class WindowsTest : public testkit::RuntimeTest {
 protected:
  // The menu file must be in place before start shows the tree.
  void SetUp() override {
    std::snprintf(g()->data_dir, sizeof g()->data_dir, "%s/", tmp.path().c_str());
    std::ofstream(tmp.file(menu::kMenuFile), std::ios::binary)
        << "[Sales]\nSales Orders = SALESORDER\nStatements = STATEMENT\n";
    // The menu library keeps state in the process, so what an earlier test left is dropped.
    menu::reset_state();
  }
  // The order matters: windows are destroyed while the GUI thread still runs to do it, then the
  // thread is stopped, and only then are the PWS freed, which it might otherwise still be using.
  void TearDown() override {
    for (PWS* p : screens) {
      if (p->hwnd) command(g()->base_screen2, APPCMD_DESTROY_WINDOW, p);
    }
    if (gui) gui->stop();
    for (PWS* p : screens) {
      // open has taken one use of the PWS; it is given back before the free.
      p->use_count = 0;
      screen::scrn_free_pws(p, 0);
    }
  }
  GBL* g() { return env.gbl(); }

  // A width of 0 leaves the frame at GuiThread's own default size.
  void start(int width = 0, int height = 0, bool tree = false) {
    gui = width ? std::make_unique<testkit::GuiThread>(width, height) : std::make_unique<testkit::GuiThread>();
    if (tree) menu::menu_show();
  }
  // WM_COMMAND `code` to `h` on the GUI thread, lParam `l`.
  win::LRESULT command(win::HWND h, uint16_t code, const void* l) {
    // Stays -1 if the task does not run, which differs from the 0 that the tests expect of a
    // handled command.
    win::LRESULT answer = -1;
    EXPECT_TRUE(gui->run([&] {
      answer = win::SendMessageA(h, win::WM_COMMAND, code, reinterpret_cast<win::LPARAM>(l));
    }));
    return answer;
  }
  void syscommand(win::HWND h, win::WPARAM sc) {
    ASSERT_TRUE(gui->run([&] { win::SendMessageA(h, win::WM_SYSCOMMAND, sc, 0); }));
  }
  // A screen window made by command 200, as a screen thread asks for it.
  PWS* open(const char* name) {
    // The PWS is listed before its window is asked for, so TearDown frees it even when the
    // creation fails. The checks are EXPECTs because gtest's ASSERTs cannot be used in a function
    // that returns a value.
    PWS* p = screen::scrn_new_pws(nullptr);
    std::strcpy(p->screen_name, name);
    p->use_count = 1;
    screens.push_back(p);
    EXPECT_EQ(zantor::send_message(g()->base_screen2, p, win::WM_COMMAND, APPCMD_CREATE_WINDOW,
                                   reinterpret_cast<int64_t>(p)), 0);
    EXPECT_NE(p->hwnd, nullptr) << name;
    return p;
  }
  win::HWND focus() {
    win::HWND f = nullptr;
    // Focus is kept per thread, so GetFocus must be asked on the GUI thread; on the test's thread
    // it would not see these windows.
    gui->run([&] { f = win::GetFocus(); });
    return f;
  }
  // panes[4] is the upper pane and spans the whole column, so its width is the tree's.
  int tree_width() { return place(g()->panes[4]).w; }
  win::RECT mdi() {
    win::RECT r{};
    win::GetClientRect(g()->mdi_client, &r);
    return r;
  }
  // Whether `upper` stands above `lower` among the MDI client's children.
  bool above(win::HWND upper, win::HWND lower) {
    std::vector<win::HWND> order;
    // The windows are enumerated from the top of the Z order down, so an earlier place in the list
    // means higher up. A window that is not listed gives false, never a guess.
    win::EnumChildWindows(
        g()->mdi_client,
        [](win::HWND h, win::LPARAM l) -> win::BOOL {
          reinterpret_cast<std::vector<win::HWND>*>(l)->push_back(h);
          return win::TRUE;
        },
        reinterpret_cast<win::LPARAM>(&order));
    auto u = std::find(order.begin(), order.end(), upper), d = std::find(order.begin(), order.end(), lower);
    return u != order.end() && d != order.end() && u < d;
  }
  // The repaint thread's trace position (0 when its record is not found).
  uint16_t repaint_position() {
    // The record is recognised by 249 as its first trace id. The slots and words are loaded
    // atomically, as other threads register and write while the test reads.
    for (TRACE_REC*& slot : g()->threads) {
      TRACE_REC* r = std::atomic_ref<TRACE_REC*>(slot).load();
      if (r && r->stack && std::atomic_ref<uint16_t>(r->depth).load() >= 1 &&
          std::atomic_ref<uint16_t>(r->stack[0]).load() == 249)
        return std::atomic_ref<uint16_t>(r->step).load();
    }
    return 0;
  }
  // Laid out: the repaint thread waits again and the screen is neither
  // handed to it nor in a paint that takes it up.
  bool laid_out(PWS* p) {
    // The repaint thread rests at position 0xFFFF. The three words are read one after the other
    // and not as one snapshot, so the tests poll this instead of asking once.
    return repaint_position() == 0xFFFF && std::atomic_ref<int16_t>(p->paint_state).load() == 0 &&
           !(zan::load_word(p->flags[9]) & F9_RELAYOUT);
  }
  // The caption height of a screen window.
  static int caption(win::HWND h) {
    win::RECT wr{}, cr{};
    win::GetWindowRect(h, &wr);
    win::GetClientRect(h, &cr);
    win::POINT corner{0, 0};
    win::ClientToScreen(h, &corner);
    // What lies above the client area is caption plus border, so the border found below it is
    // subtracted. With a window from 100 to 700 and a client area from 130 to 695 this gives 30 -
    // 5 = 25.
    return (corner.y - wr.top) - (wr.bottom - corner.y - cr.bottom);
  }

  // A running screen `name` with the one prompt `prompt` (label, caption
  // and place given here), opened from the test's thread: its PWS.
  PWS* run_screen(const char* name, screen::PromptDef prompt) {
    // Static because on_open is a lambda without captures. It is reset on every call, so the PWS
    // of an earlier screen is not returned by mistake.
    static std::atomic<PWS*> opened{nullptr};
    opened = nullptr;
    prompt.label = "P1";
    prompt.caption = "Prompt";
    prompt.x = prompt.y = 100;
    screen::ScreenDefinition def;
    def.prompts = {prompt};
    def.on_open = [](PWS* p) { opened = p; };
    screen::define_screen(name, def);
    screen::scrn_open(1, 0, 0, name);
    // If the screen never opens, the function returns null, so callers check the result before
    // they use it.
    EXPECT_TRUE(testkit::wait_until([] { return opened.load() != nullptr; }));
    return opened;
  }
  // Runs `fn` on the GUI thread with `p` the current PWS.
  void on_screen(PWS* p, const std::function<void()>& fn) {
    ASSERT_TRUE(gui->run([&] {
      // The current PWS of the GUI thread is kept and put back, so work that follows on that
      // thread does not act on `p`.
      PWS* before = nullptr;
      screen::scrn_get_pws(&before);
      screen::scrn_select_pws(p);
      fn();
      screen::scrn_select_pws(before);
    }));
  }
  // A window whose paint tells that the GUI thread has taken the input
  // injected before it (paints come after input).
  void make_sync() {
    ASSERT_TRUE(gui->run([&] {
      win::WNDCLASSA wc{};
      wc.lpfnWndProc = sync_proc;
      wc.lpszClassName = "PanesSync";
      win::RegisterClassA(&wc);
      // The window is visible because a hidden one gets no paints, and settle would then wait for
      // nothing. It hangs on the frame and ends with it.
      sync = win::CreateWindowExA(0, "PanesSync", "", win::WS_CHILD | win::WS_VISIBLE, 0, 0, 5, 5, gui->frame(),
                                  nullptr, nullptr, nullptr);
    }));
  }
  // Waits until the GUI thread has taken the input injected so far.
  void settle() {
    // The count is read before the invalidation; read afterwards, it could already include the
    // paint that is waited for. make_sync must have been called first.
    const int before = sync_paints.load();
    win::InvalidateRect(sync, nullptr, win::FALSE);
    ASSERT_TRUE(testkit::wait_until([&] { return sync_paints.load() > before; }));
  }

  // Declared before `gui`, so the directory is removed only after the GUI thread is gone.
  testkit::TempDir tmp;
  // Empty until a test calls start, which chooses the frame's size.
  std::unique_ptr<testkit::GuiThread> gui;
  // Every PWS the tests make by hand; TearDown destroys their windows and frees them. Screens
  // opened by run_screen are not listed.
  std::vector<PWS*> screens;
  win::HWND sync = nullptr;
};

// Printer Setup gives its caption to the screen its thread opens, and to no
// other.
TEST_F(WindowsTest, AMenuCommandsCaptionGoesToTheScreenItOpensAndToNoOther) {
  start();
  ASSERT_TRUE(win::pick_menu_item(gui->frame(), 103));
  ASSERT_TRUE(gui->run([] {}));
  // CUSTOMERS is opened first: it must stay without a title and must not use up the caption that
  // PRINTERS takes next.
  EXPECT_EQ(now(open("CUSTOMERS")->title[0]), 0);
  EXPECT_STREQ(open("PRINTERS")->title, "Printer Setup");
}

// The caption is stored before the screen is found missing, so the failure must also clear
// next_title; otherwise the next screen opened would carry it.
TEST_F(WindowsTest, AMenuCommandWhoseScreenIsMissingSaysSoAndLeavesNoCaptionBehind) {
  start();
  ASSERT_TRUE(win::pick_menu_item(gui->frame(), 105));  // System Defaults: DEFAULTS is not defined here
  ASSERT_TRUE(gui->run([] {}));
  EXPECT_EQ(testkit::message_count("Screen DEFAULTS is not in the libraries"), 1u);
  EXPECT_EQ(g()->next_title[0], 0);
  EXPECT_EQ(now(open("CUSTOMERS")->title[0]), 0);
}

// Each screen stands one caption height further right and down than the one before; the sixth goes
// back up. For a caption of 25 the places are (6, 0), (31, 25), (56, 50), (81, 75), (106, 100) and
// then (56, 25).
TEST_F(WindowsTest, ScreensCascadeOneCaptionAndTheSixthWrapsUp) {
  start();
  PWS* first = open("FIRST");
  const int c = caption(first->hwnd);
  ASSERT_GT(c, 0);
  EXPECT_EQ(client_of(first->hwnd), (Box{0, 0, 800, 550}));
  // The client area has the design size 800 x 550, which is a scale of 100 %.
  EXPECT_EQ(now(first->scale_x), 100);
  const int x0 = 6;
  const Box want[] = {{x0, 0}, {x0 + c, c}, {x0 + 2 * c, 2 * c}, {x0 + 3 * c, 3 * c}, {x0 + 4 * c, 4 * c},
                      {x0 + 2 * c, c}};
  for (int i = 1; i < 6; ++i) open(("NEXT" + std::to_string(i)).c_str());
  for (int i = 0; i < 6; ++i) {
    // The size is left out on purpose: only the place is compared with the list.
    const Box at = place(screens[i]->hwnd);
    EXPECT_EQ((Box{at.x, at.y}), want[i]) << "screen " << i + 1;
  }
  // Each window is listed and titled, and the last made is the current screen.
  EXPECT_EQ(g()->current_screen, screens[5]);
  EXPECT_EQ(g()->previous_screen, screens[4]);
  EXPECT_TRUE(screens[5]->flags[2] & F2_WINDOW_MADE);
}

TEST_F(WindowsTest, NarrowClientShrinksTheScreenBesideTheTree) {
  start(1000, 700, true);
  ASSERT_EQ(tree_width(), 160);
  // The client narrows to 600 pixels; the column keeps its width.
  ASSERT_TRUE(gui->run([&] { win::MoveWindow(g()->mdi_client, 0, 0, 600, 700, win::TRUE); }));
  win::RECT fw{}, fc{};
  win::GetWindowRect(g()->frame_wnd, &fw);
  win::GetClientRect(g()->frame_wnd, &fc);
  const int b = (fw.right - fw.left) - fc.right;
  // b is the frame's border, both sides together. The tree's 160 is taken off and added again, so
  // it cancels out. For b = 16 the width is 600 - 16 - 160 - 5 + 8 + 160 - 51 = 536, the height
  // 536 * 550 / 800 = 368 and the scale 536 * 100 / 800 = 67, all rounded down.
  const int a = 600 - b - 160 - 5 + b / 2 + 160 - 51;
  PWS* p = open("SALESORDER");
  EXPECT_EQ(place(p->hwnd).x, 50);
  EXPECT_EQ(place(p->hwnd).y, 0);
  EXPECT_EQ(client_of(p->hwnd), (Box{0, 0, a, a * 550 / 800}));
  EXPECT_EQ(now(p->scale_x), a * 100 / 800);
}

// Docking fills the space beside the tree with one screen and parks the others. Restoring must
// bring back every window's old place, its frame style and its shown flag, and must leave the
// screen able to dock again.
TEST_F(WindowsTest, MaximiseDocksOneScreenAndRestoreBringsEachBack) {
  start(0, 0, true);
  PWS* a = open("FIRST");
  PWS* b = open("SECOND");
  const Box a0 = place(a->hwnd), b0 = place(b->hwnd);
  const int w = tree_width();
  const win::RECT client = mdi();

  syscommand(b->hwnd, win::SC_MAXIMIZE);
  // The docked screen begins right of the vertical splitter, which is 6 pixels wide, and takes the
  // client's full height.
  EXPECT_EQ(place(b->hwnd), (Box{w + 6, 0, client.right - w, client.bottom}));
  EXPECT_EQ(static_cast<uint32_t>(win::GetWindowLongA(b->hwnd, win::GWL_STYLE)) & kOverlapped, 0u);
  // The other screen is not hidden but shrunk to one pixel beside the tree, with its shown flag at
  // 0.
  EXPECT_EQ(place(a->hwnd), (Box{w + 10, 10, 1, 1}));
  EXPECT_EQ(now(a->shown), 0);
  EXPECT_EQ(g()->docked_screen, b);
  EXPECT_EQ(now(b->scale_x), (client.right - w) * 100 / 800);
  EXPECT_EQ(now(b->scale_y), client.bottom * 100 / 550);
  EXPECT_TRUE(now(b->flags[9]) & F9_DOCKED);

  syscommand(b->hwnd, win::SC_RESTORE);
  EXPECT_EQ(place(a->hwnd), a0);
  EXPECT_EQ(place(b->hwnd), b0);
  EXPECT_EQ(now(a->shown), 1);
  EXPECT_EQ(now(b->shown), 1);
  EXPECT_FALSE(now(b->flags[9]) & F9_DOCKED);
  // The flag goes to the screen that was parked, not to the one that was docked.
  EXPECT_TRUE(now(a->flags[10]) & F10_UNDOCKED);
  EXPECT_NE(static_cast<uint32_t>(win::GetWindowLongA(b->hwnd, win::GWL_STYLE)) & kOverlapped, 0u);

  // Maximised again, it docks again.
  syscommand(b->hwnd, win::SC_MAXIMIZE);
  EXPECT_EQ(place(b->hwnd), (Box{w + 6, 0, client.right - w, client.bottom}));
}

// Only one screen can be docked. The screen pushed out gets 2 in `minimized`, whereas a minimise
// through the system menu gives 1.
TEST_F(WindowsTest, DockingASecondScreenMinimisesTheFirst) {
  start(0, 0, true);
  PWS* a = open("FIRST");
  PWS* b = open("SECOND");
  syscommand(a->hwnd, win::SC_MAXIMIZE);
  ASSERT_EQ(g()->docked_screen, a);
  command(b->hwnd, kDock, b);
  EXPECT_EQ(now(a->minimized), 2);
  EXPECT_TRUE(win::IsIconic(a->hwnd));
  EXPECT_EQ(now(a->shown), 0);
  EXPECT_EQ(g()->docked_screen, b);
  EXPECT_EQ(place(b->hwnd).x, tree_width() + 6);
  // A dock request docks the screen asked for instead of the receiver.
  g()->dock_request = a;
  // The first screen's docking and minimised marks are cleared by hand, so it counts as a plain
  // screen when it is asked to dock again.
  zan::clear_bits(a->flags[10], F10_DOCKING);
  a->minimized = 0;
  command(b->hwnd, kDock, b);
  // The request is used once: it is null again, so the next dock command acts on its receiver.
  EXPECT_EQ(g()->dock_request, nullptr);
  EXPECT_EQ(g()->docked_screen, a);
  EXPECT_EQ(now(b->minimized), 2);
}

TEST_F(WindowsTest, DestroyingTheOnlyScreenFocusesTheUpperPane) {
  start(0, 0, true);
  PWS* a = open("FIRST");
  // The screen gets the focus first, so that the focus found on the pane can only come from the
  // destruction.
  gui->run([&] { win::SetFocus(a->hwnd); });
  ASSERT_EQ(focus(), a->hwnd);
  command(g()->base_screen2, APPCMD_DESTROY_WINDOW, a);
  EXPECT_EQ(a->hwnd, nullptr);
  EXPECT_EQ(g()->close_kind, 4);
  EXPECT_EQ(focus(), g()->panes[4]);
}

TEST_F(WindowsTest, DestroyingAScreenRaisesAnother) {
  start(0, 0, true);
  PWS* a = open("FIRST");
  PWS* b = open("SECOND");
  PWS* c = open("THIRD");
  // The window is minimised by command and `minimized` is set by hand, so the search for a screen
  // to raise passes over it. It still stands above FIRST, as the next check makes sure; without
  // that the last check would prove nothing.
  command(b->hwnd, kMinimize, nullptr);
  b->minimized = 1;
  ASSERT_TRUE(above(b->hwnd, a->hwnd));
  command(g()->base_screen2, APPCMD_DESTROY_WINDOW, c);
  // The first screen not minimised comes to the top of the MDI client.
  EXPECT_TRUE(above(a->hwnd, b->hwnd));
}

// Both ways to close are refused while exit_blocked is set: WM_CLOSE and command 109. The same
// command works once the block is gone, which shows that only the block held it back.
TEST_F(WindowsTest, CloseRequestWhileExitIsBlockedChangesNothing) {
  start();
  PWS* a = open("FIRST");
  g()->exit_blocked = 1;
  gui->run([&] { win::SendMessageA(a->hwnd, win::WM_CLOSE, 0, 0); });
  EXPECT_FALSE(now(a->flags[2]) & F2_CLOSE_REQUEST);
  EXPECT_TRUE(win::IsWindow(a->hwnd));
  command(a->hwnd, 109, nullptr);
  EXPECT_FALSE(now(a->flags[2]) & F2_CLOSE_REQUEST);
  g()->exit_blocked = 0;
  command(a->hwnd, 109, nullptr);
  EXPECT_TRUE(now(a->flags[2]) & F2_CLOSE_REQUEST);
}

// Every command is sent, handled on the GUI thread and checked before the next one goes out.
TEST_F(WindowsTest, WindowCommandsFromAScreenThread) {
  start(0, 0, true);
  PWS* a = open("FIRST");
  PWS* other = open("SECOND");
  win::HWND h = a->hwnd;
  // The caret command takes its height from here: the first case expects 12.
  a->caret_height = 12;
  struct Case {
    std::string name;
    std::function<void()> send;
    std::function<void()> check;
  };
  PWS* hidden = screen::scrn_new_pws(nullptr);
  screens.push_back(hidden);
  auto cursor = reinterpret_cast<win::HCURSOR>(0x1234);
  // The cases share one screen and build on each other, so their order must stay. The caret is
  // shown, hidden and then destroyed; the screen is minimised by one case and restored by the
  // next.
  const Case cases[] = {
      {"204 shows the caret", [&] { command(h, kCaret, reinterpret_cast<void*>((20 << 16) | 10)); },
       [&] {
         // The command's lParam packs the position with y in the high word and x in the low word:
         // (20 << 16) | 10 is x 10, y 20.
         win::CaretInfo info{};
         ASSERT_TRUE(win::caret_on(h, &info));
         EXPECT_EQ(info.pos.x, 10);
         EXPECT_EQ(info.pos.y, 20);
         EXPECT_EQ(info.height, 12);
         EXPECT_EQ(info.width, 2);
         EXPECT_TRUE(info.visible);
       }},
      {"204 negative hides it", [&] { command(h, kCaret, reinterpret_cast<void*>(-1)); },
       [&] {
         // Hidden is not destroyed: the window still owns the caret, and only the next case takes
         // it away.
         win::CaretInfo info{};
         ASSERT_TRUE(win::caret_on(h, &info));
         EXPECT_FALSE(info.visible);
       }},
      {"212 takes the caret away", [&] { command(h, kDestroyCaret, nullptr); },
       [&] {
         win::CaretInfo info{};
         EXPECT_FALSE(win::caret_on(h, &info));
       }},
      {"205 makes a hidden window", [&] { command(h, kHidden, hidden); },
       [&] {
         // Command 205 gives a PWS a window without showing it: a single pixel under base_screen,
         // with the PWS in its user data like any screen's.
         ASSERT_NE(hidden->hwnd, nullptr);
         EXPECT_EQ(win::GetParent(hidden->hwnd), g()->base_screen);
         EXPECT_FALSE(win::IsWindowVisible(hidden->hwnd));
         EXPECT_EQ(place(hidden->hwnd), (Box{0, 0, 1, 1}));
         EXPECT_EQ(win::GetWindowLongPtrA(hidden->hwnd, win::GWLP_USERDATA), reinterpret_cast<win::LONG_PTR>(hidden));
       }},
      {"207 sets the cursor", [&] { command(h, kSetCursor, cursor); },
       [&] { EXPECT_EQ(g()->custom_cursor, cursor); }},
      {"210 minimises", [&] { command(h, kMinimize, nullptr); }, [&] { EXPECT_TRUE(win::IsIconic(h)); }},
      {"211 restores without focus",
       [&] {
         // Another screen is given the focus first, since the point of 211 compared with 206 is
         // that the focus does not move.
         gui->run([&] { win::SetFocus(other->hwnd); });
         command(h, kRestoreOnly, nullptr);
       },
       [&] {
         EXPECT_FALSE(win::IsIconic(h));
         EXPECT_EQ(focus(), other->hwnd);
       }},
      {"206 restores, raises and focuses",
       [&] {
         // The case before has restored the window, so it is minimised again here to give the
         // command something to undo.
         command(h, kMinimize, nullptr);
         a->minimized = 1;
         command(h, APPCMD_RESTORE, nullptr);
       },
       [&] {
         EXPECT_FALSE(win::IsIconic(h));
         EXPECT_EQ(now(a->minimized), 0);
         EXPECT_EQ(now(a->shown), 1);
         EXPECT_TRUE(now(a->flags[10]) & F10_RESTORED);
         EXPECT_EQ(focus(), h);
       }},
      {"209 focuses the upper pane", [&] { command(h, kFocusTree, nullptr); },
       [&] { EXPECT_EQ(focus(), g()->panes[4]); }},
      {"265 makes the screen small", [&] { command(h, kSmallSize, nullptr); },
       [&] {
         // 420 x 328 is the outer size. The sizes kept in the PWS must follow the client area,
         // which is smaller by the frame.
         EXPECT_EQ(place(h).w, 420);
         EXPECT_EQ(place(h).h, 328);
         EXPECT_EQ(now(a->client_size[0]), client_of(h).w);
         EXPECT_EQ(now(a->base_size[1]), client_of(h).h);
       }},
      {"111 asks for a restart", [&] { command(h, 111, nullptr); },
       [&] { EXPECT_EQ(a->flags[2] & F2_RESTART, F2_RESTART); }},
      {"104 is a mouse command", [&] { command(h, 104, nullptr); },
       [&] {
         auto calls = testkit::late_calls("mouse_command");
         ASSERT_EQ(calls.size(), 1u);
         EXPECT_EQ(calls[0].args, std::vector<std::string>{"336"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before each case, so a size change made by one case is not still marked when the
    // next begins.
    std::atomic_ref<int16_t>(a->resized).store(0);
    c.send();
    c.check();
  }
  // The menu codes the session's menu library acts on.
  const std::pair<uint16_t, uint16_t> menu_codes[] = {{103, 1}, {124, 2}, {105, 4}, {106, 5}, {107, 6}};
  for (auto [code, request] : menu_codes) {
    // Reset each time, so a code that does nothing cannot pass with the number left by the code
    // before it.
    g()->menu_request = 0;
    EXPECT_EQ(command(h, code, nullptr), 0);
    EXPECT_EQ(g()->menu_request, request) << code;
  }
  command(g()->base_screen2, APPCMD_DESTROY_WINDOW, hidden);
}

// SECOND was made last and stands on top; minimising it must put FIRST above it.
TEST_F(WindowsTest, MinimisedScreenHandsOnToAnother) {
  start(0, 0, true);
  PWS* a = open("FIRST");
  PWS* b = open("SECOND");
  syscommand(b->hwnd, win::SC_MINIMIZE);
  EXPECT_EQ(now(b->minimized), 1);
  EXPECT_TRUE(win::IsIconic(b->hwnd));
  EXPECT_TRUE(above(a->hwnd, b->hwnd));
}

TEST_F(WindowsTest, TreePanesTakeTheDefaultFontAndALightBackground) {
  // Set before start, because the panes take their colours when they are made.
  g()->pane_color = 0x204060;
  start(0, 0, true);
  for (win::HWND pane : {g()->panes[3], g()->panes[4], g()->panes[5]}) {
    auto font = reinterpret_cast<win::HFONT>(win::SendMessageA(pane, win::WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    win::LOGFONTA lf{};
    ASSERT_GT(win::GetObjectA(font, sizeof lf, &lf), 0);
    EXPECT_EQ(lf.lfHeight, 16);
    EXPECT_STREQ(lf.lfFaceName, "arial");
    // 80 % of the way to white: 0x60 becomes 0xDF, 0x40 0xD8, 0x20 0xD2.
    EXPECT_EQ(win::SendMessageA(pane, win::TVM_GETBKCOLOR, 0, 0), 0xD2D8DF);
  }
  // Both panes give back the same font handle: the panes share a font instead of creating one
  // each.
  EXPECT_EQ(win::SendMessageA(g()->panes[3], win::WM_GETFONT, 0, 0),
            win::SendMessageA(g()->panes[5], win::WM_GETFONT, 0, 0)) << "made once";
}

TEST_F(WindowsTest, SplittersMoveOnlyWithinTheClient) {
  start(0, 0, true);
  const int w = tree_width();
  const win::RECT client = mdi();
  // WM_SIZING of a splitter with its rectangle moved to `left`, `top` (MDI
  // client coordinates); the rectangle as the splitter leaves it.
  auto size = [&](win::HWND splitter, win::WPARAM edge, int left, int top) {
    win::RECT r{};
    gui->run([&] {
      const Box at = place(splitter);
      win::POINT corner{left, top};
      win::ClientToScreen(g()->mdi_client, &corner);
      r = win::RECT{corner.x, corner.y, corner.x + at.w, corner.y + at.h};
      win::SendMessageA(splitter, win::WM_SIZING, edge, reinterpret_cast<win::LPARAM>(&r));
    });
    return r;
  };
  // panes[0] is the vertical splitter, 1 and 2 are the horizontal ones. Between them lie the tree
  // panes: 4 above, 3 in the middle, 5 below. The edges passed are WMSZ_LEFT (1), WMSZ_TOP (3) and
  // WMSZ_BOTTOM (6).
  win::HWND vertical = g()->panes[0], first = g()->panes[1], second = g()->panes[2];
  const Box v0 = place(vertical), f0 = place(first), s0 = place(second);
  // Past the right edge: the column stays, the rectangle is put back.
  win::RECT back = size(vertical, 1, client.right - 3, 0);
  // Asked for 3 pixels from the right edge, the splitter, 6 pixels wide, would not fit into the
  // client.
  EXPECT_EQ(place(vertical), v0);
  EXPECT_EQ(tree_width(), w);
  win::RECT now{};
  win::GetWindowRect(vertical, &now);
  EXPECT_EQ(back.left, now.left);
  // Within the client: the column takes the new width.
  size(vertical, 1, w + 40, 0);
  EXPECT_EQ(place(vertical).x, w + 40);
  EXPECT_EQ(place(g()->panes[4]).w, w + 40);
  EXPECT_EQ(place(g()->panes[5]).w, w + 40);
  // The first horizontal splitter: not above the client's top nor below the
  // second splitter.
  for (int top : {-4, 0, s0.y - 3, s0.y + 20}) {
    // The four places are above the client, at its very top, 3 pixels above the second splitter,
    // where the two would overlap, and below it. Each must leave the splitter where it was.
    size(first, 3, 0, top);
    EXPECT_EQ(place(first).y, f0.y) << top;
  }
  size(first, 3, 0, 100);
  EXPECT_EQ(place(first).y, 100);
  EXPECT_EQ(place(g()->panes[4]).h, 100);
  // The middle pane fills the gap between the two splitters: it starts at 100 + 6 and ends at the
  // second splitter, whose place has not changed.
  EXPECT_EQ(place(g()->panes[3]), (Box{0, 106, w + 40, s0.y - 106}));
  // Other edges are refused.
  size(first, 6, 0, 120);
  EXPECT_EQ(place(first).y, 100);
}

// Paints and re-layouts.

// Fills a corner of a screen's back buffer with one colour and asks for its
// paint.
const win::RECT kCorner{0, 0, 8, 8};
// The colour goes into the back buffer and not into the window, so it appears only when a paint
// copies it. Called on the GUI thread, which owns the window and its paints.
void fill(PWS* p, win::COLORREF colour) {
  win::HBRUSH brush = win::CreateSolidBrush(colour);
  win::FillRect(p->mem_dc, &kCorner, brush);
  win::DeleteObject(brush);
  win::InvalidateRect(p->hwnd, &kCorner, win::FALSE);
}

// Paints less than 25 ms apart copy only once: the window keeps the red of the first, and the blue
// follows later without another request.
TEST_F(WindowsTest, TwoPaintsInQuickSuccessionCopyOnce) {
  start();
  PWS* p = open("PAINTED");
  constexpr win::COLORREF kRed = 0x0000FF, kBlue = 0xFF0000;
  win::COLORREF first = 0, second = 0;
  // The throttle counts real time: at most this long between the paints.
  std::chrono::steady_clock::duration apart{};
  ASSERT_TRUE(gui->run([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // no paint came just before
    const auto start = std::chrono::steady_clock::now();
    fill(p, kRed);
    win::UpdateWindow(p->hwnd);
    first = win::GetPixel(p->window_dc, 5, 5);
    fill(p, kBlue);
    win::UpdateWindow(p->hwnd);
    // Taken from before the first paint, so it is never less than the real gap. Below 25 ms the
    // second paint was surely too early, and only then is the red required.
    apart = std::chrono::steady_clock::now() - start;
    second = win::GetPixel(p->window_dc, 5, 5);
  }));
  EXPECT_EQ(first, kRed);
  if (apart < std::chrono::milliseconds(25)) {  // a slow build may take longer
    EXPECT_EQ(second, kRed) << "the second paint came too soon";
  }
  EXPECT_EQ(now(p->paint_state), 0);
  // It is made up once the 25 ms are over.
  EXPECT_TRUE(testkit::wait_until([&] { return win::GetPixel(p->window_dc, 5, 5) == kBlue; }));
}

// A client 1000 pixels wide gives 1000 * 100 / 800 = 125 %. The screen named Encrypt is treated
// differently: it keeps the 90 set by hand although its window gets the same width.
TEST_F(WindowsTest, PaintScalesToTheWindowButEncryptKeepsItsScale) {
  start(0, 0, true);
  PWS* wide = open("WIDE");
  PWS* encrypt = open("Encrypt");
  encrypt->scale_x = 90;
  ASSERT_TRUE(gui->run([&] {
    for (PWS* p : {wide, encrypt}) {
      win::RECT wr{}, cr{};
      win::GetWindowRect(p->hwnd, &wr);
      win::GetClientRect(p->hwnd, &cr);
      const Box at = place(p->hwnd);
      // The frame's width is added, since MoveWindow takes the outer size: with a border of 16 the
      // window must be 1016 wide for a client of 1000.
      win::MoveWindow(p->hwnd, at.x, at.y, 1000 + (wr.right - wr.left) - cr.right, at.h, win::TRUE);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      win::UpdateWindow(p->hwnd);
    }
  }));
  EXPECT_EQ(client_of(wide->hwnd).w, 1000);
  EXPECT_EQ(now(wide->scale_x), 125);
  EXPECT_EQ(now(wide->client_size[0]), 1000);
  EXPECT_EQ(now(encrypt->scale_x), 90);
}

TEST_F(WindowsTest, ADcWithoutResolutionIsReplaced) {
  start(0, 0, true);
  PWS* p = open("LOST");
  win::HDC dead = nullptr;
  ASSERT_TRUE(gui->run([&] {
    win::HWND gone = win::CreateWindowExA(0, "APP_WINDOW", "", win::WS_CHILD, 0, 0, 5, 5, g()->base_screen, nullptr,
                                          nullptr, nullptr);
    // The device context comes from a window that is destroyed right after, which leaves a handle
    // that reports a horizontal resolution of 0.
    dead = win::GetDC(gone);
    win::DestroyWindow(gone);
  }));
  ASSERT_EQ(win::GetDeviceCaps(dead, win::HORZRES), 0);
  // Both handles are replaced with the dead one; the paint must notice this, fetch a new context
  // and use it for both again.
  p->window_dc = p->draw_dc = dead;
  p->resized = 1;
  p->paint_state = 0;
  ASSERT_TRUE(gui->run([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    win::InvalidateRect(p->hwnd, nullptr, win::FALSE);
    win::UpdateWindow(p->hwnd);
  }));
  EXPECT_NE(p->window_dc, dead);
  EXPECT_GT(win::GetDeviceCaps(p->window_dc, win::HORZRES), 0);
  EXPECT_EQ(p->draw_dc, p->window_dc);
  EXPECT_EQ(now(p->paint_state), 0);
}

// The MDI client is made smaller: the screen fills it and the repaint thread
// lays it out (F9_RELAYOUT until it is done).
void shrink_client(testkit::GuiThread& gui, GBL* g, PWS* p, int by) {
  ASSERT_TRUE(gui.run([&] {
    // Sleeping inside the task holds the GUI thread, so no paint can fall into the 25 ms before
    // the one made here.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // no paint came just before
    win::RECT c{};
    win::GetClientRect(g->mdi_client, &c);
    win::MoveWindow(g->mdi_client, 0, 0, c.right - by, c.bottom - by, win::TRUE);
    win::InvalidateRect(p->hwnd, nullptr, win::FALSE);
    win::UpdateWindow(p->hwnd);
  }));
}

// The second size arrives while the repaint thread is still busy with the first. The layout must
// be made again, and the scales must match the last size and not the one the thread started with.
TEST_F(WindowsTest, AScreenResizedTwiceIsLaidOutForTheFinalSize) {
  start();
  PWS* p = open("GROWS");
  storehub::clear_calls();
  zan::set_bits(p->flags[7], F7_BUSY);  // the repaint thread waits at step 3
  env.clock().advance(100);
  shrink_client(*gui, g(), p, 100);
  ASSERT_TRUE(testkit::wait_until([&] { return repaint_position() == 3; }));
  EXPECT_TRUE(zan::load_word(p->flags[9]) & F9_RELAYOUT);
  ASSERT_NE(now(g()->repaint_thread), 0u);
  EXPECT_NE(now(g()->repaint_thread), gui->thread_id());
  // While a layout runs, the PWS names the thread that is doing it; the word is 0 again at the
  // end.
  EXPECT_EQ(now(p->repaint_thread), now(g()->repaint_thread));
  const win::RECT c = mdi();
  EXPECT_EQ(place(p->hwnd), (Box{0, 0, c.right, c.bottom}));
  // Resized once more before the thread is done.
  Box final_client{};
  ASSERT_TRUE(gui->run([&] {
    g()->paint_block = 1;  // read by the paints of this thread
    win::MoveWindow(p->hwnd, 0, 0, 700, 500, win::TRUE);
    final_client = client_of(p->hwnd);
  }));
  zan::clear_bits(p->flags[7], F7_BUSY);
  // Laid out twice, and the thread waits again.
  ASSERT_TRUE(testkit::wait_until([&] { return laid_out(p); }));
  // One call of the storage library is not enough: the screen was laid out once for each size.
  EXPECT_GE(storehub::calls().size(), 2u);
  // The scales are whole percentages rounded down: a client 690 pixels wide gives 690 * 100 / 800
  // = 86.
  EXPECT_EQ(now(p->scale_x), final_client.w * 100 / 800);
  EXPECT_EQ(now(p->scale_y), final_client.h * 100 / 550);
  EXPECT_EQ(now(p->resized), 1);
  EXPECT_FALSE(now(p->flags[9]) & F9_RELAYOUT);
  EXPECT_EQ(now(p->repaint_thread), 0u);
}

// With no tree beside it, this screen takes the whole client area, and once laid out it must not
// be laid out again by each paint that follows.
TEST_F(WindowsTest, DirectoryWithoutATreeTakesTheClientsSize) {
  start();
  PWS* p = open("DIRECTORY");
  env.clock().advance(100);
  storehub::clear_calls();
  shrink_client(*gui, g(), p, 60);
  // Laid out, and the repaint thread waits again.
  ASSERT_TRUE(testkit::wait_until([&] { return !storehub::calls().empty() && laid_out(p); }));
  const win::RECT c = mdi();
  EXPECT_EQ(place(p->hwnd), (Box{0, 0, c.right, c.bottom}));
  // Laid out, it is copied from then on: a paint hands it to no new layout.
  // Read on the GUI thread as the paint ends, with the repaint thread held at
  // step 3 so that a layout handed to it would still show; storehub calls are
  // not counted, as the base screens' own layouts may still come at load.
  ASSERT_TRUE(gui->painted(p->hwnd));
  zan::set_bits(p->flags[7], F7_BUSY);
  // Starts as true, so the test fails if the task does not run.
  bool handed = true;
  ASSERT_TRUE(gui->run([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // no paint came just before
    win::InvalidateRect(p->hwnd, nullptr, win::FALSE);
    win::UpdateWindow(p->hwnd);
    handed = (zan::load_word(p->flags[9]) & F9_RELAYOUT) ||
             std::atomic_ref<int16_t>(p->paint_state).load() != 0;
  }));
  // The thread is let go before the result is checked, so it is not left waiting when the fixture
  // stops the shell.
  zan::clear_bits(p->flags[7], F7_BUSY);
  EXPECT_FALSE(handed);
}

TEST_F(WindowsTest, NothingIsRedrawnWhileTheProgramExits) {
  start();
  PWS* p = open("EXITING");
  std::atomic_ref<int16_t>(g()->exit_state).store(1);
  // F0_STAY serves as a mark: the repaint thread's step 5 would clear it, so finding it still set
  // shows that the step was not reached.
  zan::set_bits(p->flags[0], F0_STAY);
  env.clock().advance(100);
  shrink_client(*gui, g(), p, 80);
  ASSERT_TRUE(testkit::wait_until([&] { return !(zan::load_word(p->flags[9]) & F9_RELAYOUT); }));
  EXPECT_TRUE(now(p->flags[0]) & F0_STAY) << "step 5 was skipped";
  // Put back before TearDown, which needs the GUI thread to destroy the window as in normal
  // running.
  std::atomic_ref<int16_t>(g()->exit_state).store(0);
}

// When a side edge is dragged, the height follows the width; for the corners and the bottom edge,
// the width follows the height. A client 880 wide becomes 605 high, since 880 * 550 / 800 = 605.
TEST_F(WindowsTest, SizingKeepsTheDesignProportions) {
  start(0, 0, true);
  PWS* p = open("SIZED");
  std::atomic_ref<int16_t>(g()->session_state).store(1);  // the GUI thread's paint reads it
  struct Case {
    win::WPARAM edge;
    int grow_x, grow_y;
  } cases[] = {{2, 80, 0}, {1, -40, 0}, {8, 0, 55}, {5, 30, 0}, {6, 0, -20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edge);
    ASSERT_TRUE(gui->run([&] {
      win::RECT r{};
      win::GetWindowRect(p->hwnd, &r);
      // grow_x always means wider. For the left edge this moves `left` the other way, so -40 makes
      // the window 40 pixels narrower.
      if (c.edge == 1) r.left -= c.grow_x;
      else r.right += c.grow_x;
      r.bottom += c.grow_y;
      win::SendMessageA(p->hwnd, win::WM_SIZING, c.edge, reinterpret_cast<win::LPARAM>(&r));
    }));
    const Box cl = client_of(p->hwnd);
    // Edges 1 and 2 are left and right. In the case of edge 5, the top right corner, the 30 pixels
    // added to the width are overruled by the unchanged height.
    if (c.edge == 1 || c.edge == 2)
      EXPECT_EQ(cl.h, cl.w * 550 / 800);
    else
      EXPECT_EQ(cl.w, cl.h * 800 / 550);
    EXPECT_TRUE(now(p->flags[1]) & F1_SIZING);
    // The PWS keeps the window's rectangle as left, top, right and bottom, and it must already
    // describe the new size.
    EXPECT_EQ(p->rect[2] - p->rect[0], place(p->hwnd).w);
  }
  std::atomic_ref<int16_t>(g()->session_state).store(2);
}

// The menu-tree panes.

class PanesTest : public WindowsTest {
 protected:
  // The menu file of the base class is replaced before start shows the tree. The flat list is made
  // for the search test: it has the letters S and P at the start of a text, after a blank and
  // inside a word, in both cases.
  void SetUp() override {
    WindowsTest::SetUp();
    std::ofstream(tmp.file(menu::kMenuFile), std::ios::binary)
        << "Apples = APPLES\nSales Orders = SALESORDER\nstatements = STATEMENT\nOpen sales = OPENSALES\n"
           "Big Spender = SPENDER\nPayroll = PAYROLL\nOpen payables = PAYABLES\n";
    start(0, 0, true);
    make_sync();
  }
  // Returns only after the GUI thread has taken both key messages, so the selection or the focus
  // can be read at once.
  void press(int vk) {
    win::inject_key(vk, true);
    win::inject_key(vk, false);
    settle();
  }
  std::string selected(win::HWND tree) {
    std::string text;
    gui->run([&] {
      // The caret item is the selected one. Its text is copied on the GUI thread into a buffer
      // that lives for the whole task; without a selection the result is an empty string.
      auto item = reinterpret_cast<win::HTREEITEM>(win::SendMessageA(tree, win::TVM_GETNEXTITEM, win::TVGN_CARET, 0));
      if (!item) return;
      char buf[256] = {};
      win::TVITEMA it{};
      it.mask = win::TVIF_HANDLE | win::TVIF_TEXT;
      it.hItem = item;
      it.pszText = buf;
      it.cchTextMax = sizeof buf;
      win::SendMessageA(tree, win::TVM_GETITEMA, 0, reinterpret_cast<win::LPARAM>(&it));
      text = buf;
    });
    return text;
  }
  win::HWND upper() { return g()->panes[4]; }
  win::HWND middle() { return g()->panes[3]; }
  win::HWND lower() { return g()->panes[5]; }
};

TEST_F(PanesTest, TypeToFind) {
  command(g()->base_screen2, kFocusTree, nullptr);
  ASSERT_EQ(focus(), upper());
  // Each press of S from the selection before it.
  const char* const found[] = {"Sales Orders", "Open sales", "Big Spender", "Sales Orders", "Open sales"};
  // A text is found when it starts with a capital S or has an s of either case after a blank. So
  // "statements" is passed over, "Open sales" and "Big Spender" are found, and the fourth press
  // wraps round to the top.
  for (const char* want : found) {
    press('S');
    EXPECT_EQ(selected(upper()), want);
  }
  // No item for Z: the search wraps once and stops, the selection stays.
  press('Z');
  EXPECT_EQ(selected(upper()), "Open sales");
  // F1 stands for "p": only a blank before a small p finds it.
  press(win::VK_F1);
  // The key code of F1 is 0x70, which is also the character "p". "Payroll" lies on the way but
  // starts with a capital, so the search goes on to the entry after it.
  EXPECT_EQ(selected(upper()), "Open payables");
}

TEST_F(PanesTest, TabGoesBetweenThePanes) {
  command(g()->base_screen2, kFocusTree, nullptr);
  ASSERT_EQ(focus(), upper());
  ASSERT_EQ(win::SendMessageA(lower(), win::TVM_GETCOUNT, 0, 0), 0);
  // While the lower pane is empty, Tab goes only between the upper and the middle pane.
  const win::HWND want[] = {middle(), upper(), middle()};
  for (win::HWND w : want) {
    press(win::VK_TAB);
    EXPECT_EQ(focus(), w);
  }
  // With a screen listed, the middle pane goes on to the lower pane.
  PWS* a = open("FIRST");
  ASSERT_GT(win::SendMessageA(lower(), win::TVM_GETCOUNT, 0, 0), 0);
  command(g()->base_screen2, kFocusTree, nullptr);
  // Escape and Space move on to the next pane just as Tab does, so all three keys are tried on one
  // round.
  press(win::VK_ESCAPE);
  EXPECT_EQ(focus(), middle());
  press(win::VK_SPACE);
  EXPECT_EQ(focus(), lower());
  press(win::VK_TAB);
  EXPECT_EQ(focus(), upper());
  // Ctrl+M goes back to the screen made last.
  PWS* b = open("SECOND");
  // Opening a screen may move the focus, so it is put back on the pane that is to receive Ctrl+M.
  ASSERT_TRUE(gui->run([&] { win::SetFocus(upper()); }));
  ASSERT_EQ(focus(), upper());
  // Ctrl stays down until press has returned, that is, until the GUI thread has handled the M with
  // it.
  win::inject_key(win::VK_CONTROL, true);
  press('M');
  win::inject_key(win::VK_CONTROL, false);
  settle();
  EXPECT_EQ(focus(), b->hwnd);
  EXPECT_NE(a->hwnd, nullptr);
}

TEST_F(PanesTest, F1SetsThePanesKeyCode) {
  command(g()->base_screen2, kFocusTree, nullptr);
  press(win::VK_F1);
  EXPECT_EQ(reinterpret_cast<PWS*>(win::GetWindowLongPtrA(upper(), win::GWLP_USERDATA))->key_code, 311);
  win::inject_key(win::VK_SHIFT, true);
  // press waits for the GUI thread, so Shift is still held when F1 is handled and 16 is added to
  // the code.
  press(win::VK_F1);
  win::inject_key(win::VK_SHIFT, false);
  settle();
  EXPECT_EQ(reinterpret_cast<PWS*>(win::GetWindowLongPtrA(upper(), win::GWLP_USERDATA))->key_code, 311 + 16);
}

TEST_F(PanesTest, EnterOpensTheMenuEntryAndTheMiddlePaneSelects) {
  static std::atomic<bool> opened{false};
  static char title[60];
  screen::ScreenDefinition orders;
  // The title is copied before `opened` is set, so it is complete when the test's thread sees the
  // flag. The screen then leaves by itself, and the test waits for that too.
  orders.on_open = [](PWS* p) {
    std::memcpy(title, p->title, sizeof title);
    opened = true;
    p->flags[0] |= F0_LEAVE;
  };
  screen::define_screen("SALESORDER", orders);
  command(g()->base_screen2, kFocusTree, nullptr);
  press('S');
  ASSERT_EQ(selected(upper()), "Sales Orders");
  press(win::VK_RETURN);
  ASSERT_TRUE(testkit::wait_until([&] { return opened.load() && screen::running_screens() == 0; }));
  EXPECT_STREQ(title, "Sales Orders") << "the entry's text is the screen's caption";
  EXPECT_EQ(g()->next_title[0], 0);
  // The middle pane hands its selection to the menu library.
  ASSERT_TRUE(gui->run([&] {
    char text[] = "Northern Farms";
    win::TVINSERTSTRUCTA ins{};
    ins.hParent = win::TVI_ROOT;
    ins.hInsertAfter = win::TVI_LAST;
    ins.item.mask = win::TVIF_TEXT | win::TVIF_PARAM;
    ins.item.pszText = text;
    // The item carries a value in its lParam, and selecting the item must pass exactly this value
    // on to the menu library.
    ins.item.lParam = 4711;
    auto item = win::SendMessageA(middle(), win::TVM_INSERTITEMA, 0, reinterpret_cast<win::LPARAM>(&ins));
    win::SendMessageA(middle(), win::TVM_SELECTITEM, win::TVGN_CARET, item);
  }));
  uint32_t value = 0;
  uint16_t database = 0;
  ASSERT_TRUE(menu::last_pane_select(&value, &database));
  EXPECT_EQ(value, 4711u);
}

TEST_F(PanesTest, EnterOnAnEntryWhoseScreenIsMissingSaysSoAndLeavesNoCaptionBehind) {
  command(g()->base_screen2, kFocusTree, nullptr);
  // In the file "Payroll" stands before "Open payables", so P stops at the entry whose screen does
  // not exist.
  press('P');
  ASSERT_EQ(selected(upper()), "Payroll");  // PAYROLL: no test defines it
  press(win::VK_RETURN);
  EXPECT_EQ(testkit::message_count("Screen PAYROLL is not in the libraries"), 1u);
  EXPECT_EQ(g()->next_title[0], 0) << "no later screen takes the entry's text";
  EXPECT_EQ(now(open("LATER")->title[0]), 0);
}

// The lower pane lists the open screens. Enter on an entry must undo the minimising in full: the
// window, both PWS words, the place in the Z order and the old rectangle.
TEST_F(PanesTest, EnterInTheLowerPaneBringsAScreenBack) {
  PWS* a = open("FIRST");
  PWS* b = open("SECOND");
  syscommand(a->hwnd, win::SC_MINIMIZE);
  ASSERT_TRUE(win::IsIconic(a->hwnd));
  ASSERT_TRUE(gui->run([&] {
    // The list is flat, so the walk goes from the root item over its siblings. An item's lParam is
    // the handle of the screen's window, which is how the right entry is found.
    for (auto item = reinterpret_cast<win::HTREEITEM>(win::SendMessageA(lower(), win::TVM_GETNEXTITEM, win::TVGN_ROOT, 0));
         item; item = reinterpret_cast<win::HTREEITEM>(
                   win::SendMessageA(lower(), win::TVM_GETNEXTITEM, win::TVGN_NEXT, reinterpret_cast<win::LPARAM>(item)))) {
      win::TVITEMA it{};
      it.mask = win::TVIF_HANDLE | win::TVIF_PARAM;
      it.hItem = item;
      win::SendMessageA(lower(), win::TVM_GETITEMA, 0, reinterpret_cast<win::LPARAM>(&it));
      if (reinterpret_cast<win::HWND>(it.lParam) == a->hwnd)
        win::SendMessageA(lower(), win::TVM_SELECTITEM, win::TVGN_CARET, reinterpret_cast<win::LPARAM>(item));
    }
  }));
  command(g()->base_screen2, kFocusTree, nullptr);
  // The focus starts in the upper pane; two Tabs lead through the middle one to the lower, which
  // has entries now.
  press(win::VK_TAB);
  press(win::VK_TAB);
  ASSERT_EQ(focus(), lower());
  press(win::VK_RETURN);
  EXPECT_FALSE(win::IsIconic(a->hwnd));
  EXPECT_EQ(now(a->minimized), 0);
  EXPECT_EQ(now(a->shown), 1);
  EXPECT_TRUE(above(a->hwnd, b->hwnd));
  // PWS.rect holds the edges left, top, right and bottom, so width and height are differences.
  EXPECT_EQ(place(a->hwnd), (Box{a->rect[0], a->rect[1], a->rect[2] - a->rect[0], a->rect[3] - a->rect[1]}));
}

// The docked frame.

// The right end and the top of the frame's client area on the screen.
struct FrameCorner {
  win::POINT screen;
};
// The client's origin is converted to screen coordinates and its width is added, which gives the
// point the caption buttons are measured from.
FrameCorner frame_corner(win::HWND frame) {
  win::RECT c{};
  win::GetClientRect(frame, &c);
  win::POINT o{0, 0};
  win::ClientToScreen(frame, &o);
  return {win::POINT{o.x + c.right, o.y}};
}

// With a screen docked, its close and restore buttons are drawn in the frame's caption. The tests
// reach them by their distance from the client's right end: 15 pixels for close, 30 for restore,
// both 10 above the client.
class DockedFrameTest : public WindowsTest {
 protected:
  // WM_NCHITTEST on the frame at `d` pixels from the client's right end and
  // `up` above its top.
  void hit(int d, int up) {
    ASSERT_TRUE(gui->run([&] {
      const FrameCorner at = frame_corner(g()->frame_wnd);
      // WM_NCHITTEST takes screen coordinates packed into two 16-bit words; the casts keep the low
      // 16 bits, also of a negative coordinate.
      win::SendMessageA(g()->frame_wnd, win::WM_NCHITTEST, 0,
                        win::MAKELPARAM(static_cast<win::WORD>(at.screen.x - d), static_cast<win::WORD>(at.screen.y - up)));
    }));
  }
  PWS* dock_one() {
    start(0, 0, true);
    PWS* a = open("FIRST");
    syscommand(a->hwnd, win::SC_MAXIMIZE);
    return a;
  }
};

// The frame acts on a button when a hit test finds the mouse over it while the mouse button is
// down. That is why each press is injected, settled and then followed by a hit test.
TEST_F(DockedFrameTest, PressOnTheCloseButtonClosesTheDockedScreen) {
  PWS* a = dock_one();
  make_sync();
  win::RECT c{};
  win::GetClientRect(g()->frame_wnd, &c);
  // Moved over it, nothing is pressed yet.
  hit(15, 10);
  EXPECT_FALSE(now(a->flags[2]) & F2_CLOSE_REQUEST);
  // The injected place counts from the client area's corner, so -10 lies in the caption above it.
  ASSERT_TRUE(win::inject_mouse(g()->frame_wnd, win::WM_NCLBUTTONDOWN, c.right - 15, -10, static_cast<int>(win::HTCAPTION)));
  settle();
  hit(15, 10);
  EXPECT_TRUE(now(a->flags[2]) & F2_CLOSE_REQUEST);
  // The mouse button is let go, so it does not stay pressed beyond the test.
  win::inject_mouse(g()->frame_wnd, win::WM_NCLBUTTONUP, c.right - 15, -10, static_cast<int>(win::HTCAPTION));
  settle();
}

TEST_F(DockedFrameTest, PressOnTheRestoreButtonUndocksAndErasesTheButtons) {
  start(0, 0, true);
  PWS* a = open("FIRST");
  PWS* b = open("SECOND");
  syscommand(b->hwnd, win::SC_MAXIMIZE);
  make_sync();
  ASSERT_EQ(g()->docked_screen, b);
  // The other screen is parked at one pixel, which makes its return to the old rectangle visible
  // below.
  ASSERT_EQ(place(a->hwnd).w, 1);
  win::RECT c{};
  win::GetClientRect(g()->frame_wnd, &c);
  ASSERT_TRUE(win::inject_mouse(g()->frame_wnd, win::WM_NCLBUTTONDOWN, c.right - 30, -10, static_cast<int>(win::HTCAPTION)));
  settle();
  hit(30, 10);
  win::inject_mouse(g()->frame_wnd, win::WM_NCLBUTTONUP, c.right - 30, -10, static_cast<int>(win::HTCAPTION));
  settle();
  EXPECT_EQ(place(a->hwnd), (Box{a->rect[0], a->rect[1], a->rect[2] - a->rect[0], a->rect[3] - a->rect[1]}));
  EXPECT_EQ(now(b->shown), 1);
  // Pressed again, the button is gone: nothing is docked any more.
  ASSERT_TRUE(win::inject_mouse(g()->frame_wnd, win::WM_NCLBUTTONDOWN, c.right - 30, -10, static_cast<int>(win::HTCAPTION)));
  // The same press is made again where the button was. With nothing docked it must have no effect:
  // the screen keeps its restored place.
  settle();
  hit(30, 10);
  win::inject_mouse(g()->frame_wnd, win::WM_NCLBUTTONUP, c.right - 30, -10, static_cast<int>(win::HTCAPTION));
  settle();
  EXPECT_EQ(place(b->hwnd), (Box{b->rect[0], b->rect[1], b->rect[2] - b->rect[0], b->rect[3] - b->rect[1]}));
}

// The first WM_SIZING records each pane's share of the height, and the second applies the shares
// to the new client size. The docked screen grows with the client.
TEST_F(DockedFrameTest, FrameSizingKeepsThePaneRatiosAndTheDockedScreenBeside) {
  PWS* a = dock_one();
  const win::RECT before = mdi();
  // A double, so that h1 / h below is a fraction and not an integer division that gives 0.
  const double h = before.bottom;
  const int h1 = place(g()->panes[3]).h, h2 = place(g()->panes[5]).h;
  const int w = tree_width();
  auto sizing = [&] {
    ASSERT_TRUE(gui->run([&] {
      win::RECT r{};
      win::GetWindowRect(g()->frame_wnd, &r);
      win::SendMessageA(g()->frame_wnd, win::WM_SIZING, 8, reinterpret_cast<win::LPARAM>(&r));
    }));
  };
  sizing();  // the ratios are taken
  const int taller = before.bottom + 150, wider = before.right + 100;
  ASSERT_TRUE(gui->run([&] { win::MoveWindow(g()->mdi_client, 0, 0, wider, taller, win::TRUE); }));
  sizing();
  // The column is laid out at the vertical splitter's next paint.
  ASSERT_TRUE(gui->run([&] { win::SendMessageA(g()->panes[0], win::WM_PAINT, 0, 0); }));
  // The share is cut to whole pixels: a pane of 200 in a client of 800 becomes 200 / 800 * 950 =
  // 237. The lower pane must still end exactly at the bottom.
  EXPECT_EQ(place(g()->panes[3]).h, static_cast<int>(h1 / h * taller));
  EXPECT_EQ(place(g()->panes[5]).h, static_cast<int>(h2 / h * taller));
  EXPECT_EQ(place(g()->panes[5]).y + place(g()->panes[5]).h, taller);
  EXPECT_EQ(place(a->hwnd), (Box{w + 6, 0, wider - w, taller}));
}

// The frame's paint looks at the list of child windows: with no screen in it, base_screen2 is
// shrunk to one pixel, otherwise it is left as it is.
TEST_F(DockedFrameTest, FramePaintShrinksTheSecondBaseWindowWithoutScreens) {
  start(0, 0, true);
  auto paint_frame = [&] {
    ASSERT_TRUE(gui->run([&] {
      // Gives the window a size that neither result has by chance, before each paint.
      win::MoveWindow(g()->base_screen2, 5, 5, 300, 300, win::FALSE);
      win::SendMessageA(g()->frame_wnd, win::WM_PAINT, 0, 0);
    }));
  };
  paint_frame();
  EXPECT_EQ(place(g()->base_screen2), (Box{0, 0, 1, 1}));
  open("FIRST");
  open("SECOND");  // the child-window list now holds a screen
  paint_frame();
  EXPECT_EQ(place(g()->base_screen2), (Box{5, 5, 300, 300}));
}

TEST_F(DockedFrameTest, TheColumnFollowsTheFramesSize) {
  start(1000, 700, true);
  const int w = tree_width();
  const int h1 = place(g()->panes[3]).h, h2 = place(g()->panes[5]).h;
  // One height above the starting 700 and one below, so both growing and shrinking are covered.
  for (int height : {900, 500}) {
    SCOPED_TRACE(height);
    ASSERT_TRUE(gui->run([&] { win::MoveWindow(g()->frame_wnd, 0, 0, 1000, height, win::TRUE); }));
    const int h = mdi().bottom;
    ASSERT_GT(h, 0);
    EXPECT_EQ(place(g()->base_screen), (Box{0, 0, w, h}));
    EXPECT_EQ(place(g()->panes[0]), (Box{w, 0, 6, h}));
    // The middle and lower panes keep their heights and the upper one takes the rest, less two
    // splitters of 6. With h = 850, h1 = 200 and h2 = 150 the upper pane is 488 high, the middle
    // one starts at 494 and the lower one at 700.
    EXPECT_EQ(place(g()->panes[4]), (Box{0, 0, w, h - h2 - h1 - 12}));
    EXPECT_EQ(place(g()->panes[3]), (Box{0, h - h2 - h1 - 6, w, h1}));
    EXPECT_EQ(place(g()->panes[5]), (Box{0, h - h2, w, h2}));  // the lower pane ends at the bottom
  }
}

TEST_F(DockedFrameTest, SplittersArePaintedInShadesOfThePaneColour) {
  g()->pane_color = 0x808080;
  start(0, 0, true);
  ASSERT_TRUE(gui->run([&] { win::SendMessageA(g()->panes[0], win::WM_PAINT, 0, 0); }));
  // Each channel of the pane colour is 0x80, that is 128. The edge lines are 25 darker (103, 0x67)
  // and the inside is 25 lighter (153, 0x99).
  constexpr win::COLORREF dark = 0x676767, light = 0x999999;
  // Read on the GUI thread, between its paints.
  auto pixel = [&](win::HWND h, int x, int y) {
    win::COLORREF c = 0;
    gui->run([&] {
      win::HDC dc = win::GetDC(h);
      c = win::GetPixel(dc, x, y);
      win::ReleaseDC(h, dc);
    });
    return c;
  };
  win::HWND vertical = g()->panes[0], first = g()->panes[1], second = g()->panes[2];
  // The splitter is 6 pixels wide: columns 0 and 5 are its edge lines, and column 2 stands for the
  // inside.
  EXPECT_EQ(pixel(vertical, 0, 30), dark);
  EXPECT_EQ(pixel(vertical, 5, 30), dark);
  EXPECT_EQ(pixel(vertical, 2, 30), light);
  for (win::HWND s : {first, second}) {
    EXPECT_EQ(pixel(s, 20, 0), dark);
    EXPECT_EQ(pixel(s, 20, 3), light);
    EXPECT_EQ(pixel(s, 20, 5), dark);
    // Its edge lines go on across the vertical splitter.
    EXPECT_EQ(pixel(vertical, 2, place(s).y), dark);
    EXPECT_EQ(pixel(vertical, 2, place(s).y + 5), dark);
  }
}

TEST_F(WindowsTest, PopupDragZones) {
  start(0, 0, true);  // beside a tree the paint copies: the window stays where the drag leaves it
  make_sync();
  PWS* p = screen::scrn_new_pws(nullptr);
  std::strcpy(p->screen_name, "POPUP");
  p->use_count = 1;
  // The flags must be set before the window is made, so the PWS is filled in by hand here instead
  // of calling open.
  p->flags[7] |= F7_POPUP | F7_SIZABLE;
  p->win_rect[0] = 100;
  p->win_rect[1] = 100;
  p->win_rect[2] = 400;
  p->win_rect[3] = 300;
  screens.push_back(p);
  zantor::send_message(g()->base_screen2, p, win::WM_COMMAND, APPCMD_CREATE_WINDOW, reinterpret_cast<int64_t>(p));
  ASSERT_NE(p->hwnd, nullptr);
  ASSERT_TRUE(gui->run([&] {  // no frame
    // Without a frame the client area is the whole window, so the mouse positions in the table are
    // also distances from the window's edges.
    win::SetWindowLongA(p->hwnd, win::GWL_STYLE, static_cast<win::LONG>(win::WS_CHILD | win::WS_VISIBLE));
    win::MoveWindow(p->hwnd, 200, 100, 300, 200, win::TRUE);
  }));
  const Box home = place(p->hwnd);
  ASSERT_EQ(client_of(p->hwnd).w, home.w) << "frameless";
  // The two distances differ, so a drag that mixes up the axes cannot pass. Dragged at the top
  // left corner, a window at (200, 100) of 300 x 200 must end at (210, 107) with 290 x 193.
  const int W = home.w, H = home.h, dx = 10, dy = 7;
  struct Case {
    const char* zone;
    int x, y;
    Box moved;  // home with the moved edges
  } cases[] = {
      {"top-left", 2, 2, {home.x + dx, home.y + dy, W - dx, H - dy}},
      {"bottom-left", 2, H - 3, {home.x + dx, home.y, W - dx, H + dy}},
      {"left", 2, H / 2, {home.x + dx, home.y, W - dx, H}},
      {"top-right", W - 3, 2, {home.x, home.y + dy, W + dx, H - dy}},
      {"bottom-right", W - 3, H - 3, {home.x, home.y, W + dx, H + dy}},
      {"right", W - 3, H / 2, {home.x, home.y, W + dx, H}},
      {"top", W / 2, 2, {home.x, home.y + dy, W, H - dy}},
      {"bottom", W / 2, H - 3, {home.x, home.y, W, H + dy}},
      {"title", W / 3, 15, {home.x + dx, home.y + dy, W, H}},
      {"inside", W / 2, H / 2, home},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // Every case starts from the same place, since the case before has moved or resized the
    // window.
    ASSERT_TRUE(gui->run([&] { win::MoveWindow(p->hwnd, home.x, home.y, home.w, home.h, win::TRUE); }));
    ASSERT_TRUE(win::inject_mouse(p->hwnd, win::WM_LBUTTONDOWN, c.x, c.y));
    settle();
    // The move is sent only after the press has been handled, because the press decides which zone
    // is dragged.
    ASSERT_TRUE(win::inject_mouse(p->hwnd, win::WM_MOUSEMOVE, c.x + dx, c.y + dy));
    settle();
    EXPECT_EQ(place(p->hwnd), c.moved);
    // The inside is not a drag zone: there the window must stay where it is, so the flag is not
    // asked for.
    if (c.moved != home) {
      EXPECT_TRUE(now(p->flags[9]) & F9_DRAGGED);
    }
    // A release ends the drag: moves after it move nothing.
    const Box dragged = place(p->hwnd);
    ASSERT_TRUE(win::inject_mouse(p->hwnd, win::WM_LBUTTONUP, c.x + dx, c.y + dy));
    ASSERT_TRUE(win::inject_mouse(p->hwnd, win::WM_MOUSEMOVE, c.x + 2 * dx, c.y + 2 * dy));
    settle();
    EXPECT_EQ(place(p->hwnd), dragged);
    // Cleared for the next case, which could otherwise pass with this one's mark.
    zan::clear_bits(p->flags[9], F9_DRAGGED);
  }
  command(g()->base_screen2, APPCMD_DESTROY_WINDOW, p);
}

TEST_F(WindowsTest, ALinkedScreenIsLaidOutWithItsOwner) {
  start();
  PWS* owner = open("OWNER");
  PWS* linked = open("LINKED");
  // The screen is turned into a linked one by hand, and its paint state is reset so that the
  // owner's paint finds it idle.
  std::atomic_ref<uint16_t>(linked->kind).store(PWS_KIND_LINKED);
  std::atomic_ref<int16_t>(linked->paint_state).store(0);
  // No paint of their opening is left to come after the link.
  ASSERT_TRUE(gui->painted(owner->hwnd));
  ASSERT_TRUE(gui->painted(linked->hwnd));
  // The order is read on the GUI thread before it handles anything else: a
  // paint of the owner would raise the linked screen.
  bool owner_on_top = false;
  ASSERT_TRUE(gui->run([&] {
    // The link and the wrong order are made in one task, so no paint can come between them and
    // correct the order before it is read.
    owner->linked = linked;
    win::BringWindowToTop(owner->hwnd);
    owner_on_top = above(owner->hwnd, linked->hwnd);
  }));
  ASSERT_TRUE(owner_on_top);
  storehub::clear_calls();
  ASSERT_TRUE(gui->run([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    win::InvalidateRect(owner->hwnd, nullptr, win::FALSE);
    win::UpdateWindow(owner->hwnd);
  }));
  EXPECT_TRUE(above(linked->hwnd, owner->hwnd)) << "raised over its owner";
  ASSERT_TRUE(testkit::wait_until([&] { return !storehub::calls().empty() && laid_out(linked); }));
  // The owner's paint gives its use of the linked screen back when it ends.
  ASSERT_TRUE(gui->painted(owner->hwnd));
  // 1 is the use that open took: the owner's paint has taken another and given it back.
  EXPECT_EQ(now(linked->use_count), 1);
  EXPECT_EQ(now(linked->repaint_thread), 0u);
  // Unlinked (F10_UNLINKED), the owner paints alone: its paint
  // neither raises the linked screen nor takes it up (which marks it 2).
  ASSERT_TRUE(gui->run([&] {
    owner->flags[10] |= F10_UNLINKED;
    win::BringWindowToTop(owner->hwnd);
  }));
  ASSERT_TRUE(gui->painted(owner->hwnd));
  ASSERT_TRUE(gui->painted(linked->hwnd));
  // The repaint thread must be at rest first, so that a layout left over from the linked part is
  // not blamed on the unlinked paint.
  ASSERT_TRUE(testkit::wait_until([&] { return repaint_position() == 0xFFFF; }));
  bool alone = false;
  ASSERT_TRUE(gui->run([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // no paint came just before
    win::InvalidateRect(owner->hwnd, nullptr, win::FALSE);
    win::UpdateWindow(owner->hwnd);
    // Read in the same task as the paint, before the GUI thread handles anything that could change
    // the order or the state.
    alone = above(owner->hwnd, linked->hwnd) && std::atomic_ref<int16_t>(linked->paint_state).load() == 0 &&
            !(zan::load_word(linked->flags[9]) & F9_RELAYOUT);
  }));
  EXPECT_TRUE(alone);
  // The link is taken off before TearDown destroys and frees the two screens one after the other.
  ASSERT_TRUE(gui->run([&] { owner->linked = nullptr; }));
}

// The palette is realised only when startup_flag is 0, session_state is 1 and palette_mode is 1.
// The first case has all three, and each of the others changes just one of them.
TEST_F(WindowsTest, PaletteMessages) {
  start();
  PWS* a = open("COLOURS");
  auto query = [&] { gui->run([&] { win::SendMessageA(a->hwnd, win::WM_QUERYNEWPALETTE, 0, 0); }); };
  struct Case {
    uint8_t startup;
    int16_t session, mode;
    size_t calls;
  } cases[] = {{0, 1, 1, 1}, {1, 1, 1, 0}, {0, 2, 1, 0}, {0, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.startup) << " " << c.session << " " << c.mode);
    late::clear_recorded();
    ASSERT_TRUE(gui->run([&] {
      g()->startup_flag = c.startup;
      g()->session_state = c.session;
      g()->palette_mode = c.mode;
    }));
    query();
    EXPECT_EQ(testkit::late_calls("ses_palette_realize").size(), c.calls);
  }
  late::clear_recorded();
  gui->run([&] {
    // The wParam of WM_PALETTECHANGED names the window that caused the change. The first message
    // comes from the screen itself and must be ignored, the second from the frame and must be
    // passed on.
    win::SendMessageA(a->hwnd, win::WM_PALETTECHANGED, reinterpret_cast<win::WPARAM>(a->hwnd), 0);
    win::SendMessageA(a->hwnd, win::WM_PALETTECHANGED, reinterpret_cast<win::WPARAM>(g()->frame_wnd), 0);
    g()->session_state = 2;
  });
  EXPECT_EQ(testkit::late_calls("ses_palette_changed").size(), 1u) << "only from another window";
}

// Releasing the mouse makes the line recorded at the press the current one, but only with
// F3_SCROLL_CLICK set and no click in progress. The text scrolls only when that line is not
// already in view.
TEST_F(WindowsTest, AReleaseOutsideAClickScrollsAMultiLinePrompt) {
  start();
  make_sync();
  screen::PromptDef notes;
  notes.width = 300;
  notes.rows = 3;
  notes.value = "one\ntwo\nthree\nfour\nfive\nsix";
  PWS* p = run_screen("NOTES", notes);
  ASSERT_NE(p, nullptr);
  // A shorter name for the fixture's on_screen with this screen filled in; `this->` is needed so
  // that the lambda does not name itself.
  auto on_screen = [&](const std::function<void()>& fn) { this->on_screen(p, fn); };
  auto top = [&] {
    int32_t t = -1;
    on_screen([&] { t = screen::scrn_get_top_line(1); });
    return t;
  };
  on_screen([] { screen::scrn_set_line(0, 1, 5); });  // line 5 shows: lines 3 to 5
  ASSERT_EQ(top(), 3);
  // A press on the second row records line 4.
  const int x = 100 * now(p->scale_x) / 100 + 20, row2 = (100 + 20 + 10) * now(p->scale_y) / 100;
  ASSERT_TRUE(win::inject_mouse(p->hwnd, win::WM_LBUTTONDOWN, x, row2));
  ASSERT_TRUE(testkit::wait_until([&] { return now(p->mouse_field) == 1 && now(p->mouse_row) == 4; }));
  struct Case {
    const char* name;
    bool flag, click_over;
    int scroll_to;  // the top line before the release
    int top_after;
    uint16_t row_after;
  } cases[] = {
      {"without the flag", false, true, 1, 1, 0},
      {"during a click", true, false, 1, 1, 0},
      {"scrolls to the line", true, true, 1, 2, 4},
      {"already shown", true, true, 3, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    on_screen([&] {
      screen::scrn_set_line(0, 1, -20);  // to the first line
      screen::scrn_set_line(0, 1, c.scroll_to + 2);
      std::atomic_ref<uint16_t>(p->row).store(0);
    });
    ASSERT_EQ(top(), c.scroll_to);
    if (c.flag)
      zan::set_bits(p->flags[3], F3_SCROLL_CLICK);
    else
      zan::clear_bits(p->flags[3], F3_SCROLL_CLICK);
    // A click_state of 0 means that no click is in progress.
    std::atomic_ref<uint8_t>(p->click_state).store(c.click_over ? 0 : 1);
    ASSERT_TRUE(win::inject_mouse(p->hwnd, win::WM_LBUTTONUP, x, row2));
    settle();
    EXPECT_EQ(top(), c.top_after);
    EXPECT_EQ(now(p->row), c.row_after);
  }
}

// After a layout the repaint thread must also draw the current prompt in its edit look, without
// changing which prompt is current.
TEST_F(WindowsTest, TheRepaintThreadRedisplaysTheCurrentPrompt) {
  start();
  screen::PromptDef name;
  name.width = 200;
  PWS* p = run_screen("EDITED", name);
  ASSERT_NE(p, nullptr);
  std::atomic_ref<uint16_t>(p->field).store(1);
  // The box's colour inside, in the back buffer, where the screen library
  // has the current prompt now.
  auto box = [&] {
    // The area is asked for anew at each call, since it moves with the screen's scale, and the
    // pixel is taken from its middle, away from the border.
    int32_t at[4] = {}, whole[4] = {};
    on_screen(p, [&] { screen::scrn_prompt_area(at, whole); });
    return win::GetPixel(p->mem_dc, (at[0] + at[2]) / 2, (at[1] + at[3]) / 2);
  };
  constexpr win::COLORREF kPlain = 0xFFFFFF, kEdited = 0xCCFFFF;
  // The plain colour is awaited first, so the edit colour seen later can only come from the
  // repaint that follows.
  ASSERT_TRUE(testkit::wait_until([&] { return box() == kPlain; })) << std::hex << box();
  env.clock().advance(100);
  storehub::clear_calls();
  shrink_client(*gui, g(), p, 40);
  ASSERT_TRUE(testkit::wait_until([&] {
    return !storehub::calls().empty() && std::atomic_ref<int16_t>(p->paint_state).load() == 0 &&
           !(zan::load_word(p->flags[9]) & F9_RELAYOUT);
  }));
  EXPECT_TRUE(testkit::wait_until([&] { return box() == kEdited; })) << "shown in the edit look";
  EXPECT_EQ(now(p->field), 1);
}

}  // namespace
