// Drawing: window surfaces and the compositor, objects and selection, text,
// lines, blits, DIBs, regions and clipping, scrolling, painting, printers.
#include <gtest/gtest.h>
#include <testkit/env.h>
#include <win/win.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gfx.h"
#include "window_fixture.h"

namespace {
using namespace wintest;
using win::COLORREF;
using win::HBITMAP;
using win::HDC;
using win::HGDIOBJ;
using win::HRGN;
using win::LONG;
using win::RECT;
using win::RGB;

// COLORREF keeps red in its lowest byte (0x00BBGGRR), while the pictures and composed buffers in
// these tests are 0xRRGGBB. Comparisons between the two go through to_colorref.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);

// A memory DC with a white 32-bit bitmap of its own.
struct Mem {
  // A new memory DC holds a 1 x 1 monochrome bitmap, so a 32-bit one has to be selected before
  // colours can be drawn. The replaced bitmap is kept in old for the destructor.
  Mem(int w, int h) : width(w), height(h) {
    dc = win::CreateCompatibleDC(nullptr);
    bm = win::CreateBitmap(w, h, 1, 32, nullptr);
    old = win::SelectObject(dc, bm);
    win::PatBlt(dc, 0, 0, w, h, win::WHITENESS);
  }
  ~Mem() {
    // The bitmap has to leave the DC first, since DeleteObject refuses an object that is still
    // selected. The object owns both handles, so it is passed by reference and not copied.
    win::SelectObject(dc, old);
    win::DeleteObject(bm);
    win::DeleteDC(dc);
  }
  int width, height;
  HDC dc;
  HBITMAP bm;
  HGDIOBJ old;
};

// The box of pixels that are not `bg` ({0,0,0,0} when none).
RECT ink_box(HDC dc, int w, int h, COLORREF bg = kWhite) {
  // Starts inside out, so the first differing pixel sets all four edges. Right and bottom are
  // exclusive: a single pixel at (3, 4) gives 3,4,4,5. A found pixel makes right at least 1, so
  // right == 0 means that nothing was found.
  RECT b{w, h, 0, 0};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (win::GetPixel(dc, x, y) != bg) {
        b.left = std::min<LONG>(b.left, x);
        b.top = std::min<LONG>(b.top, y);
        b.right = std::max<LONG>(b.right, x + 1);
        b.bottom = std::max<LONG>(b.bottom, y + 1);
      }
  return b.right ? b : RECT{0, 0, 0, 0};
}

// Matches the colour exactly, so blended edge pixels of anti-aliased text are not counted. Each
// comparison adds 0 or 1.
int count_color(HDC dc, int w, int h, COLORREF c) {
  int n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) n += win::GetPixel(dc, x, y) == c;
  return n;
}

// The width of `text` in the DC's font.
int extent(HDC dc, const std::string& text) {
  win::SIZE s{};
  // EXPECT is used because ASSERT cannot appear in a function that returns a value. If the call
  // fails, the zeroed size gives a width of 0.
  EXPECT_TRUE(win::GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &s));
  return s.cx;
}

// Builds the same text form as str(), so expected and measured boxes are compared as strings and a
// failure prints all four edges.
std::string box_str(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return std::to_string(left) + "," + std::to_string(top) + "," + std::to_string(right) + "," +
         std::to_string(bottom);
}

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string str(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// --- windows -------------------------------------------------------------------

struct PaintLog {
  // Counts WM_ERASEBKGND in every window whose class uses paint_proc, while paint counts only the
  // WM_PAINT messages handled with fill_black set.
  int erase = 0;
  int paint = 0;
  RECT rc_paint{};
  bool fill_black = false;  // WM_PAINT fills the whole client area black
};
// Global because the window procedure gets no pointer to the test. SetUp resets it, and a test
// that wants to count from a certain point assigns a fresh PaintLog itself.
PaintLog plog;

// Counts the erase message but still passes it on, so DefWindowProcA does the erasing with the
// class brush. WM_PAINT is taken over only while fill_black is set; otherwise the default handling
// validates the window.
LRESULT paint_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == win::WM_ERASEBKGND) ++plog.erase;
  if (m == win::WM_PAINT && plog.fill_black) {
    ++plog.paint;
    win::PAINTSTRUCT ps;
    HDC dc = win::BeginPaint(h, &ps);
    plog.rc_paint = ps.rcPaint;
    // Deliberately larger than the test windows: what ends up black then shows how far the DC from
    // BeginPaint is clipped.
    RECT all{0, 0, 1000, 1000};
    win::FillRect(dc, &all, static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH)));
    win::EndPaint(h, &ps);
    return 0;
  }
  return win::DefWindowProcA(h, m, w, l);
}

// Window classes outlive a single test, so a second registration fails with
// ERROR_CLASS_ALREADY_EXISTS, and that is accepted. An ASSERT here leaves only this function,
// which is why SetUp wraps the calls in ASSERT_NO_FATAL_FAILURE.
void ensure_brush_class(const char* name, win::UINT style, win::HBRUSH brush) {
  win::WNDCLASSA wc{};
  wc.style = style;
  wc.lpfnWndProc = paint_proc;
  wc.lpszClassName = name;
  wc.hbrBackground = brush;
  if (!win::RegisterClassA(&wc)) {
    ASSERT_EQ(win::GetLastError(), win::ERROR_CLASS_ALREADY_EXISTS);
  }
}

// Each test gets the three window classes, an empty paint log and a temporary folder. Windows made
// through window() are destroyed after the test, even if an ASSERT ended it early.
class Gdi : public ::testing::Test {
 protected:
  void SetUp() override {
    plog = PaintLog{};
    // (HBRUSH)(COLOR_WINDOW + 1): white.
    ASSERT_NO_FATAL_FAILURE(ensure_brush_class(
        "GdiWhite", 0,
        reinterpret_cast<win::HBRUSH>(static_cast<uintptr_t>(win::COLOR_WINDOW + 1))));
    ASSERT_NO_FATAL_FAILURE(ensure_class("GdiPlain", win::DefWindowProcA));
    // CS_OWNDC gives each window of this class one DC that it keeps for life, and the class has no
    // background brush.
    ASSERT_NO_FATAL_FAILURE(ensure_brush_class("GdiOwn", win::CS_OWNDC, nullptr));
  }
  void TearDown() override {
    for (HWND h : made)
      if (win::IsWindow(h)) win::DestroyWindow(h);
  }
  // Records only top-level windows, because destroying a parent destroys its children with it.
  // Position comes last among the parameters since most callers leave it at 0, 0.
  HWND window(const char* cls, win::DWORD style, int w, int h, const char* title = "",
              HWND parent = nullptr, int x = 0, int y = 0) {
    HWND r =
        win::CreateWindowExA(0, cls, title, style, x, y, w, h, parent, nullptr, nullptr, nullptr);
    if (!parent) made.push_back(r);
    return r;
  }
  std::vector<HWND> made;
  testkit::TempDir tmp;
};

TEST_F(Gdi, RectangleAndTextOnAWindowShowInTheSavedPicture) {
  HWND w = window("GdiWhite", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 300, 200, "Pic");
  ASSERT_NE(w, nullptr);
  win::UpdateWindow(w);  // erases with the class brush
  HDC dc = win::GetDC(w);
  win::HBRUSH red = win::CreateSolidBrush(kRed);
  HGDIOBJ old_brush = win::SelectObject(dc, red);
  ASSERT_TRUE(win::Rectangle(dc, 10, 10, 60, 40));
  win::SetTextColor(dc, kBlue);
  win::SetBkMode(dc, win::TRANSPARENT);
  ASSERT_TRUE(win::TextOutA(dc, 80, 10, "Hi", 2));
  // The red brush has to be out of the DC before it is deleted, or the DeleteObject check below
  // would fail.
  win::SelectObject(dc, old_brush);
  win::ReleaseDC(w, dc);
  EXPECT_TRUE(win::DeleteObject(red));

  std::string path = tmp.file("window.png");
  ASSERT_TRUE(win::save_window_png(w, path.c_str()));
  win::gfx::Pixels pic;
  ASSERT_TRUE(win::gfx::read_png(path, pic));
  // The picture covers the whole window with frame and caption, so its size is the 300 x 200
  // passed at creation and not that of the client area.
  ASSERT_EQ(pic.width, 300);
  ASSERT_EQ(pic.height, 200);
  // With cx = 8 and cy = 31, client point (10, 10) is picture pixel (18, 41).
  const int cx = 8, cy = 8 + 23;  // client corner: thick frame, caption
  struct Case {
    int x, y;
    COLORREF want;
  } cases[] = {
      {10, 10, kBlack},   {59, 10, kBlack}, {59, 39, kBlack}, {10, 39, kBlack},  // the pen outline
      {30, 25, kRed},     {58, 38, kRed},                                        // the fill
      {60, 10, kWhite},   {30, 40, kWhite}, {9, 9, kWhite},  // right/bottom exclusive
      {200, 150, kWhite},                                    // erased background
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    // The same point is read twice: from the saved file in window coordinates, and through
    // probe_pixel, which takes client coordinates.
    EXPECT_EQ(win::gfx::to_colorref(pic.at(cx + c.x, cy + c.y)), c.want);
    EXPECT_EQ(win::probe_pixel(w, c.x, c.y), c.want);
  }
  // The text: blue ink inside the two character cells (SYSTEM_FONT: 9 x 16), nowhere else.
  int inside = 0, outside = 0;
  // Two cells of 9 pixels starting at x = 80 end at 98, and 16 rows from y = 10 end at 26. Only
  // pure blue is counted, so the blended edges of the letters do not matter.
  for (int y = 0; y < 200 - cy; ++y)
    for (int x = 0; x < 300 - 2 * cx; ++x)
      if (win::gfx::to_colorref(pic.at(cx + x, cy + y)) == kBlue)
        (x >= 80 && x < 98 && y >= 10 && y < 26 ? inside : outside)++;
  EXPECT_GT(inside, 10);
  EXPECT_EQ(outside, 0);
  // The frame is grey, the caption dark blue with the title drawn in white.
  EXPECT_EQ(win::gfx::to_colorref(pic.at(3, 100)), RGB(192, 192, 192));
  EXPECT_EQ(win::gfx::to_colorref(pic.at(250, 12)), RGB(0, 0, 128));
  // Caption rows 8 to 30, left part only. The title is white on dark blue, so pure white pixels
  // there are letters.
  int title_ink = 0;
  for (int y = 8; y < 31; ++y)
    for (int x = 8; x < 60; ++x) title_ink += pic.at(x, y) == 0xFFFFFF;
  EXPECT_GT(title_ink, 10);
  // Client x = 300 is window column 308, past the 300-pixel width; -9 is window column -1. The
  // next point but one, -8, is column 0, the first that exists.
  EXPECT_EQ(win::probe_pixel(w, 300, 0), win::CLR_INVALID);
  EXPECT_EQ(win::probe_pixel(w, -9, 0), win::CLR_INVALID);
  EXPECT_EQ(win::probe_pixel(w, -8, 0), RGB(128, 128, 128));  // the frame's edge
}

TEST_F(Gdi, ComposedIntoACallersBufferAsInThePicture) {
  HWND w = window("GdiWhite", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 120, 90, "Buf");
  HWND c = window("GdiPlain", win::WS_CHILD | win::WS_VISIBLE, 30, 20, "", w, 5, 6);
  win::UpdateWindow(w);
  HDC dc = win::GetDC(c);
  RECT all{0, 0, 30, 20};
  win::HBRUSH red = win::CreateSolidBrush(kRed);
  // Covers the child's whole area, so that its corner pixel can be looked up in the composed
  // buffer below.
  win::FillRect(dc, &all, red);
  win::ReleaseDC(c, dc);
  win::DeleteObject(red);
  std::string path = tmp.file("w.png");
  ASSERT_TRUE(win::save_window_png(w, path.c_str()));
  win::gfx::Pixels pic;
  ASSERT_TRUE(win::gfx::read_png(path, pic));
  // A buffer wider and taller than the window, with a stride past its width:
  // the window lands at its corner, the rest keeps its marker.
  const int bw = 150, bh = 100, stride = 160;
  const uint32_t marker = 0x123456;
  std::vector<uint32_t> buf(static_cast<size_t>(stride) * bh, marker);
  ASSERT_TRUE(win::compose_window(w, buf.data(), bw, bh, stride));
  int differ = 0, outside_changed = 0;
  // The inner loop runs to the stride and not to the width, which brings the padding columns into
  // the check. Inside 120 x 90 the buffer must equal the saved picture; everywhere else the marker
  // must survive.
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < stride; ++x) {
      uint32_t v = buf[static_cast<size_t>(y) * stride + x];
      if (x < 120 && y < 90) differ += v != pic.at(x, y);
      else outside_changed += v != marker;
    }
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(outside_changed, 0);
  // Row 8 + 23 + 6 = 37, column 8 + 5 = 13: frame and caption plus the child's position. Red is
  // 0xFF0000 here because the buffer holds 0xRRGGBB.
  EXPECT_EQ(buf[static_cast<size_t>(8 + 23 + 6) * stride + 8 + 5], 0xFF0000u);  // the child
  // A smaller buffer takes the window's top-left part.
  std::vector<uint32_t> small(10 * 10, marker);
  ASSERT_TRUE(win::compose_window(w, small.data(), 10, 10, 10));
  // Index 99 is the last element of the small buffer and must hold window pixel (9, 9): the
  // picture is cut off, not scaled down.
  EXPECT_EQ(small[9 * 10 + 9], pic.at(9, 9));
  EXPECT_FALSE(win::compose_window(w, buf.data(), bw, bh, bw - 1));  // stride below the width
  win::DestroyWindow(w);
  // The handle no longer names a window, so the call has to fail although the buffer is fine.
  EXPECT_FALSE(win::compose_window(w, buf.data(), bw, bh, stride));
}

// One notice as the hook received it. The rectangle is in the top window's own coordinates,
// counted from the corner of its frame.
struct Damage {
  HWND top;
  RECT r;
};
std::vector<Damage> damage_seen;
// The context given at registration must come back unchanged; the address of the vector serves as
// a recognisable value.
void note_damage_seen(HWND top, const RECT& r, void* context) {
  EXPECT_EQ(context, &damage_seen);
  damage_seen.push_back({top, r});
}

TEST_F(Gdi, DamageNoticesNameTheTopWindowAndTheChangedPart) {
  // Placed away from the screen's origin so that screen coordinates could not pass for window
  // coordinates: the child's corner is (18, 51) in the window but (58, 81) on the screen.
  HWND w = window("GdiWhite", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 200, 150, "Dmg", nullptr,
                  40, 30);
  HWND c = window("GdiPlain", win::WS_CHILD | win::WS_VISIBLE, 50, 40, "", w, 10, 20);
  HWND hidden = window("GdiPlain", win::WS_CHILD, 50, 40, "", w, 0, 0);
  // Finishes the first painting before the hook is set, so that those notices do not mix with the
  // ones under test.
  win::UpdateWindow(w);
  win::set_damage_hook(note_damage_seen, &damage_seen);
  damage_seen.clear();
  auto fill = [](HWND h, RECT r) {
    HDC dc = win::GetDC(h);
    win::FillRect(dc, &r, static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH)));
    win::ReleaseDC(h, dc);
  };
  // Drawing on the child: its place in the frame's window coordinates.
  fill(c, {5, 5, 15, 10});
  // One FillRect must give exactly one notice; the checks below index element 0.
  ASSERT_EQ(damage_seen.size(), 1u);
  EXPECT_EQ(damage_seen[0].top, w);
  // cx = 18 and cy = 51, so the drawn rectangle is 23,56 to 33,61 in the frame's coordinates.
  const int cx = 8 + 10, cy = 8 + 23 + 20;  // the child's client corner in the frame
  RECT got = damage_seen[0].r;
  // The notice may be larger than what was drawn but has to contain it. The next check sets the
  // upper limit: it may not reach outside the child's 50 x 40 area.
  EXPECT_TRUE(got.left <= cx + 5 && got.top <= cy + 5 && got.right >= cx + 15 &&
              got.bottom >= cy + 10) << str(got);
  EXPECT_TRUE(got.left >= cx && got.top >= cy && got.right <= cx + 50 && got.bottom <= cy + 40)
      << str(got);
  // Nothing for a hidden window's drawing.
  damage_seen.clear();
  fill(hidden, {0, 0, 10, 10});
  EXPECT_TRUE(damage_seen.empty());
  // Moving, hiding, showing and renaming the window.
  struct Step {
    // The steps run in order on the same windows, and later ones build on earlier ones: the child
    // is still visible when it is hidden, and the frame is hidden last.
    const char* what;
    std::function<void()> run;
  } steps[] = {
      {"move child", [&] { win::MoveWindow(c, 30, 30, 50, 40, TRUE); }},
      {"z order", [&] { win::SetWindowPos(c, win::HWND_BOTTOM, 0, 0, 0, 0,
                                          win::SWP_NOMOVE | win::SWP_NOSIZE); }},
      {"hide child", [&] { win::ShowWindow(c, win::SW_HIDE); }},
      {"show hidden", [&] { win::ShowWindow(hidden, win::SW_SHOW); }},
      {"title", [&] { win::SetWindowTextA(w, "Other"); }},
      {"move frame", [&] { win::MoveWindow(w, 0, 0, 210, 150, TRUE); }},
      {"hide frame", [&] { win::ShowWindow(w, win::SW_HIDE); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Cleared before each step, so that a notice left over from the previous one cannot satisfy
    // the check. The number of notices is left open; only the first one's window is compared.
    damage_seen.clear();
    s.run();
    ASSERT_FALSE(damage_seen.empty());
    EXPECT_EQ(damage_seen[0].top, w);
  }
  // Removes the hook. The drawing and showing that follow would otherwise be reported, and so
  // would the drawing of later tests.
  win::set_damage_hook(nullptr, nullptr);
  damage_seen.clear();
  fill(c, {0, 0, 5, 5});
  win::ShowWindow(w, win::SW_SHOW);
  EXPECT_TRUE(damage_seen.empty());
}

TEST_F(Gdi, TheMenuBarShowsItsItemsGreyWhenDisabled) {
  HWND w = window("GdiWhite", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 300, 200, "Menu");
  win::HMENU bar = win::CreateMenu();
  win::AppendMenuA(bar, win::MF_STRING, 1, "&File");
  // Greyed at first; the end of the test enables this same item by its id, 2, and expects its
  // colour to change.
  win::AppendMenuA(bar, win::MF_STRING | win::MF_GRAYED, 2, "&Help");
  ASSERT_TRUE(win::SetMenu(w, bar));
  const COLORREF bar_grey = RGB(0xF0, 0xF0, 0xF0), grey_text = RGB(0x6D, 0x6D, 0x6D);
  // Anti-aliased ink: a pixel counts for the colour of the three it is
  // nearest to. Grey text never comes near black.
  auto nearest = [&](COLORREF px) {
    // Squared distance in RGB is at most 3 * 255 * 255 = 195075, so it fits an int. On a tie the
    // earlier colour stays, and the bar's grey comes first.
    COLORREF best = bar_grey;
    int best_d = INT_MAX;
    for (COLORREF c : {bar_grey, kBlack, grey_text}) {
      const int dr = win::GetRValue(px) - win::GetRValue(c), dg = win::GetGValue(px) - win::GetGValue(c),
                db = win::GetBValue(px) - win::GetBValue(c);
      // The comma makes this one statement: distance and colour are updated together or not at
      // all.
      if (dr * dr + dg * dg + db * db < best_d) best_d = dr * dr + dg * dg + db * db, best = c;
    }
    return best;
  };
  // Ink per colour along the bar (20 pixels above the client area), counted in
  // one composed picture of the window: a probe composes the window each time.
  auto ink = [&](int from, int to, COLORREF c) {
    // Both points are in screen coordinates, so subtracting them gives the client corner inside
    // the window, which is where the bar's rows end.
    RECT wr;
    win::POINT client{0, 0};
    EXPECT_TRUE(win::GetWindowRect(w, &wr));
    EXPECT_TRUE(win::ClientToScreen(w, &client));
    const int pw = wr.right - wr.left, ph = wr.bottom - wr.top;
    const int ox = client.x - wr.left, oy = client.y - wr.top;
    std::vector<uint32_t> pic(static_cast<size_t>(pw) * ph);
    EXPECT_TRUE(win::compose_window(w, pic.data(), pw, ph, pw));
    int n = 0;
    // The rows count upwards from the client area: -20 is the top row of the bar and -1 the row
    // just above the client's first.
    for (int y = -20; y < 0; ++y)
      for (int x = from; x < to; ++x) {
        COLORREF px = win::gfx::to_colorref(pic[static_cast<size_t>(oy + y) * pw + ox + x]);
        // White never occurs as one of the three reference colours, so it serves as the request
        // "anything that is not background".
        n += c == kWhite ? px != bar_grey : nearest(px) == c;  // white: any ink
        // The probe sees the same bar (a sample of it).
        if (y % 4 == 0 && (x - from) % 9 == 0) {
          EXPECT_EQ(win::probe_pixel(w, x, y), px) << x << "," << y;
        }
      }
    return n;
  };
  // The bar's font: a 16-pixel cell of the proportional face.
  Mem m(1, 1);
  // This font only measures the two words, so that the expected positions follow from the text
  // widths. The 1 x 1 bitmap of m is never drawn on.
  HGDIOBJ font = win::CreateFontA(16, 0, 0, 0, win::FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
  HGDIOBJ old = win::SelectObject(m.dc, font);
  const int file = extent(m.dc, "File"), help_width = extent(m.dc, "Help");
  win::SelectObject(m.dc, old);
  win::DeleteObject(font);
  // "File" (the mark of its mnemonic not drawn) after a 7-pixel pad.
  EXPECT_GT(ink(7, 7 + file, kBlack), 10);
  EXPECT_EQ(ink(0, 7, kWhite), 0) << "the pad is bare";
  // "Help" after it, grey.
  const int help = 7 + file + 7 + 7;
  // "Help" starts after the pad, the width of "File", the 7 pixels that close the first item and
  // the 7 that open the second.
  EXPECT_GT(ink(help, help + help_width, grey_text), 10);
  // Checks the nearest colour: a greyed item must have no pixel closer to black than to the grey
  // of its text.
  EXPECT_EQ(ink(help, help + help_width, kBlack), 0);
  win::EnableMenuItem(bar, 2, win::MF_ENABLED);
  // No redraw is requested after EnableMenuItem; the next composed picture must already show the
  // word in black.
  EXPECT_GT(ink(help, help + help_width, kBlack), 10);
}

TEST_F(Gdi, ChildrenAreComposedInZOrderAndClippedToTheirParent) {
  // A popup has no frame here, so client coordinates and window coordinates are the same.
  HWND top = window("GdiPlain", win::WS_POPUP | win::WS_VISIBLE, 100, 100);
  HWND a = window("GdiPlain", win::WS_CHILD | win::WS_VISIBLE, 40, 40, "", top, 10, 10);
  HWND b = window("GdiPlain", win::WS_CHILD | win::WS_VISIBLE, 40, 40, "", top, 30, 30);  // on top
  // Reaches from 80 to 130 in a parent that is 100 wide, so only its first 20 x 20 pixels can be
  // seen.
  HWND off = window("GdiPlain", win::WS_CHILD | win::WS_VISIBLE, 50, 50, "", top, 80, 80);
  HWND hidden = window("GdiPlain", win::WS_CHILD, 100, 100, "", top, 0, 0);
  auto paint = [](HWND h, COLORREF c) {
    HDC dc = win::GetDC(h);
    win::HBRUSH br = win::CreateSolidBrush(c);
    // Larger than the small children; each DC limits the fill to its own window.
    RECT r{0, 0, 100, 100};
    win::FillRect(dc, &r, br);
    win::ReleaseDC(h, dc);
    win::DeleteObject(br);
  };
  paint(top, kWhite);
  paint(a, kRed);
  paint(b, kBlue);
  paint(off, kGreen);
  // Painted last, and still expected to show nowhere: visibility decides what is composed, not the
  // order of drawing.
  paint(hidden, kBlack);
  struct Case {
    HWND h;
    int x, y;
    COLORREF want;
  } cases[] = {
      {top, 15, 15, kRed},    {top, 35, 35, kBlue},  // b covers a where they overlap
      {top, 45, 20, kRed},    {top, 5, 5, kWhite},
      {top, 85, 85, kGreen},  {a, 30, 30, kBlue},               // a's own point, covered by b
      {off, 10, 10, kGreen},  {off, 25, 25, win::CLR_INVALID},  // past the parent's client area
      {hidden, 5, 5, kWhite},                                   // a hidden child shows nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    // The point is given in the coordinates of c.h, but the answer is what the whole picture shows
    // there. For a, (30, 30) is (40, 40) in the parent, which b covers from 30 to 70.
    EXPECT_EQ(win::probe_pixel(c.h, c.x, c.y), c.want);
  }
}

TEST_F(Gdi, ResizingKeepsWhatOverlapsAndDestroyingEndsTheDc) {
  HWND w = window("GdiPlain", win::WS_POPUP | win::WS_VISIBLE, 50, 40);
  // The same DC is kept through both size changes and the destruction, so the test shows that an
  // open DC follows its window.
  HDC dc = win::GetDC(w);
  win::PatBlt(dc, 0, 0, 50, 40, win::BLACKNESS);
  ASSERT_EQ(win::GetPixel(dc, 49, 39), kBlack);
  win::MoveWindow(w, 0, 0, 80, 60, TRUE);
  EXPECT_EQ(win::GetPixel(dc, 49, 39), kBlack);  // kept
  EXPECT_EQ(win::GetPixel(dc, 79, 59), kWhite);  // new area
  RECT box;
  // The clip box must have grown with the window although the DC was obtained before.
  EXPECT_EQ(win::GetClipBox(dc, &box), win::SIMPLEREGION);
  EXPECT_EQ(str(box), "0,0,80,60");
  win::MoveWindow(w, 0, 0, 20, 10, TRUE);
  // Shrinking cuts the surface to 20 x 10: (19, 9) is the last pixel left, and column 20 is
  // already outside.
  EXPECT_EQ(win::GetPixel(dc, 19, 9), kBlack);
  EXPECT_EQ(win::GetPixel(dc, 20, 9), win::CLR_INVALID);  // outside the surface
  // Device capabilities describe the screen, not the 20-pixel window; the value turns to 0 below
  // once the window is gone.
  EXPECT_EQ(win::GetDeviceCaps(dc, win::HORZRES), 1920);
  EXPECT_EQ(win::WindowFromDC(dc), w);

  win::DestroyWindow(w);
  EXPECT_EQ(win::GetDeviceCaps(dc, win::HORZRES), 0);
  EXPECT_FALSE(win::PatBlt(dc, 0, 0, 10, 10, win::BLACKNESS));
  EXPECT_EQ(win::GetPixel(dc, 0, 0), win::CLR_INVALID);
  EXPECT_EQ(win::WindowFromDC(dc), nullptr);
  // Releasing still reports success, so code that destroys a window before it releases the DC gets
  // the usual result.
  EXPECT_EQ(win::ReleaseDC(w, dc), 1);
}

TEST_F(Gdi, OwnDcComesBackWithItsAttributesOtherDcsStartFresh) {
  HWND own = window("GdiOwn", win::WS_POPUP, 30, 30);
  HDC a = win::GetDC(own);
  win::SetTextColor(a, kRed);
  EXPECT_EQ(win::ReleaseDC(own, a), 1);
  HDC b = win::GetDC(own);
  // Same handle and, below, the same text colour: releasing an own DC neither ends it nor resets
  // it.
  EXPECT_EQ(a, b);
  EXPECT_EQ(win::GetTextColor(b), kRed);
  // An own DC belongs to its window, so DeleteDC must refuse it.
  EXPECT_FALSE(win::DeleteDC(b));

  HWND plain = window("GdiPlain", win::WS_POPUP, 30, 30);
  HDC c = win::GetDC(plain);
  win::SetTextColor(c, kRed);
  win::ReleaseDC(plain, c);
  HDC d = win::GetDC(plain);
  // The red set through c must not show here. Black text, white background and OPAQUE mode are the
  // defaults of a fresh DC.
  EXPECT_EQ(win::GetTextColor(d), kBlack);
  EXPECT_EQ(win::GetBkColor(d), kWhite);
  EXPECT_EQ(win::GetBkMode(d), win::OPAQUE);
  win::ReleaseDC(plain, d);

  win::DestroyWindow(own);  // the own DC goes with its window
  EXPECT_EQ(win::GetDeviceCaps(a, win::HORZRES), 0);
}

TEST_F(Gdi, BeginPaintErasesWithTheClassBrushAndReachesOnlyTheUpdateRect) {
  HWND w = window("GdiWhite", win::WS_POPUP | win::WS_VISIBLE, 60, 40);
  win::UpdateWindow(w);  // the first paint
  // The first paint already counted an erase; a fresh log makes the counts below start from zero.
  plog = PaintLog{};
  HDC dc = win::GetDC(w);
  // Paints everything black, so that each white pixel afterwards must come from the erase.
  win::PatBlt(dc, 0, 0, 60, 40, win::BLACKNESS);
  RECT r{10, 5, 20, 15};
  win::InvalidateRect(w, &r, TRUE);
  win::UpdateWindow(w);  // DefWindowProc paints: erase only
  EXPECT_EQ(plog.erase, 1);
  EXPECT_EQ(count_color(dc, 60, 40, kWhite), 100);  // just the 10 x 10 update rect
  EXPECT_EQ(win::GetPixel(dc, 10, 5), kWhite);
  EXPECT_EQ(win::GetPixel(dc, 9, 5), kBlack);

  plog.fill_black = true;
  RECT all{0, 0, 60, 40};
  win::FillRect(dc, &all, static_cast<win::HBRUSH>(win::GetStockObject(win::WHITE_BRUSH)));
  RECT s{30, 20, 40, 25};
  // FALSE asks for a repaint without an erase, so the erase counter must stay at 1.
  win::InvalidateRect(w, &s, FALSE);
  win::UpdateWindow(w);
  EXPECT_EQ(plog.paint, 1);
  EXPECT_EQ(plog.erase, 1);  // no erase asked
  EXPECT_TRUE(same(plog.rc_paint, s));
  // The handler filled 1000 x 1000 pixels, but only the update rectangle may change: 10 x 5 = 50.
  EXPECT_EQ(count_color(dc, 60, 40, kBlack), 50);
  EXPECT_EQ(win::GetPixel(dc, 35, 22), kBlack);

  // A class without a brush leaves erasing to the window: fErase stays TRUE.
  HWND bare = window("GdiPlain", win::WS_POPUP | win::WS_VISIBLE, 20, 20);
  win::PAINTSTRUCT ps;
  // Called directly and not from WM_PAINT. The new visible window still has its whole area waiting
  // for paint, so the clip box is the full 20 x 20.
  HDC pdc = win::BeginPaint(bare, &ps);
  ASSERT_NE(pdc, nullptr);
  EXPECT_TRUE(ps.fErase);
  RECT box;
  win::GetClipBox(pdc, &box);
  EXPECT_EQ(str(box), "0,0,20,20");
  win::EndPaint(bare, &ps);
  win::ReleaseDC(w, dc);
}

// --- objects ---------------------------------------------------------------------

TEST_F(Gdi, SelectedObjectsCannotBeDeletedStockObjectsNeverAre) {
  Mem m(10, 10);
  HGDIOBJ pen = win::CreatePen(win::PS_SOLID, 1, kRed);
  HGDIOBJ brush = win::CreateSolidBrush(kRed);
  HGDIOBJ font = win::CreateFontA(20, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
  // The three kinds go through one cycle: select, be refused deletion, deselect, be deleted.
  for (HGDIOBJ o : {pen, brush, font}) {
    HGDIOBJ old = win::SelectObject(m.dc, o);
    ASSERT_NE(old, nullptr);
    EXPECT_FALSE(win::DeleteObject(o));  // selected: refused, kept
    // With a null buffer GetObjectA returns the size needed, which makes it a probe for whether
    // the handle is alive: above 0 here, 0 after the deletion below.
    EXPECT_EQ(win::GetObjectA(o, 0, nullptr) > 0, true);
    EXPECT_EQ(win::SelectObject(m.dc, old), o);
    EXPECT_TRUE(win::DeleteObject(o));
    EXPECT_EQ(win::GetObjectA(o, 0, nullptr), 0);
  }
  EXPECT_FALSE(win::DeleteObject(m.bm));  // the bitmap is selected too

  // A bitmap goes into one DC at a time.
  HDC other = win::CreateCompatibleDC(nullptr);
  // m.bm is still selected in m.dc, so a second DC must be refused, and null says that the
  // selection failed.
  EXPECT_EQ(win::SelectObject(other, m.bm), nullptr);
  // SaveDC keeps what it saved alive.
  HGDIOBJ p2 = win::CreatePen(win::PS_SOLID, 1, kRed);
  HGDIOBJ prev = win::SelectObject(m.dc, p2);
  int level = win::SaveDC(m.dc);
  EXPECT_EQ(level, 1);
  // p2 is no longer the current pen, but the saved state still refers to it, so the deletion on
  // the next line is refused.
  win::SelectObject(m.dc, prev);
  EXPECT_FALSE(win::DeleteObject(p2));
  // -1 means the most recently saved state. It also removes that state, so asking for level 1
  // again fails.
  EXPECT_TRUE(win::RestoreDC(m.dc, -1));
  EXPECT_EQ(win::GetCurrentObject(m.dc, win::OBJ_PEN), p2);
  EXPECT_FALSE(win::RestoreDC(m.dc, 1));  // nothing saved any more
  win::SelectObject(m.dc, prev);
  EXPECT_TRUE(win::DeleteObject(p2));
  win::DeleteDC(other);

  HGDIOBJ white = win::GetStockObject(win::WHITE_BRUSH);
  // Deleting a stock object reports success and has no effect; the fill below still works with the
  // same handle.
  EXPECT_TRUE(win::DeleteObject(white));
  RECT r{0, 0, 5, 5};
  win::PatBlt(m.dc, 0, 0, 10, 10, win::BLACKNESS);
  EXPECT_TRUE(win::FillRect(m.dc, &r, static_cast<win::HBRUSH>(white)));
  EXPECT_EQ(win::GetPixel(m.dc, 2, 2), kWhite);
  // System colour brushes behave the same way: TRUE is returned and the brush goes on existing.
  EXPECT_TRUE(win::DeleteObject(win::GetSysColorBrush(win::COLOR_BTNFACE)));
  EXPECT_NE(win::GetObjectA(win::GetSysColorBrush(win::COLOR_BTNFACE), 0, nullptr), 0);
}

TEST_F(Gdi, ObjectsDescribeThemselves) {
  win::LOGPEN lp{};
  HGDIOBJ pen = win::CreatePen(win::PS_DASH, 3, RGB(1, 2, 3));
  // On success the return value is the number of bytes written, so it must equal the size of the
  // structure.
  ASSERT_EQ(win::GetObjectA(pen, sizeof lp, &lp), static_cast<int>(sizeof lp));
  EXPECT_EQ(lp.lopnStyle, static_cast<win::UINT>(win::PS_DASH));
  EXPECT_EQ(lp.lopnWidth.x, 3);
  EXPECT_EQ(lp.lopnColor, RGB(1, 2, 3));
  win::LOGBRUSH lb{};
  win::GetObjectA(win::GetStockObject(win::NULL_BRUSH), sizeof lb, &lb);
  EXPECT_EQ(lb.lbStyle, win::BS_NULL);
  win::LOGFONTA in{};
  in.lfHeight = -11;
  in.lfWeight = win::FW_BOLD;
  in.lfItalic = 1;
  std::strcpy(in.lfFaceName, "Tahoma");
  HGDIOBJ font = win::CreateFontIndirectA(&in);
  win::LOGFONTA out{};
  win::GetObjectA(font, sizeof out, &out);
  // The height comes back negative, as it was given, and is not turned into a cell height.
  EXPECT_EQ(out.lfHeight, -11);
  EXPECT_STREQ(out.lfFaceName, "Tahoma");
  win::BITMAP bm{};
  HBITMAP b = win::CreateBitmap(17, 3, 1, 1, nullptr);
  win::GetObjectA(b, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 17);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  // 17 one-bit pixels need 3 bytes, and rows are rounded up to 2-byte words, which makes 4.
  EXPECT_EQ(bm.bmWidthBytes, 4);  // rows of words
  for (HGDIOBJ o : {pen, font, static_cast<HGDIOBJ>(b)}) EXPECT_TRUE(win::DeleteObject(o));
}

// --- text ------------------------------------------------------------------------

TEST_F(Gdi, TextExtentsAgreeWithTheMetrics) {
  Mem m(10, 10);
  struct Case {
    // height is what CreateFontA is asked for and cell is the tmHeight expected. A positive height
    // is the cell itself, 0 picks the default of 16, and a negative one leaves out the internal
    // leading: -11 gives 13.
    int height, weight, cell;
    const char* face;
    bool fixed;
  } cases[] = {{0, 400, 16, "Arial", false},        {16, 700, 16, "Arial", false},
               {24, 400, 24, "MS Sans Serif", false}, {-11, 400, 13, "Tahoma", false},
               {-11, 700, 13, "Arial", false},      {14, 400, 14, "Courier New", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + "/" + std::to_string(c.weight) + " " + c.face);
    HGDIOBJ f = win::CreateFontA(c.height, 0, 0, 0, c.weight, 0, 0, 0, 0, 0, 0, 0, 0, c.face);
    HGDIOBJ old = win::SelectObject(m.dc, f);
    win::TEXTMETRICA tm{};
    ASSERT_TRUE(win::GetTextMetricsA(m.dc, &tm));
    win::SIZE s{};
    ASSERT_TRUE(win::GetTextExtentPoint32A(m.dc, "Hello", 5, &s));
    EXPECT_EQ(tm.tmHeight, c.cell);
    // No kerning: the width of "Hello" must be the sum of its letters, with the l counted twice.
    // The layout checks of other tests add up widths in the same way.
    EXPECT_EQ(s.cx, extent(m.dc, "H") + extent(m.dc, "e") + 2 * extent(m.dc, "l") + extent(m.dc, "o"))
        << "a text is as wide as its characters";
    EXPECT_EQ(s.cy, tm.tmHeight);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    EXPECT_EQ(tm.tmWeight, c.weight);
    EXPECT_GE(tm.tmMaxCharWidth, extent(m.dc, "W"));
    EXPECT_EQ(tm.tmPitchAndFamily & win::TMPF_TRUETYPE, win::TMPF_TRUETYPE);
    // The bit reads "variable pitch" when set.
    EXPECT_EQ((tm.tmPitchAndFamily & win::TMPF_FIXED_PITCH) == 0, c.fixed);
    // Four narrow and four wide letters are equally wide only in a fixed-pitch font.
    EXPECT_EQ(extent(m.dc, "iiii") == extent(m.dc, "WWWW"), c.fixed);
    if (c.height < 0) {
      // For -11 the cell of 13 less the internal leading must give back 11.
      EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -c.height);
    }
    win::SelectObject(m.dc, old);
    win::DeleteObject(f);
  }
  // Bold is wider than normal at the same height.
  HGDIOBJ normal = win::CreateFontA(16, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, "x");
  win::SIZE n{}, b{};
  HGDIOBJ old = win::SelectObject(m.dc, normal);
  win::GetTextExtentPoint32A(m.dc, "abc", 3, &n);
  // Puts the DC's original font back, so the second measurement is the bold one of the comparison.
  win::SelectObject(m.dc, old);  // SYSTEM_FONT: bold, 16
  win::GetTextExtentPoint32A(m.dc, "abc", 3, &b);
  EXPECT_GT(b.cx, n.cx);
  win::DeleteObject(normal);
}

TEST_F(Gdi, TextAlignmentBackgroundAndCurrentPosition) {
  Mem m(200, 60);
  win::TEXTMETRICA tm{};
  win::GetTextMetricsA(m.dc, &tm);  // SYSTEM_FONT: a 16-pixel cell
  // Measured and not written as a number, so the expected boxes follow the font.
  const int w = extent(m.dc, "abc");
  const int h = tm.tmHeight, a = tm.tmAscent;
  struct Case {
    win::UINT align;
    // The cell is filled with the background colour, so its box can be measured exactly, whatever
    // the letters look like. In the centred case the right edge is written 50 - w / 2 + w because
    // an odd width does not halve evenly: w = 27 gives 37 to 64.
    std::string box;  // the opaque background cell
  } cases[] = {
      {win::TA_LEFT | win::TA_TOP, box_str(50, 20, 50 + w, 20 + h)},
      {win::TA_RIGHT | win::TA_TOP, box_str(50 - w, 20, 50, 20 + h)},
      {win::TA_CENTER | win::TA_TOP, box_str(50 - w / 2, 20, 50 - w / 2 + w, 20 + h)},
      {win::TA_LEFT | win::TA_BASELINE, box_str(50, 20 - a, 50 + w, 20 - a + h)},
      {win::TA_LEFT | win::TA_BOTTOM, box_str(50, 20 - h, 50 + w, 20)},
  };
  win::SetBkColor(m.dc, kGreen);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    win::PatBlt(m.dc, 0, 0, 200, 60, win::WHITENESS);
    win::SetTextAlign(m.dc, c.align);
    // The reference point is (50, 20) each time; only the alignment decides on which side of it
    // the cell falls.
    ASSERT_TRUE(win::TextOutA(m.dc, 50, 20, "abc", 3));
    EXPECT_EQ(str(ink_box(m.dc, 200, 60)), c.box);
  }
  win::SetTextAlign(m.dc, win::TA_UPDATECP);
  // With TA_UPDATECP the text starts at the current position and then moves it right by the text's
  // width; y stays at 5.
  win::MoveToEx(m.dc, 5, 5, nullptr);
  win::TextOutA(m.dc, 100, 100, "ab", 2);  // x and y are ignored
  win::POINT p{};
  win::GetCurrentPositionEx(m.dc, &p);
  EXPECT_EQ(p.x, 5 + extent(m.dc, "ab"));
  EXPECT_EQ(p.y, 5);
  // Transparent: only ink, no cell.
  win::SetTextAlign(m.dc, win::TA_LEFT);
  win::PatBlt(m.dc, 0, 0, 200, 60, win::WHITENESS);
  win::SetBkMode(m.dc, win::TRANSPARENT);
  win::TextOutA(m.dc, 0, 0, "a", 1);
  // Green is still the background colour, so no green at all shows that the cell was not filled.
  EXPECT_EQ(count_color(m.dc, 200, 60, kGreen), 0);
  EXPECT_GT(count_color(m.dc, 200, 60, kBlack), 0);
}

TEST_F(Gdi, DrawTextPlacesLinesByFormat) {
  Mem m(200, 100);
  win::SetBkColor(m.dc, kGreen);  // the opaque cells show where text went
  RECT area{10, 10, 110, 60};     // 100 x 50
  // The width is measured, but the height is taken as the 16-pixel cell of the default font.
  const int w = extent(m.dc, "abcd"), h = 16;
  // The plain measurement does not treat '&' specially, so the width of "&ab" is what the text
  // "&&ab" should occupy when drawn.
  const int amp = extent(m.dc, "&ab"), wide = extent(m.dc, "abcdefghijklmnop");
  ASSERT_GT(wide, 100) << "the long line must not fit for the clip case to mean anything";
  struct Case {
    win::UINT format;
    const char* text;
    std::string box;
    // DrawTextA returns the distance from the top of the rectangle to the bottom of the text.
    // Centred vertically, 16 rows in 50 start at 17, which gives 17 + 16 = 33; aligned to the
    // bottom it is the full 50.
    int result;
  } cases[] = {
      {win::DT_LEFT | win::DT_TOP, "abcd", box_str(10, 10, 10 + w, 10 + h), h},
      {win::DT_CENTER, "abcd", box_str(10 + (100 - w) / 2, 10, 10 + (100 - w) / 2 + w, 10 + h), h},
      {win::DT_RIGHT, "abcd", box_str(110 - w, 10, 110, 10 + h), h},
      {win::DT_SINGLELINE | win::DT_VCENTER, "abcd", box_str(10, 27, 10 + w, 27 + h), 33},
      {win::DT_SINGLELINE | win::DT_BOTTOM, "abcd", box_str(10, 44, 10 + w, 60), 50},
      {win::DT_LEFT, "ab\r\nabcd", box_str(10, 10, 10 + w, 10 + 2 * h), 2 * h},
      {win::DT_SINGLELINE, "abcdefghijklmnop", box_str(10, 10, 110, 10 + h), h},  // clipped to the rect
      {win::DT_SINGLELINE | win::DT_NOCLIP, "abcdefghijklmnop", box_str(10, 10, 10 + wide, 10 + h), h},
      {win::DT_SINGLELINE, "&&ab", box_str(10, 10, 10 + amp, 10 + h), h},  // "&ab"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + std::string(" ") + c.box);
    win::PatBlt(m.dc, 0, 0, 200, 100, win::WHITENESS);
    // A copy for each case, since DrawTextA takes the rectangle by non-const pointer.
    RECT r = area;
    EXPECT_EQ(win::DrawTextA(m.dc, c.text, -1, &r, c.format), c.result);
    EXPECT_EQ(str(ink_box(m.dc, 200, 100)), c.box);
  }
  // DT_CALCRECT measures and draws nothing.
  win::PatBlt(m.dc, 0, 0, 200, 100, win::WHITENESS);
  RECT r = area;
  // Two lines of 16 give 32. The rectangle shrinks to the widest line and to the bottom at 10 + 32
  // = 42, while its top-left corner stays.
  EXPECT_EQ(win::DrawTextA(m.dc, "ab\nabcdef", -1, &r, win::DT_CALCRECT), 32);
  EXPECT_EQ(str(r), box_str(10, 10, 10 + extent(m.dc, "abcdef"), 42));
  EXPECT_EQ(str(ink_box(m.dc, 200, 100)), "0,0,0,0");
  // "&b" underlines b: what "a&b" draws more than "ab" is a solid line as
  // wide as the b, under the baseline; with DT_NOPREFIX the '&' is drawn
  // instead.
  win::SetBkMode(m.dc, win::TRANSPARENT);
  win::TEXTMETRICA tm{};
  win::GetTextMetricsA(m.dc, &tm);
  // Returns the whole picture as a list, row after row, so that two renderings can be compared
  // with == or pixel by pixel.
  auto picture = [&](const char* text, win::UINT f) {
    win::PatBlt(m.dc, 0, 0, 200, 100, win::WHITENESS);
    RECT q = area;
    win::DrawTextA(m.dc, text, -1, &q, win::DT_SINGLELINE | f);
    std::vector<COLORREF> px;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) px.push_back(win::GetPixel(m.dc, x, y));
    return px;
  };
  const std::vector<COLORREF> plain = picture("ab", 0), marked = picture("a&b", 0);
  // Starts inside out, as in ink_box, and grows with each pixel that differs.
  RECT line{200, 100, 0, 0};
  int more = 0;
  for (int i = 0; i < 200 * 100; ++i) {
    if (plain[i] == marked[i]) continue;
    ++more;
    EXPECT_EQ(marked[i], kBlack) << i;
    // Index i is row i / 200 and column i % 200: 5230 is the pixel (30, 26).
    line = {std::min<LONG>(line.left, i % 200), std::min<LONG>(line.top, i / 200),
            std::max<LONG>(line.right, i % 200 + 1), std::max<LONG>(line.bottom, i / 200 + 1)};
  }
  const int a_width = extent(m.dc, "a");
  EXPECT_EQ(line.left, 10 + a_width);
  EXPECT_EQ(line.right, 10 + extent(m.dc, "ab"));
  EXPECT_GE(line.top, 10 + tm.tmAscent);
  EXPECT_LE(line.bottom, 10 + tm.tmHeight);
  // The number of differing pixels equals the area of their box only if the box has no gaps.
  EXPECT_EQ(more, (line.right - line.left) * (line.bottom - line.top)) << "a solid line";
  // With DT_NOPREFIX there is no mnemonic, so the picture must differ from the underlined one and
  // match the doubled "&&" form.
  EXPECT_NE(picture("a&b", win::DT_NOPREFIX), marked);
  EXPECT_EQ(picture("a&b", win::DT_NOPREFIX), picture("a&&b", 0)) << "the '&' drawn as itself";
}

TEST_F(Gdi, ExtTextOutFillsClipsAndSpaces) {
  Mem m(100, 40);
  win::SetBkColor(m.dc, kGreen);
  // The text starts at (10, 10), inside this rectangle, and runs past its right edge at 20. The
  // box of all changed pixels must still be the rectangle itself.
  RECT r{5, 5, 20, 30};
  ASSERT_TRUE(
      win::ExtTextOutA(m.dc, 10, 10, win::ETO_OPAQUE | win::ETO_CLIPPED, &r, "abcdef", 6, nullptr));
  RECT b = ink_box(m.dc, 100, 40);
  EXPECT_EQ(str(b), "5,5,20,30");  // filled, text clipped to the rect
  win::PatBlt(m.dc, 0, 0, 100, 40, win::WHITENESS);
  // Gives the advance of each character in place of the font's own widths: 3 * 20 = 60 pixels of
  // background, one 16-pixel cell high.
  win::INT dx[3] = {20, 20, 20};
  win::ExtTextOutA(m.dc, 0, 0, 0, nullptr, "abc", 3, dx);
  EXPECT_EQ(str(ink_box(m.dc, 100, 40)), "0,0,60,16");
}

// --- lines and rectangles -----------------------------------------------------------

TEST_F(Gdi, LinesLeaveOutTheirEndAndFollowThePen) {
  Mem m(60, 20);
  win::MoveToEx(m.dc, 0, 0, nullptr);
  // Draws x = 0 to 9. The end point is left out, yet the current position moves there, so a
  // following segment would draw it.
  win::LineTo(m.dc, 10, 0);
  EXPECT_EQ(str(ink_box(m.dc, 60, 20)), "0,0,10,1");
  win::POINT p{};
  win::GetCurrentPositionEx(m.dc, &p);
  EXPECT_EQ(p.x, 10);

  struct Case {
    int style, width;
    // A dash is 18 on and 6 off, so 48 pixels hold two periods: 36 and 12. Dots are 3 on and 3
    // off, 24 each. The 3-pixel pen reaches one pixel past each end: 50 * 3 = 150.
    int ink, gap;  // black and red pixels along a 48-pixel line
  } cases[] = {{win::PS_SOLID, 1, 48, 0},
               {win::PS_DASH, 1, 36, 12},
               {win::PS_DOT, 1, 24, 24},
               {win::PS_SOLID, 3, 150, 0},
               {win::PS_NULL, 1, 0, 0}};
  // In OPAQUE mode the gaps are painted in the background colour; red makes them countable beside
  // the white surface.
  win::SetBkColor(m.dc, kRed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    win::PatBlt(m.dc, 0, 0, 60, 20, win::WHITENESS);
    HGDIOBJ pen = win::CreatePen(c.style, c.width, kBlack);
    HGDIOBJ old = win::SelectObject(m.dc, pen);
    win::POINT pts[2] = {{5, 10}, {53, 10}};
    win::Polyline(m.dc, pts, 2);
    EXPECT_EQ(count_color(m.dc, 60, 20, kBlack), c.ink);
    EXPECT_EQ(count_color(m.dc, 60, 20, kRed), c.gap);  // OPAQUE gaps
    win::SelectObject(m.dc, old);
    win::DeleteObject(pen);
  }
  win::SetBkMode(m.dc, win::TRANSPARENT);
  win::PatBlt(m.dc, 0, 0, 60, 20, win::WHITENESS);
  HGDIOBJ dash = win::CreatePen(win::PS_DASH, 1, kBlack);
  HGDIOBJ old = win::SelectObject(m.dc, dash);
  win::MoveToEx(m.dc, 5, 10, nullptr);
  win::LineTo(m.dc, 53, 10);
  // In TRANSPARENT mode the gaps are left as they were, so no red may appear.
  EXPECT_EQ(count_color(m.dc, 60, 20, kRed), 0);
  win::SelectObject(m.dc, old);
  win::DeleteObject(dash);
}

// The plain stepping of a line (error term dx + dy, one straight or
// diagonal step at a time) over every pixel from its start: what LineTo
// draws must not depend on how much of the line lies outside the picture.
struct RefPen {
  // Holds the pen's data without a handle, so one value serves both CreatePen and the reference
  // drawing.
  int style, width;
};
// Visits each point of the line, however far outside, and lets put drop what cannot be seen. The
// step counter is passed by reference so that the dash pattern runs on from one segment of a
// polyline into the next.
void reference_line(std::vector<COLORREF>& pic, int w, int h, const RECT& clip, RefPen pen,
                    int x0, int y0, int x1, int y1, bool opaque, long long& step) {
  int on = 0, off = 0;
  // Only thin pens are dashed. on stays 0 for the others, which the loop reads as "solid" and
  // which also avoids a remainder by zero.
  if (pen.width <= 1 && pen.style == win::PS_DASH) on = 18, off = 6;
  if (pen.width <= 1 && pen.style == win::PS_DOT) on = 3, off = 3;
  // Tests the clip rectangle and the picture's own bounds before the index is formed, so points
  // far outside never touch the vector.
  auto put = [&](int x, int y, COLORREF c) {
    if (x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom && x < w && y < h &&
        x >= 0 && y >= 0)
      pic[static_cast<size_t>(y) * w + x] = c;
  };
  // dy is kept negative, so err = dx + dy is the balance of the two directions, and the same loop
  // works for steep and flat lines.
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy, x = x0, y = y0;
  // Stops on reaching the end point without drawing it; a line with equal ends draws nothing.
  while (x != x1 || y != y1) {
    if (on == 0 || step % (on + off) < on) {
      // A wide pen stamps a square at each point, shifted by width / 2: width 3 covers x - 1 to x
      // + 1, width 4 covers x - 2 to x + 1.
      int q0x = x - pen.width / 2, q0y = y - pen.width / 2;
      for (int qy = q0y; qy < q0y + std::max(1, pen.width); ++qy)
        for (int qx = q0x; qx < q0x + std::max(1, pen.width); ++qx) put(qx, qy, kBlack);
    } else if (opaque) {
      put(x, y, kRed);
    }
    ++step;
    // Taken once, before err changes, so both tests judge the same state and may both pass, which
    // is the diagonal step. From (0, 0) to (2, 1) this draws (0, 0) and (1, 1).
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, x += sx;
    if (e2 <= dx) err += dx, y += sy;
  }
}

// Reads row by row, with right and bottom exclusive, so two results for the same box can be
// compared as vectors.
std::vector<COLORREF> pixels_of(HDC dc, const RECT& box) {
  std::vector<COLORREF> out;
  for (LONG y = box.top; y < box.bottom; ++y)
    for (LONG x = box.left; x < box.right; ++x) out.push_back(win::GetPixel(dc, x, y));
  return out;
}

// Lines in every direction, starting and ending inside and outside the
// picture and a clip rectangle, with thin, dashed, dotted and wide pens:
// pixel for pixel what the plain stepping gives.
TEST_F(Gdi, LinesDrawTheSamePixelsWhereverTheyStart) {
  constexpr int kW = 50, kH = 40;
  Mem m(kW, kH);
  win::SetBkColor(m.dc, kRed);
  // Width 4 is there beside 3 because an even pen cannot be centred and lies one pixel further to
  // the left and top.
  const RefPen pens[] = {{win::PS_SOLID, 1}, {win::PS_DASH, 1}, {win::PS_DOT, 1},
                         {win::PS_SOLID, 3}, {win::PS_SOLID, 4}};
  const RECT clips[] = {{0, 0, kW, kH}, {10, 5, 30, 25}};
  uint32_t seed = 12345;
  auto coord = [&](int lo, int hi) {
    // A fixed seed gives the same lines on each run, so a failure can be repeated. The unsigned
    // multiplication wraps by definition. The low 8 bits, which vary least in such a generator,
    // are shifted out, and the result lies in lo to hi, both included.
    seed = seed * 1103515245u + 12345u;
    return lo + static_cast<int>((seed >> 8) % static_cast<uint32_t>(hi - lo + 1));
  };
  for (const RECT& clip : clips) {
    for (const RefPen& pen : pens) {
      HGDIOBJ hpen = win::CreatePen(pen.style, pen.width, kBlack);
      HGDIOBJ old = win::SelectObject(m.dc, hpen);
      for (int round = 0; round < 40; ++round) {
        // Four points make three segments, so the joints and the running dash pattern are tested
        // as well.
        win::POINT pts[4];
        for (win::POINT& p : pts) p = {coord(-40, kW + 40), coord(-40, kH + 40)};
        // These three lines reshape only the first segment: horizontal, vertical or a 45-degree
        // diagonal. Each fourth round stays random.
        if (round % 4 == 0) pts[1].y = pts[0].y;  // straight and diagonal ones too
        if (round % 4 == 1) pts[1].x = pts[0].x;
        if (round % 4 == 2) pts[1] = {pts[0].x + 30, pts[0].y - 30};
        SCOPED_TRACE(str(clip) + " pen " + std::to_string(pen.style) + "/" +
                     std::to_string(pen.width) + " from " + std::to_string(pts[0].x) + "," +
                     std::to_string(pts[0].y) + " to " + std::to_string(pts[1].x) + "," +
                     std::to_string(pts[1].y));
        win::PatBlt(m.dc, 0, 0, kW, kH, win::WHITENESS);
        // Set after the surface was whitened, since a clip would also hold back the whitening. It
        // is removed again before the next round, because intersections add up.
        win::IntersectClipRect(m.dc, clip.left, clip.top, clip.right, clip.bottom);
        ASSERT_TRUE(win::Polyline(m.dc, pts, 4));
        win::SelectClipRgn(m.dc, nullptr);
        std::vector<COLORREF> want(kW * kH, kWhite);
        // Starts at 0 for each polyline and is shared by its three segments, so the dash pattern
        // is not restarted at the joints.
        long long step = 0;
        for (int i = 0; i < 3; ++i)
          reference_line(want, kW, kH, clip, pen, pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y,
                         true, step);
        // ASSERT stops at the first line that differs; the trace above gives its clip, pen and end
        // points.
        ASSERT_EQ(pixels_of(m.dc, {0, 0, kW, kH}), want);
      }
      win::SelectObject(m.dc, old);
      win::DeleteObject(hpen);
    }
  }
}

// Drawing with coordinates at the ends of the 32-bit range: no overflow, no
// walk over billions of pixels, no buffer for billions of columns, and the
// pixels inside the picture as drawn with small coordinates.
TEST_F(Gdi, ExtremeCoordinatesDrawWhatSmallOnesDraw) {
  // kFar fits in 32 bits, but sums and differences of two such values do not, which is what these
  // cases put under strain.
  constexpr int kMin = INT32_MIN, kMax = INT32_MAX, kFar = 2000000000;
  // Has a frame, so its client DC and its whole-window DC count from different corners.
  HWND w = window("GdiWhite", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 160, 120);
  ASSERT_NE(w, nullptr);
  // The source of the blits: every pixel different.
  constexpr int kSrc = 400;
  // The pixel value depends on both x and y, so a blit that is shifted or wrongly scaled shows up
  // as a difference.
  std::vector<uint32_t> bits(kSrc * kSrc);
  for (int y = 0; y < kSrc; ++y)
    for (int x = 0; x < kSrc; ++x)
      bits[static_cast<size_t>(y) * kSrc + x] = static_cast<uint32_t>(x * 0x010307 + y * 0x070301);
  HDC src = win::CreateCompatibleDC(nullptr);
  HBITMAP src_bm = win::CreateBitmap(kSrc, kSrc, 1, 32, bits.data());
  HGDIOBJ src_old = win::SelectObject(src, src_bm);
  Mem mem(150, 100);
  const auto white = static_cast<win::HBRUSH>(win::GetStockObject(win::WHITE_BRUSH));
  const auto black = static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH));
  win::HBRUSH red = win::CreateSolidBrush(kRed);

  // Each case draws with extreme coordinates and with small ones giving the
  // same pixels inside the DC's box `b` (device coordinates); a null `small`
  // draws nothing.
  using Draw = std::function<void(HDC, const RECT& b)>;
  struct Case {
    const char* name;
    // Both get the DC's clip box b and must leave the same pixels inside it. With a null small the
    // expected picture is the plain white background.
    Draw extreme, small;
  };
  auto fill = [](HDC dc, RECT r, win::HBRUSH brush) { win::FillRect(dc, &r, brush); };
  // Creates, selects, runs and cleans up in that order; the pen is taken out of the DC before it
  // is deleted.
  auto with_pen = [](HDC dc, int style, int width, const std::function<void()>& draw) {
    HGDIOBJ pen = win::CreatePen(style, width, kBlack);
    HGDIOBJ old = win::SelectObject(dc, pen);
    draw();
    win::SelectObject(dc, old);
    win::DeleteObject(pen);
  };
  auto line = [](HDC dc, int x0, int y0, int x1, int y1) {
    win::MoveToEx(dc, x0, y0, nullptr);
    win::LineTo(dc, x1, y1);
  };
  const std::vector<Case> cases = {
      {"FillRect everything", [&](HDC dc, const RECT&) { fill(dc, {kMin, kMin, kMax, kMax}, red); },
       [&](HDC dc, const RECT& b) {
         // Reaches 10 pixels past each side, so no edge of the small rectangle falls inside the
         // box.
         fill(dc, {b.left - 10, b.top - 10, b.right + 10, b.bottom + 10}, red);
       }},
      {"FillRect from the far left and top",
       [&](HDC dc, const RECT& b) { fill(dc, {kMin, -kFar, b.left + 20, b.top + 15}, red); },
       [&](HDC dc, const RECT& b) { fill(dc, {b.left - 5, b.top - 5, b.left + 20, b.top + 15}, red); }},
      {"FillRect past the right end", [&](HDC dc, const RECT&) { fill(dc, {kMax - 5, 0, kMax, kMax}, red); },
       nullptr},
      {"PatBlt with a negative width",
       [&](HDC dc, const RECT& b) { win::PatBlt(dc, kMax, b.top + 3, kMin, 10, win::BLACKNESS); },
       [&](HDC dc, const RECT& b) { win::PatBlt(dc, b.left - 5, b.top + 3, 400, 10, win::BLACKNESS); }},
      {"Rectangle around everything",
       [&](HDC dc, const RECT&) {
         // The brush is left selected here; the RestoreDC after each case brings the former one
         // back, which also lets red be deleted at the end.
         win::SelectObject(dc, red);
         win::Rectangle(dc, kMin, kMin, kMax, kMax);
       },
       [&](HDC dc, const RECT& b) {
         win::SelectObject(dc, red);
         // The outline lies 10 pixels outside the box, so only the fill can be seen, as with the
         // extreme coordinates.
         win::Rectangle(dc, b.left - 10, b.top - 10, b.right + 10, b.bottom + 10);
       }},
      {"Rectangle with one edge inside",
       [&](HDC dc, const RECT& b) {
         win::SelectObject(dc, red);
         // Only the top edge at b.top + 5 and the right edge ending at b.left + 30 cross the box;
         // the left and bottom edges are far away.
         win::Rectangle(dc, kMin, b.top + 5, b.left + 30, kMax);
       },
       [&](HDC dc, const RECT& b) {
         win::SelectObject(dc, red);
         win::Rectangle(dc, b.left - 10, b.top + 5, b.left + 30, b.bottom + 10);
       }},
      {"Rectangle of nothing at the ends",
       [&](HDC dc, const RECT&) {
         // Width and height are zero, so nothing is to be drawn, even though the corners sit at
         // the very ends of the range.
         win::Rectangle(dc, kMax, kMax, kMax, kMax);
         win::Rectangle(dc, kMin, kMin, kMin, kMin);
       },
       nullptr},
      {"LineTo across", [&](HDC dc, const RECT& b) { line(dc, kMin, b.top + 7, kMax, b.top + 7); },
       [&](HDC dc, const RECT& b) { line(dc, b.left - 10, b.top + 7, b.right + 10, b.top + 7); }},
      {"LineTo down", [&](HDC dc, const RECT& b) { line(dc, b.left + 9, kMax, b.left + 9, kMin); },
       [&](HDC dc, const RECT& b) { line(dc, b.left + 9, b.bottom + 10, b.left + 9, b.top - 10); }},
      {"LineTo on the diagonal", [&](HDC dc, const RECT&) { line(dc, -kFar, -kFar, kFar, kFar); },
       [&](HDC dc, const RECT&) { line(dc, -20, -20, 300, 300); }},
      // y = floor((x + 1) / 2) for both.
      {"LineTo at half slope", [&](HDC dc, const RECT&) { line(dc, -kFar, -kFar / 2, kFar, kFar / 2); },
       [&](HDC dc, const RECT&) { line(dc, -40, -20, 300, 150); }},
      // -2e9 and -32 are at the same place of the 24-pixel dash pattern.
      {"LineTo dashed",
       [&](HDC dc, const RECT& b) {
         // The pattern counts from the start of the line. At x = 0 this line has made
         // 2,000,000,000 steps, which leaves 8 on division by 24, and so does 32 for the small
         // one.
         with_pen(dc, win::PS_DASH, 1, [&] { line(dc, -kFar, b.top + 11, kFar, b.top + 11); });
       },
       [&](HDC dc, const RECT& b) {
         with_pen(dc, win::PS_DASH, 1, [&] { line(dc, -32, b.top + 11, 300, b.top + 11); });
       }},
      {"LineTo with a wide pen",
       [&](HDC dc, const RECT& b) {
         // The far end lies more than two billion rows up, while the near end and the pen's full
         // width of 5 are inside the box.
         with_pen(dc, win::PS_SOLID, 5, [&] { line(dc, b.left + 12, kMin, b.left + 12, b.top + 20); });
       },
       [&](HDC dc, const RECT& b) {
         with_pen(dc, win::PS_SOLID, 5, [&] { line(dc, b.left + 12, b.top - 10, b.left + 12, b.top + 20); });
       }},
      {"LineTo with the widest pen",
       [&](HDC dc, const RECT& b) {
         // One step with a square of about 1,073,741,823 pixels to each side covers the whole box,
         // so the matching picture is a plain black fill.
         with_pen(dc, win::PS_SOLID, kMax, [&] { line(dc, b.left, b.top, b.left + 1, b.top); });
       },
       [&](HDC dc, const RECT& b) { fill(dc, b, black); }},
      {"BitBlt mirrored both ways at the ends",
       [&](HDC dc, const RECT&) { win::BitBlt(dc, kMax, kMax, kMin, kMin, src, kMax, kMax, win::SRCCOPY); },
       [&](HDC dc, const RECT& b) {
         // In the extreme version source and destination have the same start and the same negative
         // size, so the mirroring cancels out and x takes source x: the same as this direct copy.
         win::BitBlt(dc, b.left, b.top, b.right - b.left, b.bottom - b.top, src, b.left, b.top,
                     win::SRCCOPY);
       }},
      {"BitBlt of the widest size",
       [&](HDC dc, const RECT&) { win::BitBlt(dc, -kFar, -kFar, kMax, kMax, src, -kFar, -kFar, win::SRCCOPY); },
       [&](HDC dc, const RECT& b) {
         // The extreme version starts at -2,000,000,000 in both pictures, so here too each pixel
         // comes from the same coordinates in the source.
         win::BitBlt(dc, b.left, b.top, b.right - b.left, b.bottom - b.top, src, b.left, b.top,
                     win::SRCCOPY);
       }},
      // Twice the size: destination x takes source x / 2 in both.
      {"StretchBlt doubling from far away",
       [&](HDC dc, const RECT&) {
         // The destination size 2,000,000,400 is exactly twice the source size 1,000,000,200, and
         // both ranges end inside the pictures, at 400 and 200. The small version maps the same
         // pixels.
         win::StretchBlt(dc, -kFar, -kFar, kFar + 400, kFar + 400, src, -kFar / 2, -kFar / 2,
                         kFar / 2 + 200, kFar / 2 + 200, win::SRCCOPY);
       },
       [&](HDC dc, const RECT&) { win::StretchBlt(dc, 0, 0, 400, 400, src, 0, 0, 200, 200, win::SRCCOPY); }},
      {"StretchBlt onto nothing",
       [&](HDC dc, const RECT&) { win::StretchBlt(dc, kMin, kMin, kMax, kMax, src, 0, 0, 10, 10, win::SRCCOPY); },
       nullptr},
      {"StretchBlt from beyond the source",
       [&](HDC dc, const RECT& b) {
         // Fifty columns are spread over some two billion source columns, so the sampled positions
         // all miss the 400-pixel source and the target stays as it was.
         win::StretchBlt(dc, b.left, b.top, 50, 40, src, kMax, kMax, kMin, kMin, win::SRCCOPY);
       },
       nullptr},
      {"TextOutA at the ends",
       [&](HDC dc, const RECT&) {
         // A green cell background would make even a single wrongly wrapped character visible in
         // the box.
         win::SetBkColor(dc, kGreen);
         win::TextOutA(dc, kMin, kMin, "Hello", 5);
         win::TextOutA(dc, kMax, kMax, "Hello", 5);
         // Starts within the range, but the width of the text carries it past the largest 32-bit
         // value.
         win::TextOutA(dc, kMax - 3, 0, "Hello", 5);
         // Right and bottom alignment subtract the text's size from a position that is already the
         // smallest value.
         win::SetTextAlign(dc, win::TA_RIGHT | win::TA_BOTTOM);
         win::TextOutA(dc, kMin, kMin, "Hello", 5);
         win::SetTextAlign(dc, win::TA_CENTER | win::TA_BASELINE);
         win::TextOutA(dc, kMax, kMin, "Hello", 5);
         win::SetTextAlign(dc, win::TA_UPDATECP);
         // Here the overflow threatens the current position, which moves on by the width of the
         // text.
         win::MoveToEx(dc, kMax - 2, 0, nullptr);
         win::TextOutA(dc, 0, 0, "Hello", 5);
       },
       nullptr},
      {"ExtTextOutA with the widest advances",
       [&](HDC dc, const RECT& b) {
         win::SetBkColor(dc, kGreen);
         // After the first character the position is beyond the 32-bit range, so only "a" and its
         // background can be seen. The small version gets the same with one character and an
         // advance of 1000.
         win::INT dx[3] = {kMax, kMax, 9};
         win::ExtTextOutA(dc, b.left + 2, b.top + 2, 0, nullptr, "abc", 3, dx);
       },
       [&](HDC dc, const RECT& b) {
         win::SetBkColor(dc, kGreen);
         win::INT dx[1] = {1000};
         win::ExtTextOutA(dc, b.left + 2, b.top + 2, 0, nullptr, "a", 1, dx);
       }},
      // Centred in the whole 32-bit plane: the text lands around the origin.
      {"DrawTextA centred in everything",
       [&](HDC dc, const RECT&) {
         RECT r{kMin, kMin, kMax, kMax};
         win::DrawTextA(dc, "Hi", 2, &r, win::DT_CENTER | win::DT_VCENTER | win::DT_SINGLELINE | win::DT_NOCLIP);
       },
       [&](HDC dc, const RECT&) {
         win::SIZE size{};
         win::GetTextExtentPoint32A(dc, "Hi", 2, &size);
         win::TEXTMETRICA tm{};
         win::GetTextMetricsA(dc, &tm);
         // kMax - kMin is 4,294,967,295, which does not fit an int, so the centring is done in 64
         // bits. A text 18 pixels wide lands at x = -10.
         const long long span = static_cast<long long>(kMax) - kMin;
         const int x = static_cast<int>(kMin + (span - size.cx) / 2);
         const int y = static_cast<int>(kMin + (span - tm.tmHeight - tm.tmExternalLeading) / 2);
         win::TextOutA(dc, x, y, "Hi", 2);
       }},
  };

  // The same cases run on three kinds of DC. get and put pair obtaining with releasing; the memory
  // DC belongs to mem, so its put does nothing.
  struct Target {
    const char* name;
    std::function<HDC()> get;
    std::function<void(HDC)> put;
  } targets[] = {
      {"window DC", [&] { return win::GetDC(w); }, [&](HDC dc) { win::ReleaseDC(w, dc); }},
      {"whole-window DC", [&] { return win::GetWindowDC(w); }, [&](HDC dc) { win::ReleaseDC(w, dc); }},
      {"memory DC", [&] { return mem.dc; }, [](HDC) {}},
  };
  for (const Target& target : targets) {
    HDC dc = target.get();
    ASSERT_NE(dc, nullptr);
    RECT b{};
    // An empty box would make each comparison succeed without checking a pixel.
    ASSERT_NE(win::GetClipBox(dc, &b), win::NULLREGION);
    if (std::string(target.name) == "whole-window DC") {
      ASSERT_GT(b.left, 0);  // the client area lies inside the frame: a negative origin
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(target.name) + ": " + c.name + " in " + str(b));
      // Protects the state of the DC: pens, brushes, alignment and colours set by one case must
      // not leak into the next.
      const int saved = win::SaveDC(dc);
      fill(dc, b, white);
      c.extreme(dc, b);
      // Back to the saved state before the pixels are read and before the second drawing starts.
      win::RestoreDC(dc, saved);
      const std::vector<COLORREF> got = pixels_of(dc, b);
      // The restore above dropped the saved level, so this call creates the same level number
      // again, and saved remains valid for the second restore.
      win::SaveDC(dc);
      fill(dc, b, white);
      if (c.small) c.small(dc, b);
      win::RestoreDC(dc, saved);
      const std::vector<COLORREF> want = pixels_of(dc, b);
      // EXPECT lets the remaining cases run after a mismatch; the trace names target, case and
      // box.
      EXPECT_EQ(got, want);
    }
    target.put(dc);
  }
  win::SelectObject(src, src_old);
  win::DeleteObject(src_bm);
  win::DeleteDC(src);
  win::DeleteObject(red);
}

TEST_F(Gdi, RectangleFillFrameInvertAndPatterns) {
  Mem m(40, 40);
  HGDIOBJ old = win::SelectObject(m.dc, win::GetStockObject(win::NULL_PEN));
  win::SelectObject(m.dc, win::GetStockObject(win::BLACK_BRUSH));
  // Without an outline the interior does not grow into the place of the right and bottom border,
  // so the 10 x 10 rectangle fills 9 x 9.
  win::Rectangle(m.dc, 0, 0, 10, 10);
  EXPECT_EQ(str(ink_box(m.dc, 40, 40)), "0,0,9,9");  // the null pen: one pixel less
  win::SelectObject(m.dc, old);
  win::SelectObject(m.dc, win::GetStockObject(win::NULL_BRUSH));
  win::PatBlt(m.dc, 0, 0, 40, 40, win::WHITENESS);
  win::Rectangle(m.dc, 0, 0, 10, 10);
  // The border of a 10 x 10 square is 4 * 10 - 4 = 36 pixels. The null brush leaves the inside
  // white.
  EXPECT_EQ(count_color(m.dc, 40, 40, kBlack), 36);  // outline only
  win::PatBlt(m.dc, 0, 0, 40, 40, win::WHITENESS);
  RECT r{5, 5, 15, 15};
  win::FrameRect(m.dc, &r, static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH)));
  EXPECT_EQ(count_color(m.dc, 40, 40, kBlack), 36);
  win::InvertRect(m.dc, &r);
  // Inverting swaps border and inside: 100 - 36 = 64 pixels are black now.
  EXPECT_EQ(count_color(m.dc, 40, 40, kBlack), 64);  // the inside turned black
  EXPECT_EQ(win::GetPixel(m.dc, 5, 5), kWhite);

  // PatBlt with the selected brush.
  HGDIOBJ red = win::CreateSolidBrush(kRed);
  win::SelectObject(m.dc, red);
  struct Case {
    win::DWORD rop;
    // Red is the selected brush. White XOR red gives (0, 255, 255), and so does inverting red, so
    // two different operations share one result.
    COLORREF before, after;
  } cases[] = {{win::PATCOPY, kWhite, kRed},
               {win::PATINVERT, kWhite, RGB(0, 255, 255)},
               {win::DSTINVERT, kRed, RGB(0, 255, 255)},
               {win::BLACKNESS, kWhite, kBlack},
               {win::WHITENESS, kBlack, kWhite}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rop);
    win::SetPixel(m.dc, 20, 20, c.before);
    ASSERT_TRUE(win::PatBlt(m.dc, 20, 20, 1, 1, c.rop));
    EXPECT_EQ(win::GetPixel(m.dc, 20, 20), c.after);
  }
  // Takes the red brush out of the DC so that it can be deleted.
  win::SelectObject(m.dc, win::GetStockObject(win::WHITE_BRUSH));
  win::DeleteObject(red);
  // System colour brushes by index + 1.
  RECT one{0, 0, 1, 1};
  // FillRect accepts a system colour index plus 1 in place of a brush handle; the added 1 keeps
  // index 0 apart from a null handle.
  win::FillRect(m.dc, &one,
                reinterpret_cast<win::HBRUSH>(static_cast<uintptr_t>(win::COLOR_HIGHLIGHT + 1)));
  EXPECT_EQ(win::GetPixel(m.dc, 0, 0), win::GetSysColor(win::COLOR_HIGHLIGHT));
}

// --- blits and bitmaps ------------------------------------------------------------

TEST_F(Gdi, BlitsCombineSourceAndDestinationByTheirRasterOperation) {
  Mem src(4, 4), dst(4, 4);
  // The bits are chosen so that the operations differ. For red, 0xF0 and 0xCC give 0xC0 with AND,
  // 0xFC with OR and 0x3C with XOR.
  const COLORREF s = RGB(0xF0, 0x0F, 0x33), d = RGB(0xCC, 0xAA, 0x0F);
  struct Case {
    win::DWORD rop;
    COLORREF want;
  } cases[] = {
      {win::SRCCOPY, s},
      {win::SRCAND, RGB(0xC0, 0x0A, 0x03)},
      {win::SRCPAINT, RGB(0xFC, 0xAF, 0x3F)},
      {win::SRCINVERT, RGB(0x3C, 0xA5, 0x3C)},
      {win::NOTSRCCOPY, RGB(0x0F, 0xF0, 0xCC)},
      {win::PATCOPY, kWhite},  // the white stock brush
      {win::BLACKNESS, kBlack},
      {win::WHITENESS, kWhite},
      {win::DSTINVERT, RGB(0x33, 0x55, 0xF0)},
  };
  win::SetPixel(src.dc, 1, 1, s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rop);
    // The destination pixel is set again for each case, because the previous operation has
    // overwritten it.
    win::SetPixel(dst.dc, 2, 2, d);
    // Source (1, 1) goes to destination (2, 2), so mixing up the two offsets would read a white
    // pixel.
    ASSERT_TRUE(win::BitBlt(dst.dc, 2, 2, 1, 1, src.dc, 1, 1, c.rop));
    EXPECT_EQ(win::GetPixel(dst.dc, 2, 2), c.want);
  }
}

// Plain copies go a row at a time; a clip of two pieces, a source that runs
// out, a copy within one bitmap and a stretch each land pixel for pixel.
TEST_F(Gdi, PlainCopiesLandPixelForPixel) {
  Mem src(8, 6);
  // No component is ever 0 or 255, so a copied pixel cannot be confused with white or black.
  auto colour = [](int x, int y) { return RGB(10 * x + 1, 20 * y + 1, 7 * x + 5 * y + 1); };
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) win::SetPixel(src.dc, x, y, colour(x, y));
  struct Case {
    const char* what;
    int x, y, w, h, sx, sy, sw, sh;  // sw 0: BitBlt
    bool clipped, self;
  } cases[] = {
      {"inside", 3, 2, 5, 4, 1, 1, 0, 0, false, false},
      {"the source runs out on the right", 0, 0, 8, 3, 4, 2, 0, 0, false, false},
      {"the source runs out on the left", 5, 5, 6, 4, -2, 0, 0, 0, false, false},
      {"one column short on the left", 0, 0, 6, 3, -1, 0, 0, 0, false, false},
      {"the source runs out below", 2, 4, 5, 6, 0, 3, 0, 0, false, false},
      {"mirrored", 1, 1, -6, 4, 0, 0, 0, 0, false, false},
      {"a clip of two pieces", 1, 1, 8, 6, 0, 0, 0, 0, true, false},
      {"within one bitmap, overlapping", 2, 1, 6, 5, 0, 0, 0, 0, false, true},
      {"stretched", 0, 0, 12, 8, 1, 1, 6, 4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mem dst(12, 10);
    // In the self case the copy runs inside src, so src stays altered for the case that follows;
    // the snapshot below is taken anew each time.
    Mem& to = c.self ? src : dst;
    std::vector<COLORREF> before, source;
    for (int y = 0; y < to.height; ++y)
      for (int x = 0; x < to.width; ++x) before.push_back(win::GetPixel(to.dc, x, y));
    // Taken before the copy. In the overlapping case the expected pixels therefore come from the
    // unchanged source, as if it were read completely before anything is written.
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) source.push_back(win::GetPixel(src.dc, x, y));
    auto inside_clip = [&](int x, int y) {
      // Must describe the same two rectangles as the regions built just below: 0,0 to 4,3 and 6,4
      // to 12,10.
      return !c.clipped || (x < 4 && y < 3) || (x >= 6 && y >= 4);
    };
    if (c.clipped) {
      HRGN a = win::CreateRectRgn(0, 0, 4, 3), b = win::CreateRectRgn(6, 4, 12, 10);
      win::CombineRgn(a, a, b, win::RGN_OR);
      win::SelectClipRgn(to.dc, a);
      // The DC works with its own copy of the region, so both handles can go at once.
      win::DeleteObject(a);
      win::DeleteObject(b);
    }
    if (c.sw) ASSERT_TRUE(win::StretchBlt(to.dc, c.x, c.y, c.w, c.h, src.dc, c.sx, c.sy, c.sw, c.sh, win::SRCCOPY));
    else ASSERT_TRUE(win::BitBlt(to.dc, c.x, c.y, c.w, c.h, src.dc, c.sx, c.sy, win::SRCCOPY));
    // The clip is lifted before reading, because in a clipped DC the pixels outside could not be
    // compared.
    win::SelectClipRgn(to.dc, nullptr);
    for (int y = 0; y < to.height; ++y)
      for (int x = 0; x < to.width; ++x) {
        COLORREF want = before[static_cast<size_t>(y * to.width + x)];
        // With a negative width no x satisfies this, so the mirrored case expects an unchanged
        // picture: its only columns, -5 to 0, would take source columns -6 to -1, which do not
        // exist.
        const bool in = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h && inside_clip(x, y);
        const int sw = c.sw ? c.sw : c.w, sh = c.sh ? c.sh : c.h;
        // Samples at the centre of each target pixel. Stretching 6 columns to 12, column 3 takes 1
        // + 7 * 6 / 24 = 2. In an unscaled copy the formula comes down to x - c.x + c.sx.
        const int fx = c.sx + (2 * (x - c.x) + 1) * sw / (2 * c.w);
        const int fy = c.sy + (2 * (y - c.y) + 1) * sh / (2 * c.h);
        // Where the source has no pixel, want keeps the old value: such parts of the target are
        // left alone and not blackened.
        if (in && fx >= 0 && fx < 8 && fy >= 0 && fy < 6) want = source[static_cast<size_t>(fy * 8 + fx)];
        ASSERT_EQ(win::GetPixel(to.dc, x, y), want) << x << "," << y;
      }
  }
}

TEST_F(Gdi, AMemoryBitmapBlittedToAWindowShowsThere) {
  HWND w = window("GdiWhite", win::WS_POPUP | win::WS_VISIBLE, 100, 80);
  win::UpdateWindow(w);
  HDC wdc = win::GetDC(w);
  HDC mem = win::CreateCompatibleDC(wdc);
  HBITMAP back = win::CreateCompatibleBitmap(wdc, 100, 80);  // the back buffer
  HGDIOBJ old = win::SelectObject(mem, back);
  win::PatBlt(mem, 0, 0, 100, 80, win::WHITENESS);
  RECT r{20, 10, 50, 30};
  HGDIOBJ blue = win::CreateSolidBrush(kBlue);
  win::FillRect(mem, &r, static_cast<win::HBRUSH>(blue));
  // Drawing into the memory bitmap must not reach the window before the BitBlt.
  EXPECT_EQ(win::probe_pixel(w, 25, 15), kWhite);  // not copied yet
  ASSERT_TRUE(win::BitBlt(wdc, 0, 0, 100, 80, mem, 0, 0, win::SRCCOPY));
  EXPECT_EQ(win::probe_pixel(w, 25, 15), kBlue);
  EXPECT_EQ(win::probe_pixel(w, 50, 30), kWhite);
  // GetWindowDC counts from the window's corner (no frame here: the same).
  HDC whole = win::GetWindowDC(w);
  EXPECT_EQ(win::GetPixel(whole, 20, 10), kBlue);
  win::ReleaseDC(w, whole);
  // StretchBlt: the 30 x 20 block doubled, nearest pixel.
  ASSERT_TRUE(win::StretchBlt(wdc, 0, 0, 200, 160, mem, 0, 0, 100, 80, win::SRCCOPY));
  // Doubling moves the block 20,10 to 50,30 to 40,20 to 100,60. The probes check its first pixel,
  // the one diagonally before it and its last. The rest of the 200 x 160 target falls outside the
  // window.
  EXPECT_EQ(win::probe_pixel(w, 40, 20), kBlue);
  EXPECT_EQ(win::probe_pixel(w, 39, 19), kWhite);
  EXPECT_EQ(win::probe_pixel(w, 99, 59), kBlue);
  // The back buffer has to leave the DC before it can be deleted.
  win::SelectObject(mem, old);
  win::DeleteObject(back);
  win::DeleteObject(blue);
  win::DeleteDC(mem);
  win::ReleaseDC(w, wdc);
}

TEST_F(Gdi, WindowDcOfAFramedWindowCountsFromTheCorner) {
  HWND w = window("GdiWhite", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 120, 100);
  HDC whole = win::GetWindowDC(w);
  // 8 is the frame, and 31 is the frame plus the 23-pixel caption, so this point is client (0, 0).
  win::SetPixel(whole, 8, 31, kRed);                              // the client's corner
  EXPECT_EQ(win::SetPixel(whole, 2, 2, kRed), win::CLR_INVALID);  // the frame is not drawn on
  win::ReleaseDC(w, whole);
  EXPECT_EQ(win::probe_pixel(w, 0, 0), kRed);
  // Client (-6, -29) is window (2, 2), the pixel whose drawing was refused above.
  EXPECT_NE(win::probe_pixel(w, -6, -29), kRed);
}

TEST_F(Gdi, MonochromeBitmapsFollowTheDcColours) {
  HDC mem = win::CreateCompatibleDC(nullptr);
  HBITMAP mono = win::CreateCompatibleBitmap(mem, 8, 8);  // the default 1 x 1 is monochrome
  win::BITMAP bm{};
  win::GetObjectA(mono, sizeof bm, &bm);
  EXPECT_EQ(bm.bmBitsPixel, 1);
  HGDIOBJ old = win::SelectObject(mem, mono);
  Mem colour(8, 8);
  win::SetPixel(colour.dc, 0, 0, kRed);
  win::SetBkColor(colour.dc, kRed);  // the source background turns white
  // From colour to monochrome, pixels equal to the source DC's background colour become white and
  // the others black. The red pixel is the background here, so the white one beside it turns
  // black.
  win::BitBlt(mem, 0, 0, 8, 8, colour.dc, 0, 0, win::SRCCOPY);
  EXPECT_EQ(win::GetPixel(mem, 0, 0), kWhite);
  EXPECT_EQ(win::GetPixel(mem, 1, 0), kBlack);
  win::SetTextColor(colour.dc, kBlue);  // black becomes the text colour
  win::SetBkColor(colour.dc, kGreen);   // white the background colour
  // In the other direction the colours of the destination DC are used, with the red set earlier
  // replaced by green.
  win::BitBlt(colour.dc, 0, 0, 8, 8, mem, 0, 0, win::SRCCOPY);
  EXPECT_EQ(win::GetPixel(colour.dc, 0, 0), kGreen);
  EXPECT_EQ(win::GetPixel(colour.dc, 1, 0), kBlue);
  win::SetPixel(mem, 3, 3, RGB(200, 200, 200));  // light grey draws white
  EXPECT_EQ(win::GetPixel(mem, 3, 3), kWhite);
  // Rows of words: 0x80 sets the first pixel of the first row.
  const uint8_t bits[4] = {0x80, 0, 0, 0};
  // Nine pixels need two bytes per row, so the four bytes make exactly two rows, and the second
  // row starts at bits[2].
  HBITMAP b2 = win::CreateBitmap(9, 2, 1, 1, bits);
  HDC m2 = win::CreateCompatibleDC(nullptr);
  HGDIOBJ o2 = win::SelectObject(m2, b2);
  EXPECT_EQ(win::GetPixel(m2, 0, 0), kWhite);
  EXPECT_EQ(win::GetPixel(m2, 1, 0), kBlack);
  EXPECT_EQ(win::GetPixel(m2, 0, 1), kBlack);
  win::SelectObject(m2, o2);
  win::DeleteObject(b2);
  win::DeleteDC(m2);
  win::SelectObject(mem, old);
  win::DeleteObject(mono);
  win::DeleteDC(mem);
}

// A positive height describes rows stored from the bottom up, a negative one rows from the top
// down; the callers use both.
win::BITMAPINFO dib_info(int w, int h, int bpp) {
  win::BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = static_cast<win::WORD>(bpp);
  bi.bmiHeader.biCompression = win::BI_RGB;
  return bi;
}

TEST_F(Gdi, DibSectionBitsShowDrawingAndDrawingShowsTheBits) {
  struct Case {
    int height, bpp;
    // Rows are padded to 4 bytes: three 24-bit pixels are 9 bytes and take 12, and three 32-bit
    // pixels are 12 bytes already.
    size_t stride;
  } cases[] = {{2, 24, 12}, {-2, 24, 12}, {2, 32, 12}, {-2, 32, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.height) + "/" + std::to_string(c.bpp));
    win::BITMAPINFO bi = dib_info(3, c.height, c.bpp);
    void* raw = nullptr;
    HBITMAP dib = win::CreateDIBSection(nullptr, &bi, win::DIB_RGB_COLORS, &raw, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    auto* bytes = static_cast<uint8_t*>(raw);
    size_t bpp = static_cast<size_t>(c.bpp / 8);
    // The memory row of picture row y.
    auto row = [&](int y) {
      // With a positive height of 2, picture row 0 is memory row 1; with a negative height the two
      // agree.
      return bytes + c.stride * static_cast<size_t>(c.height > 0 ? 1 - y : y);
    };
    // Byte 9 is the first of the three padding bytes. The marker must survive the SetPixel below,
    // which shows that drawing stays within the 9 bytes of pixels.
    if (c.bpp == 24) row(0)[9] = 0xAB;  // padding
    HDC mem = win::CreateCompatibleDC(nullptr);
    HGDIOBJ old = win::SelectObject(mem, dib);
    EXPECT_EQ(win::GetPixel(mem, 0, 0), kBlack);
    win::SetPixel(mem, 0, 0, RGB(1, 2, 3));
    EXPECT_EQ(row(0)[0], 3);  // blue, green, red
    EXPECT_EQ(row(0)[1], 2);
    EXPECT_EQ(row(0)[2], 1);
    if (c.bpp == 24) {
      EXPECT_EQ(row(0)[9], 0xAB);
    }
    // Now the other way round: picture pixel (2, 1) is written directly in memory and must show up
    // in GetPixel and in a blit.
    uint8_t* p = row(1) + 2 * bpp;
    p[0] = 30;
    p[1] = 20;
    p[2] = 10;
    EXPECT_EQ(win::GetPixel(mem, 2, 1), RGB(10, 20, 30));
    Mem copy(3, 2);
    win::BitBlt(copy.dc, 0, 0, 3, 2, mem, 0, 0, win::SRCCOPY);
    EXPECT_EQ(win::GetPixel(copy.dc, 2, 1), RGB(10, 20, 30));
    win::BITMAP bm{};
    win::GetObjectA(dib, sizeof bm, &bm);
    // The object must report the very pointer that CreateDIBSection returned, not a copy of the
    // bits.
    EXPECT_EQ(bm.bmBits, raw);
    win::SelectObject(mem, old);
    win::DeleteDC(mem);
    EXPECT_TRUE(win::DeleteObject(dib));
  }
  // Only the depth differs from the cases above; 16 bits per pixel must be refused.
  win::BITMAPINFO bad = dib_info(3, 2, 16);
  void* raw = nullptr;
  EXPECT_EQ(win::CreateDIBSection(nullptr, &bad, win::DIB_RGB_COLORS, &raw, nullptr, 0), nullptr);
}

TEST_F(Gdi, DibRowsGoInAndOutOfBitmapsAndDevices) {
  Mem m(3, 2);
  win::SetPixel(m.dc, 0, 0, RGB(1, 2, 3));
  win::SetPixel(m.dc, 2, 1, RGB(4, 5, 6));
  HDC screen = win::GetDC(nullptr);
  win::BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  // With null for the bits and a bit count of 0 the call only fills in the header. The return
  // value 2 is the bitmap's height.
  ASSERT_EQ(win::GetDIBits(screen, m.bm, 0, 0, nullptr, &bi, win::DIB_RGB_COLORS), 2);
  EXPECT_EQ(bi.bmiHeader.biWidth, 3);
  EXPECT_EQ(bi.bmiHeader.biBitCount, 32);
  // The header was just overwritten with the bitmap's own 32-bit format, so it is set up again for
  // 24 bits.
  bi = dib_info(3, 2, 24);  // bottom-up, rows of 12 bytes
  uint8_t rows[24] = {};
  ASSERT_EQ(win::GetDIBits(screen, m.bm, 0, 2, rows, &bi, win::DIB_RGB_COLORS), 2);
  // Pixel 2 starts at byte 2 * 3 = 6, and blue comes first, so this is the 6 of RGB(4, 5, 6).
  EXPECT_EQ(rows[0 + 6], 6);   // bottom row first: (2, 1)
  // The second memory row starts at byte 12, and offset 2 is the red of pixel (0, 0).
  EXPECT_EQ(rows[12 + 2], 1);  // then the top row: (0, 0)
  rows[12 + 3] = 0x77;         // (1, 0): blue 0x77 only
  rows[12 + 4] = 0;
  rows[12 + 5] = 0;
  ASSERT_EQ(win::SetDIBits(screen, m.bm, 0, 2, rows, &bi, win::DIB_RGB_COLORS), 2);
  EXPECT_EQ(win::GetPixel(m.dc, 1, 0), RGB(0, 0, 0x77));
  // To a device: the same rows at (1, 1), and stretched twice.
  Mem d(10, 10);
  ASSERT_EQ(win::SetDIBitsToDevice(d.dc, 1, 1, 3, 2, 0, 0, 0, 2, rows, &bi, win::DIB_RGB_COLORS),
            2);
  // Picture (0, 0) lands at the target (1, 1), and (2, 1) lands at (3, 2).
  EXPECT_EQ(win::GetPixel(d.dc, 1, 1), RGB(1, 2, 3));
  EXPECT_EQ(win::GetPixel(d.dc, 3, 2), RGB(4, 5, 6));
  win::PatBlt(d.dc, 0, 0, 10, 10, win::WHITENESS);
  EXPECT_NE(win::StretchDIBits(d.dc, 0, 0, 6, 4, 0, 0, 3, 2, rows, &bi, win::DIB_RGB_COLORS,
                               win::SRCCOPY),
            0);
  EXPECT_EQ(win::GetPixel(d.dc, 1, 1), RGB(1, 2, 3));
  // Each source pixel covers 2 x 2 target pixels, so (5, 3) is the last one of source (2, 1), and
  // column 6 is already outside the picture.
  EXPECT_EQ(win::GetPixel(d.dc, 5, 3), RGB(4, 5, 6));
  EXPECT_EQ(win::GetPixel(d.dc, 6, 3), kWhite);
  win::ReleaseDC(nullptr, screen);
}

TEST_F(Gdi, BitmapFilesLoadThroughLoadImage) {
  // A 2 x 2 24-bit bottom-up file: bottom row blue, red; top row green, white.
  std::vector<uint8_t> f(54 + 16, 0);
  // The file stores its numbers with the lowest byte first; writing them byte by byte keeps this
  // independent of the machine.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, static_cast<uint32_t>(f.size()));
  // The pixels start after the 14-byte file header and the 40-byte info header. The fields after
  // this are that header's size, width, height, planes and bits per pixel.
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  f[26] = 1;
  f[28] = 24;
  // Each row is two pixels of blue, green, red, 6 bytes in all, plus 2 bytes of padding. The
  // bottom row comes first.
  const uint8_t px[16] = {255, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 255, 255, 0, 0};
  std::memcpy(&f[54], px, 16);
  std::string path = tmp.file("pic.bmp");
  // The temporary stream closes at the end of the statement, so the file is complete before
  // LoadImageA opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  HBITMAP b = static_cast<HBITMAP>(
      win::LoadImageA(nullptr, path.c_str(), win::IMAGE_BITMAP, 0, 0, win::LR_LOADFROMFILE));
  ASSERT_NE(b, nullptr);
  HDC mem = win::CreateCompatibleDC(nullptr);
  HGDIOBJ old = win::SelectObject(mem, b);
  // Picture row 1 is the bottom row, which stands first in the file.
  EXPECT_EQ(win::GetPixel(mem, 0, 1), kBlue);
  EXPECT_EQ(win::GetPixel(mem, 1, 1), kRed);
  EXPECT_EQ(win::GetPixel(mem, 0, 0), kGreen);
  EXPECT_EQ(win::GetPixel(mem, 1, 0), kWhite);
  win::SelectObject(mem, old);
  win::DeleteObject(b);
  HBITMAP big = static_cast<HBITMAP>(
      win::LoadImageA(nullptr, path.c_str(), win::IMAGE_BITMAP, 4, 4, win::LR_LOADFROMFILE));
  win::BITMAP bm{};
  win::GetObjectA(big, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 4);
  old = win::SelectObject(mem, big);
  // At double size, (3, 3) falls into the bottom right pixel of the original.
  EXPECT_EQ(win::GetPixel(mem, 3, 3), kRed);
  win::SelectObject(mem, old);
  win::DeleteObject(big);
  win::DeleteDC(mem);
  EXPECT_EQ(win::LoadImageA(nullptr, tmp.file("none.bmp").c_str(), win::IMAGE_BITMAP, 0, 0,
                            win::LR_LOADFROMFILE),
            nullptr);
  // Stretched past the bitmap limits: refused, nothing allocated for it.
  struct Size {
    // A size of 0 means the picture's own, so two of the cases exceed a limit in one direction
    // only. 16384 x 4097 is one row more than 67,108,864 pixels, so the area counts as well as the
    // sides.
    int cx, cy;
  } too_big[] = {{INT32_MAX, INT32_MAX}, {INT32_MAX, 0}, {0, 65537}, {16384, 4097}};
  for (const Size& z : too_big) {
    SCOPED_TRACE(std::to_string(z.cx) + " x " + std::to_string(z.cy));
    EXPECT_EQ(win::LoadImageA(nullptr, path.c_str(), win::IMAGE_BITMAP, z.cx, z.cy,
                              win::LR_LOADFROMFILE),
              nullptr);
  }
}

TEST_F(Gdi, ScrollDcMovesPixelsAndReportsTheUncoveredArea) {
  Mem m(20, 20);
  // The blue value records the row a pixel came from, so after scrolling each pixel tells how far
  // it moved.
  for (int y = 0; y < 20; ++y) win::SetPixel(m.dc, 5, y, RGB(0, 0, y));
  RECT area{0, 0, 20, 20};
  RECT update{};
  HRGN rgn = win::CreateRectRgn(0, 0, 0, 0);
  // Moves everything up by 4: row 4 arrives at row 0 and row 19 at row 15. Rows 16 to 19 receive
  // nothing and are reported, both as a rectangle and in the region.
  ASSERT_TRUE(win::ScrollDC(m.dc, 0, -4, &area, &area, rgn, &update));
  EXPECT_EQ(str(update), "0,16,20,20");
  EXPECT_TRUE(win::PtInRegion(rgn, 3, 17));
  EXPECT_FALSE(win::PtInRegion(rgn, 3, 15));
  EXPECT_EQ(win::GetPixel(m.dc, 5, 0), RGB(0, 0, 4));
  EXPECT_EQ(win::GetPixel(m.dc, 5, 15), RGB(0, 0, 19));
  EXPECT_EQ(win::GetPixel(m.dc, 5, 16), RGB(0, 0, 16));  // uncovered: left as it was
  // Only inside the scroll rectangle, sideways.
  RECT part{0, 0, 10, 10};
  win::PatBlt(m.dc, 0, 0, 20, 20, win::WHITENESS);
  win::SetPixel(m.dc, 1, 1, kRed);
  win::SetPixel(m.dc, 12, 1, kRed);
  // Without a region the uncovered part is reported only through the rectangle, here the 3 columns
  // on the left.
  ASSERT_TRUE(win::ScrollDC(m.dc, 3, 0, &part, &part, nullptr, &update));
  EXPECT_EQ(str(update), "0,0,3,10");
  EXPECT_EQ(win::GetPixel(m.dc, 4, 1), kRed);
  EXPECT_EQ(win::GetPixel(m.dc, 12, 1), kRed);  // outside: untouched
  // Had the pixel at 12 moved along, it would now be at 15.
  EXPECT_EQ(win::GetPixel(m.dc, 15, 1), kWhite);
  win::DeleteObject(rgn);
}

// --- regions and clipping ---------------------------------------------------------

TEST_F(Gdi, RegionAlgebra) {
  // a = (0,0)-(10,10), b = (5,5)-(15,15)
  struct Case {
    int mode;
    int kind;
    const char* box;
    // The points test what the bounding box cannot show: (14, 0) lies inside 0,0,15,15 but in
    // neither rectangle.
    std::vector<std::pair<int, int>> in, out;
  } cases[] = {
      {win::RGN_AND, win::SIMPLEREGION, "5,5,10,10", {{5, 5}, {9, 9}}, {{4, 4}, {10, 10}}},
      {win::RGN_OR,
       win::COMPLEXREGION,
       "0,0,15,15",
       {{0, 0}, {14, 14}, {9, 12}},
       {{14, 0}, {0, 14}}},
      {win::RGN_XOR, win::COMPLEXREGION, "0,0,15,15", {{0, 0}, {14, 14}}, {{7, 7}, {14, 0}}},
      {win::RGN_DIFF, win::COMPLEXREGION, "0,0,10,10", {{0, 0}, {9, 4}, {4, 9}}, {{5, 5}, {9, 9}}},
      {win::RGN_COPY, win::SIMPLEREGION, "0,0,10,10", {{9, 9}}, {{10, 10}}},
  };
  HRGN a = win::CreateRectRgn(0, 0, 10, 10);
  HRGN b = win::CreateRectRgn(5, 5, 15, 15);
  // CombineRgn writes into an existing region, so the destination is created empty first.
  HRGN r = win::CreateRectRgn(0, 0, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(win::CombineRgn(r, a, b, c.mode), c.kind);
    RECT box;
    EXPECT_EQ(win::GetRgnBox(r, &box), c.kind);
    EXPECT_EQ(str(box), c.box);
    for (auto [x, y] : c.in) EXPECT_TRUE(win::PtInRegion(r, x, y)) << x << "," << y;
    for (auto [x, y] : c.out) EXPECT_FALSE(win::PtInRegion(r, x, y)) << x << "," << y;
  }
  // Disjoint AND is empty; the same area built two ways is equal.
  HRGN far = win::CreateRectRgn(20, 20, 30, 30);
  EXPECT_EQ(win::CombineRgn(r, a, far, win::RGN_AND), win::NULLREGION);
  HRGN left = win::CreateRectRgn(0, 0, 5, 10), right = win::CreateRectRgn(5, 0, 10, 10);
  // The two halves touch at x = 5 and must be joined into a single rectangle, hence SIMPLEREGION.
  EXPECT_EQ(win::CombineRgn(r, left, right, win::RGN_OR), win::SIMPLEREGION);
  EXPECT_TRUE(win::EqualRgn(r, a));
  HRGN top = win::CreateRectRgn(0, 0, 10, 5), bottom = win::CreateRectRgn(0, 5, 10, 10);
  HRGN r2 = win::CreateRectRgn(0, 0, 0, 0);
  win::CombineRgn(r2, top, bottom, win::RGN_OR);
  // One was joined from left and right, the other from top and bottom; equality must depend on the
  // area alone.
  EXPECT_TRUE(win::EqualRgn(r, r2));
  // The destination may be a source; offsets move the whole region.
  EXPECT_EQ(win::CombineRgn(a, a, b, win::RGN_DIFF), win::COMPLEXREGION);
  EXPECT_EQ(win::OffsetRgn(a, 100, 0), win::COMPLEXREGION);
  EXPECT_TRUE(win::PtInRegion(a, 100, 0));
  // After the shift the missing quarter is 105,5 to 110,10. This rectangle still touches the L at
  // (104, 4), while q2 lies wholly in the gap.
  RECT q{104, 4, 106, 6};
  EXPECT_TRUE(win::RectInRegion(a, &q));
  RECT q2{106, 6, 109, 9};
  EXPECT_FALSE(win::RectInRegion(a, &q2));
  EXPECT_TRUE(win::SetRectRgn(a, 3, 3, 1, 1));  // corners in any order
  RECT box;
  win::GetRgnBox(a, &box);
  EXPECT_EQ(str(box), "1,1,3,3");
  // Combining with AND needs two sources, so a null second one is reported as an error.
  EXPECT_EQ(win::CombineRgn(r, a, nullptr, win::RGN_AND), win::ERROR);
  for (HRGN h : {a, b, r, far, left, right, top, bottom, r2}) EXPECT_TRUE(win::DeleteObject(h));
}

TEST_F(Gdi, ClippedDrawingLeavesTheExcludedAreaAlone) {
  Mem m(20, 20);
  auto whiten = [&] {
    // The clip goes first; otherwise the whitening would reach only the part the previous case
    // left open.
    win::SelectClipRgn(m.dc, nullptr);
    win::PatBlt(m.dc, 0, 0, 20, 20, win::WHITENESS);
  };
  auto fill_black = [&] {
    RECT all{0, 0, 20, 20};
    win::FillRect(m.dc, &all, static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH)));
    // The count of black pixels is the size of the clipped area, which the cases state as black.
    return count_color(m.dc, 20, 20, kBlack);
  };
  struct Case {
    const char* name;
    std::function<int()> clip;
    // The region kind, checked both as the return value of the last clip call and through
    // GetClipBox.
    int kind;
    int black;
    const char* box;
  } cases[] = {
      {"select",
       [&] {
         HRGN r = win::CreateRectRgn(2, 2, 6, 6);
         int k = win::SelectClipRgn(m.dc, r);
         win::DeleteObject(r);  // the DC keeps a copy
         return k;
       },
       win::SIMPLEREGION, 16, "2,2,6,6"},
      {"select via SelectObject",
       [&] {
         HRGN r = win::CreateRectRgn(0, 0, 3, 3);
         // For a region SelectObject returns the region kind and not a previous handle, so the
         // pointer is turned back into a number.
         auto k = static_cast<int>(reinterpret_cast<intptr_t>(win::SelectObject(m.dc, r)));
         win::DeleteObject(r);
         return k;
       },
       win::SIMPLEREGION, 9, "0,0,3,3"},
      {"exclude", [&] { return win::ExcludeClipRect(m.dc, 0, 0, 10, 20); }, win::SIMPLEREGION, 200,
       "10,0,20,20"},
      {"exclude twice",
       [&] {
         win::ExcludeClipRect(m.dc, 0, 0, 10, 20);
         // The hole of 2 x 2 lies inside the remaining 200 pixels, so 196 are left and the
         // bounding box does not change.
         return win::ExcludeClipRect(m.dc, 12, 5, 14, 7);
       },
       win::COMPLEXREGION, 196, "10,0,20,20"},
      {"intersect", [&] { return win::IntersectClipRect(m.dc, 5, 5, 25, 8); }, win::SIMPLEREGION,
       45, "5,5,20,8"},
      {"intersect then offset",
       [&] {
         win::IntersectClipRect(m.dc, 0, 0, 4, 4);
         return win::OffsetClipRgn(m.dc, 2, 0);
       },
       win::SIMPLEREGION, 16, "2,0,6,4"},
      {"nothing left", [&] { return win::IntersectClipRect(m.dc, 30, 30, 40, 40); },
       win::NULLREGION, 0, "0,0,0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    whiten();
    EXPECT_EQ(c.clip(), c.kind);
    RECT box;
    EXPECT_EQ(win::GetClipBox(m.dc, &box), c.kind);
    EXPECT_EQ(str(box), c.box);
    EXPECT_EQ(fill_black(), c.black);
  }
  HRGN got = win::CreateRectRgn(0, 0, 0, 0);
  // The last case left a clip that is set but empty, and that counts as 1. Only after the clip is
  // removed is the answer 0.
  EXPECT_EQ(win::GetClipRgn(m.dc, got), 1);
  whiten();
  EXPECT_EQ(win::GetClipRgn(m.dc, got), 0);
  EXPECT_EQ(fill_black(), 400);
  // SaveDC keeps the clip; RestoreDC brings it back.
  whiten();
  win::IntersectClipRect(m.dc, 0, 0, 2, 2);
  int level = win::SaveDC(m.dc);
  win::SelectClipRgn(m.dc, nullptr);
  win::RestoreDC(m.dc, level);
  // The clip removed after SaveDC must be back, so just 2 x 2 = 4 pixels turn black.
  EXPECT_EQ(fill_black(), 4);
  win::SelectClipRgn(m.dc, nullptr);
  win::DeleteObject(got);
}

// --- device capabilities and printers ----------------------------------------------

TEST_F(Gdi, DeviceCapsOfScreensAndPrinters) {
  ASSERT_NO_FATAL_FAILURE(use_office_printer(tmp.path().string()));
  HDC screen = win::CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  HDC printer = win::CreateDCA("WINSPOOL", "Office Printer", nullptr, nullptr);
  win::DEVMODEA dm{};
  // dmFields says which members are meant; only the orientation is taken from this otherwise
  // zeroed structure.
  dm.dmFields = win::DM_ORIENTATION;
  dm.dmOrientation = win::DMORIENT_LANDSCAPE;
  HDC wide = win::CreateDCA(nullptr, "Office Printer", nullptr, &dm);
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(printer, nullptr);
  ASSERT_NE(wide, nullptr);
  struct Case {
    // The printer values are a page of 8.5 x 11 inches at 150 dots per inch: 1275 x 1650, and 216
    // mm wide. Landscape swaps the sides while the resolution stays. The screen's 1920 pixels at
    // 96 per inch are 20 inches, or 508 mm.
    int index, screen, printer, wide;
  } cases[] = {
      {win::HORZRES, 1920, 1275, 1650},    {win::VERTRES, 1080, 1650, 1275},
      {win::LOGPIXELSX, 96, 150, 150},     {win::LOGPIXELSY, 96, 150, 150},
      {win::BITSPIXEL, 32, 32, 32},        {win::PLANES, 1, 1, 1},
      {win::NUMCOLORS, -1, -1, -1},        {win::HORZSIZE, 508, 216, 279},
      {win::PHYSICALWIDTH, 0, 1275, 1650}, {win::PHYSICALHEIGHT, 0, 1650, 1275},
      {win::PHYSICALOFFSETX, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(win::GetDeviceCaps(screen, c.index), c.screen);
    EXPECT_EQ(win::GetDeviceCaps(printer, c.index), c.printer);
    EXPECT_EQ(win::GetDeviceCaps(wide, c.index), c.wide);
  }
  EXPECT_NE(win::GetDeviceCaps(screen, win::RASTERCAPS) & win::RC_STRETCHBLT, 0);
  EXPECT_EQ(win::CreateDCA("NODRIVER", nullptr, nullptr, nullptr), nullptr);
  win::SetEnvironmentVariableA("ZAN_PRINTERS", nullptr);
  for (HDC h : {screen, printer, wide}) EXPECT_TRUE(win::DeleteDC(h));
}

TEST_F(Gdi, PrinterPagesAreWrittenAsPngFiles) {
  ASSERT_NO_FATAL_FAILURE(use_office_printer(tmp.path().string()));
  HDC p = win::CreateDCA(nullptr, "Office Printer", nullptr, nullptr);
  // Pages exist only inside a document, so the order is StartDocA, then StartPage and EndPage for
  // each page, then EndDoc.
  EXPECT_EQ(win::StartPage(p), win::SP_ERROR);  // no document yet
  // Serves as the start of the output names: the pages become job-1.png and job-2.png, the
  // document job.pdf.
  std::string prefix = tmp.file("job");
  win::DOCINFOA di{sizeof(win::DOCINFOA), "Invoices", prefix.c_str(), nullptr, 0};
  ASSERT_GT(win::StartDocA(p, &di), 0);
  // The refused second start must not disturb the first document, whose pages are written below.
  EXPECT_EQ(win::StartDocA(p, &di), win::SP_ERROR);  // one document at a time
  ASSERT_GT(win::StartPage(p), 0);
  win::PatBlt(p, 100, 100, 50, 50, win::BLACKNESS);
  ASSERT_GT(win::EndPage(p), 0);
  ASSERT_GT(win::StartPage(p), 0);
  win::TextOutA(p, 10, 10, "Page 2", 6);
  ASSERT_GT(win::EndPage(p), 0);
  ASSERT_GT(win::EndDoc(p), 0);
  win::gfx::Pixels one, two;
  ASSERT_TRUE(win::gfx::read_png(prefix + "-1.png", one));
  ASSERT_TRUE(win::gfx::read_png(prefix + "-2.png", two));
  EXPECT_EQ(one.width, 1275);
  EXPECT_EQ(one.height, 1650);
  EXPECT_EQ(one.at(120, 120), 0u);
  EXPECT_EQ(one.at(99, 99), 0xFFFFFFu);
  // The black square of page 1 must not be found on page 2 at the same place.
  EXPECT_EQ(two.at(120, 120), 0xFFFFFFu);  // the page was cleared after the first
  int ink = 0;
  // Six characters of 9 pixels starting at 10 end at 64, in one row of cells 16 high.
  for (int y = 10; y < 26; ++y)
    for (int x = 10; x < 64; ++x) ink += two.at(x, y) == 0;
  EXPECT_GT(ink, 20);
  EXPECT_FALSE(std::filesystem::exists(prefix + "-3.png"));

  EXPECT_TRUE(std::filesystem::exists(prefix + ".pdf"));

  // Without an output path: the printer's folder (next to the printers file),
  // the document's name in the job's; AbortDoc takes the job's pages away.
  win::DOCINFOA named{sizeof(win::DOCINFOA), "Stock list 2", nullptr, nullptr, 0};
  // The same DC starts a second job, which also shows that EndDoc left it ready for one.
  ASSERT_GT(win::StartDocA(p, &named), 0);
  win::StartPage(p);
  win::EndPage(p);
  const std::string folder = tmp.file("printed");
  std::vector<std::string> pages;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    pages.push_back(e.path().filename().string());
  // The order of a directory listing is unspecified. With equal beginnings '-' sorts before '.',
  // so the page picture comes first and the PDF second.
  std::sort(pages.begin(), pages.end());
  ASSERT_EQ(pages.size(), 2u);
  // The spaces of the document name appear as underscores in the file name.
  EXPECT_NE(pages[0].find("-Stock_list_2-1.png"), std::string::npos) << pages[0];
  // While the job is still open the PDF carries the extra ending .part.
  EXPECT_NE(pages[1].find("-Stock_list_2.pdf.part"), std::string::npos) << pages[1];
  win::StartPage(p);
  // Aborts in the middle of a page; the finished page and the partial PDF must both disappear.
  EXPECT_GT(win::AbortDoc(p), 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // A job that cannot be written is refused at its start.
  std::string bad = tmp.file("missing/dir/job");
  win::DOCINFOA nowhere{sizeof(win::DOCINFOA), "x", bad.c_str(), nullptr, 0};
  EXPECT_EQ(win::StartDocA(p, &nowhere), win::SP_ERROR);
  // The failed start must leave the DC without a document, so a page is refused too.
  EXPECT_EQ(win::StartPage(p), win::SP_ERROR);
  std::string dcpng = tmp.file("page.png");
  // No document is open at this point, yet the DC can still be drawn on and saved directly.
  win::PatBlt(p, 0, 0, 10, 10, win::BLACKNESS);
  ASSERT_TRUE(win::save_dc_png(p, dcpng.c_str()));
  win::gfx::Pixels page;
  ASSERT_TRUE(win::gfx::read_png(dcpng, page));
  EXPECT_EQ(page.at(5, 5), 0u);
  win::DeleteDC(p);
  win::SetEnvironmentVariableA("ZAN_PRINTERS", nullptr);
}

}  // namespace
