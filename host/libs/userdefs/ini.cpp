/*
 * Reads and edits settings text held in memory and touches no file itself. `split` cuts the text
 * into byte ranges, `parse` classifies one range, and `walk` hands the key lines of one section to
 * `find` and `for_each`. `put` scans for itself because it needs line positions, then splices the
 * new line into a copy of the text. No state is kept between calls.
 */
#include "ini.h"

#include <vector>
#include <userdefs/datafiles.h>

namespace userdefs::ini {
namespace {

// Offsets into the very string given to `split`. "ab\r\ncd" gives {0,2,4} and {4,6,6}; `next`
// equal to `end` marks a line without a line end.
struct Line {
  size_t begin, end;  // the line's bytes, its end of line excluded
  size_t next;        // where the next line starts
};

std::vector<Line> split(const std::string& text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t stop = nl == std::string::npos ? text.size() : nl;
    size_t end = stop;
    // The `end > pos` test keeps an empty line from looking at a byte before its own start.
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back({pos, end, nl == std::string::npos ? text.size() : nl + 1});
    pos = lines.back().next;
  }
  return lines;
}

// Blank runs taken as one blank, ends trimmed.
std::string squeeze(const std::string& s) {
  std::string out;
  bool blank = false;
  for (char c : trim(s)) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    // A blank is written only once a further character follows, so a run of any length gives one.
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

enum class Kind { Other, Section, Key };

struct Parsed {
  Kind kind = Kind::Other;
  std::string name;   // section name or key
  std::string value;  // key's value
};

// The '[' test comes before the search for '=', so "[A]=B" is a section header. A '[' without ']'
// is neither section nor key.
Parsed parse(const std::string& text, const Line& l) {
  Parsed p;
  std::string s = trim(text.substr(l.begin, l.end - l.begin));
  if (s.empty() || s[0] == ';' || s[0] == '#') return p;
  if (s[0] == '[') {
    size_t close = s.find(']');
    if (close == std::string::npos) return p;
    p.kind = Kind::Section;
    p.name = squeeze(s.substr(1, close - 1));
    return p;
  }
  // The first '=' divides the line: "A=B=C" is key "A" with value "B=C".
  size_t eq = s.find('=');
  if (eq == std::string::npos) return p;
  p.kind = Kind::Key;
  p.name = trim(s.substr(0, eq));
  p.value = trim(s.substr(eq + 1));
  return p;
}

// Walks the key lines of the first section named `section`.
template <class F>
void walk(const std::string& text, const std::string& section, F f) {
  const std::string wanted = squeeze(section);
  bool inside = false, seen = false;
  for (const Line& l : split(text)) {
    Parsed p = parse(text, l);
    if (p.kind == Kind::Section) {
      // The next header of any name ends the walk, so a second section of the same name is not
      // read.
      if (inside) return;
      inside = !seen && same_nocase(p.name, wanted);
      seen = seen || inside;
    } else if (inside && p.kind == Kind::Key) {
      if (!f(p, l)) return;
    }
  }
}

}  // namespace

// `value` is left untouched when the key is not found.
bool find(const std::string& text, const std::string& section, const std::string& key,
          std::string& value) {
  bool found = false;
  const std::string k = trim(key);
  walk(text, section, [&](const Parsed& p, const Line&) {
    if (!same_nocase(p.name, k)) return true;
    value = p.value;
    found = true;
    return false;
  });
  return found;
}

// A repeated key is passed on once per line, unlike in `find`, which stops at the first.
void for_each(const std::string& text, const std::string& section,
              const std::function<void(const std::string&, const std::string&)>& each) {
  walk(text, section, [&](const Parsed& p, const Line&) {
    each(p.name, p.value);
    return true;
  });
}

std::string put(const std::string& text, const std::string& section, const std::string& key,
                const std::string& value) {
  const std::string k = trim(key), v = trim(value), wanted = squeeze(section);
  const std::vector<Line> lines = split(text);
  // New lines end as the line they follow does.
  auto eol_of = [&](const Line& l) {
    // At the end of the text fewer than two bytes remain, the comparison fails and LF is chosen.
    return text.compare(l.end, 2, "\r\n") == 0 ? std::string("\r\n") : std::string("\n");
  };

  // The section's header line, its last non-comment line and the key's line.
  long header = -1, last = -1, at = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    Parsed p = parse(text, lines[i]);
    if (p.kind == Kind::Section) {
      if (header >= 0) break;
      // `last` starts at the header, so a section without lines gets its first key directly below
      // it.
      if (same_nocase(p.name, wanted)) header = last = static_cast<long>(i);
      continue;
    }
    if (header < 0) continue;
    std::string raw = trim(text.substr(lines[i].begin, lines[i].end - lines[i].begin));
    // Trailing empty lines and comments do not move `last`, so a new key goes above them.
    if (!raw.empty() && raw[0] != ';' && raw[0] != '#') last = static_cast<long>(i);
    if (p.kind == Kind::Key && at < 0 && same_nocase(p.name, k)) at = static_cast<long>(i);
  }

  if (at >= 0) {
    // Keep the key as the file spells it.
    const Line& l = lines[at];
    std::string old = text.substr(l.begin, l.end - l.begin);
    size_t eq = old.find('=');
    std::string spelled = trim(old.substr(0, eq));
    std::string indent = old.substr(0, old.find_first_not_of(" \t"));
    // The copy resumes at `l.end`, which keeps the old line end: "  Rate = 5" set to 7 becomes "
    // Rate=7".
    return text.substr(0, l.begin) + indent + spelled + "=" + v + text.substr(l.end);
  }
  if (header >= 0) {
    const Line& l = lines[last];
    const std::string eol = eol_of(l);
    std::string out = text.substr(0, l.next);
    if (l.next == l.end) out += eol;  // the last line had no line end
    out += k + "=" + v + eol;
    return out + text.substr(l.next);
  }
  const std::string eol = lines.empty() ? std::string("\n") : eol_of(lines.back());
  std::string out = text;
  if (!out.empty() && out.back() != '\n') out += eol;
  // An empty line sets the new section apart from earlier text; an empty text starts with the
  // header itself.
  if (!out.empty()) out += eol;
  return out + "[" + wanted + "]" + eol + k + "=" + v + eol;
}

// `put` does not check its input, so callers ask here first. A key starting with ';' would read
// back as a comment.
bool writable_key(const std::string& key) {
  std::string k = trim(key);
  if (k.empty() || k[0] == '[' || k[0] == ';' || k[0] == '#') return false;
  return k.find_first_of("=\r\n") == std::string::npos;
}

// '=' is allowed, since `parse` splits at the first one only.
bool writable_value(const std::string& value) {
  return value.find_first_of("\r\n") == std::string::npos;
}

}  // namespace userdefs::ini
