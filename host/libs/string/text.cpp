// Copies, concatenation, trimming, searching and in-place edits.
#include <cstdarg>
#include <cstring>
#include <string>

#include "string_exports.h"
#include "text_internal.h"

namespace string {
using namespace detail;

// The text up to NUL or the element mark 0xFF: the length a caller walking
// one element of a list needs.
uint32_t str_len(const char* text) { return static_cast<uint32_t>(copy_length(text)); }

namespace {
// Copies the first n bytes of source, cut at max (0xFFFF: no limit), and NUL.
char* copy_cut(const char* source, size_t n, char* target, uint16_t max) {
  if (!target) return target;
  if (max != kNoLimit && n > max) n = max;
  if (n) std::memmove(target, source, n);
  target[n] = '\0';
  return target;
}
}  // namespace

// Copies at most `max` characters (0xFFFF: no limit), stopping at NUL or
// 0xFF, and always ends the destination with NUL: at most max + 1 bytes are
// written. Overlapping areas are copied correctly.
char* str_copy_max(const char* source, char* target, uint16_t max) {
  return copy_cut(source, copy_length(source), target, max);
}

// Appends the texts (each up to NUL or 0xFF) until the null pointer, keeping
// the target within `max` characters (0xFFFF: no limit); a target already
// longer is cut at max. Nothing is written past target[max]. A negative
// maximum writes nothing.
char* str_concat(int32_t max, char* target, ...) {
  if (!target || max < 0) return target;
  const bool limited = static_cast<uint32_t>(max) != kNoLimit;
  const size_t cap = static_cast<size_t>(max);
  size_t len = full_length(target);
  if (limited && len > cap) len = cap;
  va_list ap;
  va_start(ap, target);
  for (const char* text = va_arg(ap, const char*); text; text = va_arg(ap, const char*)) {
    size_t n = copy_length(text);
    if (limited && n > cap - len) n = cap - len;
    if (n) std::memmove(target + len, text, n);
    len += n;
  }
  va_end(ap);
  target[len] = '\0';
  return target;
}

// Removes leading and trailing blanks (spaces) in place.
char* str_trim(char* text) {
  if (!text) return text;
  size_t len = full_length(text);
  size_t start = 0;
  while (start < len && text[start] == ' ') ++start;
  while (len > start && text[len - 1] == ' ') --len;
  if (start) std::memmove(text, text + start, len - start);
  text[len - start] = '\0';
  return text;
}

// Turns a to z into A to Z in place, up to NUL.
char* str_upper(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return text;
}

// Replaces every `from` with `to` in place; a `to` of 0 cuts the text at the
// first `from`. A `from` of 0 changes nothing (NUL ends the text).
char* str_replace_char(char* text, uint8_t from, uint8_t to) {
  if (!text || from == 0) return text;
  for (char* p = text; *p; ++p) {
    if (static_cast<uint8_t>(*p) != from) continue;
    *p = static_cast<char>(to);
    if (to == 0) break;
  }
  return text;
}

// Position of the last `ch` among the first `limit` characters (0: the whole
// text, up to NUL), 0 when absent.
uint32_t str_find_char_last(const char* text, uint8_t ch, uint32_t limit) {
  if (!text || ch == 0) return 0;
  uint32_t found = 0;
  for (uint32_t i = 0; text[i] && (limit == 0 || i < limit); ++i)
    if (static_cast<uint8_t>(text[i]) == ch) found = i + 1;
  return found;
}

// Position of the first occurrence of `part` in `text`, letters compared
// without case (a-z as A-Z), 0 when absent. An empty part is found at 1,
// so an empty search text matches every text.
uint32_t str_find_nocase(const char* text, const char* part) {
  if (!text) text = "";
  if (!part || !*part) return 1;
  for (uint32_t i = 0; text[i]; ++i) {
    uint32_t k = 0;
    while (part[k] && text[i + k] && upper(text[i + k]) == upper(part[k])) ++k;
    if (!part[k]) return i + 1;
  }
  return 0;
}

// Deletes `count` characters from position `pos` on (fewer when the text ends
// first). A position of 0 (not found) or past the end changes nothing.
char* str_delete(char* text, uint32_t pos, uint32_t count) {
  if (!text || pos == 0) return text;
  const size_t len = full_length(text);
  if (pos > len) return text;
  const size_t at = pos - 1;
  const size_t n = count < len - at ? count : len - at;
  std::memmove(text + at, text + at + n, len - at - n + 1);
  return text;
}

// Inserts `inserted` (up to NUL) before position `pos` of `text`; a position
// past the end appends. With a maximum (neither 0 nor 0xFFFF) the result is
// cut at max characters, so at most max + 1 bytes of the text are written. A
// position of 0 (not found) changes nothing.
char* str_insert(const char* inserted, char* text, uint32_t pos, uint16_t max) {
  if (!text || pos == 0) return text;
  const std::string ins(inserted ? inserted : "");  // the inserted text may lie inside `text`
  const size_t len = full_length(text);
  const size_t at = pos - 1 < len ? pos - 1 : len;
  std::string result(text, at);
  result += ins;
  result.append(text + at, len - at);
  if (max != 0 && max != kNoLimit && result.size() > max) result.resize(max);
  std::memcpy(text, result.c_str(), result.size() + 1);
  return text;
}

// Copies exactly `count` bytes, adding no NUL; overlapping areas are copied
// correctly in either direction.
char* str_copy_bytes(const char* source, char* target, uint32_t count) {
  if (source && target && count) std::memmove(target, source, count);
  return target;
}

// Length of a list text up to NUL, its element marks counted.
uint32_t str_len_list(const char* text) { return static_cast<uint32_t>(full_length(text)); }

// Copies a list text through its element marks up to NUL, at most `max`
// characters (0xFFFF: no limit), and ends the target with NUL.
char* str_copy_list(const char* source, char* target, uint16_t max) {
  return copy_cut(source, full_length(source), target, max);
}

// Sets `count` bytes to zero.
char* str_clear(char* buffer, uint16_t count) {
  if (buffer && count) std::memset(buffer, 0, count);
  return buffer;
}

// Sets `count` bytes to zero (a 32-bit count).
char* str_clear_long(char* buffer, uint32_t count) {
  if (buffer && count) std::memset(buffer, 0, count);
  return buffer;
}

// Position of the first `ch` in the text (up to NUL), 0 when absent.
uint32_t str_find_char(const char* text, uint8_t ch) {
  if (!text || ch == 0) return 0;
  for (uint32_t i = 0; text[i]; ++i)
    if (static_cast<uint8_t>(text[i]) == ch) return i + 1;
  return 0;
}

}  // namespace string
