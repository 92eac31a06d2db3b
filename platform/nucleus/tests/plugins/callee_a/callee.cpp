/*
 * Writes notes tagged callee_a and keeps an atomic count of bumps.
 */
#include "../callee.h"
#include "callee_a_exports.h"

namespace callee {
void note() { note_as("callee_a"); }
int32_t bumps() { return bumped.load(); }
void bump() { bumped.fetch_add(1); }
}  // namespace callee
