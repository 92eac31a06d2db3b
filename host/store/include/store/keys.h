// Index keys: the layout an index definition gives them, how they compare and
// how a record's keys are built.
//
// A key is its segments' values one after the other (definition +16: the key
// length, the total of the segment lengths). An index entry, and a key buffer
// that the index operations fill, is the key followed by the 64-bit id of the
// record (little-endian): entries are unique by (key, id), so records with
// equal keys each keep an entry of their own.
//
// Segment kind: the low byte of the segment's attributes.
//   1, 2, 3, 4, 9, 10, 11, 12, 19  an unsigned little-endian integer of the
//                                  segment's length (2 and 12 are 16-bit, 4 is
//                                  64-bit);
//   12                             the element number (u16) of the field the
//                                  index enumerates (below);
//   11 on a field f > 0            a relation segment (below);
//   anything else (7, 8 text)      bytes.
// Attribute bit 0x2000: text is put in capitals (a-z only) in the key.
//
// The value of a segment of length L for element e of a record:
//   kind 12        e;
//   field -k       bytes k - L .. k - 1 of the fixed area (zero past its end);
//   field f > 0    the text of element E of field f: up to its NUL or 0xFF,
//                  at most L bytes, NUL-padded. E is e when f is the field the
//                  index enumerates, else 1. A bytes value counts as element 1
//                  of its field.
//   kind 11, f > 0 element E of relation field f, 8 bytes (0 when the
//                  field has no such element): a record id, compared as an
//                  unsigned number. E is e when f is the relation the index
//                  enumerates, else 1.
//   field 0        zeros (temporary indexes hold no record fields).
// Comparison is segment by segment: integers as unsigned numbers, everything
// else byte by byte; then, for entries, the ids as unsigned numbers.
//
// Elements: an index with an element segment (kind 12, never the first
// segment, so its offset is never 0) enumerates the field that segment
// names, an elastic field or, with attribute bit 0x100, a relation field: a
// record gives one key per element of it (elements 1 to its count, at least
// one key, with element 1, when the field is empty). Without an element
// segment a record gives exactly one key.
#pragma once
#include <cstdint>
#include <vector>
#include <zan/exports.h>
#include <zan/records.h>
#include <store/format.h>

namespace store::keys {

constexpr uint16_t kKindElement = 12;
constexpr uint16_t kKindRelation = 11;  // on a field above 0
constexpr uint16_t kUpperCase = 0x2000;
constexpr uint16_t kOfRelation = 0x0100;  // on an element segment: it enumerates a relation
constexpr uint32_t kIdBytes = 8;
constexpr uint32_t kMaxKey = 255;

struct Segment {
  int16_t field;
  uint16_t attributes;
  uint16_t length;
  uint16_t offset;  // in the key
  bool integer;     // compared as an unsigned number
};

struct Layout {
  uint16_t count = 0;  // segments
  Segment segment[format::kMaxSegments] = {};
  uint16_t length = 0;          // key bytes
  int16_t element = -1;         // the element segment, -1 when none
  int16_t element_field = 0;    // the field it enumerates
  bool element_relation = false;  // that field is a relation field
  uint32_t entry_size() const { return uint32_t(length) + kIdBytes; }
  uint16_t element_offset() const { return element < 0 ? 0 : segment[element].offset; }
};

// Reads the segments of a 184-byte definition: they end at the first segment
// of length 0 or kind 0, or after 20. False when there is no segment, the
// total passes 255 bytes or differs from the definition's key length, an
// element segment is not 2 bytes, comes first, comes twice or names no
// elastic field, a relation segment is not 8 bytes, or a fixed segment
// reaches before the fixed area.
ZAN_API bool parse(const uint8_t* definition, Layout* out);

// A layout made from (kind, length) pairs ended by a 0 kind (temporary
// indexes; their fields are 0). False as parse.
ZAN_API bool from_pairs(const uint16_t* pairs, Layout* out);

// The layout as a 184-byte definition of (file, index) (bytes +4..+15 zero).
ZAN_API void to_definition(const Layout& l, uint16_t file, uint16_t index, uint8_t* out);

// <0, 0, >0 as key a sorts before, with or after key b (key bytes only).
ZAN_API int compare_keys(const Layout& l, const uint8_t* a, const uint8_t* b);
// The same for entries: keys first, then ids.
ZAN_API int compare_entries(const Layout& l, const uint8_t* a, const uint8_t* b);

inline uint64_t entry_id(const Layout& l, const uint8_t* entry) {
  uint64_t id;
  __builtin_memcpy(&id, entry + l.length, 8);
  return id;
}
inline void set_entry_id(const Layout& l, uint8_t* entry, uint64_t id) { __builtin_memcpy(entry + l.length, &id, 8); }

// Number of keys record `m` gives: 1, or for an enumerating index the count
// of the enumerated field's elements (at least 1).
ZAN_API uint16_t key_count(const Layout& l, MMD* m);

// Writes the key of element `element` (1 .. key_count; 0 is read as 1) of
// record `m` into `key` (l.length bytes). False when there is no such element.
ZAN_API bool build(const Layout& l, MMD* m, uint16_t element, uint8_t* key);

// Every entry of record `m` with id `id`, sorted and without repeats, as
// entry_size() bytes each.
ZAN_API void entries(const Layout& l, MMD* m, uint64_t id, std::vector<uint8_t>* out);

}  // namespace store::keys
