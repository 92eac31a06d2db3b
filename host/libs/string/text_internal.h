// Helpers shared by the string library's sources.
#pragma once
#include <cstddef>
#include <cstdint>

namespace string::detail {

constexpr unsigned char kElementMark = 0xFF;
constexpr uint32_t kNoLimit = 0xFFFF;

// End of a copied text: NUL or the element mark.
inline bool copy_end(char c) { return c == '\0' || static_cast<unsigned char>(c) == kElementMark; }

// Length of a text up to NUL or the element mark; a null text is empty.
inline size_t copy_length(const char* text) {
  size_t n = 0;
  if (text)
    while (!copy_end(text[n])) ++n;
  return n;
}

// Length up to NUL only; a null text is empty.
inline size_t full_length(const char* text) {
  size_t n = 0;
  if (text)
    while (text[n] != '\0') ++n;
  return n;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace string::detail
