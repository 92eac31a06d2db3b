// Expressions: the tokens of a statement, the tree of an expression with its
// types, and the code that computes it on the operand stack. Operators go
// through the driver's operator stack and `arita`; the left operand of an
// operator is always a fresh temporary (or the assignment's own target), so
// that the instruction, which writes its first operand, writes nothing the
// source does not assign.
#include "expr.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace codegen {
namespace {

constexpr const char* kTooComplex = "{Expression too complex}";

}  // namespace

void nest(Node& n) {
  int deepest = 0;
  for (const Node& a : n.args) deepest = std::max(deepest, a.depth + 1);
  n.depth = deepest;
  if (n.depth > kMostNested) refuse(kTooComplex);
}

// The expression itself is the first level.
Level::Level() {
  if (++ctx().levels > kMostNested + 1) {
    --ctx().levels;  // no destructor runs for a constructor that throws
    refuse(kTooComplex);
  }
}

Level::~Level() { --ctx().levels; }

namespace {

bool name_start(char c) { return std::isalpha(uint8_t(c)) || c == '_'; }
bool name_char(char c) { return std::isalnum(uint8_t(c)) || c == '_'; }

}  // namespace

std::vector<Tok> tokenize(const std::string& s) {
  std::vector<Tok> out;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    Tok t;
    if (std::isdigit(uint8_t(c)) || (c == '.' && i + 1 < s.size() && std::isdigit(uint8_t(s[i + 1])))) {
      size_t j = i;
      while (j < s.size() && std::isdigit(uint8_t(s[j]))) ++j;
      if (j < s.size() && s[j] == '.') {
        ++j;
        while (j < s.size() && std::isdigit(uint8_t(s[j]))) ++j;
      }
      if (j < s.size() && name_char(s[j])) refuse("{Syntax error}");
      t = {Tok::Num, s.substr(i, j - i), ""};
      i = j;
    } else if (c == '"') {
      const size_t q = s.find('"', i + 1);
      if (q == std::string::npos) refuse("{Syntax error}");
      t = {Tok::Str, s.substr(i + 1, q - i - 1), ""};
      i = q + 1;
    } else if (c == '$') {
      const size_t q = s.find('$', i + 1);
      if (q == std::string::npos) refuse("{Syntax error}");
      t = {Tok::Dict, s.substr(i + 1, q - i - 1), ""};
      i = q + 1;
    } else if (name_start(c)) {
      size_t j = i;
      while (j < s.size() && name_char(s[j])) ++j;
      if (j < s.size() && (s[j] == '$' || s[j] == '#')) ++j;
      t = {Tok::Name, s.substr(i, j - i), ""};
      if ((t.text == "LEFT" || t.text == "RIGHT" || t.text == "MID") && j < s.size() && s[j] == '(')
        t.rest = s.substr(j + 1);
      i = j;
    } else {
      static const char* const two[] = {"<<", ">>", "<>", "<=", ">=", "->"};
      t.kind = Tok::Op;
      for (const char* op : two)
        if (s.compare(i, 2, op) == 0) t.text = op;
      if (t.text.empty()) {
        if (!std::strchr("+-*/%&|^(),=<>;[]", c)) refuse("{Syntax error}");
        t.text = std::string(1, c);
      }
      i += t.text.size();
    }
    out.push_back(t);
  }
  return out;
}

namespace {

// Built-in functions: arguments and the type of the result (0: the first
// argument's type, -1: a conversion to the type of the name).
struct Builtin {
  int min_args, max_args, result;
};
const std::map<std::string, Builtin>& builtins() {
  static const std::map<std::string, Builtin> table = {
      {"ABS", {1, 1, 0}},          {"LEN", {1, 1, ktx::WORD}},      {"ASC", {1, 1, ktx::BYTE}},
      {"LCASE$", {1, 1, ktx::FLSTR}}, {"TRIM$", {1, 1, ktx::FLSTR}},  {"LTRIM$", {1, 1, ktx::FLSTR}},
      {"RTRIM$", {1, 1, ktx::FLSTR}}, {"LEFT", {2, 2, ktx::FLSTR}},   {"RIGHT", {2, 2, ktx::FLSTR}},
      {"MID", {3, 3, ktx::FLSTR}},    {"SUB$", {3, 3, ktx::FLSTR}},   {"SEG$", {3, 3, ktx::FLSTR}},
      {"TODAY$", {0, 0, ktx::FLSTR}}, {"TIME$", {0, 0, ktx::FLSTR}},  {"DAY", {1, 1, ktx::UNSIGNED}},
      {"DATE$", {1, 1, ktx::FLSTR}},  {"CHAR", {1, 1, ktx::CHAR}},    {"BYTE", {1, 1, ktx::BYTE}},
      {"WORD", {1, 1, ktx::WORD}},    {"UNSIGNED", {1, 1, ktx::UNSIGNED}}, {"LWORD", {1, 1, ktx::LWORD}},
      {"DLWORD", {1, 1, ktx::DLWORD}}, {"FLOAT", {1, 1, ktx::FLOAT}}, {"DOUBLE", {1, 1, ktx::DOUBLE}},
      {"STRING", {1, 1, ktx::FLSTR}},
  };
  return table;
}
bool conversion_name(const std::string& n) {
  return n == "CHAR" || n == "BYTE" || n == "WORD" || n == "UNSIGNED" || n == "LWORD" || n == "DLWORD" ||
         n == "FLOAT" || n == "DOUBLE" || n == "STRING";
}

uint32_t text_len(int type, uint32_t len) { return ktx::is_text(type) ? len : kNumberText; }

Node value(int32_t v) {
  Node n;
  n.kind = Node::Value;
  n.var = v;
  n.type = type_of(v);
  n.len = ktx::is_text(n.type) ? element_length(v) : 0;
  return n;
}

// A variable by its name (declared at its first use).
int32_t variable(const std::string& name) {
  if (int32_t v = find(name)) return v;
  if (name[0] == '_') refuse("{Syntax error}");  // the system's names are all defined
  return implicit(name);
}

int32_t array(const std::string& name) {
  int32_t v = find(name);
  if (!v && name[0] == '_') v = find(name + "(");  // _ARGS( and _CONAME(
  if (!v || def(v).elements < 2) refuse("{Syntax error}");
  return v;
}

struct Parser {
  const std::vector<Tok>& t;
  size_t i, end;

  const Tok& peek() const {
    static const Tok none;
    return i < end ? t[i] : none;
  }
  void expect(const char* op) {
    if (!peek().is(op)) refuse("{Syntax error}");
    ++i;
  }
  // Arguments up to the closing bracket (the opening one taken already).
  std::vector<Node> arguments() {
    std::vector<Node> args;
    if (peek().is(")")) {
      ++i;
      return args;
    }
    for (;;) {
      const size_t close = find_top(t, i, end, [](const Tok& k) { return k.is(",") || k.is(")"); });
      if (close >= end) refuse("{Syntax error}");
      args.push_back(parse(t, i, close));
      i = close + 1;
      if (t[close].is(")")) return args;
    }
  }

  Node primary() {
    const Tok& k = peek();
    if (k.kind == Tok::End) refuse("{Syntax error}");
    ++i;
    switch (k.kind) {
      case Tok::Num:
        if (k.text.find('.') != std::string::npos) return value(literal_double(std::strtod(k.text.c_str(), nullptr)));
        return value(literal_int(std::strtoll(k.text.c_str(), nullptr, 10)));
      case Tok::Str:
        return value(literal_text(k.text));
      case Tok::Dict: {
        std::string text = k.text;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        const uint16_t n = basic::doldol(ctx().database, text.c_str());
        // The driver has already reported the kinds it resolves itself.
        const bool reported = text.rfind("PROMPT ", 0) == 0 || text.rfind("FIELD ", 0) == 0 ||
                              text.rfind("INDEX ", 0) == 0 || text.rfind("RELATION ", 0) == 0;
        if (n == 0) refuse(reported ? nullptr : "{Can't resolve $$}");
        return value(literal_int(n));
      }
      case Tok::Op:
        if (k.is("(")) {
          const size_t close = find_top(t, i, end, [](const Tok& x) { return x.is(")"); });
          if (close >= end) refuse("{Syntax error}");
          Node n = parse(t, i, close);
          i = close + 1;
          return n;
        }
        refuse("{Syntax error}");
      default:
        break;
    }
    return name(k.text, k.rest);
  }

  Node name(const std::string& word, const std::string& rest) {
    Node rec;
    if (record_function(word, t, i, end, &rec)) return rec;
    const auto b = builtins().find(word);
    const bool call = peek().is("(");
    if (b != builtins().end() && (call || b->second.max_args == 0)) {
      Node n;
      n.kind = Node::Call;
      n.name = word;
      n.rest = rest;
      if (call) {
        ++i;
        n.args = arguments();
      }
      if (int(n.args.size()) < b->second.min_args || int(n.args.size()) > b->second.max_args)
        refuse("{Syntax error}");
      type_call(n, b->second.result);
      nest(n);
      return n;
    }
    if (call) {
      Node n;
      n.kind = Node::Element;
      n.var = array(word);
      n.type = type_of(n.var);
      n.len = ktx::is_text(n.type) ? element_length(n.var) : 0;
      ++i;
      n.args = arguments();
      if (n.args.size() != 1 || !numeric(n.args[0].type)) refuse("{Syntax error}");
      nest(n);
      return n;
    }
    Node v = value(variable(word));
    if (peek().is("->")) return path(std::move(v));
    return v;
  }

  // P->8->0: the offsets, each but the last holding a pointer to follow; the
  // end read as P's pointee type.
  Node path(Node p) {
    const int pointee = path_type(p.type);
    if (!pointee) refuse("{Type mismatch}");
    Node n;
    n.kind = Node::Path;
    n.var = p.var;
    n.type = pointee;
    n.len = ktx::is_text(pointee) ? 255 : 0;
    while (peek().is("->")) {
      ++i;
      const Tok& k = peek();
      if (k.kind != Tok::Num || k.text.find('.') != std::string::npos) refuse("{Syntax error}");
      const long long off = std::strtoll(k.text.c_str(), nullptr, 10);
      if (off < 0 || off > 0x7FFFFFFF) refuse("{Syntax error}");
      n.nums.push_back(off);
      ++i;
    }
    return n;
  }
  static int path_type(int pointer) {
    if (pointer == ktx::PCHAR || pointer == ktx::PUCHAR) return ktx::FLSTR;
    return pointer >= ktx::PSHORT && pointer <= ktx::PDOUBLE ? ktx::pointee_of(pointer) : 0;
  }

  static void type_call(Node& n, int result) {
    const Node* a = n.args.empty() ? nullptr : &n.args[0];
    const int at = a ? a->type : 0;
    const bool text_arg = n.name != "ABS" && n.name != "DATE$" && !conversion_name(n.name) && a;
    if (text_arg && !ktx::is_text(at) && n.name != "LEFT" && n.name != "RIGHT" && n.name != "MID")
      refuse("{Type mismatch}");
    if (a && !numeric(at) && !ktx::is_text(at)) refuse("{Type mismatch}");
    for (size_t k = 1; k < n.args.size(); ++k)
      if (!numeric(n.args[k].type)) refuse("{Type mismatch}");
    if (n.name == "DATE$" && !numeric(at)) refuse("{Type mismatch}");
    n.type = result ? result : at;
    if (n.name == "TODAY$") n.len = 6;
    else if (n.name == "TIME$") n.len = 7;
    else if (n.name == "DATE$") n.len = 8;
    else if (ktx::is_text(n.type)) n.len = a ? text_len(at, a->len) : 0;
  }

  Node unary() {
    if (peek().is("-")) {
      ++i;
      const Level level;
      Node x = unary();
      // A negative number is a literal of its own.
      if (x.kind == Node::Value && def(x.var).rest[0] == kLiteral && numeric(x.type)) {
        if (x.type == ktx::DOUBLE) {
          double d;
          std::memcpy(&d, value_of(x.var), 8);
          return value(literal_double(-d));
        }
        int64_t v = 0;
        std::memcpy(&v, value_of(x.var), ktx::type_width(x.type));
        if (x.type == ktx::LWORD) v = int32_t(v);
        return value(literal_int(-v));
      }
      if (!numeric(x.type) && !ktx::is_text(x.type)) refuse("{Type mismatch}");
      Node n;
      n.kind = Node::Negate;
      n.type = x.type;
      n.len = x.len + 1;
      n.args.push_back(std::move(x));
      nest(n);
      return n;
    }
    return primary();
  }

  // An integer literal beside a wider number becomes a literal of that type
  // (the same value), so that no conversion runs at every use.
  static void widen_literal(Node& n, int type) {
    if (n.kind != Node::Value || def(n.var).rest[0] != kLiteral || n.type != ktx::LWORD ||
        (type != ktx::DLWORD && type != ktx::FLOAT && type != ktx::DOUBLE))
      return;
    int32_t v;
    std::memcpy(&v, value_of(n.var), 4);
    if (type == ktx::DOUBLE) n = value(literal_double(v));
    else if (type == ktx::DLWORD) n = value(literal_typed(ktx::DLWORD, v));
    else {
      const float f = float(v);
      if (double(f) != double(v)) return;
      int32_t bits;
      std::memcpy(&bits, &f, 4);
      n = value(literal_typed(ktx::FLOAT, bits));
    }
  }

 public:
  static Node binary(char op, Node l, Node r) {
    if (numeric(l.type) && numeric(r.type)) {
      widen_literal(l, r.type);
      widen_literal(r, l.type);
    }
    const int a = l.type, b = r.type;
    if ((!numeric(a) && !ktx::is_text(a)) || (!numeric(b) && !ktx::is_text(b))) refuse("{Type mismatch}");
    Node n;
    n.kind = Node::Binary;
    n.op = op;
    if (op == '+' && ktx::is_text(a)) {
      n.type = ktx::FLSTR;  // a join
      n.len = std::min<uint32_t>(text_len(a, l.len) + text_len(b, r.len), 0x7FFF);
    } else if (ktx::is_text(a) || ktx::is_text(b)) {
      n.type = ktx::DOUBLE;
    } else {
      n.type = std::max(a, b);
    }
    n.args.push_back(std::move(l));
    n.args.push_back(std::move(r));
    nest(n);
    return n;
  }

  Node product() {
    Node n = unary();
    for (;;) {
      const Tok& k = peek();
      const char op = k.is("*") ? '*' : k.is("/") ? '/' : k.is("%") ? '%' : 0;
      if (!op) return n;
      ++i;
      n = binary(op, std::move(n), unary());
    }
  }
  Node sum() {
    Node n = product();
    for (;;) {
      const Tok& k = peek();
      const char op = k.is("+") ? '+' : k.is("-") ? '-' : 0;
      if (!op) return n;
      ++i;
      n = binary(op, std::move(n), product());
    }
  }
  Node bits() {
    Node n = sum();
    for (;;) {
      const Tok& k = peek();
      const char op = k.is("&") ? '&' : k.is("|") ? '|' : k.is("^") ? 'X' : k.is("<<") ? 'L' : k.is(">>") ? 'R' : 0;
      if (!op) return n;
      ++i;
      n = binary(op, std::move(n), sum());
    }
  }
};

}  // namespace

Node parse(const std::vector<Tok>& t, size_t b, size_t e) {
  if (b >= e) refuse("{Syntax error}");
  const Level level;
  Parser p{t, b, e};
  Node n = p.bits();
  if (p.i != e) refuse("{Syntax error}");
  return n;
}

Node parse_target(const std::vector<Tok>& t, size_t b, size_t e) {
  if (b >= e || t[b].kind != Tok::Name) refuse("{Syntax error}");
  if (builtins().count(t[b].text)) refuse("{Syntax error}");
  Node n = parse(t, b, e);
  if (n.kind != Node::Value && n.kind != Node::Element && n.kind != Node::Path) refuse("{Syntax error}");
  if (def(n.var).rest[0] == kLiteral) refuse("{Syntax error}");
  return n;
}

// Code.

Val to_stack(Val v) {
  if (!v.stack) push_var(v.var);
  return {v.var, true};
}

Val convert(Val v, int to, bool explicit_code, uint32_t len) {
  Ctx& c = ctx();
  const int from = type_of(v.var);
  int16_t text = 0;
  int code = basic::cktypa(uint16_t(from), uint16_t(to), &text);
  bool reverse = to < from;
  if (explicit_code && from >= 1 && from <= 10 && to >= 1 && to <= 10) {
    code = ktx::conversion_code(from, to);
    reverse = false;
  }
  if (code == 0) refuse("{Type mismatch}");
  text = ktx::is_text(from) || ktx::is_text(to);
  const int32_t t = temp(to, ktx::is_text(to) ? len : 0);
  // A text destination takes at most its own length; a text source skips it.
  const uint32_t length = ktx::is_text(to) ? std::min<uint32_t>(element_length(t), len ? len : element_length(t))
                                           : element_length(v.var);
  if (v.stack) {
    emit(word(reverse ? ktx::OP_CONV1_REV : ktx::OP_CONV1, code, 0));
    emit(address_of(t));
  } else {
    emit(word(reverse ? ktx::OP_CONV0_REV : ktx::OP_CONV0, code, 1));
    emit(address_of(v.var));
    emit(address_of(t));
    ++c.s->operand_top;
  }
  if (text) emit(length);
  top() = t;
  return {t, true};
}

void convert_below(int to) {
  Ctx& c = ctx();
  const int32_t v = c.o->operands[c.s->operand_top - 1];
  const int from = type_of(v);
  const int code = basic::cktypa(uint16_t(from), uint16_t(to), nullptr);
  if (code == 0 || !numeric(from) || !numeric(to)) refuse("{Type mismatch}");
  const int32_t t = temp(to, 0);
  emit(word(to < from ? ktx::OP_CONV2_REV : ktx::OP_CONV2, code, 3));
  emit(address_of(t));
  c.o->operands[c.s->operand_top - 1] = t;
}

Val writable(Val v, int type, uint32_t len) {
  if (v.stack && is_temp(v.var) && type_of(v.var) == type && (!ktx::is_text(type) || element_length(v.var) >= len))
    return v;
  return convert(v, type, false, len);
}

namespace {

Val operate(char op, Val a, const Node& right, int type, uint32_t len) {
  Ctx& c = ctx();
  Val b = gen(right);
  if (ktx::is_text(type)) b = writable(b, type, len);  // both sides of a join hold the whole sum
  else b = to_stack(b);
  if (c.s->operator_top >= ktx::kOperators) refuse("{Syntax error}");
  c.o->operators[c.s->operator_top++] = op;
  basic::arita(1);
  (void)a;
  return {top(), true};
}

Val element(const Node& n) {
  Val i = gen(n.args[0]);
  i = type_of(i.var) == ktx::WORD ? to_stack(i) : convert(i, ktx::WORD, false, 0);
  const VARDEF& d = def(n.var);
  const int t = d.type & 0x1F;
  const uint32_t stride = t == ktx::FLSTR ? element_length(n.var) + 1 : t == ktx::ELBUF ? element_length(n.var)
                                                                                      : ktx::type_width(t);
  emit(word(ktx::OP_SUBSCRIPT, 2, 0));
  emit(d.address);
  emit(stride);
  emit(d.elements & 0xFFFF);
  top() = n.var;
  return {n.var, true};
}

// A function of one operand: mode 1 (the operand's and the result's
// addresses) or mode 0 (the operand on the stack), then `extra` words.
Val unary_op(int op, int type, Val v, int32_t result, int extra) {
  Ctx& c = ctx();
  if (v.stack) {
    emit(word(op, type, 0));
    emit(address_of(result));
  } else {
    emit(word(op, type, 1));
    emit(address_of(v.var));
    emit(address_of(result));
    ++c.s->operand_top;
  }
  for (int k = 0; k < extra; ++k) emit(0);
  top() = result;
  return {result, true};
}

// LEFT, RIGHT and MID through the driver, which splits the arguments and
// compiles each back here (the text one into a fresh temporary, which the
// instruction cuts in place).
Val cut(const Node& n) {
  Ctx& c = ctx();
  std::vector<char> text(n.rest.begin(), n.rest.end());
  text.push_back(0);
  const uint16_t kind = n.name == "LEFT" ? 1 : n.name == "RIGHT" ? 2 : 3;
  const int32_t before = c.s->operand_top;
  c.nested = true;
  c.nested_error = nullptr;
  basic::ev_200(text.data(), kind);
  c.nested = false;
  if (c.nested_error) refuse(c.nested_error);
  // The driver lowers the stack by the numbers it used; what is left on top
  // at run time is the text.
  if (c.s->operand_top != before + 1) refuse("{Syntax error}");
  top() = c.o->operands[c.s->operand_top + 1];
  return {top(), true};
}

Val call(const Node& n) {
  Ctx& c = ctx();
  const std::string& f = n.name;
  if (conversion_name(f)) {
    const Val v = gen(n.args[0]);
    return convert(v, n.type, true, f == "STRING" ? std::max<uint32_t>(text_len(n.args[0].type, n.args[0].len), 1) : 0);
  }
  if (f == "TODAY$" || f == "TIME$") {
    // X's reference replaces the top and Y's is pushed: both the result.
    const int32_t t = temp(ktx::FLSTR, 8);
    emit(word(f == "TODAY$" ? ktx::OP_DATE : ktx::OP_TIME, 0, 1));
    emit(address_of(t));
    emit(address_of(t));
    if (f == "TODAY$") emit(0);
    c.s->operand_top += 2;
    top() = t;
    c.o->operands[c.s->operand_top - 1] = t;
    pop_top();
    return {t, true};
  }
  if (f == "LEFT" || f == "RIGHT" || f == "MID") return cut(n);
  Val a = gen(n.args[0]);
  const int at = type_of(a.var);
  if (f == "ABS") return unary_op(ktx::OP_ABS, at, a, temp(at, element_length(a.var) + 2), 0);
  if (f == "LEN") return unary_op(ktx::OP_LEN, ktx::FLSTR, a, temp(ktx::WORD, 0), 0);
  if (f == "ASC") return unary_op(ktx::OP_BYTE, ktx::FLSTR, a, temp(ktx::BYTE, 0), 0);
  if (f == "DAY") return unary_op(ktx::OP_TODAY, ktx::FLSTR, a, temp(ktx::UNSIGNED, 0), 0);
  if (f == "DATE$") {
    if (at != ktx::UNSIGNED) a = convert(a, ktx::UNSIGNED, false, 0);
    return unary_op(ktx::OP_FROMDAY, ktx::UNSIGNED, a, temp(ktx::FLSTR, 8), 1);
  }
  if (f == "RTRIM$") {
    // RTRIM cuts its operand in place: a copy of its own.
    a = writable(a, ktx::FLSTR, n.len);
    return unary_op(ktx::OP_TRIMR, ktx::FLSTR, a, a.var, 1);
  }
  if (f == "LCASE$" || f == "TRIM$" || f == "LTRIM$") {
    const int op = f == "LCASE$" ? ktx::OP_LOWER : f == "TRIM$" ? ktx::OP_TRIM : ktx::OP_TRIML;
    return unary_op(op, ktx::FLSTR, a, temp(ktx::FLSTR, n.len), 1);
  }
  // SUB$ and SEG$: the source, the start and the count (or end) as WORDs.
  a = to_stack(a);
  const Val from = to_stack(gen(n.args[1]));
  const Val count = to_stack(gen(n.args[2]));
  if (type_of(from.var) != ktx::WORD) convert_below(ktx::WORD);
  if (type_of(count.var) != ktx::WORD) convert(count, ktx::WORD, false, 0);
  const int32_t d = temp(ktx::FLSTR, n.len);
  emit(word(ktx::OP_SUBSTR, f == "SEG$" ? 3 : 2, 2));
  emit(address_of(d));
  c.s->operand_top -= 2;
  top() = d;
  return {d, true};
}

}  // namespace

Val gen(const Node& n) {
  switch (n.kind) {
    case Node::Value: return {n.var, false};
    case Node::Element: return element(n);
    case Node::Negate: {
      Ctx& c = ctx();
      Val v = to_stack(gen(n.args[0]));
      (void)v;
      if (c.s->operator_top >= ktx::kOperators) refuse("{Syntax error}");
      c.o->operators[c.s->operator_top++] = 'N';
      basic::arita(1);
      return {top(), true};
    }
    case Node::Binary: {
      // A left operand of a lower number type is widened by arita into a
      // temporary of its own; any other is copied into one here.
      Val a = gen(n.args[0]);
      const int at = type_of(a.var);
      a = numeric(n.type) && numeric(at) && at < n.type ? to_stack(a) : writable(a, n.type, n.len);
      return operate(n.op, a, n.args[1], n.type, n.len);
    }
    case Node::Call: return call(n);
    case Node::Record: return gen_record(n, 0);
    case Node::Path: return gen_path(n);
  }
  return {};
}

namespace {

bool pointer(int t) { return t >= ktx::HANDLE && t <= ktx::ADDR; }

// The conversion of an assignment from `from` to `to`: numbers and texts
// convert; a pointer or handle is read at what it points at, or copied into
// another; a DLWORD, FLOAT, DOUBLE or text gives its address to a pointer.
int assignment_code(int from, int to) {
  const bool ok_from = numeric(from) || ktx::is_text(from) || pointer(from);
  const bool ok_to = numeric(to) || ktx::is_text(to) || pointer(to);
  if (!ok_from || !ok_to) return 0;
  if (pointer(to) && !pointer(from) && from != ktx::DLWORD && from != ktx::FLOAT && from != ktx::DOUBLE &&
      !ktx::is_text(from))
    return 0;  // a number is no reference
  if (to == ktx::HANDLE && from != ktx::HANDLE) return 0;
  return basic::cktypa(uint16_t(from), uint16_t(to), nullptr);
}

// Whether the conversion takes a length word (a text on either side).
bool length_follows(int code, int from, int to) {
  int read = 0, target = 0;
  if (ktx::pointee_pair(code, read, target)) return ktx::is_text(read) || ktx::is_text(target);
  if (code >= ktx::kAddressFirst && code <= ktx::kAddressLast) return ktx::is_text(from);
  if (code == ktx::kHandleFirst + 2) return true;
  if (pointer(from) || pointer(to)) return false;
  return ktx::is_text(from) || ktx::is_text(to);
}

}  // namespace

void store(Val v, int32_t target) {
  Ctx& c = ctx();
  const int from = type_of(v.var), to = type_of(target);
  const int code = assignment_code(from, to);
  if (code == 0) refuse("{Type mismatch}");
  const bool reverse = to < from;
  if (v.stack) {
    emit(word(reverse ? ktx::OP_CONV5_REV : ktx::OP_CONV5, code, 0));
    emit(address_of(target));
    --c.s->operand_top;
  } else {
    emit(word(reverse ? ktx::OP_CONV7_REV : ktx::OP_CONV7, code, 1));
    emit(address_of(v.var));
    emit(address_of(target));
  }
  if (length_follows(code, from, to)) emit(ktx::is_text(to) ? element_length(target) : element_length(v.var));
}

void assign(const Node& target, const Node& n) {
  Ctx& c = ctx();
  const int tt = target.type;
  if (!numeric(tt) && !ktx::is_text(tt) && !pointer(tt)) refuse("{Type mismatch}");
  if (fixed_field(n)) {
    // A fixed field is read straight into a number variable.
    if (target.kind != Node::Value) refuse("{Type mismatch}");
    gen_record(n, target.var);
    pop_top();
    return;
  }
  if (target.kind == Node::Element || target.kind == Node::Path) {
    // The element's reference below the value: 69/70 take both from the
    // stack, 90/91 the element from the stack and the value's address.
    if (target.kind == Node::Element) element(target);
    else gen_path(target);
    Val v = gen(n);
    const int from = type_of(v.var);
    const int code = assignment_code(from, tt);
    if (code == 0 || pointer(tt)) refuse("{Type mismatch}");
    if (v.stack) {
      emit(word(tt < from ? ktx::OP_CONV3_REV : ktx::OP_CONV3, code, 2));
      c.s->operand_top -= 2;
    } else {
      emit(word(tt < from ? ktx::OP_CONV6_REV : ktx::OP_CONV6, code, 0));
      emit(address_of(v.var));
      c.s->operand_top -= 1;
    }
    if (length_follows(code, from, tt))
      emit(ktx::is_text(tt) ? (target.kind == Node::Path ? 255 : element_length(target.var)) : element_length(v.var));
    return;
  }
  // A = A op B: the target itself is the operator's first operand.
  if (n.kind == Node::Binary && numeric(tt) && n.type == tt && n.args[0].kind == Node::Value &&
      n.args[0].var == target.var) {
    operate(n.op, to_stack({target.var, false}), n.args[1], n.type, n.len);
    pop_top();
    return;
  }
  store(gen(n), target.var);
}

Val gen_path(const Node& n) {
  Ctx& c = ctx();
  emit(word(ktx::OP_PATH, 0, 3));
  emit(address_of(n.var));
  for (size_t k = 0; k < n.nums.size(); ++k)
    emit(uint32_t(n.nums[k]) | (k + 1 < n.nums.size() ? ktx::kAbsolute : 0));
  // The reference pushed stands for a value of the pointee type: a hidden
  // variable of that type tells the instructions after it.
  const std::string name = "ZAN$PATH" + std::to_string(n.type);
  int32_t carrier = find(name);
  if (!carrier) carrier = place(name, n.type, ktx::is_text(n.type) ? 255 : ktx::type_width(n.type), 1, kHidden);
  ++c.s->operand_top;
  top() = carrier;
  return {carrier, true};
}

void compare(const Node& left, const std::string& op, const Node& right) {
  Ctx& c = ctx();
  Node l = left, r = right;
  const auto ok = [](int t) { return numeric(t) || ktx::is_text(t); };
  if (!ok(l.type) || !ok(r.type)) refuse("{Type mismatch}");
  if (numeric(l.type) && numeric(r.type)) {
    Parser::widen_literal(l, r.type);
    Parser::widen_literal(r, l.type);
  }
  to_stack(gen(l));
  to_stack(gen(r));
  c.o->folded = 0;
  const char ch = op == "=" ? '~' : op == "<>" ? '#' : op == "<" ? '<' : op == "<=" ? '{' : op == ">" ? '>' : '}';
  if (c.s->operator_top >= ktx::kOperators) refuse("{Syntax error}");
  c.o->operators[c.s->operator_top++] = ch;
  basic::arita(1);
}

}  // namespace codegen
