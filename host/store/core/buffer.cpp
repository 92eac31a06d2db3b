// Record buffers: memory modules whose data begins with the library's prefix,
// followed by the record image (header, fixed area, entries).
#include <store/buffer.h>

#include <algorithm>
#include <cstring>
#include <nucleus/nucleus.h>
#include <store/engine.h>

namespace store {
namespace {
// Each thread has its own last error, so one thread's failure does not replace another's. The
// initial-exec model reads it at a fixed offset from the thread pointer, without a call to look it
// up.
thread_local Error last __attribute__((tls_model("initial-exec"))) = ERR_NONE;

// Largest image a buffer is made to hold; records on disk stop far below.
constexpr uint32_t kMaxImage = 64u << 20;

uint32_t module_size(const MMD* m) { return reinterpret_cast<const MMD_HEADER*>(m->header)->size; }

const BufferPrefix* prefix_of(const MMD* m) { return reinterpret_cast<const BufferPrefix*>(m->data); }
}  // namespace

void set_error(Error e) { last = e; }
Error last_error() { return last; }

const char* error_text(int32_t code) {
  switch (code) {
    case ERR_NONE: return "no error";
    case ERR_NO_RECORD: return "no such record";
    case ERR_IO: return "the file could not be read or written";
    case ERR_DAMAGED: return "the file's structures are damaged";
    case ERR_BAD_ARGUMENT: return "a value that is not valid";
    case ERR_TOO_LARGE: return "a record over 1,000,000 bytes";
    case ERR_NO_MEMORY: return "out of memory";
    case ERR_NOT_OPEN: return "the database is not open";
    case ERR_READ_ONLY: return "a write the file does not allow";
    default: return "error";
  }
}

// The checks build on each other: the pointers come before the size, and the size before the
// prefix is read, which also keeps size - kPrefixSize from wrapping. The capacity may be below
// what the module holds but not above it.
bool is_record(const MMD* m) {
  if (!m || !m->block || !m->data || !m->header) return false;
  if (m->record_area != m->data || m->cursor != m->data + kPrefixSize) return false;
  const uint32_t size = module_size(m);
  if (size < kPrefixSize + format::kRecordHeader) return false;
  const BufferPrefix* p = prefix_of(m);
  if (p->magic != kBufferMagic || p->capacity > size - kPrefixSize) return false;
  return header(m)->used <= p->capacity;
}

MMD* buffer_new(uint16_t file, uint32_t fixed_len, uint32_t capacity) {
  // Compared by subtraction, so that a huge fixed_len cannot wrap the sum on the next line; it
  // also keeps used within kMaxImage.
  if (fixed_len > kMaxImage - format::kRecordHeader) return fail(ERR_TOO_LARGE, nullptr);
  const uint32_t used = format::kRecordHeader + fixed_len;
  const uint32_t room = std::min(std::max(capacity, used), kMaxImage);
  MMD* m = nucleus::getmod(static_cast<int32_t>(kPrefixSize + room));
  if (!m) return fail(ERR_NO_MEMORY, nullptr);
  std::memset(m->data, 0, kPrefixSize + room);
  m->record_area = m->data;
  m->cursor = m->data + kPrefixSize;
  m->database = 0;
  BufferPrefix* p = prefix(m);
  p->magic = kBufferMagic;
  // Taken from the size in the module's own header, not from the room asked for, so it agrees with
  // what is_record checks.
  p->capacity = module_size(m) - kPrefixSize;
  format::RecordHeader* h = header(m);
  h->used = used;
  h->file = file;
  h->fixed_len = fixed_len;
  return m;
}

// Makes the capacity at least `bytes`, leaving the used length alone. Growth can move the block,
// so pointers into the image must be taken again afterwards.
bool buffer_reserve(MMD* m, uint32_t bytes) {
  if (!is_record(m)) return fail(ERR_BAD_ARGUMENT);
  const uint32_t have = prefix(m)->capacity;
  if (bytes <= have) return true;
  if (bytes > kMaxImage) return fail(ERR_TOO_LARGE);
  // Grow by half again at least, so that a run of small additions does not
  // move the block each time.
  const uint32_t want = std::min(std::max(bytes, have + have / 2), kMaxImage);
  // A failed enlarge shows as an unchanged size. With 1,000 bytes and 1,100 wanted, the request is
  // for 500 more, making 1,500.
  const uint32_t before = module_size(m);
  nucleus::enlarge(m, static_cast<int32_t>(want - have));
  if (module_size(m) == before) return fail(ERR_NO_MEMORY);
  prefix(m)->capacity = module_size(m) - kPrefixSize;
  return true;
}

// Null stands for the current program's data record and -1 for that of its parent. With no such
// program the record stays null and is_record turns it down.
MMD* resolve(MMD* rec) {
  if (!rec || rec == reinterpret_cast<MMD*>(intptr_t(-1))) {
    const bool opener = rec != nullptr;
    PWS* p = nucleus::current_pws();
    if (p && opener) p = p->parent;
    rec = p ? p->data_record : nullptr;
  }
  if (!is_record(rec)) return fail(ERR_BAD_ARGUMENT, nullptr);
  return rec;
}

bool image_sound(const MMD* m) {
  if (!is_record(m)) return false;
  const format::RecordHeader* h = header(m);
  const uint32_t used = h->used;
  if (used < format::kRecordHeader || h->fixed_len > used - format::kRecordHeader) return false;
  const auto* img = reinterpret_cast<const uint8_t*>(m->cursor);
  uint32_t key = 0;
  for (uint32_t off = entries_start(m); off + sizeof(EntryHead) <= used;) {
    EntryHead e;
    std::memcpy(&e, img + off, sizeof e);
    if (e.kind < ENTRY_TEXT || e.kind > ENTRY_RELATIONS || e.zero != 0) return false;
    // The loop condition leaves room for the head, so the subtraction cannot wrap, whereas adding
    // a damaged length to the offset could.
    if (e.length > used - off - sizeof e) return false;
    const uint8_t* payload = img + off + sizeof e;
    if (e.kind == ENTRY_TEXT && (e.length == 0 || payload[e.length - 1] != 0)) return false;
    if (e.kind == ENTRY_RELATIONS && e.length % 8 != 0) return false;
    // Kind in the high half, number in the low: entries must rise by kind, then number, and a
    // duplicate fails. Kind 2, number 5 gives 131,077.
    const uint32_t k = (uint32_t(e.kind) << 16) | e.number;
    if (k <= key) return false;
    key = k;
    // Padding after the last entry may carry the offset past `used`, which simply ends the walk.
    off += align8(sizeof e + e.length);
  }
  return true;
}

uint32_t first_entry_at(const MMD* m) {
  const uint32_t off = entries_start(m);
  return off + sizeof(EntryHead) <= header(m)->used ? off : 0;
}

// Takes the length at `offset` as it stands, so the offset must be that of an entry in an image
// that image_sound accepts. Returns 0 after the last entry.
uint32_t next_entry_at(const MMD* m, uint32_t offset) {
  EntryHead e;
  std::memcpy(&e, m->cursor + offset, sizeof e);
  const uint32_t off = offset + align8(sizeof e + e.length);
  return off + sizeof(EntryHead) <= header(m)->used ? off : 0;
}

}  // namespace store
