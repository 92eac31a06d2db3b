// Capsules: references replaced by their texts, the key-legend matching rules,
// the status lists from the INI files or built in, and msg_capsule staying
// inside the room its caller leaves.
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <error/error.h>
#include <nucleus/late.h>
#include "capsules.h"
#include "error_exports.h"
#include "error_test.h"

namespace errtest {
namespace {

// Compares the texts that stand in for bracketed references with literal expectations, once
// through capsules_expanded, which returns a string, and once through msg_capsule, which rewrites
// the caller's buffer. The status lists are also loaded directly with load_status_list, after a
// test has written its INI files into the fixture's fresh data directory. Lines inside a text are
// joined by the byte 0xFE, so the tests split or build expectations on it. The fixture's user id
// DEMO is what makes VARNO_DEMO.INI the per-user file.
const std::string FE = "\xFE";

// Empty pieces are kept: a text that ends in the separator gives an empty last piece, and an empty
// text gives one empty piece. The list tests depend on this when they count lines.
std::vector<std::string> split(const std::string& s, char at) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t e; (e = s.find(at, from)) != std::string::npos; from = e + 1) out.push_back(s.substr(from, e - from));
  out.push_back(s.substr(from));
  return out;
}

size_t count(const std::string& s, const std::string& part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
  return n;
}

class CapsuleTest : public ErrorTest {
 protected:
  void SetUp() override {
    ErrorTest::SetUp();
    // The per-user file's name comes from the statement run-time.
    late::set_intercept(false);
    late::reset();
  }
  // The unnamed stream closes at the end of the statement, so the file is complete before the next
  // call reads it. Binary mode keeps \r\n and \n as the test spells them, and writing a name again
  // replaces its content.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir.file(name), std::ios::binary) << text;
  }
};

const std::string kF2 = "{{s24,v3}}{F2:NEXT}" + FE + "[line]" + FE +
                        "Press the {F2} key to display the first record or" + FE +
                        "step to the next record in this file. If search" + FE +
                        "keys have been set, only matching records will" + FE + "display.";

// What follows a key reference decides some cases: [F10] is replaced at the end of the text,
// before blanks that run to the end, or before blanks and 0xFF, but "[F10] files it" stays as
// written. [F2] is replaced even in mid-sentence. Names match in upper case only and need their
// closing bracket.
TEST_F(CapsuleTest, ReferencesAreReplacedByTheirTexts) {
  const std::string f1_title = "{{s24,v3}}{F1:HELP}" + FE + "[line]" + FE + "Press the {F1} key";
  const std::string f10 = "{{s24,v3}}{F10:FILE}" + FE + "[line]" + FE +
                          "Press the {F10} key to accept any changes to this screen" + FE +
                          "and file them into the database.";
  struct Case {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"F2 inside a sentence", "Use [F2] to go on", "Use " + kF2 + " to go on"},
      {"F1 anywhere", "x [F1] y", "x " + f1_title},  // checked as a prefix below
      {"F10 alone", "[F10]", f10},
      {"F10 with blanks after it", "See [F10]   ", "See " + f10 + "   "},
      {"F10 before the element's end", "[F10] \xFFnext", f10 + " \xFFnext"},
      {"F10 followed by words", "[F10] files it", "[F10] files it"},
      {"F2R followed by words", "[F2R] x", "[F2R] x"},
      {"two references", "[TEXT] and [SEEDCOUNT]", "Type any textual comments or description. and seeds per pound"},
      {"case as written", "[text] [f2] [Line]", "[text] [f2] [Line]"},
      {"F0 is no key", "[F0]", "[F0]"},
      {"no closing bracket", "[F2", "[F2"},
      {"a longer word", "[TEXTS]", "[TEXTS]"},
      {"a reference beginning a word", "[TEXT]S", "Type any textual comments or description.S"},
      {"colours", "[COLORS]", "  BLACK     RED       GRAY      IRED" + FE +
                                 "  BLUE      MAGENTA   IBLUE     IMAGENTA" + FE +
                                 "  GREEN     BROWN     IGREEN    IYELLOW" + FE +
                                 "  CYAN      WHITE     ICYAN     IWHITE"},
      {"page keys", "[PGDN]", "{PGUP:PGDN:NEXT OR PREVIOUS PAGE}" + FE +
                                 "Press {Shift-PGUP} or {Shift-PGDN} to change pages on multi-" + FE + "page screens."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = error::capsules_expanded(c.text);
    // The case's name doubles as a switch here. Only the opening of the F1 text is spelled out
    // above, so renaming that case would send it to the full comparison, which it cannot pass.
    if (std::string(c.name) == "F1 anywhere")
      EXPECT_EQ(got.substr(0, c.want.size()), c.want);
    else
      EXPECT_EQ(got, c.want);
    // msg_capsule works in place, so the buffer has 5,000 bytes beyond the text for the
    // replacement to grow into. The zero fill also supplies the terminator, which the copy below
    // leaves out.
    std::vector<char> buffer(c.text.size() + 5000, '\0');
    std::memcpy(buffer.data(), c.text.data(), c.text.size());
    EXPECT_EQ(error::msg_capsule(buffer.data()), 0);
    EXPECT_EQ(std::string(buffer.data()), got) << "the export gives the same";
  }
}

TEST_F(CapsuleTest, TextsThatDependOnTheSettings) {
  GBL* g = env.gbl();
  g->msg_font = 14;
  const std::string varno = "{{s=14,a=02,f=Times New Roman,c=_blue}}Varno{{s=,f=,a=,c=}}";
  const std::string torvik = "{{s=14,a=02,f=Times New Roman,c=_magenta}}Torvik{{s=,f=,a=,c=}}";
  struct Case {
    const char* text;
    int16_t seed_mode;
    uint32_t features;
    std::string want;
  } cases[] = {
      {"[SEEDCOUNT]", 1, 0, "grams per thousand seeds"},
      {"[SEEDCOUNT]", 2, 0, "seeds per kilogram"},
      {"[SEEDCOUNT]", 0, 0, "seeds per pound"},
      {"[SEEDCOUNT]", 7, 0, "seeds per pound"},
      {"[BRENLOWE]", 0, 0x40000, varno},
      {"[BRENLOWE]", 0, 0, torvik},
      {"[VARNO]", 0, 0, varno},
  };
  for (const Case& c : cases) {
    // Both settings are written for each case, so nothing carries over from the case before. Mode
    // 7 stands for a value with no wording of its own and gets the same pounds text as mode 0.
    g->seed_count_mode = c.seed_mode;
    g->feature_flags = c.features;
    EXPECT_EQ(error::capsules_expanded(c.text), c.want) << c.text << " " << c.seed_mode << " " << c.features;
  }
}

TEST_F(CapsuleTest, PaymentTermsAreEightLinesOfThreeAndAFakeCard) {
  const auto l = split(error::capsules_expanded("[TERMS]"), '\xFE');
  // Eight lines of terms and the card line make nine pieces. The assertion stops the test before
  // l[8] could be read from a shorter list.
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(l[0], "30{{70}}{|} COMPANY CHECK{{222}}{|} CONSIGNMENT");
  EXPECT_EQ(l[3], "COD{{70}}{|} 5% 10, 3% 20, NET 30{{222}}{|} CREDIT MEMO ");
  EXPECT_EQ(l[7], "CK #1234{{70}}{|} BAILMENT{{222}}{|} REPAIR");
  EXPECT_EQ(l[8], ";VISA 0000 0000 0000 0000 EXP 12/29");
}

// The text holds a single backslash: hot("ATQ") is {ATQ;appendwith=\,,toggle,sort}. The escaped
// comma is the separator put between codes, and the plain comma after it starts the next option.
std::string hot(const char* code) { return std::string("{") + code + ";appendwith=\\,,toggle,sort}"; }

TEST_F(CapsuleTest, WithoutASectionTheLotStatusesAreTheBuiltInTwentyFourLines) {
  std::string list = error::load_status_list(error::StatusList::LOT);
  ASSERT_FALSE(list.empty());
  // One closing 0xFE is accepted but not required. Left in place, it would make split return a
  // 25th, empty line.
  if (list.back() == '\xFE') list.pop_back();
  const auto l = split(list, '\xFE');
  ASSERT_EQ(l.size(), 24u);
  for (const auto& line : l) EXPECT_EQ(count(line, "{{hot}}{"), 2u) << line;
  EXPECT_EQ(l[0], "{{hot}}" + hot("ATQ") + "{{30}}-{{38}}{Antiquated}{{170}}{{hot}}" + hot("NOX") +
                      "{{200}}-{{208}}Has {Noxious} weeds");
  EXPECT_EQ(l[4].substr(0, 15), "{{hot}}{CLN;app");
  EXPECT_NE(l[4].find("{PRD;appendwith=\\,,toggle,sort}{{200}}-{{208}}{Production} lot; in process"), std::string::npos);
  EXPECT_NE(l[23].find("{WHL;"), std::string::npos);
  EXPECT_NE(l[23].find("{NOW;"), std::string::npos);
}

TEST_F(CapsuleTest, TheVarietyStatusesEndWithTheSeedKindsBelowARule) {
  std::string list = error::load_status_list(error::StatusList::VARIETY);
  if (!list.empty() && list.back() == '\xFE') list.pop_back();
  const auto l = split(list, '\xFE');
  // Nineteen status lines, the rule at index 19 and seven lines of seed kinds make 27. The 26
  // lines other than the rule account for the 52 hot marks per variety list counted in the last
  // test.
  ASSERT_EQ(l.size(), 27u);
  EXPECT_EQ(l[19], "[line]");
  EXPECT_EQ(l[0], "{{hot}}" + hot("ALC") + "{{30}}-{{38}}Allocated/Prorated{{170}}{{hot}}" + hot("NOP") +
                      "{{200}}-{{208}}No Planned Qty");
  EXPECT_EQ(l[26], "{{hot}}" + hot("GRS") + "{{30}}-{{38}}Grass{{170}}{{hot}}" + hot("WLF") + "{{200}}-{{208}}Wildflower");
}

TEST_F(CapsuleTest, TheSectionOfThePerUserFileGivesTheList) {
  // [SCROLL] and [line] are content although they look like section headers, while [NEXT] ends the
  // section. The comment line is dropped, the \r is stripped, and the blank line survives as two
  // 0xFE in a row before "last".
  write("VARNO_DEMO.INI", "[OTHER]\nx\n[LOT STATUS]\nfirst line\n;a comment\n[SCROLL]\n{{hot}}{AAA}\r\n"
                          "[line]\n\nlast\n[NEXT]\nnot this\n");
  write("SEED.INI", "[LOTSTATUS]\nfrom seed\n");
  EXPECT_EQ(error::load_status_list(error::StatusList::LOT),
            "first line" + FE + "[SCROLL]" + FE + "{{hot}}{AAA}" + FE + "[line]" + FE + FE + "last");
  EXPECT_EQ(env.pws()->flags[10] & F10_INI_OPEN, 0u) << "the bit is set only while the files are read";
}

TEST_F(CapsuleTest, SeedIniServesWhenThePerUserFileLacksTheSection) {
  write("VARNO_DEMO.INI", "[VARIETY STATUS]\nnot lots\n");
  // The header is found although it is in lower case and has no blank between its words. Each list
  // looks for its own section, so the per-user file still serves VARIETY while LOT falls through
  // to this file.
  write("SEED.INI", "[lotstatus]\nfrom seed\n[END]\n");
  EXPECT_EQ(error::load_status_list(error::StatusList::LOT), "from seed");
  EXPECT_EQ(error::load_status_list(error::StatusList::VARIETY), "not lots");
}

TEST_F(CapsuleTest, AnEmptySectionLeavesTheNextFileOrTheBuiltInList) {
  // A section holding only a comment counts as no list. With no SEED.INI yet, the search ends at
  // the built-in list, whose 24 lines of two codes give the 48 marks.
  write("VARNO_DEMO.INI", "[LOT STATUS]\n;only a comment\n[END]\n");
  const std::string built_in = error::load_status_list(error::StatusList::LOT);
  EXPECT_EQ(count(built_in, "{{hot}}"), 48u);
  write("SEED.INI", "[LOT STATUS]\nseed\n");
  // The second call sees the file written since the first, so load_status_list itself keeps no
  // earlier result.
  EXPECT_EQ(error::load_status_list(error::StatusList::LOT), "seed");
}

TEST_F(CapsuleTest, LongLinesAndLongSectionsAreCut) {
  const std::string long_line(600, 'a');
  std::string text = "[LOT STATUS]\n" + long_line + "\n";
  // Uncut, the list would be 491 + 20 * 401 = 8,511 characters. The limit of 4,999 leaves 4,508
  // after the first line, which is eleven of these lines with their separators and 97 characters
  // of the twelfth.
  for (int i = 0; i < 20; ++i) text += std::string(400, char('b' + i % 20)) + "\n";
  write("SEED.INI", text);
  const std::string list = error::load_status_list(error::StatusList::LOT);
  EXPECT_EQ(list.size(), 4999u);
  EXPECT_EQ(list.substr(0, 491), std::string(490, 'a') + FE) << "a line keeps 490 characters";
  EXPECT_EQ(list[491], 'b') << "the rest of the long line is no line of its own";
}

TEST_F(CapsuleTest, AUserIdThatNamesNoFileLeavesSeedIni) {
  std::strcpy(env.gbl()->user_id, "../X");
  write("SEED.INI", "[LOT STATUS]\nseed\n");
  EXPECT_EQ(error::load_status_list(error::StatusList::LOT), "seed");
}

// The export in a buffer of the text's length plus 5,000: the lists of two
// references fit, the next one stays as it stands.
TEST_F(CapsuleTest, TheExportExpandsOnlyWhatFitsItsRoom) {
  // This test writes no INI file and expects the built-in counts. Expansion keeps the status lists
  // for the life of the process, so a test in this program that expanded [LOTSTATUS] or
  // [VARIETYSTATUS] with an INI file present could change the result here.
  const std::string text = "A [LOTSTATUS] B [VARIETYSTATUS] C [LOTSTATUS] D [VARIETYSTATUS] E";
  auto buffer = std::make_unique<char[]>(text.size() + 5000);
  std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
  error::msg_capsule(buffer.get());
  const std::string got = buffer.get();
  EXPECT_LT(got.size(), text.size() + 5000);
  EXPECT_NE(got.find("[VARIETYSTATUS]"), std::string::npos) << "a list that did not fit stays a reference";
  EXPECT_GT(count(got, "{{hot}}"), 0u);
  EXPECT_EQ(got.substr(0, 2), "A ");
  EXPECT_EQ(got.substr(got.size() - 2), " E");
  const std::string full = error::capsules_expanded(text);
  // [line] belongs to the variety list's own text and is not replaced, so it has to be the first
  // bracket left. The count below then needs both copies of both lists: 96 + 104 = 200 marks.
  EXPECT_EQ(full.find('['), full.find("[line]")) << "the string form expands every reference";
  EXPECT_EQ(count(full, "{{hot}}"), 2 * 48u + 2 * 52u);
}

}  // namespace
}  // namespace errtest
