// Host helpers of the keyboard library (not in the export table): the log of
// the lines the text box drew, with the attributes it read from the markup,
// for tests and tools.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <zan/exports.h>
#include <zan/records.h>

namespace keyin {

// One piece of a drawn line, in the order drawn.
struct DrawnRun {
  enum class Kind {
    Text,    // characters (escapes resolved)
    Field,   // a typed field ('~')
    Mask,    // a digit position of a mask ('#')
    Hidden,  // a hidden answer position ('*' in a run of several)
    OneKey,  // a one-key answer position (a single '*')
    Bitmap,  // "{{b=...}}": a frame where the bitmap goes
  };
  Kind kind = Kind::Text;
  std::string text;   // Text: its characters; Bitmap: the name
  int x = 0, y = 0;   // pixels in the drawing context (y: top of the cell)
  int width = 0, height = 0;
  uint32_t colour = 0;
  std::string face;
  int size = 0;       // cell height in pixels
  bool bold = false;  // single braces: "{F2}", the letter of "[{Y}]es"
  bool hot = false;   // the value of a hot spot ("{{hot}}{value;options}")
};

struct DrawnLine {
  std::string text;  // the markup as given
  int x = 0, y = 0, width = 0, height = 0;
  uint16_t font = 0;
  uint32_t options = 0;
  bool answer_line = false;
  std::vector<DrawnRun> runs;
  // Attributes handed through unchanged ("a2", "a=0", "d170", "cn6", "z",
  // "W=...", "c=~"), as written.
  std::vector<std::string> passed;
  // Left when the input of the answer line ended.
  uint16_t end_key = 0;
  std::string answer;
};

// Lines drawn by inp_edit_box since the last clear, the most recent 1,000 of
// them (the first drawing of each call; the answer line's end key and answer filled in when its input ends).
ZAN_API std::vector<DrawnLine> drawn_lines();
ZAN_API void clear_drawn_lines();

// The inp_begin_poll calls so far.
ZAN_API int begun_polls();

// Draws one line of message markup on `dc` as the text box lays a line out
// (the screen's scale from `pws`, 100 without one), centred in `row`, and
// logs it among the drawn lines; it takes no input. The screen library draws
// the shown lines of its prompts that are markup with it: the library hands
// it in when it loads (screen::set_markup_painter).
ZAN_API void draw_markup_line(PWS* pws, win::HDC dc, const win::RECT& row, const char* line);

}  // namespace keyin
