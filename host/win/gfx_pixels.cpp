#include "gfx.h"

namespace win::gfx {

void Pixels::resize(int w, int h, uint32_t fill) {
  width = w > 0 ? w : 0;
  height = h > 0 ? h : 0;
  px.assign(static_cast<size_t>(width) * height, fill);
}

}  // namespace win::gfx
