// A randomised workload over the record files of an open database: inserts,
// updates that grow and shrink records, and deletes, spread over every file
// the dictionary defines and over the fields their indexes are built on (so
// that index keys come, change, repeat and go). The same seed on a database
// made from the same schema does the same steps and leaves the same bytes.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace workload {

struct Counts {
  uint64_t inserts = 0;
  uint64_t updates = 0;   // records read, changed and written again
  uint64_t grown = 0;     // updates that made the record larger
  uint64_t shrunk = 0;    // updates that made it smaller
  uint64_t deletes = 0;
  uint64_t failures = 0;  // steps the engine refused, and brackets it could not commit
                          // (their steps are not counted)
  uint64_t gone = 0;      // records another station deleted before the step came to them
  uint64_t files = 0;     // record files worked on
  uint64_t records = 0;   // records in those files at the end
};

struct Result {
  Counts counts;
  // Why the run could not start or, when failures > 0, the first step that
  // failed. Empty when all went well.
  std::string error;
  bool ok() const { return error.empty(); }
};

// Write brackets (rec_batch_begin .. rec_batch_end) around runs of steps,
// each of 1 to `most` steps, the sizes drawn from a generator of their own
// seeded with `seed`: the steps and the bytes they leave are those of the
// same run without brackets. `most` 0: no brackets.
struct Brackets {
  uint64_t seed = 0;
  uint64_t most = 0;
};

// Runs `operations` steps on `database` (open, made from a schema with at
// least one record file). Records already in the files take part.
// `after_step`, when given, is called with the number of steps done after
// each step returns.
Result run(uint16_t database, uint64_t seed, uint64_t operations, const Brackets& brackets = {},
           const std::function<void(uint64_t)>& after_step = nullptr);

}  // namespace workload
