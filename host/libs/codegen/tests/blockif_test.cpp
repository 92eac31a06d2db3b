// Block IFs compiled end to end and run once for every branch's condition:
// the branch whose condition holds prints all of its lines, no other branch
// prints, and the line after the block runs.
#include <optional>
#include <string>
#include <vector>
#include "harness.h"

namespace cgtest {
namespace {

// How a branch stands below its IF, ELSE IF or ELSE line.
enum class Form {
  single,         // one line, no braces
  braces,         // "{" and "}" on lines of their own around two lines
  inline_braces,  // "{ ... }" on one line
  brace_last,     // "{" on the first body line, "}" at the end of the last
  brace_head,     // "{" at the end of the IF, ELSE IF or ELSE line itself
};

// The body of branch `name`: every form prints "<name>+", braced forms
// over two lines so that a branch cut short shows.
std::string branch(const std::string& head, Form form, const std::string& name) {
  const std::string first = "  PRINT \"" + name + "\";\n", second = "  PRINT \"+\"\n";
  switch (form) {
    case Form::single: return head + "\n  PRINT \"" + name + "+\"\n";
    case Form::braces: return head + "\n{\n" + first + second + "}\n";
    case Form::inline_braces: return head + "\n{ PRINT \"" + name + "+\" }\n";
    case Form::brace_last: return head + "\n{ PRINT \"" + name + "\";\n  PRINT \"+\" }\n";
    case Form::brace_head: return head + " {\n" + first + second + "}\n";
  }
  return "";
}

// One run of a program: its argument and the lines it prints.
struct Trial {
  std::string arg, printed;
};

struct Shape {
  std::string name, source;
  std::vector<Trial> runs;
};

// IF N = 1, ELSE IF N = 2 ... one branch a form, then an ELSE when
// `otherwise` is given; each is run for N = 0 to one past the last branch.
Shape chain(const std::string& name, const std::vector<Form>& forms, std::optional<Form> otherwise = std::nullopt) {
  Shape s{name, "N = _ARGS(1)\n", {}};
  for (size_t i = 0; i < forms.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    s.source += branch((i ? "ELSE IF N = " : "IF N = ") + n, forms[i], "b" + n);
  }
  const std::string last = std::to_string(forms.size() + 1);
  if (otherwise) s.source += branch("ELSE", *otherwise, "b" + last);
  s.source += "PRINT \"end\"\nEND\n";
  for (size_t n = 0; n <= forms.size() + 1; ++n) {
    const bool matched = n >= 1 && n <= forms.size();
    const std::string printed = matched ? "b" + std::to_string(n) + "+\r\n" : otherwise ? "b" + last + "+\r\n" : "";
    s.runs.push_back({std::to_string(n), printed + "end\r\n"});
  }
  return s;
}

std::vector<Shape> shapes() {
  using F = Form;
  std::vector<Shape> all = {
      chain("braced IF alone", {F::braces}),
      chain("single-line IF alone", {F::single}),
      chain("braced IF, braced ELSE", {F::braces}, F::braces),
      chain("single-line IF, single-line ELSE", {F::single}, F::single),
      chain("braced IF, braced ELSE IF", {F::braces, F::braces}),
      chain("braced IF, braced ELSE IF, single-line ELSE", {F::braces, F::braces}, F::single),
      chain("braced IF, single-line ELSE IF", {F::braces, F::single}),
      chain("single-line IF, braced ELSE IF, braced ELSE", {F::single, F::braces}, F::braces),
      chain("single-line IF, single-line ELSE IF, single-line ELSE", {F::single, F::single}, F::single),
      chain("braces on one line throughout", {F::inline_braces, F::inline_braces, F::inline_braces}, F::inline_braces),
      chain("braces on the body lines", {F::brace_last, F::brace_last}, F::braces),
      chain("braces at the end of the heads", {F::brace_head, F::brace_head}, F::brace_head),
      chain("two braced ELSE IFs", {F::braces, F::braces, F::braces}, F::single),
      chain("three ELSE IFs mixed", {F::braces, F::single, F::braces, F::inline_braces}),
      chain("four ELSE IFs mixed with ELSE", {F::single, F::braces, F::brace_last, F::single, F::braces}, F::braces),
      chain("four braced ELSE IFs", {F::braces, F::braces, F::braces, F::braces, F::braces}, F::braces),
  };
  // Block IFs inside the braced branches of another, on N and M.
  Shape nested{"nested block IFs",
               "N = _ARGS(1)\nM = _ARGS(2)\n"
               "IF N = 1\n{\n"
               "  IF M = 1\n  {\n    PRINT \"b1m1\"\n  }\n"
               "  ELSE IF M = 2\n    PRINT \"b1m2\"\n"
               "  ELSE\n  {\n    PRINT \"b1m3\"\n  }\n"
               "  PRINT \"b1+\"\n}\n"
               "ELSE IF N = 2\n{\n"
               "  IF M = 1\n    PRINT \"b2m1\"\n"
               "  ELSE IF M = 2\n  {\n    PRINT \"b2m2\"\n  }\n"
               "}\n"
               "ELSE\n{\n"
               "  IF M = 1\n  {\n    PRINT \"b3m1\"\n  }\n"
               "  PRINT \"b3+\"\n}\n"
               "PRINT \"end\"\nEND\n",
               {{"1\xFF" "1", "b1m1\r\nb1+\r\nend\r\n"},
                {"1\xFF" "2", "b1m2\r\nb1+\r\nend\r\n"},
                {"1\xFF" "3", "b1m3\r\nb1+\r\nend\r\n"},
                {"2\xFF" "1", "b2m1\r\nend\r\n"},
                {"2\xFF" "2", "b2m2\r\nend\r\n"},
                {"2\xFF" "3", "end\r\n"},
                {"3\xFF" "1", "b3m1\r\nb3+\r\nend\r\n"},
                {"3\xFF" "2", "b3+\r\nend\r\n"}}};
  all.push_back(nested);
  // A block IF in a branch of an ELSE IF chain, and one after it.
  Shape inner_chain{"a chain inside an ELSE IF branch",
                    "N = _ARGS(1)\nM = _ARGS(2)\n"
                    "IF N = 1\n{\n  PRINT \"b1\"\n}\n"
                    "ELSE IF N = 2\n{\n"
                    "  IF M = 1\n  {\n    PRINT \"b2m1\"\n  }\n"
                    "  ELSE IF M = 2\n  {\n    PRINT \"b2m2\"\n  }\n"
                    "  ELSE\n    PRINT \"b2m3\"\n"
                    "}\n"
                    "ELSE\n  PRINT \"b3\"\n"
                    "IF M = 1\n{\n  PRINT \"m1\"\n}\n"
                    "ELSE IF M = 2\n{\n  PRINT \"m2\"\n}\n"
                    "PRINT \"end\"\nEND\n",
                    {{"1\xFF" "1", "b1\r\nm1\r\nend\r\n"},
                     {"1\xFF" "2", "b1\r\nm2\r\nend\r\n"},
                     {"2\xFF" "1", "b2m1\r\nm1\r\nend\r\n"},
                     {"2\xFF" "2", "b2m2\r\nm2\r\nend\r\n"},
                     {"2\xFF" "3", "b2m3\r\nend\r\n"},
                     {"3\xFF" "3", "b3\r\nend\r\n"}}};
  all.push_back(inner_chain);
  // Comments, blank lines and a label between the parts are passed over.
  Shape spaced{"comments and blank lines between the parts",
               "N = _ARGS(1)\n"
               "IF N = 1\n! the first\n{\n  PRINT \"b1\";\n\n  PRINT \"+\"\n}\n"
               "\n! the second\nELSE IF N = 2\n\n! its branch\n{\n  PRINT \"b2+\"\n}\n"
               "! the third\nELSE IF N = 3\n\n  PRINT \"b3+\"\n"
               "! otherwise\nELSE\n\n{\n  PRINT \"b4+\"\n}\n"
               "AFTER: PRINT \"end\"\nEND\n",
               {{"1", "b1+\r\nend\r\n"}, {"2", "b2+\r\nend\r\n"}, {"3", "b3+\r\nend\r\n"}, {"4", "b4+\r\nend\r\n"}}};
  all.push_back(spaced);
  return all;
}

class BlockIfTest : public KtxTest {
 protected:
  // What the compiler said besides its own report ("{Syntax error}" ...).
  std::string complaints() const {
    std::string said;
    for (const std::string& t : pane)
      if (t.find('{') != std::string::npos && t != "Press {[Enter]} to continue.") said += t;
    return said;
  }
};

// Each shape plain and as a debug compile (with its LINE words).
TEST_F(BlockIfTest, EachShapeRunsExactlyTheBranchWhoseConditionHolds) {
  int count = 0;
  for (const Shape& s : shapes()) {
    for (const std::string switches : {"", "D"}) {
      SCOPED_TRACE(s.name + (switches.empty() ? "" : " (switch " + switches + ")") + ":\n" + s.source);
      const std::string name = "SHAPE" + std::to_string(++count);
      ASSERT_NO_FATAL_FAILURE(compile(name, s.source, switches));
      EXPECT_EQ(complaints(), "");
      for (const Trial& r : s.runs) {
        SCOPED_TRACE("arguments " + r.arg);
        EXPECT_EQ(run(name + "\xFF" + r.arg), r.printed);
      }
    }
  }
}

}  // namespace
}  // namespace cgtest
