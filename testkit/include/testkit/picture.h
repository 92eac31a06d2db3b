// Pictures of windows for tests: the window as the compositor draws it
// (win::save_window_png), read back and seen through its client coordinates.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <win/gdi.h>

namespace testkit {

struct WindowPicture {
  int width = 0, height = 0;  // of the whole window
  int dx = 0, dy = 0;         // where the client area starts in the picture
  std::vector<uint8_t> rgb;

  // The pixel at client coordinates; CLR_INVALID outside the picture.
  win::COLORREF at(int x, int y) const;
  // Text-dark: the three channels together below 3 x 96.
  static bool dark(win::COLORREF c);
  // Dark pixels in [l, r) x [t, b).
  int ink(int l, int t, int r, int b) const;
  // From the first to the last column holding ink in [l, r) x [t, b).
  int ink_width(int l, int t, int r, int b) const;
};

// Reads a PNG file (its client area taken as the whole picture); false when
// it cannot be read.
bool read_picture(const std::string& path, WindowPicture& out);

// Writes the picture of `hwnd` to the PNG file `path` and reads it back;
// false when either fails.
bool take_picture(win::HWND hwnd, const std::string& path, WindowPicture& out);

}  // namespace testkit
