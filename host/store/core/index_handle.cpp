// Index handles: memory modules holding one index definition of a database.
#include <store/index.h>

#include <cstring>
#include <iterator>
#include <nucleus/nucleus.h>

namespace store {

// Builds and recognises the memory modules that carry one index definition, and writes the
// built-in definitions of the dictionary's two indexes. A handle is filled in a zeroed local
// struct and then copied into the module, so a null definition leaves zeros there. A module is
// later accepted as a handle by its size and magic.
MMD* index_handle_new(uint16_t database, uint16_t file, uint16_t index, const uint8_t* definition) {
  MMD* m = nucleus::getmod(sizeof(IndexHandle));
  if (!m) return nullptr;
  IndexHandle h{};
  h.magic = kIndexMagic;
  h.database = database;
  h.file = file;
  h.index = index;
  if (definition) std::memcpy(h.definition, definition, sizeof h.definition);
  std::memcpy(m->data, &h, sizeof h);
  return m;
}

IndexHandle* index_handle(MMD* m) {
  if (!m || !m->block || !m->data) return nullptr;
  // Size comes before magic, so a shorter module is refused without reading past its data.
  if (reinterpret_cast<const MMD_HEADER*>(m->header)->size < sizeof(IndexHandle)) return nullptr;
  auto* h = reinterpret_cast<IndexHandle*>(m->data);
  return h->magic == kIndexMagic ? h : nullptr;
}

void dictionary_index_definition(int index, uint8_t out[format::kIndexDefinition]) {
  std::memset(out, 0, format::kIndexDefinition);
  if (index != 1 && index != 2) return;
  // By name (30 bytes), kind, owner and number; by kind, owner and number.
  static const format::KeySegment by_name[] = {{1, 0x2808, 30, 0}, {-2, 2, 2, 0}, {-4, 2, 2, 0}, {-6, 2, 2, 0}};
  static const format::KeySegment by_number[] = {{-2, 2, 2, 0}, {-4, 2, 2, 0}, {-6, 2, 2, 0}};
  const format::KeySegment* segs = index == 1 ? by_name : by_number;
  const size_t count = index == 1 ? std::size(by_name) : std::size(by_number);
  const uint16_t file = 1, number = static_cast<uint16_t>(index);
  std::memcpy(out + 0, &file, 2);
  std::memcpy(out + 2, &number, 2);
  // Summed from the segments: 30 + 2 + 2 + 2 = 36 by name, 6 by number.
  uint32_t length = 0;
  for (size_t s = 0; s < count; ++s) {
    std::memcpy(out + format::kIndexSegments + 8 * s, &segs[s], sizeof segs[s]);
    length += segs[s].length;
  }
  out[format::kIndexKeyLength] = static_cast<uint8_t>(length);
}

}  // namespace store
