// Lines with an error compiled end to end: each is reported, compiles to
// nothing (no word, no jump that pass 2 fills in, no loop opened or closed),
// and the lines after it run as if it were not there, on their own and
// inside a counted loop.
#include <string>
#include <vector>
#include <win/dialogs.h>
#include "harness.h"

namespace cgtest {
namespace {

struct BadLine {
  const char* name;
  const char* line;
};

// Each statement kind with a bad label, a bad operand and a missing bracket,
// and good statements followed on their line by a bad one.
const BadLine kBadLines[] = {
    {"GOTO a label with a blank", "GOTO A B"},
    {"GOTO a defined label with a blank", "GOTO DONE X"},
    {"GOTO a label beginning with a digit", "GOTO 1A"},
    {"GOSUB a label with a blank", "GOSUB SUB X"},
    {"GOSUB, then an unknown statement", "GOSUB SUB : FROB"},
    {"IF whose THEN jumps to a label with a blank", "IF I = 5 THEN GOTO A B"},
    {"IF whose ELSE jumps to a label with a blank", "IF I = 4 THEN PRINT \"no\" ELSE GOTO A B"},
    {"IF with a bad operand", "IF I = * THEN PRINT \"no\""},
    {"IF with a missing bracket", "IF I = (5 THEN PRINT \"no\""},
    {"block IF with a missing bracket", "IF I = (5"},
    {"block IF with a bad operand", "IF I = *"},
    {"FOR with a missing bracket", "FOR K = 1 TO (3"},
    {"FOR with a step that is no constant", "FOR K = 1 TO 3 STEP I"},
    {"FOR, then a jump to a label with a blank", "FOR K = 1 TO 3 : GOTO A B"},
    {"NEXT of a counter that is not open", "NEXT Q"},
    {"NEXT, then a jump to a label with a blank", "NEXT : GOTO A B"},
    {"NEXT, then a missing bracket", "NEXT : I = (1"},
    {"PRINT with a missing bracket", "PRINT (I"},
    {"PRINT with a bad operand", "PRINT I +"},
    {"PRINT, then a jump to a label with a blank", "PRINT \"no\" : GOTO A B"},
    {"assignment with a missing bracket", "I = (1 + 2"},
    {"assignment with a bad operand", "I = 1 +"},
    {"assignment, then a jump to a label with a blank", "I = 7 : GOTO DONE X"},
    {"assignment, then a missing bracket", "I = 7 : PRINT (I"},
    {"declaration with a missing bracket", "WORD W(3"},
    {"CALL with a missing bracket", "CALL(300, 200, I"},
    {"HEADER of a label with a blank", "HEADER(A B)"},
    {"PAGE, then a jump to a label with a blank", "PAGE(60, 50, 80) : GOTO A B"},
};

class RefusedLineTest : public SayingTest {
 protected:
  // Compiles `source` as `name`; what the compiler said, pane and messages.
  std::string compile_saying(const std::string& name, const std::string& source) {
    win::clear_dialog_log();
    compile(name, source);
    std::string said = pane_text();
    for (const win::DialogShown& d : win::dialog_log()) said += d.text + "|";
    return said;
  }
};

// The lines after the bad one: a subroutine and a label that the bad lines
// name, which must not run.
constexpr const char* kTail = "END\nSUB: PRINT \"sub\"\nRETURN\nDONE: PRINT \"done\"\nEND\n";

TEST_F(RefusedLineTest, ALineWithAnErrorIsReportedAndTheNextLineRunsUnchanged) {
  int count = 0;
  for (const BadLine& c : kBadLines) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.line);
    const std::string name = "BAD" + std::to_string(++count);
    const std::string said = compile_saying(name, std::string("I = 5\n") + c.line + "\nPRINT I\n" + kTail);
    EXPECT_NE(said.find('{'), std::string::npos) << "the line is reported: " << said;
    EXPECT_EQ(said.find("Label not found"), std::string::npos) << "a jump of the bad line was kept: " << said;
    EXPECT_EQ(run(name), "5\r\n");
  }
}

TEST_F(RefusedLineTest, ALineWithAnErrorInsideALoopLeavesTheLoopAsItWas) {
  int count = 0;
  for (const BadLine& c : kBadLines) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.line);
    const std::string name = "LOOP" + std::to_string(++count);
    const std::string said = compile_saying(
        name, std::string("I = 5\nFOR J = 1 TO 3\n") + c.line + "\nPRINT J;\nNEXT J\nPRINT\nPRINT I\n" + kTail);
    EXPECT_NE(said.find('{'), std::string::npos) << "the line is reported: " << said;
    EXPECT_EQ(said.find("Label not found"), std::string::npos) << "a jump of the bad line was kept: " << said;
    EXPECT_EQ(run(name), "123\r\n5\r\n");
  }
}

}  // namespace
}  // namespace cgtest
