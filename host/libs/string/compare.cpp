// Comparisons. The sign is the library's own: positive when the first text
// sorts before the second, negative when after, 0 when equal. Characters
// compare as unsigned bytes; a shorter text sorts before a longer one that
// begins with it. A null text compares as an empty one.
#include "string_exports.h"
#include "text_internal.h"

namespace string {
using namespace detail;

namespace {
template <bool kFold>
int16_t compare(const char* a, const char* b, uint32_t limit, bool limited) {
  if (!a) a = "";
  if (!b) b = "";
  for (uint32_t i = 0; !limited || i < limit; ++i) {
    unsigned char x = static_cast<unsigned char>(kFold ? upper(a[i]) : a[i]);
    unsigned char y = static_cast<unsigned char>(kFold ? upper(b[i]) : b[i]);
    if (x != y) return x < y ? 1 : -1;
    if (x == 0) break;
  }
  return 0;
}
}  // namespace

int16_t str_compare(const char* a, const char* b) { return compare<false>(a, b, 0, false); }

// Letters a-z compare as A-Z.
int16_t str_compare_nocase(const char* a, const char* b) { return compare<true>(a, b, 0, false); }

// As str_compare_nocase over at most the first n characters (n = 0: equal).
int16_t str_compare_n_nocase(const char* a, const char* b, uint32_t n) {
  return compare<true>(a, b, n, true);
}

// As str_compare over at most the first n characters (n = 0: equal).
int16_t str_compare_n(const char* a, const char* b, uint32_t n) {
  return compare<false>(a, b, n, true);
}

// Compares two elastic texts over at most `length` bytes: element marks are
// compared as bytes and do not end the texts, NUL ends them.
int16_t str_compare_elastic(const char* a, const char* b, uint16_t length) {
  return compare<false>(a, b, length, true);
}

}  // namespace string

namespace string {
// 32-bit FNV-1a over the bytes up to the NUL; the value is frozen: names made
// from it are kept between runs.
uint32_t str_hash(const char* s) {
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); p && *p; ++p) {
    h ^= *p;
    h *= 16777619u;
  }
  return h;
}
}  // namespace string
