// 2,000 random typed expressions (fixed seed) over WORD, LWORD, DLWORD and
// DOUBLE, printed as KTX, compiled and run, against an oracle written from
// the language note: the higher type wins, integers wrap at their width,
// division truncates (DLWORD division rounds half away from zero), division
// and remainder by zero give 0, DOUBLE prints with at most 15 digits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "harness.h"

namespace cgtest {
namespace {

enum T { W = 3, L = 5, D = 6, X = 8 };

struct Value {
  int type;
  int64_t i = 0;  // integer types
  double d = 0;   // DOUBLE
};

// The variables of the program and their values.
struct Var {
  const char* name;
  Value v;
};
const Var kVars[] = {{"A", {W, 300}}, {"AN", {W, -7}}, {"B", {L, 100000}}, {"BN", {L, -45}},
                     {"C", {D, 5000000000}}, {"CN", {D, -15}}, {"X", {X, 0, 2.5}}, {"XN", {X, 0, -0.75}}};

int64_t wrap(int type, __int128 v) {
  if (type == W) return int16_t(uint16_t(uint64_t(v)));
  if (type == L) return int32_t(uint32_t(uint64_t(v)));
  return int64_t(uint64_t(v));
}

// Division rounded half away from zero, in 128 bits.
int64_t rounded(int64_t a, int64_t b) {
  const __int128 n = a, d = b;
  __int128 q = n / d, r = n % d;
  if (2 * (r < 0 ? -r : r) >= (d < 0 ? -d : d)) q += ((n < 0) == (d < 0)) ? 1 : -1;
  return int64_t(q);
}

double as_double(const Value& v) { return v.type == X ? v.d : double(v.i); }

Value apply(char op, const Value& a, const Value& b) {
  const int t = std::max(a.type, b.type);
  Value r{t};
  if (t == X) {
    const double p = as_double(a), q = as_double(b);
    switch (op) {
      case '+': r.d = p + q; break;
      case '-': r.d = p - q; break;
      case '*': r.d = p * q; break;
      case '/': r.d = q == 0 ? 0 : p / q; break;
      case '%': r.d = q == 0 ? 0 : p - std::trunc(p / q) * q; break;
    }
    return r;
  }
  const int64_t p = a.i, q = b.i;
  switch (op) {
    case '+': r.i = wrap(t, __int128(p) + q); break;
    case '-': r.i = wrap(t, __int128(p) - q); break;
    case '*': r.i = wrap(t, __int128(p) * q); break;
    case '/': r.i = q == 0 ? 0 : t == D ? rounded(p, q) : wrap(t, __int128(p) / q); break;
    case '%': r.i = q == 0 ? 0 : wrap(t, __int128(p) % q); break;
    case '&': r.i = wrap(t, p & q); break;
    case '|': r.i = wrap(t, p | q); break;
    case '^': r.i = wrap(t, p ^ q); break;
  }
  return r;
}

std::string text(const Value& v) {
  if (v.type != X) return std::to_string(v.i);
  char b[64];
  std::snprintf(b, sizeof b, "%.15g", v.d);
  return b;
}

struct Generator {
  std::mt19937 rng{20261217};
  int pick(int n) { return int(rng() % unsigned(n)); }

  // An expression of at most `depth` operators: its KTX text and value.
  std::pair<std::string, Value> make(int depth) {
    if (depth == 0 || pick(3) == 0) {
      if (pick(3) == 0) {  // a literal
        if (pick(4) == 0) {
          const double d = double(pick(40) + 1) / 4;
          char b[32];
          std::snprintf(b, sizeof b, "%.2f", d);
          return {b, Value{X, 0, d}};
        }
        const int64_t i = pick(60) + 1;
        return {std::to_string(i), Value{L, i}};
      }
      const Var& v = kVars[pick(8)];
      return {v.name, v.v};
    }
    auto l = make(depth - 1), r = make(depth - 1);
    const bool floating = l.second.type == X || r.second.type == X;
    const char* ops = floating ? "+-*/%" : "+-*/%&|^";
    const char op = ops[pick(int(std::strlen(ops)))];
    return {"(" + l.first + " " + op + " " + r.first + ")", apply(op, l.second, r.second)};
  }
};

class DifferentialTest : public KtxTest {};

TEST_F(DifferentialTest, RandomExpressionsPrintWhatTheNoteSays) {
  std::ostringstream program, want;
  program << "WORD A = 300, AN = -7\nLWORD B = 100000, BN = -45\nDLWORD C = 5000000000, CN = -15\n"
          << "DOUBLE X = 2.5, XN = -0.75\n";
  Generator g;
  std::vector<std::string> texts;
  for (int n = 0; n < 2000; ++n) {
    auto [e, v] = g.make(3);
    program << "PRINT " << e << "\n";
    want << text(v) << "\n";
    texts.push_back(e);
  }
  program << "END\n";
  ASSERT_NO_FATAL_FAILURE(compile("RANDOM", program.str()));
  std::string got = run("RANDOM");
  for (size_t at = got.find("\r\n"); at != std::string::npos; at = got.find("\r\n", at)) got.erase(at, 1);
  // Line by line, so that a difference names its expression.
  std::istringstream a(got), b(want.str());
  std::string x, y;
  for (size_t n = 0; n < texts.size(); ++n) {
    std::getline(a, x);
    std::getline(b, y);
    EXPECT_EQ(x, y) << texts[n];
    if (x != y && ::testing::Test::HasFailure() && n > 20) break;
  }
  EXPECT_EQ(stop_state(), 2u);
}

}  // namespace
}  // namespace cgtest
