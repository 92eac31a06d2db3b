// Block allocation: the fifteen free chains, the 4,096-byte page chain and
// the high-water mark. Callers hold the database's write lock.
#include <store/engine.h>

#include <algorithm>
#include <nucleus/trace.h>

namespace store {
namespace {
using namespace format;

// The first 32 bytes of a free record (and of a page on the page chain).
struct FreeHead {
  uint32_t marker;
  uint32_t zero1;
  uint64_t next;
  uint32_t size;
  uint32_t zero2;
  uint64_t tail;  // all ones on the page chain, 0 on the free chains
};
static_assert(sizeof(FreeHead) == 32);

constexpr uint64_t kAllOnes = ~uint64_t(0);

// Blocks that may be larger than asked for are whole multiples of kGrain, so
// that what a split leaves of a free block is one too, and always fits the
// next master-list entry (never a piece that nothing takes).
constexpr uint64_t kGrain = kMinBlock;

uint64_t block_size(uint32_t size, bool exact) {
  const uint64_t unit = exact ? 2 : kGrain;
  return std::max<uint64_t>(kMinBlock, (uint64_t(size) + unit - 1) / unit * unit);
}

bool damaged() {
  return fail(ERR_DAMAGED);
}

// A block position the header may point at: even, past the header and with
// `size` bytes inside the high-water mark.
bool in_file(uint64_t pos, uint64_t size, uint64_t hwm) {
  return pos % 2 == 0 && pos >= kHeaderSize && pos <= hwm && size <= hwm - pos;
}

// Reads the free record at `pos` of chain k and checks it.
bool read_free(const Database& db, uint64_t pos, int k, uint64_t hwm, FreeHead* f) {
  if (!in_file(pos, kMinBlock, hwm)) return damaged();
  if (!db.read(pos, f, sizeof *f)) return false;
  if (f->marker != kFreeMarker || f->size < chain_low(k) || f->size > chain_high(k) ||
      !in_file(pos, f->size, hwm) || f->next % 2 != 0 || (f->next != 0 && f->next < kHeaderSize))
    return damaged();
  return true;
}

// Pushes one block of chain size onto its chain.
bool push_free(Database& db, uint64_t pos, uint32_t size) {
  const int k = chain_of(size);
  uint64_t head = 0;
  if (!db.read_u64(free_chain_slot(k), &head)) return false;
  const FreeHead f{kFreeMarker, 0, head, size, 0, 0};
  return db.write(pos, &f, sizeof f) && db.write_u64(free_chain_slot(k), pos);
}

// Takes `n` bytes at the high-water mark, growing the file in steps when the
// mark passes the end of file (the OS size first, then the slot).
// `hwm` and `eof` come from the caller's header_sound, with nothing written
// since.
uint64_t take_high_water(Database& db, uint64_t n, uint64_t hwm, uint64_t eof) {
  zan::Trace t(zan::TraceId::ZANEXPAND);
  const uint64_t end = hwm + n;
  if (end > eof) {
    t.at(2);
    uint64_t grown = (end + kGrowStep - 1) / kGrowStep * kGrowStep;
    // Bytes already past the end of file stay: the file never shrinks.
    const int64_t size = db.file_size();
    if (size < 0) return 0;
    grown = std::max(grown, uint64_t(size));
    if (!db.extend(grown) || !db.write_u64(kEndOfFile, grown)) return 0;
  }
  t.at(3);
  return db.write_u64(kHighWater, end) ? hwm : 0;
}
// alloc_block with the header already checked: `hwm` and `eof` are fresh from
// header_sound and nothing has been written since.
// A page (`page`) taken from the mark starts on a frame of the block cache,
// rather than across two of them; the space before it becomes a free block,
// a multiple of kGrain as the mark is, which the next blocks take.
uint64_t alloc_checked(Database& db, uint32_t size, bool exact, uint32_t* got, uint64_t hwm, uint64_t eof,
                       bool page = false) {
  zan::Trace t(zan::TraceId::DBALC);
  const uint64_t n = block_size(size, exact);
  if (n > chain_high(kFreeChainCount - 1)) return fail(ERR_TOO_LARGE, 0);
  const uint64_t limit = (hwm - kHeaderSize) / kMinBlock + 1;  // more links than that is a loop

  // The chain heads in one read; the walk below writes nothing until it returns.
  uint64_t heads[kFreeChainCount];
  static_assert(sizeof heads == 8 * kFreeChainCount);
  if (!db.read(free_chain_slot(0), heads, sizeof heads)) return 0;

  for (int k = chain_of(n); k < kFreeChainCount; ++k) {
    t.at(2);
    uint64_t link = free_chain_slot(k);  // where the pointer to `pos` is kept
    uint64_t pos = heads[k];
    for (uint64_t steps = 0; pos != 0; ++steps) {
      FreeHead f;
      if (steps > limit) return damaged();
      if (!read_free(db, pos, k, hwm, &f)) return 0;
      const uint64_t rest = f.size - std::min<uint64_t>(f.size, n);
      const bool whole = f.size >= n && rest < kMinBlock && (rest == 0 || !exact) && f.size <= kMaxRecordBlock;
      const bool split = f.size >= n && rest >= kMinBlock;
      if (whole || split) {
        t.at(3);
        if (!db.write_u64(link, f.next)) return 0;
        if (split && !push_free(db, pos + n, static_cast<uint32_t>(rest))) return 0;
        if (got) *got = static_cast<uint32_t>(split ? n : f.size);
        return pos;
      }
      link = pos + kFreeNext;
      pos = f.next;
    }
  }
  t.at(4);
  const uint64_t gap = page ? (kPageSize - hwm % kPageSize) % kPageSize : 0;
  if (gap != 0 && gap % kGrain == 0) {
    const uint64_t pos = take_high_water(db, gap + n, hwm, eof);
    if (!pos || !push_free(db, pos, static_cast<uint32_t>(gap))) return 0;
    if (got) *got = static_cast<uint32_t>(n);
    return pos + gap;
  }
  // A block that may be larger ends on a multiple of kGrain, so that the mark
  // comes back to one after a tool's exact block.
  uint64_t take = n;
  if (!exact) {
    const uint64_t least = block_size(size, true);
    take = (hwm + least + kGrain - 1) / kGrain * kGrain - hwm;
    if (take > kMaxRecordBlock) take = least;
  }
  const uint64_t pos = take_high_water(db, take, hwm, eof);
  if (pos && got) *got = static_cast<uint32_t>(take);
  return pos;
}
}  // namespace

uint64_t alloc_block(Database& db, uint32_t size, bool exact, uint32_t* got) {
  if (block_size(size, exact) > chain_high(kFreeChainCount - 1)) {
    zan::Trace t(zan::TraceId::DBALC);
    return fail(ERR_TOO_LARGE, 0);
  }
  uint64_t hwm = 0, eof = 0;
  if (!header_sound(db, &hwm, &eof)) return 0;
  return alloc_checked(db, size, exact, got, hwm, eof);
}

bool free_block(Database& db, uint64_t pos, uint64_t size) {
  zan::Trace t(zan::TraceId::RCFRE);
  uint64_t hwm = 0;
  if (!header_sound(db, &hwm, nullptr)) return false;
  if (size < kMinBlock || size % 2 != 0 || !in_file(pos, size, hwm)) return damaged();
  // A block too big for the last chain goes on it in pieces.
  const uint64_t top = chain_high(kFreeChainCount - 1) & ~uint64_t(1);
  while (size > top) {
    uint64_t piece = top;
    if (size - piece < kMinBlock) piece -= 2 * kMinBlock;
    if (!push_free(db, pos, static_cast<uint32_t>(piece))) return false;
    pos += piece;
    size -= piece;
  }
  return push_free(db, pos, static_cast<uint32_t>(size));
}

uint64_t alloc_page(Database& db) {
  zan::Trace t(zan::TraceId::BKTALC);
  uint64_t hwm = 0, eof = 0, head = 0;
  if (!header_sound(db, &hwm, &eof) || !db.read_u64(kPageChain, &head)) return 0;
  if (head != 0) {
    t.at(2);
    FreeHead f;
    if (!in_file(head, kPageSize, hwm)) return damaged();
    if (!db.read(head, &f, sizeof f)) return 0;
    if (f.size != kPageSize || f.tail != kAllOnes || f.next % 2 != 0 || (f.next != 0 && f.next < kHeaderSize))
      return damaged();
    return db.write_u64(kPageChain, f.next) ? head : 0;
  }
  t.at(3);
  return alloc_checked(db, kPageSize, true, nullptr, hwm, eof, true);
}

bool free_page(Database& db, uint64_t pos) {
  zan::Trace t(zan::TraceId::RCFRE);
  uint64_t hwm = 0, head = 0;
  if (!header_sound(db, &hwm, nullptr)) return false;
  if (!in_file(pos, kPageSize, hwm)) return damaged();
  if (!db.read_u64(kPageChain, &head)) return false;
  // The marker at +0 keeps a page from passing for a record block.
  const FreeHead f{kFreeMarker, 0, head, kPageSize, 0, kAllOnes};
  return db.write(pos, &f, sizeof f) && db.write_u64(kPageChain, pos);
}

}  // namespace store
