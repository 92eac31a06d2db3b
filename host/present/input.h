// The presenter's input rules, free of X: keysyms to virtual keys and the
// repeat of held keys.
#pragma once
#include <cstdint>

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

}  // namespace present
