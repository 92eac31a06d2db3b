// Shared by the field library's sources: the record a call names and the
// empty results handed out when there is nothing to give.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <store/body.h>
#include <store/buffer.h>

namespace field::detail {

// The record buffer a call names (0 the screen record, -1 the opener's), or
// null with ERR_BAD_ARGUMENT. A good record starts the call with ERR_NONE.
inline MMD* record(MMD* rec) {
  MMD* m = store::resolve(rec);
  store::set_error(m ? store::ERR_NONE : store::ERR_BAD_ARGUMENT);
  return m;
}

// Answers a call refused for a bad argument: ERR_BAD_ARGUMENT and `answer`.
template <class T>
[[nodiscard]] T refuse(T answer) {
  return store::fail(store::ERR_BAD_ARGUMENT, answer);
}

// A writable empty text outside every record, zeroed again on each use.
inline char* nothing() {
  thread_local char empty[16];
  std::memset(empty, 0, sizeof empty);
  return empty;
}

// Zero bytes standing for a fixed datum that cannot be had (up to the largest
// fixed area), zeroed again on each use.
inline char* zeros(uint32_t width) {
  thread_local char area[4096 + 16];
  std::memset(area, 0, std::min<size_t>(std::max<uint32_t>(width, 16), sizeof area));
  return area;
}

}  // namespace field::detail
