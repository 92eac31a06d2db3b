// Drawing helpers of the screen library that need no running screen: shades,
// brushes and the built-in caption bitmaps.
#include <algorithm>
#include <vector>
#include <gtest/gtest.h>
#include <testkit/env.h>
#include <win/gdi.h>
#include "screen_exports.h"

namespace {
using namespace screen;
using win::RGB;

// A positive percent moves each channel that share of its way to 255; a negative one takes that
// share of the channel away.
struct Shade {
  uint32_t colour;
  int16_t percent;
  uint32_t expected;
};

TEST(ScreenShade, LighterUpAndDarkerDownClampedToTheEnds) {
  // The change is cut to a whole number before it is applied: at 50, channel 10 gains 122 of its
  // 245 and becomes 132; at -50, channel 255 loses 127 and becomes 128. Rows past 100 either way
  // expect plain white or black, not wrapped channels.
  const Shade cases[] = {
      {RGB(100, 100, 100), 20, RGB(131, 131, 131)},
      {RGB(100, 100, 100), -20, RGB(80, 80, 80)},
      {RGB(10, 200, 255), 50, RGB(132, 227, 255)},
      {RGB(10, 200, 255), -50, RGB(5, 100, 128)},
      {RGB(10, 200, 255), 0, RGB(10, 200, 255)},
      {RGB(10, 200, 255), 100, RGB(255, 255, 255)},
      {RGB(10, 200, 255), -100, RGB(0, 0, 0)},
      {RGB(10, 200, 255), 150, RGB(255, 255, 255)},
      {RGB(10, 200, 255), -150, RGB(0, 0, 0)},
      {RGB(0, 0, 0), 80, RGB(204, 204, 204)},
      {0x01646464, 0, RGB(100, 100, 100)},  // the flag byte is not a colour
  };
  for (const Shade& c : cases)
    EXPECT_EQ(scrn_shade_color(c.colour, c.percent), c.expected)
        << std::hex << c.colour << " " << std::dec << c.percent;
}

TEST(ScreenBrush, OneBrushPerColourKeptForRepeatedCalls) {
  // Handles are compared, not colours: a repeated colour has to give back the same brush, not an
  // equal new one.
  void* a = scrn_brush(RGB(1, 2, 3));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(scrn_brush(RGB(1, 2, 3)), a);
  EXPECT_EQ(scrn_brush(0x01000000 | RGB(1, 2, 3)), a) << "the flag byte is not a colour";
  void* b = scrn_brush(RGB(3, 2, 1));
  EXPECT_NE(b, a);
  win::LOGBRUSH lb{};
  ASSERT_NE(win::GetObjectA(b, sizeof lb, &lb), 0);
  EXPECT_EQ(lb.lbColor, RGB(3, 2, 1));
}

// Caption bitmaps drawn into the back buffer of the test's PWS.
class CaptionBitmaps : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    screen_dc_ = win::GetDC(nullptr);
    dc_ = win::CreateCompatibleDC(screen_dc_);
    // Made from the screen DC, because a new memory DC holds a monochrome bitmap and a bitmap
    // compatible with that would lose the colours.
    bitmap_ = win::CreateCompatibleBitmap(screen_dc_, 200, 80);
    old_ = win::SelectObject(dc_, bitmap_);
    win::RECT all{0, 0, 200, 80};
    win::FillRect(dc_, &all, static_cast<win::HBRUSH>(scrn_brush(kPrefill)));
    env.pws()->mem_dc = dc_;
    // At 100 one unit is one pixel, so positions passed to the drawing and to block() agree.
    env.pws()->scale_x = env.pws()->scale_y = 100;
  }
  void TearDown() override {
    env.pws()->mem_dc = nullptr;
    // GDI does not delete a bitmap still selected into a DC, so the old one goes back first.
    win::SelectObject(dc_, old_);
    win::DeleteObject(bitmap_);
    win::DeleteDC(dc_);
    win::ReleaseDC(nullptr, screen_dc_);
  }
  std::vector<win::COLORREF> block(int x, int y, int w = 16, int h = 16) {
    std::vector<win::COLORREF> out;
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) out.push_back(win::GetPixel(dc_, x + i, y + j));
    return out;
  }
  // Marks untouched pixels; a bitmap using this colour itself would fail the coverage count.
  static constexpr win::COLORREF kPrefill = RGB(9, 99, 199);
  win::HDC screen_dc_ = nullptr, dc_ = nullptr;
  win::HBITMAP bitmap_ = nullptr;
  win::HGDIOBJ old_ = nullptr;
};

TEST_F(CaptionBitmaps, EachKindAndStateLooksDifferentAndTheSameEveryTime) {
  const char* names[] = {"MINBOX(1)", "MINBOX(2)", "RSTBOX(1)", "RSTBOX(2)", "CLSBOX(1)", "CLSBOX(2)"};
  std::vector<std::vector<win::COLORREF>> drawn;
  for (int i = 0; i < 6; ++i) {
    // Boxes are 16 wide and 20 apart, so neighbours leave a gap and cannot overwrite each other
    // before being read.
    scrn_draw_bitmap(names[i], i * 20, 0, 16, 16);
    drawn.push_back(block(i * 20, 0));
    EXPECT_EQ(std::count(drawn.back().begin(), drawn.back().end(), kPrefill), 0)
        << names[i] << " covers its box";
  }
  for (int i = 0; i < 6; ++i)
    for (int j = i + 1; j < 6; ++j) EXPECT_NE(drawn[i], drawn[j]) << names[i] << " vs " << names[j];
  for (int i = 0; i < 6; ++i) {
    scrn_draw_bitmap(names[i], i * 20, 30, 16, 16);
    EXPECT_EQ(block(i * 20, 30), drawn[i]) << names[i];
  }
}

TEST_F(CaptionBitmaps, UnknownNamesDrawNothingAndSizesFollowTheScale) {
  // Names must match whole and in case; a valid name with a trailing character is refused too.
  for (const char* name : {"MINBOX(3)", "MINBOX", "minbox(1)", "FOO(1)", "CLSBOX(1)x", ""})
    scrn_draw_bitmap(name, 0, 0, 16, 16);
  scrn_draw_bitmap(nullptr, 0, 0, 16, 16);
  const auto untouched = block(0, 0);
  EXPECT_EQ(std::count(untouched.begin(), untouched.end(), kPrefill), 256);

  env.pws()->scale_x = env.pws()->scale_y = 200;  // 16 x 16 units are 32 x 32 pixels
  scrn_draw_bitmap("CLSBOX(1)", 10, 0, 16, 16);
  // The left edge is 10 * 2 = 20, so the box fills columns 20 to 51 and rows 0 to 31; the probes
  // sit at its edges, inside and out.
  EXPECT_NE(win::GetPixel(dc_, 51, 31), kPrefill);
  EXPECT_EQ(win::GetPixel(dc_, 52, 32), kPrefill);
  EXPECT_EQ(win::GetPixel(dc_, 19, 5), kPrefill);
  EXPECT_NE(win::GetPixel(dc_, 20, 5), kPrefill);
}

}  // namespace
