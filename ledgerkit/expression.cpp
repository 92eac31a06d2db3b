// The arithmetic text evaluator. Its rules are its own and kept on purpose:
// no precedence; each level splits at the first operator after its first
// character and evaluates the right side as a whole, so 2*3+4 is 2 * 7 and
// a / b / c is a / (b / c). MAX and MIN are infix ("<" keeps the larger,
// ">" the smaller), a divisor of 0 counts as 1.
//
// The text is held as 16-bit characters so that the sign mark (kSign, a "-"
// that belongs to a number) can never be confused with any input byte.
// Invariants:
//   1. Every level works on at most 499 characters; a parenthesized part is
//      at most 99 and a partial result longer than 99 ends the evaluation
//      with an empty result, as does a value that is not finite.
//   2. A ")" with no "(" before it ends the evaluation with an empty result.
//   3. The result lives in a buffer per thread, valid until that thread's
//      next call.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include "internal.h"
#include "string_exports.h"
#include "using_exports.h"

namespace ledgerkit {
namespace {

using Text = std::u16string;

constexpr size_t kExpressionMax = 499, kPartMax = 99;
constexpr char16_t kSign = 0x100;
constexpr const char* kPicture = "################.########";

bool digit(char16_t c) { return c >= '0' && c <= '9'; }
bool arithmetic(char16_t c) { return c == '+' || c == '-' || c == '*' || c == '/'; }

// The text with its sign marks written as "-".
std::string bytes(const Text& t) {
  std::string s;
  s.reserve(t.size());
  for (char16_t c : t) s += c == kSign ? '-' : char(c);
  return s;
}

double value_of(const Text& t) { return string::str_to_double(bytes(t).c_str()); }

// A partial result: the value formatted through the picture, a leading "-"
// becoming the sign mark. Empty (nullopt) when it cannot be held.
std::optional<Text> result_of(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  char number[400];
  std::snprintf(number, sizeof number, "%.8f", v);
  if (std::strlen(number) > kPartMax) return std::nullopt;
  char formatted[kPartMax + 2] = {};
  using_::use_format(int32_t(kPartMax + 1), kPicture, formatted, number, nullptr);
  if (std::strlen(formatted) > kPartMax) return std::nullopt;
  Text out;
  for (const char* p = formatted; *p; ++p) out += p == formatted && *p == '-' ? kSign : char16_t(uint8_t(*p));
  return out;
}

size_t first_of(const Text& t, bool (*is)(char16_t)) {
  for (size_t i = 1; i < t.size(); ++i)
    if (is(t[i])) return i;
  return Text::npos;
}

bool comparison(char16_t c) { return c == '<' || c == '>'; }

// A value with a run of sign marks in front keeps one when their count is
// odd: a "-" before a value that a parenthesis or its own sign already made
// negative makes a plus.
Text signs_joined(Text t) {
  size_t n = 0;
  while (n < t.size() && t[n] == kSign) ++n;
  return t.erase(0, n - n % 2);
}

std::optional<Text> evaluate(Text t);

std::optional<double> operand(const Text& t) {
  const std::optional<Text> r = evaluate(t);
  if (!r) return std::nullopt;
  return value_of(*r);
}

std::optional<Text> evaluate(Text t) {
  for (size_t close = t.find(u')'); close != Text::npos; close = t.find(u')')) {
    const size_t open = t.rfind(u'(', close);
    if (open == Text::npos) return std::nullopt;
    const std::optional<Text> inner = evaluate(t.substr(open + 1, std::min(close - open - 1, kPartMax)));
    if (!inner) return std::nullopt;
    t = (t.substr(0, open) + *inner + t.substr(close + 1)).substr(0, kExpressionMax);
  }
  if (const size_t at = first_of(t, comparison); at != Text::npos) {
    const std::optional<double> left = operand(t.substr(0, at)), right = operand(t.substr(at + 1));
    if (!left || !right) return std::nullopt;
    return result_of(t[at] == '<' ? std::max(*left, *right) : std::min(*left, *right));
  }
  if (const size_t at = first_of(t, arithmetic); at != Text::npos) {
    const std::optional<double> left = operand(t.substr(0, at));
    const std::optional<double> right =
        operand(t[at] == '-' ? signs_joined(kSign + t.substr(at + 1)) : t.substr(at + 1));
    if (!left || !right) return std::nullopt;
    switch (t[at]) {
      case '*': return result_of(*left * *right);
      case '/': return result_of(*left / (*right == 0 ? 1 : *right));
      default: return result_of(*left + *right);  // "+", and "-" with its sign on the right
    }
  }
  return signs_joined(std::move(t));
}

// Step 1 and 2: blanks out, MAX and MIN made operators, signs marked.
Text prepare(const char* expression) {
  Text t;
  for (char c : rules::element_text(expression).substr(0, kExpressionMax))
    if (c != ' ') t += char16_t(uint8_t(c));
  for (const auto& [word, op] : {std::pair<Text, char16_t>{u"MAX", u'<'}, {u"MIN", u'>'}})
    for (size_t at = t.find(word); at != Text::npos; at = t.find(word, at + 1)) t.replace(at, 3, 1, op);
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == '-' && (i == 0 || (!digit(t[i - 1]) && t[i - 1] != ')'))) t[i] = kSign;
  return t;
}

}  // namespace

char* fortran(const char* expression) {
  thread_local char result[kExpressionMax + 1];
  result[0] = '\0';
  if (!expression) return result;
  const std::optional<Text> r = evaluate(prepare(expression));
  if (r) {
    const std::string s = bytes(*r).substr(0, kExpressionMax);
    std::memcpy(result, s.c_str(), s.size() + 1);
  }
  return result;
}

}  // namespace ledgerkit
