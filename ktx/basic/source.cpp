// The source: preparing a file into logical lines, and the line loop with
// labels, LINE words and the block-IF rewrite.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>
#include "basic_exports.h"
#include "basic_internal.h"
#include "field_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "textfiles_exports.h"

namespace basic {
namespace {

// Turns BASIC source into a field of marked elements. Preparing a file strips comments, joins
// continued lines and writes two elements for each logical line: "!" with its first physical line
// number, then its text. A program handed over as text skips those steps and gets one element per
// line. Both routes leave the result in k->source and point p->compile_line at its first element,
// and element() hands out copies by number.
constexpr size_t kLabelsMax = 20000;
constexpr char kMark = char(0xFF);

std::string tabs_to_blanks(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\t' ? std::string(4, ' ') : std::string(1, c);
  return out;
}

// Position of the comment "!" of a line, npos when none.
size_t comment_at(const std::string& s) {
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted) {
      continue;
    } else if (c == '$') {
      // A "$" after a name character or digit belongs to the name (A$).
      if (i > 0 && is_name_char(uint8_t(s[i - 1]), true) && s[i - 1] != '$') continue;
      const size_t next = s.find('$', i + 1);
      if (next == std::string::npos) continue;
      // A constant such as $FIELD A OF B$ is jumped as a whole, so a "!" inside it starts no
      // comment. When the first OF stands behind the second "$", the jump is not made.
      const size_t of = upper(s).find(" OF ", i + 1);
      if (of != std::string::npos && of > next) continue;
      i = next;
    } else if (c == '!' && upper(s.substr(i + 1, 4)) != "BREA") {
      // Reached for a "!" outside quotes unless the next four letters are BREA in any case, so
      // !BREAK stays part of the line.
      return i;
    }
  }
  return std::string::npos;
}

// A label line of the preparation: its text up to the colon, or "".
std::string label_of(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  if (i >= s.size() || std::isdigit(uint8_t(s[i]))) return "";
  const size_t start = i;
  while (i < s.size() && (std::isalnum(uint8_t(s[i])) || s[i] == '_')) ++i;
  if (i == start || i >= s.size() || s[i] != ':') return "";
  // The colon is kept: "  LOOP: A = 1" gives "LOOP:", which lets prepare_source string the labels
  // together with the colon as divider.
  return s.substr(start, std::min<size_t>(i + 1 - start, 159));
}

void add_debug_line(KTX_COMPILER* k, const std::string& line) {
  if (!k->options->sw_D || !k->debug_source) return;
  const uint16_t n = field::fld_count(k->debug_source, 1);
  field::fld_put(k->debug_source, 1, uint16_t(n + 1), tabs_to_blanks(line).c_str());
}

}  // namespace

void prepare_source(KTX_COMPILER* k, PWS* p, int32_t file) {
  const int32_t size = textfiles::seq_size(file);
  std::string work;
  work.reserve(size > 0 ? size_t(size) * 2 + 100 : 100);
  std::string labels = ":";
  std::vector<char> buf(kLineMax + 1);
  int32_t physical = 0;
  for (;;) {
    if (textfiles::seq_read_line(file, buf.data(), int32_t(kLineMax)) < 0) break;
    ++physical;
    const int32_t first = physical;
    std::string line(buf.data());
    add_debug_line(k, line);
    // Taken before continuation lines are joined, so only the first physical line of a logical
    // line can give a label.
    const std::string label = label_of(line);
    if (!label.empty()) {
      const size_t at = labels.find(label);
      if (at != std::string::npos && at > 0 && labels[at - 1] == ':') report(k, "\r\nDuplicate label: {" + label + "}");
      if (labels.size() + label.size() <= kLabelsMax) labels += label;
    }
    for (;;) {
      // The comment goes before the test for a continuation mark, so "A = 1 + & ! note" still
      // continues. Each round scans the joined line from its start, which keeps a quote opened on
      // one line in force on the next.
      const size_t bang = comment_at(line);
      if (bang != std::string::npos) line.resize(bang);
      size_t end = line.size();
      while (end > 0 && blank(line[end - 1])) --end;
      if (end == 0 || (line[end - 1] != '&' && line[end - 1] != '\\')) break;
      if (textfiles::seq_read_line(file, buf.data(), int32_t(kLineMax)) < 0) {
        line.resize(end - 1);
        break;
      }
      ++physical;
      std::string next(buf.data());
      add_debug_line(k, next);
      if (!next.empty() && next[0] == '{') {
        const size_t close = next.find('}');
        if (close != std::string::npos) next.erase(0, close + 1);
      }
      line = line.substr(0, end - 1) + next;
      if (line.size() > kLineMax) line.resize(kLineMax);
    }
    // A 0xFF left in the text would end the element early and shift the later ones, breaking the
    // pairs of number and text.
    for (char& c : line)
      if (c == kMark || uint8_t(c) == 0xFE) c = ' ';
    work += '!';
    work += std::to_string(first);
    work += kMark;
    work += line;
    work += kMark;
  }
  work += " ";
  if (!k->source) k->source = record::rec_new_buffer();
  field::fld_put(k->source, 1, 0, work.c_str());
  p->compile_line = field::fld_get(k->source, 1, 1);
}

void store_text_source(KTX_COMPILER* k, PWS* p, const char* text) {
  // Freeing the old buffer leaves compile_line pointing at nothing valid until it is set again at
  // the end.
  if (k->source) nucleus::fremod(k->source);
  k->source = record::rec_new_buffer();
  // Lines end at a line mark or a line feed; each becomes an element.
  std::string t;
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c == '\r') continue;
    t += (*c == '\n' || uint8_t(*c) == 0xFE) ? kMark : *c;
  }
  field::fld_put(k->source, 1, 0, t.c_str());
  p->compile_line = field::fld_get(k->source, 1, 1);
}

std::string element(KTX_COMPILER* k, uint16_t n) {
  const char* e = k->source ? field::fld_get(k->source, 1, n) : nullptr;
  if (!e) return "";
  // The pointer from fld_get runs on into the elements behind, so the copy must stop at the mark.
  const char* end = e;
  while (*end && *end != kMark) ++end;
  return std::string(e, size_t(end - e));
}

}  // namespace basic
