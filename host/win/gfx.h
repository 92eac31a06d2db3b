// Pixels, the built-in font and image files: the raster layer under the GDI
// calls. Nothing here knows device contexts or windows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <win/types.h>

namespace win::gfx {

// A 32-bit picture, rows top first, each pixel 0x00RRGGBB (the memory order
// of a 32-bit device-independent bitmap: blue, green, red, unused).
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> px;

  void resize(int w, int h, uint32_t fill = 0x00FFFFFF);
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
  uint32_t& at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
};

// COLORREF (0x00BBGGRR) to and from a pixel (0x00RRGGBB).
constexpr uint32_t to_pixel(COLORREF c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
constexpr COLORREF to_colorref(uint32_t p) {
  return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
}

// Where drawing may land: a set of disjoint rectangles in the picture's
// coordinates (an empty set means nothing is drawn).
using Clip = std::vector<RECT>;

// The built-in bitmap font. Every face name draws with the same glyphs, so
// pictures and measurements do not depend on the machine.
struct FontSpec {
  int height = 16;     // cell height in pixels (tmHeight); 0 is taken as 16
  int weight = 400;    // 700 and above draw bold
  bool italic = false;
  bool underline = false;
  bool strikeout = false;
};

struct FontMetrics {
  int height;            // tmHeight: ascent + descent
  int ascent;            // tmAscent
  int descent;           // tmDescent
  int internal_leading;  // tmInternalLeading
  int external_leading;  // tmExternalLeading
  int ave_char_width;    // tmAveCharWidth: the advance of every character
  int max_char_width;    // tmMaxCharWidth
  int overhang;          // tmOverhang
};

FontMetrics font_metrics(const FontSpec& font);
// Width in pixels of `len` bytes of `text`: len times the advance.
int text_width(const FontSpec& font, const char* text, int len);
// Draws the glyphs of `text` with the top of the character cell at y and the
// left of the first cell at x, in `color` (a pixel), only inside `clip`.
// Characters without a glyph draw as a hollow box.
void draw_text(Pixels& dst, const Clip& clip, int x, int y, const FontSpec& font,
               const char* text, int len, uint32_t color);

// PNG file of the picture (8-bit RGB); false when it cannot be written.
bool write_png(const std::string& path, const Pixels& pixels);
// Reads a PNG file written by write_png (or any 8-bit RGB/RGBA PNG).
bool read_png(const std::string& path, Pixels& out);
// Reads a Windows bitmap file: 1, 4, 8, 24 and 32 bits per pixel,
// uncompressed, bottom-up or top-down. False for anything else.
bool read_bmp(const std::string& path, Pixels& out);

}  // namespace win::gfx
