// The message text markup helpers of errmsg.
#include "markup.h"
#include <algorithm>
#include <cctype>
#include <cstring>

namespace error {
namespace {

bool starts_with_nocase(const std::string& s, size_t at, const char* word) {
  const size_t n = std::strlen(word);
  // Testing the length first keeps every s[at + i] in range; a word that would run past the end is
  // no match.
  if (s.size() < at + n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(s[at + i])) != std::toupper(static_cast<unsigned char>(word[i])))
      return false;
  return true;
}

size_t find_nocase(const std::string& s, const char* word, size_t from) {
  for (size_t i = from; i < s.size(); ++i)
    if (starts_with_nocase(s, i, word)) return i;
  return std::string::npos;
}

void replace_all(std::string& s, const char* what, char with) {
  const size_t n = std::strlen(what);
  // The search resumes just behind the inserted character, so a replacement is never scanned
  // again.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) s.replace(at, n, 1, with);
}

// Takes a leading marker and the one character after it off the line; true
// when it was there.
bool take_marker(std::string& line, const char* marker) {
  if (!starts_with_nocase(line, 0, marker)) return false;
  // "[SCROLL]" plus its line end takes 9 characters; a marker that closes the text has no
  // character after it, hence the min.
  line.erase(0, std::min(line.size(), std::strlen(marker) + 1));
  return true;
}

}  // namespace

std::string to_elements(std::string text) {
  // CR LF becomes two marks, so prepare_lines gives an empty line between "a" and "b" for
  // "a\r\nb".
  for (char& c : text)
    if (c == static_cast<char>(0xFE) || c == '\r' || c == '\n') c = kElementMark;
  replace_all(text, "<\\r>", kElementMark);
  replace_all(text, "<\\n>", kElementMark);
  return text;
}

bool is_rule_line(const std::string& line) {
  const size_t at = line.find_first_not_of(' ');
  return at != std::string::npos && starts_with_nocase(line, at, "[LINE]");
}

int escape_count(const std::string& line) {
  int count = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') continue;
    ++count;
    // Three backslashes therefore count 2: one for the pair, one for the last.
    if (i + 1 < line.size() && line[i + 1] == '\\') ++i;  // a pair counts once
  }
  return count;
}

bool counts_for_width(const std::string& line) {
  return line.find("popup") == std::string::npos && line.find("POPUP") == std::string::npos;
}

std::string escape_at_signs(const std::string& line) {
  std::string out;
  out.reserve(line.size() + 8);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '@' && (i == 0 || line[i - 1] != '\\')) out += '\\';
    out += line[i];
  }
  return out;
}

void escape_field_chars(std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // strchr also finds the terminating NUL, so the test of c keeps a NUL byte from being escaped.
    if (std::strchr("#%*|~", c) && c && (i == 0 || text[i - 1] != '\\')) out += '\\';
    out += c;
  }
  text.swap(out);
}

bool inside_hot_spot(const std::string& text, size_t p) {
  p = std::min(p, text.size());
  // Walks back from the character before p: the nearest '}' means outside, while a '{' without the
  // tag before it is passed over. In "{{hot}}{a\,b}" the backslash is at 9, and the '{' at 7
  // follows the tag at 0, so the answer is true.
  for (size_t i = p; i > 4;) {
    --i;
    if (text[i] == '}') return false;
    if (text[i] == '{' && i >= 7 && (text.compare(i - 7, 7, "{{hot}}") == 0 || text.compare(i - 7, 7, "{{HOT}}") == 0))
      return true;
  }
  return false;
}

std::string double_hot_spot_escapes(const std::string& line) {
  std::string out;
  out.reserve(line.size() + 4);
  for (size_t i = 0; i < line.size(); ++i) {
    // Only a lone backslash qualifies, so a comma already behind two is left as it is.
    if (line[i] == '\\' && (i == 0 || line[i - 1] != '\\') && i + 1 < line.size() && line[i + 1] == ',' &&
        inside_hot_spot(line, i))
      out += '\\';
    out += line[i];
  }
  return out;
}

bool has_own_sound(const std::string& text) {
  const size_t braces = text.find("{{");
  return braces != std::string::npos && find_nocase(text, "W=", braces + 2) != std::string::npos;
}

bool has_hot_spot(const std::string& text) { return find_nocase(text, "{{HOT", 0) != std::string::npos; }

PreparedText prepare_lines(const std::string& text) {
  PreparedText out;
  const std::string marked = to_elements(text);
  // Each marker takes the character after it, which for a marker standing
  // alone is its line end: the rest of the text is walked as one string.
  std::string rest = marked;
  while (true) {
    bool again = true;
    while (again) {
      again = false;
      // The longest marker is tried first, since "[SCROLL" also begins the other two; taken early,
      // it would eat the "]" of "[SCROLL]" and leave the line end as an empty line.
      if (take_marker(rest, "[SCROLLSTART]")) {
        // A marker ahead of all lines stores 0, the same as none, so a later one can still set the
        // count.
        if (out.scroll_fixed == 0) out.scroll_fixed = static_cast<int>(out.lines.size());
        again = true;
      } else if (take_marker(rest, "[SCROLL]") || take_marker(rest, "[SCROLL")) {
        if (out.scroll_lines == 0) out.scroll_lines = static_cast<int>(out.lines.size());
        again = true;
      }
    }
    if (rest.empty()) break;
    const size_t end = rest.find(kElementMark);
    out.lines.push_back(rest.substr(0, end));
    if (end == std::string::npos) break;
    rest.erase(0, end + 1);
    // A mark at the very end adds no empty last line; an empty text gives no lines, and
    // Renderer::measure then supplies one.
    if (rest.empty()) break;
  }
  return out;
}

}  // namespace error
