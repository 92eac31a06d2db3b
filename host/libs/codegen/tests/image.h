// What a compiled program holds: its code words walked instruction by
// instruction (the operand words of each form the code generator emits), and
// the variable definitions of a debug compile (switch D).
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>
#include <ktx/compiler.h>

namespace cgtest {

// The opcodes of the image's code; false when the walk does not end exactly
// at the end of the code (a word it does not know).
bool opcodes(const std::vector<uint8_t>& value, std::set<int>* out);
// The data space the image starts with (offsets from 0; the run header
// zero), and its variable definitions when it carries the debug tail.
std::vector<uint8_t> initial_data(const std::vector<uint8_t>& value);
std::vector<ktx::VARDEF> definitions(const std::vector<uint8_t>& value, uint32_t image_length, uint32_t bytes);

}  // namespace cgtest
