// The presenter's rules: keysyms, repeats and the title's text.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <win/input.h>
#include "input.h"

namespace {

using present::virtual_key;

// The keypad has two rows of cases because the presenter's key() passes the shifted keysym with
// Num Lock on and the unshifted one otherwise: XK_KP_9 must give VK_NUMPAD9, XK_KP_Home VK_HOME.
// Left and right modifiers share one virtual key, and 0 means the key is not injected.
TEST(PresentKeys, FunctionKeysKeypadAndModifiers) {
  struct Case {
    unsigned long keysym;
    int vk;
  } cases[] = {
      {XK_F1, win::VK_F1},          {XK_F10, win::VK_F10},         {XK_F12, win::VK_F12},
      {XK_F16, win::VK_F16},        {XK_KP_0, win::VK_NUMPAD0},    {XK_KP_9, win::VK_NUMPAD9},
      {XK_KP_Multiply, win::VK_MULTIPLY}, {XK_KP_Add, win::VK_ADD}, {XK_KP_Subtract, win::VK_SUBTRACT},
      {XK_KP_Divide, win::VK_DIVIDE}, {XK_KP_Decimal, win::VK_DECIMAL}, {XK_KP_Enter, win::VK_RETURN},
      {XK_KP_Home, win::VK_HOME},   {XK_KP_Up, win::VK_UP},        {XK_KP_Next, win::VK_NEXT},
      {XK_KP_Delete, win::VK_DELETE}, {XK_Shift_L, win::VK_SHIFT}, {XK_Shift_R, win::VK_SHIFT},
      {XK_Control_L, win::VK_CONTROL}, {XK_Control_R, win::VK_CONTROL}, {XK_Alt_L, win::VK_MENU},
      {XK_Alt_R, win::VK_MENU},     {XK_a, 'A'},                   {XK_Z, 'Z'},
      {XK_0, '0'},                  {XK_9, '9'},                   {XK_Return, win::VK_RETURN},
      {XK_Escape, win::VK_ESCAPE},  {XK_Tab, win::VK_TAB},         {XK_ISO_Left_Tab, win::VK_TAB},
      {XK_BackSpace, win::VK_BACK}, {XK_Down, win::VK_DOWN},       {XK_Prior, win::VK_PRIOR},
      {XK_space, win::VK_SPACE},    {XK_semicolon, win::VK_OEM_1}, {XK_apostrophe, win::VK_OEM_7},
      {XK_slash, win::VK_OEM_2},    {XK_grave, win::VK_OEM_3},
      // Keys this keyboard has no virtual key for.
      {XK_F17, 0},                  {XK_Multi_key, 0},             {0, 0},
  };
  // Hex, as X's keysym header writes its values, so a failing case can be looked up there.
  for (const Case& c : cases) EXPECT_EQ(virtual_key(c.keysym), c.vk) << std::hex << c.keysym;
}

TEST(PresentKeys, ShiftF10IsShiftThenF10) {
  // X reports Shift+F10 as the two keys; the F10 key keeps its own keysym
  // at index 0 whatever the modifiers.
  EXPECT_EQ(virtual_key(XK_Shift_L), win::VK_SHIFT);
  // virtual_key() takes no modifier state, so Shift counts only through its own press and release.
  EXPECT_EQ(virtual_key(XK_F10), win::VK_F10);
}

TEST(PresentKeys, OnlyAReleaseAndPressOfOneKeyAtOneTimeIsARepeat) {
  using present::KeyStroke;
  // The pair a held key sends without detectable auto-repeat: key() drops this release, so the
  // program sees presses only.
  EXPECT_TRUE(present::repeat_release({false, 38, 1000}, {true, 38, 1000}));
  // X times are in milliseconds, so even one apart is a real release.
  EXPECT_FALSE(present::repeat_release({false, 38, 1000}, {true, 38, 1001})) << "pressed again";
  EXPECT_FALSE(present::repeat_release({false, 38, 1000}, {true, 39, 1000})) << "another key";
  // key() checks for a KeyPress before it asks, so this case and the next hold the rule for the
  // function alone.
  EXPECT_FALSE(present::repeat_release({false, 38, 1000}, {false, 38, 1000})) << "no press follows";
  EXPECT_FALSE(present::repeat_release({true, 38, 1000}, {true, 38, 1000})) << "not a release";
}

TEST(PresentTitle, TheFramesWindows1252TextBecomesUtf8) {
  struct Case {
    const char* name;
    // In "\xB0" "C" the literal is split because a hex escape would take the C as another digit.
    const char* text;
    // Byte 0x80 is the euro sign, U+20AC, hence E2 82 AC; 0x81, which has no character, is
    // expected as U+0081, C2 81.
    const char* utf8;
  } cases[] = {
      {"plain", "Demo Seed & Hay Company [DEMO]", "Demo Seed & Hay Company [DEMO]"},
      {"Latin-1", "Sablo\xAE Exchange, 12\xB0" "C", "Sablo\xC2\xAE Exchange, 12\xC2\xB0" "C"},
      {"Windows-1252's own", "\x80 \x93q\x94 \x99", "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x84\xA2"},
      {"an unused byte", "\x81", "\xC2\x81"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(present::utf8_of(c.text), c.utf8);
  }
}

}  // namespace
