// KTX compiled program format: the image stored in a program record, the
// data and code spaces made from it, the system variables, value types,
// instruction words and conversion codes. Shared by the run-time and the
// code generator.
#pragma once
#include <array>
#include <cstdint>

namespace ktx {

// The image: field 3 of the program record holds image offsets from
// kStoredFrom to code_end - 1; its first eight bytes are data_end and code_end.
inline constexpr uint32_t kStoredFrom = 1512;
inline constexpr uint32_t kRunHeader = 1520;          // cleared at load
inline constexpr uint32_t kMaxDataEnd = 25'000'000;
inline constexpr uint32_t kCodeSpare = 10;            // zero bytes after the code
inline constexpr uint32_t kLoadOnlySpare = 500;
inline constexpr uint32_t kFirstVariable = 1780;
inline constexpr uint16_t kProgramField = 3;

// System variables (offsets into the data space).
namespace sys {
inline constexpr uint32_t ROW = 0, COL = 2, MARGIN = 4, PAGE = 6, DATE = 10, TIME = 32,
    DATAPRINTED = 44, STACK = 46, NULL_ = 48, KEY = 56, SUBFIELD = 312, DONE = 314,
    CONAME = 316, DATABASE_ID = 516, PRINTWIDTH = 518, CENTER = 520, ARGS = 522,
    THIS_DATA = 720, THIS_FIELD = 1120, PAGELENGTH = 1520, BODYLENGTH = 1522,
    PAGEWIDTH = 1524, HEADER = 1526, FOOTER = 1530, FINISH = 1534, SCREEN = 1538,
    HOTPRINT = 1542, ENVIRONMENT = 1544, FONT = 1548, FONT_SIZE = 1580,
    DATABASE_NAME = 1582, BREAKPOINT = 1604, FITWIDTH = 1606, DBAPL = 1608, DBACC = 1610,
    DBZAN = 1612, IS_EXCEL = 1614, LINE_NUMBER = 1616, RESULT_MMD = 1620, SPARE_X = 1624,
    SPARE_X2 = 1702;
inline constexpr uint32_t kArgCount = 6, kArgSize = 33, kConameSize = 50;
}  // namespace sys

// Value types.
enum Type : int {
  CHAR = 1, BYTE = 2, WORD = 3, UNSIGNED = 4, LWORD = 5, DLWORD = 6, FLOAT = 7, DOUBLE = 8,
  FLSTR = 9, ELBUF = 10, HANDLE = 11, POINTER = 12, PCHAR = 13, PUCHAR = 14, PSHORT = 15,
  PUSHORT = 16, PLONG = 17, PDOUBLEINT = 18, PDOUBLE = 19, PMMD = 20, PPWS = 21, PGBL = 22,
  ADDR = 23,
};

// Bytes of a value of a numeric or pointer type (0 for texts and unknown).
constexpr uint32_t type_width(int t) {
  switch (t) {
    case CHAR: case BYTE: return 1;
    case WORD: case UNSIGNED: return 2;
    case DLWORD: case DOUBLE: return 8;
    case FLSTR: case ELBUF: return 0;
    default: return (t >= LWORD && t <= ADDR) ? 4 : 0;
  }
}
constexpr bool is_text(int t) { return t == FLSTR || t == ELBUF; }

// Opcodes, one name each. Where several opcodes share one role, the first
// carries the role's name and the others add their number to it.
enum Op : uint8_t {
  OP_ABS = 1, OP_LOWER = 2, OP_NEG = 3, OP_TRIM = 4, OP_TRIML = 5, OP_TRIMR = 6,
  OP_BYTE = 7, OP_BYTE8 = 8, OP_BYTE9 = 9,
  OP_DATE = 10, OP_DATE11 = 11, OP_DATE12 = 12, OP_DATE13 = 13, OP_DATE14 = 14,
  OP_DATE15 = 15, OP_DATE16 = 16, OP_TIME = 17,
  OP_LEFT = 18, OP_LEFT19 = 19, OP_LEFT20 = 20, OP_LEFT21 = 21, OP_MID = 22, OP_RIGHT = 23,
  OP_BEEP = 24, OP_BEEP25 = 25, OP_BEEP26 = 26, OP_CLS = 27, OP_TERM = 28, OP_PRINT = 29,
  OP_NOP = 30, OP_OUT31 = 31, OP_ROW = 32, OP_OUT33 = 33, OP_SHR = 34, OP_SHL = 35,
  OP_NEXT = 36,                                                 // select next
  OP_STMT37 = 37, OP_STMT38 = 38, OP_STMT39 = 39, OP_STMT40 = 40,  // rt_op37
  OP_GOSUB = 41, OP_GOSUB42 = 42, OP_GOTO = 43,
  OP_RETURN = 44, OP_RETURN45 = 45, OP_RETURN46 = 46,
  OP_STMT47 = 47, OP_STMT48 = 48, OP_STMT49 = 49, OP_STMT50 = 50, OP_STMT51 = 51,
  OP_STMT52 = 52,                                               // rt_op47
  OP_PUSH = 53, OP_PUSH54 = 54, OP_POP = 55,
  OP_ADD = 56, OP_SUB = 57, OP_MUL = 58, OP_DIV = 59, OP_AND = 60, OP_OR = 61, OP_XOR = 62,
  OP_JNE = 63, OP_JEQ = 64, OP_JGE = 65, OP_JGT = 66, OP_JLE = 67, OP_JLT = 68,
  // Conversions, by where they take source and destination; _REV converts
  // in the reverse direction.
  OP_CONV3 = 69, OP_CONV3_REV = 70,   // X and Y swapped, one entry popped
  OP_CONV1 = 71, OP_CONV1_REV = 72,   // X and Y as decoded
  OP_CONV2 = 73, OP_CONV2_REV = 74,   // source below the top, next word the destination
  OP_CONV0 = 75, OP_CONV0_REV = 76,   // X and Y as decoded
  OP_CONV_DATA = 77,                  // source the last data access's current data
  OP_END = 78, OP_CALL = 79, OP_PATH = 80, OP_SUBSCRIPT = 81, OP_DATA = 82,
  OP_RELEASE = 83, OP_TODAY = 84, OP_FROMDAY = 85, OP_OUT86 = 86, OP_LEN = 87,
  OP_CONV5 = 88, OP_CONV5_REV = 89,   // one entry popped
  OP_CONV6 = 90, OP_CONV6_REV = 91,   // as OP_CONV3
  OP_CONV7 = 92, OP_CONV7_REV = 93,   // as OP_CONV5
  OP_SUBSTR = 94, OP_STMT95 = 95,
  OP_SELECT = 96, OP_RESTART = 97, OP_REVERSE = 98, OP_RELEASE99 = 99, OP_FIND = 100,
  OP_CLOSE = 101,
  OP_LINE = 102, OP_TRAP = 103, OP_OUT104 = 104, OP_STMT105 = 105, OP_EOL = 106,
  OP_DATALEN = 107, OP_STMT108 = 108, OP_STMT109 = 109, OP_STMT110 = 110, OP_STMT111 = 111,
  OP_OPT80 = 112, OP_OPT100 = 113, OP_OPT200 = 114, OP_REM = 115,
  OP_NEXT_MARKED = 116,               // select next, marked
};
inline constexpr uint8_t kLastOp = OP_NEXT_MARKED;

// Operand modes of the instruction word (bits 14-15).
inline constexpr uint32_t kModeStack = 0;    // X the top, Y the next word
inline constexpr uint32_t kModeWords = 1;    // X and Y the next two words
inline constexpr uint32_t kModePopped = 2;   // X below the top, Y the top
inline constexpr uint32_t kModeNone = 3;     // no operands

// Instruction word: opcode in bits 0-7, type in bits 8-13 (63: the type is
// the signed value of bits 16-31), operand mode in bits 14-15.
constexpr uint32_t kExtendedType = 63;
constexpr uint8_t op_of(uint32_t w) { return uint8_t(w & 0xFF); }
constexpr uint32_t mode_of(uint32_t w) { return (w >> 14) & 3; }
constexpr int type_of(uint32_t w) {
  uint32_t t = (w >> 8) & 0x3F;
  return t == kExtendedType ? int(int16_t(uint16_t(w >> 16))) : int(t);
}
constexpr uint32_t instruction(uint8_t op, int type, uint32_t mode) {
  return (type >= 0 && type < int(kExtendedType))
             ? op | uint32_t(type) << 8 | mode << 14
             : op | kExtendedType << 8 | mode << 14 | uint32_t(uint16_t(type)) << 16;
}
// The code ends with END words (0xC04E).
inline constexpr uint32_t kEndWord = instruction(OP_END, 0, kModeNone);

// Comparisons: type bit 0x10 swaps the operands.
inline constexpr int kSwapBit = 0x10;
// Operand references: bit 31 marks an absolute reference (a run-time slot).
inline constexpr uint32_t kAbsolute = 0x80000000u;

// Conversion codes between value types 1 to 10.
constexpr int conversion_code(int from, int to) {
  if (from < 1 || to < 1 || from > 10 || to > 10) return 0;
  if (from <= to) return 11 * (from - 1) - from * (from - 1) / 2 + (to - from + 1);
  return 140 + (from - 1) * (from - 2) / 2 + (to - 1);
}
// The pair (from, to) of each conversion code, (0, 0) where a code names none.
struct ConversionPair {
  uint8_t from, to;
};
inline constexpr int kConversionCodes = 185;
inline constexpr auto kConversionPairs = [] {
  std::array<ConversionPair, kConversionCodes> t{};
  for (int a = 1; a <= 10; ++a)
    for (int b = 1; b <= 10; ++b) t[conversion_code(a, b)] = ConversionPair{uint8_t(a), uint8_t(b)};
  return t;
}();
// The pair (from, to) of codes 1 to 55 and 140 to 184; false for others.
constexpr bool conversion_pair(int code, int& from, int& to) {
  if (code < 1 || code >= kConversionCodes || kConversionPairs[code].from == 0) return false;
  from = kConversionPairs[code].from;
  to = kConversionPairs[code].to;
  return true;
}

// Conversion codes of pointer and handle types.
inline constexpr int kCopyPointer = 56;     // a 4-byte value copied
inline constexpr int kAddressFirst = 57;    // 57-61: the source's address as a pointer
inline constexpr int kAddressLast = 61;
inline constexpr int kHandleFirst = 62;     // 62 LWORD, 63 DLWORD, 64 FLSTR, 65 HANDLE
inline constexpr int kHandleLast = 65;
inline constexpr int kPointeeFirst = 66;    // 66-129: what the pointer points at
inline constexpr int kPointeeLast = 129;
inline constexpr int kCopyToken = 76;       // pointer to pointer
inline constexpr int kPointerToLong = 130;

// Codes from a pointer type (rows 12 to 19) to CHAR ... HANDLE (columns 1 to 11).
inline constexpr uint8_t kPointerTable[8][11] = {
    {66, 67, 68, 69, 70, 71, 72, 73, 74, 0, 75},
    {66, 77, 78, 79, 80, 81, 82, 83, 74, 0, 0},
    {84, 67, 85, 86, 87, 88, 89, 90, 74, 0, 0},
    {91, 92, 68, 93, 94, 95, 96, 97, 98, 0, 0},
    {99, 100, 101, 69, 102, 103, 104, 105, 106, 0, 0},
    {107, 108, 109, 110, 70, 111, 112, 113, 114, 0, 0},
    {115, 116, 117, 118, 119, 71, 120, 121, 122, 0, 0},
    {123, 124, 125, 126, 127, 128, 73, 73, 129, 0, 0},
};
// The value type a pointer type points at (text for PCHAR and PUCHAR).
constexpr int pointee_of(int pointer) {
  switch (pointer) {
    case PCHAR: return CHAR;
    case PUCHAR: return BYTE;
    case PSHORT: return WORD;
    case PUSHORT: return UNSIGNED;
    case PLONG: return LWORD;
    case PDOUBLEINT: return DLWORD;
    case PDOUBLE: return DOUBLE;
    default: return 0;
  }
}
// For a code 66 to 129: the type read at the pointer and the target type
// (the first cell of the table that holds the code); false when none does.
constexpr bool pointee_pair(int code, int& read, int& target) {
  if (code < kPointeeFirst || code > kPointeeLast) return false;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 11; ++c)
      if (kPointerTable[r][c] == code) {
        int p = 12 + r;
        target = c + 1;
        read = p == POINTER ? (c + 1 == FLSTR ? FLSTR : c + 1 == HANDLE ? HANDLE : c + 1)
                            : pointee_of(p);
        if (p == PCHAR || p == PUCHAR) read = target == FLSTR ? FLSTR : read;
        return true;
      }
  return false;
}

}  // namespace ktx
