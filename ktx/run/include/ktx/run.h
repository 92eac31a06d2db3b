// What tests may set in the run-time library: an answer for the program-name
// prompt in place of the question box, and an instruction budget per run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <zan/exports.h>

namespace run {

struct TestHooks {
  // Writes the answer to "Enter program name or [{Q}]uit: " (at most `size`
  // bytes with the NUL); null: the question is asked.
  void (*prompt)(void* ctx, char* answer, size_t size) = nullptr;
  void* ctx = nullptr;
  uint64_t budget = 0;  // instructions a run may take, 0 no limit
};

ZAN_API TestHooks& test_hooks();

}  // namespace run
