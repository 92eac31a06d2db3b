// Areas saved under pop-ups and put back, and bitmaps drawn with a
// transparent colour, checked by their pixels.
#include <cstring>
#include <vector>
#include <gtest/gtest.h>
#include <nucleus/drawing.h>
#include <testkit/module.h>
#include "drawing_fixture.h"
#include "nucleus_exports.h"

namespace {
using namespace nucleus;

constexpr win::COLORREF kRed = win::RGB(220, 0, 0);
constexpr win::COLORREF kGreen = win::RGB(0, 160, 0);
constexpr win::COLORREF kBlue = win::RGB(0, 0, 200);
constexpr win::COLORREF kMagenta = win::RGB(255, 0, 255);

class PopupTest : public drawtest::DrawingTest {
 protected:
  // Settles the module bookkeeping before reading the count, so that a count taken before a save
  // and one taken after its restore can be compared.
  uint32_t modules_in_use() {
    mmd_settle();
    return env.gbl()->mmd_in_use;
  }
  // The area at (40, 30), 60 x 20: red with a green pop-up over it.
  void cover_area() {
    paint(40, 30, 60, 20, kGreen);
  }
};

TEST_F(PopupTest, SaveThenRestoreFromTheModuleGivesBackTheAreaAndFreesTheModule) {
  paint(0, 0, 200, 100, kRed);
  const uint32_t before = modules_in_use();
  // pshpop takes the row before the column: 30, 40 here means y 30 and x 40, the reverse of paint
  // and all. With no flags and no area it puts the save in a new module and returns that.
  auto* m = static_cast<MMD*>(pshpop(0, nullptr, 30, 40, 60, 20));
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->flags & MMDF_SAVED_AREA);
  EXPECT_STREQ(reinterpret_cast<SAVED_AREA*>(m->data)->tag, "bitmap");
  cover_area();
  EXPECT_EQ(pshpop(POP_RESTORE_MODULE, m, 30, 40, 60, 20), reinterpret_cast<void*>(1));
  EXPECT_TRUE(all(p->draw_dc, 40, 30, 60, 20, kRed));
  EXPECT_TRUE(all(p->mem_dc, 40, 30, 60, 20, kRed)) << "the back buffer follows the window";
  // The area covers columns 40 to 99, so column 100 is the first one the restore must leave alone.
  EXPECT_EQ(win::GetPixel(p->draw_dc, 100, 30), kRed) << "nothing beyond the area";
  EXPECT_EQ(modules_in_use(), before) << "the module was freed";
}

TEST_F(PopupTest, KeepFlagLeavesTheBitmapForASecondRestore) {
  paint(0, 0, 200, 100, kRed);
  auto* m = static_cast<MMD*>(pshpop(0, nullptr, 30, 40, 60, 20));
  ASSERT_NE(m, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    cover_area();
    // Position and size are passed as zeros: the restore takes them from the saved area, so the
    // pixels must still come back at (40, 30).
    EXPECT_EQ(pshpop(POP_RESTORE_MODULE | POP_KEEP, m, 0, 0, 0, 0), reinterpret_cast<void*>(1));
    EXPECT_TRUE(all(p->draw_dc, 40, 30, 60, 20, kRed));
  }
  cover_area();
  // Without POP_KEEP this is the last restore the module can serve.
  EXPECT_EQ(pshpop(POP_RESTORE_MODULE, m, 0, 0, 0, 0), reinterpret_cast<void*>(1));
  EXPECT_TRUE(all(p->draw_dc, 40, 30, 60, 20, kRed));
}

TEST_F(PopupTest, CallersAreaHoldsTheSaveAndIsEmptiedByItsRestore) {
  paint(0, 0, 200, 100, kRed);
  SAVED_AREA area{};
  // Here the save goes into the caller's own structure, and the returned pointer is that structure
  // rather than a module.
  EXPECT_EQ(pshpop(0x4, &area, 30, 40, 60, 20), &area);
  EXPECT_NE(area.bitmap, nullptr);
  EXPECT_EQ(area.x, 40);
  EXPECT_EQ(area.y, 30);
  cover_area();
  EXPECT_EQ(pshpop(POP_RESTORE_AREA, &area, 0, 0, 0, 0), reinterpret_cast<void*>(1));
  EXPECT_TRUE(all(p->draw_dc, 40, 30, 60, 20, kRed));
  // The first restore used up the bitmap, so a repeat has to fail with null instead of drawing
  // again.
  EXPECT_EQ(pshpop(POP_RESTORE_AREA, &area, 0, 0, 0, 0), nullptr) << "its bitmap is gone";
}

TEST_F(PopupTest, RestoreWithoutASavedBitmapReturnsZeroAndDrawsNothing) {
  // Large enough to hold a saved area but not flagged as one, so the refusal cannot be put down to
  // its size.
  testkit::Module plain(getmod(sizeof(SAVED_AREA)));
  SAVED_AREA no_flag{};
  // Seven bytes are the six letters and the terminator. This area has the right tag but no flag;
  // the next has the flag but a tag with one letter changed.
  std::memcpy(no_flag.tag, "bitmap", 7);
  SAVED_AREA wrong_tag{};
  wrong_tag.flags = MMDF_SAVED_AREA;
  std::memcpy(wrong_tag.tag, "bitmop", 7);
  paint(0, 0, 200, 100, kRed);
  EXPECT_EQ(pshpop(POP_RESTORE_MODULE, plain.get(), 0, 0, 0, 0), nullptr);
  EXPECT_EQ(pshpop(POP_RESTORE_AREA, &no_flag, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(pshpop(POP_RESTORE_AREA, &wrong_tag, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(pshpop(POP_RESTORE_MODULE, nullptr, 0, 0, 0, 0), nullptr);
  EXPECT_TRUE(all(p->draw_dc, 0, 0, 200, 100, kRed));
}

// Rows of 3-byte pixels (blue, green, red), padded to 4 bytes, bottom row
// first: a red bitmap with a magenta hole in its left half.
std::vector<uint8_t> bitmap_with_hole(int w, int h) {
  // Rounds the row up to a multiple of 4: a width of 10 needs 30 bytes and gets 32. The two spare
  // bytes keep the 0xEE fill, so reading rows with the wrong stride would show up as odd colours.
  const int stride = (w * 3 + 3) & ~3;
  std::vector<uint8_t> px(static_cast<size_t>(stride * h), 0xEE);
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      // At width 10, columns 0 to 4 are the hole and columns 5 to 9 are red.
      const win::COLORREF c = col < w / 2 ? kMagenta : kRed;
      uint8_t* at = &px[static_cast<size_t>(row * stride + col * 3)];
      at[0] = win::GetBValue(c);
      at[1] = win::GetGValue(c);
      at[2] = win::GetRValue(c);
    }
  return px;
}

TEST_F(PopupTest, TransparentColourLetsTheWindowShowThrough) {
  paint(0, 0, 200, 100, kBlue);
  // The background pixel 4 rows from the bottom and 4 columns from the left.
  paint(50 + 4, 20 + 12 - 1 - 4, 1, 1, kGreen);
  auto px = bitmap_with_hole(10, 12);
  // TransBlt takes x before y, unlike pshpop. The bitmap covers columns 50 to 59 and rows 20 to
  // 31.
  ASSERT_EQ(TransBlt(p->draw_dc, 50, 20, 10, 12, px.data(), kMagenta), 1);
  EXPECT_TRUE(all(p->draw_dc, 55, 20, 5, 12, kRed));
  // Columns 50 to 53 and rows 20 to 26 stop just short of the green pixel at (54, 27), which is
  // checked on its own.
  EXPECT_TRUE(all(p->draw_dc, 50, 20, 4, 7, kBlue)) << "the hole shows the window";
  EXPECT_EQ(win::GetPixel(p->draw_dc, 54, 27), kGreen);
  EXPECT_EQ(win::GetPixel(p->draw_dc, 49, 20), kBlue) << "nothing beside the bitmap";
  EXPECT_EQ(win::GetPixel(p->draw_dc, 60, 20), kBlue);
  EXPECT_EQ(p->trans_colour, kGreen) << "the background 4 rows from the bottom, 4 columns from the left";
}

TEST_F(PopupTest, TransBltRefusesAMissingContextPixelsOrSize) {
  auto px = bitmap_with_hole(10, 12);
  struct Case {
    const char* name;
    win::HDC dc;
    const void* pixels;
    int16_t w, h;
  } cases[] = {{"no context", nullptr, px.data(), 10, 12},
               {"no pixels", p->draw_dc, nullptr, 10, 12},
               {"no width", p->draw_dc, px.data(), 0, 12},
               {"no height", p->draw_dc, px.data(), 10, 0}};
  paint(0, 0, 200, 100, kBlue);
  // Each case spoils one argument and keeps the others usable, so a 0 can only come from that
  // argument.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TransBlt(c.dc, 50, 20, c.w, c.h, c.pixels, kMagenta), 0);
  }
  EXPECT_TRUE(all(p->draw_dc, 50, 20, 10, 12, kBlue));
}

}  // namespace
