// Pictures: a picture is copied to the output character by character, and
// each field in it takes the next value text (values end at NUL or at the
// element mark 0xFF; once the values run out, fields get an empty text).
//
// Fields:
//   ~          the whole value text.
//   !          one character: the value's first (a blank when it is empty).
//   '...'      a text mask from one quote to the next, both included: each
//              quote and each blank inside is a character position filled
//              from the value, left to right (blank when the value is
//              shorter, extra characters dropped); any other character
//              inside stands as written. "' /  / '" turns 123199 into
//              12/31/99; "' : ' m" turns 0930 into 09:30 m. A quote with no
//              closing quote stands as written.
//   /---/      a column mask: a slash, one or more minus signs, a slash; each
//              of its characters is a position filled from the value, left
//              to right (blank when the value is shorter, extra characters
//              dropped). Other slashes stand as written.
//   numbers    an optional "$$" (floating dollar sign), then '#' digit
//              positions with ',' between them (grouping: every three
//              integer digits), then either "^" and '#' decimals (an implied
//              point: the value is a whole number of hundredths, ten-
//              thousandths...), or "." and '#' decimals (a real point: the
//              value is a decimal text), and an optional trailing '-' (sign
//              position: '-' when negative, a blank otherwise).
//
// Numbers: the value text is read like the string library reads numbers
// (leading blanks skipped, an optional sign, digits, an optional fraction;
// anything else ends it; no digits is 0), rounded half away from zero to the
// picture's decimals. Unused leading digit positions are dropped, not
// blank-filled: the text starts with its sign, then the dollar sign, then at
// least one integer digit ("-$1,234.50", "0.50000000"), so callers that test
// for a leading '-' or trim leading blanks both work. Digits beyond the
// positions are all written; a number is never cut or starred. Without a
// trailing sign position a negative number gets '-' in front.
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "using_exports.h"

namespace using_ {

namespace {
constexpr uint32_t kNoLimit = 0xFFFF;

std::string_view value_text(const char* text) {
  size_t n = 0;
  while (text[n] != '\0' && static_cast<unsigned char>(text[n]) != 0xFF) ++n;
  return std::string_view(text, n);
}

struct NumberField {
  size_t length = 0;  // picture characters taken
  bool dollar = false;
  bool group = false;
  bool implied = false;  // "^": the value's last `decimals` digits are the fraction
  size_t decimals = 0;
  bool sign_after = false;
};

bool is_hash(char c) { return c == '#'; }

// The number field starting at p, or length 0 when p starts none.
NumberField number_field(const char* p) {
  NumberField f;
  size_t i = 0;
  if (p[0] == '$' && p[1] == '$') {
    f.dollar = true;
    i = 2;
  }
  size_t digits = 0;
  while (true) {
    if (is_hash(p[i])) {
      ++digits;
      ++i;
    } else if (p[i] == ',' && digits > 0 && is_hash(p[i + 1])) {
      f.group = true;
      ++i;
    } else {
      break;
    }
  }
  if ((p[i] == '^' && (digits > 0 || is_hash(p[i + 1]))) || (p[i] == '.' && is_hash(p[i + 1]))) {
    f.implied = p[i] == '^';
    ++i;
    while (is_hash(p[i])) {
      ++f.decimals;
      ++i;
    }
  }
  if (digits + f.decimals == 0) return NumberField{};
  if (p[i] == '-') {
    f.sign_after = true;
    ++i;
  }
  f.length = i;
  return f;
}

std::string format_number(const NumberField& f, std::string_view value) {
  size_t k = 0;
  while (k < value.size() && value[k] == ' ') ++k;
  bool negative = false;
  if (k < value.size() && (value[k] == '+' || value[k] == '-')) negative = value[k++] == '-';
  std::string digits;
  while (k < value.size() && value[k] >= '0' && value[k] <= '9') digits += value[k++];
  long point = static_cast<long>(digits.size());
  if (k < value.size() && value[k] == '.')
    for (++k; k < value.size() && value[k] >= '0' && value[k] <= '9'; ++k) digits += value[k];
  if (f.implied) point -= static_cast<long>(f.decimals);
  if (point < 0) {
    digits.insert(0, static_cast<size_t>(-point), '0');
    point = 0;
  }
  // Keep `decimals` fraction digits, rounding half away from zero.
  const size_t keep = static_cast<size_t>(point) + f.decimals;
  if (digits.size() > keep) {
    const bool up = digits[keep] >= '5';
    digits.resize(keep);
    if (up) {
      size_t j = keep;
      while (j > 0 && digits[j - 1] == '9') digits[--j] = '0';
      if (j > 0) {
        ++digits[j - 1];
      } else {
        digits.insert(0, 1, '1');
        ++point;
      }
    }
  }
  digits.resize(static_cast<size_t>(point) + f.decimals, '0');
  std::string whole = digits.substr(0, static_cast<size_t>(point));
  const std::string fraction = digits.substr(static_cast<size_t>(point));
  const size_t lead = whole.find_first_not_of('0');
  whole = lead == std::string::npos ? "0" : whole.substr(lead);
  if (digits.find_first_not_of('0') == std::string::npos) negative = false;
  if (f.group)
    for (size_t j = whole.size(); j > 3; j -= 3) whole.insert(j - 3, 1, ',');

  std::string out;
  if (negative && !f.sign_after) out += '-';
  if (f.dollar) out += '$';
  out += whole;
  if (f.decimals) out += '.' + fraction;
  if (f.sign_after) out += negative ? '-' : ' ';
  return out;
}
}  // namespace

// Formats the value texts (until the null pointer) through the picture into
// `out`, at most `max` characters (0xFFFF: no limit) and the NUL; returns
// out. A negative maximum writes nothing.
char* use_format(int32_t max, const char* picture, char* out, ...) {
  if (!out || max < 0) return out;
  std::vector<std::string_view> values;
  va_list ap;
  va_start(ap, out);
  for (const char* v = va_arg(ap, const char*); v; v = va_arg(ap, const char*))
    values.push_back(value_text(v));
  va_end(ap);
  size_t next = 0;
  auto take = [&]() { return next < values.size() ? values[next++] : std::string_view(); };

  std::string result;
  const char* p = picture ? picture : "";
  while (*p) {
    if (*p == '~') {
      result += take();
      ++p;
      continue;
    }
    if (*p == '!') {
      const std::string_view v = take();
      result += v.empty() ? ' ' : v[0];
      ++p;
      continue;
    }
    if (*p == '\'') {
      const char* close = std::strchr(p + 1, '\'');
      if (close) {
        const std::string_view v = take();
        size_t used = 0;
        for (const char* q = p; q <= close; ++q) {
          if (*q == '\'' || *q == ' ')
            result += used < v.size() ? v[used++] : ' ';
          else
            result += *q;
        }
        p = close + 1;
        continue;
      }
    }
    if (*p == '/' && p[1] == '-') {
      const char* close = p + 1;
      while (*close == '-') ++close;
      if (*close == '/') {
        const std::string_view v = take();
        const size_t width = size_t(close - p) + 1;
        for (size_t i = 0; i < width; ++i) result += i < v.size() ? v[i] : ' ';
        p = close + 1;
        continue;
      }
    }
    const NumberField f = number_field(p);
    if (f.length) {
      result += format_number(f, take());
      p += f.length;
      continue;
    }
    result += *p++;
  }

  size_t n = result.size();
  if (static_cast<uint32_t>(max) != kNoLimit && n > static_cast<size_t>(max)) n = static_cast<size_t>(max);
  std::memcpy(out, result.data(), n);
  out[n] = '\0';
  return out;
}

}  // namespace using_
