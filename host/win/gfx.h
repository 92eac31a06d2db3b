// Pixels, text in outline fonts and image files: the raster layer under the
// GDI calls. Nothing here knows device contexts or windows.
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

// Text in outline fonts: Debian's DejaVu faces, anti-aliased, drawn without
// hinting so that a text gives the same pixels on every machine with the
// same font files. A request names a family, not a file: the face names of
// the system map to one (family_of). Each byte of a text is one character of
// Windows-1252 drawn as its glyph; bytes without a character and characters
// the face lacks draw the face's missing-glyph box.
//
// Every character advances by a whole number of pixels (its advance at the
// size, rounded), so a text's width is the sum of its characters' widths and
// a glyph looks the same wherever it is drawn. Glyph ink may reach outside
// the advance (italics, overhanging letters); it is cut at the cell's top
// and bottom.
enum class Family : uint8_t { sans, mono, serif };

struct FontSpec {
  // As LOGFONTA's lfHeight: > 0 the cell height (ascent + descent), < 0 the
  // character height (the em, cell less internal leading), 0 a 16-pixel cell.
  int height = 16;
  int weight = 400;    // 700 and above draw bold
  bool italic = false;
  bool underline = false;
  bool strikeout = false;
  Family family = Family::sans;
};

struct FontMetrics {
  int height;            // tmHeight: ascent + descent
  int ascent;            // tmAscent
  int descent;           // tmDescent
  int internal_leading;  // tmInternalLeading: height less the em, rounded
  int external_leading;  // tmExternalLeading
  int ave_char_width;    // tmAveCharWidth: the face's average width
  int max_char_width;    // tmMaxCharWidth: the widest of the 256 characters
  int overhang;          // tmOverhang
  int weight;            // of the face drawn: 400 or 700
  bool fixed_pitch;      // every character has the same advance
  double em;             // the size the outlines are scaled to, in pixels
  // Rows from the top of the cell.
  int underline_top, underline_rows;
  int strikeout_top, strikeout_rows;
};

// The family of a face name and LOGFONTA pitch: "COURIER ..." and fixed-pitch
// requests are mono, "TIMES ..." serif, every other face (ARIAL, MS SANS
// SERIF, TAHOMA, ...) sans. Case does not matter.
Family family_of(const char* face, uint8_t pitch_and_family);
// The font file drawn for a family and style, and whether its upright
// outlines are slanted to make the italic (when the style's own file is
// missing). Files that cannot be read give way to the family's regular
// face, then to DejaVu Sans.
struct FontFile {
  std::string path;
  bool slanted = false;
};
FontFile font_file(Family family, bool bold, bool italic);

FontMetrics font_metrics(const FontSpec& font);
// Width in pixels of `len` bytes of `text`: the sum of their advances.
int text_width(const FontSpec& font, const char* text, int len);
// Draws `text` with the top of the character cell at y and the pen at x, in
// `color` (a pixel) blended over what is there by the glyphs' coverage, only
// inside `clip`.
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
