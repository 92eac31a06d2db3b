// Shared between the run-time's sources.
#pragma once
#include <string>

struct PWS;

namespace runstmt {

// Adds a call to the log that calls() reads.
void log_call(std::string call);
// Drops what the accumulator and status line keep for `context`.
void forget_run(const PWS* context);

}  // namespace runstmt
