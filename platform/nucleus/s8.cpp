// The s8 family: signed 64-bit integers (money, quantities, prices) handled
// through pointers. Sums, products and negation wrap in two's complement, so
// the arithmetic is done in uint64_t; no routine reaches a C++ undefined
// result (zero divisors, INT64_MIN / -1, wide or negative shift counts).
#include <nucleus/nucleus.h>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace nucleus {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t from_halves(uint32_t low, uint32_t high) {
  return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

uint64_t as_u(int64_t v) { return static_cast<uint64_t>(v); }
int64_t as_s(uint64_t v) { return static_cast<int64_t>(v); }

// |v| without overflow: |INT64_MIN| is 2^63.
uint64_t magnitude(int64_t v) { return v < 0 ? 0 - as_u(v) : as_u(v); }

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal reading of a signed 64-bit integer: leading blanks, an optional
// sign, digits up to the first non-digit. Out-of-range values saturate.
int64_t read_decimal(const char* p) {
  while (is_blank(*p)) ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  const uint64_t limit = neg ? as_u(kMin) : as_u(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  bool saturated = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    if (saturated || v > (limit - digit) / 10) {
      saturated = true;
      continue;
    }
    v = v * 10 + digit;
  }
  if (saturated) v = limit;
  return neg ? as_s(0 - v) : as_s(v);
}

}  // namespace

void s8add_(const int64_t* a, int64_t* b) { *b = as_s(as_u(*b) + as_u(*a)); }

void s8and_(const int64_t* a, int64_t* b) { *b &= *a; }

int64_t s8btd(const char* text) {
  if (!text) return 0;
  // Room for 99 characters, the moved "-" and the NUL.
  char buf[101];
  size_t n = 0;
  for (size_t k = 0; k < 99 && text[k]; ++k)
    if (text[k] != ',') buf[n++] = text[k];
  buf[n] = '\0';

  // An accounting minus ("1,234-") goes in front of the number; leading
  // blanks stay ahead of it so that "  1,234-" reads as -1234.
  size_t start = 0;
  while (start < n && is_blank(buf[start])) ++start;
  bool has_minus = false;
  for (size_t k = start; k < n; ++k) has_minus = has_minus || buf[k] == '-';
  if (start < n && buf[start] != '-' && has_minus) {
    char moved[101];
    size_t m = 0;
    for (size_t k = 0; k < start; ++k) moved[m++] = buf[k];
    moved[m++] = '-';
    for (size_t k = start; k < n; ++k)
      if (buf[k] != '-') moved[m++] = buf[k];
    moved[m] = '\0';
    return read_decimal(moved);
  }
  return read_decimal(buf);
}

// Signed compare of the high halves then unsigned of the low halves is the
// signed 64-bit order. The sign is inverted: -1 when x is the greater.
int32_t s8cmp_(const int64_t* x, const int64_t* y) {
  if (*x == *y) return 0;
  return *x > *y ? -1 : 1;
}

void s8dec_(int64_t* a) { *a = as_s(as_u(*a) - 1); }

// A zero divisor sets a to 0, as s8dvr does.
void s8div_(int64_t* a, const int64_t* b) {
  if (*b == 0) *a = 0;
  else if (*b == -1) *a = as_s(0 - as_u(*a));  // INT64_MIN / -1 wraps to INT64_MIN
  else *a /= *b;
}

char* s8dtb(uint32_t low, uint32_t high, char* buffer, int32_t length) {
  if (!buffer || length <= 0) return buffer;
  const int64_t value = from_halves(low, high);
  char digits[20];
  size_t nd = 0;
  uint64_t m = magnitude(value);
  do {
    digits[nd++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);

  const size_t room = static_cast<size_t>(length) - 1;
  size_t out = 0;
  if (value < 0 && out < room) buffer[out++] = '-';
  while (nd > 0 && out < room) buffer[out++] = digits[--nd];
  buffer[out] = '\0';
  return buffer;
}

int32_t s8dtl_(const int64_t* a) { return static_cast<int32_t>(static_cast<uint32_t>(as_u(*a))); }

int64_t s8dvr(int64_t* a, uint32_t low, uint32_t high) {
  const int64_t d = from_halves(low, high);
  if (d == 0) {
    *a = 0;
    return 0;
  }
  if (d == -1) {  // exact; INT64_MIN / -1 wraps to INT64_MIN
    *a = as_s(0 - as_u(*a));
    return *a;
  }
  int64_t q = *a / d;
  const int64_t r = *a % d;
  // 2|r| >= |d|, written so that it cannot overflow.
  const uint64_t ar = magnitude(r), ad = magnitude(d);
  if (r != 0 && ar >= ad - ar) {
    // Here |d| >= 2, so |q| <= 2^62 and the step cannot overflow.
    if ((*a < 0) != (d < 0)) --q;
    else ++q;
  }
  *a = q;
  return q;
}

void s8inc_(int64_t* a) { *a = as_s(as_u(*a) + 1); }

void s8ltd_(int32_t v, int64_t* out) { *out = v; }

void s8mov_(const int64_t* source, int64_t* destination) { *destination = *source; }

void s8mul_(int64_t* a, const int64_t* b) { *a = as_s(as_u(*a) * as_u(*b)); }

void s8neg_(int64_t* a) { *a = as_s(0 - as_u(*a)); }

void s8or_(const int64_t* a, int64_t* b) { *b |= *a; }

void s8sub_(const int64_t* a, int64_t* b) { *b = as_s(as_u(*b) - as_u(*a)); }

int32_t s8tst_(const int64_t* a) {
  if (*a < 0) return -1;
  return *a > 0 ? 1 : 0;
}

void s8xor_(const int64_t* a, int64_t* b) { *b ^= *a; }

// A negative count shifts by 0; 64 or more shifts every bit out.
void s8shl_(int64_t* a, int32_t n) {
  if (n <= 0) return;
  *a = n >= 64 ? 0 : as_s(as_u(*a) << n);
}

// A negative count shifts by 0; 64 or more leaves only the sign (0 or -1).
void s8shr_(int64_t* a, int32_t n) {
  if (n <= 0) return;
  *a = n >= 64 ? (*a < 0 ? -1 : 0) : *a >> n;
}

}  // namespace nucleus
