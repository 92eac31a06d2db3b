/*
 * Tests the machine's conversions by assembling small programs, running them and reading the
 * variables back. For the table tests, value() creates source and destination, convert() emits the
 * instruction between them and runs it, and shown() turns the destination into text to compare.
 * The later tests build their programs by hand to check operand placement, pointers and paths,
 * subscripts and substrings. Where a failure could look like success, the destination starts with
 * a value the program must replace. The last test calls the number and text helpers directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "harness.h"

using ktxasm::Assembler;
using ktxtest::run;
using namespace ktx;

namespace {

// A source value of a type, stored as a new variable.
uint32_t value(Assembler& a, int type, double v, const std::string& text = {}) {
  switch (type) {
    case CHAR: case BYTE: {
      uint32_t o = a.var(type);
      // A CHAR given a text takes its first character, so "7" is stored as the digit's code and
      // not as 7. BYTE uses the number.
      int8_t c = type == CHAR && !text.empty() ? int8_t(text[0]) : int8_t(v);
      a.poke(o, &c, 1);
      return o;
    }
    case WORD: return a.word(int16_t(v));
    case UNSIGNED: return a.unsigned16(uint16_t(v));
    case LWORD: return a.lword(int32_t(v));
    case DLWORD: return a.dlword(int64_t(v));
    case FLOAT: return a.flt(float(v));
    case DOUBLE: return a.dbl(v);
    default: return a.text(40, text);
  }
}
// Texts come back in single quotes, so a number 3 and a text '3' cannot be confused in a
// comparison.
std::string shown(const ktxtest::Run& r, int type, uint32_t o) {
  char buf[64];
  switch (type) {
    // The byte is printed as a signed number, not as a character: 'A' shows as 65.
    case CHAR: case BYTE: return std::to_string(int(int8_t(r.m.data[o])));
    case WORD: return std::to_string(r.word(o));
    case UNSIGNED: return std::to_string(uint16_t(r.word(o)));
    case LWORD: return std::to_string(r.lword(o));
    case DLWORD: return std::to_string(r.dlword(o));
    // Six significant digits for FLOAT and fifteen for DOUBLE, so 16777217 passed through a FLOAT
    // shows as 1.67772e+07.
    case FLOAT: std::snprintf(buf, sizeof buf, "%g", double(r.flt(o))); return buf;
    case DOUBLE: std::snprintf(buf, sizeof buf, "%.15g", r.dbl(o)); return buf;
    default: return "'" + r.text(o) + "'";
  }
}

struct Case {
  int from, to;
  bool reverse;  // through the reverse opcode of the pair (to, from)
  double v;
  std::string text;
  std::string want;
};

// Runs one conversion through opcode 75 (forward) or 76 (reverse), X source, Y destination.
std::string convert(const Case& c) {
  Assembler a;
  uint32_t src = value(a, c.from, c.v, c.text);
  uint32_t dst = value(a, c.to, 0, "");
  // The reverse opcode takes the code of the swapped pair while the operands keep their places:
  // DOUBLE to WORD in reverse uses the code for WORD to DOUBLE, with the DOUBLE still first.
  int code = c.reverse ? conversion_code(c.to, c.from) : conversion_code(c.from, c.to);
  std::vector<uint32_t> words = {src, dst};
  // A conversion with a text on either side has a third word, the length limit. 40 matches the
  // size of the texts that value() creates.
  if (is_text(c.from) || is_text(c.to)) words.push_back(40);
  a.op(c.reverse ? 76 : 75, code, 1, words);
  auto r = run(a);
  EXPECT_TRUE(r->messages.empty()) << r->message();
  return shown(*r, c.to, dst);
}

// Codes 1 to 55 number the pairs whose first type is not above the second, row by row: row 1 takes
// 1 to 10, so (2, 2) is 11, and row 3 starts at 20. The 45 pairs with a larger first type continue
// from 140: (2, 1), (3, 1), (3, 2), (4, 1) and so on up to 184.
TEST(KtxConvert, CodeFormulas) {
  EXPECT_EQ(conversion_code(1, 1), 1);
  EXPECT_EQ(conversion_code(1, 10), 10);
  EXPECT_EQ(conversion_code(2, 2), 11);
  EXPECT_EQ(conversion_code(3, 3), 20);
  EXPECT_EQ(conversion_code(9, 10), 54);
  EXPECT_EQ(conversion_code(10, 10), 55);
  EXPECT_EQ(conversion_code(2, 1), 140);
  EXPECT_EQ(conversion_code(3, 2), 142);
  EXPECT_EQ(conversion_code(4, 1), 143);
  EXPECT_EQ(conversion_code(10, 9), 184);
  // Every code 1-55 and 140-184 names exactly one pair.
  for (int code = 0; code < 260; ++code) {
    // Each known code is split into its pair and composed again. Getting the same number back
    // shows that no two codes share a pair.
    int a = 0, b = 0;
    bool known = (code >= 1 && code <= 55) || (code >= 140 && code <= 184);
    EXPECT_EQ(conversion_pair(code, a, b), known) << code;
    if (known) {
      EXPECT_EQ(conversion_code(a, b), code);
    }
  }
  int rd = 0, tg = 0;
  // Codes of this group read through a pointer: rd is the type found behind it, tg the type it is
  // converted to.
  ASSERT_TRUE(pointee_pair(78, rd, tg));
  EXPECT_EQ(rd, CHAR);
  EXPECT_EQ(tg, WORD);
  ASSERT_TRUE(pointee_pair(129, rd, tg));
  EXPECT_EQ(rd, DOUBLE);
  EXPECT_EQ(tg, FLSTR);
}

TEST(KtxConvert, Table) {
  // The forward opcode cuts toward zero, so 2.99995 becomes 2 and -2.99995 becomes -2, while the
  // reverse one gives 3 and -3. Integers that do not fit keep their low bits: 70000 - 65536 =
  // 4464. The double 1e10 becomes the smallest LWORD. Number parsing skips a leading blank and
  // ends at the first character that does not belong, and an empty text counts as 0.
  const Case cases[] = {
      {DOUBLE, WORD, true, 2.99995, "", "3"},
      {DOUBLE, WORD, false, 2.99995, "", "2"},
      {DOUBLE, WORD, true, -2.99995, "", "-3"},
      {DOUBLE, WORD, false, -2.99995, "", "-2"},
      {FLOAT, LWORD, false, 1e10, "", "-2147483648"},
      {WORD, UNSIGNED, false, -1, "", "65535"},
      {UNSIGNED, LWORD, false, 65535, "", "65535"},
      {WORD, LWORD, false, -2, "", "-2"},
      {LWORD, WORD, false, 70000, "", "4464"},
      {LWORD, DLWORD, false, -5, "", "-5"},
      {CHAR, WORD, false, 0, "7", "7"},
      {CHAR, DOUBLE, false, 0, "9", "9"},
      {CHAR, FLSTR, false, 0, "Q", "'Q'"},
      {FLSTR, WORD, false, 0, "12abc", "12"},
      {FLSTR, LWORD, false, 0, " -42", "-42"},
      {FLSTR, DLWORD, false, 0, "9000000000", "9000000000"},
      {FLSTR, DOUBLE, false, 0, " 12.5x", "12.5"},
      {FLSTR, FLOAT, false, 0, "", "0"},
      {ELBUF, FLSTR, false, 0, "A\xff" "B", "'A\xff" "B'"},
      {WORD, FLSTR, false, -17, "", "'-17'"},
      {DOUBLE, FLSTR, false, 0.1, "", "'0.1'"},
      {FLOAT, FLSTR, false, 0.1f, "", "'0.1'"},
      {DOUBLE, FLSTR, false, 1e15, "", "'1e+15'"},
      {DOUBLE, FLSTR, false, 1e-5, "", "'1e-05'"},
      {DLWORD, FLSTR, false, -9e15, "", "'-9000000000000000'"},
      {LWORD, FLOAT, false, 16777217, "", "1.67772e+07"},
      {DOUBLE, FLOAT, false, 1.5, "", "1.5"},
      {BYTE, CHAR, false, 65, "", "65"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(convert(c), c.want) << c.from << " -> " << c.to << (c.reverse ? " reverse " : " ") << c.v << c.text;
}

TEST(KtxConvert, EveryPairForwardAndReverse) {
  // Every code runs and writes only its destination.
  for (int from = 1; from <= 10; ++from)
    for (int to = 1; to <= 10; ++to)
      for (bool reverse : {false, true}) {
        // A reverse run looks up the code of (to, from). Skipping from < to keeps that code within
        // 1 to 55, so the reverse opcode is exercised for those codes.
        if (reverse && from < to) continue;
        Case c{from, to, reverse, 5, "5", ""};
        std::string got = convert(c);
        // Text results are quoted and a CHAR source holds the character '5', so these are not
        // compared with 5; convert() still checks that they ran without a message.
        if (!is_text(to) && from != CHAR) {
          EXPECT_EQ(got, "5") << from << " " << to;
        }
      }
}

TEST(KtxConvert, UnknownCode) {
  // Includes the numbers just outside the two ranges of pair codes, 0, 139 and 185, as well as a
  // negative one.
  for (int code : {0, 131, 139, 185, 300, -1}) {
    Assembler a;
    uint32_t x = a.lword(1), y = a.lword(2);
    a.op(ktx::OP_CONV0, code, 1, {x, y});
    auto r = run(a);
    EXPECT_EQ(r->message(), "Invalid conversion type") << code;
    // Stop 1 marks a run ended by an error; a program that reaches its end leaves 2.
    EXPECT_EQ(r->m.stop, 1u);
  }
}

TEST(KtxConvert, PlacementClasses) {
  // Class 3 (69): source Y, destination X, one entry popped.
  {
    Assembler a;
    uint32_t x = a.word(0), y = a.dbl(2.5);
    // The words are given as destination, then source, the other way round than in convert(). 2.5
    // is cut to 2.
    a.op(ktx::OP_CONV3, conversion_code(DOUBLE, WORD), 1, {x, y});
    auto r = run(a);
    EXPECT_EQ(r->word(x), 2);
    EXPECT_EQ(r->m.sp, Machine::kStack);
  }
  // Class 2 (73): the entry below the top is the source, replaced by the destination.
  {
    Assembler a;
    uint32_t s = a.word(41), d = a.lword(0), other = a.word(0);
    a.op(OP_PUSH, 0, 3, {s});
    // A second entry covers the source, so the conversion has to look below the top. If it took
    // the top, d would become 0 instead of 41.
    a.op(OP_PUSH, 0, 3, {other});
    a.op(ktx::OP_CONV2, conversion_code(WORD, LWORD), 3, {d});
    auto r = run(a);
    EXPECT_TRUE(r->messages.empty()) << r->message();
    EXPECT_EQ(r->lword(d), 41);
    // The stack grows downward, so the entry below the top is at sp + 1. It now names d where s
    // was pushed.
    EXPECT_EQ(r->m.stack[r->m.sp + 1], d);
  }
  // Class 5 (88): X to Y, one entry popped.
  {
    Assembler a;
    uint32_t x = a.word(-3), y = a.lword(0);
    a.op(ktx::OP_CONV5, conversion_code(WORD, LWORD), 1, {x, y});
    auto r = run(a);
    EXPECT_EQ(r->lword(y), -3);
    EXPECT_EQ(r->m.sp, Machine::kStack);
  }
}

TEST(KtxConvert, PointersAndPaths) {
  Assembler a;
  uint32_t target = a.lword(1234);
  uint32_t ptr = a.lword(0);      // PLONG
  uint32_t holder = a.lword(0);   // untyped pointer to ptr
  // out2 and out3 start at -1 so that a result of 0 can be told from a variable that was never
  // written.
  uint32_t out = a.lword(0), out2 = a.lword(-1), out3 = a.lword(-1);
  uint32_t nullp = a.lword(0);
  a.op(ktx::OP_CONV0, 57, 1, {target, ptr});         // ptr := &target
  a.op(ktx::OP_CONV0, 57, 1, {ptr, holder});         // holder := &ptr
  a.op(ktx::OP_CONV0, 70, 1, {ptr, out});            // out := *ptr
  // Path through holder: read the pointer at offset 0, then offset 0 of it.
  a.op(OP_PATH, 0, 3, {holder, kAbsolute | 0, 0});
  // The source is the address the path left on the stack; the instruction names just the
  // destination.
  a.op(ktx::OP_CONV5, conversion_code(LWORD, LWORD), 0, {out2});
  // Through a null pointer: the scratch cell reads 0 and takes the write.
  a.op(OP_PATH, 0, 3, {nullp, kAbsolute | 4, 8});
  a.op(OP_ADD, LWORD, 0, {out3});
  a.op(OP_POP);
  // The addition before went into the scratch cell. A new path through the null pointer must still
  // read 0, so the write does not leak into later reads.
  a.op(OP_PATH, 0, 3, {nullp, 0});
  a.op(ktx::OP_CONV5, conversion_code(LWORD, LWORD), 0, {out3});
  auto img = a.image();
  auto r = run(a);
  EXPECT_TRUE(r->messages.empty()) << r->message();
  EXPECT_EQ(r->lword(out), 1234);
  EXPECT_EQ(r->lword(out2), 1234);
  EXPECT_EQ(r->lword(out3), 0);
  EXPECT_EQ(r->lword(nullp), 0);
  // Nothing outside the variables changed.
  for (uint32_t i = 0; i < kRunHeader; ++i)
    if (i != sys::STACK && i != sys::STACK + 1) {
      // The two bytes at sys::STACK are left out of the comparison; the rest of the header must
      // still be zero after the run.
      ASSERT_EQ(r->m.data[i], 0) << i;
    }
}

TEST(KtxConvert, PathPastAnExtentReadsZero) {
  Assembler a;
  uint32_t target = a.lword(77);
  uint32_t ptr = a.lword(0), out = a.lword(-1);
  a.op(ktx::OP_CONV0, 57, 1, {target, ptr});
  // Further than the object behind the token: the scratch cell.
  a.op(OP_PATH, 0, 3, {ptr, 100000});
  a.op(ktx::OP_CONV5, conversion_code(LWORD, LWORD), 0, {out});
  auto r = run(a);
  EXPECT_TRUE(r->messages.empty()) << r->message();
  // out changes from -1 to 0, so the read did take place, without a message and without leaving
  // the target's extent.
  EXPECT_EQ(r->lword(out), 0);
}

// A machine is loaded again for the next program: an address slot of the run
// before must not reach into the spaces that load replaced.
TEST(KtxConvert, ReloadForgetsAddressSlots) {
  ktxtest::Run r;
  Assembler first;
  uint32_t target = first.lword(77);
  uint32_t ptr = first.lword(0);
  first.op(ktx::OP_CONV0, 57, 1, {target, ptr});
  first.op(OP_PATH, 0, 3, {ptr, 0});  // address slot 1: target, in this data space
  // The pop removes the stack entry but not the slot, which still holds its base after the run, as
  // the assertion below requires.
  first.op(OP_POP);
  ASSERT_EQ(r.load(first.image()), LoadError::none);
  r.m.run();
  ASSERT_TRUE(r.messages.empty()) << r.message();
  ASSERT_NE(r.m.slots[1].base, nullptr);

  Assembler second;
  uint32_t y = second.lword(5);
  second.op(OP_ADD, LWORD, 1, {kAbsolute | 1, y});  // slot 1 is empty now: the scratch cell
  ASSERT_EQ(r.load(second.image()), LoadError::none);
  // Tested before the second run starts, so it is the load that must have emptied the slot.
  EXPECT_EQ(r.m.slots[1].base, nullptr);
  r.m.run();
  EXPECT_TRUE(r.messages.empty()) << r.message();
  EXPECT_EQ(r.m.stop, 2u);
  EXPECT_EQ(r.lword(y), 5);
}

TEST(KtxConvert, Subscripts) {
  struct Case { int16_t n; bool worker; int want_stop; int16_t want; };
  // Valid subscripts run from 1 to 3. With 0 or 4 an ordinary run reports the error and leaves out
  // at -1. A worker reports it too but goes on with the first element, so out becomes 10.
  const Case cases[] = {{2, false, 2, 20}, {0, false, 2, -1}, {4, false, 2, -1},
                        {0, true, 2, 10}, {4, true, 2, 10}, {3, false, 2, 30}};
  for (const auto& c : cases) {
    Assembler a;
    uint32_t arr = a.var(WORD, 6);
    int16_t vals[3] = {10, 20, 30};
    a.poke(arr, vals, 6);
    uint32_t n = a.word(c.n), out = a.word(-1);
    a.op(OP_SUBSCRIPT, 2, 1, {n, arr, 2, 3});
    a.op(ktx::OP_CONV5, conversion_code(WORD, WORD), 0, {out});
    ktxtest::Run r;
    ASSERT_EQ(r.load(a.image()), LoadError::none);
    r.m.worker = c.worker;
    r.m.run();
    EXPECT_EQ(r.word(out), c.want) << c.n << " " << c.worker;
    if (c.n < 1 || c.n > 3) EXPECT_EQ(r.message(), "Illegal subscript: " + std::to_string(uint16_t(c.n)));
    else EXPECT_TRUE(r.messages.empty());
  }
}

TEST(KtxConvert, Substrings) {
  struct Case { int type; const char* s; int16_t start, n; const char* want; };
  // Type 2 takes a start and a length: a negative start counts from the end, 0 counts as 1, a
  // length past the end is cut, and the sign of a length is dropped, so 4 and -2 give "DE". Type 3
  // takes two positions in either order, both included: 5 and 2 give characters 2 to 5, and -1 is
  // the last character.
  const Case cases[] = {
      {0x3, "ABCDEF", 5, 2, "BCDE"},
      {0x2, "ABCDEF", -2, 2, "EF"},
      {0x2, "ABCDEF", 0, 2, "AB"},
      {0x2, "ABCDEF", 2, 0, ""},
      {0x2, "ABCDEF", 9, 2, ""},
      {0x2, "", 1, 2, ""},
      {0x2, "ABCDEF", 3, 100, "CDEF"},
      {0x3, "ABCDEF", 2, -1, "BCDEF"},
      {0x0, "ABCDEF", 2, 3, "BCD"},
      {0x2, "ABCDEF", 4, -2, "DE"},
  };
  for (const auto& c : cases) {
    Assembler a;
    // The destination starts as "zzz", so the cases that expect an empty text prove that it was
    // written.
    uint32_t s = a.text(10, c.s), d = a.text(10, "zzz"), x = a.word(c.start), y = a.word(c.n);
    a.op(OP_PUSH, 0, 3, {s});
    a.op(OP_SUBSTR, c.type, 1, {x, y, d});
    auto r = run(a);
    EXPECT_TRUE(r->messages.empty()) << r->message();
    EXPECT_EQ(r->text(d), c.want) << c.s << " " << c.start << " " << c.n << " type " << c.type;
  }
  // With 0x20 set, the operand picks an element of the given byte size, counted from 0: element 2
  // of size 4 is bytes 8 to 11. Size 3 gives 0.
  for (int size : {1, 2, 3, 4, 8}) {
    Assembler a;
    uint32_t s = a.var(DLWORD, 32);
    uint8_t bytes[32];
    for (int i = 0; i < 32; ++i) bytes[i] = uint8_t(i + 1);
    a.poke(s, bytes, 32);
    // The destination is 8 bytes of zero, so for smaller sizes the bytes above the element must
    // stay zero.
    uint32_t d = a.dlword(0), x = a.lword(2), y = a.word(0);
    a.op(OP_PUSH, 0, 3, {s});
    a.op(OP_SUBSTR, 0x20 | size, 1, {x, y, d});
    auto r = run(a);
    int64_t want = 0;
    if (size != 3) std::memcpy(&want, bytes + 2 * size, size_t(size));
    EXPECT_EQ(r->dlword(d), want) << size;
  }
}

TEST(KtxConvert, NumberTextHelpers) {
  struct Case { double v; bool is_float; uint32_t max; const char* want; };
  // 0.1f widened to double is about 0.1000000015; with is_float set the text still reads 0.1. The
  // limit cuts the finished text without rounding, so 123456.7 at 3 characters is "123".
  const Case cases[] = {{0.1f, true, 10, "0.1"}, {1e15, false, 10, "1e+15"},
                        {1e-5, false, 10, "1e-05"}, {1e-4, false, 10, "0.0001"},
                        {123456.7, false, 3, "123"}, {2.5, false, 0, ""}};
  for (const auto& c : cases) {
    char buf[40];
    double_to_text(c.v, c.is_float, buf, c.max);
    EXPECT_STREQ(buf, c.want);
  }
  char buf[40];
  double_to_text(NAN, false, buf, 10);
  // The spelling of NaN is left open; the test requires just that the length limit holds.
  EXPECT_LE(std::strlen(buf), 10u);
  EXPECT_EQ(text_to_double(" 12.5x"), 12.5);
  EXPECT_EQ(text_to_double(""), 0.0);
  EXPECT_EQ(text_to_long("-2147483648"), INT32_MIN);
  // Halves are rounded away from zero: 3.5 gives 4 and -1.5 gives -2. Division by zero gives 0.
  // INT64_MIN divided by -1 does not fit in 64 bits and returns INT64_MIN unchanged.
  EXPECT_EQ(rounded_div(7, 2), 4);
  EXPECT_EQ(rounded_div(-15, 10), -2);
  EXPECT_EQ(rounded_div(5, 0), 0);
  EXPECT_EQ(rounded_div(INT64_MIN, -1), INT64_MIN);
}

}  // namespace
