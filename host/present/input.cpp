// The presenter's input rules (see input.h).
#include "input.h"

#include <X11/keysym.h>
#include <win/input.h>

namespace present {

// Translates between X and the Windows-style input and text of the program. virtual_key turns an X
// keysym into a virtual key, first by ranges and then by a table, with 0 for a key it does not
// know; repeat_release picks out the releases that come from a held key; utf8_of turns
// Windows-1252 text into UTF-8. The three keep no state and do not call one another, so each
// result depends on the arguments alone.
int virtual_key(unsigned long k) {
  // Letters share one code for both cases: XK_g and XK_G both give 'G', and the case has to come
  // from the Shift state.
  if (k >= XK_a && k <= XK_z) return int('A' + (k - XK_a));
  if (k >= XK_A && k <= XK_Z) return int('A' + (k - XK_A));
  if (k >= XK_0 && k <= XK_9) return int('0' + (k - XK_0));
  // Relies on both sets of function keys being numbered in sequence: XK_F3 gives VK_F1 + 2.
  if (k >= XK_F1 && k <= XK_F16) return win::VK_F1 + int(k - XK_F1);
  if (k >= XK_KP_0 && k <= XK_KP_9) return win::VK_NUMPAD0 + int(k - XK_KP_0);
  struct Pair {
    unsigned long keysym;
    int vk;
  };
  static constexpr Pair table[] = {
      {XK_Return, win::VK_RETURN},      {XK_KP_Enter, win::VK_RETURN},   {XK_Escape, win::VK_ESCAPE},
      {XK_Tab, win::VK_TAB},            {XK_ISO_Left_Tab, win::VK_TAB},  {XK_BackSpace, win::VK_BACK},
      {XK_space, win::VK_SPACE},        {XK_Pause, win::VK_PAUSE},       {XK_Caps_Lock, win::VK_CAPITAL},
      {XK_Num_Lock, win::VK_NUMLOCK},   {XK_Insert, win::VK_INSERT},     {XK_Delete, win::VK_DELETE},
      {XK_Home, win::VK_HOME},          {XK_End, win::VK_END},           {XK_Prior, win::VK_PRIOR},
      {XK_Next, win::VK_NEXT},          {XK_Left, win::VK_LEFT},         {XK_Right, win::VK_RIGHT},
      {XK_Up, win::VK_UP},              {XK_Down, win::VK_DOWN},
      // The keypad without Num Lock.
      {XK_KP_Insert, win::VK_INSERT},   {XK_KP_Delete, win::VK_DELETE},  {XK_KP_Home, win::VK_HOME},
      {XK_KP_End, win::VK_END},         {XK_KP_Prior, win::VK_PRIOR},    {XK_KP_Next, win::VK_NEXT},
      {XK_KP_Left, win::VK_LEFT},       {XK_KP_Right, win::VK_RIGHT},    {XK_KP_Up, win::VK_UP},
      {XK_KP_Down, win::VK_DOWN},       {XK_KP_Begin, 0x0C /* clear */}, {XK_KP_Multiply, win::VK_MULTIPLY},
      {XK_KP_Add, win::VK_ADD},         {XK_KP_Separator, win::VK_SEPARATOR},
      {XK_KP_Subtract, win::VK_SUBTRACT}, {XK_KP_Decimal, win::VK_DECIMAL}, {XK_KP_Divide, win::VK_DIVIDE},
      // Modifiers: both hands' keys are the one key.
      {XK_Shift_L, win::VK_SHIFT},      {XK_Shift_R, win::VK_SHIFT},     {XK_Control_L, win::VK_CONTROL},
      {XK_Control_R, win::VK_CONTROL},  {XK_Alt_L, win::VK_MENU},        {XK_Alt_R, win::VK_MENU},
      {XK_Meta_L, win::VK_MENU},        {XK_Meta_R, win::VK_MENU},       {XK_ISO_Level3_Shift, win::VK_MENU},
      // The US layout's punctuation, by its unshifted character.
      {XK_semicolon, win::VK_OEM_1},    {XK_equal, win::VK_OEM_PLUS},    {XK_comma, win::VK_OEM_COMMA},
      {XK_minus, win::VK_OEM_MINUS},    {XK_period, win::VK_OEM_PERIOD}, {XK_slash, win::VK_OEM_2},
      {XK_grave, win::VK_OEM_3},        {XK_bracketleft, win::VK_OEM_4}, {XK_backslash, win::VK_OEM_5},
      {XK_bracketright, win::VK_OEM_6}, {XK_apostrophe, win::VK_OEM_7},
  };
  for (const Pair& p : table)
    if (p.keysym == k) return p.vk;
  // Shifted punctuation ends here too: XK_colon is not in the table, so a caller needs the key's
  // unshifted keysym, XK_semicolon.
  return 0;
}

// X reports a held key as a release and a press with the same keycode and time. A release of
// keycode 38 at 5000 followed by its press at 5000 is a repeat; a press at 5001 is a new stroke.
bool repeat_release(const KeyStroke& release, const KeyStroke& next) {
  return !release.press && next.press && next.keycode == release.keycode && next.time == release.time;
}

std::string utf8_of(const char* text) {
  // 0x80 to 0x9F: Windows-1252's own characters (the five it leaves unused
  // stand for themselves); the rest is Latin-1.
  static constexpr uint16_t k80to9F[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  // A null text gives an empty string, the same as an empty one.
  for (const char* s = text; s && *s; ++s) {
    // Plain char may be signed, and a byte such as 0x80 would then be negative and miss the range
    // test below.
    const auto b = static_cast<unsigned char>(*s);
    const unsigned u = b >= 0x80 && b <= 0x9F ? k80to9F[b - 0x80] : b;
    if (u < 0x80) {
      out += char(u);
    } else if (u < 0x800) {
      // Two bytes carry 11 bits: 0xE9 becomes 0xC3 0xA9.
      out += char(0xC0 | (u >> 6));
      out += char(0x80 | (u & 0x3F));
    } else {
      // Three bytes are enough, as the largest value in the table is 0x2122. Byte 0x80 maps to
      // 0x20AC and comes out as 0xE2 0x82 0xAC.
      out += char(0xE0 | (u >> 12));
      out += char(0x80 | ((u >> 6) & 0x3F));
      out += char(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace present
