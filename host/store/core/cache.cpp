// The block cache of an open database: 4,096-byte frames at aligned file
// offsets, found through an open-addressing table and evicted by CLOCK.
// The rules frames keep are in engine.h; in short, a frame holds the file's
// bytes as of `tag` plus the changes of the write hold in progress (dirty).
//
// Each frame keeps `valid`: its bytes from 0 up to there exist in the file
// (or were written in this hold); a read beyond them fails as a short read of
// the file would. Bytes past `valid` are zero.
//
// The frame mutex guards the table and every frame's bytes; frames are copied
// in and out under it. Readers make their system calls outside it; a writer
// (alone in the process, it holds rw_ exclusively) may read a frame in, or
// write a dirty one back when CLOCK evicts it, while it holds the mutex.
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include "cache.h"
#include "fileio.h"
#include "hold.h"
#include "io_count.h"

namespace store {
namespace {
using format::kPageSize;

// CLOCK passes a frame read for an index page survives unused (others: 1),
// so that the pages of a walk down a tree stay while records come and go.
constexpr uint8_t kKeep = 3;
// Index pages stay while they fill at most 3/4 of the frames: a walk down a
// tree and a scan along its leaves then read nothing when the records no
// longer fit (a look-up reads at most its record).
constexpr size_t kIndexShareNum = 3, kIndexShareDen = 4;
constexpr size_t kReadSpan = 4;  // frames a miss reads at most in one call

constexpr uint64_t frame_of(uint64_t pos) { return pos & ~uint64_t(kPageSize - 1); }

// Bytes a and b have alike at their start (at their end), of n.
size_t same_head(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + size_t(__builtin_ctzll(x ^ y) / 8);
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}
size_t same_tail(const uint8_t* a, const uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + n - i - 8, 8);
    std::memcpy(&y, b + n - i - 8, 8);
    if (x != y) return i + size_t(__builtin_clzll(x ^ y) / 8);
  }
  while (i < n && a[n - 1 - i] == b[n - 1 - i]) ++i;
  return i;
}

uint64_t mix(uint64_t k) {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  k ^= k >> 33;
  return k;
}
}  // namespace

bool pread_all(int fd, uint64_t pos, void* out, size_t n, size_t* got) {
  auto* p = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    if (pos + done > uint64_t(INT64_MAX)) break;
    io::count(io::kPread);
    const ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(pos + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += size_t(r);
  }
  if (got) *got = done;
  return done == n;
}

bool pwrite_all(int fd, uint64_t pos, const void* data, size_t n) { return fio::write(fd, pos, data, n); }

// ---------------------------------------------------------------------------
// Frame memory
//
// A chunk comes from the system with its pages in place (one call rather
// than a page fault on each frame's first use); a cache that ends leaves its
// chunks to the next one, up to kKeptChunks of them.

namespace {
constexpr size_t kChunkBytes = size_t(Database::Cache::kChunkFrames) * kPageSize;
constexpr size_t kKeptChunks = 256;  // 64 MiB

struct ChunkPool {
  std::mutex mutex;
  std::vector<uint8_t*> kept;
};
ChunkPool& chunk_pool() {
  static ChunkPool* pool = new ChunkPool;  // never destroyed: caches may end after statics
  return *pool;
}

Chunk new_chunk() {
  ChunkPool& pool = chunk_pool();
  {
    std::lock_guard<std::mutex> g(pool.mutex);
    if (!pool.kept.empty()) {
      uint8_t* c = pool.kept.back();
      pool.kept.pop_back();
      return Chunk(c);
    }
  }
  void* m = ::mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  return Chunk(m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m));
}
}  // namespace

void ChunkRelease::operator()(uint8_t* chunk) const {
  if (!chunk) return;
  ChunkPool& pool = chunk_pool();
  {
    std::lock_guard<std::mutex> g(pool.mutex);
    if (pool.kept.size() < kKeptChunks) {
      pool.kept.push_back(chunk);
      return;
    }
  }
  ::munmap(chunk, kChunkBytes);
}

// ---------------------------------------------------------------------------
// Frames and the table

Database::Cache::Cache(size_t limit_bytes) {
  limit = std::max<size_t>(4, limit_bytes / kPageSize);
  size_t want = 64;
  while (want < 2 * limit) want *= 2;
  table.assign(want, Slot{});
  mask = want - 1;
}

int64_t Database::Cache::find(uint64_t pos) const {
  const uint64_t key = pos / kPageSize + 1;
  for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
    if (table[i].key == key) return table[i].frame;
    if (table[i].key == 0) return -1;
  }
}

void Database::Cache::put_key(uint64_t pos, uint32_t frame) {
  const uint64_t key = pos / kPageSize + 1;
  size_t i = mix(key) & mask;
  while (table[i].key != 0) i = (i + 1) & mask;
  table[i] = Slot{key, frame};
}

// Backward-shift deletion keeps every probe run unbroken.
void Database::Cache::erase_key(uint64_t pos) {
  const uint64_t key = pos / kPageSize + 1;
  size_t i = mix(key) & mask;
  while (table[i].key != key) {
    if (table[i].key == 0) return;
    i = (i + 1) & mask;
  }
  for (size_t j = (i + 1) & mask;; j = (j + 1) & mask) {
    if (table[j].key == 0) break;
    const size_t home = mix(table[j].key) & mask;
    // Entry j may move into the hole at i when its home is not in (i, j].
    const bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (between) continue;
    table[i] = table[j];
    i = j;
  }
  table[i] = Slot{};
}

uint8_t* Database::Cache::bytes(uint32_t frame) {
  return chunks[frame / kChunkFrames].get() + size_t(frame % kChunkFrames) * kPageSize;
}

void Database::Cache::clear() {
  std::fill(table.begin(), table.end(), Slot{});
  frames.clear();
  hand = 0;
  dirty = 0;
  index_frames = 0;
  dirty_list.clear();
}

int64_t Database::Cache::take_frame(Database& db, bool* failed) {
  *failed = false;
  if (frames.size() < limit) {
    if (frames.size() == chunks.size() * kChunkFrames)
      chunks.push_back(new_chunk());
    if (!chunks.back()) {
      chunks.pop_back();
      if (frames.empty()) return -1;
    } else {
      frames.push_back(Frame{});
      return int64_t(frames.size() - 1);
    }
  }
  // CLOCK: the first frame whose chances the hand has used up.
  for (size_t turns = 0; turns < (kKeep + 1u) * frames.size() + 1; ++turns) {
    const uint32_t f = uint32_t(hand);
    hand = (hand + 1) % frames.size();
    Frame& fr = frames[f];
    if (!fr.live) return f;
    if (fr.used) {
      if (!fr.index || index_frames * kIndexShareDen > frames.size() * kIndexShareNum) --fr.used;
      continue;
    }
    if (fr.dirty) {
      // Only the writer has dirty frames, and it holds the OS write lock.
      // The journal goes first.
      if (!db.journal_flush() || !pwrite_all(db.fd_, fr.pos + fr.dirty_from, bytes(f) + fr.dirty_from, fr.dirty_to + 1u - fr.dirty_from)) {
        *failed = true;
        return -1;
      }
      fr.dirty = false;
      --dirty;
    }
    erase_key(fr.pos);
    fr.live = false;
    if (fr.index) {
      fr.index = false;
      --index_frames;
    }
    return f;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Reads and writes

bool Database::read(uint64_t pos, void* out, size_t n, bool keep) const {
  Hold* h = hold_of(this);
  if (!h || !cache_) {
    if (pread_all(fd_, pos, out, n, nullptr)) return true;
    return fail(ERR_IO);
  }
  auto* self = const_cast<Database*>(this);
  Cache& c = *cache_;
  auto* o = static_cast<uint8_t*>(out);
  std::unique_lock<std::mutex> g(c.mutex);
  while (n > 0) {
    if (h->stale || (!h->write && c.tag != h->tag)) {
      h->stale = true;
      return fail(ERR_IO);
    }
    const uint64_t at = frame_of(pos);
    const uint32_t off = uint32_t(pos - at);
    const size_t part = std::min<size_t>(n, kPageSize - off);
    int64_t f = c.find(at);
    if (f < 0) {
      // The frames missing from here on that the read needs come in one
      // call (a page across two frames: one pread).
      size_t span = 1;
      while (span < kReadSpan && at + span * kPageSize < pos + n && c.find(at + span * kPageSize) < 0) ++span;
      g.unlock();
      // A reader without the OS lock reads the frames between two looks at
      // the counter (rule 1): unchanged at both, no writer of any station
      // changed the file in between, so the bytes are the file at the tag.
      const bool unlocked = !h->write && !h->os;
      if (unlocked && counter() != h->tag) {
        h->stale = true;
        return fail(ERR_IO);
      }
      uint8_t buffer[kReadSpan * kPageSize];
      size_t got = 0;
      pread_all(fd_, at, buffer, span * kPageSize, &got);
      if (unlocked) {
        // The bytes read come before the second look (a writer raises the
        // counter before its first write, so a write seen here means the
        // raise is seen below).
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (counter() != h->tag) {
          h->stale = true;
          return fail(ERR_IO);
        }
      }
      g.lock();
      if (!h->write && c.tag != h->tag) continue;  // stale: said above
      for (size_t i = span; i-- > 0;) {
        // The first frame last: the others may be evicted for it, not it
        // for them.
        const uint64_t at_i = at + i * kPageSize;
        uint8_t* from = buffer + i * kPageSize;
        size_t got_i = got > i * kPageSize ? std::min<size_t>(got - i * kPageSize, kPageSize) : 0;
        if (h->write) {
          // Space this hold added reads as zeros until the commit reserves it.
          const size_t room = reserved(at_i, got_i);
          std::memset(from + got_i, 0, room - got_i);
          got_i = room;
        }
        f = c.find(at_i);
        if (f >= 0) continue;
        bool failed = false;
        f = c.take_frame(*self, &failed);
        if (f < 0) {
          if (i > 0) continue;
          // No frame to be had: this read goes to the file as it is.
          g.unlock();
          if (got_i < off + part) break;
          std::memcpy(o, buffer + off, part);
          o += part;
          pos += part;
          n -= part;
          g.lock();
          break;
        }
        Frame& fr = c.frames[f];
        std::memcpy(c.bytes(uint32_t(f)), from, got_i);
        std::memset(c.bytes(uint32_t(f)) + got_i, 0, kPageSize - got_i);
        fr = Frame{at_i, uint32_t(got_i), 1, false, true};
        c.put_key(at_i, uint32_t(f));
      }
      if (f < 0) {
        if (!g.owns_lock()) break;  // short of the file's end
        continue;
      }
      f = c.find(at);
      if (f < 0) continue;
    }
    Frame& fr = c.frames[f];
    fr.used = std::max<uint8_t>(fr.used, keep ? kKeep : 1);
    if (keep) c.mark_index(fr);
    if (fr.valid < off + part) break;  // past the end of the file
    std::memcpy(o, c.bytes(uint32_t(f)) + off, part);
    o += part;
    pos += part;
    n -= part;
  }
  if (n == 0) return true;
  return fail(ERR_IO);
}

bool Database::peek(uint64_t pos, void* out, size_t n, uint64_t expected) const {
  if (!cache_ || counter() != expected) return false;
  Cache& c = *cache_;
  auto* o = static_cast<uint8_t*>(out);
  std::lock_guard<std::mutex> g(c.mutex);
  // A writer of this process sets the tag before it changes a frame, so
  // frames found under this tag are the file at `expected`.
  if (c.tag != expected) return false;
  while (n > 0) {
    const uint64_t at = frame_of(pos);
    const uint32_t off = uint32_t(pos - at);
    const size_t part = std::min<size_t>(n, kPageSize - off);
    const int64_t f = c.find(at);
    if (f < 0 || c.frames[f].valid < off + part) return false;
    c.frames[f].used = kKeep;  // cursors peek at index leaves only
    c.mark_index(c.frames[f]);
    std::memcpy(o, c.bytes(uint32_t(f)) + off, part);
    o += part;
    pos += part;
    n -= part;
  }
  // Linearised here: the file is still as the frames say.
  return counter() == expected;
}

bool Database::write(uint64_t pos, const void* data, size_t n) {
  Hold* h = hold_of(this);
  if (!h || !h->write || !cache_) {
    if (pwrite_all(fd_, pos, data, n)) return true;
    return fail(ERR_IO);
  }
  if (!begin_change()) return false;
  Cache& c = *cache_;
  const uint64_t count = counter_value_;
  const uint64_t txn = txn_id();
  auto* p = static_cast<const uint8_t*>(data);
  const uint64_t first = pos;
  std::lock_guard<std::mutex> g(c.mutex);
  while (n > 0) {
    if (pos > uint64_t(INT64_MAX) - kPageSize) break;
    const uint64_t at = frame_of(pos);
    const uint32_t off = uint32_t(pos - at);
    const size_t part = std::min<size_t>(n, kPageSize - off);
    int64_t f = c.find(at);
    bool blind = false;  // a frame not read: its zeros are not the file's
    if (f < 0) {
      bool failed = false;
      f = c.take_frame(*this, &failed);
      if (f < 0) {
        // No frame: the bytes go to the file at once, the journal first.
        if (failed) break;
        uint8_t original[kPageSize];
        size_t got = 0;
        pread_all(fd_, pos, original, part, &got);
        journal_save(pos, original, got);
        if (!journal_flush() || !pwrite_all(fd_, pos, p, part)) break;
      } else {
        size_t got = 0;
        uint8_t* b = c.bytes(uint32_t(f));
        // A frame the hold's journal may save bytes of is read even when
        // it is written whole: the journal keeps the file's bytes.
        if (part < kPageSize || (txn != 0 && at < txn_size0())) pread_all(fd_, at, b, kPageSize, &got);
        else blind = true;
        std::memset(b + got, 0, kPageSize - got);
        got = reserved(at, got);
        c.frames[f] = Frame{at, uint32_t(got), 1, false, true};
        c.put_key(at, uint32_t(f));
      }
    }
    if (f >= 0) {
      Frame& fr = c.frames[f];
      uint8_t* b = c.bytes(uint32_t(f));
      // Only the bytes that change are journalled and written back: a page
      // written whole after a small change costs its changed run only.
      // Bytes past `valid` are always taken (the file may not have them).
      uint32_t lo = off, hi = uint32_t(off + part);  // [lo, hi)
      if (!blind) {
        lo += uint32_t(same_head(b + lo, p, std::min<uint32_t>(hi, std::max(fr.valid, lo)) - lo));
        if (hi <= fr.valid) hi -= uint32_t(same_tail(b + lo, p + (lo - off), hi - lo));
      }
      if (lo == hi) {
        fr.used = std::max<uint8_t>(fr.used, 1);
        p += part;
        pos += part;
        n -= part;
        continue;
      }
      const uint32_t from_at = lo, span = hi - lo;
      if (txn != 0) {
        // The journal gets the bytes as the file has them, of every part of
        // the frame this hold changes for the first time: the frame keeps
        // them outside the range saved so far, which stays one run.
        const uint16_t from = uint16_t(from_at), to = uint16_t(from_at + span - 1);
        if (fr.saved != txn) {
          journal_save(at + from, b + from, span);
          fr.saved = txn;
          fr.saved_from = from;
          fr.saved_to = to;
        } else {
          const uint16_t old_to = fr.saved_to;
          if (from < fr.saved_from) {
            journal_save(at + from, b + from, size_t(fr.saved_from - from));
            fr.saved_from = from;
          }
          if (to > old_to) {
            // From just past the saved range: bytes between are saved too.
            const uint16_t first = uint16_t(old_to + 1);
            journal_save(at + first, b + first, size_t(to + 1 - first));
            fr.saved_to = to;
          }
        }
      }
      std::memcpy(b + from_at, p + (from_at - off), span);
      // The counter slot is the engine's own: whatever is written over it,
      // it keeps the value of this hold.
      if (at == 0 && off < format::kChangeCounter + 8 && off + part > format::kChangeCounter)
        std::memcpy(b + format::kChangeCounter, &count, 8);
      fr.valid = std::max<uint32_t>(fr.valid, uint32_t(off + part));
      fr.used = std::max<uint8_t>(fr.used, 1);
      if (!fr.dirty) {
        fr.dirty = true;
        fr.dirty_from = uint16_t(from_at);
        fr.dirty_to = uint16_t(from_at + span - 1);
        ++c.dirty;
        c.dirty_list.push_back(uint32_t(f));
      } else {
        fr.dirty_from = std::min<uint16_t>(fr.dirty_from, uint16_t(from_at));
        fr.dirty_to = std::max<uint16_t>(fr.dirty_to, uint16_t(from_at + span - 1));
      }
    }
    p += part;
    pos += part;
    n -= part;
  }
  if (pos > first) {
    const int64_t end = int64_t(pos);
    if (size_.load(std::memory_order_relaxed) < end) size_.store(end, std::memory_order_relaxed);
  }
  if (n == 0) return true;
  return fail(ERR_IO);
}

// Dirty frames go back in offset order, each in a call of its own: a write
// of several frames makes the system keep them as one large page, and every
// later write into any part of that page costs as much as a write of all of
// it (many times a frame's, with the scattered writes of index pages).
bool Database::write_back() {
  if (!cache_) return true;
  Cache& c = *cache_;
  std::lock_guard<std::mutex> g(c.mutex);
  if (!journal_flush()) return false;
  if (c.dirty == 0) return true;
  std::vector<uint32_t>& order = c.dirty_list;
  order.erase(std::remove_if(order.begin(), order.end(),
                             [&](uint32_t f) { return !c.frames[f].live || !c.frames[f].dirty; }),
              order.end());
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return c.frames[a].pos < c.frames[b].pos; });
  bool ok = true;
  for (const uint32_t f : order) {
    const Frame& fr = c.frames[f];
    iovec io{c.bytes(f) + fr.dirty_from, fr.dirty_to + 1u - fr.dirty_from};
    if (!fio::writev(fd_, fr.pos + fr.dirty_from, &io, 1)) {
      ok = false;
      break;
    }
  }
  if (ok) {
    for (uint32_t f : order) c.frames[f].dirty = false;
    c.dirty = 0;
    order.clear();
  }
  return ok;
}

}  // namespace store
