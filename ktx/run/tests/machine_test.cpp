/*
 * Runs small KTX programs and checks what the machine leaves behind. A test lays out variables and
 * instruction words with an Assembler, whose offsets serve as operands and, after the run, as the
 * places to read results from. The run helper loads the image and runs it; a test that must change
 * the machine or its host first loads into a Run of its own and then calls m.run(). Stop 1 marks a
 * run broken off and stop 2 the ordinary end, while messages, prints and host calls gather in the
 * Run in order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "harness.h"

using ktxasm::Assembler;
using ktxtest::run;
using namespace ktx;

namespace {

constexpr const char* kIllegal = "Illegal instruction in ZANTOR KTX";
constexpr const char* kBadAddress = "Invalid address in ZANTOR KTX";

// The empty program still has data up to 1780, 8 spare bytes behind it, and code up to 1792. The
// stored part starts at 1512, so the image takes 1792 - 1512 = 280 bytes.
TEST(KtxFormat, EmptyProgramLoadsAndEnds) {
  Assembler a;
  auto img = a.image();
  EXPECT_EQ(img.size(), 280u);
  auto r = run(a);
  EXPECT_EQ(r->loaded, LoadError::none);
  EXPECT_EQ(r->m.stop, 2u);
  EXPECT_TRUE(r->messages.empty());
  EXPECT_EQ(r->m.data_size, 1788u);
}

TEST(KtxFormat, HeaderChecks) {
  // The data end must be even and lie from 1,520 to 25,000,000. The code end must not come before
  // it or leave part of a word: 1782 is 2 bytes past 1780. An image needs code end - 1512 bytes, 8
  // of them the header; for 1792 that is 280, so a body of 271 is one byte short.
  struct Case { uint32_t de, ce; size_t body; LoadError want; };
  const Case cases[] = {
      {25'000'000, 25'000'000, 25'000'000 - 1512 - 8, LoadError::none},
      {25'000'001, 25'000'004, 25'000'004 - 1512 - 8, LoadError::bad_data_end},
      {1781, 1785, 300, LoadError::bad_data_end},
      {1518, 1522, 300, LoadError::bad_data_end},
      {1520, 1520, 0, LoadError::none},
      {1780, 1778, 300, LoadError::bad_code_end},
      {1780, 1782, 300, LoadError::bad_code_end},
      {1780, 1792, 271, LoadError::truncated},
  };
  for (const auto& c : cases) {
    ktxtest::Run r;
    EXPECT_EQ(r.load(ktxasm::raw_image(c.de, c.ce, c.body)), c.want) << c.de << " " << c.ce;
  }
  ktxtest::Run r;
  // Seven bytes cannot hold the two 4-byte ends that open an image.
  std::vector<uint8_t> shorter(7, 0);
  EXPECT_EQ(r.load(shorter), LoadError::short_value);
  EXPECT_EQ(r.load({}), LoadError::short_value);
}

TEST(KtxFormat, SpacesAreCutFromTheImage) {
  Assembler a;
  uint32_t v = a.lword(0x11223344);
  a.op(OP_NOP);
  auto r = run(a);
  EXPECT_EQ(r->lword(v), 0x11223344);
  // The header bytes are clear and the code space starts with the first word.
  for (uint32_t i = 0; i < kRunHeader; ++i)
    if (i != sys::STACK && i != sys::STACK + 1) {
      // The two bytes at sys::STACK are exempt from the check.
      ASSERT_EQ(r->m.data[i], 0) << i;
    }
  EXPECT_EQ(r->m.code[0], instruction(OP_NOP, 0, 3));
  // The test wrote no END: the assembler closes the program with one.
  EXPECT_EQ(r->m.code[1], kEndWord);
}

TEST(KtxFormat, InstructionDecode) {
  // The type is read from the upper half of the word, here 0x46 = 70, and bits set below it must
  // not leak in. It is signed, so -2 comes back as -2.
  EXPECT_EQ(type_of(0x0046FF00u | 0x4Eu), 70);
  EXPECT_EQ(type_of(instruction(OP_ADD, 70, 1)), 70);
  EXPECT_EQ(type_of(instruction(OP_ADD, 5, 1)), 5);
  EXPECT_EQ(mode_of(kEndWord), 3u);
  EXPECT_EQ(op_of(kEndWord), OP_END);
  EXPECT_EQ(type_of(instruction(OP_ADD, -2, 0)), -2);
}

TEST(KtxFormat, IllegalOpcodes) {
  // These are the gaps between valid opcodes; from 116 up nothing is defined. One instruction per
  // program ties a refusal to its opcode.
  std::vector<int> ops = {0, 36, 79, 82, 83, 96, 97, 98, 99, 100, 101, 116};
  for (int op = 117; op <= 255; ++op) ops.push_back(op);
  for (int op : ops) {
    Assembler a;
    a.op(uint8_t(op), 0, 3);
    auto r = run(a);
    EXPECT_EQ(r->message(), kIllegal) << op;
    EXPECT_EQ(r->m.stop, 1u) << op;
  }
}

TEST(KtxFormat, ScratchReference) {
  Assembler a;
  uint32_t y = a.lword(5);
  // X is the scratch cell: 0 + 5 is written there, data offset 0 is untouched.
  a.op(OP_ADD, LWORD, 1, {kAbsolute, y});
  // The scratch cell reads as 0 again here: 5 + 0 leaves 5, where a 5 kept from the instruction
  // before would give 10.
  a.op(OP_ADD, LWORD, 1, {y, kAbsolute});
  auto r = run(a);
  EXPECT_TRUE(r->messages.empty()) << r->message();
  EXPECT_EQ(r->lword(0), 0);
  EXPECT_EQ(r->lword(y), 5);
}

TEST(KtxFormat, ReferencesOutsideTheSpaces) {
  struct Case { std::vector<uint32_t> code; };
  // The data space of this program is 1788 bytes, so four bytes at 1786 would end at 1790. The
  // jump to 0xFFFFFFFE is an ordinary bad address, unlike 0xFFFFFFFF, which has a message of its
  // own.
  const Case cases[] = {
      {{instruction(OP_ADD, LWORD, 1), 1786, 1780}},   // X's 4 bytes run past the end
      {{instruction(OP_ADD, LWORD, 1), 0x7FFFFFFF, 0}},
      {{instruction(OP_ADD, FLSTR, 1), 1790, 1780, 10}},
      {{instruction(OP_GOTO, 0, 3), 100000}},
      {{instruction(OP_GOSUB, 0, 3), 0xFFFFFFFE}},
      {{instruction(OP_ADD, LWORD, 1)}},              // operand words missing (runs into END words)
      {{instruction(OP_ADD, LWORD, 3), instruction(OP_GOTO, 0, 3)}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    Assembler a;
    for (uint32_t w : cases[i].code) a.emit(w);
    auto r = run(a);
    EXPECT_EQ(r->m.stop, 1u) << i;
    EXPECT_EQ(r->message(), kBadAddress) << i;
  }
}

TEST(KtxFormat, TextWritesAreCutToTheRoom) {
  Assembler a;
  uint32_t src = a.text(20, "ABCDEFGHIJKLMNOPQRST");
  a.var(WORD);
  // With 8 spare bytes the space ends at 1812. From 1805 that leaves 7 bytes, six letters and the
  // closing zero, although the instruction itself allows 200.
  ASSERT_EQ(a.data_end(), 1804u);
  // Concatenation into the last text byte of the space: cut at its room.
  a.op(OP_ADD, FLSTR, 1, {1805, src, 200});
  auto r = run(a);
  EXPECT_EQ(r->m.data[r->m.data_size], 0);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(&r->m.data[1805])), r->m.data_size - 1805 - 1);
}

struct ArithCase {
  const char* name;
  uint8_t op;
  int type;
  double x, y, want;
};

// Stores a number of any numeric type at a new variable.
uint32_t number(Assembler& a, int type, double v) {
  // The value is narrowed to the type's own width, so a case must give one that fits, such as
  // 65535 for UNSIGNED or -32768 for WORD. A type without a case is stored as a double.
  switch (type) {
    case CHAR: case BYTE: { uint32_t o = a.var(type); int8_t c = int8_t(v); a.poke(o, &c, 1); return o; }
    case WORD: return a.word(int16_t(v));
    case UNSIGNED: return a.unsigned16(uint16_t(v));
    case LWORD: case HANDLE: { uint32_t o = a.var(type); int32_t c = int32_t(v); a.poke(o, &c, 4); return o; }
    case DLWORD: return a.dlword(int64_t(v));
    case FLOAT: return a.flt(float(v));
    default: return a.dbl(v);
  }
}
// Widens the result to double, which is exact for the whole numbers used here. The cast for
// UNSIGNED makes 0xFFFF read as 65535 and not as -1.
double read_number(const ktxtest::Run& r, int type, uint32_t o) {
  switch (type) {
    case CHAR: case BYTE: return int8_t(r.m.data[o]);
    case WORD: return r.word(o);
    case UNSIGNED: return uint16_t(r.word(o));
    case LWORD: case HANDLE: return r.lword(o);
    case DLWORD: return double(r.dlword(o));
    case FLOAT: return r.flt(o);
    default: return r.dbl(o);
  }
}

TEST(KtxInterpreter, Arithmetic) {
  // Whole types wrap at their width. LWORD division cuts toward zero (7 / 2 = 3), but DLWORD
  // rounds (3.5 to 4, -1.5 to -2). The smallest number divided by -1 stays itself instead of
  // trapping, and a shift count of 33 acts as 1. Bit operations on doubles go through integers:
  // 7.9 and 3.2 become 7 and 3, giving 3, and NaN becomes the smallest LWORD.
  const ArithCase cases[] = {
      {"word overflow", OP_ADD, WORD, 32767, 1, -32768},
      {"char wraps", OP_ADD, CHAR, 127, 1, -128},
      {"unsigned wraps", OP_SUB, UNSIGNED, 0, 1, 65535},
      {"lword div", OP_DIV, LWORD, 7, 2, 3},
      {"lword div neg", OP_DIV, LWORD, -7, 2, -3},
      {"dlword rounds", OP_DIV, DLWORD, 7, 2, 4},
      {"dlword rounds neg", OP_DIV, DLWORD, -15, 10, -2},
      {"lword min / -1", OP_DIV, LWORD, -2147483648.0, -1, -2147483648.0},
      {"lword min % -1", OP_REM, LWORD, -2147483648.0, -1, 0},
      {"word min / -1", OP_DIV, WORD, -32768, -1, -32768},
      {"dlword mul", OP_MUL, DLWORD, 3000000000.0, 3, 9000000000.0},
      {"lword mul wraps", OP_MUL, LWORD, 65536, 65536, 0},
      {"double rem", OP_REM, DOUBLE, 7.5, 2, 1.5},
      {"double rem neg", OP_REM, DOUBLE, -7.5, 2, -1.5},
      {"float div", OP_DIV, FLOAT, 1, 4, 0.25},
      {"shift right neg", OP_SHR, LWORD, -8, 1, -4},
      {"shift left neg", OP_SHL, WORD, -8, 1, -16},
      {"shift count masked", OP_SHL, LWORD, 1, 33, 2},
      {"dlword shift", OP_SHL, DLWORD, 1, 31, 2147483648.0},
      {"and", OP_AND, WORD, 12, 10, 8},
      {"or", OP_OR, LWORD, 12, 10, 14},
      {"xor", OP_XOR, CHAR, 12, 10, 6},
      {"double and via int", OP_AND, DOUBLE, 7.9, 3.2, 3},
      {"double nan via int", OP_OR, DOUBLE, NAN, 0, -2147483648.0},
      {"unsigned rem", OP_REM, UNSIGNED, 65535, 10, 5},
  };
  for (const auto& c : cases) {
    Assembler a;
    uint32_t x = number(a, c.type, c.x), y = number(a, c.type, c.y);
    a.op(c.op, c.type, 1, {x, y});
    auto r = run(a);
    EXPECT_TRUE(r->messages.empty()) << c.name << ": " << r->message();
    EXPECT_EQ(read_number(*r, c.type, x), c.want) << c.name;
  }
}

TEST(KtxInterpreter, DivisionByZeroGivesZeroForEveryType) {
  // A zero divisor gives 0 without a message, for the remainder as well as the quotient. The text
  // form below follows the same rule.
  for (int type : {CHAR, BYTE, WORD, UNSIGNED, LWORD, DLWORD, FLOAT, DOUBLE, HANDLE}) {
    for (uint8_t op : {OP_DIV, OP_REM}) {
      Assembler a;
      uint32_t x = number(a, type, 9), y = number(a, type, 0);
      a.op(op, type, 1, {x, y});
      auto r = run(a);
      EXPECT_TRUE(r->messages.empty()) << type;
      EXPECT_EQ(read_number(*r, type, x), 0) << type << " op " << int(op);
    }
  }
  Assembler a;
  uint32_t x = a.text(10, "9.5"), y = a.text(10, "0");
  a.op(OP_DIV, FLSTR, 1, {x, y, 10});
  EXPECT_EQ(run(a)->text(x), "0");
}

TEST(KtxInterpreter, TextArithmetic) {
  // ADD joins the texts; the other operations here read them as numbers and write the result back
  // as text. The result is cut to max: 1 / 3 in 5 characters is 0.333 and in 0 is empty. ADD
  // leaves a text alone that is already longer than max, so ABCDE with max 3 stays ABCDE.
  struct Case { uint8_t op; const char* x; const char* y; uint32_t max; const char* want; };
  const Case cases[] = {
      {OP_ADD, "AB", "CDEF", 20, "ABCDEF"},
      {OP_ADD, "AB", "CDEF", 4, "ABCD"},
      {OP_ADD, "ABCDE", "XY", 3, "ABCDE"},
      {OP_SUB, "10", "2.5", 20, "7.5"},
      {OP_MUL, "1.5", "4", 20, "6"},
      {OP_DIV, "1", "3", 20, "0.333333333333333"},
      {OP_DIV, "1", "3", 5, "0.333"},
      {OP_DIV, "1", "3", 0, ""},
      {OP_AND, "12", "10", 20, "8"},
      {OP_SHR, "-8", "1", 20, "-4"},
      {OP_REM, "7", "2", 20, "1"},
  };
  for (const auto& c : cases) {
    Assembler a;
    uint32_t x = a.text(30, c.x), y = a.text(30, c.y);
    a.op(c.op, FLSTR, 1, {x, y, c.max});
    auto r = run(a);
    EXPECT_TRUE(r->messages.empty()) << r->message();
    EXPECT_EQ(r->text(x), c.want) << int(c.op) << " " << c.x << " " << c.y;
  }
}

TEST(KtxInterpreter, UnaryAndTexts) {
  // X keeps its text and the result goes to Y, except for TRIMR, which trims X itself as well.
  struct Case { uint8_t op; int type; const char* x; const char* y; const char* want_x; const char* want_y; };
  const Case cases[] = {
      {OP_ABS, FLSTR, "-12", "", "-12", "12"},
      {OP_ABS, FLSTR, "-1.25", "", "-1.25", "1.25"},
      {OP_NEG, FLSTR, "12", "", "12", "-12"},
      {OP_LOWER, FLSTR, "AbC1", "", "AbC1", "abc1"},
      {OP_TRIM, FLSTR, " \tab  ", "", " \tab  ", "ab"},
      {OP_TRIML, FLSTR, "  ab ", "", "  ab ", "ab "},
      {OP_TRIMR, FLSTR, "  ab \t", "", "  ab", "  ab"},
  };
  for (const auto& c : cases) {
    Assembler a;
    uint32_t x = a.text(20, c.x), y = a.text(20, c.y);
    std::vector<uint32_t> words = {x, y};
    // ABS and NEG take two operand words; the others take a third, here 20, the size of the texts.
    if (c.op != OP_ABS && c.op != OP_NEG) words.push_back(20);
    a.op(c.op, c.type, 1, words);
    auto r = run(a);
    EXPECT_TRUE(r->messages.empty()) << r->message();
    EXPECT_EQ(r->text(x), c.want_x) << int(c.op);
    EXPECT_EQ(r->text(y), c.want_y) << int(c.op);
  }
  Assembler a;
  // INT64_MIN has no positive counterpart in 64 bits, so its negation gives the same number back.
  uint32_t x = a.word(-5), y = a.word(0), z = a.dlword(INT64_MIN), zz = a.dlword(0);
  a.op(OP_ABS, WORD, 1, {x, y});
  a.op(OP_NEG, DLWORD, 1, {z, zz});
  auto r = run(a);
  EXPECT_EQ(r->word(y), 5);
  EXPECT_EQ(r->dlword(zz), INT64_MIN);
}

TEST(KtxInterpreter, LeftRightMiddleAndLength) {
  // The text is cut in place. A count below zero acts as 0, and a count past the length keeps the
  // whole text. Opcode 18 takes from the left.
  struct Case { uint8_t op; int16_t n; const char* text; const char* want; };
  const Case cases[] = {
      {18, 3, "ABCDEF", "ABC"}, {18, 0, "ABCDEF", ""}, {18, -2, "ABCDEF", ""},
      {18, 9, "ABCDEF", "ABCDEF"}, {OP_RIGHT, 2, "ABCDEF", "EF"},
      {OP_RIGHT, 6, "ABCDEF", "ABCDEF"}, {OP_RIGHT, -1, "ABCDEF", ""},
  };
  for (const auto& c : cases) {
    Assembler a;
    uint32_t n = a.word(c.n), t = a.text(10, c.text);
    a.op(c.op, WORD, 1, {n, t});
    auto r = run(a);
    EXPECT_EQ(r->text(t), c.want) << int(c.op) << " " << c.n;
  }
  // Positions count from 1, and a start of 0 acts as 1, so length 2 gives AB. A start past the end
  // gives an empty text. The start travels on the stack, while the text and the length are MID's
  // own operand words.
  struct Mid { uint16_t start; int16_t len; const char* want; };
  const Mid mids[] = {{2, 3, "BCD"}, {7, 2, ""}, {5, 9, "EF"}, {0, 2, "AB"}, {2, -1, ""}};
  for (const auto& c : mids) {
    Assembler a;
    uint32_t start = a.unsigned16(c.start), t = a.text(10, "ABCDEF"), len = a.word(c.len);
    a.op(OP_PUSH, 0, 3, {start});
    a.op(OP_MID, WORD, 1, {t, len});
    auto r = run(a);
    EXPECT_TRUE(r->messages.empty()) << r->message();
    EXPECT_EQ(r->text(t), c.want) << c.start << " " << c.len;
  }
  Assembler a;
  uint32_t t = a.text(10, "ABCD"), n = a.word(0);
  a.op(OP_LEN, 0, 1, {t, n});
  EXPECT_EQ(run(a)->word(n), 4);
}

TEST(KtxInterpreter, CompareAndBranch) {
  // UNSIGNED takes 65535 as large, not as -1. The swap bit exchanges the operands, so -1 < 1 is
  // asked as 1 < -1 and fails. Type 12 finds 1 and 2 equal; its operands are stored as LWORDs.
  struct Case { uint8_t op; int type; double x, y; bool jump; };
  const Case cases[] = {
      {OP_JEQ, WORD, 3, 3, true}, {OP_JEQ, WORD, 3, 4, false}, {OP_JNE, WORD, 3, 4, true},
      {OP_JLT, WORD, -1, 1, true}, {OP_JLT, UNSIGNED, 65535, 1, false},
      {OP_JGT, LWORD, 5, -5, true}, {OP_JGE, DLWORD, 5e15, 5e15, true},
      {OP_JLE, DOUBLE, 1.5, 1.25, false}, {OP_JLT, FLOAT, 1.25, 1.5, true},
      {OP_JLT, WORD | kSwapBit, -1, 1, false}, {OP_JGT, WORD | kSwapBit, -1, 1, true},
      {OP_JEQ, 12, 1, 2, true}, {OP_JEQ, HANDLE, 7, 7, true},
  };
  for (const auto& c : cases) {
    Assembler a;
    int base = c.type & ~kSwapBit;
    uint32_t x = number(a, base == 12 ? LWORD : base, c.x);
    uint32_t y = number(a, base == 12 ? LWORD : base, c.y);
    uint32_t flag = a.word(0), one = a.word(1);
    int taken = a.label();
    a.op(c.op, c.type, 1, {x, y});
    // The target is a code word right behind the operands. Without it the next instruction word
    // would be taken as the target.
    a.ref(taken);
    a.op(OP_END);
    a.bind(taken);
    a.op(OP_ADD, WORD, 1, {flag, one});
    auto r = run(a);
    EXPECT_TRUE(r->messages.empty()) << r->message();
    EXPECT_EQ(r->word(flag), c.jump ? 1 : 0) << int(c.op) << " " << c.type << " " << c.x;
    // The stack grows down. On the jump path the ADD leaves its reference to flag, so sp is one
    // below kStack; on the other path nothing may be left.
    EXPECT_EQ(r->m.sp, Machine::kStack + 0u - (c.jump ? 1 : 0)) << "both operands consumed";
  }
}

TEST(KtxInterpreter, CompareTexts) {
  // In FLSTR a 0xFF byte ends the text, so two texts that differ behind it are equal, and 0xFF
  // alone equals the empty text. ELBUF compares len bytes: ABCX and ABCY agree over 3 and differ
  // over 4. The literals are split because A and B are hex digits and would join the escape before
  // them.
  struct Case { int type; std::string x, y; uint32_t len; bool equal; bool x_less; };
  const Case cases[] = {
      {FLSTR, "ABC", "ABC", 10, true, false},
      {FLSTR, "ABC", "ABD", 10, false, true},
      {FLSTR, "B", "ABC", 10, false, false},
      {FLSTR, "\xFF" "A", "\xFF" "B", 10, true, false},
      {FLSTR, "\xFF", "", 10, true, false},
      {FLSTR, "\xFF", "A", 10, false, true},
      {ELBUF, "ABCX", "ABCY", 3, true, false},
      {ELBUF, "ABCX", "ABCY", 4, false, true},
  };
  for (const auto& c : cases) {
    for (uint8_t op : {OP_JEQ, OP_JLT}) {
      Assembler a;
      uint32_t x = a.text(10, c.x), y = a.text(10, c.y), flag = a.word(0), one = a.word(1);
      int taken = a.label();
      a.op(op, c.type, 1, {x, y, c.len});
      a.ref(taken);
      a.op(OP_END);
      a.bind(taken);
      a.op(OP_ADD, WORD, 1, {flag, one});
      auto r = run(a);
      bool want = op == OP_JEQ ? c.equal : c.x_less;
      EXPECT_EQ(r->word(flag), want ? 1 : 0) << c.x << " vs " << c.y << " op " << int(op);
    }
  }
}

TEST(KtxInterpreter, CompareRefusesOtherTypes) {
  for (int type : {0, 15, 31, 63 + 1}) {
    Assembler a;
    uint32_t x = a.lword(1);
    a.op(OP_JEQ, type, 1, {x, x, 0});
    auto r = run(a);
    EXPECT_EQ(r->message(), kIllegal) << type;
    EXPECT_EQ(r->m.stop, 1u);
  }
}

// The compiler leaves -1 in a jump whose label it could not resolve: the
// run ends on a run error that says so, not on a bad address.
TEST(KtxInterpreter, AJumpToALabelThatDidNotCompileEndsTheRunOnARunError) {
  constexpr const char* kNoLabel = "Jump to a label that was not found when the program was compiled";
  struct Case {
    const char* name;
    uint8_t op;
    bool taken;  // a conditional jump: whether its condition holds
  } cases[] = {
      {"GOTO", OP_GOTO, true},
      {"GOSUB", OP_GOSUB, true},
      {"a conditional jump taken", OP_JEQ, true},
      {"a conditional jump not taken", OP_JNE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Assembler a;
    const uint32_t x = a.word(3), after = a.word(0), one = a.word(1);
    if (c.op == OP_GOTO || c.op == OP_GOSUB) a.op(c.op, 0, 3);
    else a.op(c.op, WORD, 1, {x, x});
    a.emit(0xFFFFFFFF);
    // Marks a run that goes on: with the jump not taken, the unresolved target is passed over and
    // `after` becomes 1.
    a.op(OP_ADD, WORD, 1, {after, one});
    a.op(OP_POP);
    auto r = run(a);
    if (c.taken) {
      EXPECT_EQ(r->message(), kNoLabel);
      EXPECT_EQ(r->m.stop, 1u);
      EXPECT_TRUE(r->m.run_error);
      EXPECT_EQ(r->word(after), 0) << "the run goes no further";
    } else {
      EXPECT_TRUE(r->messages.empty()) << r->message();
      EXPECT_FALSE(r->m.run_error);
      EXPECT_EQ(r->word(after), 1);
    }
  }
}

TEST(KtxInterpreter, GosubAndReturn) {
  Assembler a;
  uint32_t n = a.word(0), one = a.word(1);
  int sub = a.label();
  a.op(OP_GOSUB, 0, 3); a.ref(sub);
  a.op(OP_GOSUB, 0, 3); a.ref(sub);
  a.op(OP_END);
  a.bind(sub);
  // Two calls add 1 each. The POP drops the reference that ADD leaves, and the returns bring gsp
  // back to its start.
  a.op(OP_ADD, WORD, 1, {n, one});
  a.op(OP_POP);
  a.op(OP_RETURN);
  auto r = run(a);
  EXPECT_TRUE(r->messages.empty()) << r->message();
  EXPECT_EQ(r->word(n), 2);
  EXPECT_EQ(r->m.gsp, Machine::kGosub);
}

// A run error is recorded whether the run stops or, as an illegal
// subscript does, ends as at END; an ordinary end records none.
TEST(KtxInterpreter, ARunErrorIsRecordedHoweverTheRunEnds) {
  struct Case {
    const char* name;
    int16_t subscript;  // 0: no subscript
    bool worker, illegal;
    uint32_t stop;
    bool error;
  } cases[] = {
      {"END", 0, false, false, 2, false},
      {"a subscript in range", 2, false, false, 2, false},
      {"an illegal subscript ends as END", 9, false, false, 2, true},
      {"a worker goes on after an illegal subscript", 9, true, false, 2, false},
      {"an illegal instruction stops", 0, false, true, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Assembler a;
    const uint32_t arr = a.var(WORD, 6), n = a.word(c.subscript);
    // The last operand bounds the subscript: 2 lies within 3, 9 does not.
    if (c.subscript) a.op(OP_SUBSCRIPT, 2, 1, {n, arr, 2, 3});
    if (c.illegal) a.op(200, 0, 3);
    ktxtest::Run r;
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    r.m.worker = c.worker;
    r.m.run();
    EXPECT_EQ(r.m.stop, c.stop);
    EXPECT_EQ(r.m.run_error, c.error);
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    EXPECT_FALSE(r.m.run_error) << "a new load has no run error";
  }
}

TEST(KtxInterpreter, StackLimits) {
  // GOSUB to word 0 calls itself, and PUSH followed by GOTO 0 loops, so each fills its stack until
  // the limit is met. Mode 0 takes one operand from the stack and mode 2 takes both, which is why
  // an empty stack or a single entry is too little.
  struct Case { const char* name; std::function<void(Assembler&)> build; const char* msg; };
  const Case cases[] = {
      {"return without gosub", [](Assembler& a) { a.op(OP_RETURN); }, "RETURN without GOSUB"},
      {"gosub overflow", [](Assembler& a) { a.op(OP_GOSUB, 0, 3, {0}); }, "GOSUB stack overflow"},
      {"operand overflow", [](Assembler& a) { a.op(OP_PUSH, 0, 3, {1780}); a.op(OP_GOTO, 0, 3, {0}); },
       "KTX stack overflow"},
      {"underflow", [](Assembler& a) { a.op(OP_POP); }, "KTX stack underflow"},
      {"mode 0 on empty", [](Assembler& a) { a.op(OP_ADD, WORD, 0, {1780}); }, "KTX stack underflow"},
      {"mode 2 on one", [](Assembler& a) { a.op(OP_PUSH, 0, 3, {1780}); a.op(OP_ADD, WORD, 2); },
       "KTX stack underflow"},
  };
  for (const auto& c : cases) {
    Assembler a;
    // Puts a real variable at 1780, the offset the programs name, so that the stack fails and not
    // the address.
    a.var(LWORD);
    c.build(a);
    auto r = run(a);
    EXPECT_EQ(r->message(), c.msg) << c.name;
    EXPECT_EQ(r->m.stop, 1u) << c.name;
  }
}

TEST(KtxInterpreter, OperandModes) {
  Assembler a;
  // Mode 1 has both operands in the code, mode 0 takes X from the stack top and Y from the code,
  // and mode 2 takes both from the stack. Each leaves a reference to X on top, which the next
  // instruction builds on.
  uint32_t x = a.lword(10), y = a.lword(3), z = a.lword(2);
  a.op(OP_SUB, LWORD, 1, {x, y});  // x = 7, top refers to x
  a.op(OP_MUL, LWORD, 0, {z});     // x = 14
  a.op(OP_PUSH, 0, 3, {z});
  a.op(OP_ADD, LWORD, 2);          // x = 16
  auto r = run(a);
  EXPECT_TRUE(r->messages.empty()) << r->message();
  EXPECT_EQ(r->lword(x), 16);
  EXPECT_EQ(r->m.stack[r->m.sp], x);
}

TEST(KtxInterpreter, PrintForms) {
  Assembler a;
  uint32_t t = a.text(10, "HELLO");
  // The 4 says that the text is named by an operand word; without it the reference comes from the
  // stack. Form 0 adds a line end, form 1 nothing, form 2 five spaces, and form 3 is a bare line
  // end. The absolute reference prints as an empty text.
  a.op(OP_PRINT, 0 | 4, 3, {t});
  a.op(OP_PRINT, 1 | 4, 3, {t});
  a.op(OP_PRINT, 2 | 4, 3, {t});
  a.op(OP_PRINT, 3, 3);
  a.op(OP_PUSH, 0, 3, {t});
  a.op(OP_PRINT, 0, 3);
  a.op(OP_PUSH, 0, 3, {kAbsolute});
  a.op(OP_PRINT, 1, 3);
  auto r = run(a);
  std::vector<std::string> want = {"HELLO\r\n", "HELLO", "HELLO     ", "\r\n", "HELLO\r\n", ""};
  EXPECT_EQ(r->prints, want);
}

TEST(KtxInterpreter, APrintLineHoldsAtMost199CharactersItsTailCutFirst) {
  // The line end counts toward the 199: 197 letters leave room for both its bytes, 198 for the
  // first one, and 300 letters are cut themselves.
  struct Case { size_t length; std::string want; };
  const Case cases[] = {
      {197, std::string(197, 'W') + "\r\n"},
      {198, std::string(198, 'W') + "\r"},
      {300, std::string(199, 'W')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Assembler a;
    uint32_t t = a.text(400, std::string(c.length, 'W').c_str());
    a.op(OP_PRINT, 0 | 4, 3, {t});
    auto r = run(a);
    EXPECT_TRUE(r->messages.empty()) << r->message();
    EXPECT_EQ(r->prints, (std::vector<std::string>{c.want}));
  }
}

TEST(KtxInterpreter, RowAdvanceAndPaging) {
  // Three rows in a body of 56 make no page, but six in a body of 5 do. ENVIRONMENT 0x4000 lets
  // the same six rows pass without a page, and a nonzero header brings one pout_start.
  struct Case { int16_t body, page; int32_t header, env; uint16_t paging; int16_t adds; int16_t want_row; int pages; };
  const Case cases[] = {
      {56, 66, 0, 0, 0, 3, 3, 0},
      {5, 66, 0, 0, 0, 6, 6, 2},
      {5, 66, 0, 0x4000, 0, 6, 6, 0},
      {5, 66, 1, 0, 0, 6, 5, 1},
  };
  for (const auto& c : cases) {
    // The decode's second word is given back and runs next: a no-operation.
    Assembler b;
    b.poke16(sys::BODYLENGTH, c.body);
    b.poke16(sys::PAGELENGTH, c.page);
    b.poke32(sys::HEADER, c.header);
    b.poke32(sys::ENVIRONMENT, c.env);
    uint32_t one_b = b.word(1);
    for (int i = 0; i < c.adds; ++i) b.op(OP_ROW, WORD, 1, {one_b, instruction(OP_NOP, 0, 3)});
    auto rr = run(b);
    EXPECT_TRUE(rr->messages.empty()) << rr->message();
    EXPECT_EQ(rr->word(sys::ROW), c.want_row) << c.body << " " << c.header << " " << c.env;
    int pages = 0, starts = 0;
    for (auto& call : rr->calls) {
      pages += call == "pout_control(0,2)";
      starts += call == "pout_start(0,0)";
    }
    EXPECT_EQ(pages, c.pages);
    EXPECT_EQ(starts, c.header ? 1 : 0);
  }
}

TEST(KtxInterpreter, SnippetPrintsHaveNoLineEndAndBareEndsGoToTheirHost) {
  Assembler a;
  uint32_t t = a.text(10, "HELLO");
  a.op(OP_PRINT, 0 | 4, 3, {t});
  a.op(OP_PRINT, 2 | 4, 3, {t});
  a.op(OP_PRINT, 3, 3);
  ktxtest::Run r;
  ASSERT_EQ(r.load(a.image()), ktx::LoadError::none);
  // In a snippet form 0 loses its line end, while form 2 keeps its five spaces. Form 3 reaches
  // line_end instead of the prints.
  r.m.snippet = true;
  r.m.host.line_end = [](void* c) { static_cast<ktxtest::Run*>(c)->calls.push_back("line end"); };
  r.m.run();
  EXPECT_EQ(r.prints, (std::vector<std::string>{"HELLO", "HELLO     "}));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"line end"}));
}

// LINE hands its line to the host, whose false ends the loop; GOSUB and
// RETURN move a nonzero single-step counter.
TEST(KtxInterpreter, LineAndTheSingleStepCounter) {
  Assembler a;
  uint32_t n = a.word(0), one = a.word(1);
  int sub = a.label();
  a.op(OP_LINE, 0, 3, {10});
  a.op(OP_GOSUB, 0, 3); a.ref(sub);
  a.op(OP_LINE, 0, 3, {30});
  a.op(OP_ADD, WORD, 1, {n, one});
  a.op(OP_POP);
  a.op(OP_END);
  a.bind(sub);
  a.op(OP_LINE, 0, 3, {20});
  a.op(OP_RETURN);
  struct Case { uint32_t leave_at; uint16_t step; std::vector<std::string> lines; int16_t n; uint16_t after; };
  const Case cases[] = {
      {0, 0, {"10/0", "20/0", "30/0"}, 1, 0},
      {0, 1, {"10/1", "20/2", "30/1"}, 1, 1},
      {20, 0, {"10/0", "20/0"}, 0, 0},
  };
  struct LineRun : ktxtest::Run {
    uint32_t leave_at = 0;
    uint16_t step = 0;
  };
  for (const auto& c : cases) {
    LineRun r;
    ASSERT_EQ(r.load(a.image()), ktx::LoadError::none);
    r.leave_at = c.leave_at;
    r.step = c.step;
    r.m.host.single_step = &r.step;
    r.m.host.line = [](void* ctx, Machine&, uint32_t line) {
      // The context is a Run pointer, so it goes back to that type before the cast down to
      // LineRun.
      auto* s = static_cast<LineRun*>(static_cast<ktxtest::Run*>(ctx));
      s->calls.push_back(std::to_string(line) + "/" + std::to_string(s->step));
      return line != s->leave_at;
    };
    r.m.run();
    EXPECT_EQ(r.calls, c.lines) << c.leave_at;
    EXPECT_EQ(r.word(n), c.n) << c.leave_at;
    EXPECT_EQ(r.m.stop, 2u) << c.leave_at;
    EXPECT_EQ(r.step, c.after) << c.leave_at;
  }
}

TEST(KtxInterpreter, SmallOpcodes) {
  Assembler a;
  uint32_t y = a.word(7);
  a.op(OP_TRAP);
  a.op(OP_OPT80);
  a.op(OP_OPT100);
  a.op(OP_OPT200);
  a.op(OP_EOL, 0, 1, {y, y});
  a.op(OP_LINE, 0, 3, {1234});
  auto r = run(a);
  EXPECT_TRUE(r->messages.empty()) << r->message();
  EXPECT_EQ(r->m.error_trap, 1);
  // The three option opcodes set one bit each: 0x80 + 0x100 + 0x200 = 0x380.
  EXPECT_EQ(r->lword(sys::ENVIRONMENT), 0x380);
  EXPECT_EQ(r->word(y), 0);
}

TEST(KtxInterpreter, StatementOpcodesStop) {
  for (int op : {37, 38, 39, 40, 47, 52, 95, 104, 105, 108, 109, 110, 111}) {
    Assembler a;
    a.op(uint8_t(op), 0, 3);
    auto r = run(a);
    EXPECT_EQ(r->message(), "KTX statement not supported") << op;
    EXPECT_EQ(r->m.stop, 1u);
  }
}

TEST(KtxPolling, PollsOncePerThousand) {
  Assembler a;
  a.op(OP_NOP);
  a.op(OP_GOTO, 0, 3, {0});
  struct Count { int polls = 0; } count;
  ktxtest::Run r;
  ASSERT_EQ(r.load(a.image()), LoadError::none);
  // The program has no end of its own; the fifth poll ends it by setting stop. The context now
  // points at the counter, not at a Run, so the program keeps to NOP and GOTO, which need no other
  // host call.
  r.m.host.ctx = &count;
  r.m.host.poll = [](void* c, Machine& m) {
    auto* n = static_cast<Count*>(c);
    if (++n->polls == 5) m.stop = 1;
  };
  r.m.run();
  EXPECT_EQ(count.polls, 5);
  EXPECT_EQ(r.m.stop, 1u);
}

TEST(KtxPolling, BudgetEndsARun) {
  Assembler a;
  a.op(OP_GOTO, 0, 3, {0});
  // A used-up budget ends the run with stop 2, as END does.
  auto r = run(a, 10'000);
  EXPECT_EQ(r->m.stop, 2u);
}

}  // namespace

namespace {

TEST(KtxDates, TimeOfDayOnTheTwelveHourClock) {
  // Minutes count from midnight: 750 is 12 * 60 + 30, so 12:30pm. Hour 0 shows as 12, and 1500
  // wraps past the day's 1440 minutes to 60, which is 01:00am.
  struct Case { uint16_t minute; const char* want; } cases[] = {
      {5, "12:05am"}, {750, "12:30pm"}, {780, "01:00pm"}, {0, "12:00am"}, {719, "11:59am"},
      {1439, "11:59pm"}, {1440 + 60, "01:00am"},
  };
  for (const auto& c : cases) {
    Assembler a;
    // Y starts full of z, so the shorter result must bring its own closing zero.
    const uint32_t x = a.text(10), y = a.text(10, "zzzzzzzzzz");
    a.op(OP_TIME, FLSTR, 1, {x, y});
    a.op(OP_POP);
    ktxtest::Run r;
    r.minute = c.minute;
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    r.m.run();
    EXPECT_EQ(r.text(y), c.want) << c.minute;
    EXPECT_EQ(r.text(sys::TIME), c.want) << c.minute;
    // X's reference replaced the top and Y's was pushed.
    EXPECT_EQ(r.m.sp, Machine::kStack - 1);
    EXPECT_EQ(r.m.stack[Machine::kStack - 1], x);
    EXPECT_TRUE(r.messages.empty());
  }
}

TEST(KtxDates, SessionDateAsSixDigits) {
  for (int op = 10; op <= 16; ++op) {
    Assembler a;
    // `after` follows Y in the data and would show a date written too far.
    const uint32_t x = a.text(8), y = a.text(8), after = a.lword(5);
    a.op(uint8_t(op), FLSTR, 1, {x, y, 0});
    ktxtest::Run r;
    r.today = string::str_to_day("12172026");
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    r.m.run();
    EXPECT_EQ(r.text(y), "121726") << op;
    EXPECT_EQ(r.lword(after), 5);
    EXPECT_EQ(r.m.stack[r.m.sp], y);
    EXPECT_EQ(r.m.stack[r.m.sp + 1], x);
    EXPECT_EQ(r.m.stop, 2u);
    EXPECT_TRUE(r.messages.empty()) << op;
  }
}

TEST(KtxDates, DayNumbersAndDateTexts) {
  // Day 0 is 30 December 1899, so a date that cannot be read comes back as 12301899. The year may
  // have two digits: 99 is 1999. The day variable starts at 7 to show that a refused date really
  // stores 0.
  struct Case { const char* date; uint16_t day; const char* back; } cases[] = {
      {"07041976", string::str_to_day("07041976"), "07041976"},
      {"123199", string::str_to_day("12311999"), "12311999"},
      {"13011999", 0, "12301899"},  // no such month: day 0
      {"", 0, "12301899"},
  };
  for (const auto& c : cases) {
    Assembler a;
    const uint32_t t = a.text(10, c.date), day = a.unsigned16(7), back = a.text(10);
    a.op(OP_TODAY, 0, 1, {t, day});
    a.op(OP_POP);
    a.op(OP_FROMDAY, 0, 1, {day, back, 0});
    a.op(OP_POP);
    auto r = run(a);
    EXPECT_EQ(uint16_t(r->word(day)), c.day) << c.date;
    EXPECT_EQ(r->text(back), c.back) << c.date;
    EXPECT_TRUE(r->messages.empty()) << c.date;
  }
  // The first two cases take their expected day from str_to_day itself, so this makes sure that it
  // does not simply give 0.
  EXPECT_NE(string::str_to_day("07041976"), 0);
  Assembler a;
  const uint32_t day = a.unsigned16(0xFFFF), out = a.text(10);
  a.op(OP_FROMDAY, 0, 1, {day, out, 0});
  auto r = run(a);
  // The highest day number is not counted on from 1899, which would land in 2079, but gives the
  // last day of 2099.
  EXPECT_EQ(r->text(out), "12312099");
}

}  // namespace
