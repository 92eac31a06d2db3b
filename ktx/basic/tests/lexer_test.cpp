// nxtone, gettrm and the in-line structure entries of cknode.
#include <string>
#include "harness.h"
#include "keyin_exports.h"

namespace basictest {
namespace {

TEST(Lexer, NxtoneFindsAtDepthZeroOutsideQuotes) {
  struct Case {
    const char* text;
    char c;
    uint16_t at;
  };
  const Case cases[] = {
      {"a,b(c,d),e", ',', 1},
      {"b(c,d),e", ',', 6},
      {"c,d),e", ')', 3},        // started inside a bracket: the one that closes it
      {")x,y", ',', 0xFFFF},     // depth would fall below 0
      {",", ',', 0},             // the first character itself
      {"", ',', 0xFFFF},
      {"\"a,b\",c", ',', 5},     // quoted commas are passed over
      {"\"a,b", ',', 0xFFFF},    // no closing quote
      {"[x,y]{,},z", ',', 8},
      {"abc", ',', 0xFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(basic::nxtone(c.text, c.c), c.at) << c.text;
  EXPECT_EQ(basic::nxtone(nullptr, ','), 0xFFFF);
}

TEST(Lexer, GettrmEndsBeforeTheTermCharacters) {
  struct Case {
    const char* text;
    uint16_t length;
  };
  const Case cases[] = {
      {"ABC+1", 3}, {"X", 1}, {".5", 2}, {"A_B.C!?@{}~'", 12}, {"+A", 2}, {"++", 1}, {"A B", 1},
      {"A$", 1},    {"N\xE9W(", 3}, {"AB\tC", 2}, {"A|B", 1}, {"A\\B", 1}, {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(basic::gettrm(c.text), c.length) << c.text;
  for (char end : std::string("\"#$%&()*+,-/:;<=>[\\]^| ")) {
    const std::string t = std::string("Q") + end + "R";
    EXPECT_EQ(basic::gettrm(t.c_str()), 1) << t;
  }
}

class CknodeTest : public CompilerTest {};

TEST_F(CknodeTest, KindsReserveJumpAndPatch) {
  auto& s = *k->state;
  auto& o = *k->options;
  s.pc = 9;
  s.open_last = -1;
  s.depth = 0;
  // Kind 3: a reserved word (closed at once), a jump and a reserved kind 4.
  basic::cknode(3);
  EXPECT_EQ(s.pc, 12);
  EXPECT_EQ(word(10), 13u);  // closed: the word after the last
  EXPECT_EQ(word(11), 0xC02Bu);
  EXPECT_EQ(s.open_last, 1);
  EXPECT_EQ(o.open_kind[0], 0);
  EXPECT_EQ(o.open_kind[1], 4);
  EXPECT_EQ(o.open_target[1], 12u);
  // Kind 4 reserves a kind 5 and closes the open kind 4.
  basic::cknode(4);
  EXPECT_EQ(s.pc, 13);
  EXPECT_EQ(word(12), 14u);
  EXPECT_EQ(o.open_kind[1], 0);
  EXPECT_EQ(o.open_kind[2], 5);
  // Kind 5: a jump of kind 6, and the kind 5 closed.
  basic::cknode(5);
  EXPECT_EQ(word(14), 0xC02Bu);
  EXPECT_EQ(word(13), 16u);
  EXPECT_EQ(o.open_kind[3], 6);
  // Kind 6 stays until the end of the line.
  basic::cknode(1);
  EXPECT_EQ(o.open_kind[3], 6);
  basic::close_all_open(k);
  EXPECT_EQ(word(15), 16u);
  EXPECT_EQ(o.open_kind[3], 0);
}

TEST_F(CknodeTest, KindOneReservesOnlyInsideAStructure) {
  auto& s = *k->state;
  s.pc = 0;
  s.open_last = -1;
  basic::cknode(1);
  EXPECT_EQ(s.pc, 0);
  EXPECT_EQ(s.open_last, -1);
  s.depth = 1;
  basic::cknode(1);
  EXPECT_EQ(s.pc, 1);
  EXPECT_EQ(k->options->open_kind[0], 5);
  EXPECT_EQ(k->options->open_level[0], 1);
  basic::cknode(9);  // others do nothing
  EXPECT_EQ(s.pc, 1);
}

TEST_F(CknodeTest, AThirtyThirdEntryIsTooComplex) {
  auto& s = *k->state;
  s.pc = 0;
  s.depth = 1;
  s.open_last = -1;
  for (int i = 0; i < 32; ++i) basic::cknode(1);
  EXPECT_EQ(s.open_last, 31);
  EXPECT_EQ(k->busy, 0) << pane_text();
  basic::cknode(1);
  EXPECT_EQ(s.open_last, 31);
  EXPECT_EQ(k->busy, 1);
  EXPECT_NE(pane_text().find("{Statement too complex}"), std::string::npos);
}

}  // namespace
}  // namespace basictest

namespace basictest {
namespace {

// mw_wait with the real key input: other keys are ignored, q quits, Enter goes on.
class MwWaitTest : public CompilerTest {};

TEST_F(MwWaitTest, ReadsKeysUntilEnterOrQ) {
  KEY_STATE state{};
  p->key_state = &state;
  basic::test_hooks().key = nullptr;
  for (uint16_t key : {uint16_t('x'), uint16_t('q')}) ASSERT_EQ(keyin::inp_push_key(p, key), 1);
  basic::mw_wait(0, 1);
  EXPECT_EQ(k->quit, 1);
  EXPECT_EQ(g->call_args[0], 1u);
  EXPECT_EQ(pane, (std::vector<std::string>{"Press {[Enter]} to continue, or {Q} to quit."}));
  k->quit = 0;
  for (uint16_t key : {uint16_t('Z'), uint16_t(13)}) ASSERT_EQ(keyin::inp_push_key(p, key), 1);
  basic::mw_wait(0, 0);
  EXPECT_EQ(k->quit, 0);
  EXPECT_EQ(pane.back(), "Press {[Enter]} to continue.");
  p->key_state = nullptr;
}

}  // namespace
}  // namespace basictest
