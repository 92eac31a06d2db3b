// Comma-separated fields. A field that begins with a double quote runs to
// the lone quote that closes it: "" inside stands for one quote, and commas,
// CR and LF inside are part of the field; characters between the closing
// quote and the next comma are kept. An unclosed quoted field runs to the
// end. Any other field runs to the next comma. A line end (LF or CR LF) at
// the end of the text belongs to no field. csv_parse_multi takes fields
// while text is left, so a comma that ends the text adds no field.
#include <cstring>
#include <string>
#include <string_view>
#include "internal.h"

namespace ledgerkit {
namespace {

struct Field {
  std::string text;
  size_t next = 0;     // where the following field starts
  bool more = false;   // a comma ended this field
};

std::string_view without_line_end(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

// The field at `at` of a text already cut at its line end.
Field take(std::string_view s, size_t at) {
  Field f;
  size_t i = at;
  if (i < s.size() && s[i] == '"') {
    for (++i; i < s.size(); ++i) {
      if (s[i] != '"') {
        f.text += s[i];
      } else if (i + 1 < s.size() && s[i + 1] == '"') {
        f.text += '"';
        ++i;
      } else {
        ++i;
        break;
      }
    }
  }
  const size_t comma = std::min(s.find(',', i), s.size());
  f.text += s.substr(std::min(i, s.size()), comma - std::min(i, s.size()));
  f.more = comma < s.size();
  f.next = f.more ? comma + 1 : s.size();
  return f;
}


}  // namespace

char* csv_parse(const char* text, char* field, char* rest) {
  const std::string whole(rules::element_text(text));
  const std::string_view s = without_line_end(whole);
  const Field f = take(s, 0);
  put(field, f.text);
  put(rest, f.more ? std::string_view(whole).substr(f.next) : std::string_view());
  return field;
}

uint16_t csv_parse_multi(const char* text, char* fields, uint16_t n, uint16_t w) {
  const std::string whole(rules::element_text(text));
  const std::string_view s = without_line_end(whole);
  uint16_t taken = 0;
  // A comma that ends the text leaves nothing to take: it adds no field.
  for (size_t at = 0; taken < n && at < s.size();) {
    const Field f = take(s, at);
    if (fields && w) put(fields + size_t(taken) * w, std::string_view(f.text).substr(0, w - 1u));
    ++taken;
    if (!f.more) break;
    at = f.next;
  }
  if (taken == n) return n;
  if (fields && w)
    for (uint16_t i = taken; i < n; ++i) fields[size_t(i) * w] = '\0';
  return 0;
}

}  // namespace ledgerkit
