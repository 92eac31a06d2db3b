// Heaps: each block carries a header naming its heap, and every heap keeps its
// blocks on a list, so a foreign pointer is refused and HeapDestroy releases
// what is left.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <win/kernel.h>

namespace win {
namespace {
constexpr uint64_t kMagic = 0x5A414E48454150ull;  // "ZANHEAP"

struct Heap;
struct alignas(16) Block {
  uint64_t magic;
  Heap* heap;
  Block* prev;
  Block* next;
  size_t size;
};

struct Heap {
  uint64_t magic = kMagic;
  std::mutex mutex;
  Block head{};  // sentinel of the block list
  Heap() { head.prev = head.next = &head; }
};

Heap process_heap_object;

Block* block_of(Heap* h, const void* p) {
  if (!p) return nullptr;
  auto* b = reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(p)) - sizeof(Block));
  if (b->magic != kMagic || b->heap != h) return nullptr;
  return b;
}

Heap* heap_of(HANDLE handle) {
  auto* h = static_cast<Heap*>(handle);
  return (h && h->magic == kMagic) ? h : nullptr;
}

void unlink(Block* b) {
  b->prev->next = b->next;
  b->next->prev = b->prev;
}

void link(Heap* h, Block* b) {
  b->heap = h;
  b->prev = &h->head;
  b->next = h->head.next;
  h->head.next->prev = b;
  h->head.next = b;
}
}  // namespace

HANDLE GetProcessHeap() { return &process_heap_object; }

HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T) { return new Heap; }

BOOL HeapDestroy(HANDLE handle) {
  Heap* h = heap_of(handle);
  if (!h || h == &process_heap_object) return FALSE;
  {
    std::lock_guard lock(h->mutex);
    for (Block* b = h->head.next; b != &h->head;) {
      Block* next = b->next;
      b->magic = 0;
      std::free(b);
      b = next;
    }
    h->magic = 0;
  }
  delete h;
  return TRUE;
}

void* HeapAlloc(HANDLE handle, DWORD flags, SIZE_T bytes) {
  Heap* h = heap_of(handle);
  if (!h || bytes > (SIZE_T(1) << 40)) return nullptr;
  auto* b = static_cast<Block*>(std::malloc(sizeof(Block) + (bytes ? bytes : 1)));
  if (!b) return nullptr;
  b->magic = kMagic;
  b->size = bytes;
  if (flags & HEAP_ZERO_MEMORY) std::memset(b + 1, 0, bytes);
  std::lock_guard lock(h->mutex);
  link(h, b);
  return b + 1;
}

void* HeapReAlloc(HANDLE handle, DWORD flags, void* block, SIZE_T bytes) {
  Heap* h = heap_of(handle);
  if (!h || bytes > (SIZE_T(1) << 40)) return nullptr;
  std::lock_guard lock(h->mutex);
  Block* b = block_of(h, block);
  if (!b) return nullptr;
  size_t old = b->size;
  if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
    if (bytes > old) return nullptr;
    b->size = bytes;
    return block;
  }
  unlink(b);
  auto* nb = static_cast<Block*>(std::realloc(b, sizeof(Block) + (bytes ? bytes : 1)));
  if (!nb) {
    link(h, b);
    return nullptr;
  }
  nb->size = bytes;
  if ((flags & HEAP_ZERO_MEMORY) && bytes > old) std::memset(reinterpret_cast<char*>(nb + 1) + old, 0, bytes - old);
  link(h, nb);
  return nb + 1;
}

BOOL HeapFree(HANDLE handle, DWORD, void* block) {
  if (!block) return TRUE;
  Heap* h = heap_of(handle);
  if (!h) return FALSE;
  std::lock_guard lock(h->mutex);
  Block* b = block_of(h, block);
  if (!b) return FALSE;
  unlink(b);
  b->magic = 0;
  std::free(b);
  return TRUE;
}

SIZE_T HeapSize(HANDLE handle, DWORD, const void* block) {
  Heap* h = heap_of(handle);
  if (!h) return SIZE_T(-1);
  std::lock_guard lock(h->mutex);
  Block* b = block_of(h, block);
  return b ? b->size : SIZE_T(-1);
}

}  // namespace win
