// The description of one line of a text box, as errmsg fills it for
// inp_edit_box, inp_prepare_box and (font and style) inp_text_width.
//
// Sizes of the box are window pixels of the drawing context; sizes inside the
// markup ("{{x70}}", "{{l55}}", "{{s=18}}", "{{v3}}") are design units, turned
// into pixels with PWS.scale_x (horizontal) and PWS.scale_y (vertical), 100
// when 0.
//
// Font numbers: 8 and up are the cell height of the font in design units
// (font 18 draws 18 units high); 0 to 7 take the default height, 16. The face
// is "Arial" until "{{f=...}}" names another.
#pragma once
#include <cstdint>
#include <string>
#include <zan/exports.h>

// INP_BOX.options bits. Bits not listed are kept (and logged) but change
// nothing.
constexpr uint32_t INP_ONE_CHAR = 0x1;     // the first accepted character answers and ends input
constexpr uint32_t INP_UPPER = 0x4;        // typed letters are made capitals
constexpr uint32_t INP_KEEP_ANSWER = 0x8;  // the field starts with the answer buffer's text
// errmsg draws a yes-or-no answer line with INP_YESNO_LINE.
constexpr uint32_t INP_YESNO_LINE = 0x205;

// A typed field without "{{l...}}" and without INP_BOX.field_width is this
// wide (design units).
constexpr int32_t kInpFieldWidth = 140;
// Characters an answer buffer holds (without the NUL) when answer_max is 0.
constexpr uint16_t kInpAnswerMax = 199;

struct INP_BOX {
  // Where the line goes: its top-left corner, width and height (pixels).
  int32_t x, y, width, height;
  // Inner margins: top, bottom, left, right (pixels). The text starts at
  // (x + left, y + top); the right margin limits typed fields.
  int32_t margin[4];
  uint16_t font;          // font number (above)
  const uint32_t* style;  // [0] background, [1] text colour (as GBL.msg_style);
                          // null: white and black. Text is drawn transparent:
                          // the caller fills the line's background.
  const char* text;       // the line in markup; ends at NUL or 0xFF
  char* answer;           // the answer buffer of the answer line (null: none)
  uint16_t answer_max;    // characters it holds without the NUL (0: 199)
  const char* accepted;   // characters that may be typed (null or "": any
                          // printable); letters match in either case
  uint32_t options;       // INP_* bits
  int32_t field_width;    // pixels of a '~' field without "{{l...}}" (0: 140
                          // design units)

  // Set by inp_prepare_box: this line is the answer line, and inp_edit_box
  // runs the input on it. Other lines are drawn only.
  uint8_t prepared;
  // Left by inp_edit_box on the answer line: the key that ended the input
  // (13, 27, 28, 6, 14, 2, 3, 4, 33, or the character of a one-key answer)
  // and the character it carries (0 when none: Enter, Esc and the control
  // keys carry none).
  uint16_t end_key;
  uint8_t end_char;
};

namespace keyin {
// The hot spot of the box's line under the point (x, y in window pixels),
// laid out as inp_edit_box draws it: true, its text ("value;options") in
// *data. False when the point is on no hot spot.
ZAN_API bool hot_spot_at(const INP_BOX& box, int32_t x, int32_t y, std::string* data);
}  // namespace keyin
