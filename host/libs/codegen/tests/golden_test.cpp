// Golden code words of a few statements, so that a change of emission is
// seen: each program is compiled through the driver and its code read back
// from the stored image (up to the closing END words).
#include <cstring>
#include <string>
#include <vector>
#include <ktx/program.h>
#include "harness.h"

namespace cgtest {
namespace {

using ktx::instruction;

class GoldenTest : public KtxTest {
 protected:
  std::vector<uint32_t> words(const std::string& name, const std::string& source) {
    compile(name, source);
    const std::vector<uint8_t> v = image(name);
    std::vector<uint32_t> out;
    if (v.size() < 8) return out;
    uint32_t data_end, code_end;
    std::memcpy(&data_end, v.data(), 4);
    std::memcpy(&code_end, v.data() + 4, 4);
    for (uint32_t at = data_end; at + 4 <= code_end; at += 4) {
      uint32_t w;
      std::memcpy(&w, v.data() + (at - ktx::kStoredFrom), 4);
      out.push_back(w);
    }
    while (!out.empty() && out.back() == ktx::kEndWord) out.pop_back();
    return out;
  }
};

constexpr uint32_t A = 1780, B = 1784;  // the first two LWORDs

TEST_F(GoldenTest, AssignmentsOfOneTypeAndOfTwo) {
  EXPECT_EQ(words("SAME", "LWORD A, B\nA = B\n"),
            (std::vector<uint32_t>{instruction(92, ktx::conversion_code(5, 5), 1), B, A}));
  // DOUBLE into WORD narrows: the reverse opcode and the pair's own code.
  EXPECT_EQ(words("MIXED", "WORD W\nDOUBLE X\nW = X\n"),
            (std::vector<uint32_t>{instruction(93, ktx::conversion_code(3, 8), 1), 1782, 1780}));
  // A = A + 1: the target is the operator's first operand.
  const std::vector<uint32_t> fast = words("FAST", "LWORD A\nA = A + 1\n");
  ASSERT_EQ(fast.size(), 5u);
  EXPECT_EQ(fast[0], instruction(54, 0, 3));
  EXPECT_EQ(fast[1], A);
  EXPECT_EQ(fast[2], instruction(56, ktx::LWORD, 0));
  EXPECT_EQ(fast[4], instruction(55, 0, 3));
}

TEST_F(GoldenTest, AJoinCopiesBothSidesIntoTemporariesOfTheWholeLength) {
  const std::vector<uint32_t> w = words("JOIN", "STRING S$[10], T$[10]\nS$ = S$ + T$\n");
  const int copy = ktx::conversion_code(9, 9);
  ASSERT_EQ(w.size(), 13u);
  EXPECT_EQ(w[0], instruction(75, copy, 1));
  EXPECT_EQ(w[1], 1780u);
  EXPECT_EQ(w[3], 20u);  // the first copy takes at most the sum of both lengths
  EXPECT_EQ(w[4], instruction(75, copy, 1));
  EXPECT_EQ(w[5], 1791u);
  EXPECT_EQ(w[7], 20u);
  EXPECT_EQ(w[8], instruction(56, ktx::FLSTR, 2));
  EXPECT_GE(w[9], 20u);  // the join's length word holds the whole sum
  EXPECT_EQ(w[10], instruction(88, copy, 0));
  EXPECT_EQ(w[11], 1780u);
  EXPECT_EQ(w[12], 10u);
}

TEST_F(GoldenTest, IfWithAndAndElse) {
  const std::vector<uint32_t> w = words("IFS", "LWORD A\nIF A = 1 AND A < 2 THEN A = 3 ELSE A = 4\nEND\n");
  // A = 1: push, push, compare (its branch word reserved by cknode), the
  // same for A < 2, the THEN part, the jump over ELSE, the ELSE part.
  ASSERT_EQ(w.size(), 20u);
  EXPECT_EQ(w[0], instruction(54, 0, 3));
  EXPECT_EQ(w[4], instruction(63, ktx::LWORD, 2));
  EXPECT_EQ(w[5], 17u);  // a false A = 1 goes to the ELSE part
  EXPECT_EQ(w[10], instruction(65, ktx::LWORD, 2));
  EXPECT_EQ(w[11], 17u);
  EXPECT_EQ(w[12], instruction(92, ktx::conversion_code(5, 5), 1));
  EXPECT_EQ(w[15], instruction(43, 0, 3));
  EXPECT_EQ(w[16], 20u);  // THEN jumps past ELSE, to the END
  EXPECT_EQ(w[17], instruction(92, ktx::conversion_code(5, 5), 1));
}

TEST_F(GoldenTest, OrJumpsToThenWhenAConditionHolds) {
  const std::vector<uint32_t> w = words("ORS", "LWORD A\nIF A = 1 OR A = 2 THEN A = 3\nEND\n");
  ASSERT_EQ(w.size(), 17u);
  EXPECT_EQ(w[4], instruction(63, ktx::LWORD, 2));
  EXPECT_EQ(w[5], 8u);  // a false A = 1 tries A = 2
  EXPECT_EQ(w[6], instruction(43, 0, 3));
  EXPECT_EQ(w[7], 14u);  // a true one goes to THEN
  EXPECT_EQ(w[12], instruction(63, ktx::LWORD, 2));
  EXPECT_EQ(w[13], 17u);  // a false A = 2 skips THEN
}

TEST_F(GoldenTest, ForAndNext) {
  const std::vector<uint32_t> w = words("LOOP", "LWORD I\nFOR I = 1 TO 3\nNEXT I\nEND\n");
  ASSERT_EQ(w.size(), 13u);
  EXPECT_EQ(w[0], instruction(92, ktx::conversion_code(5, 5), 1));  // I = 1
  EXPECT_EQ(w[2], A);
  EXPECT_EQ(w[3], instruction(66, ktx::LWORD, 1));  // out when I > 3
  EXPECT_EQ(w[4], A);
  EXPECT_EQ(w[6], 13u);  // past the loop, at the END
  EXPECT_EQ(w[7], instruction(56, ktx::LWORD, 1));  // I = I + 1
  EXPECT_EQ(w[8], A);
  EXPECT_EQ(w[10], instruction(55, 0, 3));
  EXPECT_EQ(w[11], instruction(43, 0, 3));
  EXPECT_EQ(w[12], 3u);
}

TEST_F(GoldenTest, CallWritesItsTypesAndLibrary) {
  const std::vector<uint32_t> w = words("CALLS", "LWORD L\nL = CALL(300, 204, 41)\n");
  ASSERT_EQ(w.size(), 10u);
  EXPECT_EQ(w[0], instruction(54, 0, 3));
  EXPECT_EQ(w[2], instruction(79, 1, 3));
  EXPECT_EQ(std::vector<uint32_t>(w.begin() + 3, w.end()),
            (std::vector<uint32_t>{A, 0, 0, 300, 204, ktx::LWORD, ktx::LWORD}));
}

TEST_F(GoldenTest, FieldThroughRelReadsFromTheHandlesSlotIntoATemporary) {
  const std::vector<uint32_t> w = words("FIELDS", "WORD H\nSTRING S$[20]\nOPEN H, \"CUSTOMER\"\nS$ = FIELD(REL(H, 2), 1, 3)\n");
  const int copy = ktx::conversion_code(9, 9);
  ASSERT_EQ(w.size(), 22u);
  // OPEN: the handle, the file name, the first index, record slot 0; its
  // handle's reference popped.
  EXPECT_EQ(w[0], instruction(96, 0, 3));
  EXPECT_EQ(w[1], 1780u);
  EXPECT_EQ(w[3], 1u);
  EXPECT_EQ(w[4], 0u);
  EXPECT_EQ(w[5], instruction(55, 0, 3));
  // The subfield 3 as the WORD a subfield is (a temporary on the stack),
  // then the access from slot 0: relation 2 into slot 70, field 1 with the
  // subfield from the stack, the length of the text read into.
  EXPECT_EQ(w[6], instruction(76, ktx::conversion_code(3, 5), 1));
  EXPECT_EQ(w[9], instruction(82, copy, 3));
  EXPECT_EQ(std::vector<uint32_t>(w.begin() + 11, w.begin() + 18), (std::vector<uint32_t>{0, 2, 0, 70, 1, 1, 0xFFFF}));
  EXPECT_GE(w[18], 255u);
  // The text popped into S$, cut at its length.
  EXPECT_EQ(w[19], instruction(88, copy, 0));
  EXPECT_EQ(w[20], 1782u);
  EXPECT_EQ(w[21], 20u);
}

TEST_F(GoldenTest, GotoIsTwoWordsAndTheLineNumberAssignmentThree) {
  EXPECT_EQ(words("JUMP", "GOTO THERE\nTHERE: END\n"), (std::vector<uint32_t>{instruction(43, 0, 3), 2}));
  compile("LINES", "NOP\n", "L");
  const std::vector<uint8_t> v = image("LINES");
  uint32_t data_end, first;
  std::memcpy(&data_end, v.data(), 4);
  std::memcpy(&first, v.data() + (data_end - ktx::kStoredFrom), 4);
  EXPECT_EQ(first, instruction(92, ktx::conversion_code(5, 5), 1));
  uint32_t fourth;
  std::memcpy(&fourth, v.data() + (data_end - ktx::kStoredFrom) + 12, 4);
  EXPECT_EQ(fourth, instruction(ktx::OP_NOP, 0, 3));
}

}  // namespace
}  // namespace cgtest
