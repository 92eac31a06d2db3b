// Splitting lines into statements, the modes of cmpil, ev_200 and the
// dictionary constants.
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <ktx/program.h>
#include <store/database.h>
#include <store/format.h>
#include <testkit/dictionary.h>
#include "field_exports.h"
#include "harness.h"
#include "nucleus_exports.h"
#include <nucleus/late.h>
#include "record_exports.h"

namespace basictest {
namespace {

using Statements = std::vector<std::pair<std::string, uint16_t>>;

// Runs cmpil on single lines and records what it hands over: the text and flags in `seen`, the
// stmt_mode at that moment in `modes`. A test sets on_text to act as the statement compiler, so it
// can emit words or change the state between two statements. split() clears `seen` alone; `modes`,
// `pane` and the compiler state carry over, and the tests reset them where it matters.
class StatementTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    script([this](char* text, uint16_t flags) {
      seen.emplace_back(text, flags);
      modes.push_back(k->options->stmt_mode);
      if (on_text) on_text(text);
    });
  }
  Statements split(const std::string& line, uint16_t mode = 0, uint16_t* result = nullptr) {
    seen.clear();
    // cmpil takes writable text, so it works on a copy with its own NUL and the test's line stays
    // as it was for the failure message.
    std::string buf = line;
    buf.push_back(0);
    const uint16_t r = basic::cmpil(db, buf.data(), mode);
    if (result) *result = r;
    return seen;
  }
  // A dictionary record.
  void dict(uint16_t kind, uint16_t number, const char* name,
            std::vector<std::pair<int16_t, std::string>> fields = {}) {
    namespace fmt = store::format;
    // Binary values are put with their size of 2 and texts with 0. The record is the caller's: it
    // is written first and given back with fremod afterwards.
    MMD* r = record::rec_new(db, 1);
    const uint16_t owner = 0;
    field::fld_put(r, fmt::kDictKind, 2, &kind);
    field::fld_put(r, fmt::kDictOwner, 2, &owner);
    field::fld_put(r, fmt::kDictNumber, 2, &number);
    field::fld_put(r, fmt::kDictName, 0, name);
    for (const auto& [f, v] : fields) field::fld_put(r, f, 0, v.c_str());
    ASSERT_NE(record::rec_write(db, r), 0u);
    nucleus::fremod(r);
  }
  Statements seen;
  std::vector<uint16_t> modes;
  std::function<void(char*)> on_text;
};

TEST_F(StatementTest, SplitTable) {
  struct Case {
    const char* line;
    Statements statements;
  };
  // The second value is the flags word. It is 1 here except for a condition that goes on with AND
  // or OR, which gets 5: "IF A = 1 AND B = 2" hands over "IF A = 1" with 5, then "AND B = 2" with
  // 1. Colons inside quotes or parentheses don't split.
  const Case cases[] = {
      {"A = 1 B = 2", {{"A = 1", 1}, {"B = 2", 1}}},
      {"A = B + 1", {{"A = B + 1", 1}}},
      {"IF A = 1 THEN B = 2", {{"IF A = 1", 1}, {"THEN B = 2", 1}}},
      {"A = 1:B = 2", {{"A = 1", 1}, {"B = 2", 1}}},
      {"PRINT \"a:b\" : X = 1", {{"PRINT \"a:b\"", 1}, {"X = 1", 1}}},
      {"X = F(a:b) Y = 2", {{"X = F(a:b)", 1}, {"Y = 2", 1}}},
      {"A$ = B$ + C$", {{"A$ = B$ + C$", 1}}},
      {"IF A = 1 AND B = 2 THEN C = 3", {{"IF A = 1", 5}, {"AND B = 2", 1}, {"THEN C = 3", 1}}},
      {"IF A = 1 OR (B = 2) C = 3", {{"IF A = 1", 5}, {"OR (B = 2)", 1}, {"C = 3", 1}}},
      {"WHILE A = 1 B = 2", {{"WHILE A = 1 B = 2", 1}}},
      {"FOR I = 1 TO 10 STEP 2", {{"FOR I = 1 TO 10 STEP 2", 1}}},
      {"gOTO X", {{"gOTO X", 1}}},           // the first two letters in any case
      {"GoTO X Y = 1", {{"GoTO X", 1}, {"Y = 1", 1}}},
      {"goto X", {{"goto", 1}, {"X", 1}}},   // a small-letter tail is no keyword
      {"gotO X", {{"gotO", 1}, {"X", 1}}},
      {"print X", {{"print", 1}, {"X", 1}}},
      {"A = 1 : : B = 2", {{"A = 1", 1}, {"B = 2", 1}}},  // empty statements are dropped
      {"READ A$ USING \"x\"", {{"READ A$ USING \"x\"", 1}}},
      {"INPUT [1,2] \"Name\", N$", {{"INPUT [1,2] \"Name\", N$", 1}}},
      {"X = $FILE CUST$ Y = 1", {{"X = $FILE CUST$", 1}, {"Y = 1", 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.line), c.statements) << c.line;
}

TEST_F(StatementTest, QuotingErrorsReturnOne) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {{"PRINT \"abc", "\r\n{Missing closing quote}"},
                        {"X = F(1", "\r\n{Missing closing ')'}"},
                        {"X = $FILE A", "{Missing closing '$'}"}};
  for (const Case& c : cases) {
    pane.clear();
    // busy is left at 1 by the case before, so without this reset the check below would pass on
    // the old value.
    k->busy = 0;
    uint16_t result = 0;
    EXPECT_TRUE(split(c.line, 0, &result).empty()) << c.line;
    EXPECT_EQ(result, 1) << c.line;
    EXPECT_EQ(k->busy, 1);
    ASSERT_FALSE(pane.empty());
    EXPECT_EQ(pane.back(), c.message);
  }
}

TEST_F(StatementTest, LeftOverOperandsArePopped) {
  on_text = [this](char* text) {
    if (std::strcmp(text, "KEEP") == 0) k->state->operand_top = 1;
  };
  // KEEP leaves one operand, and a single word is expected for the whole line. So the operand
  // count must be back at 0 when DROP is done, or a second POP would follow.
  split("KEEP DROP");
  EXPECT_EQ(words_from(0), (std::vector<uint32_t>{0xC037}));
  // pc is the index of the last word written, so -1 empties the code, and an unchanged -1 below
  // proves that nothing was emitted.
  k->state->pc = -1;
  split("KEEP", 1);  // nested: no POP
  EXPECT_EQ(k->state->pc, -1);
}

TEST_F(StatementTest, PendingIfClosesWithKindFour) {
  on_text = [this](char* text) {
    if (std::strncmp(text, "IF", 2) == 0) {
      basic::emit(k, 0x1234);
      k->state->if_pending = 1;
    }
  };
  // open_last is the index of the last open entry, with -1 for none. The entry made when "X = 1"
  // closes the pending IF is therefore number 0.
  k->state->open_last = -1;
  split("IF A AND B OR C ELSE D");
  EXPECT_EQ(k->state->if_pending, 1);  // AND, OR and ELSE keep it
  EXPECT_EQ(k->state->open_last, -1);
  split("X = 1");
  EXPECT_EQ(k->state->if_pending, 0);
  EXPECT_EQ(k->state->open_last, 0);
  EXPECT_EQ(k->options->open_kind[0], 5);
}

TEST_F(StatementTest, ExpressionModesWriteTheCodeLength) {
  on_text = [this](char*) { basic::emit(k, 0x77); };
  // Modes 2 and 3 start the code again whatever pc was. Word 0 is kept for the length in bytes of
  // what follows: "A B" emits two words, so pc ends at 2 and word 0 holds 2 * 4 = 8.
  k->state->pc = 40;
  split("A B", 2);
  // The first statement sees the mode less one, 1 for mode 2 and 2 for mode 3 below; the next
  // statement sees 0.
  EXPECT_EQ(modes, (std::vector<uint16_t>{1, 0}));
  EXPECT_EQ(k->state->pc, 2);
  EXPECT_EQ(word(0), 8u);
  modes.clear();
  split("A", 3);
  EXPECT_EQ(modes, (std::vector<uint16_t>{2}));
  EXPECT_EQ(word(0), 4u);
}

TEST_F(StatementTest, LineIsIfOnlyWhileTheConditionGoesOn) {
  struct Case {
    const char* line;
    uint16_t is_if;
  };
  const Case cases[] = {{"IF A = 1", 1}, {"IF A = 1 AND B = 2", 1}, {"IF A = 1 OR B = 2", 1},
                        {"IF A = 1 THEN B = 2", 0}, {"IF A = 1 B = 2", 0}, {"A = 1 IF B = 1", 0}};
  for (const Case& c : cases) {
    // The flag is set here before cmpil runs, and cmpil takes it away once a statement other than
    // AND or OR follows the condition. An IF later in the line doesn't set it, as the last case
    // shows.
    k->state->line_is_if = std::strncmp(c.line, "IF ", 3) == 0;
    k->state->cmpil_depth = 0;
    split(c.line);
    EXPECT_EQ(k->state->line_is_if, c.is_if) << c.line;
  }
}

TEST_F(StatementTest, Ev200CompilesLeftRightMid) {
  const int32_t w = var("N", ktx::LWORD, 4), t = var("T$", ktx::FLSTR, 20), d = var("D", ktx::DOUBLE, 8);
  std::vector<std::string> parts;
  on_text = [&](char* text) {
    parts.emplace_back(text);
    const std::string s = text;
    // Pushes the variable the argument names, as compiling it would. The stack counts from 1,
    // hence the increment before the store.
    k->options->operands[++k->state->operand_top] = s == "T$" ? t : s == "D" ? d : w;
  };
  struct Case {
    const char* args;
    uint16_t kind;
    uint32_t op;
  };
  const Case cases[] = {{"T$,N) + 1", 1, 0x8015}, {"T$,N)", 2, 0x8017}, {"D,N,N)", 3, 0x8016}};
  for (const Case& c : cases) {
    parts.clear();
    k->state->pc = -1;
    // The stack starts empty, so the 1 checked below is the result and nothing else.
    k->state->operand_top = 0;
    std::string buf = c.args;
    buf.push_back(0);
    const uint16_t after = basic::ev_200(buf.data(), c.kind);
    // The return value is the offset just past the closing parenthesis: in "T$,N) + 1" that is at
    // 4, so 5 comes back and " + 1" is left for the caller.
    EXPECT_EQ(after, std::string(c.args).find(')') + 1) << c.args;
    const std::vector<uint32_t> code = words_from(0);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(code.back(), c.op);
    EXPECT_EQ(parts.front(), "N");  // the length or start first
    EXPECT_EQ(ktx::op_of(code[0]), 72);  // N narrowed to WORD
    EXPECT_EQ(k->state->operand_top, 1);
    if (c.kind == 3) {
      EXPECT_EQ(parts, (std::vector<std::string>{"N", "D", "N"}));
      // Words 0 and 1 are the conversion of N and its address, so word 2 is the next instruction,
      // which turns the number D into text.
      EXPECT_EQ(ktx::type_of(code[2]), ktx::conversion_code(ktx::DOUBLE, ktx::FLSTR));
    }
  }
}

TEST_F(StatementTest, DictionaryConstants) {
  namespace fmt = store::format;
  // Lists are joined with 0xFF. The literals are cut after some of them because a hex escape takes
  // in the hex digits that follow, so "\xFF" and "6" or "BYNAME" must not touch.
  dict(fmt::KIND_FILE, 7, "CUST",
       {{2, "ID\xFFTOTAL\xFFNAME\xFFNOTE"}, {4, "2\xFF" "6"}, {11, "BYID\xFF" "BYNAME"}, {17, "R1\xFFR2\xFFR3"}});
  dict(fmt::KIND_FIELD, 12, "TOTAL");
  dict(fmt::KIND_INDEX, 3, "BYNAME");
  dict(fmt::KIND_SCREEN, 4, "MAIN", {{22, "P1\xFFP2"}});
  struct Case {
    const char* text;
    uint16_t value;
  };
  // With OF, the answer comes from the file's or screen's own lists. ID and TOTAL pair with 2 and
  // 6 in the second list and give their negatives as 16 bits, 65536 - 2 = 65534 and 65536 - 6 =
  // 65530; NAME and NOTE count on from 1. Indexes, relations and prompts give their place in the
  // list. Without OF it is the number of the record, and 0 means not found.
  const Case cases[] = {
      {"FIELD TOTAL", 12},      {"FIELD TOTAL OF CUST", 65530}, {"FIELD ID OF CUST", 65534},
      {"FIELD NOTE OF CUST", 2}, {"FIELD name OF cust", 1},      {"INDEX BYNAME OF CUST", 2},
      {"RELATION R3 OF CUST", 3}, {"PROMPT P2 OF MAIN", 2},       {"FILE CUST", 7},
      {"FILE CUST OF X", 0},     {"FIELD NONE", 0},              {"FIELD NONE OF CUST", 0},
      {"WHAT CUST", 0},          {"INDEX BYNAME", 3},            {"SCREEN MAIN", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(basic::doldol(db, c.text), c.value) << c.text;

  // cmpil resolves FIELD, INDEX, PROMPT and RELATION and leaves FILE.
  EXPECT_EQ(split("X = $FIELD TOTAL OF CUST$ + $FILE CUST$"),
            (Statements{{"X = 65530 + $FILE CUST$", 1}}));
  EXPECT_EQ(k->busy, 0);
  pane.clear();
  // An unresolved constant stays in the text and the statement is still handed over; the error
  // shows in busy and on the pane.
  EXPECT_EQ(split("Y = $INDEX NOPE$"), (Statements{{"Y = $INDEX NOPE$", 1}}));
  EXPECT_EQ(k->busy, 1);
  EXPECT_NE(pane_text().find("{Can't resolve $$}"), std::string::npos);
}

}  // namespace
}  // namespace basictest

namespace basictest {
namespace {

class TooComplexTest : public StatementTest {};

// 209 is the first count refused and 208 the last accepted. The check follows the statement: "A =
// 1" has been handed over and has emitted a word, "B = 2" is not reached, and pc goes back from 4
// to the 3 held in line_pc.
TEST_F(TooComplexTest, A209thPendingOperatorDropsTheLine) {
  k->state->pc = 3;
  k->state->line_pc = 3;
  k->state->cmpil_depth = 0;
  on_text = [this](char*) {
    basic::emit(k, 0x55);
    k->state->operator_top = 209;
  };
  EXPECT_EQ(split("A = 1 B = 2"), (Statements{{"A = 1", 1}}));
  EXPECT_EQ(k->busy, 1);
  EXPECT_EQ(k->state->pc, 3);
  EXPECT_EQ(pane.back(), "\r\n{Statement too complex}");
  pane.clear();
  k->busy = 0;
  on_text = [this](char*) { k->state->operator_top = 208; };
  split("A = 1");
  EXPECT_EQ(k->busy, 0);
}

}  // namespace
}  // namespace basictest


namespace basictest {
namespace {

// Two libraries opened in the library table: a constant only the second one
// holds is found there.
class SecondLibraryTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    Dl_info info{};
    dladdr(reinterpret_cast<const void*>(&nucleus::getmod), &info);
    // dladdr gives the path of the module that holds getmod; the part before the last "/" is the
    // directory where the other libraries are looked for.
    const std::string bin = std::string(info.dli_fname).substr(0, std::string(info.dli_fname).rfind('/'));
    for (const char* lib : {"record", "field", "storehub"})
      std::filesystem::create_symlink(bin + "/" + lib + ".so", program.file(std::string(lib) + ".so"));
    late::set_library_dir(program.path().c_str());
    late::reset();
    // These tests need real records in real files, so calls must go through to the libraries
    // linked above instead of being intercepted.
    late::set_intercept(false);
  }
  void TearDown() override {
    // Undoes SetUp before the base class ends. The late:: settings belong to no fixture object, so
    // left alone they would carry over into the next test.
    nucleus::otherlib(nullptr, -1, 0);
    late::set_library_dir(nullptr);
    late::reset();
    late::set_intercept(true);
    CompilerTest::TearDown();
  }
  uint16_t open(const std::string& name) {
    const std::string path = libs.file(name);
    EXPECT_TRUE(store::create_file(path.c_str())) << path;
    return nucleus::otherlib(const_cast<char*>(path.c_str()), 0, 0);
  }
  testkit::TempDir program, libs;
};

TEST_F(SecondLibraryTest, AConstantOnlyInTheSecondLibrary) {
  const uint16_t a = open("A.LIB");
  const uint16_t b = open("B.LIB");
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  ASSERT_NE(a, b);
  testkit::add_dictionary_record(b, store::format::KIND_FIELD, 44, "ONLYB");
  testkit::add_dictionary_record(a, store::format::KIND_FIELD, 11, "BOTH");
  testkit::add_dictionary_record(b, store::format::KIND_FIELD, 22, "BOTH");
  // The library passed in is searched first and the other one after it: BOTH gives 11 when asked
  // through a and 22 through b, while ONLYB is found through a although a doesn't hold it.
  EXPECT_EQ(basic::doldol(a, "FIELD ONLYB"), 44);
  EXPECT_EQ(basic::doldol(a, "FIELD BOTH"), 11);  // the first library that has it
  EXPECT_EQ(basic::doldol(b, "FIELD BOTH"), 22);
  EXPECT_EQ(basic::doldol(a, "FIELD NOWHERE"), 0);
}

}  // namespace
}  // namespace basictest
