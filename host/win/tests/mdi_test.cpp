// The MDI client: children made, activated and destroyed; the frame's and
// children's default procedures.
#include <gtest/gtest.h>
#include <win/win.h>
#include "window_fixture.h"

namespace {
using namespace wintest;

// Builds a frame whose WM_CREATE makes the MDI client, then creates children through WM_MDICREATE
// and checks what activation, destruction, menu commands, accelerator keys and maximising do to
// them. The window procedures write to the variables declared here, and the tests compare that
// record with expected text. SetUp has to create the frame first, because the fixture's helpers
// send their messages to the client that the frame's creation leaves behind. It then empties the
// log and the name slots, so numbering starts again at c0.
HWND client = nullptr;
std::vector<std::string> events;
// Filled by child_proc in creation order. A slot keeps its handle after the window is destroyed,
// which lets a test ask IsWindow about it afterwards.
HWND names[4];
void* create_param = nullptr;

// Gives handles stable names, so the expected logs do not depend on handle values. Null has to be
// ruled out before comparing, because an unused slot is null too and would match.
std::string who(HWND h) {
  for (int i = 0; i < 4; ++i)
    if (h && names[i] == h) return "c" + std::to_string(i);
  return h ? "?" : "none";
}

LRESULT frame_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == win::WM_CREATE) {
    // 1001 is the id of the first child; the next one gets 1002. The same number sent to the frame
    // as WM_COMMAND activates that child.
    win::CLIENTCREATESTRUCT ccs{nullptr, 1001};
    client = win::CreateWindowExA(0, "MDICLIENT", "", win::WS_CHILD | win::WS_VISIBLE | win::WS_CLIPCHILDREN, 0,
                                  0, 800, 550, h, nullptr, nullptr, &ccs);
    return 0;
  }
  // The default frame procedure needs the client's handle to turn a child's command id into an
  // activation and to fit the client to the frame's new size.
  return win::DefFrameProcA(h, client, m, w, l);
}

LRESULT child_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case win::WM_CREATE: {
      for (HWND& n : names)
        if (!n) {
          n = h;  // named before its first activation
          break;
        }
      auto* cs = reinterpret_cast<win::CREATESTRUCTA*>(l);
      // For an MDI child lpCreateParams points to the MDICREATESTRUCT, not to the caller's data,
      // so the value given to create() is one step further, in its lParam.
      auto* mcs = static_cast<win::MDICREATESTRUCTA*>(cs->lpCreateParams);
      create_param = reinterpret_cast<void*>(mcs->lParam);
      break;
    }
    case win::WM_MDIACTIVATE:
      // wParam is the child losing activation and lParam the one gaining it. Both children are
      // told, so one switch from c0 to c1 logs two lines.
      events.push_back(who(h) + " mdiactivate " + who(reinterpret_cast<HWND>(w)) + "->" +
                       who(reinterpret_cast<HWND>(l)));
      break;
    case win::WM_SETFOCUS: events.push_back(who(h) + " setfocus"); break;
    case win::WM_DESTROY: events.push_back(who(h) + " destroy"); break;
    case win::WM_CLOSE: events.push_back(who(h) + " close"); break;
    default: break;
  }
  return win::DefMDIChildProcA(h, m, w, l);
}

class Mdi : public ::testing::Test {
 protected:
  void SetUp() override {
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = frame_proc;
    wc.lpszClassName = "MdiFrame";
    win::RegisterClassA(&wc);
    wc.lpfnWndProc = child_proc;
    wc.lpszClassName = "APP_WINDOW";
    win::RegisterClassA(&wc);
    frame = win::CreateWindowExA(0, "MdiFrame", "", win::WS_OVERLAPPEDWINDOW | win::WS_CLIPCHILDREN | win::WS_VISIBLE,
                                 0, 0, 1000, 650, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(client, nullptr);
    events.clear();
    // Handles left by an earlier test would keep their slots taken, and the next child would be
    // numbered after them.
    for (HWND& n : names) n = nullptr;
  }
  void TearDown() override { win::DestroyWindow(frame); }

  HWND create(int x, int y, int cx, int cy, LPARAM param = 0) {
    // The structure can live on the stack because SendMessageA returns after the child has been
    // made.
    win::MDICREATESTRUCTA mcs{"APP_WINDOW", "", nullptr, x, y, cx, cy, win::WS_CHILD | win::WS_CLIPCHILDREN, param};
    return reinterpret_cast<HWND>(win::SendMessageA(client, win::WM_MDICREATE, 0, reinterpret_cast<LPARAM>(&mcs)));
  }
  HWND active() { return reinterpret_cast<HWND>(win::SendMessageA(client, win::WM_MDIGETACTIVE, 0, 0)); }

  HWND frame = nullptr;
};

TEST_F(Mdi, ChildrenAreCreatedActivatedAndDestroyed) {
  int pws = 0;
  // The assertion takes names[0] by reference and reads it after create() has returned, when
  // child_proc has already filled the slot.
  ASSERT_EQ(create(0, 0, 400, 300, reinterpret_cast<LPARAM>(&pws)), names[0]);
  ASSERT_NE(names[0], nullptr);
  EXPECT_EQ(create_param, &pws);  // the creation data reaches WM_CREATE
  EXPECT_EQ(win::GetParent(names[0]), client);
  EXPECT_EQ(win::GetWindowLongPtrA(names[0], win::GWLP_ID), 1001);
  auto style = static_cast<win::DWORD>(win::GetWindowLongA(names[0], win::GWL_STYLE));
  EXPECT_EQ(style & win::WS_OVERLAPPEDWINDOW, win::WS_OVERLAPPEDWINDOW);  // what Windows gives MDI children
  EXPECT_TRUE(style & win::WS_VISIBLE);
  EXPECT_EQ(active(), names[0]);
  EXPECT_EQ(win::GetFocus(), names[0]);
  EXPECT_EQ(events, (std::vector<std::string>{"c0 mdiactivate none->c0", "c0 setfocus"}));

  events.clear();
  ASSERT_EQ(create(30, 30, 400, 300), names[1]);
  EXPECT_EQ(win::GetWindowLongPtrA(names[1], win::GWLP_ID), 1002);
  EXPECT_EQ(active(), names[1]);
  EXPECT_EQ(events, (std::vector<std::string>{"c0 mdiactivate c0->c1", "c1 mdiactivate c0->c1", "c1 setfocus"}));

  // Activating the first again brings it to the top.
  win::SendMessageA(client, win::WM_MDIACTIVATE, reinterpret_cast<WPARAM>(names[0]), 0);
  EXPECT_EQ(active(), names[0]);
  events.clear();
  win::SendMessageA(client, win::WM_MDIDESTROY, reinterpret_cast<WPARAM>(names[0]), 0);
  EXPECT_FALSE(win::IsWindow(names[0]));
  EXPECT_EQ(active(), names[1]);
  // c0 is gone before its successor is activated, so c1 sees "none" as the old child.
  EXPECT_EQ(events, (std::vector<std::string>{"c0 destroy", "c1 mdiactivate none->c1", "c1 setfocus"}));

  // Closing the last child (its close box) leaves none active.
  events.clear();
  win::SendMessageA(names[1], win::WM_SYSCOMMAND, win::SC_CLOSE, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"c1 close", "c1 destroy"}));
  EXPECT_EQ(active(), nullptr);
}

TEST_F(Mdi, FrameCommandsAndAcceleratorsReachChildren) {
  create(0, 0, 300, 200);
  create(0, 0, 300, 200);
  // The window menu's command for a child activates it.
  win::SendMessageA(frame, win::WM_COMMAND, 1001, 0);
  EXPECT_EQ(active(), names[0]);
  // Ctrl+F6 moves on, Ctrl+F4 closes the active child.
  win::SetFocus(names[0]);
  // Ctrl stays down across both keys. Ctrl+F6 moves from c0 to c1, so Ctrl+F4 then closes c1 and
  // leaves c0.
  win::inject_key(win::VK_CONTROL, true);
  win::inject_key(win::VK_F6, true);
  win::inject_key(win::VK_F6, false);
  win::inject_key(win::VK_F4, true);
  win::inject_key(win::VK_F4, false);
  win::inject_key(win::VK_CONTROL, false);
  win::MSG m;
  int used = 0;
  while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) {
    // A message used as an accelerator must not be dispatched as well. The two counted are the
    // presses of F6 and F4.
    if (win::TranslateMDISysAccel(client, &m)) {
      ++used;
      continue;
    }
    win::TranslateMessage(&m);
    win::DispatchMessageA(&m);
  }
  EXPECT_EQ(used, 2);
  EXPECT_FALSE(win::IsWindow(names[1]));
  EXPECT_TRUE(win::IsWindow(names[0]));
}

TEST_F(Mdi, FrameSizeFitsTheClientAndMaximisedChildFillsIt) {
  // 816 is 800 plus two borders of 8; 589 is 550 plus two borders of 8 and a caption of 23.
  win::MoveWindow(frame, 0, 0, 816, 589, TRUE);  // client 800 x 550
  win::RECT r;
  win::GetClientRect(client, &r);
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 550);
  create(10, 10, 300, 200);
  win::SendMessageA(client, win::WM_MDIMAXIMIZE, reinterpret_cast<WPARAM>(names[0]), 0);
  win::BOOL maximised = FALSE;
  EXPECT_EQ(reinterpret_cast<HWND>(win::SendMessageA(client, win::WM_MDIGETACTIVE, 0,
                                                     reinterpret_cast<LPARAM>(&maximised))),
            names[0]);
  EXPECT_TRUE(maximised);
  win::GetClientRect(names[0], &r);
  EXPECT_EQ(r.right, 800);
  EXPECT_EQ(r.bottom, 550);
  win::SendMessageA(client, win::WM_MDIRESTORE, reinterpret_cast<WPARAM>(names[0]), 0);
  win::GetWindowRect(names[0], &r);
  EXPECT_EQ(r.right - r.left, 300);
}

}  // namespace
