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
  const bool text = ktx::is_text(type & ~ktx::kSwapBit);
  int from = 0, to = 0;
  bool text_code = ktx::conversion_pair(type, from, to) && (ktx::is_text(from) || ktx::is_text(to));
  if (ktx::pointee_pair(type, from, to)) text_code = ktx::is_text(from) || ktx::is_text(to);
  if (type == 60 || type == 61 || type == 64) text_code = true;  // a text's address; a handle as text
  switch (op) {
    case 53: case 54: case 41: case 42: case 43: return 1;
    case 63: case 64: case 65: case 66: case 67: case 68: return text ? 2 : 1;
    case 56: case 57: case 58: case 59: case 60: case 61: case 62: case 115: case 34: case 35: return text ? 1 : 0;
    case 73: case 74: return 1 + (text_code ? 1 : 0);
    case 69: case 70: case 71: case 72: case 75: case 76: case 88: case 89: case 90: case 91: case 92: case 93:
      return text_code ? 1 : 0;
    case 77: return text_code ? 1 : 0;
    case 96: return 4;
    case 97: return (type & 4 ? 2 : 0) + (type & 2 ? 1 : 0) + (type & 1 ? 1 : 0);
    case 100: return 2 + (type & 2 ? 1 : 0) + (type & 1 ? 1 : 0);
    case 83: case 99: return 1 + (type & 2 ? 1 : 0) + (type & 1 ? 1 : 0);
    case 98: case 101: return -1;  // the word the decode takes is given back
    case 81: return type;
    case 79: return type + 6;
    case 29: return (type & 4) ? 1 : 0;
    case 2: case 4: case 5: case 6: case 85: case 94: case 102: return 1;
    case 10: case 11: case 12: case 13: case 14: case 15: case 16: return 1;
    case 32: case 33: return -1;  // the word the decode takes is given back
    default: return 0;
  }
}

}  // namespace

bool opcodes(const std::vector<uint8_t>& value, std::set<int>* out) {
  const uint32_t data_end = u32(value, 0), code_end = u32(value, 4);
  if (data_end < ktx::kStoredFrom || code_end < data_end) return false;
  const size_t first = data_end - ktx::kStoredFrom, words = (code_end - data_end) / 4;
  size_t pc = 0;
  while (pc < words) {
    const uint32_t w = u32(value, first + 4 * pc++);
    const int op = ktx::op_of(w);
    if (op < 1 || op > 116) return false;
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
    pc += size_t((mode == 0 ? 1 : mode == 1 ? 2 : 0) + extra_words(w));
  }
  return pc == words;
}

std::vector<uint8_t> initial_data(const std::vector<uint8_t>& value) {
  const uint32_t data_end = u32(value, 0);
  std::vector<uint8_t> data(data_end, 0);
  for (size_t at = ktx::kRunHeader; at < data_end && at - ktx::kStoredFrom < value.size(); ++at)
    data[at] = value[at - ktx::kStoredFrom];
  return data;
}

std::vector<ktx::VARDEF> definitions(const std::vector<uint8_t>& value, uint32_t image_length, uint32_t bytes) {
  std::vector<ktx::VARDEF> defs(bytes / sizeof(ktx::VARDEF));
  if (image_length + bytes <= value.size()) std::memcpy(defs.data(), value.data() + image_length, bytes);
  return defs;
}

}  // namespace cgtest
