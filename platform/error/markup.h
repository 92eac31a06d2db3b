// The message text markup as errmsg reads it: lines, rule lines, scroll
// markers, escapes and hot-spot data. The attributes inside double braces and
// the field characters are read and drawn by keyin's text box.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace error {

// The element mark that ends each line of a prepared text.
constexpr char kElementMark = static_cast<char>(0xFF);

// Turns every line end (0xFE, CR, LF) into the element mark, then every
// "<\r>" and "<\n>".
std::string to_elements(std::string text);

// A line beginning with "[LINE]" (any case, after leading blanks): a rule.
bool is_rule_line(const std::string& line);

// Backslashes of a line less one for each "\\" pair.
int escape_count(const std::string& line);

// A line holding "popup" or "POPUP" is not measured for the box width.
bool counts_for_width(const std::string& line);

// Escapes every '@' that does not follow a backslash.
std::string escape_at_signs(const std::string& line);

// Puts a backslash before every '#', '%', '*', '|' and '~' that is the first
// character or does not follow a backslash.
void escape_field_chars(std::string& text);

// Whether position p of the text lies in the braces after "{{hot}}" or
// "{{HOT}}".
bool inside_hot_spot(const std::string& text, size_t p);

// Doubles the backslash of every escaped comma inside a hot spot.
std::string double_hot_spot_escapes(const std::string& line);

// "{{" followed somewhere by "W=" (any case): the text brings its own sound.
bool has_own_sound(const std::string& text);

// "{{HOT" in any case.
bool has_hot_spot(const std::string& text);

// A text split into its lines, with the scroll markers taken out.
struct PreparedText {
  std::vector<std::string> lines;
  int scroll_lines = 0;  // lines above the first "[SCROLL" marker (0: none)
  int scroll_fixed = 0;  // lines above the first "[SCROLLSTART]"
};
PreparedText prepare_lines(const std::string& text);

}  // namespace error
