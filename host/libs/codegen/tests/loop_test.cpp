// A FOR loop's limit is compared as an IF compares: in the higher of the
// counter's and the limit's types, so that a constant outside the counter's
// type is not cut to it. Each case runs a FOR loop and the same loop written
// with IF and GOTO; both stop after five rounds at the most.
#include <string>
#include "harness.h"

namespace cgtest {
namespace {

struct LoopCase {
  const char* name;
  const char* type;  // the counter's declaration word
  const char* from;
  const char* limit;
  int step;
  int rounds;  // how often the body runs (5: it would go on)
};

const LoopCase kLoops[] = {
    {"LWORD up to a limit below its range", "LWORD", "1", "-2147483649", 1, 0},
    {"LWORD from its lowest up to a limit below it", "LWORD", "-2147483648", "-2147483649", 1, 0},
    {"LWORD up to the lowest it holds", "LWORD", "1", "-2147483648", 1, 0},
    {"LWORD up to a limit above its range", "LWORD", "5", "2147483648", 1, 5},
    {"LWORD up to a limit that is one past two to the 32", "LWORD", "1", "4294967297", 1, 5},
    {"LWORD down to a limit above its range", "LWORD", "-1", "2147483648", -1, 0},
    {"LWORD down to a limit below its range", "LWORD", "-2147483646", "-2147483649", -1, 5},
    {"LWORD up to the highest it holds, wrapping", "LWORD", "2147483644", "2147483647", 1, 5},
    {"LWORD down by one", "LWORD", "3", "1", -1, 3},
    {"WORD up to a limit above its range", "WORD", "1", "32768", 1, 5},
    {"WORD up to a limit below its range", "WORD", "1", "-32769", 1, 0},
    {"WORD up to a limit it holds", "WORD", "1", "3", 1, 3},
    {"UNSIGNED up to a negative limit", "UNSIGNED", "1", "-1", 1, 0},
    {"UNSIGNED up to a limit above its range", "UNSIGNED", "1", "65536", 1, 5},
    {"BYTE up to a limit above its range", "BYTE", "1", "128", 1, 5},
    {"BYTE down to a limit below its range", "BYTE", "1", "-129", -1, 5},
    {"DLWORD up to a smaller limit type", "DLWORD", "1", "3", 1, 3},
    {"LWORD up to a DOUBLE limit between two numbers", "LWORD", "1", "2.5", 1, 2},
    {"LWORD up to a DOUBLE limit just below a number", "LWORD", "1", "2.99995", 1, 2},
    {"LWORD up to a DOUBLE limit that is a number", "LWORD", "1", "3.0", 1, 3},
    {"DOUBLE up to an LWORD limit", "DOUBLE", "1", "3", 1, 3},
};

class ForLoopTest : public KtxTest {};

TEST_F(ForLoopTest, AForLoopRunsAsOftenAsTheSameLoopWrittenWithIf) {
  int count = 0;
  for (const LoopCase& c : kLoops) {
    SCOPED_TRACE(std::string(c.name) + ": FOR I = " + c.from + " TO " + c.limit + " STEP " + std::to_string(c.step));
    const std::string step = std::to_string(c.step);
    const std::string head = std::string(c.type) + " I\nN = 0\n";
    const std::string tail = "OUT: PRINT N\nEND\n";
    const std::string with_for = head + "FOR I = " + c.from + " TO " + c.limit + " STEP " + step +
                                 "\n  N = N + 1\n  IF N = 5 THEN GOTO OUT\nNEXT I\n" + tail;
    const std::string with_if = head + "I = " + c.from + "\nTOP: IF I " + (c.step > 0 ? ">" : "<") + " " +
                                c.limit + " THEN GOTO OUT\nN = N + 1\nIF N = 5 THEN GOTO OUT\nI = I + " + step +
                                "\nGOTO TOP\n" + tail;
    const std::string n = std::to_string(++count);
    ASSERT_NO_FATAL_FAILURE(compile("FOR" + n, with_for));
    ASSERT_NO_FATAL_FAILURE(compile("IF" + n, with_if));
    const std::string rounds = std::to_string(c.rounds) + "\r\n";
    EXPECT_EQ(run("FOR" + n), rounds);
    EXPECT_EQ(run("IF" + n), rounds);
  }
}

}  // namespace
}  // namespace cgtest
