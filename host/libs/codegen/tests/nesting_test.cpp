// Deep nesting compiled end to end. An expression nests at most 200 levels
// (brackets, a chain of operators, function calls, minus signs, REL steps):
// one nested deeper is refused with "{Expression too complex}" well before
// the compile thread's stack ends, and the next line runs. Structures that
// the compiler does not recurse through (block IFs, ELSE IF chains, FOR
// loops) compile and run at any depth.
#include <functional>
#include <string>
#include <win/dialogs.h>
#include "harness.h"

namespace cgtest {
namespace {

std::string repeated(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Expressions of `n` levels, each worth 1 when computed (I is 1), and the
// most levels of the shape that a line of 4,096 characters holds. One whose
// code needs an operand stack as deep as its nesting cannot run at 200
// levels (a run's stack holds 64 entries): it is only compiled there.
struct Nest {
  const char* name;
  std::function<std::string(int)> expression;
  int longest;
  bool runs = true;
};
const Nest kNests[] = {
    {"brackets", [](int n) { return repeated(n, "(") + "1" + repeated(n, ")"); }, 2000},
    {"a chain of additions", [](int n) { return std::string("1").append(repeated(n, " + 0")); }, 1000},
    {"additions in brackets on the left", [](int n) { return repeated(n, "(") + "1" + repeated(n, " + 0)"); }, 600},
    {"additions in brackets on the right", [](int n) { return repeated(n, "0 + (") + "1" + repeated(n, ")"); }, 600,
     false},
    {"minus signs", [](int n) { return repeated(n, "-") + "I"; }, 4000},
    {"function calls", [](int n) { return repeated(n, "ABS(") + "1" + repeated(n, ")"); }, 800},
    {"conversions", [](int n) { return repeated(n, "LWORD(") + "1" + repeated(n, ")"); }, 580},
};

class NestingTest : public SayingTest {
 protected:
  std::string compile_saying(const std::string& name, const std::string& source) {
    win::clear_dialog_log();
    compile(name, source);
    std::string said;
    for (const std::string& t : pane)
      if (t.find('{') != std::string::npos && t.find("Press {[Enter]}") == std::string::npos) said += t;
    for (const win::DialogShown& d : win::dialog_log()) said += d.text;
    return said;
  }
};

TEST_F(NestingTest, AnExpressionNestedTooDeeplyIsRefusedAndTheNextLineRuns) {
  int count = 0;
  for (const Nest& s : kNests) {
    for (int n : {201, s.longest}) {
      SCOPED_TRACE(std::string(s.name) + ", " + std::to_string(n) + " levels");
      const std::string name = "DEEP" + std::to_string(++count);
      const std::string said = compile_saying(name, "I = 1\nJ = 5\nJ = " + s.expression(n) + "\nPRINT J\nEND\n");
      EXPECT_EQ(said, "\r\n{Expression too complex}");
      EXPECT_EQ(run(name), "5\r\n");
    }
  }
}

TEST_F(NestingTest, AnExpressionAtTheDeepestNestingCompilesAndRuns) {
  int count = 0;
  for (const Nest& s : kNests) {
    SCOPED_TRACE(s.name);
    // (An even count of minus signs leaves I as it is.)
    const std::string name = "FULL" + std::to_string(++count);
    const std::string said = compile_saying(name, "I = 1\nJ = " + s.expression(200) + "\nPRINT J\nEND\n");
    EXPECT_EQ(said, "");
    if (s.runs) {
      EXPECT_EQ(run(name), "1\r\n");
    }
  }
}

TEST_F(NestingTest, TextCutsNestedTooDeeplyAreRefused) {
  const std::string deep = repeated(300, "LEFT(") + "A$" + repeated(300, ", 9)");
  EXPECT_EQ(compile_saying("CUTS", "A$ = \"ABC\"\nB$ = " + deep + "\nPRINT A$\nEND\n"), "\r\n{Expression too complex}");
  EXPECT_EQ(run("CUTS"), "ABC\r\n");
  const std::string fine = repeated(20, "LEFT(") + "A$" + repeated(20, ", 9)");
  EXPECT_EQ(compile_saying("CUTS2", "A$ = \"ABC\"\nB$ = " + fine + "\nPRINT B$\nEND\n"), "");
  EXPECT_EQ(run("CUTS2"), "ABC\r\n");
}

TEST_F(NestingTest, BlockIfsNestedDeeplyRunTheInnermostBranch) {
  for (int n : {50, 500}) {
    SCOPED_TRACE(n);
    std::string source = "N = 1\n";
    for (int i = 0; i < n; ++i) source += "IF N = 1\n{\n";
    source += "PRINT \"in\"\n";
    for (int i = 0; i < n; ++i) source += "}\nELSE\n  PRINT \"out\"\n";
    source += "PRINT \"end\"\nEND\n";
    const std::string name = "IFS" + std::to_string(n);
    EXPECT_EQ(compile_saying(name, source), "");
    EXPECT_EQ(run(name), "in\r\nend\r\n");
  }
}

TEST_F(NestingTest, ALongElseIfChainRunsTheBranchWhoseConditionHolds) {
  const int n = 400;
  std::string source = "N = _ARGS(1)\nIF N = 0\n  PRINT 0\n";
  for (int i = 1; i < n; ++i) source += "ELSE IF N = " + std::to_string(i) + "\n  PRINT " + std::to_string(i) + "\n";
  source += "ELSE\n  PRINT \"none\"\nPRINT \"end\"\nEND\n";
  EXPECT_EQ(compile_saying("CHAIN", source), "");
  EXPECT_EQ(run("CHAIN\xFF" "1"), "1\r\nend\r\n");
  EXPECT_EQ(run("CHAIN\xFF" "399"), "399\r\nend\r\n");
  EXPECT_EQ(run("CHAIN\xFF" "400"), "none\r\nend\r\n");
}

TEST_F(NestingTest, ForLoopsNestedDeeplyRunEveryBody) {
  const int n = 500;
  std::string source = "N = 0\n";
  for (int i = 0; i < n; ++i) source += "FOR I" + std::to_string(i) + " = 1 TO 1\n";
  source += "N = N + 1\n";
  for (int i = n; i-- > 0;) source += "NEXT I" + std::to_string(i) + "\n";
  source += "PRINT N\nEND\n";
  EXPECT_EQ(compile_saying("LOOPS", source), "");
  EXPECT_EQ(run("LOOPS"), "1\r\n");
}

}  // namespace
}  // namespace cgtest
