// A runtime environment whose PWS has a screen window of the stand-in GUI
// thread: the client area is the design size (800 x 550, scale 100), the
// drawing context the window's own and a back buffer in PWS.mem_dc.
#pragma once
#include <set>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <win/gdi.h>
#include <win/message.h>
#include <win/window.h>

namespace drawtest {

class DrawingTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    p = env.pws();
    win::SendMessageA(env.gbl()->base_screen2, win::WM_COMMAND, APPCMD_CREATE_WINDOW, reinterpret_cast<win::LPARAM>(p));
    ASSERT_NE(p->hwnd, nullptr);
    ASSERT_NE(p->draw_dc, nullptr);
    // The window's first paint is done before the test draws on it.
    ASSERT_TRUE(gui.run([this] { win::UpdateWindow(p->hwnd); }));
    win::RECT c;
    win::GetClientRect(p->hwnd, &c);
    width = c.right;
    height = c.bottom;
  }
  void TearDown() override {
    win::SendMessageA(env.gbl()->base_screen2, win::WM_COMMAND, APPCMD_DESTROY_WINDOW, reinterpret_cast<win::LPARAM>(p));
  }

  void fill(win::HDC dc, int x, int y, int w, int h, win::COLORREF c) {
    win::RECT r{x, y, x + w, y + h};
    win::HBRUSH b = win::CreateSolidBrush(c);
    win::FillRect(dc, &r, b);
    win::DeleteObject(b);
  }
  // Fills an area of the screen: the window and its back buffer, so that a
  // repaint changes nothing.
  void paint(int x, int y, int w, int h, win::COLORREF c) {
    fill(p->draw_dc, x, y, w, h, c);
    fill(p->mem_dc, x, y, w, h, c);
  }
  // Rows between y0 and y1 (excluded) holding a pixel of colour c.
  std::set<int> rows_with(win::HDC dc, win::COLORREF c, int y0, int y1, int x0 = 0, int x1 = 200) {
    std::set<int> rows;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (win::GetPixel(dc, x, y) == c) {
          rows.insert(y);
          break;
        }
    return rows;
  }
  // True when every pixel of the rectangle is c.
  bool all(win::HDC dc, int x, int y, int w, int h, win::COLORREF c) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i)
        if (win::GetPixel(dc, i, j) != c) return false;
    return true;
  }

  testkit::GuiThread gui;
  PWS* p = nullptr;
  int width = 0, height = 0;
};

}  // namespace drawtest
