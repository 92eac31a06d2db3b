// The markup of one text-box line, read into pieces and laid out.
//
// Reading (parse_line):
// - "\x" is the character x, drawn as itself (one character wide).
// - "{{...}}" holds attributes separated by commas (see markup.cpp); they
//   change what follows and are not text.
// - "{" ... "}" shows the text inside in bold (the key names "{F2}", the
//   letter of "[{Y}]es"); the braces are not drawn. After "{{hot}}" the braces
//   hold a hot spot: its value (up to the first unescaped ';') is drawn bold
//   and underlined, the options are not drawn.
// - '~' is a typed field, '#' a digit position of a mask, a single '*' a
//   one-key answer position and a run of '*' hidden answer positions; '%' and
//   '|' are field characters this text box reserves: they draw nothing.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <win/gdi.h>
#include <keyin/keyin.h>

namespace keyin::markup {

using Kind = DrawnRun::Kind;

struct Piece {
  Kind kind = Kind::Text;
  std::string text;      // Text: characters; Bitmap: name
  std::string hot_data;  // hot spot: value and options as the hot-spot
                         // actions read them
  int count = 1;      // Mask, Hidden: positions
  // Attributes in force (design units).
  std::string face;
  int size = 16;
  bool bold = false;
  bool hot = false;
  uint32_t colour = 0;
  int dy = 0;
  // Placement asked for this piece (design units; -1 none).
  int move_to = -1;
  int shift = 0;
  int right_edge = -1;
  int field_width = -1;  // Field: "{{l...}}"
  int bitmap_w = 16, bitmap_h = 16, bitmap_dx = 0, bitmap_dy = 0;
};

struct Line {
  std::vector<Piece> pieces;
  std::vector<std::string> passed;  // attributes handed through unchanged
};

struct Defaults {
  std::string face = "Arial";
  int size = 16;
  uint32_t colour = 0;
};

// The default cell height of a font number (box.h).
int font_size(uint16_t font);

Line parse_line(const char* text, const Defaults& defaults);

// A piece placed on the line, in pixels relative to the text origin.
struct Placed {
  const Piece* piece;
  int x = 0, width = 0;
  int ascent = 0, height = 0;  // of its font
  int dy = 0;                  // vertical shift in pixels
  int cell = 0;                // Mask, Hidden: one position's width
};

// A font for a piece at the given vertical scale (percent); the caller
// deletes it.
win::HFONT make_font(const Piece& p, int scale_y);

// Places the pieces with `dc` for measuring. `field_px` is the width of a
// typed field without "{{l...}}" (pixels; <= 0: one character wide).
std::vector<Placed> layout(const Line& line, win::HDC dc, int scale_x, int scale_y, int field_px);

// The right-most extent of the placed pieces.
int extent(const std::vector<Placed>& placed);

}  // namespace keyin::markup
