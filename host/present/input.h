// The presenter's rules free of X: keysyms to virtual keys, the repeat of
// held keys, and the text of the X window's title.
#pragma once
#include <cstdint>
#include <string>

namespace present {

// The virtual key of an X keysym (the unshifted one of the key, or the
// keypad's digit with Num Lock on); 0 for a key without one.
int virtual_key(unsigned long keysym);

// X without detectable auto-repeat sends a held key as release and press
// pairs with the same time: such a release is no release.
struct KeyStroke {
  bool press;
  unsigned keycode;
  unsigned long time;
};
bool repeat_release(const KeyStroke& release, const KeyStroke& next);

// The frame's text (Windows-1252, the program's character set) as UTF-8, the
// encoding of the title's property _NET_WM_NAME.
std::string utf8_of(const char* text);

}  // namespace present
