// The compiler block of the context, words, the operand stack, variables and
// literals, labels and messages.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <zan/messages.h>
#include <zan/modules.h>
#include <zan/records.h>
#include "codegen_internal.h"
#include "error_exports.h"
#include "screen_exports.h"
#include "textfiles_exports.h"

namespace codegen {
namespace {

// One state per compiler block; only its compile thread uses it, the map
// itself is shared by the threads of all contexts.
std::mutex states_lock;
// Entries of a std::map stay where they are when others are added, so enter() can keep a pointer
// to its State after the lock is released.
std::map<const KTX_COMPILER*, State>& states() {
  static std::map<const KTX_COMPILER*, State> all;
  return all;
}

// A fresh set-up: no code yet, only the system variables defined (the last
// of them the second spare block).
bool fresh(const KTX_COMPILER* k) {
  // pc is the index of the last word written, so it is negative until emit() fills code[0].
  const COMPILE_STATE& s = *k->state;
  return s.pc < 0 && s.vardef_last > 0 && k->vardefs[s.vardef_last].address == ktx::sys::SPARE_X2;
}

}  // namespace

// Unwinds to cg_compile, which takes the statement's code back; a null text ends the statement
// without a message there.
void refuse(const char* text) { throw Refused{text}; }

Ctx& ctx() {
  thread_local Ctx c;
  return c;
}

// Must succeed before the other helpers run on this thread, since they use the pointers it leaves
// in ctx() unchecked.
bool enter() {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  Ctx& c = ctx();
  c.k = p ? reinterpret_cast<KTX_COMPILER*>(p->gblocks[zan::GB_BASIC]) : nullptr;
  if (!c.k || !c.k->state || !c.k->options || !c.k->code_space || !c.k->vardefs || !c.k->var_space ||
      !c.k->label_space || !c.k->labelref_space)
    return false;
  c.s = c.k->state;
  c.o = c.k->options;
  c.database = p->database ? p->database : 1;
  c.in_memory = (p->flags[10] & F10_IN_MEMORY) != 0;
  std::lock_guard lock(states_lock);
  State& g = states()[c.k];
  // A set-up may reuse the address of an earlier block, whose literal count and loops must not
  // carry over; a nested compile keeps the State of the statement around it.
  if (!c.nested && fresh(c.k)) g = State{};
  c.g = &g;
  return true;
}

void room() {
  Ctx& c = ctx();
  // code_size is in bytes and a word takes four: with code_size 1000 the call comes once pc + 1
  // passes 200.
  if (int64_t(c.s->pc + 1) * 4 > c.o->code_size - 200) basic::vspaceerr(1);
}

void emit(uint32_t w) {
  Ctx& c = ctx();
  room();
  const int32_t limit = (c.o->code_size + 100) / 4;
  if (c.s->pc + 1 >= limit) refuse(nullptr);  // the space could not grow: reported
  c.k->code[++c.s->pc] = w;
  // Each word clears the mark, so push_var sets it only after its own two words.
  c.o->folded = 0;
}

// For a text array of 5 elements and size 100 this gives 20; the NULs are not counted in size.
uint32_t element_length(int32_t v) {
  if (v <= 0) return 0;
  const VARDEF& d = def(v);
  return d.elements ? d.size / d.elements : d.size;
}

// The prefix is not enough, because literal() names its constants ZAN$K1, ZAN$K2 and so on; their
// mark in rest[0] tells them apart.
bool is_temp(int32_t v) { return v > 0 && std::strncmp(def(v).name, "ZAN$", 4) == 0 && def(v).rest[0] == 0; }

// The index is clamped, so an empty stack yields slot 0; push_var increments first, so the first
// operand sits in slot 1.
int32_t& top() {
  Ctx& c = ctx();
  int32_t i = c.s->operand_top;
  if (i < 0) i = 0;
  if (i >= ktx::kOperands) i = ktx::kOperands - 1;
  return c.o->operands[i];
}

void push_var(int32_t v) {
  Ctx& c = ctx();
  if (c.s->operand_top + 2 >= ktx::kOperands) refuse("{Syntax error}");
  emit(word(ktx::OP_PUSH + 1, 0, 3));
  emit(address_of(v));
  ++c.s->operand_top;
  top() = v;
  c.o->folded = 1;
}

void pop_top() {
  Ctx& c = ctx();
  emit(word(ktx::OP_POP, 0, 3));
  if (c.s->operand_top > 0) --c.s->operand_top;
}

// Does not look for an existing variable of the same name; declarations call find() first.
int32_t place(const std::string& name, int type, uint32_t size, uint32_t elements, uint8_t mark) {
  Ctx& c = ctx();
  COMPILE_STATE& s = *c.s;
  COMPILE_OPTIONS& o = *c.o;
  ktx::Placement at = ktx::place_after(s, o, c.k->vardefs);
  // Room for the value and its NULs before anything is written.
  const uint64_t need = uint64_t(at.address) + size + elements + 1;
  // One growth may not be enough, so this repeats until the value fits or var_size stops changing.
  while (need > uint64_t(o.var_size)) {
    const int32_t before = o.var_size;
    basic::vspaceerr(5);
    if (o.var_size == before) refuse(nullptr);
  }
  if (s.vardef_last + 1 > o.vardef_capacity) basic::vspaceerr(2);
  if (s.vardef_last + 1 > o.vardef_capacity) refuse(nullptr);
  s.var_used = int32_t(at.address);
  // The table pointer is read after the growth calls, so a table they moved is not written at its
  // old place.
  VARDEF& d = c.k->vardefs[++s.vardef_last];
  std::memset(&d, 0, sizeof d);
  std::strncpy(d.name, name.c_str(), sizeof d.name - 1);
  d.type = uint8_t(type);
  d.address = at.address;
  d.size = size;
  d.elements = elements;
  d.rest[0] = mark;
  return s.vardef_last;
}

uint8_t* value_of(int32_t v) { return reinterpret_cast<uint8_t*>(ctx().k->var_space->data) + address_of(v); }

// Index 0 stands for "not found", so callers can test the result directly.
int32_t find(const std::string& name) {
  const uint32_t v = basic::fndvar(name.c_str());
  return v == 0xFFFFFFFFu ? 0 : int32_t(v);
}

namespace {

// The literal of this type and these bytes, placed when new.
int32_t literal(int type, const void* bytes, uint32_t size) {
  // Constants are shared by type and bytes, not by numeric value: 0.0 and -0.0 become two DOUBLE
  // constants. Code must therefore never write to one.
  Ctx& c = ctx();
  const bool text = ktx::is_text(type);
  for (int32_t v = 1; v <= c.s->vardef_last; ++v) {
    const VARDEF& d = def(v);
    if (d.rest[0] == kLiteral && (d.type & 0x1F) == type && d.size == size &&
        std::memcmp(value_of(v), bytes, size) == 0)
      return v;
  }
  const std::string name = "ZAN$K" + std::to_string(++c.g->literal_count);
  const int32_t v = place(name, type, size, 1, kLiteral);
  // value_of() is called again after place(), which may have had the variable space grown.
  std::memcpy(value_of(v), bytes, size);
  if (text) value_of(v)[size] = 0;
  return v;
}

}  // namespace

int32_t literal_typed(int type, int64_t v) {
  uint8_t b[8];
  std::memcpy(b, &v, 8);  // little-endian: the low bytes first
  return literal(type, b, ktx::type_width(type));
}

int32_t literal_int(int64_t v) {
  // 2147483647 is still an LWORD, 2147483648 becomes a DLWORD.
  return literal_typed(v >= INT32_MIN && v <= INT32_MAX ? ktx::LWORD : ktx::DLWORD, v);
}

int32_t literal_double(double v) { return literal(ktx::DOUBLE, &v, 8); }

int32_t literal_text(const std::string& text) {
  return literal(ktx::FLSTR, text.data(), uint32_t(text.size()));
}

int32_t implicit(const std::string& name) {
  const char last = name.back();
  if (last == '$') return place(name, ktx::FLSTR, 255, 1, kSource);
  if (last == '#') return place(name, ktx::DOUBLE, 8, 1, kSource);
  return place(name, ktx::LWORD, 4, 1, kSource);
}

int32_t temp(int type, uint32_t length) {
  // Without the cap a length of 65536 would wrap to 0 in the 16-bit argument.
  const int32_t v = basic::tmpvar(uint16_t(type), uint16_t(length > 0xFFFF ? 0xFFFF : length));
  if (v <= 0) refuse(nullptr);
  return v;
}

int32_t label(const std::string& name) {
  Ctx& c = ctx();
  COMPILE_STATE& s = *c.s;
  auto* l = reinterpret_cast<ktx::LABEL_ENTRY*>(c.k->label_space->data);
  for (int32_t i = 1; i <= s.label_count; ++i)
    if (std::strncmp(l[i].name, name.c_str(), sizeof l[i].name) == 0) return i;
  if (s.label_count + 1 > c.o->label_capacity) basic::vspaceerr(3);
  if (s.label_count + 1 > c.o->label_capacity) refuse(nullptr);
  l = reinterpret_cast<ktx::LABEL_ENTRY*>(c.k->label_space->data);
  const int32_t i = ++s.label_count;
  std::memset(l[i].name, 0, sizeof l[i].name);
  std::strncpy(l[i].name, name.c_str(), 32);
  // A label used before its definition is entered here too; -1 stays until define_label sets the
  // position.
  l[i].position = -1;
  return i;
}

void define_label(const std::string& name) {
  Ctx& c = ctx();
  const int32_t i = label(name);
  // The label marks the next word to be emitted: with pc at 41 it gets 42.
  reinterpret_cast<ktx::LABEL_ENTRY*>(c.k->label_space->data)[i].position = c.s->pc + 1;
}

void jump_to(uint32_t op_word, const std::string& name) {
  emit(op_word);
  label_word(name);
}

void label_word(const std::string& name) {
  Ctx& c = ctx();
  COMPILE_STATE& s = *c.s;
  const int32_t l = label(name);
  if (s.labelref_count + 1 > c.o->labelref_capacity) basic::vspaceerr(4);
  // Checked before the placeholder is emitted, so no placeholder is left without its reference
  // entry.
  if (s.labelref_count + 1 > c.o->labelref_capacity) refuse(nullptr);
  emit(0xFFFFFFFFu);  // pass 2 writes the label's position
  auto* refs = reinterpret_cast<ktx::LABEL_REF*>(c.k->labelref_space->data);
  refs[++s.labelref_count] = {uint32_t(l), uint32_t(s.pc)};
}

void say_error(const std::string& text) {
  KTX_COMPILER* k = ctx().k;
  if (k->pane) error::message_window(k->pane, text.c_str());
  else error::message(zan::MSG_IMPORTANT, text.c_str());
  if (k->batch && k->log_file > 0) textfiles::seq_write_line(k->log_file, text.c_str(), 80);
  // Stored last with release order, so a thread that reads busy with acquire order also sees the
  // writes made before it.
  std::atomic_ref<uint16_t>(k->busy).store(1, std::memory_order_release);
}

}  // namespace codegen
