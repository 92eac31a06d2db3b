// The menu file: reading its text into titles and entries, and the look-up
// of an entry's screen name by its item value.
#include <cstring>
#include <string_view>
#include <win/charset.h>
#include "state.h"

namespace menu {
namespace detail {

// Built on the first call, which the language makes thread-safe; the items are not guarded by
// that, so callers lock the mutex themselves.
LoadedMenu& loaded_menu() {
  static LoadedMenu m;
  return m;
}

namespace {

// The result points into the caller's buffer and copies nothing; a text of blanks alone comes back
// empty.
std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Takes an unsigned char so that Windows-1252 letters from 0x80 up are not seen as negative and
// refused.
bool control_char(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

bool good_screen_name(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E || c == '=' || c == '/' || c == '\\') return false;
  return true;
}

// Starts from a fresh MenuParse, so ok stays false and the items read before the bad line are
// dropped.
MenuParse refuse(size_t line, const char* why) {
  MenuParse r;
  r.line = line;
  r.error = why;
  return r;
}

}  // namespace
}  // namespace detail

using namespace detail;

MenuParse parse_menu(const std::string& file) {
  if (file.size() > kFileMax) return refuse(0, "the file is too large");
  // Written on Linux the file is UTF-8; the captions are kept, measured and
  // drawn in the system's Windows-1252.
  const std::string text = win::cp1252_from_utf8(file);
  MenuParse out;
  uint32_t next_value = 1;
  size_t line_no = 0;
  size_t pos = 0;
  // A final newline adds no line: for "A=B\n" end is 3 and pos becomes 4, the size, so the loop
  // stops after one line.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    ++line_no;
    // Must come before the control character test, which would refuse every line of a file with CR
    // LF endings.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kLineMax) return refuse(line_no, "the line is too long");
    for (unsigned char c : line)
      if (control_char(c)) return refuse(line_no, "the line holds a control character");
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // Tested after blank and comment lines are skipped, so those do not count towards the limit.
    if (out.items.size() >= kItemsMax) return refuse(line_no, "the menu has too many items");

    if (line[0] == '[') {
      // A lone "[" fails here, so the line has at least two characters when size() - 2 is taken
      // below.
      if (line.back() != ']') return refuse(line_no, "the title has no closing ]");
      std::string_view caption = trim(line.substr(1, line.size() - 2));
      if (caption.empty()) return refuse(line_no, "the title is empty");
      if (caption.size() > kCaptionMax) return refuse(line_no, "the title is too long");
      out.items.push_back(MenuItem{std::string(caption), {}, 0});
      continue;
    }
    // Splits at the first "="; in "A = B = C" the name becomes "B = C", which good_screen_name
    // refuses.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      return refuse(line_no, "the line is neither a title nor caption = screen name");
    std::string_view caption = trim(line.substr(0, eq));
    std::string_view name = trim(line.substr(eq + 1));
    if (caption.empty()) return refuse(line_no, "the caption is empty");
    if (name.empty()) return refuse(line_no, "the screen name is empty");
    if (caption.size() > kCaptionMax) return refuse(line_no, "the caption is too long");
    if (name.size() > kNameMax) return refuse(line_no, "the screen name is too long");
    if (!good_screen_name(name)) return refuse(line_no, "the screen name holds a character not allowed");
    // Only entries advance the number: title, entry, title, entry get 0, 1, 0, 2.
    out.items.push_back(MenuItem{std::string(caption), std::string(name), next_value++});
  }
  out.ok = true;
  return out;
}

bool resolve_entry(uint32_t value, char* name, uint16_t size) {
  if (!name || size == 0) return false;
  name[0] = 0;
  // Titles carry 0, so without this test the first title would match and give an empty name.
  if (value == 0) return false;
  LoadedMenu& m = loaded_menu();
  std::lock_guard lock(m.mutex);
  for (const MenuItem& it : m.items) {
    if (it.value != value) continue;
    // Equal sizes fail too, since the terminator needs a byte: a name of 79 characters needs a
    // size of 80.
    if (it.screen.size() >= size) return false;
    std::memcpy(name, it.screen.c_str(), it.screen.size() + 1);
    return true;
  }
  return false;
}

}  // namespace menu
