// Numbers to and from decimal text.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "string_exports.h"
#include "text_internal.h"

namespace string {
using namespace detail;

namespace {
// The whole number at the start of the text: leading spaces skipped, an
// optional sign, then digits; the fraction and anything after it are
// dropped. No digits gives 0. The magnitude saturates far beyond 32 bits, so
// the callers' clamps see an out-of-range value as such.
int64_t leading_integer(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  constexpr int64_t kCap = INT64_C(1) << 40;
  for (; is_digit(*p); ++p)
    if (value < kCap) value = value * 10 + (*p - '0');
  return negative ? -value : value;
}

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

// Out-of-range values give the nearest 16-bit value (-32768 or 32767).
int16_t str_to_short(const char* text) {
  return static_cast<int16_t>(clamp(leading_integer(text), INT16_MIN, INT16_MAX));
}

// Out-of-range values give the nearest 32-bit value.
int32_t str_to_long(const char* text) {
  return static_cast<int32_t>(clamp(leading_integer(text), INT32_MIN, INT32_MAX));
}

// One byte from a decimal part: values below 0 give 0, above 255 give 255.
uint8_t str_to_byte(const char* text) { return static_cast<uint8_t>(clamp(leading_integer(text), 0, 255)); }

// The signed 64-bit value of the two halves as decimal text (at most 20
// characters and the NUL).
char* str_from_llong(uint32_t low, uint32_t high, char* target) {
  if (!target) return target;
  const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
  const bool negative = (bits >> 63) != 0;
  uint64_t magnitude = negative ? ~bits + 1 : bits;
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  char* p = target;
  if (negative) *p++ = '-';
  while (n) *p++ = digits[--n];
  *p = '\0';
  return target;
}

}  // namespace string

namespace string {

// The decimal number at the start of the text: leading spaces, a sign,
// digits with at most one '.', and an exponent "e" with digits. Anything
// else ends it; no digits gives 0.
double str_to_double(const char* text) {
  if (!text) return 0.0;
  const char* p = text;
  while (*p == ' ') ++p;
  std::string number;
  if (*p == '+' || *p == '-') number += *p++;
  bool digits = false, point = false;
  for (; is_digit(*p) || (*p == '.' && !point); ++p) {
    point |= *p == '.';
    digits |= is_digit(*p);
    number += *p;
  }
  if (!digits) return 0.0;
  if ((*p == 'e' || *p == 'E') && (is_digit(p[1]) || ((p[1] == '+' || p[1] == '-') && is_digit(p[2])))) {
    number += *p++;
    if (*p == '+' || *p == '-') number += *p++;
    while (is_digit(*p)) number += *p++;
  }
  return std::strtod(number.c_str(), nullptr);
}

// The value as decimal text (at most 11 characters and the NUL).
char* str_from_long(int32_t value, char* target) {
  if (!target) return target;
  std::snprintf(target, 12, "%d", value);
  return target;
}

// At most 15 significant digits without trailing zeros, in exponent form
// outside 1e-4 to 1e15 (as printf's %.15g), cut to `max` characters.
char* str_from_double(double value, char* target, uint16_t max) {
  if (!target) return target;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  size_t n = std::strlen(buf);
  if (max != kNoLimit && n > max) n = max;
  std::memcpy(target, buf, n);
  target[n] = '\0';
  return target;
}

char* str_from_short(int16_t value, char* target) {
  if (!target) return target;
  std::snprintf(target, 7, "%d", value);
  return target;
}

// The value rounded half away from zero to a whole number, as decimal text
// cut to `max` characters; not a number or infinite gives "0".
char* str_from_double_int(double value, char* target, uint16_t max) {
  if (!target) return target;
  char buf[400];
  if (!std::isfinite(value)) value = 0;
  std::snprintf(buf, sizeof buf, "%.0f", std::round(value));
  if (std::strcmp(buf, "-0") == 0) std::strcpy(buf, "0");
  size_t n = std::strlen(buf);
  if (max != kNoLimit && n > max) n = max;
  std::memcpy(target, buf, n);
  target[n] = '\0';
  return target;
}

namespace {
// The decimal number at the start of a text as sign, whole digits and
// fraction digits (leading blanks skipped; no digits: "0").
struct Decimal {
  bool negative = false;
  std::string whole, fraction;
};
Decimal read_decimal(const char* text) {
  Decimal d;
  const char* p = text ? text : "";
  while (*p == ' ') ++p;
  if (*p == '+' || *p == '-') d.negative = *p++ == '-';
  while (is_digit(*p)) d.whole += *p++;
  if (*p == '.')
    for (++p; is_digit(*p);) d.fraction += *p++;
  return d;
}
std::string signed_digits(bool negative, std::string digits) {
  const size_t first = digits.find_first_not_of('0');
  digits = first == std::string::npos ? "0" : digits.substr(first);
  return (negative && digits != "0" ? "-" : "") + digits;
}
}  // namespace

// Rewrites a decimal text in place as the whole-number text of the value
// times 10^places, rounded half away from zero: "12.5" with 4 places is
// "125000". A text that is not a number gives "0". The text grows by at most
// places + 1 characters.
char* str_to_fixed(char* text, uint16_t places) {
  if (!text) return text;
  Decimal d = read_decimal(text);
  std::string digits = d.whole;
  std::string fraction = d.fraction;
  fraction.resize(std::max<size_t>(fraction.size(), size_t(places) + 1), '0');
  digits += fraction.substr(0, places);
  if (fraction[places] >= '5') {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[i - 1];
  }
  const std::string out = signed_digits(d.negative, digits);
  std::memcpy(text, out.c_str(), out.size() + 1);
  return text;
}

// Rewrites a whole-number text with `places` implied decimals in place as a
// decimal text with exactly that many decimals: "12346" with 4 places is
// "1.2346", "-5" is "-0.0005". A fraction in the text is dropped; a text that
// is not a number reads as 0. The text grows by at most places + 2
// characters.
char* str_from_fixed(char* text, uint16_t places) {
  if (!text) return text;
  const Decimal d = read_decimal(text);
  std::string digits = signed_digits(false, d.whole);
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  if (places) digits.insert(digits.size() - places, 1, '.');
  const bool zero = digits.find_first_not_of("0.") == std::string::npos;
  const std::string out = (d.negative && !zero ? "-" : "") + digits;
  std::memcpy(text, out.c_str(), out.size() + 1);
  return text;
}

}  // namespace string
