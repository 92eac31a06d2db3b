// Version registration: the message block of each screen, and one mismatch
// warning per screen for all libraries.
#include <string>
#include <nucleus/late.h>
#include <testkit/dialogs.h>
#include "error_exports.h"
#include "screen_exports.h"
#include "error_test.h"
#include "../error_internal.h"

namespace errtest {
namespace {

// Exercises version registration through a fixture that can swap the program's version in
// mid-test. The tests call ini_G_error and version_error, then look at the screen's block, the
// return values, the boxes shown and the log records. other_program has to come after any step
// that needs agreeing versions, because ini_G_error itself warns once they differ.
class VersionTest : public ErrorTest {
 protected:
  // A program whose version is "14.2(A)" (a stand-in zantor.so).
  void other_program() {
    late::set_intercept(false);
    late::set_library_dir(OTHER_VERSION_DIR);
    late::reset();
  }
  // Runs after tests that never called other_program too, and goes before the base teardown.
  void TearDown() override {
    late::set_library_dir(nullptr);
    late::reset();
    ErrorTest::TearDown();
  }
  const std::string kWarning =
      "            !!! Varno Version Error !!!\r\rCurrent Varno Version: 14.2(A)\rVersion of SEEDSTOCK.DLL: "
      "15.0(B)\r\rAll Varno components must be the same version.\rThis may cause very serious problems. "
      "Correct\rby logging all users out and re-installing Varno.";
};

TEST_F(VersionTest, IniMakesTheZeroedBlockOnceAndWarnsNothingForTheSameVersion) {
  error::ini_G_error();
  GBLOCK* block = env.pws()->gblocks[zan::GB_ERROR];
  ASSERT_NE(block, nullptr);
  const auto* b = reinterpret_cast<const unsigned char*>(block);
  // With agreeing versions version_warned is never set, so the block must still be as the zeroing
  // allocation left it.
  for (size_t i = 0; i < sizeof(error::MESSAGE_BLOCK); ++i) ASSERT_EQ(b[i], 0) << i;
  error::ini_G_error();
  EXPECT_EQ(env.pws()->gblocks[zan::GB_ERROR], block);
  EXPECT_EQ(error::version_error("15.0(B)", "NUCLEUS"), 0);
  EXPECT_TRUE(records().empty());
}

TEST_F(VersionTest, OneWarningPerScreenAndAgainOnANewScreen) {
  error::ini_G_error();  // the block, made while the versions agree
  other_program();
  {
    testkit::Dialogs dialogs;
    dialogs.answer_message(win::IDOK, "Version of SEEDSTOCK.DLL");
    EXPECT_EQ(error::version_error("15.0(B)", "SEEDSTOCK"), 1);
    // The first call set version_warned, so this one returns 1 without a box and its module name
    // is never shown.
    EXPECT_EQ(error::version_error("15.0(B)", "LEDGERKIT"), 1);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text, kWarning);
  }
  PWS* second = screen::scrn_new_pws(nullptr);
  screen::scrn_select_pws(second);
  {
    // The new screen's block comes from ini_G_error, whose own registration
    // gives the screen's one warning.
    testkit::Dialogs dialogs;
    dialogs.answer_message(win::IDOK, "Version of ERROR.DLL: 15.0(B)");
    EXPECT_EQ(error::version_error("15.0(B)", "SEEDSTOCK"), 1);
    EXPECT_EQ(error::version_error("15.0(B)", "PRINTERS"), 1);
    EXPECT_EQ(dialogs.shown().size(), 1u);
  }
  screen::scrn_select_pws(env.pws());
  // One record for each screen's warning.
  EXPECT_EQ(records().size(), 2u);
}

TEST_F(VersionTest, NoWarningOnceTheProgramIsDone) {
  other_program();
  env.gbl()->exit_state = 999;
  testkit::Dialogs dialogs;
  // exit_state 999 is tested before the versions are compared, hence 0 despite the mismatch.
  EXPECT_EQ(error::version_error("15.0(B)", "SEEDSTOCK"), 0);
  error::ini_G_error();
  EXPECT_NE(env.pws()->gblocks[zan::GB_ERROR], nullptr);
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace errtest
