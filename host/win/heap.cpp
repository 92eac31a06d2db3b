// Heaps: each block carries a header naming its heap and its shard, and every
// heap keeps its blocks on 16 shard lists, each under its own mutex, so a
// foreign pointer is refused and HeapDestroy releases what is left.
//
// Rules:
//   1. A shard's mutex guards its list links (prev, next) only. A thread takes
//      the shard it was given at its first allocation; a block stays on the
//      shard it was made on, through every realloc.
//   2. The rest of a live block's header is written by whoever holds the block
//      (HeapAlloc, HeapReAlloc, the caller), so HeapSize, HeapBlockInfo and an
//      in-place HeapReAlloc read and write it without a lock.
//   3. A destroyed heap's object is kept for a later HeapCreate under a new
//      identity: a stale handle reads as no heap, or as another identity, and
//      never as freed memory.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>
#include <win/kernel.h>

namespace win {
namespace {
constexpr uint64_t kMagic = HEAP_BLOCK_MAGIC;
constexpr uint32_t kShards = 16;
constexpr uint64_t kProcessHeapIdentity = 1;

using Block = HEAP_BLOCK_HEADER;

struct Shard {
  std::mutex mutex;
  Block head{};  // sentinel of the list
  char spare[16];  // two lines long, so that shards share few lines
  constexpr Shard() : spare{} { head.prev = head.next = &head; }
};
static_assert(sizeof(Shard) == 128);

struct Heap : HEAP_OBJECT_HEAD {
  char spare[48];  // what every block's reader reads shares no line with a mutex
  Shard shards[kShards];
  constexpr explicit Heap(uint64_t id) : HEAP_OBJECT_HEAD{{kMagic}, {id}}, spare{} {}
};

constinit Heap process_heap_object{kProcessHeapIdentity};

// Identities and destroyed heaps kept for reuse.
std::mutex retired_mutex;
uint64_t last_identity = kProcessHeapIdentity;
std::vector<Heap*>& retired() {
  static auto* list = new std::vector<Heap*>;
  return *list;
}

// Read on every cached getmod: a line of its own.
struct alignas(64) {
  std::atomic<uint64_t> value{0};
} destroys;
std::atomic<uint32_t> next_shard{0};
thread_local uint32_t home_shard = kShards;  // general model: see thread_slots in tls.cpp

uint32_t my_shard() {
  if (home_shard == kShards) home_shard = next_shard.fetch_add(1, std::memory_order_relaxed) % kShards;
  return home_shard;
}

Block* header_of(const void* p) {
  return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(p)) - sizeof(Block));
}

Block* block_of(Heap* h, const void* p) {
  if (!p) return nullptr;
  Block* b = header_of(p);
  if (b->magic != kMagic || b->heap != h) return nullptr;
  return b;
}

Heap* heap_of(HANDLE handle) {
  auto* h = static_cast<Heap*>(handle);
  return (h && h->magic.load(std::memory_order_relaxed) == kMagic) ? h : nullptr;
}

void unlink(Block* b) {
  b->prev->next = b->next;
  b->next->prev = b->prev;
}

void link(Heap* h, Block* b) {
  Block& head = h->shards[b->shard].head;
  b->heap = h;
  b->prev = &head;
  b->next = head.next;
  head.next->prev = b;
  head.next = b;
}
}  // namespace

HANDLE GetProcessHeap() { return &process_heap_object; }

HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T) {
  std::lock_guard lock(retired_mutex);
  Heap* h;
  if (retired().empty()) {
    h = new Heap(0);
  } else {
    h = retired().back();
    retired().pop_back();
  }
  h->identity.store(++last_identity, std::memory_order_relaxed);
  h->magic.store(kMagic, std::memory_order_release);
  return h;
}

BOOL HeapDestroy(HANDLE handle) {
  Heap* h = heap_of(handle);
  if (!h || h == &process_heap_object) return FALSE;
  destroys.value.fetch_add(1, std::memory_order_seq_cst);
  h->magic.store(0, std::memory_order_relaxed);
  h->identity.store(0, std::memory_order_relaxed);
  for (Shard& s : h->shards) {
    std::lock_guard lock(s.mutex);
    for (Block* b = s.head.next; b != &s.head;) {
      Block* next = b->next;
      b->magic = 0;
      std::free(b);
      b = next;
    }
    s.head.prev = s.head.next = &s.head;
  }
  std::lock_guard lock(retired_mutex);
  retired().push_back(h);
  return TRUE;
}

void* HeapAlloc(HANDLE handle, DWORD flags, SIZE_T bytes) {
  Heap* h = heap_of(handle);
  if (!h || bytes > (SIZE_T(1) << 40)) return nullptr;
  auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + (bytes ? bytes : 1)));
  if (!b) return nullptr;
  b->magic = kMagic;
  b->size = bytes;
  b->capacity = bytes;
  b->shard = my_shard();
  if (flags & HEAP_ZERO_MEMORY) std::memset(b + 1, 0, bytes);
  std::lock_guard lock(h->shards[b->shard].mutex);
  link(h, b);
  return b + 1;
}

void* HeapReAlloc(HANDLE handle, DWORD flags, void* block, SIZE_T bytes) {
  Heap* h = heap_of(handle);
  if (!h || bytes > (SIZE_T(1) << 40)) return nullptr;
  Block* b = block_of(h, block);
  if (!b) return nullptr;
  const size_t old = b->size;
  if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
    if (bytes > b->capacity) return nullptr;
    b->size = bytes;  // the links stay: no lock
    if ((flags & HEAP_ZERO_MEMORY) && bytes > old)
      std::memset(static_cast<char*>(block) + old, 0, bytes - old);
    return block;
  }
  std::lock_guard lock(h->shards[b->shard].mutex);
  unlink(b);
  auto* nb = static_cast<Block*>(std::realloc(b, sizeof(Block) + (bytes ? bytes : 1)));
  if (!nb) {
    link(h, b);
    return nullptr;
  }
  nb->size = bytes;
  nb->capacity = bytes;
  if ((flags & HEAP_ZERO_MEMORY) && bytes > old) std::memset(reinterpret_cast<char*>(nb + 1) + old, 0, bytes - old);
  link(h, nb);
  return nb + 1;
}

BOOL HeapFree(HANDLE handle, DWORD, void* block) {
  if (!block) return TRUE;
  Heap* h = heap_of(handle);
  if (!h) return FALSE;
  Block* b = block_of(h, block);
  if (!b) return FALSE;
  {
    std::lock_guard lock(h->shards[b->shard].mutex);
    unlink(b);
    b->magic = 0;
  }
  std::free(b);
  return TRUE;
}

SIZE_T HeapSize(HANDLE handle, DWORD, const void* block) {
  Heap* h = heap_of(handle);
  Block* b = h ? block_of(h, block) : nullptr;
  return b ? b->size : SIZE_T(-1);
}

uint64_t HeapIdentity(HANDLE handle) {
  Heap* h = heap_of(handle);
  return h ? h->identity.load(std::memory_order_relaxed) : 0;
}

const std::atomic<uint64_t>& HeapDestroyCount() { return destroys.value; }

}  // namespace win
