#include "gfx.h"

namespace win::gfx {

// The first row pixel by pixel, the others copied from it a row at a time
// (a copy of a row costs the sanitizers one check, a pixel one each).
void Pixels::resize(int w, int h, uint32_t fill) {
  width = w > 0 ? w : 0;
  height = h > 0 ? h : 0;
  px.clear();
  px.reserve(static_cast<size_t>(width) * height);
  if (width == 0 || height == 0) return;
  px.assign(static_cast<size_t>(width), fill);
  for (int y = 1; y < height; ++y) px.insert(px.end(), px.begin(), px.begin() + width);
}

}  // namespace win::gfx
