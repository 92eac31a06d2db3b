// Drawing from several threads: two threads draw into their own memory DCs
// while a third copies both to a window.
#include <gtest/gtest.h>
#include <win/win.h>

#include <atomic>
#include <thread>

#include "window_fixture.h"

namespace {
using namespace wintest;
using win::HDC;

TEST(GdiThreads, MemoryDcsDrawnOnTwoThreadsWhileAThirdCopies) {
  ASSERT_NO_FATAL_FAILURE(ensure_class("GdiThreads", win::DefWindowProcA));
  HWND w = win::CreateWindowExA(0, "GdiThreads", "", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 100, 50,
                                nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  HDC wdc = win::GetDC(w);
  constexpr int kRounds = 300;
  struct Screen {
    win::HDC dc;
    win::HBITMAP bm;
    win::HGDIOBJ old;
  } screens[2];
  for (Screen& s : screens) {
    s.dc = win::CreateCompatibleDC(wdc);
    s.bm = win::CreateCompatibleBitmap(wdc, 50, 50);
    s.old = win::SelectObject(s.dc, s.bm);
  }
  std::atomic<int> running{2};
  auto colour = [](int who, int round) {
    return win::RGB(static_cast<win::BYTE>(who * 100), static_cast<win::BYTE>(round % 256), 7);
  };
  auto draw = [&](int who) {
    HDC dc = screens[who].dc;
    win::HBRUSH brushes[2] = {};
    for (int i = 0; i < kRounds; ++i) {
      win::HBRUSH b = win::CreateSolidBrush(colour(who, i));
      win::RECT r{0, 0, 50, 50};
      win::FillRect(dc, &r, b);
      win::SetBkMode(dc, win::TRANSPARENT);
      win::TextOutA(dc, 2, 2, "ab", 2);
      win::SetPixel(dc, 49, 49, colour(who, i));
      if (brushes[i % 2]) win::DeleteObject(brushes[i % 2]);
      brushes[i % 2] = b;
    }
    for (win::HBRUSH b : brushes) win::DeleteObject(b);
    --running;
  };
  std::thread a(draw, 0), b(draw, 1);
  int copies = 0;
  while (running > 0 || copies < 10) {
    ASSERT_TRUE(win::BitBlt(wdc, 0, 0, 50, 50, screens[0].dc, 0, 0, win::SRCCOPY));
    ASSERT_TRUE(win::BitBlt(wdc, 50, 0, 50, 50, screens[1].dc, 0, 0, win::SRCCOPY));
    ++copies;
  }
  a.join();
  b.join();
  win::BitBlt(wdc, 0, 0, 50, 50, screens[0].dc, 0, 0, win::SRCCOPY);
  win::BitBlt(wdc, 50, 0, 50, 50, screens[1].dc, 0, 0, win::SRCCOPY);
  // Each half shows its thread's last fill; every copy saw whole pixels.
  EXPECT_EQ(win::probe_pixel(w, 49, 49), colour(0, kRounds - 1));
  EXPECT_EQ(win::probe_pixel(w, 99, 49), colour(1, kRounds - 1));
  EXPECT_EQ(win::probe_pixel(w, 30, 30), colour(0, kRounds - 1));
  for (Screen& s : screens) {
    win::SelectObject(s.dc, s.old);
    EXPECT_TRUE(win::DeleteObject(s.bm));
    win::DeleteDC(s.dc);
  }
  win::ReleaseDC(w, wdc);
  win::DestroyWindow(w);
}

}  // namespace
