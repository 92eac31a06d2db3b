// What the memory-module sources and the guard checks share inside the kernel.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <zan/records.h>

namespace nucleus::mmd_internal {

// The pool lock. pool_take(true) gives up (false) after 100 failed tries
// while a shared log is being written.
bool pool_take(bool may_give_up);
void pool_release();

bool is_pool_mmd(const GBL* g, const MMD* m);

// The u16 at MMD.cursor + 16 (a record buffer's file number), 0 when it lies
// outside the module's block.
uint16_t file_number(const MMD* m);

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

// "Memory module overflow has occurred\rMod size: ..." with the owner's screen
// name when the owner is still a listed PWS. Takes GBL.screen_lock.
std::string overflow_report(GBL* g, const OverflowFacts& f);

}  // namespace nucleus::mmd_internal
