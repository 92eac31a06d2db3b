// The colours of the message markup's "c=" attribute.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <screen/colours.h>
#include <win/gdi.h>

namespace screen {
namespace {

struct NamedColour {
  // Names are lower case, because colour_of lowers the value before it compares.
  const char* name;
  uint32_t rgb;
};
// The colour list's names with the classic sixteen-colour values.
constexpr NamedColour kColours[] = {
    {"black", win::RGB(0, 0, 0)},         {"red", win::RGB(128, 0, 0)},
    {"gray", win::RGB(128, 128, 128)},    {"ired", win::RGB(255, 0, 0)},
    {"blue", win::RGB(0, 0, 128)},        {"magenta", win::RGB(128, 0, 128)},
    {"iblue", win::RGB(0, 0, 255)},       {"imagenta", win::RGB(255, 0, 255)},
    {"green", win::RGB(0, 128, 0)},       {"brown", win::RGB(128, 128, 0)},
    {"igreen", win::RGB(0, 255, 0)},      {"iyellow", win::RGB(255, 255, 0)},
    {"cyan", win::RGB(0, 128, 128)},      {"white", win::RGB(192, 192, 192)},
    {"icyan", win::RGB(0, 255, 255)},     {"iwhite", win::RGB(255, 255, 255)},
    {"ltgray", win::RGB(211, 211, 211)},
};

// "rgb(r,g,b)": three whole numbers, each clamped to 0..255.
bool rgb_value(const std::string& v, uint32_t* out) {
  // The caller has matched the four-character prefix, so the offset stays inside the string.
  const char* s = v.c_str() + 4;  // after "rgb("
  long rgb[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    const long n = std::strtol(s, &end, 10);  // saturates on overflow
    // No number was read; out keeps its old value on each failure.
    if (end == s) return false;
    // For example, "rgb(300,-5,10)" gives 255, 0 and 10.
    rgb[i] = std::clamp(n, 0L, 255L);
    // strtol itself skips blanks before a number, so only those after it need the loop.
    s = end;
    while (std::isspace(static_cast<unsigned char>(*s))) ++s;
    // A comma must follow each of the first two numbers, and s steps past it to the next.
    if (i < 2 && *s++ != ',') return false;
  }
  *out = win::RGB(static_cast<win::BYTE>(rgb[0]), static_cast<win::BYTE>(rgb[1]),
                  static_cast<win::BYTE>(rgb[2]));
  return true;
}

bool colour_of(const std::string& value, uint32_t* out) {
  std::string v = value;
  for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (v.rfind("rgb(", 0) == 0) return rgb_value(v, out);
  // One leading underscore is dropped: "_Red" finds red, while "__red" matches no name.
  if (!v.empty() && v[0] == '_') v.erase(0, 1);
  for (const auto& c : kColours) {
    if (v == c.name) {
      *out = c.rgb;
      return true;
    }
  }
  return false;
}

}  // namespace

// The null checks run first, since building a std::string from a null pointer is undefined.
bool markup_colour(const char* value, uint32_t* out) { return value && out && colour_of(value, out); }

}  // namespace screen
