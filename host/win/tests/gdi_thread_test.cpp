// Drawing from several threads: two threads draw into their own memory DCs
// while a third copies both to a window; a window destroyed on its own thread
// while another draws on it; printers writing pages while others draw.
#include <gtest/gtest.h>
#include <testkit/env.h>
#include <win/win.h>

#include "window_fixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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

// --- a window destroyed while another thread draws on it ------------------------

LRESULT gone_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == win::WM_DESTROY) {
    win::PostQuitMessage(0);
    return 0;
  }
  return win::DefWindowProcA(h, m, w, l);
}

struct Owner {
  const char* cls = nullptr;
  HWND hwnd = nullptr;
  win::HANDLE ready = nullptr;
};

// The window's own thread: makes the window and serves it until WM_CLOSE
// (DefWindowProc destroys it there) ends the loop.
win::DWORD window_thread(void* arg) {
  auto* o = static_cast<Owner*>(arg);
  o->hwnd = win::CreateWindowExA(0, o->cls, "", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 80, 60,
                                 nullptr, nullptr, nullptr, nullptr);
  win::SetEvent(o->ready);
  if (!o->hwnd) return 1;
  win::MSG msg;
  while (win::GetMessageA(&msg, nullptr, 0, 0) > 0) win::DispatchMessageA(&msg);
  return 0;
}

// Every drawing call on `dc`; true when all of them drew.
bool draw_round(HDC dc, HDC mem, win::HBRUSH brush, int round) {
  win::RECT r{0, 0, 40, 30};
  bool ok = win::FillRect(dc, &r, brush) != 0;
  ok = win::MoveToEx(dc, 0, round % 30, nullptr) && ok;  // the position is kept either way
  ok = win::LineTo(dc, 79, 59 - round % 30) && ok;
  ok = win::TextOutA(dc, 2, 2, "abc", 3) && ok;
  ok = win::BitBlt(dc, 40, 30, 20, 20, mem, 0, 0, win::SRCCOPY) && ok;
  ok = win::SetPixel(dc, 79, 59, win::RGB(1, 2, 3)) != win::CLR_INVALID && ok;
  ok = win::GetPixel(dc, 79, 59) != win::CLR_INVALID && ok;
  ok = win::GetDeviceCaps(dc, win::HORZRES) > 0 && ok;
  return ok;
}

// After the window is gone every call on its DC fails, none crashes.
void expect_all_fail(HDC dc, HDC mem, win::HBRUSH brush) {
  win::RECT r{0, 0, 40, 30};
  EXPECT_EQ(win::FillRect(dc, &r, brush), 0);
  EXPECT_FALSE(win::LineTo(dc, 5, 5));
  EXPECT_FALSE(win::TextOutA(dc, 2, 2, "abc", 3));
  EXPECT_FALSE(win::BitBlt(dc, 0, 0, 20, 20, mem, 0, 0, win::SRCCOPY));
  EXPECT_FALSE(win::BitBlt(mem, 0, 0, 20, 20, dc, 0, 0, win::SRCCOPY));
  EXPECT_EQ(win::SetPixel(dc, 1, 1, 0), win::CLR_INVALID);
  EXPECT_EQ(win::GetPixel(dc, 1, 1), win::CLR_INVALID);
  EXPECT_EQ(win::GetDeviceCaps(dc, win::HORZRES), 0);
  EXPECT_EQ(win::WindowFromDC(dc), nullptr);
}

TEST(GdiThreads, WindowDestroyedOnItsThreadWhileAnotherDrawsOnItsDc) {
  win::WNDCLASSA plain{};
  plain.lpfnWndProc = gone_proc;
  plain.lpszClassName = "GdiGone";
  win::WNDCLASSA own = plain;
  own.style = win::CS_OWNDC;  // the DC itself goes with the window
  own.lpszClassName = "GdiGoneOwn";
  for (const win::WNDCLASSA& wc : {plain, own}) {
    SCOPED_TRACE(wc.lpszClassName);
    if (!win::RegisterClassA(&wc)) {
      ASSERT_EQ(win::GetLastError(), win::ERROR_CLASS_ALREADY_EXISTS);
    }
    Owner o;
    o.cls = wc.lpszClassName;
    o.ready = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    win::HANDLE t = win::CreateThread(nullptr, 0, window_thread, &o, 0, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(win::WaitForSingleObject(o.ready, 60000), win::WAIT_OBJECT_0);
    ASSERT_NE(o.hwnd, nullptr);

    HDC dc = win::GetDC(o.hwnd);  // this thread's DC of the other thread's window
    ASSERT_NE(dc, nullptr);
    HDC mem = win::CreateCompatibleDC(nullptr);
    win::HBITMAP bm = win::CreateBitmap(20, 20, 1, 32, nullptr);
    win::HGDIOBJ old = win::SelectObject(mem, bm);
    win::HBRUSH brush = win::CreateSolidBrush(win::RGB(200, 10, 10));
    int round = 0;
    for (; round < 20; ++round) ASSERT_TRUE(draw_round(dc, mem, brush, round));
    // The window's thread destroys it while this one goes on drawing; once a
    // call has failed, every later one fails too.
    ASSERT_TRUE(win::PostMessageA(o.hwnd, win::WM_CLOSE, 0, 0));
    bool drew = true;
    while (drew) {
      const bool finished = win::WaitForSingleObject(t, 0) == win::WAIT_OBJECT_0;
      drew = draw_round(dc, mem, brush, round++);
      if (finished) break;
    }
    EXPECT_FALSE(drew);
    ASSERT_EQ(win::WaitForSingleObject(t, 60000), win::WAIT_OBJECT_0);
    EXPECT_FALSE(win::IsWindow(o.hwnd));
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(draw_round(dc, mem, brush, round++));
      expect_all_fail(dc, mem, brush);
    }
    win::ReleaseDC(o.hwnd, dc);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::HORZRES), 0);  // released: no DC at all
    win::SelectObject(mem, old);
    win::DeleteObject(bm);
    win::DeleteObject(brush);
    win::DeleteDC(mem);
    win::CloseHandle(t);
    win::CloseHandle(o.ready);
  }
}

// --- printers writing pages while others draw -------------------------------------

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two printers end pages (the page file is written outside the GDI lock)
// while a third thread draws on a memory DC. Each page file holds what was
// drawn on that page alone.
TEST(GdiThreads, PrintersWritePagesWhileOthersDraw) {
  testkit::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(wintest::use_office_printer(dir.path().string()));
  constexpr int kPages = 4;
  auto print = [&](int who, std::atomic<int>* failures) {
    HDC p = win::CreateDCA(nullptr, "Office Printer", nullptr, nullptr);
    const std::string prefix = dir.file("job" + std::to_string(who));
    win::DOCINFOA di{sizeof(win::DOCINFOA), "Job", prefix.c_str(), nullptr, 0};
    if (win::StartDocA(p, &di) <= 0) ++*failures;
    for (int page = 0; page < kPages; ++page) {
      if (win::StartPage(p) <= 0) ++*failures;
      // Odd pages carry a block, even ones stay blank.
      if (page % 2) win::PatBlt(p, 100, 100 + who * 10, 50, 50, win::BLACKNESS);
      if (win::EndPage(p) <= 0) ++*failures;
    }
    if (win::EndDoc(p) <= 0) ++*failures;
    win::DeleteDC(p);
  };
  std::atomic<int> failures{0};
  std::atomic<bool> printing{true};
  std::thread drawer([&] {
    HDC mem = win::CreateCompatibleDC(nullptr);
    win::HBITMAP bm = win::CreateBitmap(30, 30, 1, 32, nullptr);
    win::HGDIOBJ old = win::SelectObject(mem, bm);
    int rounds = 0;
    while (printing || rounds < 10) {
      if (!win::PatBlt(mem, 0, 0, 30, 30, rounds % 2 ? win::BLACKNESS : win::WHITENESS))
        ++failures;
      ++rounds;
    }
    win::SelectObject(mem, old);
    win::DeleteObject(bm);
    win::DeleteDC(mem);
  });
  std::thread a(print, 1, &failures), b(print, 2, &failures);
  a.join();
  b.join();
  printing = false;
  drawer.join();
  EXPECT_EQ(failures.load(), 0);
  for (int who : {1, 2}) {
    SCOPED_TRACE(who);
    const std::string prefix = dir.file("job" + std::to_string(who));
    std::vector<std::string> pages;
    for (int page = 1; page <= kPages; ++page)
      pages.push_back(file_text(prefix + "-" + std::to_string(page) + ".png"));
    for (const std::string& png : pages) ASSERT_EQ(png.substr(0, 4), "\x89PNG");
    EXPECT_EQ(pages[0], pages[2]);  // blank, cleared after the block of page 2
    EXPECT_EQ(pages[1], pages[3]);
    EXPECT_NE(pages[0], pages[1]);
    EXPECT_FALSE(std::filesystem::exists(prefix + "-" + std::to_string(kPages + 1) + ".png"));
    EXPECT_EQ(file_text(prefix + ".pdf").substr(0, 5), "%PDF-");  // each job's own PDF
    EXPECT_FALSE(std::filesystem::exists(prefix + ".pdf.part"));
  }
  EXPECT_NE(file_text(dir.file("job1-2.png")), file_text(dir.file("job2-2.png")));
  win::SetEnvironmentVariableA("ZAN_PRINTERS", nullptr);
}

// One thread prints while another aborts each job after a while, also while
// a page is being written. Every job either ends whole or leaves nothing.
TEST(GdiThreads, JobsAbortedWhilePagesAreWrittenLeaveNothing) {
  testkit::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(wintest::use_office_printer(dir.path().string()));
  constexpr int kJobs = 12, kPages = 3;
  HDC p = win::CreateDCA(nullptr, "Office Printer", nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  std::atomic<int> started{0}, aborted{0};
  std::thread aborter([&] {
    for (int r = 0; r < kJobs; ++r) {
      while (started.load() <= r) std::this_thread::yield();
      // Later jobs run longer before the abort, so it falls on different steps.
      std::this_thread::sleep_for(std::chrono::milliseconds(r * 4));
      win::AbortDoc(p);
      aborted = r + 1;
    }
  });
  int whole = 0, pages = 0;
  for (int r = 0; r < kJobs; ++r) {
    const std::string prefix = dir.file("job" + std::to_string(r));
    win::DOCINFOA di{sizeof(win::DOCINFOA), "Job", prefix.c_str(), nullptr, 0};
    EXPECT_GT(win::StartDocA(p, &di), 0);
    started = r + 1;
    int ended = 0;
    for (int page = 0; page < kPages; ++page) {
      win::StartPage(p);
      for (int y = 0; y < 30; ++y) win::TextOutA(p, 10, y * 40, "a line on the page", 18);
      if (win::EndPage(p) > 0) ++ended;
    }
    if (win::EndDoc(p) > 0) {
      ++whole;
      pages += ended;
      EXPECT_EQ(ended, kPages);
      const std::string pdf = file_text(prefix + ".pdf");
      EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
      EXPECT_NE(pdf.find("%%EOF", pdf.size() - 8), std::string::npos);
    }
    while (aborted.load() <= r) std::this_thread::yield();
    win::AbortDoc(p);  // whatever the abort missed
  }
  aborter.join();
  int pdfs = 0, pngs = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    pdfs += name.size() > 4 && name.substr(name.size() - 4) == ".pdf";
    pngs += name.size() > 4 && name.substr(name.size() - 4) == ".png";
  }
  EXPECT_EQ(pdfs, whole);
  EXPECT_EQ(pngs, pages);  // the pictures of aborted jobs are gone too
  EXPECT_LT(whole, kJobs);  // some jobs were aborted
  win::DeleteDC(p);
  win::SetEnvironmentVariableA("ZAN_PRINTERS", nullptr);
}

}  // namespace
