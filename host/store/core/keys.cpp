// Index keys: layouts from definitions, comparison and the keys of records
// (rules in keys.h).
#include <store/keys.h>

#include <algorithm>
#include <cstring>
#include <store/body.h>
#include <store/buffer.h>

namespace store::keys {
namespace {

// The kind is the low byte of the attributes, so flag bits above it do not affect the choice. The
// answer is kept in the segment and decides how compare_keys orders it.
bool integer_kind(uint16_t attributes) {
  switch (attributes & 0xFF) {
    case 1: case 2: case 3: case 4: case 9: case 10: case 11: case 12: case 19:
      return true;
    default:
      return false;
  }
}

// Adds one segment to the layout; false when it breaks a rule of parse.
bool add(Layout* l, int16_t field, uint16_t attributes, uint16_t length) {
  // Each check comes before the first write to the layout, so a refused segment leaves it as it
  // was.
  if (l->count >= format::kMaxSegments) return false;
  const uint32_t offset = l->length;
  if (offset + length > kMaxKey) return false;
  const bool element = (attributes & 0xFF) == kKindElement;
  if (element) {
    // The element segment holds a 16-bit element number, can't come first, and occurs at most
    // once, since the layout has room for a single enumerated field.
    if (length != 2 || l->count == 0 || l->element >= 0 || field <= 0) return false;
    l->element = int16_t(l->count);
    l->element_field = field;
    l->element_relation = (attributes & kOfRelation) != 0;
  } else if (field > 0 && (attributes & 0xFF) == kKindRelation) {
    if (length != 8) return false;
  } else if (field < 0 && -int32_t(field) < int32_t(length)) {
    // A negative field gives the end of a range in the fixed area, so the length can't exceed it:
    // -10 with length 4 means bytes 6 to 9, while -3 with length 4 would start below zero.
    return false;
  }
  l->segment[l->count++] = Segment{field, attributes, length, uint16_t(offset), integer_kind(attributes)};
  l->length = uint16_t(offset + length);
  return true;
}

// Compares unsigned little-endian values from the highest byte down. 256 (00 01) ranks above 255
// (FF 00), which a memcmp would order the other way.
int compare_integer(const uint8_t* a, const uint8_t* b, uint16_t n) {
  for (uint16_t i = n; i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// The text of element `element` of field `field`: where it starts and its
// length up to its NUL or mark (bytes values: element 1, up to their length).
size_t element_text(MMD* m, int16_t field, uint16_t element, const uint8_t** out) {
  *out = nullptr;
  if (EntryHead* e = body::find(m, ENTRY_TEXT, uint16_t(field))) {
    const auto* p = body::payload(e);
    // Text that is empty or lacks its closing NUL counts as having no elements, and the bytes
    // entry is then not tried.
    if (e->length == 0 || p[e->length - 1] != 0) return 0;
    const auto* end = p + e->length - 1;
    // Each pass skips one 0xFF mark. In "ab", 0xFF, "cd", element 2 starts at "cd" and has length
    // 2; element 3 finds no further mark and gives 0.
    for (uint16_t k = 1; k < element; ++k) {
      p = static_cast<const uint8_t*>(std::memchr(p, 0xFF, size_t(end - p)));
      if (!p) return 0;
      ++p;
    }
    size_t n = 0;
    while (p + n < end && p[n] != 0 && p[n] != 0xFF) ++n;
    *out = p;
    return n;
  }
  if (EntryHead* e = body::find(m, ENTRY_BYTES, uint16_t(field)); e && element <= 1) {
    const auto* p = body::payload(e);
    size_t n = 0;
    while (n < e->length && p[n] != 0 && p[n] != 0xFF) ++n;
    *out = p;
    return n;
  }
  return 0;
}

// Element `element` of relation field `field`, 0 when it has none.
uint64_t relation_value(MMD* m, int16_t field, uint16_t element) {
  uint64_t v = 0;
  // Only whole 8-byte values count, so the copy can't run past the payload: a length of 20 holds
  // two elements.
  if (EntryHead* r = body::find(m, ENTRY_RELATIONS, uint16_t(field)); r && element >= 1 && r->length / 8 >= element)
    std::memcpy(&v, body::payload(r) + 8 * size_t(element - 1), 8);
  return v;
}

uint16_t relation_count(MMD* m, int16_t field) {
  EntryHead* r = body::find(m, ENTRY_RELATIONS, uint16_t(field));
  // Capped because element numbers are 16 bits wide; a bare cast would turn 65536 into 0.
  return r ? uint16_t(std::min<uint32_t>(r->length / 8, 0xFFFF)) : 0;
}

}  // namespace

bool parse(const uint8_t* definition, Layout* out) {
  Layout l;
  for (int s = 0; s < format::kMaxSegments; ++s) {
    format::KeySegment k;
    std::memcpy(&k, definition + format::kIndexSegments + 8 * s, sizeof k);
    // The first slot with no length or no kind ends the list.
    if (k.length == 0 || (k.attributes & 0xFF) == 0) break;
    if (!add(&l, k.field, k.attributes, k.length)) return false;
  }
  // The segment lengths must add up to the key length the definition records. The caller's layout
  // is written only after this check.
  if (l.count == 0 || l.length != definition[format::kIndexKeyLength]) return false;
  *out = l;
  return true;
}

bool from_pairs(const uint16_t* pairs, Layout* out) {
  if (!pairs) return false;
  Layout l;
  // A kind of 0 ends the pairs. A list without that end is still bounded, as add refuses a segment
  // beyond kMaxSegments.
  for (int s = 0; pairs[2 * s] != 0; ++s) {
    const uint16_t kind = pairs[2 * s], length = pairs[2 * s + 1];
    // Temporary keys hold no record fields, so no segment enumerates one.
    if (length == 0 || (kind & 0xFF) == 0 || (kind & 0xFF) == kKindElement) return false;
    if (!add(&l, 0, kind, length)) return false;
  }
  if (l.count == 0) return false;
  *out = l;
  return true;
}

void to_definition(const Layout& l, uint16_t file, uint16_t index, uint8_t* out) {
  // Clearing first leaves the unused segment slots with length 0, which is where parse stops.
  std::memset(out, 0, format::kIndexDefinition);
  std::memcpy(out, &file, 2);
  std::memcpy(out + 2, &index, 2);
  out[format::kIndexKeyLength] = uint8_t(l.length);
  for (uint16_t s = 0; s < l.count; ++s) {
    const format::KeySegment k{l.segment[s].field, l.segment[s].attributes, l.segment[s].length, 0};
    std::memcpy(out + format::kIndexSegments + 8 * s, &k, sizeof k);
  }
}

// The first segment that differs decides. The result is brought to -1, 0 or 1, as memcmp promises
// only a sign.
int compare_keys(const Layout& l, const uint8_t* a, const uint8_t* b) {
  for (uint16_t s = 0; s < l.count; ++s) {
    const Segment& g = l.segment[s];
    const int c = g.integer ? compare_integer(a + g.offset, b + g.offset, g.length)
                            : std::memcmp(a + g.offset, b + g.offset, g.length);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

// Equal keys are ordered by record id, so entries of different records never compare equal.
int compare_entries(const Layout& l, const uint8_t* a, const uint8_t* b) {
  const int c = compare_keys(l, a, b);
  if (c != 0) return c;
  const uint64_t x = entry_id(l, a), y = entry_id(l, b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

uint16_t key_count(const Layout& l, MMD* m) {
  if (l.element < 0) return 1;
  const uint16_t n = l.element_relation ? relation_count(m, l.element_field)
                                        : body::text_count(m, uint16_t(l.element_field));
  // At least 1, so a record whose enumerated field is empty still gets an entry, with element
  // number 1 and zeros for the value.
  return std::max<uint16_t>(1, n);
}

bool build(const Layout& l, MMD* m, uint16_t element, uint8_t* key) {
  if (element == 0) element = 1;
  // A refused element leaves the key buffer untouched.
  if (element > key_count(l, m)) return false;
  // Values shorter than their segment rely on these zeros as padding, which also puts "AB" before
  // "ABC" in a text segment.
  std::memset(key, 0, l.length);
  const uint32_t fixed_len = header(m)->fixed_len;
  const uint8_t* fixed = fixed_area(m);
  for (uint16_t s = 0; s < l.count; ++s) {
    const Segment& g = l.segment[s];
    uint8_t* out = key + g.offset;
    if (int(s) == l.element) {
      std::memcpy(out, &element, 2);
    } else if (g.field < 0) {
      const uint32_t end = uint32_t(-int32_t(g.field)), start = end - g.length;
      // A record's fixed area may end inside the segment. With field -10, length 4 and a fixed
      // area of 8 bytes, bytes 6 and 7 are copied and the last two stay zero.
      if (start < fixed_len) std::memcpy(out, fixed + start, std::min(end, fixed_len) - start);
    } else if (g.field > 0 && (g.attributes & 0xFF) == kKindRelation) {
      // Element e of the enumerated relation, else element 1; none: zeros.
      const bool enumerated = l.element >= 0 && l.element_relation && g.field == l.element_field;
      const uint64_t v = relation_value(m, g.field, enumerated ? element : 1);
      std::memcpy(out, &v, 8);
    } else if (g.field > 0) {
      // Only the enumerated field follows the element number; other text fields give their first
      // element to each entry.
      const bool enumerated = l.element >= 0 && !l.element_relation && g.field == l.element_field;
      const uint16_t e = enumerated ? element : 1;
      const uint8_t* text = nullptr;
      const size_t n = std::min<size_t>(element_text(m, g.field, e, &text), g.length);
      if (n) std::memcpy(out, text, n);
      // Changes the copy in the key, not the record, and only the ASCII letters a to z.
      if (g.attributes & kUpperCase)
        for (size_t i = 0; i < n; ++i)
          if (out[i] >= 'a' && out[i] <= 'z') out[i] = uint8_t(out[i] - 'a' + 'A');
    }
  }
  return true;
}

void entries(const Layout& l, MMD* m, uint64_t id, std::vector<uint8_t>* out) {
  out->clear();
  const uint32_t size = l.entry_size();
  const uint16_t n = key_count(l, m);
  out->resize(size_t(n) * size);
  for (uint16_t e = 1; e <= n; ++e) {
    uint8_t* at = out->data() + size_t(e - 1) * size;
    // The result needs no check, as e stays within the key_count that build tests against.
    build(l, m, e, at);
    set_entry_id(l, at, id);
  }
  if (n < 2) return;
  // Sort the entries (fixed-size records) and drop repeats.
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  const uint8_t* base = out->data();
  // Indexes are sorted instead of entries because the entry size is known only at run time. The
  // base pointer stays valid since the output isn't resized before the swap.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return compare_entries(l, base + size_t(a) * size, base + size_t(b) * size) < 0;
  });
  std::vector<uint8_t> sorted;
  sorted.reserve(out->size());
  for (uint32_t i : order) {
    const uint8_t* e = base + size_t(i) * size;
    // After sorting, equal entries are neighbours, so comparing with the last one kept is enough.
    if (!sorted.empty() && compare_entries(l, sorted.data() + sorted.size() - size, e) == 0) continue;
    sorted.insert(sorted.end(), e, e + size);
  }
  out->swap(sorted);
}

}  // namespace store::keys
