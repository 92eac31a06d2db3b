// Windows-1252 and its conversions to and from UTF-8 (see charset.h).
#include <win/charset.h>

#include <cstdint>

namespace win {
namespace {

// Bytes 0x80 to 0x9F; 0 where the code page has no character.
constexpr char16_t k80[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Reads one UTF-8 character at text[i]; false when the bytes there are not a
// well-formed one. `i` moves past it.
bool next_utf8(std::string_view text, size_t& i, char32_t& out) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  // The caller must pass i below text.size(), as the lead byte is read without a check. Each
  // failing return leaves `i` and `out` as they were.
  const unsigned char b0 = byte(i);
  int extra;
  char32_t c;
  char32_t least;
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    // `least` is the smallest character that needs this many bytes. It lets the final check refuse
    // overlong forms: C0 80 decodes to 0, which is below 0x80.
    extra = 1, c = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, c = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, c = b0 & 0x07, least = 0x10000;
  } else {
    return false;
  }
  // The bytes left include the lead byte, so they must exceed `extra`: E2 82 at the end of the
  // text has 2 left and needs 3.
  if (text.size() - i <= static_cast<size_t>(extra)) return false;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char b = byte(i + static_cast<size_t>(k));
    if ((b & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  out = c;
  i += static_cast<size_t>(extra) + 1;
  return true;
}

// Three bytes are the longest form written here; the caller passes only code page characters, the
// largest of which is 0x2122.
void append_utf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace

char32_t cp1252_char(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return k80[byte - 0x80];
  return byte;
}

// The result 0 means both NUL and "not in the code page", so a caller has to test for NUL itself.
unsigned char cp1252_byte(char32_t c) {
  if (c == 0) return 0;
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (int k = 0; k < 32; ++k)
    if (k80[k] != 0 && k80[k] == c) return static_cast<unsigned char>(0x80 + k);
  return 0;
}

bool is_utf8_text(std::string_view text) {
  bool high = false;
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    if (!next_utf8(text, i, c)) return false;
    high = high || c >= 0x80;
  }
  // Plain ASCII gives false, as does an empty text: the answer is true only when well-formed UTF-8
  // holds something beyond ASCII.
  return high;
}

std::string cp1252_from_utf8(std::string_view text) {
  // ASCII reads the same in both encodings, and malformed UTF-8 is taken to be in the code page
  // already, so both pass unchanged.
  if (!is_utf8_text(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    next_utf8(text, i, c);
    const unsigned char b = cp1252_byte(c);
    out += c == 0 ? '\0' : b != 0 ? static_cast<char>(b) : '?';
  }
  return out;
}

std::string utf8_from_cp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char b : text) {
    const char32_t c = cp1252_char(b);
    // An undefined byte such as 0x81 becomes a question mark, while a real NUL byte stays NUL.
    append_utf8(out, b != 0 && c == 0 ? U'?' : c);
  }
  return out;
}

}  // namespace win
