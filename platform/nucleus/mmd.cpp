// Memory modules: a descriptor from the fixed pool plus a guarded block on the
// shared heap (block layout in mmd_internal.h). A module of up to 512 bytes
// is made and freed through the calling thread's cache (mmd_cache.h), with no
// pool word, while no count must be exact and there is nothing to report.
// Everything else runs under the private pool word, held through PoolWord;
// messages and record-library calls are made only once it has been released.
// A block is freed and resized on the heap it is on, which need not be the
// one getmod would choose now.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <win/kernel.h>
#include <zan/messages.h>
#include <zan/spin.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <screen/pws.h>
#include "attached.h"
#include "mmd_cache.h"
#include "mmd_internal.h"
#include "trace_push.h"

namespace nucleus {
namespace mmd_internal {
namespace {
constexpr uint64_t kMaxBlock = 1000000000;
constexpr uint32_t kPoolBytes = 480000;
constexpr uint32_t kGiveUpTries = 100;
constexpr uint16_t kTraceDeep = 190;
constexpr uint32_t kReportContents = 59;
constexpr size_t kReportScreenName = 19;

constexpr uint32_t kImportant = zan::MSG_IMPORTANT | zan::MSG_TRACE;

// The pool word, on a line of its own: fast calls read what would lie near it.
struct alignas(64) {
  uint32_t word = 0;
} pool;
const win::HANDLE process_heap = win::GetProcessHeap();

// The heap getmod takes new blocks from.
win::HANDLE shared_heap(const GBL* g) { return g->heap ? g->heap : win::GetProcessHeap(); }

MMD_HEADER* header_of(const MMD* m) { return reinterpret_cast<MMD_HEADER*>(m->header); }

void write_guard(MMD* m, uint32_t s) { std::memcpy(m->block + kHeaderBytes + s, &m, kGuardBytes); }

bool owner_override(GBL* g) {
  return zan::test_bits(g->sys_flags, SYS_OWNER_OVERRIDE, std::memory_order_relaxed);
}

// Hands a block of data size s to a descriptor: header, pointers and guard.
void place_block(MMD* m, uint8_t* block, uint32_t s) {
  m->block = block;
  m->header = block;
  m->data = reinterpret_cast<char*>(block + kHeaderBytes);
  m->record_area = nullptr;
  m->cursor = m->data;
  const MMD_HEADER h{m, s, 0};
  std::memcpy(block, &h, sizeof h);
  write_guard(m, s);
}

// Zeroes the data of a class block in 16-byte stores: its class holds at
// least 24 bytes past s, so rounding s up stays inside the block.
void zero_data(uint8_t* data, uint32_t s) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t at = 0; at < s; at += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(data + at), zero);
#else
  std::memset(data, 0, s);
#endif
}

// A module from the caller's cache: a stash descriptor and a class block with
// its data zeroed. Null, with nothing changed, when the stash is empty or no
// block can be had.
[[gnu::always_inline]] inline MMD* make_cached(GBL* g, ThreadCache* c, PWS* pws, uint32_t s) {
  if (!c->stash_count) return nullptr;
  uint8_t* block = take_block(c, shared_heap(g), s);
  if (!block) return nullptr;
  MMD* m = c->pop();
  m->child = nullptr;
  m->next_free = nullptr;
  m->flags = 0;
  m->serial = take_serial(c);
  m->owner = pws;
  m->owner_tag = 0;
  zero_data(block + kHeaderBytes, s);
  place_block(m, block, s);
  c->bytes += s;
  return m;
}

// Frees a module into the caller's cache after fremod's checks. False, with
// nothing changed, when anything needs the slow path: no block, a child, a
// hold, a record lock, a full stash, a size over 512, or a fault to report.
// The size is checked against the block's size on its heap.
[[gnu::always_inline]] inline bool free_cached(GBL* g, ThreadCache* c, MMD* m, PWS* pws) {
  uint8_t* block = m->block;
  if (!block || m->child || (m->flags & MMDF_HELD) || c->stash_count == kStashMax) return false;
  win::HEAP_BLOCK_INFO info;
  if (!win::HeapBlockInfo(block, &info) || (info.heap != g->heap && info.heap != process_heap))
    return false;
  MMD_HEADER h;
  std::memcpy(&h, block, sizeof h);
  if (h.owner != m || h.size == 0 || h.size > kCachedMax || (h.flags & MMDH_LOCKED) ||
      h.size + kBlockExtra != info.size)
    return false;
  const MMD* guard = nullptr;
  std::memcpy(&guard, block + kHeaderBytes + h.size, sizeof guard);
  if (guard != m) return false;

  m->flags &= ~MMDF_CLEARED_BY_FREE;
  if (pws) {
    if (zan::test_bits(pws->flags[0], F0_FREEING_CHAIN, std::memory_order_relaxed))
      zan::clear_bits(pws->flags[0], F0_FREEING_CHAIN);
  }
  put_block(c, block, info);
  m->block = nullptr;
  m->owner = pws;
  c->push(m);
  c->bytes -= h.size;
  return true;
}

// Copies `len` bytes at `p` when they lie inside `block`, `bytes` long.
bool read_in_block(const uint8_t* block, win::SIZE_T bytes, const char* p, void* out, size_t len) {
  if (!block || !p || bytes == kUnknownSize) return false;
  auto at = reinterpret_cast<uintptr_t>(p), lo = reinterpret_cast<uintptr_t>(block);
  if (at < lo || at - lo > bytes || bytes - (at - lo) < len) return false;
  std::memcpy(out, p, len);
  return true;
}

// The record key of a locked record buffer: the id kept 8 bytes past the
// cursor; a one-of-a-kind record number n (1 to 1,000) stands for 2n + 100.
uint64_t lock_key(const MMD* m, win::SIZE_T block_bytes) {
  uint64_t id = 0;
  read_in_block(m->block, block_bytes, m->cursor + 8, &id, sizeof id);
  return (id >= 1 && id <= 1000) ? 2 * id + 100 : id;
}

// What fremod says and calls once the pool lock is released, in order.
struct AfterFree {
  bool unlock = false;
  uint16_t database = 0;
  uint64_t key = 0;
  OverflowFacts overflow;
  const char* texts[3] = {};
  int text_count = 0;
  int overflow_at = -1;  // position of the overflow report among the texts

  void say(const char* text) {
    if (text_count < 3) texts[text_count++] = text;
  }
};

// A freed descriptor goes on the caller's stash while caches are in use, else
// on the chain, which is sound empty only while every descriptor is taken.
void give_back_locked(GBL* g, ThreadCache* cache, MMD* m, AfterFree* after) {
  if (cache) {
    spill_locked(g, cache);
    cache->keep(m);  // counted in GBL by the caller
    return;
  }
  if (!g->mmd_free && g->mmd_taken < kMmdPool) after->say("Damaged MMD available chain");
  m->next_free = g->mmd_free;
  g->mmd_free = m;
  chain_given_locked(1);
}

[[gnu::noinline]] uint16_t free_locked(GBL* g, zan::Trace& t, MMD* m, PWS* pws, bool chained);

inline uint16_t free_module(MMD* m, bool chained) {
  GBL* g = attached_gbl;
  zan::Trace t(trace_internal::push(g, zan::TraceId::FREMOD));
  if (!m) return 0;
  if (!is_pool_mmd(g, m)) {
    late::message(zan::MSG_TRACE, "Attempt to free non-MMD");
    return 0;
  }
  PWS* pws = screen::thread_pws;
  // The record may be the shared fallback, stored to by other threads.
  if (std::atomic_ref<uint16_t>(t.record()->depth).load(std::memory_order_relaxed) >= kTraceDeep)
    late::message(zan::MSG_TRACE, "Trace stack overflow");
  {
    CacheHold hold(my_cache());
    if (hold.held() && free_cached(g, hold.cache(), m, pws)) return 1;
  }
  return free_locked(g, t, m, pws, chained);
}

}  // namespace

bool pool_take(bool may_give_up) {
  GBL* g = gbl();
  uint32_t failures = 0;
  while (!zan::spin_try(pool.word)) {
    ++failures;
    if (may_give_up && failures > kGiveUpTries &&
        std::atomic_ref<int16_t>(g->log_busy).load(std::memory_order_relaxed))
      return false;
    win::Sleep(1);
    (void)win::GetAsyncKeyState(win::VK_CANCEL);
    (void)win::GetAsyncKeyState(win::VK_EXECUTE);
    if (win::GetCurrentThreadId() != g->gui_thread2) win::DispatchThreadMessages();
  }
  return true;
}

void pool_take_quietly() {
  while (!zan::spin_try(pool.word)) std::this_thread::yield();
}

void pool_release() { zan::spin_release(pool.word); }

bool is_pool_mmd(const GBL* g, const MMD* m) {
  // An address below the pool (null included) wraps to far above its end.
  const uintptr_t at = reinterpret_cast<uintptr_t>(m) - reinterpret_cast<uintptr_t>(g->mmd_table);
  return g->mmd_table && at < sizeof(MMD) * kMmdPool && at % sizeof(MMD) == 0;
}

win::HANDLE block_heap(const GBL* g, const void* block, win::SIZE_T* bytes) {
  if (bytes) *bytes = kUnknownSize;
  if (!block) return nullptr;
  for (win::HANDLE h : {g->heap, win::GetProcessHeap()}) {
    if (!h) continue;
    const win::SIZE_T n = win::HeapSize(h, 0, block);
    if (n != kUnknownSize) {
      if (bytes) *bytes = n;
      return h;
    }
  }
  return nullptr;
}

uint16_t file_number(const GBL* g, const MMD* m) {
  win::SIZE_T bytes = kUnknownSize;
  block_heap(g, m->block, &bytes);
  uint16_t file = 0;
  read_in_block(m->block, bytes, m->cursor + 16, &file, sizeof file);
  return file;
}

OverflowFacts overflow_facts(const MMD* m, uint32_t size, size_t block_bytes) {
  OverflowFacts f;
  f.size = size;
  f.owner = m->owner;
  const uint8_t* block = m->block;
  const uint8_t* end = block + block_bytes;
  const auto* at = reinterpret_cast<const uint8_t*>(m->cursor);
  if (at && at >= block && at < end && size_t(end - at) >= 16 + sizeof f.file)
    std::memcpy(&f.file, at + 16, sizeof f.file);
  // The data as far as the block goes, NUL bytes and anything past it shown
  // as blanks, then one blank.
  const uint8_t* data = block + kHeaderBytes;
  for (uint32_t i = 0; i < kReportContents; ++i) {
    char c = data + i < end ? static_cast<char>(data[i]) : '\0';
    f.contents[i] = c ? c : ' ';
  }
  f.contents[kReportContents] = ' ';
  return f;
}

ModuleCheck check_module(const GBL* g, const MMD* m) {
  ModuleCheck c;
  const uint8_t* block = m->block;
  if (!block) return c;
  c.heap = block_heap(g, block, &c.bytes);
  // A block of no known heap still has its header read, as the descriptor
  // points at it; one too small for a header has none.
  if (c.bytes == kUnknownSize || c.bytes >= kHeaderBytes) {
    MMD_HEADER h;
    std::memcpy(&h, block, sizeof h);
    c.owner_sound = h.owner == m;
    if (c.owner_sound) c.size = h.size;
  }
  if (!c.owner_sound || c.size == 0) {
    c.fault = ModuleFault::header;
  } else if (c.bytes == kUnknownSize || uint64_t(c.size) + kBlockExtra > c.bytes) {
    c.fault = ModuleFault::too_big;
  } else {
    const MMD* guard = nullptr;
    std::memcpy(&guard, block + kHeaderBytes + c.size, sizeof guard);
    if (guard != m) {
      c.fault = ModuleFault::overflow;
      c.facts = overflow_facts(m, c.size, c.bytes);
    }
  }
  return c;
}

std::string overflow_report(GBL* g, const OverflowFacts& f) {
  std::string r = "Memory module overflow has occurred\rMod size: ";
  r += std::to_string(f.size);
  r += "\rFile no.: ";
  r += std::to_string(f.file);
  r += "\rPWS Screen: ";
  if (f.owner) {
    // Only a PWS still on the list is read; a freed one has no name to give.
    zan::SpinGuard lock(g->screen_lock, g);
    if (screen::pws_listed(g, f.owner))
      r.append(f.owner->screen_name, strnlen(f.owner->screen_name, kReportScreenName));
  }
  r += "\rContents: ";
  r.append(f.contents, kReportContents + 1);
  return r;
}

namespace {

// fremod's part under the pool word, out of line so that the cached path
// keeps a small frame.
[[gnu::noinline]] uint16_t free_locked(GBL* g, zan::Trace& t, MMD* m, PWS* pws, bool chained) {
  PoolWord lock;
  t.at(3);
  ThreadCache* cache = caches_allowed_locked(g, false) ? own_cache_locked() : nullptr;
  AfterFree after;
  uint16_t result = 0;
  if (m->block) {
    m->flags &= ~MMDF_CLEARED_BY_FREE;
    const ModuleCheck c = check_module(g, m);
    if (!c.owner_sound) {
      after.say("Attempt to free non-MMD");
    } else {
      t.at(5);
      uint32_t chain_bit = 0;
      if (pws)
        chain_bit = zan::clear_bits(pws->flags[0], F0_FREEING_CHAIN) & F0_FREEING_CHAIN;
      if (!chained && !chain_bit && (header_of(m)->flags & MMDH_LOCKED)) {
        after.unlock = true;
        after.database = m->database;
        after.key = lock_key(m, c.bytes);
      }

      // A size of 0 has no guard to check. A size the block cannot hold is
      // reported instead of followed to a guard past the block.
      t.at(6);
      if (c.fault == ModuleFault::overflow) {
        after.overflow_at = after.text_count;
        after.say(nullptr);
        after.overflow = c.facts;
      } else if (c.fault == ModuleFault::too_big) {
        after.say("MMD->MOD size too big");
      }

      // The bytes counted are those the block really holds, whatever its
      // header says; a block no heap knows is not released and stays counted.
      t.at(7);
      if (!(m->flags & MMDF_HELD) || (m->flags & MMDF_FREE_HELD)) {
        g->mmd_bytes -= c.real_size();
        if (!c.heap || !win::HeapFree(c.heap, 0, m->block)) after.say("Could not release memory module [2]");
        m->block = nullptr;
        give_back_locked(g, cache, m, &after);
        m->owner = pws;
        --g->mmd_in_use;
        add_taken(g, uint32_t(-1));
      }
      if (g->mmd_tracking != 0) track_note_free(g, m);
      result = 1;
    }
  }

  t.at(8);
  MMD* child = m->child;
  if (child) {
    // The parent lets go of the child here, so a second fremod of the parent
    // cannot reach a descriptor that has been handed out again.
    m->child = nullptr;
    if (is_pool_mmd(g, child)) child->child = nullptr;
  }
  lock.release();

  if (after.unlock)
    late::rec_unlock(after.database, after.key);
  for (int i = 0; i < after.text_count; ++i) {
    if (i == after.overflow_at) late::message(zan::MSG_TRACE, overflow_report(g, after.overflow).c_str());
    else late::message(zan::MSG_TRACE, after.texts[i]);
  }

  if (child) {
    // The chained module is freed without releasing its record lock, which
    // stays with the chain.
    if (pws) zan::set_bits(pws->flags[0], F0_FREEING_CHAIN);
    free_module(child, true);
    if (pws) zan::clear_bits(pws->flags[0], F0_FREEING_CHAIN);
  }
  return result;
}


// getmod's part under the pool word, out of line so that the cached path
// keeps a small frame.
[[gnu::noinline]] MMD* make_locked(GBL* g, zan::Trace& t, PWS* pws, uint64_t s, bool cacheable) {
  PoolWord lock(true);
  if (!lock.held()) return nullptr;

  t.at(2);
  ThreadCache* cache = caches_allowed_locked(g, true) ? own_cache_locked() : nullptr;
  int live_on_chain = 0;
  auto report_live = [&] {
    for (int i = 0; i < live_on_chain; ++i) late::message(kImportant, "Live MMD in available chain");
  };
  if (cache && cacheable) {
    refill_locked(g, cache, &live_on_chain);
    if (MMD* m = make_cached(g, cache, pws, static_cast<uint32_t>(s))) {
      lock.release();
      report_live();
      return m;
    }
  }

  t.at(3);
  add_taken(g, 1);
  if (g->mmd_taken > kMmdPool) {
    add_taken(g, uint32_t(-1));
    lock.release();
    late::message(kImportant, "No more MMDs available");
    return nullptr;
  }

  t.at(4);
  MMD* m = nullptr;
  for (;;) {
    m = g->mmd_free;
    if (!is_pool_mmd(g, m)) {
      m = nullptr;
      break;
    }
    g->mmd_free = m->next_free;
    chain_taken_locked(1);
    if (!m->block) break;
    ++live_on_chain;
  }
  if (!m) {
    add_taken(g, uint32_t(-1));
    lock.release();
    report_live();
    late::message(kImportant, "Damaged MMD available chain");
    return nullptr;
  }

  t.at(5);
  m->child = nullptr;
  m->next_free = nullptr;
  m->flags = 0;
  m->serial = slow_serial_locked(g, cache);
  if (zan::test_bits(g->sys_flags, SYS_OWNER_OVERRIDE, std::memory_order_relaxed)) {
    m->owner = nullptr;
    m->owner_tag = g->owner_pws;
  } else {
    m->owner = pws;
    m->owner_tag = 0;
  }

  t.at(6);
  const char* failure = nullptr;
  uint8_t* block = nullptr;
  if (s + kBlockExtra > kMaxBlock)
    failure = "Getmod failed, size > 1GB";
  else if (!(block = static_cast<uint8_t*>(
                 win::HeapAlloc(shared_heap(g), win::HEAP_ZERO_MEMORY, s + kBlockExtra))))
    failure = "Out of memory";
  if (failure) {
    m->next_free = g->mmd_free;
    g->mmd_free = m;
    chain_given_locked(1);
    add_taken(g, uint32_t(-1));
    lock.release();
    report_live();
    late::message(kImportant, failure);
    return nullptr;
  }

  t.at(7);
  place_block(m, block, static_cast<uint32_t>(s));
  g->mmd_bytes += static_cast<uint32_t>(s);

  t.at(8);
  bool warn = false;
  if (++g->mmd_in_use > kWarnAbove && !g->mmd_low_warned) {
    g->mmd_low_warned = 1;
    warn = true;
  }

  t.at(9);
  if (g->mmd_tracking == 1) {
    if (pws && (zan::clear_bits(pws->flags[6], F6_NO_TRACK) & F6_NO_TRACK)) {
      // One module left out of the table.
    } else {
      track_note_alloc(g, m);
    }
  }
  const bool leak = g->leak_test_state == 1 && leak_recorded(g, m->serial);

  t.at(10);
  lock.release();
  report_live();
  if (warn) late::message(kImportant, "Available client MMDs down to 5% - EXIT ZANTOR NOW!");
  if (leak) bpt(8);
  return m;
}
}  // namespace
}  // namespace mmd_internal

using namespace mmd_internal;

void mmd_install_pool(MMD* pool) {
  GBL* g = gbl();
  PoolLock lock;
  take_caches_back_locked(g, TakeBack::discard);
  restart_caches_locked();
  g->mmd_table = pool;
  g->mmd_free = pool;
  if (pool) {
    std::memset(static_cast<void*>(pool), 0, sizeof(MMD) * kMmdPool);
    for (int i = 0; i + 1 < kMmdPool; ++i) pool[i].next_free = &pool[i + 1];
  }
  std::atomic_ref<uint32_t>(g->mmd_taken).store(0, std::memory_order_relaxed);
  g->mmd_in_use = 0;
  g->mmd_bytes = kPoolBytes;
  g->mmd_serial = 0;
}

void mmd_settle() {
  PoolLock lock;
  take_caches_back_locked(gbl());
}

MMD* getmod(int32_t n) {
  GBL* g = attached_gbl;
  zan::Trace t(trace_internal::push(g, zan::TraceId::GETMOD));
  if (n < 0) {
    // Taken as the unsigned count it would be: far above the limit.
    late::message(kImportant, "Getmod failed, size > 1GB");
    return nullptr;
  }
  PWS* pws = screen::thread_pws;
  const uint64_t s = ((uint64_t(n) + 1) & ~uint64_t(1)) + 4;
  const bool cacheable = s <= kCachedMax && !owner_override(g);
  if (cacheable) {
    CacheHold hold(my_cache());
    if (hold.held())
      if (MMD* m = make_cached(g, hold.cache(), pws, static_cast<uint32_t>(s))) return m;
  }
  return make_locked(g, t, pws, s, cacheable);
}

uint16_t fremod(MMD* m) { return free_module(m, false); }

void enlarge(MMD* m, int32_t n) {
  zan::Trace t(zan::TraceId::ENLARGE);
  GBL* g = gbl();
  if (!is_pool_mmd(g, m)) return;
  PoolWord lock;
  if (!m->block) return;
  t.at(2);
  // Set while the block moves; cleared on every way out.
  struct Enlarging {
    MMD* m;
    explicit Enlarging(MMD* d) : m(d) { m->flags |= MMDF_ENLARGING; }
    ~Enlarging() { m->flags &= ~MMDF_ENLARGING; }
  };
  bool failed = false;
  {
    Enlarging enlarging(m);
    const uint32_t old = header_of(m)->size;
    const int64_t want = int64_t(old) + n;
    win::SIZE_T old_bytes = kUnknownSize;
    win::HANDLE heap = block_heap(g, m->block, &old_bytes);
    if (want < 0) {
      // Nothing to shrink below an empty module: left as it is.
    } else if (uint64_t(want) + kBlockExtra > UINT32_MAX || !heap) {
      failed = true;
    } else {
      auto* nb = static_cast<uint8_t*>(
          win::HeapReAlloc(heap, win::HEAP_ZERO_MEMORY, m->block, uint64_t(want) + kBlockExtra));
      if (!nb) {
        failed = true;
      } else {
        t.at(3);
        const auto s = static_cast<uint32_t>(want);
        // The old guard's bytes now belong to the data and read as zero like
        // the rest of what was added.
        if (s > old) std::memset(nb + kHeaderBytes + old, 0, std::min<uint64_t>(kGuardBytes, s - old));
        m->block = nb;
        m->header = nb;
        header_of(m)->owner = m;
        header_of(m)->size = s;
        m->data = reinterpret_cast<char*>(nb + kHeaderBytes);
        if (m->record_area) {
          m->record_area = reinterpret_cast<char*>(nb + kHeaderBytes);
          m->cursor = reinterpret_cast<char*>(nb + 112);
        } else {
          m->cursor = m->data;
        }
        write_guard(m, s);
        // What the block really grew by: n, unless its header had been
        // spoilt (fremod takes off what the block really holds).
        const uint64_t old_real = old_bytes >= kBlockExtra ? old_bytes - kBlockExtra : 0;
        g->mmd_bytes += static_cast<uint32_t>(uint64_t(s) - old_real);
      }
    }
  }
  lock.release();
  if (failed) late::message(kImportant, "Out of memory");
}

void* GetHeap(int32_t n) {
  if (n <= 0) return nullptr;
  return win::HeapAlloc(shared_heap(gbl()), 0, static_cast<win::SIZE_T>(n));
}

// Freed on the heap the block is on, so a block taken before GBL.heap was set
// still goes back.
int32_t PutHeap(void* p) {
  GBL* g = gbl();
  win::HANDLE heap = p ? block_heap(g, p) : nullptr;
  return win::HeapFree(heap ? heap : shared_heap(g), 0, p);
}

}  // namespace nucleus
