// The kernel library for the other libraries: its exports and its helpers.
#pragma once
#include <zan/records.h>
#include "nucleus_exports.h"

namespace nucleus {
// The process-wide record as this library fetched it at load.
ZAN_API GBL* gbl();

// Hands the descriptor pool to GBL.mmd_table and chains every descriptor onto
// the free chain; the counters start afresh (480,000 bytes for the pool).
ZAN_API void mmd_install_pool(MMD* pool);

// The calling thread's current PWS (null when it has none).
ZAN_API PWS* current_pws();

// The dictionary entry of the database in library slot `slot` named `name`
// (upper-cased, blanks around it removed, at most 29 characters) with `kind`
// and `owner`: its record id, its value in *value. 0 when there is none.
ZAN_API uint64_t dictionary_find(uint16_t slot, const char* name, uint16_t kind, uint16_t owner, uint16_t* value);

// Holds the process lock (lock_thread) for a scope, so that a fault that
// abandons the holder lets it go too.
class ProcessLock {
 public:
  ProcessLock() { lock_thread(); }
  ~ProcessLock() { unlock_thread(); }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
};
}  // namespace nucleus
