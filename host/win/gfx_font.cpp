// The built-in bitmap font: metrics and drawing.
//
// Glyphs are designed on a grid of 5 columns by 9 rows (7 rows above the
// baseline, 2 descender rows) inside a design cell of 6 x 12: column 5 is
// the gap between characters. A font of cell height H (H <= 0 is taken as
// 16, H above 16384 as 16384) scales that grid with nearest-neighbour
// sampling; all values are integers:
//
//   descent          = H / 4
//   ascent           = H - descent
//   cap rows      C  = min(ascent, max(7, (7 * H + 6) / 12))   rows above the baseline
//   descender rows D = min(descent, max(2, (H + 3) / 6))        rows below the baseline
//   internal leading = ascent - C                               blank rows above capitals
//   external leading = 0
//   advance       A  = max(6, (H + 1) / 2), plus 1 when bold
//   ave_char_width = max_char_width = A, overhang = 0
//
// Bold (weight >= 700) draws every glyph a second time one pixel to the right.
// Italic shifts cell row r (0 at the top) right by (H - 1 - r) * (H / 5) / (H - 1)
// pixels: the bottom row stays, the top row moves H / 5.
// Underline: max(1, H / 16) rows starting at row ascent + 1.
// Strikeout: max(1, H / 16) rows starting at row ascent - 1 - (5 * C) / 14, the
// middle of the lower-case letters.
#include <algorithm>
#include <cstdint>

#include "gfx.h"

namespace win::gfx {

namespace detail {
constexpr int kGlyphRows = 9;
constexpr int kGlyphCols = 5;
// The design rows of byte `c` (kGlyphRows bytes, bit 4 the leftmost column).
const uint8_t* glyph_bits(unsigned char c);
}  // namespace detail

namespace {

constexpr int kMaxHeight = 16384;
constexpr int kDesignAbove = 7;  // design rows above the baseline
constexpr int kDesignBelow = 2;  // design rows below it
constexpr int kDesignAdvance = 6;

struct Layout {
  int height;
  int ascent;
  int descent;
  int cap_rows;
  int desc_rows;
  int advance;  // without bold
  bool bold;
};

int cell_height(const FontSpec& font) {
  if (font.height <= 0) return 16;
  return std::min(font.height, kMaxHeight);
}

Layout layout_of(const FontSpec& font) {
  Layout l{};
  l.height = cell_height(font);
  const int h = l.height;
  l.descent = h / 4;
  l.ascent = h - l.descent;
  l.cap_rows = std::min(l.ascent, std::max(kDesignAbove, (7 * h + 6) / 12));
  l.desc_rows = std::min(l.descent, std::max(kDesignBelow, (h + 3) / 6));
  l.advance = std::max(kDesignAdvance, (h + 1) / 2);
  l.bold = font.weight >= 700;
  return l;
}

int line_rows(int h) { return std::max(1, h / 16); }

int italic_shift(int h, int row) {
  if (h <= 1) return 0;
  return (h - 1 - row) * (h / 5) / (h - 1);
}

// Fills pixels of [x0, x1) x [y0, y1) that lie inside `box` (already within
// the picture).
void fill_span(Pixels& dst, const RECT& box, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
               uint32_t color) {
  x0 = std::max<int64_t>(x0, box.left);
  x1 = std::min<int64_t>(x1, box.right);
  y0 = std::max<int64_t>(y0, box.top);
  y1 = std::min<int64_t>(y1, box.bottom);
  for (int64_t yy = y0; yy < y1; ++yy)
    for (int64_t xx = x0; xx < x1; ++xx) dst.at(static_cast<int>(xx), static_cast<int>(yy)) = color;
}

}  // namespace

FontMetrics font_metrics(const FontSpec& font) {
  const Layout l = layout_of(font);
  FontMetrics m{};
  m.height = l.height;
  m.ascent = l.ascent;
  m.descent = l.descent;
  m.internal_leading = l.ascent - l.cap_rows;
  m.external_leading = 0;
  m.ave_char_width = l.advance + (l.bold ? 1 : 0);
  m.max_char_width = m.ave_char_width;
  m.overhang = 0;
  return m;
}

int text_width(const FontSpec& font, const char* text, int len) {
  if (text == nullptr || len <= 0) return 0;
  const Layout l = layout_of(font);
  const int64_t w = static_cast<int64_t>(len) * (l.advance + (l.bold ? 1 : 0));
  return static_cast<int>(std::min<int64_t>(w, INT32_MAX));
}

void draw_text(Pixels& dst, const Clip& clip, int x, int y, const FontSpec& font,
               const char* text, int len, uint32_t color) {
  if (text == nullptr || len <= 0 || dst.width <= 0 || dst.height <= 0) return;
  if (dst.px.size() != static_cast<size_t>(dst.width) * dst.height) return;
  const Layout l = layout_of(font);
  const int h = l.height;
  const int adv = l.advance + (l.bold ? 1 : 0);
  const int max_shift = font.italic ? h / 5 : 0;
  // Ink of one character lies in [cx, cx + reach).
  const int reach = l.advance + (l.bold ? 1 : 0) + max_shift;

  // Design row of every cell row (-1: blank) and design column of every
  // advance column (-1: gap), sampled at pixel centres.
  std::vector<int> row_map(static_cast<size_t>(h), -1);
  const int cap_top = l.ascent - l.cap_rows;
  for (int r = 0; r < l.cap_rows; ++r)
    row_map[static_cast<size_t>(cap_top + r)] = (2 * r + 1) * kDesignAbove / (2 * l.cap_rows);
  for (int r = 0; r < l.desc_rows; ++r)
    row_map[static_cast<size_t>(l.ascent + r)] =
        kDesignAbove + (2 * r + 1) * kDesignBelow / (2 * l.desc_rows);
  std::vector<int> col_map(static_cast<size_t>(l.advance), -1);
  for (int c = 0; c < l.advance; ++c) {
    const int d = (2 * c + 1) * kDesignAdvance / (2 * l.advance);
    col_map[static_cast<size_t>(c)] = d < detail::kGlyphCols ? d : -1;
  }

  const int64_t x64 = x;
  const int64_t y64 = y;
  const int64_t end_x = x64 + static_cast<int64_t>(len) * adv;
  for (const RECT& rc : clip) {
    RECT box{std::max<LONG>(rc.left, 0), std::max<LONG>(rc.top, 0),
             std::min<LONG>(rc.right, dst.width), std::min<LONG>(rc.bottom, dst.height)};
    if (box.left >= box.right || box.top >= box.bottom) continue;
    if (y64 >= box.bottom || y64 + h <= box.top) continue;
    if (x64 >= box.right || end_x + max_shift <= box.left) continue;

    const int r0 = static_cast<int>(std::max<int64_t>(0, box.top - y64));
    const int r1 = static_cast<int>(std::min<int64_t>(h, box.bottom - y64));
    // First character whose ink can reach the box.
    int64_t first = (box.left - x64 - reach) / adv;
    first = std::max<int64_t>(first, 0);
    for (int64_t i = first; i < len; ++i) {
      const int64_t cx = x64 + i * adv;
      if (cx >= box.right) break;
      if (cx + reach <= box.left) continue;
      const uint8_t* bits = detail::glyph_bits(static_cast<unsigned char>(text[i]));
      for (int r = r0; r < r1; ++r) {
        const int d = row_map[static_cast<size_t>(r)];
        if (d < 0 || bits[d] == 0) continue;
        const int64_t gy = y64 + r;
        const int64_t sx = cx + (font.italic ? italic_shift(h, r) : 0);
        for (int c = 0; c < l.advance; ++c) {
          const int dc = col_map[static_cast<size_t>(c)];
          if (dc < 0 || ((bits[d] >> (detail::kGlyphCols - 1 - dc)) & 1) == 0) continue;
          const int64_t gx = sx + c;
          fill_span(dst, box, gx, gx + (l.bold ? 2 : 1), gy, gy + 1, color);
        }
      }
    }

    const int lines = line_rows(h);
    if (font.underline) {
      const int64_t top = y64 + l.ascent + 1;
      fill_span(dst, box, x64, end_x, top, std::min<int64_t>(top + lines, y64 + h), color);
    }
    if (font.strikeout) {
      const int64_t top = y64 + std::max(0, l.ascent - 1 - (5 * l.cap_rows) / 14);
      fill_span(dst, box, x64, end_x, top, top + lines, color);
    }
  }
}

}  // namespace win::gfx
