// Expressions: operators off the operator stack, conversions between types.
#include <algorithm>
#include <cstring>
#include <ktx/program.h>
#include "basic_exports.h"
#include "basic_internal.h"

namespace basic {
namespace {

// An instruction word; a type or code above 60 goes to bits 16 to 31.
uint32_t word(int op, int type, uint32_t mode) {
  // The type field has 6 bits, from bit 8 up to the mode at bit 14. Code 148 doesn't fit, so the
  // field gets the marker kExtendedType and 148 goes into the upper half; 25 goes into the field
  // directly.
  if (type > 60) return uint32_t(op) | ktx::kExtendedType << 8 | mode << 14 | uint32_t(uint16_t(type)) << 16;
  return uint32_t(op) | uint32_t(type) << 8 | mode << 14;
}

// Variable numbers start at 1, so 0 or less means no variable and gives type 0. The mask keeps the
// low five bits, enough for the types up to 23 used here.
int type_of(KTX_COMPILER* k, int32_t v) { return v > 0 ? k->vardefs[v].type & 0x1F : 0; }
uint32_t address_of(KTX_COMPILER* k, int32_t v) { return v > 0 ? k->vardefs[v].address : 0; }
uint32_t element_length(KTX_COMPILER* k, int32_t v) {
  if (v <= 0) return 0;
  const VARDEF& d = k->vardefs[v];
  // size covers the whole array, so 10 bytes in 3 elements give 3. With elements at 0 the size
  // itself is the length.
  return d.elements ? d.size / d.elements : d.size;
}
bool numeric(int t) { return t >= ktx::CHAR && t <= ktx::DOUBLE; }

// Limits the index to the array. With an empty stack below() asks for slot -1 and gets slot 0, and
// a stack that is too deep stays on the last slot.
int32_t& slot(COMPILE_OPTIONS& o, int32_t i) { return o.operands[i < 0 ? 0 : i >= ktx::kOperands ? ktx::kOperands - 1 : i]; }
int32_t& top(COMPILE_OPTIONS& o, COMPILE_STATE& s) { return slot(o, s.operand_top); }
int32_t& below(COMPILE_OPTIONS& o, COMPILE_STATE& s) { return slot(o, s.operand_top - 1); }

// Comparisons give the jump for the opposite case, "<" the jump for greater or equal, so the code
// jumps away when the condition doesn't hold.
int opcode_of(char c) {
  switch (c) {
    case '+': return ktx::OP_ADD;
    case '-': return ktx::OP_SUB;
    case '*': return ktx::OP_MUL;
    case '/': return ktx::OP_DIV;
    case '%': return ktx::OP_REM;
    case 'N': return ktx::OP_NEG;
    case '&': return ktx::OP_AND;
    case '|': return ktx::OP_OR;
    case 'X': return ktx::OP_XOR;
    case 'L': return ktx::OP_SHL;
    case 'R': return ktx::OP_SHR;
    case '~': return ktx::OP_JNE;
    case '#': return ktx::OP_JEQ;
    case '<': return ktx::OP_JGE;
    case '{': return ktx::OP_JGT;
    case '>': return ktx::OP_JLE;
    case '}': return ktx::OP_JLT;
    default: return 0;
  }
}

bool in_class(char c, uint8_t cls) {
  if (std::strchr("*/%N", c)) return true;
  if (cls == 4) return false;
  if (c == '+' || c == '-') return true;
  if (cls == 3) return false;
  if (std::strchr("&|XLR", c)) return true;
  if (cls == 2) return false;
  return std::strchr("~#<{>}=", c) != nullptr;
}

// A conversion: implicit (cktype) or explicit (maketype) codes.
void convert(uint16_t mode, uint16_t target, bool explicit_codes) {
  KTX_COMPILER* k = current();
  // The mode says where the operand is and where the result goes. Mode 0 takes slot 0 and pushes a
  // temporary, 1 and 2 replace the top or the entry below it with one, 3 converts the top into the
  // variable below and drops both, 4 has no source operand, and 5 converts the top into
  // assign_target.
  if (!k->state || !k->code_space) return;
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  code_room(k);
  if (mode == 1 && o.folded) {
    // The push and its conversion are dropped; the operand goes through the
    // bottom slot.
    o.operands[0] = top(o, s);
    --s.operand_top;
    // pc is the index of the last word, so this drops exactly two. The entry popped above is made
    // up for in mode 0, which pushes its temporary.
    s.pc -= 2;
    o.folded = 0;
    mode = 0;
  }
  int32_t src = 0;
  switch (mode) {
    case 0: src = o.operands[0]; break;
    case 1: case 3: case 5: src = top(o, s); break;
    case 2: src = below(o, s); break;
    default: break;
  }
  // Mode 4 has no variable to read a type from, so the target stands for both sides.
  const int from = mode == 4 ? target : type_of(k, src);
  int16_t text = 0;
  int m = cktypa(uint16_t(from), target, &text);
  if (explicit_codes && from >= 1 && from <= 10 && target >= 1 && target <= 10)
    m = ktx::conversion_code(from, target);
  // Explicit conversions use the widening opcodes; the code tells the way.
  const bool narrowing = !explicit_codes && target < from;
  const uint32_t src_len = element_length(k, src);
  int32_t temp = 0;
  auto length_word = [&](uint32_t result_len) {
    // Written when a text takes part and the source has a length: the shorter of the two, or the
    // source's own if the result has none.
    if (text && src_len) emit(k, std::min(src_len, result_len ? result_len : src_len));
  };
  // The conversion into a new temporary: its word, its address, the length.
  auto into_temp = [&](int narrow, int wide, uint32_t operand_mode) {
    // tmpvar takes a 16-bit length. Without the limit a text of 65,536 bytes would ask for 0.
    temp = tmpvar(target, uint16_t(std::min<uint32_t>(src_len, 0xFFFF)));
    emit(k, word(narrowing ? narrow : wide, m, operand_mode));
    emit(k, address_of(k, temp));
    length_word(element_length(k, temp));
  };
  switch (mode) {
    case 0: {
      uint32_t asked = src_len;
      // A number's own size says nothing about the length of its text, so a WORD of 2 bytes still
      // asks for 256.
      if (ktx::is_text(target) && asked <= 255) asked = 256;
      temp = tmpvar(target, uint16_t(std::min<uint32_t>(asked, 0xFFFF)));
      emit(k, word(narrowing ? ktx::OP_CONV0_REV : ktx::OP_CONV0, m, 1));
      emit(k, address_of(k, src));
      emit(k, address_of(k, temp));
      length_word(element_length(k, temp));
      ++s.operand_top;
      top(o, s) = temp;
      break;
    }
    case 1:
      into_temp(ktx::OP_CONV1_REV, ktx::OP_CONV1, 0);
      top(o, s) = temp;
      break;
    case 2:
      into_temp(ktx::OP_CONV2_REV, ktx::OP_CONV2, 3);
      below(o, s) = temp;
      // The last words are now this conversion, no longer the push of the top operand. If folded
      // stayed set, the next operator would take two words off the conversion.
      o.folded = 0;
      break;
    case 3:
      // pc is -1 while there is no code, and the write in place below needs a word to replace.
      if (o.folded && s.pc >= 0) {
        o.folded = 0;
        k->code[s.pc] = word(narrowing ? ktx::OP_CONV6_REV : ktx::OP_CONV6, m, 2);
        emit(k, address_of(k, below(o, s)));
      } else {
        emit(k, word(narrowing ? ktx::OP_CONV3_REV : ktx::OP_CONV3, m, 2));
      }
      length_word(element_length(k, below(o, s)));
      s.operand_top = std::max(0, s.operand_top - 2);
      break;
    case 4:
      // The temporary is not pushed: mode 4 leaves the operand stack as it is.
      temp = tmpvar(target, 256);
      emit(k, word(ktx::OP_CONV_DATA, m, 0));
      emit(k, address_of(k, temp));
      if (ktx::is_text(target)) emit(k, 256);
      break;
    case 5:
      if (o.folded && s.pc >= 0) {
        o.folded = 0;
        k->code[s.pc] = word(narrowing ? ktx::OP_CONV7_REV : ktx::OP_CONV7, m, 1);
        emit(k, address_of(k, src));
      } else {
        emit(k, word(narrowing ? ktx::OP_CONV5_REV : ktx::OP_CONV5, m, 0));
        emit(k, address_of(k, o.assign_target));
      }
      length_word(element_length(k, o.assign_target));
      // One entry goes, since the target is in assign_target and not on the stack.
      s.operand_top = std::max(0, s.operand_top - 1);
      break;
    default:
      break;
  }
}

// Brings both operands to one type, writes the instruction and leaves the lower entry as the
// result. A number with a text on its right is computed in DOUBLE, and so is a text with another
// type for any operator but "+". A text "+" a number joins texts, so the number is converted.
void binary(KTX_COMPILER* k, char op) {
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  int a = type_of(k, below(o, s)), b = type_of(k, top(o, s));
  int result = a;
  bool fold = false;
  if (a != b) {
    if ((numeric(a) && ktx::is_text(b)) || (ktx::is_text(a) && op != '+')) {
      // The top goes first, while its folded push is still the last thing in the code. Converting
      // the entry below writes new words after it and clears folded.
      if (b != ktx::DOUBLE) cktype(1, ktx::DOUBLE);
      if (a != ktx::DOUBLE) cktype(2, ktx::DOUBLE);
      result = ktx::DOUBLE;
    } else if (numeric(a) && numeric(b)) {
      // The lower type number is widened to the higher: WORD 3 with DOUBLE 8 converts the WORD,
      // wherever it stands.
      if (a < b) cktype(2, uint16_t(b));
      else cktype(1, uint16_t(a));
      result = std::max(a, b);
    } else if (ktx::is_text(a)) {
      cktype(1, uint16_t(a));
    }
  } else {
    fold = o.folded != 0;
  }
  uint32_t mode = 2;
  if (fold) {
    o.folded = 0;
    // The push of the right operand is taken back and its address goes behind the operator
    // instead, which mode 0 tells.
    s.pc -= 2;
    mode = 0;
  }
  const int32_t b_var = top(o, s);
  // Read after the conversions, because they put temporaries with other lengths on the stack.
  // Texts of 20 and 30 bytes give 20.
  const uint32_t len = std::min(element_length(k, below(o, s)), element_length(k, b_var));
  emit(k, word(opcode_of(op), result, mode));
  if (mode == 0) {
    emit(k, address_of(k, b_var));
    s.last_temp = b_var;
  }
  s.operand_top = std::max(0, s.operand_top - 1);
  if (ktx::is_text(result)) emit(k, len);
}

// The result goes to a new temporary that replaces the top entry, so the operand's own variable is
// not changed and the stack keeps its depth. A folded push is dropped and the operand's address
// written in the instruction, ahead of the temporary's.
void negate(KTX_COMPILER* k) {
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  const int32_t v = top(o, s);
  const int t = type_of(k, v);
  const int32_t temp = tmpvar(uint16_t(t), uint16_t(ktx::is_text(t) ? element_length(k, v) + 1 : 0));
  if (o.folded) {
    o.folded = 0;
    s.pc -= 2;
    emit(k, word(ktx::OP_NEG, t, 1));
    emit(k, address_of(k, v));
  } else {
    emit(k, word(ktx::OP_NEG, t, 0));
  }
  emit(k, address_of(k, temp));
  top(o, s) = temp;
  s.last_temp = temp;
}

void compare(KTX_COMPILER* k, char op) {
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  bool swapped = false;
  int consumed = 2;
  int32_t l = 0;
  // A pending target means that the left side was never pushed: it is in assign_target. Clearing
  // it keeps the value from being taken for an assignment later, and one stack entry is used up
  // instead of two.
  if (o.assign_target) {
    l = o.assign_target;
    o.assign_target = 0;
    swapped = true;
    consumed = 1;
  } else {
    l = below(o, s);
  }
  int lt = type_of(k, l), rt = type_of(k, top(o, s));
  uint32_t mode = swapped ? 0 : 2;
  if (lt == rt) {
    if (o.folded) {
      o.folded = 0;
      s.pc -= 2;
      mode = swapped ? 1 : 0;
      --consumed;
    }
  } else if (rt < lt || ktx::is_text(rt)) {
    cktype(1, uint16_t(lt));
  } else if (numeric(rt)) {
    if (swapped) {
      // The left side is not on the stack, but cktype converts stack entries. So it is pushed and
      // marked as folded, and cktype(1) takes the two words back and converts from the address.
      emit(k, ktx::instruction(ktx::OP_PUSH54, 0, ktx::kModeNone));
      emit(k, address_of(k, l));
      ++s.operand_top;
      top(o, s) = l;
      o.folded = 1;
      cktype(1, uint16_t(rt));
    } else {
      cktype(2, uint16_t(rt));
    }
    lt = rt;
  }
  emit(k, word(opcode_of(op), lt | (swapped ? ktx::kSwapBit : 0), mode));
  // Must come before the address and the length, which move pc on: last_operator_pc has to point
  // at the jump itself.
  s.last_operator_pc = s.pc;
  if (mode == 0 || mode == 1) emit(k, address_of(k, swapped ? l : top(o, s)));
  if (ktx::is_text(lt)) emit(k, std::min(element_length(k, l), element_length(k, top(o, s))));
  s.operand_top = std::max(0, s.operand_top - consumed);
}

}  // namespace

uint16_t cktypa(uint16_t from, uint16_t to, int16_t* text_flag) {
  int code = 0;
  if (from >= 1 && from <= 10 && to >= 1 && to <= 10) {
    // Sorted, so both directions share a code: 3 to 5 and 5 to 3 are both 22. Pairs that no branch
    // below covers keep the 0 that means no conversion.
    code = ktx::conversion_code(std::min(from, to), std::max(from, to));
  } else if (from >= 1 && from <= 10 && to >= 11 && to <= 23) {
    static constexpr int kToPointer[11] = {0, 0, 0, 22, 0, 56, 57, 58, 59, 60, 61};
    code = kToPointer[from];
  } else if (from == ktx::HANDLE) {
    code = to == ktx::LWORD ? 62 : to == ktx::DLWORD ? 63 : (to == ktx::FLSTR || to == ktx::ELBUF) ? 64
         : to == ktx::HANDLE ? 65 : 0;
  } else if (from >= 12 && from <= 19) {
    if (to >= 1 && to <= 11) code = ktx::kPointerTable[from - 12][to - 1];
    else if ((to >= 12 && to <= 21) || to == ktx::ADDR) code = 76;
  } else if (from >= 20 && from <= 23) {
    code = to == ktx::LWORD ? 130 : to == ktx::FLSTR ? 39 : ((to >= 12 && to <= 21) || to == ktx::ADDR) ? 76 : 0;
  }
  // Without a conversion the flag is 0 even if one side is a text. Callers that don't need it pass
  // null.
  if (text_flag) *text_flag = int16_t(code && (ktx::is_text(from) || ktx::is_text(to)));
  return uint16_t(code);
}

void cktype(uint16_t mode, uint16_t target) { convert(mode, target, false); }

uint32_t maketype(uint16_t mode, uint16_t target) {
  // Nothing is written for these modes: 3 returns 2.
  if (mode > 1) return uint32_t(mode - 1);
  KTX_COMPILER* k = current();
  if (!k->state || !k->code_space) return 0;
  COMPILE_OPTIONS& o = *k->options;
  const int32_t src = mode == 0 ? o.operands[0] : top(o, *k->state);
  const int from = type_of(k, src);
  int code = (from >= 1 && from <= 10 && target >= 1 && target <= 10) ? ktx::conversion_code(from, target)
                                                                      : cktypa(uint16_t(from), target, nullptr);
  // convert writes its words even for code 0, so a pair without a conversion has to be turned away
  // here, before the code and the stack change.
  if (!code) return 0;
  convert(mode, target, true);
  return 1;
}

// Handles one operator at most for each call. An empty stack or a top operator outside the class
// changes nothing, so a caller can tell from operator_top whether there was work.
void arita(uint8_t cls) {
  KTX_COMPILER* k = current();
  if (!k->state || !k->code_space) return;
  COMPILE_STATE& s = *k->state;
  COMPILE_OPTIONS& o = *k->options;
  if (s.operator_top <= 0) return;
  const char c = o.operators[s.operator_top - 1];
  if (!in_class(c, cls)) return;
  // Popped before the code is written, so the handlers below find the stack without it and get the
  // operator as an argument.
  --s.operator_top;
  code_room(k);
  if (c == 'N') negate(k);
  else if (c == '=') cktype(5, uint16_t(type_of(k, o.assign_target)));
  else if (std::strchr("~#<{>}", c)) compare(k, c);
  else binary(k, c);
}

}  // namespace basic
