// What the memory-module sources and the guard checks share inside the kernel.
//
// Block of a module with data size s (s + 24 bytes):
//   0 MMD* back pointer   8 u32 s   12 u32 flag word   16 data (s bytes)
//   16+s the descriptor's address as the trailing guard (8 bytes, unaligned)
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <win/kernel.h>
#include <zan/records.h>

namespace nucleus::mmd_internal {

// GBL.mmd_taken changes under the pool lock only; the title's module count
// reads it without the lock, so each change is one atomic store.
inline void add_taken(GBL* g, uint32_t delta) {
  std::atomic_ref<uint32_t> taken(g->mmd_taken);
  taken.store(taken.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

constexpr uint32_t kHeaderBytes = sizeof(MMD_HEADER);
constexpr uint32_t kGuardBytes = sizeof(MMD*);
constexpr uint64_t kBlockExtra = kHeaderBytes + kGuardBytes;  // the block is s + 24 bytes
constexpr win::SIZE_T kUnknownSize = win::SIZE_T(-1);       // HeapSize of a block no heap knows
constexpr uint32_t kWarnAbove = 9500;                       // modules in use before getmod warns

// The pool word. pool_take(true) gives up (false) after 100 failed tries
// while a shared log is being written. pool_take_quietly waits without the
// clock and without messages, for a thread that is ending.
bool pool_take(bool may_give_up);
void pool_take_quietly();
void pool_release();

// Holds the pool word for a scope, so that a fault taken as an exception
// cannot leave it held. release() lets go early (before any message). What
// getmod, fremod and enlarge touch under it (the chain, GBL's counts, their
// own module and the caller's cache) no other thread's fast path touches.
class PoolWord {
 public:
  explicit PoolWord(bool may_give_up = false) : held_(pool_take(may_give_up)) {}
  ~PoolWord() { release(); }
  PoolWord(const PoolWord&) = delete;
  PoolWord& operator=(const PoolWord&) = delete;

  bool held() const { return held_; }
  void release() {
    if (held_) {
      held_ = false;
      pool_release();
    }
  }

 private:
  bool held_;
};

// Closes the gate of the thread caches and waits until no fast getmod or
// fremod is running; none starts again until a later holder of the pool word
// opens the gate. Called with the pool word held.
void keep_caches_out_locked();

// The pool word with the thread caches kept out: every descriptor and block
// may be read, as no thread changes one meanwhile. For the routines that read
// the whole pool.
class PoolLock : public PoolWord {
 public:
  explicit PoolLock(bool may_give_up = false) : PoolWord(may_give_up) {
    if (held()) keep_caches_out_locked();
  }
};

bool is_pool_mmd(const GBL* g, const MMD* m);

// The heap a module block is on: the shared heap (GBL.heap) or the process
// heap, whichever knows it; null when neither does. `bytes` receives the
// block's size there (kUnknownSize when no heap knows it).
win::HANDLE block_heap(const GBL* g, const void* block, win::SIZE_T* bytes = nullptr);

// The u16 at MMD.cursor + 16 (a record buffer's file number), 0 when it lies
// outside the module's block.
uint16_t file_number(const GBL* g, const MMD* m);

// Tracking and the leak test; called with the pool lock held.
void track_note_alloc(GBL* g, MMD* m);
void track_note_free(GBL* g, MMD* m);
bool leak_recorded(const GBL* g, uint32_t serial);

// The facts of a module overflow report, taken while the pool lock is held
// (the block may be gone when the report is given).
struct OverflowFacts {
  uint32_t size = 0;
  uint16_t file = 0;
  const PWS* owner = nullptr;
  char contents[60] = {};
};

// Reads only bytes of the module's block, `block_bytes` long: a file number
// outside it reads 0, data past its end as blanks.
OverflowFacts overflow_facts(const MMD* m, uint32_t size, size_t block_bytes);

// What the check of a live module found:
//   header   the header does not point back to the descriptor or holds size 0
//   too_big  the size does not fit the heap block (or no heap knows the block):
//            its guard cannot be read
//   overflow the trailing guard is not the descriptor's address
enum class ModuleFault { none, header, too_big, overflow };

struct ModuleCheck {
  ModuleFault fault = ModuleFault::none;
  bool owner_sound = false;           // the header points back to the descriptor
  uint32_t size = 0;                  // the header's data size
  win::HANDLE heap = nullptr;         // the heap the block is on; null: none knows it
  win::SIZE_T bytes = kUnknownSize;   // the block's size on that heap
  OverflowFacts facts;                // filled for an overflow

  // Data bytes the block really holds (its heap size less 24); 0 when no
  // heap knows it.
  uint32_t real_size() const {
    return bytes == kUnknownSize || bytes < kBlockExtra ? 0 : static_cast<uint32_t>(bytes - kBlockExtra);
  }
};

// Checks a module with the pool lock held. Reads nothing past its heap block;
// a block of no known heap has only its header read.
ModuleCheck check_module(const GBL* g, const MMD* m);

// "Memory module overflow has occurred\rMod size: ..." with the owner's screen
// name when the owner is still a listed PWS. Takes GBL.screen_lock.
std::string overflow_report(GBL* g, const OverflowFacts& f);

}  // namespace nucleus::mmd_internal
