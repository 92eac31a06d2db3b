// A leaf page already in memory, taken into a cursor with the checks a
// look-up makes of it (layout in btree.h).
#include <store/btree.h>

#include <cstring>

namespace store::btree {

bool leaf_from_page(const Tree& t, uint64_t pos, LeafCursor* c) {
  uint32_t marker;
  uint16_t file, index, level, count, key_length;
  const uint8_t* p = c->page;
  std::memcpy(&marker, p, 4);
  std::memcpy(&file, p + 4, 2);
  std::memcpy(&index, p + 6, 2);
  std::memcpy(&level, p + 8, 2);
  std::memcpy(&count, p + 10, 2);
  std::memcpy(&key_length, p + 12, 2);
  if (marker != kPageMarker || file != t.file || index != t.index || level != 0 || key_length != t.layout.length ||
      count > leaf_capacity(key_length)) {
    return fail(ERR_DAMAGED);
  }
  c->pos = pos;
  std::memcpy(&c->prev, p + 16, 8);
  std::memcpy(&c->next, p + 24, 8);
  c->size = t.layout.entry_size();
  c->count = count;
  c->at = 0;
  return true;
}

}  // namespace store::btree
