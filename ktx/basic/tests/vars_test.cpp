// System variables, placement, temporaries, fndvar and the growth of spaces.
#include <cstring>
#include <vector>
#include <ktx/program.h>
#include "harness.h"
#include "nucleus_exports.h"

namespace basictest {
namespace {

// A fresh compiler already holds 41 system variables, so the first one a test places is number 42.
// The tests build on that numbering and on the fixed start of the variable space at 1780.
class VarsTest : public CompilerTest {};

TEST_F(VarsTest, SystemVariablesSitAtTheirOffsets) {
  struct Case {
    const char* name;
    uint32_t address;
  };
  namespace sys = ktx::sys;
  const Case cases[] = {{"_ROW", sys::ROW},           {"_DATE", sys::DATE},
                        {"_TIME", sys::TIME},         {"_KEY", sys::KEY},
                        {"_CONAME(", sys::CONAME},    {"_DATABASE_ID", sys::DATABASE_ID},
                        {"_ARGS(", sys::ARGS},        {"_THIS_DATA", sys::THIS_DATA},
                        {"_THIS_FIELD", sys::THIS_FIELD}, {"_PAGELENGTH", sys::PAGELENGTH},
                        {"_FONT", sys::FONT},         {"_DATABASE_NAME", sys::DATABASE_NAME},
                        {"_LINE_NUMBER", sys::LINE_NUMBER}, {"_SPARE_X", sys::SPARE_X}};
  for (const Case& c : cases) {
    const uint32_t i = basic::fndvar(c.name);
    ASSERT_NE(i, 0xFFFFFFFFu) << c.name;
    EXPECT_EQ(k->vardefs[i].address, c.address) << c.name;
  }
  EXPECT_EQ(k->state->vardef_last, 41);
  // Entry 41 bears the name _SPARE_X as well, with an offset of its own, SPARE_X2; the lookup by
  // name in the table above is expected to give SPARE_X.
  EXPECT_STREQ(k->vardefs[41].name, "_SPARE_X");
  EXPECT_EQ(k->vardefs[41].address, sys::SPARE_X2);
  EXPECT_EQ(k->system_area, 1520);
  EXPECT_EQ(var("FIRST", ktx::WORD, 2), 42);
  EXPECT_EQ(k->vardefs[42].address, ktx::kFirstVariable);
}

TEST_F(VarsTest, FndvarIsExactAndStartsPastTheSystemForOtherNames) {
  EXPECT_EQ(basic::fndvar("_ROW"), 1u);
  EXPECT_EQ(basic::fndvar("_row"), 0xFFFFFFFFu);
  EXPECT_EQ(basic::fndvar("NOPE"), 0xFFFFFFFFu);
  const int32_t mine = var("_MINE", ktx::LWORD, 4);
  const int32_t x = var("X", ktx::LWORD, 4);
  EXPECT_EQ(basic::fndvar("_MINE"), uint32_t(mine));
  EXPECT_EQ(basic::fndvar("X"), uint32_t(x));
  EXPECT_EQ(basic::fndvar("x"), 0xFFFFFFFFu);
  // A name of the first 38 entries without "_" is not looked at.
  std::strcpy(k->vardefs[3].name, "MARGIN");
  EXPECT_EQ(basic::fndvar("MARGIN"), 0xFFFFFFFFu);
}

TEST_F(VarsTest, PlacementKeepsOneNulPerTextElement) {
  const int32_t a = var("A$", ktx::FLSTR, 10, 3);
  const int32_t b = var("B", ktx::WORD, 2);
  const int32_t c = var("C$", ktx::ELBUF, 8);
  const int32_t d = var("D", ktx::WORD, 2);
  // The size covers all elements: A$ takes 10 bytes plus 3 NULs, so B starts at 1793 and C$ at
  // 1795. Nothing is aligned, as the odd address of a WORD shows.
  EXPECT_EQ(k->vardefs[a].address, 1780u);
  EXPECT_EQ(k->vardefs[b].address, 1780u + 10 + 3);
  EXPECT_EQ(k->vardefs[c].address, 1780u + 13 + 2);
  EXPECT_EQ(k->vardefs[d].address, 1780u + 15 + 8);  // no NUL after an ELBUF
}

TEST_F(VarsTest, TemporariesAreNamedAndReused) {
  const int32_t w1 = basic::tmpvar(ktx::WORD, 0);
  EXPECT_STREQ(k->vardefs[w1].name, "ZAN$WORD1");
  EXPECT_EQ(k->vardefs[w1].size, 2u);
  const int32_t w2 = basic::tmpvar(ktx::WORD, 0);
  EXPECT_STREQ(k->vardefs[w2].name, "ZAN$WORD2");
  // The counter sits at the type less one. At 0 the numbering starts again and finds ZAN$WORD1 in
  // place, so variables are reused from one statement to the next.
  k->state->temp_counts[ktx::WORD - 1] = 0;  // the next statement
  EXPECT_EQ(basic::tmpvar(ktx::WORD, 0), w1);

  // Long texts are numbered apart from short ones: 300 bytes give number 201, and the 10 bytes
  // asked for afterwards still give number 1.
  const int32_t long_text = basic::tmpvar(ktx::FLSTR, 300);
  EXPECT_STREQ(k->vardefs[long_text].name, "ZAN$FLSTR201");
  EXPECT_EQ(k->vardefs[long_text].size, 856u);
  const int32_t short_text = basic::tmpvar(ktx::FLSTR, 10);
  EXPECT_STREQ(k->vardefs[short_text].name, "ZAN$FLSTR1");
  EXPECT_EQ(k->vardefs[short_text].size, 512u);
  const int32_t e = basic::tmpvar(ktx::ELBUF, 0);
  EXPECT_STREQ(k->vardefs[e].name, "ZAN$ELBUF1");
  EXPECT_EQ(k->vardefs[e].size, 512u);

  // Pointer temporaries are new every time; ADDR counts apart.
  const int32_t p1 = basic::tmpvar(ktx::PCHAR, 0);
  // Clearing this counter brought w1 back above, but it doesn't bring p1 back: the next pointer is
  // number 2.
  k->state->temp_counts[ktx::WORD - 1] = 0;
  const int32_t p2 = basic::tmpvar(ktx::PCHAR, 0);
  EXPECT_STREQ(k->vardefs[p1].name, "ZAN$PCHAR1");
  EXPECT_STREQ(k->vardefs[p2].name, "ZAN$PCHAR2");
  EXPECT_EQ(k->vardefs[p2].temp_mark, 1);
  const int32_t ad = basic::tmpvar(ktx::ADDR, 0);
  EXPECT_STREQ(k->vardefs[ad].name, "ZAN$ADDR1");
  EXPECT_EQ(k->vardefs[ad].type, ktx::ADDR);
  EXPECT_EQ(k->vardefs[ad].size, 4u);
}

TEST_F(VarsTest, ALongerTextSkipsAShortTemporary) {
  k->options->default_text_len = 4;
  const int32_t t1 = basic::tmpvar(ktx::FLSTR, 5);  // 10 bytes
  // Index 8 is FLSTR, type 9, less one.
  k->state->temp_counts[8] = 0;
  const int32_t t2 = basic::tmpvar(ktx::FLSTR, 20);  // number 1 is too small
  EXPECT_STREQ(k->vardefs[t2].name, "ZAN$FLSTR2");
  EXPECT_EQ(k->vardefs[t2].size, 40u);
  k->state->temp_counts[8] = 0;
  // Number 1 was passed over for 20 bytes but not used up: with the counter at 0 again, a text of
  // 3 bytes fits its 10 and gets t1 back.
  EXPECT_EQ(basic::tmpvar(ktx::FLSTR, 3), t1);
}

TEST_F(VarsTest, GrowingKeepsContents) {
  // The state and the options are held by reference through all the calls, while the spaces are
  // fetched again through k after each one, since growing may move them.
  auto& s = *k->state;
  auto& o = *k->options;
  // Code.
  s.pc = 10;
  for (int i = 0; i <= 10; ++i) k->code[i] = uint32_t(1000 + i);
  basic::vspaceerr(1);
  EXPECT_EQ(o.code_size, 6144 + 4096);
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(word(i), uint32_t(1000 + i));
  EXPECT_EQ(word(11), 0u);
  // Variable definitions.
  basic::vspaceerr(2);
  EXPECT_EQ(o.vardef_capacity, 130);
  EXPECT_STREQ(k->vardefs[41].name, "_SPARE_X");
  // Labels: the new entries undefined.
  s.label_count = 2;
  std::strcpy(basic::labels(k)[1].name, "ONE");
  basic::labels(k)[1].position = 7;
  basic::vspaceerr(3);
  EXPECT_EQ(o.label_capacity, 70);
  EXPECT_STREQ(basic::labels(k)[1].name, "ONE");
  EXPECT_EQ(basic::labels(k)[1].position, 7);
  // Runs to 79 although the capacity is 70, so the -1 must also reach the slots beyond the stated
  // capacity.
  for (int i = 3; i < 80; ++i) EXPECT_EQ(basic::labels(k)[i].position, -1) << i;
  // Label references.
  s.labelref_count = 1;
  basic::labelrefs(k)[1] = {1, 5};
  basic::vspaceerr(4);
  EXPECT_EQ(o.labelref_capacity, 130);
  EXPECT_EQ(basic::labelrefs(k)[1].word, 5u);
  // Variables: by 1,024, or by the last size + 100 when that is larger.
  basic::vars(k)[1780] = 0x5A;
  basic::vspaceerr(5);
  EXPECT_EQ(o.var_size, 6144 + 1024);
  EXPECT_EQ(basic::vars(k)[1780], 0x5A);
  // The last size is 2,000, so 2,100 is added, being more than 1,024.
  var("BIG", ktx::FLSTR, 2000);
  basic::vspaceerr(5);
  EXPECT_EQ(o.var_size, 6144 + 1024 + 2100);
  basic::vspaceerr(9);  // others: nothing
  EXPECT_EQ(k->busy, 0);
}

TEST_F(VarsTest, PlacementGrowsTheVariableSpace) {
  const int32_t before = k->options->var_size;
  // As long as the whole space, of which the system variables already hold a part, so placing it
  // can't succeed without growth.
  var("HUGE", ktx::FLSTR, uint32_t(before));
  var("AFTER", ktx::WORD, 2);
  EXPECT_GT(k->options->var_size, before);
  // HUGE and AFTER took 42 and 43, so X gets at least 44. The hundred variables that follow fill
  // the definition table as well, which has to grow along.
  EXPECT_GE(basic::place_variable(k, "X", ktx::WORD, 2, 1), 44);
  for (int i = 0; i < 100; ++i) var(("V" + std::to_string(i)).c_str(), ktx::WORD, 2);
  EXPECT_GE(k->options->vardef_capacity, k->state->vardef_last);
}

}  // namespace
}  // namespace basictest

namespace basictest {
namespace {

class PoolTest : public CompilerTest {};

TEST_F(PoolTest, AnExhaustedPoolReportsAndKeepsTheSpace) {
  std::vector<MMD*> taken;
  // Takes blocks of 8 bytes until getmod returns null, so that hardly a gap is left for the label
  // space. The limit ends the loop if the pool never runs dry, and the assertion below then fails
  // the test.
  for (int i = 0; i < 200000; ++i) {
    MMD* m = nucleus::getmod(8);
    if (!m) break;
    taken.push_back(m);
  }
  ASSERT_LT(taken.size(), 200000u);
  MMD* before = k->label_space;
  basic::vspaceerr(3);
  // Given back right after the call under test, before the results are looked at. The label space
  // must still be the old one, with its capacity of 50.
  for (MMD* m : taken) nucleus::fremod(m);
  EXPECT_EQ(k->label_space, before);
  EXPECT_EQ(k->options->label_capacity, 50);
  EXPECT_EQ(k->busy, 1);
  EXPECT_NE(pane_text().find("{Label space is too large; out of memory}"), std::string::npos);
}

}  // namespace
}  // namespace basictest
