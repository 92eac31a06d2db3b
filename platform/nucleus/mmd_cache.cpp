// The thread caches of memory modules: their gate, their list, how they are
// filled from and given back to the pool, and what a thread's end does with
// its cache. The rules they keep are in mmd_cache.h.
//
// The gate is a Dekker pair with every cache's lock word. A fast call stores
// its lock word and then reads the gate; the pool word's holder closes the
// gate and then reads every lock word. Where the kernel offers it, the fast
// side stores without a fence and the closing side makes up for it with
// membarrier (MEMBARRIER_CMD_PRIVATE_EXPEDITED): a fast call costs no atomic
// exchange and closing costs a system call. The ThreadSanitizer build, which
// cannot see membarrier, always uses the exchange.
#include "mmd_cache.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <nucleus/nucleus.h>
#include "mmd_internal.h"

namespace nucleus::mmd_internal {
namespace cache_detail {
Gate gate;
SerialTop serial_top;
constinit __attribute__((tls_model("initial-exec"))) thread_local ThreadCache* mine = nullptr;
}  // namespace cache_detail

namespace {
// Once closed, the gate opens again only this far below the limit, so that a
// pool kept near it does not close the gate on every call.
constexpr uint32_t kReopenMargin = 2 * kStashMax;

using namespace cache_detail;


// Under the pool word.
bool fences_chosen = false;
ThreadCache* caches = nullptr;
uint32_t chain_out = 0;  // descriptors off the chain: taken, stashed, or found live on it

// Gives the thread's cache back when the thread ends.
struct CacheOwner {
  void arm() {}
  ~CacheOwner();
};
thread_local CacheOwner owner;

bool choose_asymmetric() {
#if defined(__SANITIZE_THREAD__)
  return false;
#else
  const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
  return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
         syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
}

bool in_epoch(const GBL* g) { return g->mmd_tracking != 0 || g->leak_test_state != 0; }

void chain_push(GBL* g, MMD* m) {
  m->next_free = g->mmd_free;
  g->mmd_free = m;
}

// Adds a cache's counts to GBL.
void fold_locked(GBL* g, ThreadCache* c) {
  const uint32_t made_from_stash = c->stash_mark - c->stash_count;  // may wrap: fewer freed than made
  add_taken(g, made_from_stash);
  g->mmd_in_use += made_from_stash;
  g->mmd_bytes += static_cast<uint32_t>(c->bytes);
  g->mmd_serial += static_cast<uint32_t>(c->made);
  c->stash_mark = c->stash_count;
  c->bytes = c->made = 0;
}

// Gives the bottom n stash descriptors to the chain, the lowest first, so
// that the chain then reads as the stash did above it.
void give_locked(GBL* g, ThreadCache* c, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) chain_push(g, c->stash[i]);
  std::copy(c->stash + n, c->stash + c->stash_count, c->stash);
  c->stash_count -= n;
  c->stash_mark -= n;
  chain_out -= n;
}

// Frees a class's blocks to their heap, or forgets them if the heap was
// destroyed with them.
void release_class(ThreadCache* c, uint32_t i) {
  SizeClass& cls = c->classes[i];
  if (cls.count && win::HeapIdentity(cls.heap) == cls.identity)
    for (uint32_t b = 0; b < cls.count; ++b) win::HeapFree(cls.heap, 0, c->blocks[i][b]);
  cls.count = 0;
}

void drop_run(ThreadCache* c) {
  c->next_serial = 1;
  c->run_end = 0;
  c->run_length = kSerialRun;
}

// Gives a cache's unused serials back when its run is the last one given.
bool return_run(ThreadCache* c) {
  uint32_t end = c->run_end;
  if (c->next_serial > end) return false;
  if (!serial_top.value.compare_exchange_strong(end, c->next_serial - 1)) return false;
  drop_run(c);
  return true;
}

void drain_locked(GBL* g, ThreadCache* c, TakeBack how) {
  for (uint32_t i = 0; i < kClasses; ++i) release_class(c, i);
  if (how == TakeBack::discard) {
    c->stash_count = c->stash_mark = 0;
    c->bytes = c->made = 0;
    drop_run(c);
    return;
  }
  give_locked(g, c, c->stash_count);
  fold_locked(g, c);
}

void unlist_locked(ThreadCache* c) {
  if (c->prev) c->prev->next = c->next;
  else caches = c->next;
  if (c->next) c->next->prev = c->prev;
}

CacheOwner::~CacheOwner() {
  ThreadCache* c = mine;
  if (!c) return;
  pool_take_quietly();
  drain_locked(gbl(), c, TakeBack::keep_serials);
  return_run(c);
  drop_run(c);
  unlist_locked(c);
  mine = nullptr;
  pool_release();
  delete c;
}

bool gate_closed() { return gate.state.load(std::memory_order_relaxed) == kClosed; }

// What needs GBL's counts exact before this call goes on (rule 2).
bool exact_needed_locked(const GBL* g, bool adding) {
  if (in_epoch(g) || !is_pool_mmd(g, g->mmd_free)) return true;
  const uint32_t limit = gate_closed() ? kFastLimit - kReopenMargin : kFastLimit;
  if (chain_out + (adding ? 1 : 0) > limit) return true;
  // GBL's counts may be off by what the caches hold; a limit they seem to
  // reach is checked on the true ones.
  return adding && (g->mmd_taken >= kMmdPool || (g->mmd_in_use >= kWarnAbove && !g->mmd_low_warned));
}
}  // namespace

ThreadCache* own_cache_locked() {
  if (mine) return mine;
  if (!fences_chosen) {
    fences_chosen = true;
    gate.asymmetric = choose_asymmetric();
  }
  auto* c = new ThreadCache;
  c->next = caches;
  if (caches) caches->prev = c;
  caches = c;
  mine = c;
  owner.arm();  // its destructor now runs at the thread's end
  return c;
}

void keep_caches_out_locked() {
  // Closed since its closer saw every lock word free: nobody has come in.
  if (gate_closed()) return;
  gate.state.store(kClosed, std::memory_order_seq_cst);
  if (gate.asymmetric) syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  for (ThreadCache* c = caches; c; c = c->next)
    while (std::atomic_ref<uint32_t>(c->busy).load(std::memory_order_seq_cst)) std::this_thread::yield();
}

namespace cache_detail {
void rebind(ThreadCache* c, uint32_t i, win::HANDLE heap, uint64_t identity) {
  release_class(c, i);
  c->classes[i].heap = heap;
  c->classes[i].identity = identity;
}

const std::atomic<uint64_t>& heap_destroys = win::HeapDestroyCount();

bool check_heap(ThreadCache* c, win::HANDLE heap) {
  const uint64_t destroys = heap_destroys.load(std::memory_order_acquire);
  const uint64_t identity = win::HeapIdentity(heap);
  if (!identity) return false;
  c->heap = heap;
  c->identity = identity;
  c->destroys = destroys;
  return true;
}

uint8_t* new_block(win::HANDLE heap, uint32_t k, uint32_t s) {
  auto* block = static_cast<uint8_t*>(win::HeapAlloc(heap, 0, k * kClassStep + kBlockExtra));
  if (block && k * kClassStep != s)
    win::HeapReAlloc(heap, win::HEAP_REALLOC_IN_PLACE_ONLY, block, s + kBlockExtra);  // within what it holds
  return block;
}
}  // namespace cache_detail

bool caches_allowed_locked(GBL* g, bool adding) {
  if (mine) fold_locked(g, mine);
  if (exact_needed_locked(g, adding)) {
    take_caches_back_locked(g);
    return false;
  }
  if (gate_closed()) gate.state.store(kOpen, std::memory_order_seq_cst);
  return true;
}

void refill_locked(GBL* g, ThreadCache* c, int* live_on_chain) {
  if (c->stash_count || chain_out + kStashRun > kFastLimit) return;
  MMD* got[kStashRun];
  uint32_t n = 0;
  while (n < kStashRun) {
    MMD* m = g->mmd_free;
    if (!is_pool_mmd(g, m)) break;
    g->mmd_free = m->next_free;
    ++chain_out;
    if (m->block) ++*live_on_chain;
    else got[n++] = m;
  }
  for (uint32_t i = 0; i < n; ++i) c->keep(got[n - 1 - i]);
}

void spill_locked(GBL* g, ThreadCache* c) {
  if (c->stash_count == kStashMax) give_locked(g, c, kStashRun);
}

void chain_taken_locked(uint32_t n) { chain_out += n; }
void chain_given_locked(uint32_t n) { chain_out -= n; }

uint32_t slow_serial_locked(GBL* g, ThreadCache* c) {
  if (in_epoch(g)) {
    serial_top.value.store(++g->mmd_serial, std::memory_order_relaxed);
    return g->mmd_serial;
  }
  if (c) return take_serial(c);
  ++g->mmd_serial;
  return serial_top.value.fetch_add(1, std::memory_order_relaxed) + 1;
}

void take_caches_back_locked(GBL* g, TakeBack how) {
  keep_caches_out_locked();
  for (ThreadCache* c = caches; c; c = c->next) drain_locked(g, c, how);
  if (how != TakeBack::drop_serials) return;
  // A run given after another keeps the earlier one's serials from coming
  // back until it has come back itself.
  for (bool returned = true; returned;) {
    returned = false;
    for (ThreadCache* c = caches; c; c = c->next) returned |= return_run(c);
  }
  for (ThreadCache* c = caches; c; c = c->next) drop_run(c);
  g->mmd_serial = serial_top.value.load(std::memory_order_relaxed);
}

void restart_caches_locked() {
  chain_out = 0;
  serial_top.value.store(0, std::memory_order_relaxed);
}

}  // namespace nucleus::mmd_internal
