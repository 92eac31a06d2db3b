// What the calling thread holds of each database: the record of a read or
// write hold that Database::read and Database::write consult (see engine.h
// for the cache rules). A thread holds few databases at once.
#pragma once
#include <cstdint>
#include <store/engine.h>

namespace store {

struct Hold {
  const Database* db = nullptr;
  int depth = 0;        // read holds nest
  bool write = false;   // the write lock (of a call or of the thread's group)
  bool os = false;      // read: this thread counts among the OFD readers
  bool stale = false;   // read: the frames moved to another tag
  bool raised = false;  // write: the counter was raised in this hold
  uint64_t tag = 0;     // read: the counter value the call runs on
};

// The calling thread's hold of `db`, null when none.
Hold* hold_of(const Database* db);
// A new hold of `db` for the calling thread; null when it holds too many.
Hold* new_hold(const Database* db);
void end_hold(Hold* h);

}  // namespace store
