// The block IF: an IF line whose branches stand on the following lines
// between braces becomes plain jumps to generated labels.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>
#include "basic_internal.h"
#include "field_exports.h"

namespace basic {
namespace {

constexpr size_t npos = std::string::npos;

// `s` without its leading blanks and tabs.
std::string_view without_blanks(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

// The first `c` outside double quotes from `from`.
size_t find_outside(std::string_view s, char c, size_t from) {
  bool quoted = false;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    else if (!quoted && s[i] == c) return i;
  }
  return npos;
}

// The source's elements while a block IF is rewritten, from the IF line
// on: the field library reads and rewrites a whole field for every element
// it is asked for, so the field's text is read in place, the elements the
// rewrite reaches are split off as it goes (it only reads forward from the
// IF line), and `store` writes the field back once: the untouched text
// before and after them as it was. Nothing changes the record before then.
class Source {
 public:
  // `at` is where element `first` begins in the record, when known.
  Source(KTX_COMPILER* k, uint16_t first, const char* at) : k_(k) {
    const char* p = k->source ? field::fld_get(k->source, 1, 0) : nullptr;
    raw_ = p ? p : "";
    first_ = first ? first : 1;
    if (p && at >= p && at <= p + raw_.size()) {
      next_ = size_t(at - p);
    } else {
      for (uint32_t n = 1; n < first_ && next_ < raw_.size(); ++n) next_ = end_of(next_) + 1;
    }
    next_ = std::min(next_, raw_.size());
    head_ = next_;
  }
  // Whether element n is there; the elements up to it are split off.
  bool has(uint32_t n) {
    if (n < first_) return n >= 1;
    reach(n);
    return n - first_ < el_.size();
  }
  uint16_t count() {
    reach(UINT32_MAX);
    return uint16_t(std::min<size_t>(first_ - 1 + el_.size(), 0xFFFF));
  }
  // Valid until the source is stored.
  std::string_view get(uint16_t n) { return n >= first_ && has(n) ? el_[n - first_] : std::string_view(); }
  // Element n; one past the count first fills the gap with empty elements.
  void set(uint16_t n, const std::string& t) {
    if (n < first_) return;
    if (!has(n)) el_.resize(n - first_ + 1);
    el_[n - first_] = own(t.empty() ? " " : t);
  }
  void insert_after(uint16_t n, const std::string& t) {
    if (!has(uint32_t(n) + 1)) set(uint16_t(count() + 1), t);
    else if (uint32_t(n) + 1 >= first_) insert_at(uint32_t(n) + 1, t);
  }
  void insert_before(uint16_t n, const std::string& t) {
    if (!has(n)) set(n, t);
    else if (n >= first_) insert_at(n, t);
  }
  // Writes the field back; the IF line's element begins where it did.
  const char* store() const {
    std::string text(raw_.substr(0, head_));
    for (size_t i = 0; i < el_.size(); ++i) {
      if (i) text += kMark;
      text += el_[i];
    }
    if (next_ < raw_.size()) {
      if (!el_.empty()) text += kMark;
      text.append(raw_.substr(next_));
    } else if (!el_.empty() && el_.back().empty()) {
      text += kMark;
    }
    field::fld_put(k_->source, 1, 0, text.c_str());
    const char* p = field::fld_get(k_->source, 1, 0);
    return p && std::strlen(p) >= head_ ? p + head_ : nullptr;
  }
  // Markers, comments and label-only lines are passed over.
  static bool passed_over(std::string_view e) {
    const std::string_view t = without_blanks(e);
    if (t.empty()) return true;
    if (t[0] == '!' || t.substr(0, 2) == "//") return true;
    size_t i = 0;
    while (i < t.size() && is_name_char(uint8_t(t[i]), true)) ++i;
    return i > 0 && i < t.size() && t[i] == ':' && without_blanks(t.substr(i + 1)).empty();
  }
  uint16_t next_content(uint16_t from) {
    while (has(from) && passed_over(get(from))) ++from;
    return from;
  }

 private:
  static constexpr char kMark = char(0xFF);
  size_t end_of(size_t at) const {
    const size_t mark = raw_.find(kMark, at);
    return mark == std::string::npos ? raw_.size() : mark;
  }
  // Splits off the elements up to n (those the text still holds).
  void reach(uint32_t n) {
    while (first_ + el_.size() <= n && next_ < raw_.size()) {
      const size_t end = end_of(next_);
      el_.emplace_back(raw_.substr(next_, end - next_));
      next_ = end + 1;  // past the mark, or past the end
    }
  }
  void insert_at(uint32_t n, const std::string& t) {
    reach(n);
    el_.insert(el_.begin() + (n - first_), own(t));
  }
  // A changed or new element's text, kept where it does not move.
  std::string_view own(const std::string& t) {
    owned_.push_back(t);
    return owned_.back();
  }
  KTX_COMPILER* k_;
  std::string_view raw_;  // the field's text in the record
  uint32_t first_ = 1;  // the first element split off
  size_t head_ = 0;  // bytes of raw_ before it
  size_t next_ = 0;  // where the elements not yet split off begin
  std::vector<std::string_view> el_;  // the elements from first_ on, in raw_ or owned_
  std::deque<std::string> owned_;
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
Part find_part(Source& src, uint16_t el, size_t pos) {
  Part p;
  std::string_view t = src.get(el);
  if (!src.has(el) || without_blanks(t.substr(std::min(pos, t.size()))).empty()) {
    el = src.next_content(uint16_t(el + 1));
    pos = 0;
    t = src.get(el);
  }
  p.first = p.last = el;
  if (!src.has(el)) return p;
  p.open = find_outside(t, '{', pos);
  if (p.open == npos) return p;
  int depth = 1;
  uint16_t e = el;
  size_t i = p.open + 1;
  for (; src.has(e); ++e, i = 0) {
    const std::string_view s = src.get(e);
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
size_t head_brace(std::string_view line) {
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
// A chain of ELSE IFs is walked in a loop, not by recursion: a chain may
// be as long as the source.
uint16_t after_else_if(Source& src, uint16_t el) {
  for (;;) {
    const size_t brace = head_brace(src.get(el));
    const Part branch = brace != npos ? find_part(src, el, brace) : find_part(src, src.next_content(uint16_t(el + 1)), 0);
    uint16_t after = uint16_t(branch.last + 1);
    for (;;) {
      const uint16_t e = src.next_content(after);
      const std::string t = trim_left(std::string(src.get(e)));
      if (!src.has(e) || !starts_nocase(t, "ELSE")) return after;
      const std::string rest = trim_left(t.substr(4));
      if (starts_nocase(rest, "IF ")) {
        el = e;  // the next ELSE IF of the chain
        break;
      }
      const size_t offset = src.get(e).size() - rest.size();
      after = uint16_t(find_part(src, e, offset).last + 1);
    }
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
  Source src(k, el, p->compile_line);
  src.set(el, std::string(src.get(el)) + " GOTO if__" + n);
  src.insert_after(el, "GOTO else__" + n);
  src.insert_after(uint16_t(el + 1), "if__" + n + ":");
  const uint16_t else_jump = uint16_t(el + 1);

  // The first branch: its braces go, and a jump to the end follows it.
  uint16_t jump_el;
  Part first = find_part(src, src.next_content(uint16_t(el + 3)), 0);
  if (!src.has(first.first)) {
    jump_el = uint16_t(src.count() + 1);
    src.set(jump_el, "GOTO endif__" + n);
  } else if (first.open == npos) {
    src.insert_after(first.first, "GOTO endif__" + n);
    jump_el = uint16_t(first.first + 1);
  } else {
    std::string t(src.get(first.first));
    t.erase(first.open, 1);
    src.set(first.first, t);
    if (first.missing) {
      report(k, "\r\n{Missing closing '}'}");
      jump_el = uint16_t(src.count() + 1);
      src.set(jump_el, "GOTO endif__" + n);
    } else {
      std::string c(src.get(first.last));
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
  const std::string t = trim_left(std::string(src.get(e)));
  if (src.has(e) && starts_nocase(t, "ELSE")) {
    any_else = true;
    const std::string rest = t.substr(4);
    const std::string label = "else__" + n + ": ";
    src.set(e, label + rest);
    if (starts_nocase(trim_left(rest), "IF ")) {
      after = after_else_if(src, e);
    } else {
      Part part = find_part(src, e, label.size());
      if (part.open != npos) {
        std::string o(src.get(part.first));
        o.erase(part.open, 1);
        src.set(part.first, o);
        if (part.missing) {
          report(k, "\r\n{Missing closing '}'}");
        } else {
          std::string c(src.get(part.last));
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
  const char* line = src.store();
  p->compile_line = line ? const_cast<char*>(line) : field::fld_get(k->source, 1, el);
}

}  // namespace basic
