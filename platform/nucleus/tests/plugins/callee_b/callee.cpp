/*
 * Writes notes tagged callee_b, with a different tag from the second routine.
 */
#include "../callee.h"
#include "callee_b_exports.h"

namespace callee {
void note() { note_as("callee_b"); }
void extra() { note_as("callee_b extra"); }
}  // namespace callee
