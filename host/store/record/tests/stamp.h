// The notes the lock peer and the stations tests write into field 2 of the
// records they change: note(g) is known by its generation g from end to end,
// so a reader can tell a note written whole from a stale or torn one. Their
// lengths vary with g (some reach 3,000 bytes), so records grow, shrink and
// move from block to block.
#pragma once
#include <cstdint>
#include <string>

namespace stamp {

inline std::string note(uint64_t g) {
  const size_t filler = (g * 7919) % 600 + (g % 7 == 0 ? 2400 : 0);
  const std::string mark = std::to_string(g);
  return mark + "|" + std::string(filler, char('a' + g % 26)) + "|" + mark;
}

// True, with the generation in *g, when `text` is note(*g) exactly.
inline bool whole(const std::string& text, uint64_t* g) {
  const size_t bar = text.find('|');
  if (bar == 0 || bar == std::string::npos || bar > 19) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < bar; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + uint64_t(text[i] - '0');
  }
  if (text != note(v)) return false;
  *g = v;
  return true;
}

}  // namespace stamp
