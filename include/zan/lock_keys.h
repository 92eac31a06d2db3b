// Lock keys that libraries take with rec_lock for their own purposes. Record
// ids lie at byte 4,096 of the file or later, one-of-a-kind keys are 2n + 100
// (at most 354) and the engine's named keys are multiples of 8: an odd key
// between 355 and 4,095 is none of them.
#pragma once
#include <cstdint>

namespace zan {

// Held by the seed library while it picks a document number that neither a
// general-journal entry nor a process uses and writes the journal record.
constexpr uint32_t kSeedDocumentNumberLock = 3001;

}  // namespace zan
