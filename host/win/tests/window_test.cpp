// Windows: life, data, geometry, focus, painting, carets and cursors, menus,
// and the fixed system answers.
#include <cstring>
#include <gtest/gtest.h>
#include <win/win.h>
#include "window_fixture.h"

namespace {
using namespace wintest;

// log_proc appends here and SetUp empties it. Tests clear it again just before the step they
// check, so messages from creating their windows don't count.
std::vector<std::string> events;
// A test fills these slots after creating its windows, so messages sent during CreateWindowExA
// can't be named yet and are logged without a name or as "?".
HWND named[8];  // windows the log names
// While true, log_proc answers WM_CREATE with -1, which makes CreateWindowExA give up and return
// null.
bool refuse_create = false;

std::string who(HWND h) {
  // The test for a null handle matters because unused slots are null too: without it, a null
  // "from" or "to" window would be logged as the first empty slot instead of "?".
  for (int i = 0; i < 8; ++i)
    if (named[i] == h && h) return "w" + std::to_string(i);
  return "?";
}

// Logs the messages the tests compare and then passes them on to DefWindowProcA, so the default
// effects still happen, such as validating after WM_PAINT. A refused WM_CREATE is the one case
// that returns early.
LRESULT log_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case win::WM_NCCREATE: events.push_back("nccreate"); break;
    case win::WM_CREATE:
      events.push_back("create");
      if (refuse_create) return -1;
      break;
    case win::WM_SIZE:
      // wParam is the kind of size change (0 restored, 2 maximised). lParam packs the client width
      // in its low word and the height in its high word.
      events.push_back("size " + std::to_string(w) + " " + std::to_string(win::LOWORD(static_cast<uintptr_t>(l))) + "x" +
                       std::to_string(win::HIWORD(static_cast<uintptr_t>(l))));
      break;
    case win::WM_MOVE:
      // The GET_X/Y_LPARAM forms sign-extend, so a client area left of or above the screen's
      // origin logs a negative number where LOWORD would give one near 65535.
      events.push_back("move " + std::to_string(win::GET_X_LPARAM(l)) + "," + std::to_string(win::GET_Y_LPARAM(l)));
      break;
    case win::WM_DESTROY: events.push_back("destroy " + who(h)); break;
    case win::WM_NCDESTROY: events.push_back("ncdestroy " + who(h)); break;
    case win::WM_SETFOCUS: events.push_back("setfocus " + who(h) + " from " + who(reinterpret_cast<HWND>(w))); break;
    case win::WM_KILLFOCUS: events.push_back("killfocus " + who(h) + " to " + who(reinterpret_cast<HWND>(w))); break;
    // The low word of wParam is the activation state, 1 for an activation not made by the mouse.
    // The high word, nonzero for a minimised window, would show up in the number too.
    case win::WM_ACTIVATE: events.push_back("activate " + who(h) + " " + std::to_string(w)); break;
    case win::WM_PAINT: events.push_back("paint " + who(h)); break;
    case win::WM_COMMAND: events.push_back("command " + std::to_string(w)); break;
    case win::WM_SHOWWINDOW: events.push_back("show " + std::to_string(w)); break;
    default: break;
  }
  return win::DefWindowProcA(h, m, w, l);
}

// Gives each test an empty log and destroys its top-level windows afterwards. The log, the names
// and the refusal switch are globals that outlive the fixture object, so SetUp has to reset them.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT inside ensure_class returns from that helper alone. This wrapper makes its failure
    // end SetUp too.
    ASSERT_NO_FATAL_FAILURE(ensure_class("LogWindow", log_proc));
    events.clear();
    std::memset(named, 0, sizeof named);
    refuse_create = false;
  }
  void TearDown() override {
    for (HWND h : made)
      if (win::IsWindow(h)) win::DestroyWindow(h);
  }
  // Width and height are those of the whole window, frame included, so the client area is smaller
  // for framed styles. The result is recorded for TearDown even when it is null.
  HWND top(win::DWORD style, int x, int y, int w, int h, const char* title = "") {
    HWND r = win::CreateWindowExA(0, "LogWindow", title, style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
    made.push_back(r);
    return r;
  }
  // For a child window the menu argument carries the control id, hence the cast. The handle isn't
  // recorded because the parent's destruction takes it along. Tests that need a hidden or disabled
  // child call CreateWindowExA themselves, since this one passes WS_VISIBLE.
  HWND child(HWND parent, int x, int y, int w, int h, int id = 0) {
    return win::CreateWindowExA(0, "LogWindow", "", win::WS_CHILD | win::WS_VISIBLE, x, y, w, h, parent,
                                reinterpret_cast<win::HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
  }
  std::vector<HWND> made;
};

TEST_F(Windows, CreationAndDestructionMessages) {
  HWND w = top(win::WS_OVERLAPPEDWINDOW, 10, 20, 300, 200);
  ASSERT_NE(w, nullptr);
  // The frame takes 8 at each side and at the bottom, and 31 at the top: 300 - 16 = 284 and 200 -
  // 39 = 161. WM_MOVE gives the client origin, 10 + 8 = 18 and 20 + 31 = 51.
  EXPECT_EQ(events, (std::vector<std::string>{"nccreate", "create", "size 0 284x161", "move 18,51"}));
  named[0] = w;
  named[1] = child(w, 0, 0, 50, 50);
  named[2] = child(named[1], 0, 0, 10, 10);
  events.clear();
  ASSERT_TRUE(win::DestroyWindow(w));
  // WM_DESTROY runs from the parent down, while its children still exist. WM_NCDESTROY comes back
  // up from the innermost window, so a parent gets its last message after its descendants.
  EXPECT_EQ(events, (std::vector<std::string>{"destroy w0", "destroy w1", "destroy w2", "ncdestroy w2",
                                              "ncdestroy w1", "ncdestroy w0"}));
  EXPECT_FALSE(win::IsWindow(named[2]));
  EXPECT_FALSE(win::DestroyWindow(w));

  // From here on, WM_CREATE is refused. SetUp puts the switch back for the next test.
  refuse_create = true;
  EXPECT_EQ(top(0, 0, 0, 10, 10), nullptr);
  EXPECT_EQ(win::CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_CLASS_DOES_NOT_EXIST);
}

// Filled by collect and not emptied by it, so a test clears it before each enumeration.
std::vector<HWND> listed;
BOOL collect(HWND h, LPARAM stop_after) {
  listed.push_back(h);
  // Returning FALSE ends the enumeration. The count is at least 1 after the push, so a stop_after
  // of 0 never matches and lists everything, while 2 stops at the second window.
  return static_cast<LPARAM>(listed.size()) != stop_after;
}

TEST_F(Windows, ChildEnumerationCoversAllDescendantsInZOrder) {
  HWND p = top(0, 0, 0, 100, 100);
  HWND c1 = child(p, 0, 0, 10, 10);
  HWND g1 = child(c1, 0, 0, 5, 5);
  HWND c2 = child(p, 0, 0, 10, 10);  // newest on top
  listed.clear();
  win::EnumChildWindows(p, collect, 0);
  // Each child is followed by its own descendants before the next sibling, so g1 comes right after
  // c1.
  EXPECT_EQ(listed, (std::vector<HWND>{c2, c1, g1}));
  // The two flags make the call ignore the zero position and size, leaving the z-order as the only
  // change.
  ASSERT_TRUE(win::SetWindowPos(c2, win::HWND_BOTTOM, 0, 0, 0, 0, win::SWP_NOMOVE | win::SWP_NOSIZE));
  listed.clear();
  win::EnumChildWindows(p, collect, 0);
  EXPECT_EQ(listed, (std::vector<HWND>{c1, g1, c2}));
  listed.clear();
  // There are three descendants, so a size of 2 shows that the callback's FALSE was obeyed.
  win::EnumChildWindows(p, collect, 2);
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(win::GetParent(g1), c1);
  // A top-level window without an owner has no parent to report.
  EXPECT_EQ(win::GetParent(p), nullptr);
}

TEST_F(Windows, FindWindowLooksAtTopLevelWindowsOnly) {
  HWND frame = top(0, 0, 0, 10, 10, "Varno");
  child(frame, 0, 0, 1, 1);
  // Class names and titles are compared without regard to case, and a null argument matches
  // anything.
  EXPECT_EQ(win::FindWindowA("logwindow", nullptr), frame);
  EXPECT_EQ(win::FindWindowA(nullptr, "VARNO"), frame);
  EXPECT_EQ(win::FindWindowA("MXD", nullptr), nullptr);
  win::DestroyWindow(frame);
  EXPECT_EQ(win::FindWindowA("LogWindow", nullptr), nullptr);
}

TEST_F(Windows, GeometryFramesAndCoordinates) {
  HWND w = top(win::WS_OVERLAPPEDWINDOW, 100, 50, 400, 300);
  win::RECT r;
  win::GetClientRect(w, &r);
  EXPECT_EQ(r.right, 384);  // 8 on each side
  EXPECT_EQ(r.bottom, 261);  // 8 + caption 23 above, 8 below
  // The reverse of the client calculation: 384 + 16 = 400 and 261 + 39 = 300. The rectangle grows
  // outwards to a negative left and top, so the test compares its extents rather than its corners.
  win::RECT adjusted{0, 0, 384, 261};
  win::AdjustWindowRectEx(&adjusted, win::WS_OVERLAPPEDWINDOW, FALSE, 0);
  EXPECT_EQ(adjusted.right - adjusted.left, 400);
  EXPECT_EQ(adjusted.bottom - adjusted.top, 300);

  HWND c = child(w, 10, 20, 50, 40);
  win::GetWindowRect(c, &r);
  // A child is placed relative to its parent's client area, so the frame's 8 and 31 are added to
  // the window position: 118 across and 101 down.
  EXPECT_EQ(r.left, 100 + 8 + 10);
  EXPECT_EQ(r.top, 50 + 31 + 20);
  win::POINT pt{1, 2};
  win::ClientToScreen(c, &pt);
  // The child has no border, so its client origin is its window corner: 118 + 1 = 119 and 101 + 2
  // = 103.
  EXPECT_EQ(pt.x, 119);
  EXPECT_EQ(pt.y, 103);
  // pt now holds screen coordinates. Taking off the client origin of w, (108, 81), leaves (11,
  // 22), which is also the child's offset plus the starting point.
  win::ScreenToClient(w, &pt);
  EXPECT_EQ(pt.x, 11);
  EXPECT_EQ(pt.y, 22);
  win::POINT p2{0, 0};
  // The return value packs the shift that was applied, x in the low word and y in the high word.
  int offsets = win::MapWindowPoints(c, w, &p2, 1);
  EXPECT_EQ(win::LOWORD(static_cast<uintptr_t>(offsets)), 10);
  EXPECT_EQ(win::HIWORD(static_cast<uintptr_t>(offsets)), 20);

  // Size changes send WM_SIZE and WM_MOVE; maximise fills the work area.
  events.clear();
  win::MoveWindow(w, 0, 0, 500, 400, TRUE);
  // 500 - 16 = 484 and 400 - 39 = 361, with the client origin at (8, 31) for a window at (0, 0).
  EXPECT_EQ(events, (std::vector<std::string>{"size 0 484x361", "move 8,31"}));
  events.clear();
  win::ShowWindow(w, win::SW_SHOWMAXIMIZED);
  EXPECT_TRUE(win::IsZoomed(w));
  win::GetClientRect(w, &r);
  // A maximised window loses its borders but keeps the caption, so the client area is the full
  // 1920 wide and 1080 - 23 = 1057 high.
  EXPECT_EQ(r.right, 1920);
  EXPECT_EQ(r.bottom, 1080 - 23);
  // The window was created without WS_VISIBLE, so maximising also shows it, and WM_SHOWWINDOW
  // comes before the size. Only the first two messages are pinned down here.
  EXPECT_EQ(events.front(), "show 1");
  EXPECT_EQ(events[1], "size 2 1920x1057");
  win::ShowWindow(w, win::SW_RESTORE);
  win::GetWindowRect(w, &r);
  // Restoring returns to the size set by MoveWindow before the window was maximised.
  EXPECT_EQ(r.right - r.left, 500);
  win::ShowWindow(w, win::SW_MINIMIZE);
  EXPECT_TRUE(win::IsIconic(w));
  win::GetClientRect(w, &r);
  EXPECT_EQ(r.right, 0);
}

TEST_F(Windows, DataTextAndStyles) {
  HWND w = top(win::WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, "first");
  HWND c = child(w, 0, 0, 10, 10, 1001);
  int pws = 0;
  // The setter returns the previous value, which is 0 for user data nobody has set.
  EXPECT_EQ(win::SetWindowLongPtrA(w, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(&pws)), 0);
  EXPECT_EQ(win::GetWindowLongPtrA(w, win::GWLP_USERDATA), reinterpret_cast<win::LONG_PTR>(&pws));
  EXPECT_EQ(win::GetWindowLongPtrA(c, win::GWLP_ID), 1001);
  EXPECT_EQ(static_cast<win::DWORD>(win::GetWindowLongA(w, win::GWL_STYLE)), win::WS_OVERLAPPEDWINDOW);
  win::SetWindowLongA(w, win::GWL_STYLE, static_cast<win::LONG>(win::WS_CHILD | win::WS_VISIBLE | win::WS_OVERLAPPEDWINDOW));
  // The mask clears exactly the bits of WS_OVERLAPPEDWINDOW (0x00CF0000), so what is compared is
  // whether the child and visible bits were stored and no others appeared.
  EXPECT_EQ(static_cast<win::DWORD>(win::GetWindowLongA(w, win::GWL_STYLE)) & 0xFF30FFFFu, win::WS_CHILD | win::WS_VISIBLE);
  EXPECT_TRUE(win::SetWindowTextA(w, "Cash Receipts"));
  char title[8];
  // The buffer's 8 bytes include the terminator, so 7 characters are copied and counted. The full
  // length, 13, comes from GetWindowTextLengthA.
  EXPECT_EQ(win::GetWindowTextA(w, title, sizeof title), 7);
  EXPECT_STREQ(title, "Cash Re");
  EXPECT_EQ(win::GetWindowTextLengthA(w), 13);
  // 0 is also what a window with unset user data returns, so the last error is what tells a bad
  // handle apart.
  EXPECT_EQ(win::GetWindowLongPtrA(reinterpret_cast<HWND>(0x5), win::GWLP_USERDATA), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_WINDOW_HANDLE);
}

// The class's extra bytes through both widths of Get/SetWindowLong.
TEST_F(Windows, ExtraBytesOfTheClass) {
  win::WNDCLASSA wc{};
  wc.lpfnWndProc = log_proc;
  wc.cbWndExtra = 16;
  wc.lpszClassName = "Extra16";
  if (!win::RegisterClassA(&wc)) {
    ASSERT_EQ(win::GetLastError(), win::ERROR_CLASS_ALREADY_EXISTS);
  }
  // Records the window in the fixture's list, so TearDown destroys these as it does those made by
  // top.
  auto make = [&] {
    HWND h = win::CreateWindowExA(0, "Extra16", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    made.push_back(h);
    return h;
  };
  using Get = win::LONG_PTR (*)(HWND, int);
  using Set = win::LONG_PTR (*)(HWND, int, win::LONG_PTR);
  // One row per access width, so the same checks run on both. The lambdas adapt the 32-bit calls
  // to the pointer-sized signature, and -7 shows that a negative value keeps its sign when widened
  // back.
  struct Width {
    const char* name;
    int size;
    Get get;
    Set set;
    win::LONG_PTR a, b;
  };
  const Width widths[] = {
      {"pointer", 8, win::GetWindowLongPtrA, win::SetWindowLongPtrA, 0x1122334455667788, -7},
      {"32-bit", 4, [](HWND h, int i) -> win::LONG_PTR { return win::GetWindowLongA(h, i); },
       [](HWND h, int i, win::LONG_PTR v) -> win::LONG_PTR {
         return win::SetWindowLongA(h, i, static_cast<win::LONG>(v));
       },
       0x55667788, -7},
  };
  for (const Width& c : widths) {
    SCOPED_TRACE(c.name);
    HWND h = make();
    HWND other = make();
    // The last offset at which a whole value still fits in the 16 bytes: 8 for a pointer, 12 for
    // 32 bits. Offsets needn't be aligned, as the loop below reads at every one up to it.
    const int last = 16 - c.size;
    for (int i = 0; i <= last; ++i) EXPECT_EQ(c.get(h, i), 0) << i;
    win::SetLastError(0);
    EXPECT_EQ(c.set(h, 0, c.a), 0);
    EXPECT_EQ(win::GetLastError(), 0u);  // a previous 0 is told from a failure this way
    EXPECT_EQ(c.get(h, 0), c.a);
    EXPECT_EQ(c.set(h, 0, c.b), c.a);
    EXPECT_EQ(c.get(h, 0), c.b);
    EXPECT_EQ(c.set(h, last, c.a), 0);
    EXPECT_EQ(c.get(h, last), c.a);
    EXPECT_EQ(c.get(other, 0), 0);  // each window has its own
    // last + 1 starts inside the extra bytes but runs past their end by one: 9 + 8 = 17, or 13 + 4
    // = 17. The others start at the end, far beyond it, or below zero.
    for (int bad : {last + 1, 16, 1000, -100}) {
      // Cleared before each call, so the error checked comes from that call and not from the one
      // before.
      win::SetLastError(0);
      EXPECT_EQ(c.get(h, bad), 0) << bad;
      EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_INDEX) << bad;
      win::SetLastError(0);
      EXPECT_EQ(c.set(h, bad, c.a), 0) << bad;
      EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_INDEX) << bad;
    }
    EXPECT_EQ(c.get(h, last), c.a);  // untouched by the refused writes
  }
  // Both widths reach the same bytes, low half first.
  HWND h = make();
  win::SetWindowLongPtrA(h, 8, 0x1122334455667788);
  EXPECT_EQ(win::GetWindowLongA(h, 8), 0x55667788);
  EXPECT_EQ(win::GetWindowLongA(h, 12), 0x11223344);
  // Returns the old upper half and sets all its bits. The pointer-sized read below then shows the
  // lower half unchanged.
  EXPECT_EQ(win::SetWindowLongA(h, 12, -1), 0x11223344);
  EXPECT_EQ(win::GetWindowLongPtrA(h, 8), static_cast<win::LONG_PTR>(0xFFFFFFFF55667788u));

  // A class without extra bytes has none; a negative count is refused.
  HWND plain = top(0, 0, 0, 10, 10);
  win::SetLastError(0);
  EXPECT_EQ(win::SetWindowLongPtrA(plain, 0, 1), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_INDEX);
  EXPECT_EQ(win::GetWindowLongA(plain, 0), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_INDEX);
  // wc still holds the procedure and the other fields from above, so the negative count is what
  // differs from an acceptable class.
  wc.cbWndExtra = -4;
  wc.lpszClassName = "ExtraNegative";
  EXPECT_EQ(win::RegisterClassA(&wc), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

TEST_F(Windows, WindowsFromPointsFollowVisibilityAndZOrder) {
  // Two overlapping frames; the later is on top. The lower holds children:
  // a hidden one, a disabled one, and two overlapping visible ones.
  HWND low = top(win::WS_POPUP | win::WS_VISIBLE, 0, 0, 200, 200);
  HWND high = top(win::WS_POPUP | win::WS_VISIBLE, 150, 150, 100, 100);
  // Created last, this one lies above both frames and covers every point tested. It must be passed
  // over because it is hidden.
  HWND hidden_top = top(win::WS_POPUP, 0, 0, 400, 400);
  HWND a = child(low, 10, 10, 50, 50);
  HWND b = child(low, 40, 40, 50, 50);  // above a
  // Not made through child, which would make it visible.
  HWND off = win::CreateWindowExA(0, "LogWindow", "", win::WS_CHILD, 100, 0, 50, 50, low, nullptr,
                                  nullptr, nullptr);
  HWND disabled = win::CreateWindowExA(0, "LogWindow", "", win::WS_CHILD | win::WS_VISIBLE |
                                       win::WS_DISABLED, 100, 100, 50, 50, low, nullptr, nullptr,
                                       nullptr);
  HWND inner = child(a, 0, 0, 10, 10);
  ASSERT_TRUE(hidden_top && off && disabled && inner);
  struct Case {
    int x, y;
    HWND want;
  } screen[] = {
      {5, 5, low},       {15, 15, inner},  {25, 25, a},       {45, 45, b},  {120, 10, low},
      {120, 120, low},  {160, 160, high}, {199, 199, high}, {300, 300, nullptr},
  };
  // inner covers 10 to 20 on the screen, so (15, 15) finds it and (25, 25) falls to a. At (45, 45)
  // a and b overlap and the newer b wins. The hidden and the disabled child both give way to the
  // frame beneath them.
  for (const Case& c : screen) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(win::WindowFromPoint({c.x, c.y}), c.want);
  }
  using win::CWP_ALL;
  using win::CWP_SKIPDISABLED;
  using win::CWP_SKIPINVISIBLE;
  struct ChildCase {
    int x, y;
    UINT flags;
    HWND want;
  } children[] = {
      {15, 15, CWP_ALL, a},  // a's own children are not looked at
      {45, 45, CWP_ALL, b},
      {120, 10, CWP_ALL, off},
      {120, 10, CWP_SKIPINVISIBLE, low},
      {120, 120, CWP_ALL, disabled},
      {120, 120, CWP_SKIPDISABLED, low},
      {199, 5, CWP_ALL, low},
      {200, 5, CWP_ALL, nullptr},
      {-1, 5, CWP_ALL, nullptr},
  };
  // This call looks at direct children of low and skips just what the flags name. A point on no
  // child gives low itself, and one outside gives null: the right edge is exclusive, so 199 is
  // inside and 200 is not.
  for (const ChildCase& c : children) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.flags));
    EXPECT_EQ(win::ChildWindowFromPointEx(low, {c.x, c.y}, c.flags), c.want);
  }
  EXPECT_EQ(win::ChildWindowFromPointEx(reinterpret_cast<HWND>(0x55), {0, 0}, CWP_ALL), nullptr);
  win::ShowWindow(high, win::SW_HIDE);
  EXPECT_EQ(win::WindowFromPoint({160, 160}), low);  // the lower frame shows through
}

TEST_F(Windows, FocusAndActivationMessages) {
  named[0] = top(win::WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
  named[1] = child(named[0], 0, 0, 10, 10);
  named[2] = child(named[0], 0, 0, 10, 10);
  events.clear();
  win::SetFocus(named[1]);
  EXPECT_EQ(win::GetFocus(), named[1]);
  // Focusing a child activates the top-level window it belongs to.
  EXPECT_EQ(win::GetActiveWindow(), named[0]);
  // Activation gives the frame the focus first, as Windows does.
  EXPECT_EQ(events, (std::vector<std::string>{"activate w0 1", "setfocus w0 from ?", "killfocus w0 to w1",
                                              "setfocus w1 from w0"}));
  events.clear();
  EXPECT_EQ(win::SetFocus(named[2]), named[1]);
  // The frame is already active, so there is no activation message this time, just the exchange
  // between the two children.
  EXPECT_EQ(events, (std::vector<std::string>{"killfocus w1 to w2", "setfocus w2 from w1"}));
  win::DestroyWindow(named[2]);
  // The focus isn't handed to the parent or a sibling when the focused window is destroyed.
  EXPECT_EQ(win::GetFocus(), nullptr);
}

TEST_F(Windows, UpdateRegionsAndPaint) {
  named[0] = top(win::WS_OVERLAPPEDWINDOW, 0, 0, 200, 200);  // hidden: no paint
  win::MSG m;
  EXPECT_FALSE(win::PeekMessageA(&m, nullptr, win::WM_PAINT, win::WM_PAINT, win::PM_NOREMOVE));
  win::ShowWindow(named[0], win::SW_SHOW);
  // Showing the window leaves it needing paint. Validating it first means the update region holds
  // nothing but the two rectangles below.
  win::ValidateRect(named[0], nullptr);
  win::RECT a{10, 10, 20, 20}, b{30, 5, 40, 15};
  win::InvalidateRect(named[0], &a, FALSE);
  win::InvalidateRect(named[0], &b, FALSE);
  win::RECT u;
  // The answer is the box around both rectangles: left 10 and bottom 20 come from a, top 5 and
  // right 40 from b.
  ASSERT_TRUE(win::GetUpdateRect(named[0], &u, FALSE));
  EXPECT_EQ(u.left, 10);
  EXPECT_EQ(u.top, 5);
  EXPECT_EQ(u.right, 40);
  EXPECT_EQ(u.bottom, 20);
  win::ValidateRect(named[0], &a);  // part of the box: still to paint
  EXPECT_TRUE(win::GetUpdateRect(named[0], nullptr, FALSE));
  events.clear();
  win::UpdateWindow(named[0]);  // sends WM_PAINT at once; the default procedure validates
  EXPECT_EQ(events, std::vector<std::string>{"paint w0"});
  EXPECT_FALSE(win::GetUpdateRect(named[0], nullptr, FALSE));
  // A null rectangle marks the whole client area, and TRUE asks for the background to be erased,
  // which BeginPaint reports in fErase.
  win::InvalidateRect(named[0], nullptr, TRUE);
  win::PAINTSTRUCT ps;
  EXPECT_NE(win::BeginPaint(named[0], &ps), nullptr);
  EXPECT_TRUE(ps.fErase);  // no class brush: the background is still to erase
  // The full client width, 200 - 16.
  EXPECT_EQ(ps.rcPaint.right, 184);
  win::EndPaint(named[0], &ps);
  // BeginPaint validated the window, so no WM_PAINT is produced any more, and nothing else is
  // waiting either.
  EXPECT_FALSE(win::PeekMessageA(&m, nullptr, 0, 0, win::PM_NOREMOVE));
}

TEST_F(Windows, CaretsHideCountAndGoWithTheirWindow) {
  HWND w = top(0, 0, 0, 100, 100);
  HWND other = top(0, 0, 0, 100, 100);
  win::CaretInfo c{};
  // There is no caret yet, so there is nothing to show.
  EXPECT_FALSE(win::ShowCaret(w));
  ASSERT_TRUE(win::CreateCaret(w, nullptr, 2, 14));
  ASSERT_TRUE(win::caret_on(w, &c));
  // A new caret starts hidden and needs one ShowCaret.
  EXPECT_FALSE(c.visible);
  EXPECT_EQ(c.height, 14);
  EXPECT_TRUE(win::SetCaretPos(30, 40));
  EXPECT_TRUE(win::ShowCaret(w));
  win::caret_on(w, &c);
  EXPECT_TRUE(c.visible);
  EXPECT_EQ(c.pos.x, 30);
  // A window that doesn't own the caret can't hide it, and the attempt doesn't add to the hide
  // count.
  EXPECT_FALSE(win::HideCaret(other));
  win::HideCaret(w);
  // A null window means the calling thread's caret whichever window owns it, so this counts as a
  // second hide.
  win::HideCaret(nullptr);
  win::ShowCaret(w);
  win::caret_on(w, &c);
  EXPECT_FALSE(c.visible);  // hidden twice, shown once
  win::ShowCaret(w);
  win::caret_on(w, &c);
  EXPECT_TRUE(c.visible);
  win::DestroyWindow(w);
  EXPECT_FALSE(win::caret_on(w, &c));
  EXPECT_FALSE(win::SetCaretPos(1, 1));
}

TEST_F(Windows, CursorsAndIcons) {
  win::HCURSOR arrow = win::LoadCursorA(nullptr, win::IDC_ARROW);
  win::HCURSOR split = win::LoadCursorA(nullptr, win::MAKEINTRESOURCEA(140));
  EXPECT_NE(arrow, nullptr);
  EXPECT_NE(arrow, split);
  // Loading the same id again gives the same handle, so cursors can be compared by handle.
  EXPECT_EQ(win::LoadCursorA(nullptr, win::MAKEINTRESOURCEA(140)), split);
  win::SetCursor(arrow);
  EXPECT_EQ(win::SetCursor(split), arrow);
  EXPECT_EQ(win::GetCursor(), split);
  EXPECT_NE(win::LoadIconA(nullptr, win::MAKEINTRESOURCEA(126)), nullptr);
}

// A flat list of a menu tree: the items after an MF_POPUP entry are its submenu, up to the one
// marked MF_END. MF_END on &Help closes the bar itself, yet Help's own items still follow it. The
// result is two entries in the bar, three in File and two in Help, one of them a nested popup.
const win::MenuResourceItem kFrameMenu[] = {
    {win::MF_POPUP, 0, "&File"},
    {0, 111, "&Login"},
    {win::MF_SEPARATOR, 0, nullptr},
    {win::MF_END, 109, "E&xit"},
    {win::MF_POPUP | win::MF_END, 0, "&Help"},
    {win::MF_POPUP, 0, "&Exerciser"},
    {win::MF_GRAYED | win::MF_END, 271, "Random Exerciser"},
    {win::MF_END, 108, "&About"},
};

TEST_F(Windows, MenusFromResourcesAndPicks) {
  win::add_menu_resource("MXD", kFrameMenu);
  // Resource names are matched without regard to case.
  win::HMENU menu = win::LoadMenuA(nullptr, "mxd");
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(win::GetMenuItemCount(menu), 2);
  win::HMENU file = win::GetSubMenu(menu, 0);
  EXPECT_EQ(win::GetMenuItemCount(file), 3);
  // Positions count the separator, so Exit is at index 2.
  EXPECT_EQ(win::GetMenuItemID(file, 2), 109u);
  win::HMENU help = win::GetSubMenu(menu, 1);
  EXPECT_EQ(win::GetMenuItemCount(help), 2);
  // An entry that opens a submenu has no command id, which is reported as -1.
  EXPECT_EQ(win::GetMenuItemID(help, 0), static_cast<UINT>(-1));
  EXPECT_EQ(win::GetMenuItemID(help, 1), 108u);

  HWND frame = top(win::WS_OVERLAPPEDWINDOW, 0, 0, 400, 300);
  win::RECT before, after;
  win::GetClientRect(frame, &before);
  ASSERT_TRUE(win::SetMenu(frame, menu));
  win::GetClientRect(frame, &after);
  // The bar is taken out of the client area while the window keeps its outer size.
  EXPECT_EQ(before.bottom - after.bottom, 20);  // the menu bar
  events.clear();
  EXPECT_TRUE(win::pick_menu_item(frame, 109));
  EXPECT_FALSE(win::pick_menu_item(frame, 271));  // grayed
  EXPECT_FALSE(win::pick_menu_item(frame, 999));
  // Searches submenus too, so the item nested under Help is found from the bar's handle. The
  // return value is the state before the change.
  EXPECT_EQ(win::EnableMenuItem(menu, 271, win::MF_ENABLED), win::MF_GRAYED);
  EXPECT_TRUE(win::pick_menu_item(frame, 271));
  win::MSG m;
  // The picks wait in the queue as WM_COMMAND. The loop empties the queue but dispatches just
  // those, so other messages don't reach the log.
  while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE))
    if (m.message == win::WM_COMMAND) win::DispatchMessageA(&m);
  EXPECT_EQ(events, (std::vector<std::string>{"command 109", "command 271"}));
  win::DestroyWindow(frame);  // its menu goes with it
  // -1 marks a handle that is no longer a menu. The submenu is gone as well, since destroying a
  // menu destroys its submenus.
  EXPECT_EQ(win::GetMenuItemCount(menu), -1);
  EXPECT_EQ(win::GetMenuItemCount(file), -1);

  // A class's menu name is loaded for its top-level windows.
  win::WNDCLASSA wc{};
  wc.lpfnWndProc = log_proc;
  wc.lpszClassName = "MenuFrame";
  wc.lpszMenuName = "MXD";
  if (!win::RegisterClassA(&wc)) {
    ASSERT_EQ(win::GetLastError(), win::ERROR_CLASS_ALREADY_EXISTS);
  }
  // No menu is passed in, so the class's own is used. This window bypasses the fixture's list, and
  // the test destroys it itself.
  HWND f2 = win::CreateWindowExA(0, "MenuFrame", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(win::GetMenuItemCount(win::GetMenu(f2)), 2);
  win::DestroyWindow(f2);
}

TEST_F(Windows, AResourceTextWrittenInUtf8ShowsAsItsWindows1252Characters) {
  // C++ source is UTF-8: "\u00ae" is two bytes there, one character here.
  const win::MenuResourceItem utf8[] = {{win::MF_POPUP | win::MF_END, 0, "Sablo\u00ae Exchange"},
                                        {win::MF_END, 278, "Connect to Sablo\u00ae"}};
  win::add_menu_resource("UTF8MENU", utf8);
  win::HMENU loaded = win::LoadMenuA(nullptr, "UTF8MENU");
  ASSERT_NE(loaded, nullptr);
  win::HMENU written = win::CreateMenu();
  win::HMENU pop = win::CreatePopupMenu();
  // 0xAE is the registered sign in Windows-1252. A hex escape runs on for as long as hex digits
  // follow, so the space after it in the next call is what ends it there.
  win::AppendMenuA(pop, win::MF_STRING, 278, "Connect to Sablo\xAE");
  win::AppendMenuA(written, win::MF_POPUP, reinterpret_cast<win::UINT_PTR>(pop), "Sablo\xAE Exchange");
  // The two frames' pictures (their bars) are the same.
  std::vector<uint32_t> pictures[2];
  win::HMENU menus[2] = {loaded, written};
  for (int i = 0; i < 2; ++i) {
    // Both frames get the same place, size, style and empty title, so a difference between the
    // pictures can come only from the menus.
    HWND frame = top(win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 0, 0, 300, 120);
    ASSERT_TRUE(win::SetMenu(frame, menus[i]));
    // One 32-bit value for each pixel of the whole 300 by 120 window, frame included, which is
    // where the bar is drawn.
    pictures[i].assign(300 * 120, 0);
    ASSERT_TRUE(win::compose_window(frame, pictures[i].data(), 300, 120, 300));
    win::DestroyWindow(frame);
  }
  EXPECT_TRUE(pictures[0] == pictures[1]) << "the bar shows the registered sign as one character";
}

// The LPARAM smuggles in the address of the caller's vector, which therefore has to stay alive for
// the whole enumeration. Returning TRUE carries on to the next monitor.
BOOL count_monitor(win::HMONITOR, win::HDC, win::RECT* r, LPARAM out) {
  reinterpret_cast<std::vector<win::RECT>*>(out)->push_back(*r);
  return TRUE;
}

TEST(System, FixedAnswersMonitorsAndLogs) {
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CXSCREEN), 1920);
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CYSCREEN), 1080);
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CYCAPTION), 23);
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CXFRAME) + win::GetSystemMetrics(win::SM_CXPADDEDBORDER), 8);
  win::RECT desk;
  win::GetWindowRect(win::GetDesktopWindow(), &desk);
  EXPECT_EQ(desk.right, 1920);

  // Two monitors side by side, given as left, top, right, bottom: the second is 3200 - 1280 = 1920
  // wide. The setting outlasts this test, so the empty list further down has to restore the single
  // default monitor.
  win::set_monitors({{0, 0, 1280, 1024}, {1280, 0, 3200, 1080}});
  std::vector<win::RECT> seen;
  win::EnumDisplayMonitors(nullptr, nullptr, count_monitor, reinterpret_cast<LPARAM>(&seen));
  ASSERT_EQ(seen.size(), 2u);
  // One rectangle touches neither monitor. The other lies wholly on the second, which isn't the
  // primary one.
  win::RECT off{5000, 5000, 5100, 5100}, on{1300, 10, 1400, 100};
  EXPECT_EQ(win::MonitorFromRect(&off, win::MONITOR_DEFAULTTONULL), nullptr);
  win::MONITORINFO info{};
  // The structure's size must be filled in before the call, since that is how the function knows
  // which form it was given.
  info.cbSize = sizeof info;
  ASSERT_TRUE(win::GetMonitorInfoA(win::MonitorFromRect(&on, win::MONITOR_DEFAULTTONULL), &info));
  EXPECT_EQ(info.rcMonitor.left, 1280);
  EXPECT_EQ(info.dwFlags, 0u);
  ASSERT_TRUE(win::GetMonitorInfoA(win::MonitorFromRect(&off, win::MONITOR_DEFAULTTOPRIMARY), &info));
  EXPECT_EQ(info.dwFlags, win::MONITORINFOF_PRIMARY);
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CXVIRTUALSCREEN), 3200);
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CMONITORS), 2);
  win::set_monitors({});
  EXPECT_EQ(win::GetSystemMetrics(win::SM_CMONITORS), 1);

  win::OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  ASSERT_TRUE(win::GetVersionExA(&v));
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.dwMinorVersion, 2u);
  EXPECT_EQ(v.dwBuildNumber, 9200u);

  // The beep and help logs are shared by the process, so they are emptied before the calls whose
  // records are compared.
  win::clear_host_logs();
  win::MessageBeep(win::MB_ICONEXCLAMATION);
  win::WinHelpA(nullptr, "BRENLOWE.HLP", win::HELP_CONTEXT, 1);
  win::WinHelpA(nullptr, "BRENLOWE.HLP", win::HELP_QUIT, 0);
  EXPECT_EQ(win::beep_log(), std::vector<UINT>{win::MB_ICONEXCLAMATION});
  auto help = win::help_log();
  ASSERT_EQ(help.size(), 2u);
  EXPECT_EQ(help[0].file, "BRENLOWE.HLP");
  EXPECT_EQ(help[0].command, win::HELP_CONTEXT);
  EXPECT_EQ(help[1].command, win::HELP_QUIT);
}

TEST(System, EnvironmentVariables) {
  ASSERT_TRUE(win::SetEnvironmentVariableA("station_id", "  North  "));
  char buf[16];
  // Two spaces, five letters and two spaces make 9: blanks are kept, and the terminator isn't
  // counted on success.
  EXPECT_EQ(win::GetEnvironmentVariableA("station_id", buf, sizeof buf), 9u);
  EXPECT_STREQ(buf, "  North  ");
  char small[4];
  // When the buffer is too small the result counts the terminator as well, 9 + 1, so a caller can
  // allocate exactly that much.
  EXPECT_EQ(win::GetEnvironmentVariableA("station_id", small, sizeof small), 10u);  // size needed
  // A null value deletes the variable. The lookup then returns 0, and the last error says that it
  // was not found.
  ASSERT_TRUE(win::SetEnvironmentVariableA("station_id", nullptr));
  EXPECT_EQ(win::GetEnvironmentVariableA("station_id", buf, sizeof buf), 0u);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ENVVAR_NOT_FOUND);
}

}  // namespace
