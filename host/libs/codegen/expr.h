// Expressions: tokens, the tree of one expression, and its code.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "codegen_internal.h"

namespace codegen {

struct Tok {
  enum Kind { End, Num, Str, Name, Op, Dict } kind = End;
  std::string text;
  std::string rest;  // LEFT, RIGHT, MID: the source after their "("
  bool is(const char* op) const { return kind == Op && text == op; }
  bool word(const char* w) const { return kind == Name && text == w; }
};
std::vector<Tok> tokenize(const std::string& text);
// The first token from `from` at bracket depth 0 that satisfies `pred`
// (`end` when none).
template <class P>
size_t find_top(const std::vector<Tok>& t, size_t from, size_t end, P pred) {
  int depth = 0;
  for (size_t i = from; i < end; ++i) {
    if (depth == 0 && pred(t[i])) return i;
    if (t[i].is("(") || t[i].is("[")) ++depth;
    if (t[i].is(")") || t[i].is("]")) --depth;
  }
  return end;
}

struct Node {
  enum Kind { Value, Element, Negate, Binary, Call, Record, Path } kind = Value;
  int type = 0;
  uint32_t len = 0;  // characters of a text result
  int32_t var = 0;   // Value, Element: the variable (the array)
  char op = 0;       // Binary: the operator character of the operator stack
  std::string name;  // Call
  std::string rest;  // LEFT, RIGHT, MID: their argument text for the driver
  std::vector<Node> args;
  std::vector<int64_t> nums;  // Record: field or relation numbers; Path: the offsets
  int depth = 0;              // levels of the tree below this node (see nest)
};
// An expression nests at most kMostNested levels within it: the parser's
// brackets, calls and minus signs, and the depth of its tree, which its code
// and its destruction recurse through. One level more is refused with
// "{Expression too complex}", well before the compile thread's stack ends.
constexpr int kMostNested = 200;
// Gives `n` the depth of its deepest argument plus one; refused past the most.
void nest(Node& n);
// One level of the parser's recursion while it lives; refused past the most.
class Level {
 public:
  Level();
  ~Level();
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
};
// The expression of tokens [b, e); refuses anything else.
Node parse(const std::vector<Tok>& t, size_t b, size_t e);
// An assignment target: a variable or an array element.
Node parse_target(const std::vector<Tok>& t, size_t b, size_t e);

// A value: its variable, and whether it is on the operand stack.
struct Val {
  int32_t var = 0;
  bool stack = false;
};
Val gen(const Node& n);
Val to_stack(Val v);
// A fresh temporary of `type` on the stack holding the value.
Val writable(Val v, int type, uint32_t len);
Val convert(Val v, int to, bool explicit_code, uint32_t len);
// Converts the entry below the top of the stack (numbers).
void convert_below(int to);
// The statement's own target = the value.
void store(Val v, int32_t target);
// target = n, with the fast form A = A op B.
void assign(const Node& target, const Node& n);
// Compares two values and leaves the branch word to cknode: `op` one of
// = <> < <= > >=.
void compare(const Node& l, const std::string& op, const Node& r);
// Selections and record data (records.cpp): OPEN, START, REVERSE, CLOSE.
bool record_statement(const std::string& s);
// FETCH, FIELD, ... by name: the node (the tokens from `i`, after the name,
// taken up to the closing bracket); false when `name` is none of them.
bool record_function(const std::string& name, const std::vector<Tok>& t, size_t& i, size_t end, Node* out);
// Its code; a fixed field is read straight into `target` (0: none).
Val gen_record(const Node& n, int32_t target);
// Whether n reads a fixed field (only assignments to numbers may).
bool fixed_field(const Node& n);
// A pointer path P->a->b: the reference of its end on the stack.
Val gen_path(const Node& n);
// A statement word followed by its arguments in brackets: the arguments
// (false when s is not that statement).
bool bracketed(const std::string& s, const char* w, std::vector<Tok>* args);
// The value of n as a WORD on the stack.
void word_on_stack(const Node& n);
// An integer literal's value (refused when n is none).
int64_t constant_of(const Node& n);
// A text of at most `len` characters for a number.
constexpr uint32_t kNumberText = 40;

}  // namespace codegen
