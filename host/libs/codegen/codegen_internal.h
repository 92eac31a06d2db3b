// Shared inside the code generator: the compiler block of the calling
// thread's context, the driver's exports (late imports), emitting words,
// placing variables and literals, labels, messages, and the per-compile
// state kept beside the compiler's own.
//
// Invariants kept by every emitter:
//  1. The compile operand stack (`operands[1..operand_top]`) mirrors the
//     run-time operand stack of the code emitted for the statement so far.
//  2. `folded` is 1 exactly when the last two words are a push word and its
//     operand (so that `arita` and `cktype` may take the operand over).
//  3. No instruction writes a variable the source does not assign: what an
//     instruction writes is a temporary, or the statement's own target.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <ktx/compiler.h>
#include <ktx/program.h>

namespace codegen {

using ktx::COMPILE_OPTIONS;
using ktx::COMPILE_STATE;
using ktx::KTX_COMPILER;
using ktx::VARDEF;

// The driver's exports ("basic", by ordinal).
namespace basic {
uint16_t nxtone(const char* text, char c);
void cknode(uint16_t kind);
uint16_t gettrm(const char* text);
void vspaceerr(uint16_t kind);
uint16_t cmpil(uint16_t database, char* text, uint16_t mode);
uint16_t ev_200(char* text, uint16_t kind);
void arita(uint8_t cls);
void cktype(uint16_t mode, uint16_t target);
int32_t tmpvar(uint16_t type, uint16_t length);
uint16_t cktypa(uint16_t from, uint16_t to, int16_t* text_flag);
uint16_t doldol(uint16_t database, const char* text);
uint32_t fndvar(const char* name);
}  // namespace basic

// A compile error: the statement is refused, its code taken back.
struct Refused {
  const char* text;  // "{Syntax error}", ...
};
[[noreturn]] void refuse(const char* text);

// Marks in VARDEF.rest of the variables the code generator places.
enum VarMark : uint8_t { kSource = 1, kLiteral = 2, kHidden = 4 };

// The code generator's state of one compile (beside KTX_COMPILER).
struct ForLoop {
  int32_t var = 0;    // the counter
  int32_t limit = 0;  // the limit (a literal or a hidden variable)
  int32_t step = 0;   // the step literal
  bool down = false;
  uint32_t number = 0;
};
struct State {
  std::vector<ForLoop> loops;
  uint32_t for_count = 0;
  uint32_t literal_count = 0;
  int condition = 0;  // 1 AND, 2 OR: how the IF of this line goes on
  // A line refused (its line_count and line_pc): its other statements are dropped.
  int32_t refused_line = -1, refused_pc = -2;
  // The line being compiled (its line_count and line_pc) and the loops open
  // when it began. The driver takes a line with an error back whole, to its
  // first word: when the next line begins where the last one did, the loops
  // are those of its beginning again (a line without words opens and closes
  // no loop).
  int32_t line = -1, line_pc = -2;
  std::vector<ForLoop> line_loops;
  // Record slots: one per file-name reference of an OPEN (from 0 up), the
  // handle variables' slots, and the targets of REL (from 70 down).
  std::map<int32_t, int> file_slots, handle_slots;
  std::map<std::string, int> rel_slots;
  int next_file_slot = 0, next_rel_slot = 70;
  // A stand-alone condition: its kind (1 AND, 2 OR), the words that jump to
  // its end, where its tail begins and where the code ends.
  int standalone = 0;
  std::vector<int32_t> standalone_jumps;
  int32_t standalone_end = -1;
  std::vector<std::string> standalone_terms;
  int32_t standalone_defs = 0, standalone_used = 0;  // the program's definitions end here
  bool standalone_refused = false;  // its code is taken back whole
  bool debug_one = false;  // a debug compile's WORD constant 1 is placed
};

// The context: the compiler block, its state and this code generator's.
struct Ctx {
  KTX_COMPILER* k = nullptr;
  COMPILE_STATE* s = nullptr;
  COMPILE_OPTIONS* o = nullptr;
  State* g = nullptr;
  uint16_t database = 1;
  bool in_memory = false;  // a text compiled into memory and run from there (kept for debugging)
  bool nested = false;  // arguments compiled for ev_200
  const char* nested_error = nullptr;  // what refused a nested argument
  int levels = 0;  // the parser's recursion open on this thread (expr.h, Level)
};
Ctx& ctx();
// Finds the block of the calling thread's context; false when there is none.
// A fresh set-up starts the code generator's state afresh.
bool enter();

// Words.
void room();
void emit(uint32_t word);
inline uint32_t word(int op, int type, uint32_t mode) { return ktx::instruction(uint8_t(op), type, mode); }
inline VARDEF& def(int32_t v) { return ctx().k->vardefs[v]; }
inline int type_of(int32_t v) { return v > 0 ? def(v).type & 0x1F : 0; }
inline uint32_t address_of(int32_t v) { return v > 0 ? def(v).address : 0; }
uint32_t element_length(int32_t v);
bool is_temp(int32_t v);
inline bool numeric(int t) { return t >= ktx::CHAR && t <= ktx::DOUBLE; }

// The compile operand stack.
int32_t& top();
void push_var(int32_t v);  // emits the push and notes it (folded)
void pop_top();            // emits a POP

// Variables.
int32_t place(const std::string& name, int type, uint32_t size, uint32_t elements, uint8_t mark);
uint8_t* value_of(int32_t v);  // the variable's bytes in the variable space
int32_t find(const std::string& name);  // 0 when none
int32_t literal_int(int64_t v);
int32_t literal_typed(int type, int64_t v);
int32_t literal_double(double v);
int32_t literal_text(const std::string& text);
// A name used without a declaration: declared by its suffix.
int32_t implicit(const std::string& name);
int32_t temp(int type, uint32_t length);

// Labels.
int32_t label(const std::string& name);  // the entry, made undefined when new
void define_label(const std::string& name);
void label_word(const std::string& name);  // a word that pass 2 sets to the label's position
void jump_to(uint32_t op_word, const std::string& name);  // the word and a label reference

// Source text: whether `s` begins with `w`; the text after its first `n`
// characters, leading blanks skipped.
inline bool starts(const std::string& s, const char* w) { return s.compare(0, std::strlen(w), w) == 0; }
inline std::string after(const std::string& s, size_t n) {
  size_t i = n;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// A message on the compiler's road: the pane (or a message), the log, busy.
void say_error(const std::string& text);

}  // namespace codegen
