// The presenter's input rules, free of X: keysyms to virtual keys, the
// repeat of held keys and double clicks.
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

// Double clicks: a second press of the same button within kDoubleClickMs of
// the first, within kDoubleClickBox pixels of it (centred on the first) and
// on the same window, when the window's class takes double clicks. A third
// press starts over.
constexpr unsigned long kDoubleClickMs = 500;
constexpr int kDoubleClickBox = 4;

class Clicks {
 public:
  // True when this press is a double click.
  bool press(const void* window, int button, int x, int y, unsigned long time, bool takes_double);
  void forget() { last_ = {}; }

 private:
  struct Last {
    const void* window = nullptr;
    int button = 0, x = 0, y = 0;
    unsigned long time = 0;
    bool armed = false;
  } last_;
};

}  // namespace present
