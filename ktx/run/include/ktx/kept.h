// The run blocks a context keeps after its runs (kept programs, entries),
// freed: for programs and tests that end with their context.
#pragma once
#include <ktx/machine.h>
#include <ktx/run_block.h>
#include <zan/records.h>
#include "nucleus_exports.h"

namespace ktx {

inline void free_kept_blocks(PWS* q) {
  for (MMD*& t : q->run_tiles)
    if (t) {
      auto* b = reinterpret_cast<RUN_BLOCK*>(t->data);
      delete b->machine;
      for (MMD* table : {b->breakpoints, b->conditions, b->watches, b->watch_output})
        if (table) nucleus::fremod(table);
      nucleus::fremod(t);
      t = nullptr;
    }
  q->run_block = nullptr;
}

}  // namespace ktx
