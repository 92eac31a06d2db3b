// Comma lists of keywords ("CRT,HIQ,NOX"). A list ends at NUL or at the
// element mark 0xFF, so a list inside a field element can be tested in
// place. Items are compared exactly (case as written) after blanks around
// them are removed; empty items never match. Add and remove write the list
// back ended by NUL, so they need a list buffer of its own.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "string_exports.h"
#include "text_internal.h"

namespace string {
using namespace detail;

namespace {
struct Item {
  std::string_view raw;      // as written between the commas
  std::string_view trimmed;  // without the blanks around it
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::vector<Item> split(const char* list) {
  std::vector<Item> items;
  const std::string_view text(list ? list : "", copy_length(list));
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view raw =
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    items.push_back(Item{raw, trim(raw)});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

bool holds(const std::vector<Item>& items, std::string_view word) {
  if (word.empty()) return false;
  for (const Item& it : items)
    if (it.trimmed == word) return true;
  return false;
}

// The single keyword an add or remove works on: trimmed, not empty, and
// holding no comma (it could not be one item of the list).
bool keyword(const char* item, std::string_view* out) {
  *out = trim(std::string_view(item ? item : "", copy_length(item)));
  return !out->empty() && out->find(',') == std::string_view::npos;
}
}  // namespace

// Non-zero when any item of the comma list `items` is an item of `list`.
int16_t str_list_has(const char* list, const char* items) {
  const std::vector<Item> have = split(list);
  for (const Item& want : split(items))
    if (holds(have, want.trimmed)) return 1;
  return 0;
}

// Adds the keyword at the end (after a comma unless the list is empty) when
// the list does not hold it yet and the result fits in `max` characters
// (0xFFFF: no limit). Non-zero when the list changed; a keyword that does
// not fit leaves the list as it was and gives 0.
int16_t str_list_add(char* list, const char* item, uint16_t max) {
  std::string_view word;
  if (!list || !keyword(item, &word)) return 0;
  if (holds(split(list), word)) return 0;
  const size_t len = copy_length(list);
  const size_t grown = len + (len ? 1 : 0) + word.size();
  if (max != kNoLimit && grown > max) return 0;
  std::string tail;
  if (len) tail += ',';
  tail += word;
  std::memcpy(list + len, tail.c_str(), tail.size() + 1);
  return 1;
}

// Removes every item equal to the keyword; the other items keep their order
// and their text. Non-zero when the list changed.
int16_t str_list_remove(char* list, const char* item) {
  std::string_view word;
  if (!list || !keyword(item, &word)) return 0;
  const std::vector<Item> items = split(list);
  std::string kept;
  bool removed = false, first = true;
  for (const Item& it : items) {
    if (it.trimmed == word) {
      removed = true;
      continue;
    }
    if (!first) kept += ',';
    kept += it.raw;
    first = false;
  }
  if (!removed) return 0;
  std::memcpy(list, kept.c_str(), kept.size() + 1);
  return 1;
}

// Finds the first item that begins with `prefix` (trimmed; an empty prefix
// takes the first non-empty item) and copies it, trimmed, into `out` (at most
// `max` characters, 0xFFFF: no limit; out may be null). Returns the item's
// 1-based number in the list, 0 when none matches (out is then emptied).
int16_t str_list_find_prefix(const char* list, const char* prefix, char* out, uint16_t max) {
  const std::string_view want = trim(std::string_view(prefix ? prefix : "", copy_length(prefix)));
  const std::vector<Item> items = split(list);
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string_view w = items[i].trimmed;
    if (w.empty() || w.substr(0, want.size()) != want) continue;
    if (out) {
      const size_t n = max != kNoLimit && w.size() > max ? max : w.size();
      std::memmove(out, w.data(), n);
      out[n] = '\0';
    }
    return static_cast<int16_t>(i + 1 > 0x7FFF ? 0x7FFF : i + 1);
  }
  if (out) out[0] = '\0';
  return 0;
}

}  // namespace string
