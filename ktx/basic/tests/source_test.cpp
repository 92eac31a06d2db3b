// Preparing the source, the line loop and the block-IF rewrite.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include "field_exports.h"
#include "harness.h"
#include "textfiles_exports.h"

namespace basictest {
namespace {

using Lines = std::vector<std::string>;

// Statements handed over by the compiler are not compiled here: the callback from SetUp notes them
// in `statements`, so a test compares the split text and its order. prepare() stops at the
// prepared source, which elements() reads back; compile() runs the line loop on it as well.
// `statements` keeps growing from one compile to the next until a test clears it.
class SourceTest : public CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    script([this](char* text, uint16_t flags) {
      statements.emplace_back(text);
      (void)flags;
    });
  }
  // Prepares `text` as the source file.
  void prepare(const std::string& text) {
    const std::string path = dir.file("T.KTX");
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // seq_open reads it. Binary mode keeps a "\r\n" in a test as written.
    std::ofstream(path, std::ios::binary) << text;
    const int32_t f = textfiles::seq_open(path.c_str());
    ASSERT_GT(f, 0);
    basic::prepare_source(k, p, f);
    textfiles::seq_close(f);
  }
  // Every element of the source (markers too when asked).
  Lines elements(bool markers = true) const {
    Lines out;
    const uint16_t n = field::fld_count(k->source, 1);
    for (uint16_t i = 1; i <= n; ++i) {
      const std::string e = basic::element(k, i);
      // A marker is "!" and a digit, such as "!3"; "!break" has a letter there and stays. The size
      // is tested before e[1] is read, and the cast keeps a negative char out of isdigit.
      if (!markers && e.size() > 1 && e[0] == '!' && std::isdigit(static_cast<unsigned char>(e[1]))) continue;
      out.push_back(e);
    }
    return out;
  }
  void compile(const std::string& text) {
    prepare(text);
    basic::compile_lines(k, p);
  }
  int32_t label(const char* name) const {
    // Entries are numbered from 1. A missing name gives -2, so it can't be mistaken for the -1 of
    // a label without a position.
    for (int32_t i = 1; i <= k->state->label_count; ++i)
      if (std::strcmp(basic::labels(k)[i].name, name) == 0) return basic::labels(k)[i].position;
    return -2;
  }
  Lines statements;
};

TEST_F(SourceTest, PreparedSourceGolden) {
  struct Case {
    const char* text;
    Lines elements;
  };
  const Case cases[] = {
      {"A = 1 ! comment\n", {"!1", "A = 1 ", " "}},
      {"PRINT \"a!b\" ! c\n", {"!1", "PRINT \"a!b\" ", " "}},
      {"!break\n", {"!1", "!break", " "}},
      {"A$ = B$ + C$ ! note\n", {"!1", "A$ = B$ + C$ ", " "}},
      {"X = 1 + &\n{skip} 2\nY = 3\n", {"!1", "X = 1 +  2", "!3", "Y = 3", " "}},
      {"X = 1 \\  \t\nZ\n", {"!1", "X = 1 Z", " "}},
      {"PRINT $ ! X OF Y$ ! c\n", {"!1", "PRINT $ ! X OF Y$ ", " "}},
      {"PRINT $ ! X$ OF Y\n", {"!1", "PRINT $ ", " "}},
      {"X = $FIELD A OF B$ ! c\n", {"!1", "X = $FIELD A OF B$ ", " "}},
      {"\n\nA\r\n", {"!1", "", "!2", "", "!3", "A", " "}},
      {"L1:\n", {"!1", "L1:", " "}},
  };
  for (const Case& c : cases) {
    prepare(c.text);
    EXPECT_EQ(elements(), c.elements) << c.text;
  }
}

TEST_F(SourceTest, DuplicateLabelReportedOnceAndDefinedAtTheLaterLine) {
  compile("TWICE:\nA = 1\nTWICE: B = 2\nC = 3\n");
  EXPECT_EQ(std::count(pane.begin(), pane.end(), std::string("\r\nDuplicate label: {TWICE:}")), 1);
  EXPECT_EQ(statements, (Lines{"A = 1", "B = 2", "C = 3"}));
  EXPECT_EQ(label("TWICE"), -1 + 1);  // no code was written by the stand-in
  EXPECT_EQ(k->state->label_count, 1);
}

TEST_F(SourceTest, LabelOnlyLineTakesTheNextStatement) {
  script([this](char* text, uint16_t) {
    statements.emplace_back(text);
    basic::emit(k, 0x99);
  });
  // The code of "A = 1" is word 0, so HERE stands at word 1, where "B = 2" begins. The empty line
  // and the comment between them write no code.
  compile("A = 1\nHERE:\n\n! c\nB = 2\n");
  EXPECT_EQ(label("HERE"), 1);
  EXPECT_EQ(statements, (Lines{"A = 1", "B = 2"}));
}

TEST_F(SourceTest, BlanksAreSqueezed) {
  // A run of blanks becomes one, and a tab counts as a blank. Blanks around "(" go after a name,
  // as in "F(A", but IF and OR keep theirs, and quoted text keeps both of its blanks.
  compile("X  =  F (  A ,  B )\nIF (A) \"a  b\"\nY = 1 OR (B)\n  Q\tR\n");
  EXPECT_EQ(statements, (Lines{"X = F(A , B )", "IF (A)", "\"a  b\"", "Y = 1", "OR (B)", "Q", "R"}));
}

TEST_F(SourceTest, MissingEndingQuoteDropsTheLine) {
  compile("A = \"x\nB = 1\n");
  EXPECT_EQ(statements, (Lines{"B = 1"}));
  EXPECT_NE(pane_text().find("\r\n{Missing ending quote}"), std::string::npos);
  EXPECT_EQ(waits, 1u);  // the erroneous line shown before the next one
  EXPECT_NE(pane_text().find("A = \"x\r\n"), std::string::npos);
}

TEST_F(SourceTest, QAtALineErrorQuits) {
  keys = {'Q'};
  compile("A = \"x\nB = 1\n");
  EXPECT_TRUE(statements.empty());
  EXPECT_EQ(k->quit, 1);
}

TEST_F(SourceTest, LineWordsWithDAndLineNumbersWithL) {
  k->options->sw_D = 1;
  k->options->sw_L = 1;
  script([this](char* text, uint16_t) { statements.emplace_back(text); });
  compile("A = 1\n\nB = 2 : C = 3\n");
  EXPECT_EQ(statements, (Lines{"_LINE_NUMBER=2", "A = 1", "_LINE_NUMBER=6", "B = 2", "C = 3"}));
  EXPECT_EQ(words_from(0), (std::vector<uint32_t>{0xC066, 1, 0xC066, 3}));
}

TEST_F(SourceTest, BreakLineCallsTheDebuggerHook) {
  compile("!break\nA = 1\n");
  EXPECT_EQ(statements, (Lines{"A = 1"}));
  EXPECT_EQ(testkit::late_calls("dbg_enter").size(), 1u);
}

TEST_F(SourceTest, BlockIfGolden) {
  struct Case {
    const char* name;
    const char* text;
    Lines statements;
  };
  const Case cases[] = {
      {"braces", "IF A = 1 {\nB = 2\n}\nC = 3\n",
       {"IF A = 1", "GOTO if__1", "GOTO endif__1", "B = 2", "C = 3"}},
      {"else", "IF A = 1\n{\nB = 2\n}\nELSE\n{\nB = 3\n}\nC = 4\n",
       {"IF A = 1", "GOTO if__1", "GOTO else__1", "B = 2", "GOTO endif__1", "B = 3", "C = 4"}},
      {"else if", "IF A = 1\n{\nB = 1\n}\nELSE IF A = 2\n{\nB = 2\n}\nELSE\n{\nB = 3\n}\nC = 4\n",
       {"IF A = 1", "GOTO if__1", "GOTO else__1", "B = 1", "GOTO endif__1", "IF A = 2", "GOTO if__2",
        "GOTO else__2", "B = 2", "GOTO endif__2", "B = 3", "C = 4"}},
      {"one line", "IF A = 1\nB = 2\nC = 3\n", {"IF A = 1", "GOTO if__1", "GOTO endif__1", "B = 2", "C = 3"}},
      {"brace next line", "IF A = 1\n{ B = 2\nD = 5 }\nC = 3\n",
       {"IF A = 1", "GOTO if__1", "GOTO endif__1", "B = 2", "D = 5", "C = 3"}},
      {"nested", "IF A = 1\n{\nIF B = 1\n{\nX = 1\n}\n}\nC = 3\n",
       {"IF A = 1", "GOTO if__1", "GOTO endif__1", "IF B = 1", "GOTO if__2", "GOTO endif__2", "X = 1", "C = 3"}},
      {"statement after the condition", "IF A = 1 B = 2\nC = 3\n", {"IF A = 1", "B = 2", "C = 3"}},
  };
  for (const Case& c : cases) {
    statements.clear();
    // The cases expect their labels to count from if__1, so the compiler has to start again for
    // each one.
    fresh();
    compile(c.text);
    // The first compile of each block IF line is thrown away: drop it.
    Lines kept;
    for (size_t i = 0; i < statements.size(); ++i) {
      // Of two equal IF statements in a row the later one is kept: "IF A = 1", "IF A = 1", "GOTO
      // if__1" loses its first entry. An IF followed by another statement, such as "B = 2", stays.
      if (i + 1 < statements.size() && statements[i].rfind("IF ", 0) == 0 && statements[i + 1] == statements[i])
        continue;
      kept.push_back(statements[i]);
    }
    EXPECT_EQ(kept, c.statements) << c.name;
  }
}

// The opening brace leaves a lone " " element in the source, and since no closing brace is found,
// endif__1 becomes the very last element.
TEST_F(SourceTest, MissingClosingBraceClosesAtTheEnd) {
  compile("IF A = 1\n{\nB = 2\nC = 3\n");
  EXPECT_NE(pane_text().find("\r\n{Missing closing '}'}"), std::string::npos);
  EXPECT_EQ(k->busy, 0);  // shown and cleared before the next line
  // The branch runs to the end; the jump to the end is dropped.
  EXPECT_EQ(elements(false), (Lines{"IF A = 1 GOTO if__1", "GOTO endif__1", "if__1:", " ", "B = 2", "C = 3", " ",
                                    " ", "endif__1:"}));
}

}  // namespace
}  // namespace basictest

namespace basictest {
namespace {

TEST_F(SourceTest, AConditionEndingInAnOperatorIsRewrittenOnce) {
  // The IF line is compiled again after its rewrite. The count of 1 shows that the second pass
  // doesn't take it for a new block IF.
  compile("IF A =\nB = 1\n");
  EXPECT_EQ(k->state->block_if_count, 1);
  EXPECT_EQ(statements.back(), "B = 1");
}

// The first branch jumps to "endif__1", which must follow the whole ELSE IF
// chain: placed inside the ELSE IF's branch, that branch ran after the first.
TEST_F(SourceTest, TheEndOfAnElseIfChainStandsAfterItsLastPart) {
  compile("IF A = 1\n{\nB = 1\n}\nELSE IF A = 2\n{\nB = 2\n}\nELSE\nB = 3\nC = 4\n");
  // The ELSE IF shares an element with the label else__1 and gets number 2 for its own jumps. Both
  // end labels stand after "B = 3", inner one first, so either branch jumps straight to "C = 4".
  EXPECT_EQ(elements(false),
            (Lines{"IF A = 1 GOTO if__1", "GOTO else__1", "if__1:", " ", "B = 1", "GOTO endif__1", " ",
                   "else__1:  IF A = 2 GOTO if__2", "GOTO else__2", "if__2:", " ", "B = 2", "GOTO endif__2", " ",
                   "else__2: ", "B = 3", "endif__2:", "endif__1:", "C = 4", " "}));
}

}  // namespace
}  // namespace basictest
