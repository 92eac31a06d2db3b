// The thread caches of memory modules. A thread that makes small modules keeps
// a stash of free descriptors, its freed blocks by size class and a run of
// serials, so that getmod and fremod of a module of up to 512 bytes take no
// pool word: only the cache's own lock word, alone on its line.
//
// Rules:
//   1. A cache is touched by its owner holding its lock word while the gate is
//      open, by its owner holding the pool word, or by any holder of the pool
//      word once the caches are kept out (keep_caches_out_locked).
//   2. Only a holder of the pool word opens the gate, and only when no count
//      must be exact: no tracking, no leak test, the chain not empty and no
//      more than 9,000 descriptors off it (less a margin once it was closed).
//      So getmod's limits, fremod's chain check and the diagnostics always
//      run on GBL's true counts, every cache taken back.
//   3. Stash descriptors are off the chain and free (block null). A cached
//      block is a live block of the heap whose identity its class keeps, and
//      its MMD_HEADER still names its size: header size + 24 is its heap size.
//      A destroyed heap's identity is never given again, so blocks it took
//      with it are dropped unread.
//   4. A cache's counts are what it has not yet added to GBL: descriptors
//      taken and modules in use (both stash_mark - stash_count: a module made
//      from the stash takes one off it, a freed one puts one back), bytes and
//      serials used. The caller's own are added whenever it holds the pool
//      word, everyone's when the caches are taken back.
//   5. Serials come from serial_top in runs: a cache's first run is 64 long
//      and each next one twice the last, up to 1,024, so that a busy thread
//      seldom writes the shared counter. While tracking or the leak test runs
//      the caches hold no run and every serial is GBL.mmd_serial + 1,
//      so their order is exact; GBL.mmd_serial is then the last serial given.
//      Otherwise GBL.mmd_serial counts the serials used, and serials a run
//      dropped unused are skipped.
//   6. Lock order: the pool word, then lock words. A thread never waits for
//      the pool word while it holds its own lock word.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <win/kernel.h>
#include <zan/records.h>
#include "mmd_internal.h"

namespace nucleus::mmd_internal {

constexpr uint32_t kStashMax = 32;
constexpr uint32_t kStashRun = 16;     // descriptors moved to or from the chain at once
constexpr uint32_t kClassStep = 16;
constexpr uint32_t kClasses = 32;
constexpr uint32_t kCachedMax = kClassStep * kClasses;  // largest data size kept
constexpr uint32_t kClassBlocks = 32;
constexpr uint32_t kSerialRun = 64;        // a cache's first run of serials
constexpr uint32_t kSerialRunMax = 1024;   // the longest
constexpr uint32_t kFastLimit = 9000;  // descriptors off the chain the gate stays open for

// Class i keeps `count` freed blocks of one heap, each holding a data size of
// 16 * (i + 1) bytes; the blocks are in ThreadCache::blocks[i].
struct alignas(32) SizeClass {
  win::HANDLE heap = nullptr;
  uint64_t identity = 0;  // of `heap` when the blocks were put here
  uint32_t count = 0;
};

struct alignas(64) ThreadCache {
  uint32_t busy = 0;  // the owner's lock word; its line holds nothing else

  alignas(64) uint32_t stash_count = 0;
  MMD* stash[kStashMax] = {};  // the top is stash[stash_count - 1]
  uint32_t next_serial = 1;    // the run: next_serial to run_end
  uint32_t run_end = 0;
  uint32_t run_length = kSerialRun;  // of the next run
  uint32_t stash_mark = 0;     // stash_count when GBL last had the counts
  int64_t bytes = 0, made = 0;  // not yet in GBL
  // The shared heap as last checked: its identity then, and the count of
  // destroyed heaps then (win::HeapDestroyCount).
  win::HANDLE heap = nullptr;
  uint64_t identity = 0;
  uint64_t destroys = 0;
  SizeClass classes[kClasses];
  uint8_t* blocks[kClasses][kClassBlocks] = {};
  ThreadCache* next = nullptr;  // the list of caches, under the pool word
  ThreadCache* prev = nullptr;

  // A descriptor for a module made, and back from one freed (counted: rule 4).
  MMD* pop() { return stash[--stash_count]; }
  void push(MMD* m) { stash[stash_count++] = m; }
  // A free descriptor kept or given away otherwise (not counted).
  void keep(MMD* m) {
    push(m);
    ++stash_mark;
  }
};

namespace cache_detail {
constexpr uint32_t kOpen = 0;
constexpr uint32_t kClosed = 1;
// Read by every fast call and written only when the gate opens or closes: a
// line of its own.
struct alignas(64) Gate {
  std::atomic<uint32_t> state{kOpen};
  bool asymmetric = false;  // the fence kind, set once before the first cache exists
};
extern Gate gate;
// The last serial given to a run or a module: a line of its own.
struct alignas(64) SerialTop {
  std::atomic<uint32_t> value{0};
};
extern SerialTop serial_top;
extern const std::atomic<uint64_t>& heap_destroys;  // win::HeapDestroyCount()
extern constinit __attribute__((tls_model("initial-exec"))) thread_local ThreadCache* mine;

// The slow steps of take_block: takes `heap`'s identity into the cache (false
// when it is no heap); gives class i's blocks back and binds it to another
// heap; makes a block that holds class k's whole size, sized s + 24.
bool check_heap(ThreadCache* c, win::HANDLE heap);
void rebind(ThreadCache* c, uint32_t i, win::HANDLE heap, uint64_t identity);
uint8_t* new_block(win::HANDLE heap, uint32_t k, uint32_t s);
}  // namespace cache_detail

// The calling thread's cache; null until a slow call made one.
inline ThreadCache* my_cache() { return cache_detail::mine; }

// The calling thread's cache, made and listed if it has none. Pool word held.
ThreadCache* own_cache_locked();

// The owner's hold of its cache for one fast call: held() only when the
// cache exists and the gate is open. The lock word is stored before the gate
// is read, and the gate's closer stores the gate before it reads lock words:
// either the closer waits for this call or this call sees the gate closed.
class CacheHold {
 public:
  explicit CacheHold(ThreadCache* c) : c_(nullptr) {
    using namespace cache_detail;
    if (!c) return;
    std::atomic_ref<uint32_t> busy(c->busy);
    if (gate.asymmetric) [[likely]] {
      busy.store(1, std::memory_order_relaxed);
      std::atomic_signal_fence(std::memory_order_seq_cst);  // the closer's membarrier orders it
      if (gate.state.load(std::memory_order_acquire) == kOpen) c_ = c;
    } else {
      busy.exchange(1, std::memory_order_seq_cst);
      if (gate.state.load(std::memory_order_seq_cst) == kOpen) c_ = c;
    }
    if (!c_) busy.store(0, std::memory_order_release);
  }
  ~CacheHold() {
    if (c_) std::atomic_ref<uint32_t>(c_->busy).store(0, std::memory_order_release);
  }
  CacheHold(const CacheHold&) = delete;
  CacheHold& operator=(const CacheHold&) = delete;
  bool held() const { return c_ != nullptr; }
  ThreadCache* cache() const { return c_; }

 private:
  ThreadCache* c_;
};

// A serial from the cache's run, counted as used; a new run when it is spent.
inline uint32_t take_serial(ThreadCache* c) {
  if (c->next_serial > c->run_end) [[unlikely]] {
    const uint32_t n = c->run_length;
    const uint32_t top = cache_detail::serial_top.value.fetch_add(n, std::memory_order_relaxed);
    c->next_serial = top + 1;
    c->run_end = top + n;
    if (n < kSerialRunMax) c->run_length = 2 * n;
  }
  ++c->made;
  return c->next_serial++;
}

// A block of `heap` for data size s (4 to kCachedMax), sized s + 24 there:
// a cached one, or a new one that holds its whole class. Its bytes are as
// they were. Null when `heap` is no heap or has no memory.
inline uint8_t* take_block(ThreadCache* c, win::HANDLE heap, uint32_t s) {
  if (heap != c->heap || cache_detail::heap_destroys.load(std::memory_order_acquire) != c->destroys)
    if (!cache_detail::check_heap(c, heap)) return nullptr;
  const uint64_t identity = c->identity;
  const uint32_t k = (s + kClassStep - 1) / kClassStep;
  SizeClass& cls = c->classes[k - 1];
  if (cls.identity != identity) cache_detail::rebind(c, k - 1, heap, identity);
  if (!cls.count) return cache_detail::new_block(heap, k, s);
  uint8_t* block = c->blocks[k - 1][--cls.count];
  uint32_t freed_size;  // rule 3: the size it was freed with
  std::memcpy(&freed_size, block + offsetof(MMD_HEADER, size), sizeof freed_size);
  if (freed_size != s && !win::HeapReAlloc(heap, win::HEAP_REALLOC_IN_PLACE_ONLY, block, s + kBlockExtra)) {
    win::HeapFree(heap, 0, block);
    return nullptr;
  }
  return block;
}

// Keeps a freed block that `info` describes, or gives it back to its heap.
inline void put_block(ThreadCache* c, uint8_t* block, const win::HEAP_BLOCK_INFO& info) {
  // The class of the largest data size the block holds without moving.
  const win::SIZE_T fits = info.capacity >= kBlockExtra ? (info.capacity - kBlockExtra) / kClassStep : 0;
  if (!fits) {
    win::HeapFree(info.heap, 0, block);
    return;
  }
  const uint32_t i = static_cast<uint32_t>(fits < kClasses ? fits : kClasses) - 1;
  SizeClass& cls = c->classes[i];
  if (cls.count == 0) {
    cls.heap = info.heap;
    cls.identity = info.identity;
  }
  if (cls.identity != info.identity || cls.count == kClassBlocks) {
    win::HeapFree(info.heap, 0, block);
    return;
  }
  c->blocks[i][cls.count++] = block;
}

// With the pool word held, before anything else: true when the caller's
// cache may be used, the gate then open (rule 2); false when counts must be
// exact, every cache then taken back and the gate closed. `adding`: getmod.
bool caches_allowed_locked(GBL* g, bool adding);

// Moves up to 16 descriptors from the chain to an empty stash, the head on
// top; counts descriptors found live on the chain (taken off it, not kept).
void refill_locked(GBL* g, ThreadCache* c, int* live_on_chain);

// Makes room on a full stash: its bottom 16 go to the chain.
void spill_locked(GBL* g, ThreadCache* c);

// Descriptors taken off the chain or given back to it by the slow path.
void chain_taken_locked(uint32_t n);
void chain_given_locked(uint32_t n);

// The serial of a module the slow path makes (rule 5); `c` may be null.
uint32_t slow_serial_locked(GBL* g, ThreadCache* c);

// What becomes of what the caches hold when they are taken back.
enum class TakeBack {
  keep_serials,  // descriptors to the chain, blocks to their heaps, counts to GBL
  drop_serials,  // also the runs; GBL.mmd_serial becomes the last serial given
  discard,       // the pool is replaced: descriptors and counts are dropped
};

// Keeps the caches out and empties every one. Pool word held; the gate stays
// closed.
void take_caches_back_locked(GBL* g, TakeBack how = TakeBack::keep_serials);

// A new pool: nothing is off its chain and no serial is given.
void restart_caches_locked();

}  // namespace nucleus::mmd_internal
