// The block IF: an IF line whose branches stand on the following lines
// between braces becomes plain jumps to generated labels.
#include <cctype>
#include <cstring>
#include <string>
#include "basic_internal.h"
#include "field_exports.h"

namespace basic {
namespace {

constexpr size_t npos = std::string::npos;



// The first `c` outside double quotes from `from`.
size_t find_outside(const std::string& s, char c, size_t from) {
  bool quoted = false;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    else if (!quoted && s[i] == c) return i;
  }
  return npos;
}

class Source {
 public:
  explicit Source(KTX_COMPILER* k) : k_(k) {}
  uint16_t count() const { return field::fld_count(k_->source, 1); }
  std::string get(uint16_t n) const { return element(k_, n); }
  void set(uint16_t n, const std::string& t) { field::fld_put(k_->source, 1, n, t.empty() ? " " : t.c_str()); }
  void insert_after(uint16_t n, const std::string& t) {
    if (n >= count()) set(uint16_t(count() + 1), t);
    else field::fld_add_after(k_->source, 1, n, t.c_str());
  }
  void insert_before(uint16_t n, const std::string& t) {
    if (n > count()) set(n, t);
    else field::fld_add_before(k_->source, 1, n, t.c_str());
  }
  // Markers, comments and label-only lines are passed over.
  bool passed_over(const std::string& e) const {
    const std::string t = trim_left(e);
    if (t.empty()) return true;
    if (t[0] == '!' || t.compare(0, 2, "//") == 0) return true;
    size_t i = 0;
    while (i < t.size() && is_name_char(uint8_t(t[i]), true)) ++i;
    return i > 0 && i < t.size() && t[i] == ':' && trim_left(t.substr(i + 1)).empty();
  }
  uint16_t next_content(uint16_t from) const {
    const uint16_t n = count();
    while (from <= n && passed_over(get(from))) ++from;
    return from;
  }

 private:
  KTX_COMPILER* k_;
};

// One part of a block IF: where its opening brace and its closing brace are.
struct Part {
  uint16_t first = 0;  // element of the part's first line (or of its "{")
  size_t open = npos;  // position of "{" in `first`
  uint16_t last = 0;   // element of the closing "}" (or the one-line part)
  size_t close = npos;
  bool missing = false;  // "{" without its "}"
};

// The part that begins at element `el` from position `pos`: its text there,
// or the next line when that is blank.
Part find_part(const Source& src, uint16_t el, size_t pos) {
  Part p;
  std::string t = src.get(el);
  if (el > src.count() || trim_left(t.substr(std::min(pos, t.size()))).empty()) {
    el = src.next_content(uint16_t(el + 1));
    pos = 0;
    t = src.get(el);
  }
  p.first = p.last = el;
  if (el > src.count()) return p;
  p.open = find_outside(t, '{', pos);
  if (p.open == npos) return p;
  int depth = 1;
  uint16_t e = el;
  size_t i = p.open + 1;
  for (; e <= src.count(); ++e, i = 0) {
    const std::string s = src.get(e);
    bool quoted = false;
    for (; i < s.size(); ++i) {
      if (s[i] == '"') quoted = !quoted;
      if (quoted) continue;
      if (s[i] == '{') ++depth;
      if (s[i] == '}' && --depth == 0) {
        p.last = e;
        p.close = i;
        return p;
      }
    }
  }
  p.missing = true;
  p.last = src.count();
  return p;
}

// The "{" that ends an IF line ("IF N > 5 {"), the line's only one; npos
// when there is none. The line loop moves it to a line of its own when it
// compiles the IF, after the enclosing rewrite has looked at it.
size_t head_brace(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && blank(line[end - 1])) --end;
  if (end == 0 || line[end - 1] != '{' || line.find('{') != end - 1) return npos;
  return end - 1;
}

// The element after a part of an ELSE IF (its own branch and ELSE parts),
// all left to its own rewrite. Its branch begins at its head's "{" or on the
// next line that is not a marker, comment or label, as a first branch does:
// every earlier branch jumps to the label placed after it, so a branch cut
// short here would run on into the ELSE IF's branch.
uint16_t after_else_if(const Source& src, uint16_t el) {
  const size_t brace = head_brace(src.get(el));
  const Part branch = brace != npos ? find_part(src, el, brace) : find_part(src, src.next_content(uint16_t(el + 1)), 0);
  uint16_t after = uint16_t(branch.last + 1);
  for (;;) {
    const uint16_t e = src.next_content(after);
    const std::string t = trim_left(src.get(e));
    if (e > src.count() || !starts_nocase(t, "ELSE")) return after;
    const std::string rest = trim_left(t.substr(4));
    if (starts_nocase(rest, "IF ")) {
      after = after_else_if(src, e);
      continue;
    }
    const size_t offset = src.get(e).size() - rest.size();
    after = uint16_t(find_part(src, e, offset).last + 1);
  }
}

}  // namespace

void rewrite_block_if(KTX_COMPILER* k, PWS* p, uint16_t el) {
  COMPILE_STATE& s = *k->state;
  s.line_is_if = 0;
  const std::string n = std::to_string(++s.block_if_count);
  s.pc = s.line_pc;
  s.last_line_word = 0;
  s.if_pending = 0;
  Source src(k);
  src.set(el, src.get(el) + " GOTO if__" + n);
  src.insert_after(el, "GOTO else__" + n);
  src.insert_after(uint16_t(el + 1), "if__" + n + ":");
  const uint16_t else_jump = uint16_t(el + 1);

  // The first branch: its braces go, and a jump to the end follows it.
  uint16_t jump_el;
  Part first = find_part(src, src.next_content(uint16_t(el + 3)), 0);
  if (first.first > src.count()) {
    jump_el = uint16_t(src.count() + 1);
    src.set(jump_el, "GOTO endif__" + n);
  } else if (first.open == npos) {
    src.insert_after(first.first, "GOTO endif__" + n);
    jump_el = uint16_t(first.first + 1);
  } else {
    std::string t = src.get(first.first);
    t.erase(first.open, 1);
    src.set(first.first, t);
    if (first.missing) {
      report(k, "\r\n{Missing closing '}'}");
      jump_el = uint16_t(src.count() + 1);
      src.set(jump_el, "GOTO endif__" + n);
    } else {
      std::string c = src.get(first.last);
      if (first.last == first.first && first.close > first.open) --first.close;
      const std::string before = c.substr(0, first.close), after = c.substr(first.close + 1);
      if (trim_left(before).empty()) {
        src.set(first.last, after);
        src.insert_before(first.last, "GOTO endif__" + n);
        jump_el = first.last;
      } else {
        src.set(first.last, before);
        src.insert_after(first.last, "GOTO endif__" + n);
        src.insert_after(uint16_t(first.last + 1), after);
        jump_el = uint16_t(first.last + 1);
      }
    }
  }

  // An ELSE part: labelled; ELSE IF is a block IF of its own.
  uint16_t after = uint16_t(jump_el + 1);
  bool any_else = false;
  const uint16_t e = src.next_content(after);
  const std::string t = trim_left(src.get(e));
  if (e <= src.count() && starts_nocase(t, "ELSE")) {
    any_else = true;
    const std::string rest = t.substr(4);
    const std::string label = "else__" + n + ": ";
    src.set(e, label + rest);
    if (starts_nocase(trim_left(rest), "IF ")) {
      after = after_else_if(src, e);
    } else {
      Part part = find_part(src, e, label.size());
      if (part.open != npos) {
        std::string o = src.get(part.first);
        o.erase(part.open, 1);
        src.set(part.first, o);
        if (part.missing) {
          report(k, "\r\n{Missing closing '}'}");
        } else {
          std::string c = src.get(part.last);
          if (part.last == part.first && part.close > part.open) --part.close;
          c.erase(part.close, 1);
          src.set(part.last, c);
        }
      }
      after = uint16_t(part.last + 1);
    }
  }
  src.insert_before(after, "endif__" + n + ":");
  if (!any_else) {
    src.set(else_jump, "GOTO endif__" + n);
    if (after == jump_el + 1) src.set(jump_el, " ");
  }
  p->compile_line = field::fld_get(k->source, 1, el);
}

}  // namespace basic
