// zanerr's texts, and the severe numbered error that ends the session.
#include <string>
#include <zan/messages.h>
#include "error_exports.h"
#include "error_test.h"

namespace errtest {
namespace {

// Calls zanerr with error and routine numbers and reads the composed text back from the message
// box. The plain cases check text, flags and position and expect no log record, whole tables of
// numbers pin each text to its number, and the last tests cover the severe path and the length
// limit. The expected tables are written out here in full, so a shifted or edited entry in the
// library's tables shows up as a failure.
class ZanerrTest : public ErrorTest {
 protected:
  std::string shown_text() { return box_text(); }
};

// Each text is built as an optional "!", the error text, the extra text, the routine and a closing
// space. Error 23, routine 16 and "CUSTOMER" give "?Can't read record", " CUSTOMER", " in RCRED()"
// and " ". With nothing given only the closing space remains.
TEST_F(ZanerrTest, TextsOfErrorAndRoutineNumbers) {
  const struct Case {
    const char* name;
    uint32_t flags;
    uint16_t error, routine;
    const char* extra;
    const char* text;
  } cases[] = {
      {"nothing", 0, 0, 0, nullptr, " "},
      {"error 16 has no text", 0, 16, 0, nullptr, "?Invalid message number "},
      {"error 21 has no text", 0, 21, 0, nullptr, "?Invalid message number "},
      {"error 55 is past the table", 0, 55, 0, nullptr, "?Invalid message number "},
      {"routine 37 is past the table", 0, 0, 37, nullptr, " in ?Invalid function number() "},
      {"error 23 in routine 16 with a text", 0, 23, 16, "CUSTOMER", "?Can't read record CUSTOMER in RCRED() "},
      {"an empty extra text adds nothing", 0, 8, 0, "", "?No match found "},
      {"flag 4 starts with !", 0x4, 54, 36, nullptr, "!?Can't free master list element in MLFRE() "},
      {"first and last routine", 0, 1, 1, nullptr, "?Can't find tile in ZANTOR() "},
      {"a backslash kept", 0, 3, 0, nullptr, "?Can't create ZANTOR\\ZANTOR.LIB "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    error::zanerr(c.flags, c.error, c.routine, c.extra, 5, 6);
    EXPECT_EQ(shown_text(), c.text);
    ASSERT_NE(box(), nullptr);
    // The box carries the caller's flags plus 0x100000, so the flag 4 case expects 0x100004.
    EXPECT_EQ(box()->flags, c.flags | 0x100000);
    const GBL* g = env.gbl();
    // Row and column are scaled to box units; a zero row height counts as 22, which puts row 5 at
    // 110.
    EXPECT_EQ(box()->y, 5 * (g->row_height ? g->row_height : 22)) << "row 5";
    // A zero column width counts as 10, so column 6 lands at 60.
    EXPECT_EQ(box()->x, 6 * (g->col_width ? g->col_width : 10)) << "column 6";
  }
  // Without flag 1 zanerr neither logs nor ends the session, whatever the number, even one outside
  // the tables.
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(env.gbl()->exit_state, 0);
}

// Numbers 16 and 21 are gaps inside the table and share the text of a number past its end.
TEST_F(ZanerrTest, EveryErrorNumberShowsItsOwnText) {
  const struct Case {
    uint16_t error;
    const char* text;
  } cases[] = {
      {1, "?Can't find tile"},
      {2, "?Can't find screen"},
      {3, "?Can't create ZANTOR\\ZANTOR.LIB"},
      {4, "?Insufficient memory"},
      {5, "?Can't find function"},
      {6, "?Can't find report"},
      {7, "?Database exists"},
      {8, "?No match found"},
      {9, "?Illegal use of function WHEN"},
      {10, "global"},
      {11, "?Can't delete index - invalid handle"},
      {12, "?Can't delete index from data dictionary"},
      {13, "?Can't find index"},
      {14, "?Can't read index"},
      {15, "?Index not open"},
      {16, "?Invalid message number"},
      {17, "?Can't delete index - index key not found"},
      {18, "?File specification error"},
      {19, "?Free record in wrong free chain"},
      {20, "?Database high water mark is odd"},
      {21, "?Invalid message number"},
      {22, "?Invalid access handle"},
      {23, "?Can't read record"},
      {24, "?Can't find file definition"},
      {25, "?Can't lock record"},
      {26, "?Can't write record"},
      {27, "?Attempt to access non-existant field"},
      {28, "?Are you sure(Y/N)"},
      {29, "?Fixed datum size exceeds fixed space"},
      {30, "?Attempt to access fixed field"},
      {31, "?Can't find field (subfield)"},
      {32, "?Can't expand database"},
      {33, "?Invalid command"},
      {34, "?Invalid user ID"},
      {35, "?Invalid password"},
      {36, "?Must log in as ZANTOR system operator first"},
      {37, "?Insufficient disk space to rebuild database"},
      {38, "Enter database name:"},
      {39, "Enter the name of the ZANTOR tile to process"},
      {40, "?Can't find file"},
      {41, "?Missing program statement"},
      {42, "?You must be in an application database to process this file"},
      {43, "?Can't compile file"},
      {44, "?Can't assemble file"},
      {45, "?Can't link file"},
      {46, "?Can't find $$"},
      {47, "?Ambiguous $$"},
      {48, " entry"},
      {49, "(adding to library)"},
      {50, "(exists)"},
      {51, "?Can't find database"},
      {52, "?Attempt to access relation #0"},
      {53, "?Can't copy record"},
      {54, "?Can't free master list element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    error::zanerr(0, c.error, 0, nullptr, 0, 0);
    // The added space is the one zanerr puts after every text that is not cut.
    EXPECT_EQ(shown_text(), std::string(c.text) + " ");
  }
}

TEST_F(ZanerrTest, EveryRoutineNumberShowsItsOwnName) {
  const char* const names[] = {
      "ZANTOR", "DBOPN", "ZANBLD", "ZANINI", "ZANDAD", "GETMOD", "GETBRK", "IXDEL", "IXOPEN", "IXBEST",
      "IXELA", "IXELD", "SCREEN", "RCALC", "RCCLR", "RCRED", "RCREDL", "RCWRT", "RCCPY", "FDGET", "FDFND",
      "FDPUT", "FDADD", "FDDEL", "DBALC", "SCHIN", "SCHDMP", "BLDTIL", "C_PROCESS", "SPLITBUCKET", "SCHOUT",
      "SCHRLS", "RLGT", "ASM_CONDITION", "CMPRES", "MLFRE",
  };
  // The list here starts at routine 1, while the library's table keeps an empty entry at 0, hence
  // names[n - 1]. Routine 0 means no routine and is left out.
  for (uint16_t n = 1; n <= 36; ++n) {
    SCOPED_TRACE(n);
    error::zanerr(0, 0, n, nullptr, 0, 0);
    // Error 0 has an empty text, so the result begins with the space of " in ".
    EXPECT_EQ(shown_text(), std::string(" in ") + names[n - 1] + "() ");
  }
}

// Flag 1 is the severe one. The call still returns here after ending the session, which is what
// lets the checks below run.
TEST_F(ZanerrTest, SevereErrorLogsKeepsTheSessionLogAndEndsTheSession) {
  error::zanerr(0x1, 25, 18, nullptr, 0, 0);
  EXPECT_EQ(shown_text(), "?Can't lock record in RCWRT() ");
  // The box with the error text leaves no record; the single one is the severe notice that follows
  // it.
  ASSERT_EQ(records().size(), 1u);
  EXPECT_NE(records()[0].find("Typ: Info,"), std::string::npos);
  EXPECT_NE(records()[0].find("!!!Severe error at ZANERR()!!!"), std::string::npos);
  EXPECT_TRUE(env.gbl()->sys_flags & SYS_KEEP_SESSION_LOG);
  // zanerr does not set this bit or exit_state itself; they result from the calls it makes.
  // exception_trap reads the bit and then reports no further fault.
  EXPECT_TRUE(env.gbl()->sys_flags2 & SYS2_SEVERE_ENDED);
  EXPECT_EQ(env.gbl()->exit_state, 1);
}

TEST_F(ZanerrTest, LongExtraTextIsCutAt499Characters) {
  const std::string extra(700, 'e');
  error::zanerr(0, 2, 0, extra.c_str(), 0, 0);
  // The full text would be 18 characters of error text, a space, 700 of extra text and the closing
  // space, 720 in all. The cut to 499 therefore takes the closing space as well.
  EXPECT_EQ(shown_text().size(), 499u);
}

}  // namespace
}  // namespace errtest
