// IF with AND, OR, ELSE and THEN through the driver's in-line structures
// (`cknode`), GOTO and GOSUB, and FOR loops kept in the code generator's own
// state with generated labels that pass 2 patches.
//
// An IF statement emits its comparison (which jumps when the relation does
// not hold) and sets `if_pending`; the branch word is reserved by `cknode`:
// 2 for AND, 3 for OR, 5 for ELSE, and 4 by the driver when the THEN part
// begins. A condition mixing AND and OR is refused.
#include <cstring>
#include "codegen_internal.h"
#include "control.h"
#include "expr.h"

namespace codegen {
namespace {

// The word w, then a blank or an opening bracket (the compiler takes out a
// blank before a bracket).
bool leads(const std::string& s, const char* w) {
  const size_t n = std::strlen(w);
  return s.compare(0, n, w) == 0 && s.size() > n && (s[n] == ' ' || s[n] == '(');
}

// a op b, compared; the branch word is left to cknode.
void condition(const std::string& text) {
  Ctx& c = ctx();
  const std::vector<Tok> t = tokenize(text);
  const size_t at = find_top(t, 0, t.size(), [](const Tok& k) {
    return k.is("=") || k.is("<>") || k.is("<") || k.is("<=") || k.is(">") || k.is(">=");
  });
  if (at >= t.size()) refuse("{Syntax error}");
  const Node l = parse(t, 0, at);
  const Node r = parse(t, at + 1, t.size());
  compare(l, t[at].text, r);
  c.s->if_pending = 1;
}

void connect(int kind) {
  Ctx& c = ctx();
  if (c.g->condition && c.g->condition != kind) refuse("{Syntax error}");  // AND mixed with OR
  c.g->condition = kind;
}

std::string for_label(uint32_t n, bool end) { return "for__" + std::to_string(n) + (end ? "_end" : ""); }

// A step literal of the counter's type.
int32_t step_literal(int type, int64_t v) {
  if (type == ktx::DOUBLE) return literal_double(double(v));
  if (type == ktx::FLOAT) {
    const float f = float(v);
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    return literal_typed(ktx::FLOAT, bits);
  }
  return literal_typed(type, v);
}

// The numeric literal v as a literal of `type` when that type holds its
// value exactly; 0 when it does not (or either is a CHAR, whose number is its
// digit).
int32_t held_exactly(int32_t v, int type) {
  const int from = type_of(v);
  if (!numeric(from) || !numeric(type) || type == ktx::CHAR || from == ktx::CHAR) return 0;
  const bool integral = from != ktx::FLOAT && from != ktx::DOUBLE;
  int64_t i = 0;
  double d = 0;
  if (from == ktx::DOUBLE) {
    std::memcpy(&d, value_of(v), 8);
  } else if (from == ktx::FLOAT) {
    float f;
    std::memcpy(&f, value_of(v), 4);
    d = f;
  } else {
    std::memcpy(&i, value_of(v), ktx::type_width(from));
    const int bits = int(ktx::type_width(from)) * 8;
    if (bits < 64) i = from == ktx::UNSIGNED ? int64_t(uint64_t(i) & 0xFFFF) : int64_t(uint64_t(i) << (64 - bits)) >> (64 - bits);
  }
  if (type == ktx::FLOAT || type == ktx::DOUBLE) {
    if (integral) {
      d = double(i);
      if (d >= 0x1p63 || int64_t(d) != i) return 0;
    }
    if (type == ktx::DOUBLE) return literal_double(d);
    const float f = float(d);
    if (double(f) != d) return 0;
    int32_t bits;
    std::memcpy(&bits, &f, 4);
    return literal_typed(ktx::FLOAT, bits);
  }
  if (!integral) {
    if (!(d >= -0x1p63 && d < 0x1p63) || double(int64_t(d)) != d) return 0;
    i = int64_t(d);
  }
  struct Range {
    int type;
    int64_t low, high;
  };
  static constexpr Range kRanges[] = {{ktx::BYTE, INT8_MIN, INT8_MAX},
                                      {ktx::WORD, INT16_MIN, INT16_MAX},
                                      {ktx::UNSIGNED, 0, UINT16_MAX},
                                      {ktx::LWORD, INT32_MIN, INT32_MAX},
                                      {ktx::DLWORD, INT64_MIN, INT64_MAX}};
  for (const Range& r : kRanges)
    if (r.type == type) return i >= r.low && i <= r.high ? literal_typed(type, i) : 0;
  return 0;
}

// FOR I = a TO b [STEP c]
void for_loop(const std::string& text) {
  Ctx& c = ctx();
  const std::vector<Tok> t = tokenize(text);
  const size_t eq = find_top(t, 0, t.size(), [](const Tok& k) { return k.is("="); });
  const size_t to = find_top(t, eq, t.size(), [](const Tok& k) { return k.word("TO"); });
  const size_t step = find_top(t, to, t.size(), [](const Tok& k) { return k.word("STEP"); });
  if (eq != 1 || to >= t.size()) refuse("{Syntax error}");
  const Node counter = parse_target(t, 0, 1);
  const int type = counter.type;
  if (counter.kind != Node::Value || !numeric(type)) refuse("{Type mismatch}");
  int64_t by = 1;
  if (step < t.size()) {
    const Node s = parse(t, step + 1, t.size());
    if (s.kind != Node::Value || def(s.var).rest[0] != kLiteral || s.type == ktx::DOUBLE || !numeric(s.type))
      refuse("{Syntax error}");
    std::memcpy(&by, value_of(s.var), 8);
    if (s.type == ktx::LWORD) by = int32_t(by);
    if (by == 0) refuse("{Syntax error}");
  }
  assign(counter, parse(t, eq + 1, to));
  // The limit is taken once: a literal of the counter's type stands as it
  // is, anything else is kept in a hidden variable of the loop's type. A
  // constant is compared as a comparison compares it, in the higher of the
  // two types: one the counter's type does not hold keeps its own type, and
  // the counter is converted to it for the test (a CHAR counter, whose number
  // is its digit, keeps a CHAR limit).
  ForLoop loop;
  loop.number = ++c.g->for_count;
  loop.var = counter.var;
  loop.down = by < 0;
  loop.step = step_literal(type, by);
  const Node limit = parse(t, to + 1, step);
  const bool literal = limit.kind == Node::Value && def(limit.var).rest[0] == kLiteral;
  int test_type = type;
  // A constant the counter's type holds compares alike in that type.
  if (literal) loop.limit = limit.type == type ? limit.var : held_exactly(limit.var, type);
  if (!loop.limit && literal && numeric(limit.type) && limit.type > type && type != ktx::CHAR) {
    test_type = limit.type;
    loop.limit = limit.var;
  }
  if (!loop.limit) {
    loop.limit = place("ZAN$FOR" + std::to_string(loop.number), type, ktx::type_width(type), 1, kHidden);
    store(gen(limit), loop.limit);
  }
  define_label(for_label(loop.number, false));
  int32_t tested = loop.var;
  if (test_type != type) {
    tested = temp(test_type, 0);
    store({loop.var, false}, tested);
  }
  // The test jumps out when the counter is past the limit.
  emit(word(loop.down ? ktx::OP_JLT : ktx::OP_JGT, test_type, 1));
  emit(address_of(tested));
  emit(address_of(loop.limit));
  label_word(for_label(loop.number, true));
  c.g->loops.push_back(loop);
}

void next(const std::string& text) {
  Ctx& c = ctx();
  if (c.g->loops.empty()) refuse("{NEXT without FOR}");
  const ForLoop loop = c.g->loops.back();
  if (!text.empty() && text != def(loop.var).name) refuse("{NEXT without FOR}");
  c.g->loops.pop_back();
  emit(word(ktx::OP_ADD, type_of(loop.var), 1));
  emit(address_of(loop.var));
  emit(address_of(loop.step));
  emit(word(ktx::OP_POP, 0, 3));
  jump_to(word(ktx::OP_GOTO, 0, 3), for_label(loop.number, false));
  define_label(for_label(loop.number, true));
}

}  // namespace

bool control(const std::string& s) {
  Ctx& c = ctx();
  if (leads(s, "IF")) {
    c.g->condition = 0;
    condition(after(s, 3));
  } else if (leads(s, "AND")) {
    if (!c.s->if_pending) refuse("{Syntax error}");
    connect(1);
    basic::cknode(2);
    condition(after(s, 4));
  } else if (leads(s, "OR")) {
    if (!c.s->if_pending) refuse("{Syntax error}");
    connect(2);
    basic::cknode(3);
    condition(after(s, 3));
  } else if (s == "ELSE" || leads(s, "ELSE")) {
    basic::cknode(5);
    const std::string rest = after(s, 4);
    if (!rest.empty()) statement_text(rest);
  } else if (starts(s, "GOTO ")) {
    jump_label(word(ktx::OP_GOTO, 0, 3), after(s, 5));
  } else if (starts(s, "GOSUB ")) {
    jump_label(word(ktx::OP_GOSUB, 0, 3), after(s, 6));
  } else if (starts(s, "FOR ")) {
    for_loop(after(s, 4));
  } else if (s == "NEXT" || starts(s, "NEXT ")) {
    next(after(s, 4));
  } else {
    return false;
  }
  return true;
}

}  // namespace codegen
