// The line loop: one element of the prepared source at a time, labels, LINE
// words, the _LINE_NUMBER assignment, and the block-IF rewrite.
#include <cctype>
#include <cstring>
#include <string>
#include <ktx/program.h>
#include "basic_exports.h"
#include <zan/keys.h>
#include <zan/messages.h>
#include "basic_internal.h"
#include "error_exports.h"
#include "field_exports.h"
#include "keyin_exports.h"
#include "nucleus_exports.h"
#include "string_exports.h"

namespace basic {
namespace {


// Blanks of a statement line; false for a quote without its partner.
bool squeeze(std::string& line) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      out += c;
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      out += c;
    } else if (blank(c)) {
      if (out.empty() || out.back() != ' ') out += ' ';
    } else if (c == '$') {
      out += c;
      size_t j = i + 1;
      while (j < line.size() && blank(line[j])) ++j;
      std::string word = line.substr(j, 10);
      while (!word.empty() && blank(word.back())) word.pop_back();
      if (word.rfind("PROMPT ", 0) == 0) {
        out += line.substr(i + 1, 10);
        i += std::min<size_t>(10, line.size() - i - 1);
      }
    } else {
      out += c;
    }
  }
  if (quoted) return false;
  if (!out.empty() && out.back() == ' ') out.pop_back();
  // Blanks beside opening brackets, except after a leading IF, OR and AND.
  std::string result;
  quoted = false;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (c == '"') quoted = !quoted;
    if (!quoted && c == ' ') {
      const bool kept = (i == 2 && (out.compare(0, 2, "IF") == 0 || out.compare(0, 2, "if") == 0)) ||
                        (i >= 3 && (out.compare(i - 3, 3, " OR") == 0 || out.compare(i - 3, 3, " or") == 0)) ||
                        (i >= 4 && (out.compare(i - 4, 4, " AND") == 0 || out.compare(i - 4, 4, " and") == 0));
      const bool before = i + 1 < out.size() && (out[i + 1] == '(' || out[i + 1] == '[');
      const bool after = !result.empty() && (result.back() == '(' || result.back() == '[');
      if (!kept && (before || after)) continue;
    }
    result += c;
  }
  line = result;
  return true;
}

// Label definition: the label's entry gets the position of the next word.
void define_label(KTX_COMPILER* k, const std::string& name) {
  COMPILE_STATE& s = *k->state;
  LABEL_ENTRY* l = labels(k);
  int32_t found = 0;
  for (int32_t i = 1; i <= s.label_count; ++i)
    if (std::strncmp(l[i].name, name.c_str(), sizeof l[i].name) == 0) {
      found = i;
      break;
    }
  if (!found) {
    if (s.label_count + 1 > k->options->label_capacity) vspaceerr(3);
    if (s.label_count + 1 > k->options->label_capacity + 9) return;
    l = labels(k);
    found = ++s.label_count;
    std::memset(l[found].name, 0, sizeof l[found].name);
    std::memcpy(l[found].name, name.data(), std::min<size_t>(name.size(), 32));
  }
  l[found].position = s.pc + 1;
}

// What a line may change besides its own words, taken when it begins (after
// its label is defined), so that a line with an error is taken back whole: a
// line with an error compiles to nothing, and no jump of it is filled in by
// pass 2 or lands in another line.
struct LineStart {
  int32_t pc, last_line_word, label_count, labelref_count;
  uint16_t if_pending, page_given, page_length, body_length, page_width;
  char header[34], footer[34], finish[34], screen[34];
};

LineStart line_start(const KTX_COMPILER* k) {
  const COMPILE_STATE& s = *k->state;
  const COMPILE_OPTIONS& o = *k->options;
  LineStart at{s.pc, s.last_line_word, s.label_count, s.labelref_count, s.if_pending,
               s.page_given, s.page_length, s.body_length, s.page_width, {}, {}, {}, {}};
  std::memcpy(at.header, o.header_label, sizeof at.header);
  std::memcpy(at.footer, o.footer_label, sizeof at.footer);
  std::memcpy(at.finish, o.finish_label, sizeof at.finish);
  std::memcpy(at.screen, o.screen_label, sizeof at.screen);
  return at;
}

void take_back(KTX_COMPILER* k, const LineStart& at) {
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  // Open in-line entries point into the words taken back: dropped, not closed.
  for (int i = 0; i <= s.open_last && i < ktx::kOpenEntries; ++i) o.open_kind[i] = 0;
  s.open_last = -1;
  s.depth = 0;
  s.pc = at.pc;
  s.last_line_word = at.last_line_word;
  s.labelref_count = at.labelref_count;
  LABEL_ENTRY* l = labels(k);
  for (int32_t i = at.label_count + 1; i <= s.label_count; ++i) {
    std::memset(l[i].name, 0, sizeof l[i].name);
    l[i].position = -1;
  }
  s.label_count = at.label_count;
  // Every label defined before the line stands at or before its first word;
  // one past it was defined by the line (a loop's end) and is undefined again.
  for (int32_t i = 1; i <= s.label_count; ++i)
    if (l[i].position > at.pc + 1) l[i].position = -1;
  s.if_pending = at.if_pending;
  s.page_given = at.page_given;
  s.page_length = at.page_length;
  s.body_length = at.body_length;
  s.page_width = at.page_width;
  std::memcpy(o.header_label, at.header, sizeof at.header);
  std::memcpy(o.footer_label, at.footer, sizeof at.footer);
  std::memcpy(o.finish_label, at.finish, sizeof at.finish);
  std::memcpy(o.screen_label, at.screen, sizeof at.screen);
}

// The elements of the source in order. The field library finds element n
// by reading the field from its start, so the walk goes on from where the
// last element ended; once the source has changed (a block IF rewritten),
// the element is found again by its number.
class Walk {
 public:
  explicit Walk(KTX_COMPILER* k) : k_(k) {}
  // Element n (from 1) inside the source record; null when there is none.
  const char* at(uint32_t n) {
    if (n > 0xFFFF) return nullptr;  // element numbers are 16-bit
    if (at_ && n == n_ + 1) {
      at_ = after(at_);
      n_ = at_ ? n : 0;
    } else if (!at_ || n != n_) {
      seek(n);
    }
    return at_;
  }
  void changed() { at_ = nullptr; }
  // The source has changed, and element n now begins at `at`.
  void resume(uint32_t n, const char* at) {
    at_ = at;
    n_ = at ? n : 0;
  }

 private:
  static constexpr char kMark = char(0xFF);
  // The element after the one at p; a mark just before the NUL only ends
  // the last element.
  static const char* after(const char* p) {
    const char* mark = std::strchr(p, kMark);
    return mark && mark[1] ? mark + 1 : nullptr;
  }
  void seek(uint32_t n) {
    at_ = nullptr;
    n_ = 0;
    const char* p = k_->source && n >= 1 && n <= 0xFFFF ? field::fld_get(k_->source, 1, 0) : nullptr;
    if (!p || !*p) return;
    for (uint32_t i = 1; i < n && p; ++i) p = after(p);
    if (!p) return;
    at_ = p;
    n_ = n;
  }
  KTX_COMPILER* k_;
  const char* at_ = nullptr;
  uint32_t n_ = 0;
};

std::string element_text(const char* e) {
  const char* end = e;
  while (*end && *end != char(0xFF)) ++end;
  return std::string(e, size_t(end - e));
}

// The name of an in-memory program, from its first lines.
void name_from_text(KTX_COMPILER* k, const std::string& line, uint32_t& hash_total) {
  COMPILE_OPTIONS& o = *k->options;
  const std::string up = upper(line);
  size_t at = up.find("PROGRAM:");
  size_t skip = 8;
  if (at == std::string::npos) {
    at = up.find("NAME:");
    skip = 5;
  }
  if (at != std::string::npos) {
    const std::string name = trim_left(line.substr(at + skip)).substr(0, 63);
    std::memset(o.program_name, 0, sizeof o.program_name);
    std::memcpy(o.program_name, name.data(), name.size());
    return;
  }
  if (k->state->line_count <= 3) hash_total += string::str_hash(line.c_str());
  if (k->state->line_count >= 4) std::snprintf(o.program_name, sizeof o.program_name, "%u", hash_total);
}

}  // namespace

bool compile_lines(KTX_COMPILER* k, PWS* p) {
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  uint32_t hash_total = 0;
  std::string previous;
  uint32_t rewritten = 0;  // the IF line rewritten last
  Walk walk(k);
  for (uint32_t index = 1;; ++index) {
    s.line_pc = s.pc;
    if (is_busy(k) && o.mode < 2) {
      // The line before had an error: show it before going on.
      set_busy(k, 0);
      // The log names the line of the source file, so that it can be found.
      const std::string numbered =
          s.source_line > 0 ? "Line " + std::to_string(s.source_line) + ": " + previous : previous;
      if (k->pane || test_hooks().pane) say(k, previous + "\r\n", numbered + "\r\n");
      else error::message(zan::MSG_IMPORTANT, (previous + "\r\n").c_str());
      if (!o.sw_S) wait_key(k, true);
    }
    if (k->quit) return false;
    const char* at = walk.at(index);
    if (!at) break;
    ++s.line_count;
    std::string line = element_text(at).substr(0, kLineMax);
    p->compile_line = const_cast<char*>(at);
    previous = line;
    if (!o.program_name[0]) name_from_text(k, line, hash_total);
    if (line.size() > 1 && line[0] == '!' && std::isdigit(uint8_t(line[1]))) s.source_line = std::atoi(line.c_str() + 1);
    if (o.sw_S || o.sw_P) say(k, line);
    if (o.sw_S && !trim_left(line).empty()) {
      const TestHooks& h = test_hooks();
      const uint16_t key = h.key ? h.key(h.ctx) : keyin::inp_get_key();
      if (key == zan::kEsc) {
        o.sw_S = 0;
        o.sw_P = 1;
      }
    }
    if (!line.empty() && line[0] == '{') {
      const size_t close = line.find('}');
      if (close != std::string::npos) line.erase(0, close + 1);
    }
    line = trim_left(line);
    const uint8_t first = line.empty() ? 0 : uint8_t(line[0]);
    if (first != '"' && first < 35) {
      if (line == "!break") nucleus::bpt(10);
      continue;
    }
    if (!squeeze(line)) {
      report(k, "\r\n{Missing ending quote}");
      continue;
    }
    // Label definition.
    const size_t colon = line.find(':');
    if (colon != std::string::npos && colon >= 1) {
      bool name = true;
      for (size_t i = 0; i < colon && name; ++i) name = is_name_char(uint8_t(line[i]), true);
      if (name) {
        define_label(k, line.substr(0, std::min<size_t>(colon, 32)));
        line = trim_left(line.substr(colon + 1));
        if (line.empty()) continue;
      }
    }
    s.last_operator_pc = 0;
    s.open_last = -1;
    s.depth = 0;
    s.line_scratch1 = 0;
    s.line_scratch2 = -1;
    // Any error reported while the line compiles sets `busy`; one set before
    // (by an earlier line, in a mode that shows no lines) is set again after.
    const LineStart start = line_start(k);
    const bool busy_before = is_busy(k);
    set_busy(k, 0);
    if (o.sw_D && s.source_line > s.last_line_word) {
      code_room(k);
      emit(k, ktx::instruction(ktx::OP_LINE, 0, ktx::kModeNone));
      emit(k, uint32_t(s.source_line));
      s.last_line_word = s.source_line;
    }
    if (o.sw_L) {
      std::string assign = "_LINE_NUMBER=" + std::to_string(s.line_count);
      s.cmpil_depth = 0;
      cmpil(p->database, assign.data(), 0);
      close_all_open(k);
      s.open_last = -1;
      s.depth = 0;
    }
    s.line_is_if = starts_nocase(line, "IF ") ? 1 : 0;
    if (s.line_is_if && line.back() == '{' && line.find('{') == line.size() - 1) {
      // "IF ... {": the brace opens a block IF's branch on a line of its own.
      line.pop_back();
      while (!line.empty() && line.back() == ' ') line.pop_back();
      std::string raw = element_text(at);
      const size_t brace = raw.rfind('{');
      if (brace != std::string::npos) raw.erase(brace, 1);
      field::fld_put(k->source, 1, uint16_t(index), raw.c_str());
      field::fld_add_after(k->source, 1, uint16_t(index), "{");
      walk.changed();
      p->compile_line = const_cast<char*>(walk.at(index));  // the record has moved
    }
    s.cmpil_depth = 0;
    std::string text = line;
    text.push_back(0);
    cmpil(p->database, text.data(), 0);
    const bool failed = is_busy(k);
    if (busy_before) set_busy(k, 1);
    if (failed) {
      // Nothing of it stays, and it opens no block IF.
      take_back(k, start);
      s.line_is_if = 0;
      continue;
    }
    close_all_open(k);
    if (s.line_is_if && index != rewritten) {
      rewrite_block_if(k, p, uint16_t(index));
      walk.resume(index, p->compile_line);  // the rewritten IF line, compiled next
      rewritten = index;
      --s.line_count;
      --index;  // the rewritten line comes next
    } else {
      // A rewritten line whose jump the condition took in (it ended in an
      // operator): compiled as it stands, not rewritten again.
      s.line_is_if = 0;
    }
  }
  if (!o.program_name[0] && hash_total) std::snprintf(o.program_name, sizeof o.program_name, "%u", hash_total);
  return !k->quit;
}

}  // namespace basic
