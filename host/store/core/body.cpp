// Record bodies: the fixed area and the sorted, 8-byte aligned field entries
// of a record image (layout in buffer.h).
//
// Rules kept by every change here:
//  - header.used is the end of the last entry's payload (without its padding),
//    or header + fixed area when there is no entry;
//  - every byte from header.used up to the buffer's capacity is zero, and so
//    is the padding in front of each entry;
//  - an image never passes kMaxImage bytes, so that the block written for it
//    (at least used + 1 bytes) stays within the record size limit;
//  - a change that is refused leaves the image as it was.
#include <store/body.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace store::body {
namespace {

constexpr uint32_t kMaxImage = format::kMaxRecordBlock - 1;  // room for the final zero byte
constexpr uint32_t kMaxFixed = 4096;

thread_local char tl_nothing[16];

// An empty text outside every record; zeroed again on each use, so a caller
// that wrote into it still reads nothing next time.
const char* nothing() {
  std::memset(tl_nothing, 0, sizeof tl_nothing);
  return tl_nothing;
}

uint32_t capacity(MMD* m) { return prefix(m)->capacity; }

// Header and fixed area lie within the buffer and header.used does not claim
// more than the buffer holds.
bool sound(MMD* m) {
  if (!m || !m->data || !m->cursor) return false;
  const uint32_t cap = capacity(m);
  const format::RecordHeader* h = header(m);
  return cap >= format::kRecordHeader && h->fixed_len <= kMaxFixed &&
         format::kRecordHeader + h->fixed_len <= cap && h->used <= cap;
}

int compare_key(uint8_t kind1, uint16_t number1, uint8_t kind2, uint16_t number2) {
  if (kind1 != kind2) return kind1 < kind2 ? -1 : 1;
  if (number1 != number2) return number1 < number2 ? -1 : 1;
  return 0;
}

// The entry at image offset `pos`, when a whole entry lies there below `limit`.
EntryHead* entry_at(MMD* m, uint32_t pos, uint32_t limit) {
  if (pos > limit || limit - pos < sizeof(EntryHead)) return nullptr;
  auto* e = reinterpret_cast<EntryHead*>(image(m) + pos);
  if (e->kind < ENTRY_TEXT || e->kind > ENTRY_RELATIONS) return nullptr;
  if (e->length > limit - pos - sizeof(EntryHead)) return nullptr;
  return e;
}

uint32_t walk_limit(MMD* m) { return header(m)->used; }

// Where (kind, number) is or would go.
struct Spot {
  uint32_t at = 0;        // offset of the entry, or where it would be inserted
  bool found = false;
  uint32_t old_len = 0;   // its payload length when found
  uint32_t prev_end = 0;  // end of the payload before `at` (or of the fixed area)
  uint32_t last_end = 0;  // end of the last payload (or of the fixed area)
  bool has_tail = false;  // entries follow the spot
};

Spot locate(MMD* m, uint8_t kind, uint16_t number) {
  Spot s;
  const uint32_t fixed_end = format::kRecordHeader + header(m)->fixed_len;
  const uint32_t limit = walk_limit(m);
  s.prev_end = fixed_end;
  s.last_end = fixed_end;
  bool placed = false;
  uint32_t pos = entries_start(m);
  while (EntryHead* e = entry_at(m, pos, limit)) {
    const uint32_t end = pos + uint32_t(sizeof(EntryHead)) + e->length;
    if (!placed) {
      const int c = compare_key(e->kind, e->number, kind, number);
      if (c == 0) {
        s.at = pos;
        s.found = true;
        s.old_len = e->length;
        placed = true;
      } else if (c > 0) {
        s.at = pos;
        s.has_tail = true;
        placed = true;
      } else {
        s.prev_end = end;
      }
    } else {
      s.has_tail = true;
    }
    s.last_end = end;
    pos = align8(end);
  }
  if (!placed) s.at = s.last_end == fixed_end ? entries_start(m) : align8(s.last_end);
  return s;
}

bool inside(MMD* m, const void* p, uint32_t length) {
  const auto b = reinterpret_cast<uintptr_t>(m->data);
  const auto e = reinterpret_cast<uintptr_t>(image(m)) + capacity(m);
  const auto q = reinterpret_cast<uintptr_t>(p);
  return q < e && q + length > b;
}

bool reserve(MMD* m, uint32_t bytes) {
  if (bytes <= capacity(m)) return true;
  if (buffer_reserve(m, bytes) && bytes <= capacity(m)) return true;
  return fail(ERR_NO_MEMORY);
}

}  // namespace

EntryHead* find(MMD* m, EntryKind kind, uint16_t number) {
  if (!sound(m)) return nullptr;
  const Spot s = locate(m, kind, number);
  return s.found ? reinterpret_cast<EntryHead*>(image(m) + s.at) : nullptr;
}

EntryHead* first(MMD* m) {
  if (!sound(m)) return nullptr;
  return entry_at(m, entries_start(m), walk_limit(m));
}

EntryHead* next(MMD* m, EntryHead* e) {
  if (!sound(m) || !e) return nullptr;
  const auto pos = uint32_t(reinterpret_cast<uint8_t*>(e) - image(m));
  return entry_at(m, align8(pos + uint32_t(sizeof(EntryHead)) + e->length), walk_limit(m));
}

EntryHead* put(MMD* m, EntryKind kind, uint16_t number, const void* data, uint32_t length) {
  if (!sound(m)) return fail(ERR_DAMAGED, nullptr);
  if (length == 0) {
    remove(m, kind, number);
    return nullptr;
  }
  if (!data || kind < ENTRY_TEXT || kind > ENTRY_RELATIONS) return fail(ERR_BAD_ARGUMENT, nullptr);
  if (length > kMaxImage) return fail(ERR_TOO_LARGE, nullptr);
  // A source inside this record moves or is overwritten below: copy it first.
  std::vector<uint8_t> copy;
  if (inside(m, data, length)) {
    copy.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    data = copy.data();
  }
  const Spot s = locate(m, kind, number);
  const uint32_t head = sizeof(EntryHead);
  const uint32_t old_size = s.found ? align8(head + s.old_len) : 0;
  const uint32_t new_size = align8(head + length);
  const uint32_t tail_from = s.at + old_size;
  const uint32_t tail_len = s.has_tail ? s.last_end - tail_from : 0;
  const uint64_t new_end = s.has_tail ? uint64_t(s.at) + new_size + tail_len : uint64_t(s.at) + head + length;
  if (new_end > kMaxImage) return fail(ERR_TOO_LARGE, nullptr);
  const uint32_t old_end = std::max(s.last_end, header(m)->used);
  if (!reserve(m, uint32_t(new_end))) return nullptr;

  uint8_t* img = image(m);
  if (tail_len) std::memmove(img + s.at + new_size, img + tail_from, tail_len);
  const EntryHead h{kind, 0, number, length};
  std::memcpy(img + s.at, &h, head);
  std::memcpy(img + s.at + head, data, length);
  if (tail_len) std::memset(img + s.at + head + length, 0, new_size - head - length);
  if (old_end > new_end) std::memset(img + new_end, 0, old_end - new_end);
  header(m)->used = uint32_t(new_end);
  return reinterpret_cast<EntryHead*>(img + s.at);
}

void remove(MMD* m, EntryKind kind, uint16_t number) {
  if (!sound(m)) return;
  const Spot s = locate(m, kind, number);
  if (!s.found) return;
  const uint32_t tail_from = s.at + align8(uint32_t(sizeof(EntryHead)) + s.old_len);
  const uint32_t tail_len = s.has_tail ? s.last_end - tail_from : 0;
  const uint32_t old_end = std::max(s.last_end, header(m)->used);
  uint8_t* img = image(m);
  uint32_t new_end = s.prev_end;
  if (tail_len) {
    std::memmove(img + s.at, img + tail_from, tail_len);
    new_end = s.at + tail_len;
  }
  if (old_end > new_end) std::memset(img + new_end, 0, old_end - new_end);
  header(m)->used = new_end;
}

void clear(MMD* m) {
  if (!sound(m)) return;
  format::RecordHeader* h = header(m);
  const uint32_t fixed_end = format::kRecordHeader + h->fixed_len;
  const uint32_t old_end = std::max({locate(m, 0, 0).last_end, h->used, fixed_end});
  std::memset(fixed_area(m), 0, old_end - format::kRecordHeader);
  h->used = fixed_end;
}

const char* text(MMD* m, uint16_t number, uint16_t element) {
  if (!sound(m)) return nothing();
  if (EntryHead* e = find(m, ENTRY_TEXT, number)) {
    const char* p = reinterpret_cast<const char*>(payload(e));
    // A payload that does not end with its NUL is not read (it would run on).
    if (e->length == 0 || p[e->length - 1] != 0) return nothing();
    if (element == 0) return p;
    const size_t n = std::strlen(p);
    uint32_t marks = 0;
    for (size_t i = 0; i < n; ++i) marks += uint8_t(p[i]) == 0xFF;
    const uint32_t count = n == 0 ? 0 : (uint8_t(p[n - 1]) == 0xFF ? marks : marks + 1);
    if (element > count) return nothing();
    for (uint16_t k = 1; k < element; ++k) p = std::strchr(p, '\xFF') + 1;
    return p;
  }
  if (EntryHead* e = find(m, ENTRY_BYTES, number)) {
    if (element <= 1) return reinterpret_cast<const char*>(payload(e));
  }
  return nothing();
}

uint16_t text_count(MMD* m, uint16_t number) {
  if (!sound(m)) return 0;
  if (EntryHead* e = find(m, ENTRY_TEXT, number)) {
    const char* p = reinterpret_cast<const char*>(payload(e));
    if (e->length == 0 || p[e->length - 1] != 0) return 0;
    const size_t n = std::strlen(p);
    if (n == 0) return 0;
    uint32_t marks = 0;
    for (size_t i = 0; i < n; ++i) marks += uint8_t(p[i]) == 0xFF;
    const uint32_t count = uint8_t(p[n - 1]) == 0xFF ? marks : marks + 1;
    return uint16_t(std::min<uint32_t>(count, 0xFFFF));
  }
  return find(m, ENTRY_BYTES, number) ? 1 : 0;
}

uint8_t* fixed(MMD* m, int16_t field, uint16_t width, bool grow) {
  if (!sound(m)) return nullptr;
  const int32_t k = -int32_t(field);
  if (field >= 0 || width == 0 || k < int32_t(width) || k > int32_t(kMaxFixed)) return fail(ERR_BAD_ARGUMENT, nullptr);
  if (header(m)->fixed_len < uint32_t(k)) {
    if (!grow || !set_fixed_len(m, uint32_t(k))) return nullptr;
  }
  return fixed_area(m) + (k - width);
}

bool set_fixed_len(MMD* m, uint32_t fixed_len) {
  if (!sound(m)) return fail(ERR_DAMAGED);
  if (fixed_len > kMaxFixed) return fail(ERR_BAD_ARGUMENT);
  format::RecordHeader* h = header(m);
  const uint32_t old_len = h->fixed_len;
  if (fixed_len == old_len) return true;
  const uint32_t old_fixed_end = format::kRecordHeader + old_len;
  const uint32_t new_fixed_end = format::kRecordHeader + fixed_len;
  const uint32_t old_start = entries_start(m);
  const uint32_t new_start = align8(new_fixed_end);
  const Spot s = locate(m, 0, 0);  // (0, 0) sorts first: walks every entry
  const bool entries = s.has_tail;
  const uint32_t span = entries ? s.last_end - old_start : 0;
  const uint32_t new_end = entries ? new_start + span : new_fixed_end;
  if (new_end > kMaxImage) return fail(ERR_TOO_LARGE);
  const uint32_t old_end = std::max({s.last_end, h->used, old_fixed_end});
  if (!reserve(m, new_end)) return false;

  uint8_t* img = image(m);
  if (entries) std::memmove(img + new_start, img + old_start, span);
  if (fixed_len > old_len) {
    // New fixed bytes read as zero; with entries, so does the padding before them.
    std::memset(img + old_fixed_end, 0, (entries ? new_start : new_fixed_end) - old_fixed_end);
  } else if (entries) {
    std::memset(img + new_fixed_end, 0, new_start - new_fixed_end);
  }
  if (old_end > new_end) std::memset(img + new_end, 0, old_end - new_end);
  h = header(m);
  h->fixed_len = fixed_len;
  h->used = new_end;
  return true;
}

}  // namespace store::body
