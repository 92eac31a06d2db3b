// Reading and changing the body of a record image: the fixed area and the
// field entries (layout in buffer.h). Every change keeps header.used right and
// may move the image (buffer_reserve); pointers into the record are good only
// until the next change.
#pragma once
#include <cstdint>
#include <store/buffer.h>

namespace store::body {

// The entry of (kind, number), or null.
ZAN_API EntryHead* find(MMD* m, EntryKind kind, uint16_t number);
inline uint8_t* payload(EntryHead* e) { return reinterpret_cast<uint8_t*>(e + 1); }

// The first entry and the one after `e` (null at the end).
ZAN_API EntryHead* first(MMD* m);
ZAN_API EntryHead* next(MMD* m, EntryHead* e);

// Sets the payload of (kind, number), making the entry when it is absent;
// length 0 removes the entry. Null (and the record unchanged) when the image
// would pass the record size limit or no memory can be had.
ZAN_API EntryHead* put(MMD* m, EntryKind kind, uint16_t number, const void* data, uint32_t length);
ZAN_API void remove(MMD* m, EntryKind kind, uint16_t number);
// Removes every entry and zeroes the fixed area (its length stays).
ZAN_API void clear(MMD* m);

// Text fields. Element 0 is the whole field; 1..n its elements. An absent
// element reads as an empty text (a NUL outside the record); a present but
// empty one as a text beginning with 0xFF. Pointers stay good until the next
// change.
ZAN_API const char* text(MMD* m, uint16_t number, uint16_t element);
ZAN_API uint16_t text_count(MMD* m, uint16_t number);

// The fixed field -k of `width` bytes (bytes k - width .. k - 1 of the fixed
// area). With `grow`, a fixed area too short is lengthened with zero bytes;
// without, null when it is too short. Null for a bad k or width.
ZAN_API uint8_t* fixed(MMD* m, int16_t field, uint16_t width, bool grow);

// Sets the fixed-area length (zero-filling what is added, dropping what is
// cut); entries move with it. False when it cannot.
ZAN_API bool set_fixed_len(MMD* m, uint32_t fixed_len);

}  // namespace store::body
