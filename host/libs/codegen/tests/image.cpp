/*
 * Walks the code words of a stored program image and copies out its data and variable definitions.
 * The first two words of the image are the ends of data and code, counted in the running program's
 * space; the stored bytes begin at kStoredFrom there, so that much is subtracted to find a place
 * in the vector. The walk depends on knowing the length of each instruction: one wrong length
 * makes it take operands for instructions, which the range check on opcodes or the final position
 * can reveal.
 */
#include "image.h"

#include <cstring>
#include <ktx/program.h>

namespace cgtest {
namespace {

uint32_t u32(const std::vector<uint8_t>& v, size_t at) {
  uint32_t x = 0;
  if (at + 4 <= v.size()) std::memcpy(&x, v.data() + at, 4);
  return x;
}

// Words after an instruction word besides those of its operand mode.
int extra_words(uint32_t w) {
  const int op = ktx::op_of(w);
  const int type = ktx::type_of(w);
  // The swap bit is masked off so that a text operation with swapped operands still counts its
  // additional word.
  const bool text = ktx::is_text(type & ~ktx::kSwapBit);
  int from = 0, to = 0;
  bool text_code = ktx::conversion_pair(type, from, to) && (ktx::is_text(from) || ktx::is_text(to));
  if (ktx::pointee_pair(type, from, to)) text_code = ktx::is_text(from) || ktx::is_text(to);
  if (type == 60 || type == 61 || type == 64) text_code = true;  // a text's address; a handle as text
  switch (op) {
    case ktx::OP_PUSH: case ktx::OP_PUSH54: case ktx::OP_GOSUB: case ktx::OP_GOSUB42:
    case ktx::OP_GOTO:
      return 1;
    case ktx::OP_JNE: case ktx::OP_JEQ: case ktx::OP_JGE: case ktx::OP_JGT: case ktx::OP_JLE:
    case ktx::OP_JLT:
      return text ? 2 : 1;
    case ktx::OP_ADD: case ktx::OP_SUB: case ktx::OP_MUL: case ktx::OP_DIV: case ktx::OP_AND:
    case ktx::OP_OR: case ktx::OP_XOR: case ktx::OP_REM: case ktx::OP_SHR: case ktx::OP_SHL:
      return text ? 1 : 0;
    case ktx::OP_CONV2: case ktx::OP_CONV2_REV: return 1 + (text_code ? 1 : 0);
    case ktx::OP_CONV3: case ktx::OP_CONV3_REV: case ktx::OP_CONV1: case ktx::OP_CONV1_REV:
    case ktx::OP_CONV0: case ktx::OP_CONV0_REV: case ktx::OP_CONV5: case ktx::OP_CONV5_REV:
    case ktx::OP_CONV6: case ktx::OP_CONV6_REV: case ktx::OP_CONV7: case ktx::OP_CONV7_REV:
      return text_code ? 1 : 0;
    case ktx::OP_CONV_DATA: return text_code ? 1 : 0;
    case ktx::OP_SELECT: return 4;
    // Each type bit stands for further words: type 5 gives 2 + 1 = 3, type 7 gives 4.
    case ktx::OP_RESTART: return (type & 4 ? 2 : 0) + (type & 2 ? 1 : 0) + (type & 1 ? 1 : 0);
    case ktx::OP_FIND: return 2 + (type & 2 ? 1 : 0) + (type & 1 ? 1 : 0);
    case ktx::OP_RELEASE: case ktx::OP_RELEASE99:
      return 1 + (type & 2 ? 1 : 0) + (type & 1 ? 1 : 0);
    case ktx::OP_REVERSE: case ktx::OP_CLOSE: return -1;  // the word the decode takes is given back
    case ktx::OP_SUBSCRIPT: return type;
    case ktx::OP_CALL: return type + 6;
    case ktx::OP_PRINT: return (type & 4) ? 1 : 0;
    case ktx::OP_LOWER: case ktx::OP_TRIM: case ktx::OP_TRIML: case ktx::OP_TRIMR:
    case ktx::OP_FROMDAY: case ktx::OP_SUBSTR: case ktx::OP_LINE:
      return 1;
    case ktx::OP_DATE: case ktx::OP_DATE11: case ktx::OP_DATE12: case ktx::OP_DATE13:
    case ktx::OP_DATE14: case ktx::OP_DATE15: case ktx::OP_DATE16:
      return 1;
    case ktx::OP_ROW: case ktx::OP_OUT33: return -1;  // the word the decode takes is given back
    default: return 0;
  }
}

}  // namespace

bool opcodes(const std::vector<uint8_t>& value, std::set<int>* out) {
  const uint32_t data_end = u32(value, 0), code_end = u32(value, 4);
  if (data_end < ktx::kStoredFrom || code_end < data_end) return false;
  // Code starts where the data ends. Offsets 400 to 440, for example, make 10 words.
  const size_t first = data_end - ktx::kStoredFrom, words = (code_end - data_end) / 4;
  size_t pc = 0;
  while (pc < words) {
    const uint32_t w = u32(value, first + 4 * pc++);
    const int op = ktx::op_of(w);
    if (op < 1 || op > ktx::kLastOp) return false;
    out->insert(op);
    if (op == ktx::OP_DATA) {
      // The destination, the starting slot, triples up to the final one,
      // and a length word when a text is converted.
      pc += 2;
      while (pc + 3 <= words && u32(value, first + 4 * (pc + 2)) != 0xFFFF) pc += 3;
      pc += 3;
      int from = 0, to = 0;
      const int code = ktx::type_of(w);
      if (ktx::conversion_pair(code, from, to) && (ktx::is_text(from) || ktx::is_text(to))) ++pc;
      continue;
    }
    if (op == ktx::OP_PATH) {
      // The pointer, then offsets up to one without the follow bit.
      ++pc;
      while (pc < words && (u32(value, first + 4 * pc) & ktx::kAbsolute)) ++pc;
      ++pc;
      continue;
    }
    const uint32_t mode = ktx::mode_of(w);
    // Mode 0 has one operand word, mode 1 two, the others none. A CALL of type 2 in mode 0 skips 1
    // + 8 = 9 words; a REVERSE in mode 0 skips 1 - 1 = 0.
    pc += size_t((mode == 0 ? 1 : mode == 1 ? 2 : 0) + extra_words(w));
  }
  return pc == words;
}

std::vector<uint8_t> initial_data(const std::vector<uint8_t>& value) {
  const uint32_t data_end = u32(value, 0);
  std::vector<uint8_t> data(data_end, 0);
  // Bytes that the image does not hold stay zero.
  for (size_t at = ktx::kRunHeader; at < data_end && at - ktx::kStoredFrom < value.size(); ++at)
    data[at] = value[at - ktx::kStoredFrom];
  return data;
}

std::vector<ktx::VARDEF> definitions(const std::vector<uint8_t>& value, uint32_t image_length, uint32_t bytes) {
  std::vector<ktx::VARDEF> defs(bytes / sizeof(ktx::VARDEF));
  // A value too short for the tail gives default entries, not an empty vector. bytes must be a
  // multiple of the VARDEF size, since the copy takes all of them.
  if (image_length + bytes <= value.size()) std::memcpy(defs.data(), value.data() + image_length, bytes);
  return defs;
}

}  // namespace cgtest
