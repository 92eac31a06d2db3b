// One-sided trims, searches by part and set, wildcard matches, pieces of a
// text split at a separator, and small word edits.
#include <cstring>
#include <string>

#include "string_exports.h"
#include "text_internal.h"

namespace string {
using namespace detail;

// Removes leading blanks in place.
char* str_trim_left(char* text) {
  if (!text) return text;
  size_t start = 0;
  while (text[start] == ' ') ++start;
  if (start) std::memmove(text, text + start, full_length(text + start) + 1);
  return text;
}

// Removes trailing blanks in place.
char* str_trim_right(char* text) {
  if (!text) return text;
  size_t len = full_length(text);
  while (len && text[len - 1] == ' ') --len;
  text[len] = '\0';
  return text;
}

// Position of the first occurrence of `part` (letter case counts), 0 when
// absent. An empty part is found at 1.
uint32_t str_find(const char* text, const char* part) {
  if (!text) text = "";
  if (!part || !*part) return 1;
  const char* at = std::strstr(text, part);
  return at ? static_cast<uint32_t>(at - text + 1) : 0;
}

// Position of the first character of the text that is in `set`, 0 when none.
uint32_t str_find_any(const char* text, const char* set) {
  if (!text || !set || !*set) return 0;
  const size_t at = std::strcspn(text, set);
  return text[at] ? static_cast<uint32_t>(at + 1) : 0;
}

// The last character of the text; the NUL itself for an empty text.
char* str_last_char(char* text) {
  if (!text) return text;
  const size_t len = full_length(text);
  return len ? text + len - 1 : text;
}

namespace {
bool matches(const char* pattern, const char* text) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || *pattern == *text) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}
}  // namespace

// 0 when the text matches the pattern ("*" any run of characters, "?" one
// character, letter case counts); otherwise the sign str_compare gives for
// the pattern and the text.
int16_t str_match(const char* pattern, const char* text) {
  if (!pattern) pattern = "";
  if (!text) text = "";
  if (matches(pattern, text)) return 0;
  const int16_t sign = str_compare(pattern, text);
  return sign ? sign : 1;
}

// Copies piece n (1-based) of the text split at `separator` into `target`,
// at most `max` characters (0xFFFF: no limit); a piece the text lacks is
// empty. The text ends at NUL or the element mark.
char* str_get_piece(const char* text, uint16_t n, uint8_t separator, char* target, uint16_t max) {
  if (!target) return target;
  target[0] = '\0';
  if (!text || n == 0) return target;
  const size_t len = copy_length(text);
  size_t start = 0;
  for (uint16_t piece = 1; piece < n; ++piece) {
    const void* next = std::memchr(text + start, separator, len - start);
    if (!next) return target;
    start = static_cast<const char*>(next) - text + 1;
  }
  const void* end = std::memchr(text + start, separator, len - start);
  size_t count = (end ? static_cast<const char*>(end) - text : len) - start;
  if (max != kNoLimit && count > max) count = max;
  std::memmove(target, text + start, count);
  target[count] = '\0';
  return target;
}

// Replaces piece n (1-based) of the text split at `separator` by `value`;
// separators are added when the text has fewer pieces. The result is cut at
// `max` characters (0xFFFF: no limit), so at most max + 1 bytes are written.
char* str_set_piece(char* text, uint16_t n, uint8_t separator, const char* value, uint16_t max) {
  if (!text || n == 0) return text;
  std::string s(text);
  const char sep = static_cast<char>(separator);
  size_t start = 0;
  for (uint16_t piece = 1; piece < n; ++piece) {
    const size_t next = s.find(sep, start);
    if (next == std::string::npos) {
      s.append(n - piece, sep);
      start = s.size();
      break;
    }
    start = next + 1;
  }
  size_t end = s.find(sep, start);
  if (end == std::string::npos) end = s.size();
  s.replace(start, end - start, value ? std::string(value, copy_length(value)) : std::string());
  if (max != kNoLimit && s.size() > max) s.resize(max);
  std::memcpy(text, s.c_str(), s.size() + 1);
  return text;
}

// Removes every run of digits together with the blanks right before it:
// "MAR 2025-MAY 2025" becomes "MAR-MAY".
char* str_drop_digits(char* text) {
  if (!text) return text;
  size_t out = 0;
  for (size_t i = 0; text[i]; ++i) {
    if (is_digit(text[i])) {
      while (out && text[out - 1] == ' ') --out;
      continue;
    }
    text[out++] = text[i];
  }
  text[out] = '\0';
  return text;
}

// A word with its first letter in capitals and the others small: "CRATE"
// and "crate" become "Crate".
char* str_pack_word(char* text) {
  if (!text) return text;
  for (size_t i = 0; text[i]; ++i) {
    const char c = text[i];
    if (i == 0)
      text[i] = upper(c);
    else if (c >= 'A' && c <= 'Z')
      text[i] = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace string
