// The one GBL of the process, zero-filled at load and kept for its life.
#include "globals_exports.h"

namespace globals {
namespace {
GBL the_gbl;
}

GBL* gbl_get() { return &the_gbl; }
}  // namespace globals
