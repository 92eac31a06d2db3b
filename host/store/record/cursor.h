// The thread's index cursors (cursor.cpp).
#pragma once
#include <cstdint>
#include <zan/records.h>
#include <store/btree.h>
#include <store/engine.h>

namespace record::cursor {

// The entry one place after (n = 1) or before (n = -1) the one in `key`,
// from the calling thread's cursor of `handle` in database `number`: true,
// with the entry in `key` and its id in *id, when the cursor could answer;
// false when the full path must.
bool step(uint16_t number, MMD* handle, uint8_t* key, int32_t n, uint64_t* id);

// Sets the calling thread's cursor of `handle` in database `number` on the
// entry `leaf` is on, read at counter value `tag` (0: not from a read hold,
// nothing is kept).
void keep(uint16_t number, MMD* handle, const store::DatabaseRef& db, const store::btree::Tree& tree, uint64_t tag,
          const store::btree::LeafCursor& leaf);

}  // namespace record::cursor
