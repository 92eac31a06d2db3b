// Conversion codes and the words arita, cktype and maketype write.
#include <ktx/program.h>
#include "harness.h"

namespace basictest {
namespace {

int closed_form(int i, int j) {  // implicit, value types 1 to 10
  if (i > j) std::swap(i, j);
  // Numbers the pairs with i <= j row by row. Row i has 11 - i entries, so 11 * (i - 1) - i * (i -
  // 1) / 2 pairs stand before it. For 3 and 5 that is 22 - 3 = 19, plus 3 gives 22; the last pair,
  // 10 and 10, gives 55.
  return 11 * (i - 1) - i * (i - 1) / 2 + (j - i + 1);
}

TEST(Types, ValueTypePairsFollowTheClosedForms) {
  for (int i = 1; i <= 10; ++i)
    for (int j = 1; j <= 10; ++j) {
      // Starts at neither 0 nor 1, so a flag that was not written would fail the check.
      int16_t text = -1;
      EXPECT_EQ(basic::cktypa(uint16_t(i), uint16_t(j), &text), closed_form(i, j)) << i << "," << j;
      EXPECT_EQ(text, (i >= 9 || j >= 9) ? 1 : 0) << i << "," << j;
    }
  EXPECT_EQ(basic::cktypa(1, 1, nullptr), 1);
  EXPECT_EQ(basic::cktypa(10, 10, nullptr), 55);
  EXPECT_EQ(basic::cktypa(ktx::WORD, ktx::LWORD, nullptr), 22);
  EXPECT_EQ(basic::cktypa(ktx::LWORD, ktx::WORD, nullptr), 22);
}

TEST(Types, HandleAndPointerPairs) {
  // Indexed by the source type; the target makes no difference from 11 to 23. A 0 means that there
  // is no conversion.
  const int to_pointer[11] = {0, 0, 0, 22, 0, 56, 57, 58, 59, 60, 61};
  for (int from = 1; from <= 10; ++from)
    for (int to = 11; to <= 23; ++to) EXPECT_EQ(basic::cktypa(uint16_t(from), uint16_t(to), nullptr), to_pointer[from]);
  EXPECT_EQ(basic::cktypa(ktx::CHAR, ktx::PCHAR, nullptr), 0);
  // The list ends at type 11 and the language fills the rest with 0, so a HANDLE has no conversion
  // to types 12 to 23.
  const int from_handle[24] = {0, 0, 0, 0, 0, 62, 63, 0, 0, 64, 64, 65};
  for (int to = 1; to <= 23; ++to) EXPECT_EQ(basic::cktypa(ktx::HANDLE, uint16_t(to), nullptr), from_handle[to]) << to;
  for (int from = 12; from <= 19; ++from) {
    for (int to = 1; to <= 11; ++to)
      EXPECT_EQ(basic::cktypa(uint16_t(from), uint16_t(to), nullptr), ktx::kPointerTable[from - 12][to - 1]);
    for (int to = 12; to <= 23; ++to)
      EXPECT_EQ(basic::cktypa(uint16_t(from), uint16_t(to), nullptr), to == 22 ? 0 : 76) << from << "," << to;
  }
  for (int from = 20; from <= 23; ++from)
    for (int to = 1; to <= 23; ++to) {
      const int want = to == ktx::LWORD ? 130 : to == ktx::FLSTR ? 39 : ((to >= 12 && to <= 21) || to == 23) ? 76 : 0;
      EXPECT_EQ(basic::cktypa(uint16_t(from), uint16_t(to), nullptr), want) << from << "," << to;
    }
  // One variable serves both calls, so the second also shows that the flag is set back to 0 when
  // no text is involved.
  int16_t text = 0;
  EXPECT_EQ(basic::cktypa(ktx::PDOUBLE, ktx::FLSTR, &text), 129);
  EXPECT_EQ(text, 1);
  EXPECT_EQ(basic::cktypa(ktx::PDOUBLE, ktx::DOUBLE, &text), 73);
  EXPECT_EQ(text, 0);
}

// Sets up the two stacks by hand and runs one step of the expression compiler. They count
// differently: operand_top is the index of the top entry, with slot 0 outside the stack, while
// operator_top is the number of operators, so the first one is in slot 0.
class ExpressionTest : public CompilerTest {
 protected:
  // Pushes variable v on the operand stack.
  void push(int32_t v) { k->options->operands[++k->state->operand_top] = v; }
  void op(char c) { k->options->operators[k->state->operator_top++] = c; }
  uint32_t addr(int32_t v) const { return k->vardefs[v].address; }
};

TEST_F(ExpressionTest, MaketypeUsesTheExplicitCodes) {
  const int32_t l = var("L", ktx::LWORD, 4);
  push(l);
  k->state->pc = 4;
  EXPECT_EQ(basic::maketype(1, ktx::WORD), 1u);
  const uint32_t w = word(5);
  EXPECT_EQ(ktx::op_of(w), 71);
  // The explicit code for LWORD to WORD is 148, whereas the implicit one is 22 in both directions.
  EXPECT_EQ(ktx::type_of(w), 148);  // above 60: 63 in the field, the code in bits 16-31
  EXPECT_EQ((w >> 8) & 0x3F, 63u);
  EXPECT_EQ(k->vardefs[k->options->operands[1]].type, ktx::WORD);
  // Modes above 1 return the mode less one before anything is written, so pc stays at 6, the
  // address word of the first conversion.
  EXPECT_EQ(basic::maketype(3, ktx::WORD), 2u);  // nothing emitted
  EXPECT_EQ(k->state->pc, 6);
  const int32_t c = var("C", ktx::CHAR, 1);
  k->options->operands[1] = c;
  EXPECT_EQ(basic::maketype(1, ktx::PCHAR), 0u);  // no such conversion
  EXPECT_EQ(k->state->pc, 6);
}

TEST_F(ExpressionTest, WordPlusDoubleConvertsTheWord) {
  const int32_t a = var("A", ktx::WORD, 2), b = var("B", ktx::DOUBLE, 8);
  push(a);
  push(b);
  op('+');
  k->state->pc = 0;
  basic::arita(2);
  const std::vector<uint32_t> w = words_from(1);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(ktx::op_of(w[0]), 73);  // widening of the entry below the top
  EXPECT_EQ(ktx::mode_of(w[0]), 3u);
  // WORD is 3 and DOUBLE is 8, so the code is 22 - 3 + 6 = 25, small enough for the type field
  // itself.
  EXPECT_EQ(ktx::type_of(w[0]), closed_form(ktx::WORD, ktx::DOUBLE));
  EXPECT_EQ(w[1], addr(k->options->operands[1]));
  EXPECT_EQ(w[2], ktx::instruction(56, 8, 2));
  EXPECT_EQ(k->state->operand_top, 1);
  EXPECT_EQ(k->vardefs[k->options->operands[1]].type, ktx::DOUBLE);
}

TEST_F(ExpressionTest, JoiningTextsWritesTheShorterLength) {
  const int32_t a = var("A$", ktx::FLSTR, 20), b = var("B$", ktx::FLSTR, 30);
  push(a);
  push(b);
  op('+');
  basic::arita(3);
  EXPECT_EQ(words_from(0), (std::vector<uint32_t>{ktx::instruction(56, 9, 2), 20}));
  EXPECT_EQ(k->state->operator_top, 0);
}

TEST_F(ExpressionTest, AClassLeavesOperatorsOutsideIt) {
  const int32_t a = var("A", ktx::WORD, 2), b = var("B", ktx::WORD, 2);
  push(a);
  push(b);
  op('+');
  // Class 4 takes "*", "/", "%" and "N", so the "+" stays. The "<" pushed next then hides it, as
  // arita looks at the top operator alone.
  basic::arita(4);
  EXPECT_EQ(k->state->pc, -1);
  EXPECT_EQ(k->state->operator_top, 1);
  op('<');
  basic::arita(2);  // comparisons only in the last class
  EXPECT_EQ(k->state->pc, -1);
  basic::arita(1);
  // "<" is written as opcode 65, the jump for greater or equal, so the jump is taken when the
  // comparison fails.
  EXPECT_EQ(words_from(0), (std::vector<uint32_t>{ktx::instruction(65, 3, 2)}));
  EXPECT_EQ(k->state->last_operator_pc, 0);
  EXPECT_EQ(k->state->operand_top, 0);
}

TEST_F(ExpressionTest, FoldedOperandTakesModeZero) {
  const int32_t a = var("A", ktx::WORD, 2), b = var("B", ktx::WORD, 2);
  push(a);
  push(b);
  op('*');
  k->state->pc = 6;  // words 5 and 6: a push of B and its conversion
  k->options->folded = 1;
  // The two words are taken back, pc 6 to 4, and the multiplication with B's address takes their
  // places at 5 and 6.
  basic::arita(4);
  EXPECT_EQ(words_from(5), (std::vector<uint32_t>{ktx::instruction(58, 3, 0), addr(b)}));
  EXPECT_EQ(k->options->folded, 0);
  EXPECT_EQ(k->state->last_temp, b);
}

TEST_F(ExpressionTest, NegateMakesATemporary) {
  const int32_t a = var("A", ktx::LWORD, 4);
  push(a);
  op('N');
  basic::arita(4);
  const int32_t t = k->options->operands[1];
  EXPECT_STREQ(k->vardefs[t].name, "ZAN$LWORD1");
  EXPECT_EQ(words_from(0), (std::vector<uint32_t>{ktx::instruction(3, 5, 0), addr(t)}));
}

TEST_F(ExpressionTest, AssignmentConvertsIntoTheTarget) {
  const int32_t target = var("T", ktx::DOUBLE, 8), a = var("A", ktx::WORD, 2);
  k->options->assign_target = target;
  push(a);
  op('=');
  basic::arita(1);
  // The conversion writes straight into T, so its address follows the instruction and no temporary
  // is made.
  EXPECT_EQ(words_from(0), (std::vector<uint32_t>{ktx::instruction(88, closed_form(3, 8), 0), addr(target)}));
  EXPECT_EQ(k->state->operand_top, 0);
}

}  // namespace
}  // namespace basictest
