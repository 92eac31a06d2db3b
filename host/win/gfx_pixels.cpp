#include "gfx.h"

namespace win::gfx {

// One row pixel by pixel, then copied a row at a time (a copied row costs the
// sanitizers one check, a pixel one each).
void Pixels::resize(int w, int h, uint32_t fill) {
  width = w > 0 ? w : 0;
  height = h > 0 ? h : 0;
  const std::vector<uint32_t> row(static_cast<size_t>(width), fill);
  px.clear();
  px.reserve(row.size() * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) px.insert(px.end(), row.begin(), row.end());
}

}  // namespace win::gfx
