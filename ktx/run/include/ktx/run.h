// What tests, and tools that run programs without a screen (ktxtool), may
// set in the run-time library: an answer for the program-name prompt in
// place of the question box, and an instruction budget per run; and the end
// of a context's kept run blocks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <zan/exports.h>

struct PWS;

namespace run {

struct TestHooks {
  // Writes the answer to "Enter program name or [{Q}]uit: " (at most `size`
  // bytes with the NUL); null: the question is asked.
  void (*prompt)(void* ctx, char* answer, size_t size) = nullptr;
  void* ctx = nullptr;
  uint64_t budget = 0;  // instructions a run may take, 0 no limit
};

ZAN_API TestHooks& test_hooks();

// Frees the run blocks a context keeps after its runs (kept programs and
// everything they hold: select handles, program records, results, debugger
// tables): for programs and tests that end with their context.
ZAN_API void free_kept_blocks(PWS* q);

}  // namespace run
