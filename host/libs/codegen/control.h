// Statements of control: IF and its AND, OR, ELSE and THEN, GOTO, GOSUB,
// FOR and NEXT.
#pragma once
#include <cstdint>
#include <string>

namespace codegen {
// True when `s` is one of them (compiled).
bool control(const std::string& s);
// Shared with the other statements.
void assignment(const std::string& s);
void statement_text(const std::string& s);
void jump_label(uint32_t op_word, const std::string& name);
}  // namespace codegen
