// zanerr's texts, and the severe numbered error that ends the session.
#include <string>
#include <zan/messages.h>
#include "error_exports.h"
#include "error_test.h"

namespace errtest {
namespace {

class ZanerrTest : public ErrorTest {
 protected:
  std::string shown_text() { return box_text(); }
};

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
    EXPECT_EQ(box()->flags, c.flags | 0x100000);
    const GBL* g = env.gbl();
    EXPECT_EQ(box()->y, 5 * (g->row_height ? g->row_height : 22)) << "row 5";
    EXPECT_EQ(box()->x, 6 * (g->col_width ? g->col_width : 10)) << "column 6";
  }
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(env.gbl()->exit_state, 0);
}

TEST_F(ZanerrTest, SevereErrorLogsKeepsTheSessionLogAndEndsTheSession) {
  error::zanerr(0x1, 25, 18, nullptr, 0, 0);
  EXPECT_EQ(shown_text(), "?Can't lock record in RCWRT() ");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_NE(records()[0].find("Typ: Info,"), std::string::npos);
  EXPECT_NE(records()[0].find("!!!Severe error at ZANERR()!!!"), std::string::npos);
  EXPECT_TRUE(env.gbl()->sys_flags & SYS_KEEP_SESSION_LOG);
  EXPECT_TRUE(env.gbl()->sys_flags2 & SYS2_SEVERE_ENDED);
  EXPECT_EQ(env.gbl()->exit_state, 1);
}

TEST_F(ZanerrTest, LongExtraTextIsCutAt499Characters) {
  const std::string extra(700, 'e');
  error::zanerr(0, 2, 0, extra.c_str(), 0, 0);
  EXPECT_EQ(shown_text().size(), 499u);
}

}  // namespace
}  // namespace errtest
