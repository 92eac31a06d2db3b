// Faults under the engine's file I/O, for tests only: a process that stops
// at its Nth write or sync, as a kill would stop it, or a machine that is
// lost there, taking with it part of what was written since each file's
// last sync.
#pragma once
#include <cstdint>
#include <zan/exports.h>

namespace store {

struct FaultPlan {
  // The write or sync (pwrite, pwritev, fdatasync, ftruncate, fallocate on
  // a database or its journal) at which the process ends with _exit(kFaultExit),
  // before doing it; counted from 1 since the plan was set. 0: never.
  uint64_t stop_at = 0;
  // At the stop, every write and size change since the last sync of its file
  // is kept, dropped or torn at a 512-byte boundary, as `seed` draws.
  bool lost_machine = false;
  uint64_t seed = 0;
  // Lost machine: instead of changing the files, `images` pictures of what
  // the machine would leave are written, for seeds seed .. seed+images-1:
  // the database `database` and its journal as "<image_prefix><i>" and
  // "<image_prefix><i>-journal", i from 0. 0: the files themselves change.
  uint32_t images = 0;
  const char* database = nullptr;
  const char* image_prefix = nullptr;
};

constexpr int kFaultExit = 86;

// Sets the plan and starts counting from zero. While a plan is set the
// syncs only mark what they would make durable (the disk is the one the
// plan imagines), so that many runs stay quick.
ZAN_API void set_fault_plan(const FaultPlan& plan);
// Ends the plan: syncs are real again.
ZAN_API void clear_fault_plan();
// Writes and syncs counted since the plan was set.
ZAN_API uint64_t fault_ops();

}  // namespace store
