// cg_compile: one statement (or, for the driver's LEFT, RIGHT and MID, one
// argument) at a time. A statement that is not the language is refused with
// its message; the code emitted for it is taken back.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include "codegen_exports.h"
#include "control.h"
#include "expr.h"

namespace codegen {
namespace {

// A value written by a declaration, in the variable's own type.
void initial_value(int32_t v, const std::vector<Tok>& t, size_t b, size_t e) {
  const int type = type_of(v);
  bool negative = false;
  if (b < e && t[b].is("-")) {
    negative = true;
    ++b;
  }
  if (b + 1 != e) refuse("{Syntax error}");
  uint8_t* at = value_of(v);
  if (t[b].kind == Tok::Str && type == ktx::CHAR) {
    // A CHAR holds a character: "7" is the digit 7 as a number.
    if (t[b].text.size() != 1 || negative) refuse("{Type mismatch}");
    at[0] = uint8_t(t[b].text[0]);
    return;
  }
  if (t[b].kind == Tok::Str) {
    if (!ktx::is_text(type) || negative) refuse("{Type mismatch}");
    const uint32_t n = std::min<uint32_t>(uint32_t(t[b].text.size()), element_length(v));
    std::memcpy(at, t[b].text.data(), n);
    at[n] = 0;
    return;
  }
  if (t[b].kind != Tok::Num || !numeric(type)) refuse("{Type mismatch}");
  const double d = (negative ? -1 : 1) * std::strtod(t[b].text.c_str(), nullptr);
  if (type == ktx::DOUBLE) {
    std::memcpy(at, &d, 8);
  } else if (type == ktx::FLOAT) {
    const float f = float(d);
    std::memcpy(at, &f, 4);
  } else {
    const int64_t i = t[b].text.find('.') != std::string::npos ? int64_t(d)
                                                              : (negative ? -1 : 1) * std::strtoll(t[b].text.c_str(), nullptr, 10);
    std::memcpy(at, &i, ktx::type_width(type));
  }
}

struct Declared {
  const char* word;
  int type;
};
constexpr Declared kDeclarations[] = {
    {"CHAR", ktx::CHAR},         {"BYTE", ktx::BYTE},     {"WORD", ktx::WORD},     {"SHORT", ktx::WORD},
    {"UNSIGNED", ktx::UNSIGNED}, {"USHORT", ktx::UNSIGNED}, {"LWORD", ktx::LWORD}, {"LONG", ktx::LWORD},
    {"DLWORD", ktx::DLWORD},     {"DOUBLEINT", ktx::DLWORD}, {"DMA", ktx::DLWORD},  {"FLOAT", ktx::FLOAT},
    {"DOUBLE", ktx::DOUBLE},     {"STRING", ktx::FLSTR},  {"BUFFER", ktx::ELBUF},
};

// WORD A, B = 5, C(10); STRING S$[40] = "ABC", N$[20](5).
void declare(int type, const std::string& rest) {
  const std::vector<Tok> t = tokenize(rest);
  size_t i = 0;
  for (;;) {
    if (i >= t.size() || t[i].kind != Tok::Name) refuse("{Syntax error}");
    const std::string name = t[i++].text;
    uint32_t length = 255, elements = 1;
    if (i < t.size() && t[i].is("[")) {
      if (!ktx::is_text(type) || i + 2 >= t.size() || t[i + 1].kind != Tok::Num || !t[i + 2].is("]"))
        refuse("{Syntax error}");
      length = uint32_t(std::strtoul(t[i + 1].text.c_str(), nullptr, 10));
      if (length == 0 || length > 32767) refuse("{Syntax error}");
      i += 3;
    }
    if (i < t.size() && t[i].is("(")) {
      if (i + 2 >= t.size() || t[i + 1].kind != Tok::Num || !t[i + 2].is(")")) refuse("{Syntax error}");
      elements = uint32_t(std::strtoul(t[i + 1].text.c_str(), nullptr, 10));
      if (elements == 0 || elements > 32767) refuse("{Syntax error}");
      i += 3;
    }
    if ((name.back() == '$' && !ktx::is_text(type)) || (name.back() == '#' && type != ktx::DOUBLE) ||
        (ktx::is_text(type) && name.back() == '#'))
      refuse("{Type mismatch}");
    if (find(name)) refuse("{Already declared}");
    const uint32_t size = ktx::is_text(type) ? length * elements : ktx::type_width(type) * elements;
    const int32_t v = place(name, type, size, elements, kSource);
    const size_t end = find_top(t, i, t.size(), [](const Tok& k) { return k.is(","); });
    if (i < end) {
      if (!t[i].is("=") || elements > 1) refuse("{Syntax error}");
      initial_value(v, t, i + 1, end);
    }
    if (end >= t.size()) return;
    i = end + 1;
  }
}

// Pointer declarations: VOID *P, CHAR *P, ..., DMA* P, MMD* R, and
// HANDLE(H), PPWS(P), PGBL(G), ADDR(A). False when s is none.
struct PointerWord {
  const char* word;
  int type;
};
constexpr PointerWord kPointers[] = {
    {"VOID", ktx::POINTER},       {"CHAR", ktx::PCHAR},     {"BYTE", ktx::PUCHAR},      {"WORD", ktx::PSHORT},
    {"SHORT", ktx::PSHORT},       {"UNSIGNED", ktx::PUSHORT}, {"USHORT", ktx::PUSHORT}, {"LWORD", ktx::PLONG},
    {"LONG", ktx::PLONG},         {"DLWORD", ktx::PDOUBLEINT}, {"DOUBLEINT", ktx::PDOUBLEINT},
    {"DMA", ktx::PDOUBLEINT},     {"DOUBLE", ktx::PDOUBLE},  {"MMD", ktx::PMMD},
};
constexpr PointerWord kHandles[] = {{"HANDLE", ktx::HANDLE}, {"PPWS", ktx::PPWS}, {"PGBL", ktx::PGBL}, {"ADDR", ktx::ADDR}};

void declare_pointers(int type, const std::vector<Tok>& t, size_t i, size_t end, bool stars) {
  for (;;) {
    if (stars && i < end && t[i].is("*")) ++i;
    if (i >= end || t[i].kind != Tok::Name) refuse("{Syntax error}");
    const std::string name = t[i++].text;
    if (name.back() == '$' || name.back() == '#') refuse("{Type mismatch}");
    if (find(name)) refuse("{Already declared}");
    place(name, type, 4, 1, kSource);
    if (i >= end) return;
    if (!t[i].is(",")) refuse("{Syntax error}");
    ++i;
  }
}

bool pointer_declaration(const std::string& s) {
  for (const PointerWord& p : kPointers) {
    const size_t n = std::strlen(p.word);
    if (s.compare(0, n, p.word) != 0 || s.size() <= n + 1) continue;
    size_t at = n;
    while (at < s.size() && s[at] == ' ') ++at;
    if (at >= s.size() || s[at] != '*') continue;
    const std::vector<Tok> t = tokenize(s.substr(at));
    declare_pointers(p.type, t, 0, t.size(), true);
    return true;
  }
  for (const PointerWord& p : kHandles) {
    const size_t n = std::strlen(p.word);
    if (s.compare(0, n, p.word) != 0 || s.size() <= n || s[n] != '(') continue;
    const std::vector<Tok> t = tokenize(s.substr(n));
    if (t.size() < 3 || !t.back().is(")")) refuse("{Syntax error}");
    declare_pointers(p.type, t, 1, t.size() - 1, false);
    return true;
  }
  return false;
}

// PRINT a; b, c: each item as text, `;` adds nothing, `,` five blanks, the
// end of the statement ends the line unless a separator ends it.
void print(const std::string& rest) {
  Ctx& c = ctx();
  const std::vector<Tok> t = tokenize(rest);
  if (t.empty()) {
    emit(word(ktx::OP_PRINT, 3, 3));
    return;
  }
  size_t i = 0;
  while (i < t.size()) {
    const size_t end = find_top(t, i, t.size(), [](const Tok& k) { return k.is(";") || k.is(","); });
    const int tail = end >= t.size() ? 0 : t[end].is(";") ? 1 : 2;
    const Node n = parse(t, i, end);
    Val v = gen(n);
    if (!ktx::is_text(type_of(v.var))) v = convert(v, ktx::FLSTR, false, kNumberText);
    if (v.stack) {
      emit(word(ktx::OP_PRINT, tail, 3));  // the popped reference
      --c.s->operand_top;
    } else {
      emit(word(ktx::OP_PRINT, tail | 4, 3));
      emit(address_of(v.var));
    }
    i = end + 1;
  }
}

// The arguments split at the commas.
std::vector<Node> split_args(const std::vector<Tok>& t) {
  std::vector<Node> out;
  size_t i = 0;
  while (i <= t.size() && !t.empty()) {
    const size_t end = find_top(t, i, t.size(), [](const Tok& k) { return k.is(","); });
    out.push_back(parse(t, i, end));
    i = end + 1;
  }
  return out;
}

// A label name: letters, digits and "_", not beginning with a digit.
std::string label_name(const std::string& s) {
  if (s.empty() || s.size() > 32 || std::isdigit(uint8_t(s[0]))) refuse("{Syntax error}");
  for (char ch : s)
    if (!std::isalnum(uint8_t(ch)) && ch != '_') refuse("{Syntax error}");
  return s;
}

void special_label(char* field, const std::vector<Tok>& a) {
  if (a.size() != 1 || a[0].kind != Tok::Name) refuse("{Syntax error}");
  const std::string name = label_name(a[0].text);
  std::memset(field, 0, 34);
  std::strncpy(field, name.c_str(), 33);
}

// CALL(lib, ord, args...): the arguments pushed in order (a text the
// routine may fill is the variable itself; a literal text goes as a copy, so
// that no constant changes), then the call, which takes them off the stack
// and keeps its result in `result` (0: none) with that variable's type.
void call(const std::vector<Tok>& t, int32_t result) {
  Ctx& c = ctx();
  const std::vector<Node> args = split_args(t);
  if (args.size() < 2 || args.size() - 2 > 62) refuse("{Syntax error}");
  const int64_t lib = constant_of(args[0]), ordinal = constant_of(args[1]);
  if (lib < 1 || lib > 0x1FFF || ordinal < 1 || ordinal > 0x1FFF) refuse("{Syntax error}");
  if (result && !numeric(type_of(result)) && !ktx::is_text(type_of(result)) && type_of(result) < ktx::HANDLE)
    refuse("{Type mismatch}");
  std::vector<int> types;
  for (size_t k = 2; k < args.size(); ++k) {
    Val v = gen(args[k]);
    const int at = type_of(v.var);
    if (ktx::is_text(at) && def(v.var).rest[0] == kLiteral) v = writable(v, at, args[k].len);
    to_stack(v);
    types.push_back(type_of(top()));
  }
  emit(word(ktx::OP_CALL, int(types.size()), 3));
  emit(result ? address_of(result) : 0);
  emit(result && ktx::is_text(type_of(result)) ? element_length(result) : 0);
  emit(0);  // the run-time keeps the resolved library here
  emit(uint32_t(lib));
  emit(uint32_t(ordinal));
  emit(result ? uint32_t(type_of(result)) : 0);
  for (int at : types) emit(uint32_t(at));
  c.s->operand_top -= int32_t(types.size());
}

bool simple(const std::string& s) {
  Ctx& c = ctx();
  std::vector<Tok> a;
  if (s == "BEEP") emit(word(ktx::OP_BEEP, 0, 3));
  else if (s == "CLS") emit(word(ktx::OP_CLS, 0, 3));
  else if (s == "NOP") emit(word(ktx::OP_NOP, 0, 3));
  else if (s == "TRAP") emit(word(ktx::OP_TRAP, 0, 3));
  else if (s == "RETURN") emit(word(ktx::OP_RETURN, 0, 3));
  else if (s == "END") emit(ktx::kEndWord);
  else if (bracketed(s, "CALL", &a)) call(a, 0);
  else if (bracketed(s, "OPTION", &a)) {
    const std::vector<Node> n = split_args(a);
    const int64_t v = n.size() == 1 ? constant_of(n[0]) : 0;
    if (v < 1 || v > 3) refuse("{Syntax error}");
    emit(word(ktx::OP_OPT80 + int(v) - 1, 0, 3));
  } else if (bracketed(s, "OUTPUT", &a)) {
    if (!a.empty() && a[0].word("SWITCH")) {
      if (a.size() < 3 || !a[1].is(",")) refuse("{Syntax error}");
      word_on_stack(parse(a, 2, a.size()));
      emit(word(ktx::OP_OUT33, ktx::WORD, 0));  // the word the decode takes is given back
      --c.s->operand_top;
    } else {
      const std::vector<Node> n = split_args(a);
      const int64_t v = n.size() == 1 ? constant_of(n[0]) : -1;
      if (v != 0 && v != 4) refuse("{Syntax error}");
      emit(word(v == 0 ? ktx::OP_OUT31 : ktx::OP_OUT86, 0, 3));
    }
  } else if (bracketed(s, "SKIP", &a)) {
    const std::vector<Node> n = split_args(a);
    if (n.size() != 1 || !numeric(n[0].type)) refuse("{Syntax error}");
    word_on_stack(n[0]);
    emit(word(ktx::OP_ROW, ktx::WORD, 0));  // the word the decode takes is given back
    --c.s->operand_top;
  } else if (bracketed(s, "TERMINAL", &a)) {
    const std::vector<Node> n = split_args(a);
    if (n.size() != 2) refuse("{Syntax error}");
    const int64_t x = constant_of(n[0]), y = constant_of(n[1]);
    if (x < -128 || x > 127 || y < -128 || y > 127) refuse("{Syntax error}");
    emit(word(ktx::OP_TERM, 0, 1));
    emit(address_of(literal_int(x)));
    emit(address_of(literal_int(y)));
  } else if (bracketed(s, "PAGE", &a)) {
    const std::vector<Node> n = split_args(a);
    if (n.size() != 3) refuse("{Syntax error}");
    c.s->page_given = 1;
    c.s->page_length = uint16_t(constant_of(n[0]));
    c.s->body_length = uint16_t(constant_of(n[1]));
    c.s->page_width = uint16_t(constant_of(n[2]));
  } else if (bracketed(s, "HEADER", &a)) special_label(c.o->header_label, a);
  else if (bracketed(s, "FOOTER", &a)) special_label(c.o->footer_label, a);
  else if (bracketed(s, "FINISH", &a)) special_label(c.o->finish_label, a);
  else if (bracketed(s, "SCREEN", &a)) special_label(c.o->screen_label, a);
  else return false;
  return true;
}

void statement(const std::string& s) {
  if (starts(s, "THEN ") || starts(s, "THEN(")) return statement(after(s, 4));
  if (starts(s, "LET ")) return assignment(after(s, 4));
  if (control(s)) return;
  if (pointer_declaration(s)) return;
  for (const Declared& d : kDeclarations) {
    const size_t n = std::strlen(d.word);
    if (s.compare(0, n, d.word) == 0 && s.size() > n && s[n] == ' ') return declare(d.type, after(s, n));
  }
  if (s == "PRINT" || starts(s, "PRINT ") || starts(s, "PRINT(")) return print(after(s, 5));
  if (simple(s)) return;
  if (record_statement(s)) return;
  assignment(s);
}

// A nested argument of LEFT, RIGHT or MID: its value on the stack, in a
// fresh temporary when the instruction will cut it (flags 0).
void argument(const std::string& text, uint16_t flags) {
  const std::vector<Tok> t = tokenize(text);
  const Node n = parse(t, 0, t.size());
  const Val v = gen(n);
  if (flags & 1) to_stack(v);
  else writable(v, n.type, n.len);
}

// Stand-alone code for the debugger, run inside the stopped program: it can
// use only what the program's variable space holds, so nothing new may be
// placed (a debug compile holds the WORD constant 1 that a condition sets).

// Each term of a condition compared; AND terms jump to the end when they do
// not hold, OR terms (compared the other way) to the setting when they do.
void standalone_code() {
  Ctx& c = ctx();
  State& g = *c.g;
  const int32_t one = literal_typed(ktx::WORD, 1);
  const int32_t breakpoint = find("_BREAKPOINT");
  c.s->pc = 0;
  g.standalone_jumps.clear();
  static const std::map<std::string, std::string> inverse = {{"=", "<>"}, {"<>", "="}, {"<", ">="},
                                                             {">=", "<"}, {"<=", ">"}, {">", "<="}};
  for (const std::string& term : g.standalone_terms) {
    for (int k = 0; k <= ktx::kTempElbuf; ++k) c.s->temp_counts[k] = 0;
    c.s->operand_top = 0;
    const std::vector<Tok> t = tokenize(term);
    const size_t at = find_top(t, 0, t.size(), [](const Tok& k) {
      return k.is("=") || k.is("<>") || k.is("<") || k.is("<=") || k.is(">") || k.is(">=");
    });
    if (at >= t.size()) refuse("{Syntax error}");
    compare(parse(t, 0, at), g.standalone == 2 ? inverse.at(t[at].text) : t[at].text, parse(t, at + 1, t.size()));
    emit(0);  // the target, below
    g.standalone_jumps.push_back(c.s->pc);
  }
  c.s->operand_top = 0;
  if (g.standalone == 2) emit(word(ktx::OP_RETURN, 0, 3));
  const int32_t set = c.s->pc + 1;
  store({one, false}, breakpoint);
  emit(word(ktx::OP_RETURN, 0, 3));
  for (int32_t w : g.standalone_jumps) c.k->code[w] = uint32_t(g.standalone == 2 ? set : c.s->pc);
  g.standalone_end = c.s->pc;
}

// The first statement of a stand-alone text (stmt_mode 1: a condition,
// 2: a watch expression), or an AND or OR that continues a condition.
bool standalone(const std::string& s) {
  Ctx& c = ctx();
  State& g = *c.g;
  const uint16_t mode = c.o->stmt_mode;
  const bool more = mode == 0 && g.standalone && c.s->pc == g.standalone_end &&
                    (starts(s, "AND ") || starts(s, "OR "));
  if (mode != 1 && mode != 2 && !more) {
    g.standalone = 0;
    return false;
  }
  if (mode == 1 || mode == 2) {
    g.standalone_defs = c.s->vardef_last;
    g.standalone_used = c.s->var_used;
    g.standalone_terms.clear();
  }
  try {
    if (mode == 2) {
      g.standalone = 0;
      c.s->pc = 0;
      print(s);
      emit(word(ktx::OP_RETURN, 0, 3));
    } else if (mode == 1) {
      g.standalone = 1;
      g.standalone_terms.push_back(s);
      standalone_code();
    } else {
      const int kind = starts(s, "AND ") ? 1 : 2;
      if (g.standalone_terms.size() > 1 && g.standalone != kind) refuse("{Syntax error}");  // AND mixed with OR
      g.standalone = kind;
      g.standalone_terms.push_back(after(s, kind == 1 ? 4 : 3));
      standalone_code();
    }
    // Anything placed now would lie outside the program's variable space.
    if (c.s->vardef_last != g.standalone_defs) refuse("{Syntax error}");
  } catch (const Refused&) {
    // Nothing of the text stays: no code, no definitions.
    c.s->vardef_last = g.standalone_defs;
    c.s->var_used = g.standalone_used;
    g.standalone = 0;
    g.standalone_refused = true;
    throw;
  }
  return true;
}

// A statement of a program line: when it is the line's first, the loops
// are noted (and those of a line taken back given back).
void begin_line() {
  Ctx& c = ctx();
  State& g = *c.g;
  if (g.line == c.s->line_count && g.line_pc == c.s->line_pc) return;
  if (c.s->line_pc == g.line_pc) g.loops = g.line_loops;
  g.line = c.s->line_count;
  g.line_pc = c.s->line_pc;
  g.line_loops = g.loops;
}

}  // namespace

bool bracketed(const std::string& s, const char* w, std::vector<Tok>* args) {
  const size_t n = std::strlen(w);
  if (s.compare(0, n, w) != 0 || s.size() <= n || s[n] != '(') return false;
  const std::vector<Tok> t = tokenize(s.substr(n));
  if (t.size() < 2 || !t.front().is("(") || !t.back().is(")") ||
      find_top(t, 1, t.size(), [](const Tok& k) { return k.is(")"); }) != t.size() - 1)
    refuse("{Syntax error}");
  args->assign(t.begin() + 1, t.end() - 1);
  return true;
}

void word_on_stack(const Node& n) {
  Val v = gen(n);
  if (type_of(v.var) == ktx::WORD) to_stack(v);
  else convert(v, ktx::WORD, false, 0);
}

int64_t constant_of(const Node& n) {
  if (n.kind != Node::Value || def(n.var).rest[0] != kLiteral || !numeric(n.type) || n.type == ktx::DOUBLE)
    refuse("{Syntax error}");
  int64_t v = 0;
  std::memcpy(&v, value_of(n.var), ktx::type_width(n.type));
  return n.type == ktx::LWORD ? int32_t(v) : v;
}

void assignment(const std::string& s) {
  const std::vector<Tok> t = tokenize(s);
  const size_t eq = find_top(t, 0, t.size(), [](const Tok& k) { return k.is("="); });
  if (eq >= t.size()) {
    // One word that names nothing the language has.
    refuse(t.size() == 1 && t[0].kind == Tok::Name ? "{Unknown statement}" : "{Syntax error}");
  }
  const Node target = parse_target(t, 0, eq);
  // N = CALL(...): the result goes straight into the target.
  if (eq + 2 < t.size() && t[eq + 1].word("CALL") && t[eq + 2].is("(") &&
      find_top(t, eq + 3, t.size(), [](const Tok& k) { return k.is(")"); }) == t.size() - 1) {
    if (target.kind != Node::Value) refuse("{Syntax error}");
    call(std::vector<Tok>(t.begin() + long(eq) + 3, t.end() - 1), target.var);
    return;
  }
  const Node value = parse(t, eq + 1, t.size());
  assign(target, value);
}

void statement_text(const std::string& s) { statement(s); }
void jump_label(uint32_t op_word, const std::string& name) { jump_to(op_word, label_name(name)); }

void cg_compile(char* text, uint16_t flags) {
  if (!text || !enter()) return;
  Ctx& c = ctx();
  const bool nested = c.nested;
  const int32_t pc = c.s->pc;
  const int32_t operands = c.s->operand_top;
  const bool outermost = c.s->cmpil_depth <= 1;
  if (!nested && c.o->stmt_mode != 0) c.g->refused_line = -1;  // a stand-alone text begins
  if (!nested && outermost && c.g->refused_line == c.s->line_count && c.g->refused_pc == c.s->line_pc) return;
  try {
    std::string s = text;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    size_t lead = 0;
    while (lead < s.size() && s[lead] == ' ') ++lead;
    s.erase(0, lead);
    if (nested) {
      argument(s, flags);
    } else if (!standalone(s)) {
      // A debug compile, or one run from memory, holds the constant that the
      // debugger's conditions set.
      if ((c.o->sw_D || c.in_memory) && !c.g->debug_one) {
        literal_typed(ktx::WORD, 1);
        c.g->debug_one = true;
      }
      if (outermost) begin_line();
      statement(s);
    }
  } catch (const Refused& r) {
    if (nested) {
      c.nested_error = r.text ? r.text : "";
      return;
    }
    // Nothing of a refused line stays: its words, operands and operators.
    c.s->pc = outermost ? std::min(pc, c.s->line_pc) : pc;
    if (c.g->standalone_refused) c.s->pc = 0;
    c.g->standalone_refused = false;
    if (outermost) {
      c.g->refused_line = c.s->line_count;
      c.g->refused_pc = c.s->line_pc;
      c.s->if_pending = 0;  // no branch word is reserved behind the taken-back code
    }
    c.s->operand_top = operands;
    c.s->operator_top = 0;
    c.o->folded = 0;
    c.o->assign_target = 0;
    if (r.text && *r.text) say_error(std::string("\r\n") + r.text);
  }
}

}  // namespace codegen
