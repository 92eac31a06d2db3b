// The library's frame: the printer state of a screen, the small exports and
// the print setup of a screen.
#include <runout/calls.h>
#include <testkit/standin.h>
#include "fixture.h"
#include "runout_exports.h"
#include "screen_exports.h"

namespace ptest {
namespace {

class FrameTest : public PrinterTest {};

// The pitch of 15 is a marker: a second initialiser that rebuilt or cleared the state would lose
// it. The recorded version_error calls are counted after both runs, so a size of 1 means the
// second run added none.
TEST_F(FrameTest, ASecondInitialiserKeepsTheStateAndRegistersNoVersion) {
  printers::ini_G_printers();
  PRINTER_STATE* s = printer_state(env.pws());
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->work_record, nullptr);
  s->pitch = 15;
  printers::ini_G_printers();
  EXPECT_EQ(printer_state(env.pws()), s);
  EXPECT_EQ(s->pitch, 15);
  const auto versions = testkit::late_calls("version_error");
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].args, (std::vector<std::string>{"15.0(B)", "PRINTERS"}));
}

// SetUp never runs the initialiser, so the screen has no printer state until state() is called
// below. The checks without a state must therefore come first.
TEST_F(FrameTest, SmallExportsOnAScreenWithoutPrinterStateAnswerNothing) {
  env.gbl()->printer_no = 4;
  printers::ptr_enter();
  printers::ptr_leave();
  EXPECT_EQ(env.gbl()->printer_no, 4);
  EXPECT_EQ(printers::is_laser(), 0);
  EXPECT_EQ(printers::is_landscape(), 0);
  // None of the calls above may create the state as a side effect.
  EXPECT_EQ(printer_state(env.pws()), nullptr);
  PRINTER_STATE* s = state();
  s->device_bits = DEV_HIGH_RES | DEV_LANDSCAPE;
  EXPECT_EQ(printers::is_laser(), 1);
  EXPECT_EQ(printers::is_landscape(), 1);
  // With the landscape bit alone is_laser turns 0, so its answer hangs on DEV_HIGH_RES.
  s->device_bits = DEV_LANDSCAPE;
  EXPECT_EQ(printers::is_laser(), 0);
}

TEST_F(FrameTest, VersionInfoSetsNoneAndTheFlag) {
  // A bit set beforehand shows that VERSION_GIVEN is added to the flags and does not replace them.
  env.gbl()->version_flags = 0x10;
  printers::version_info();
  EXPECT_STREQ(env.gbl()->version_text, "NONE");
  EXPECT_EQ(env.gbl()->version_flags, 0x10 | VERSION_GIVEN);
}


// Printer numbers are places in the list made here: Office Laser 1, Label Writer 2, Front Desk 3.
// The first screen enters with 2, the second selects 3, and leaving on the first brings back 2.
TEST_F(FrameTest, EnterAndLeaveGiveBackTheScreensOwnPrinter) {
  make_list({{{PL_NAME, "Office Laser"}, {PL_DEVICE, "Office Laser"}},
             {{PL_NAME, "Label Writer"}, {PL_DEVICE, "Label Writer"}},
             {{PL_NAME, "Front Desk"}, {PL_DEVICE, "Front Desk"}}});
  PWS* first = env.pws();
  PWS* second = screen::scrn_new_pws(nullptr);
  second->database = db;
  state();
  env.gbl()->printer_no = 2;
  printers::ptr_enter();

  screen::scrn_select_pws(second);
  // The printer state belongs to one screen, so the second needs its own before it can select.
  printers::ini_G_printers();
  EXPECT_EQ(select("Front Desk", 0x4), 1);
  EXPECT_EQ(env.gbl()->printer_no, 3);
  screen::scrn_select_pws(first);
  printers::ptr_leave();
  EXPECT_EQ(env.gbl()->printer_no, 2) << "the number taken at ptr_enter";

  // Here no other screen comes between, so leaving keeps the newly selected 1 and does not go back
  // to 2.
  printers::ptr_enter();
  EXPECT_EQ(select("Office Laser", 0x4), 1);
  printers::ptr_leave();
  EXPECT_EQ(env.gbl()->printer_no, 1) << "a selection on the same screen stays current";

  screen::scrn_select_pws(second);
  // TearDown frees the work record of one screen only, so this one is released by hand while its
  // state can still be reached.
  if (MMD* w = printer_state(second)->work_record) nucleus::fremod(w);
  screen::scrn_select_pws(first);
  screen::scrn_free_pws(second, 0);
}

TEST_F(FrameTest, PrintSetupWithoutTheRightDoesNothing) {
  write_rights(false);
  // With no printers listed, a setup that went past the missing right would have reason to give
  // the message counted below.
  write_printers("");
  runout::clear_calls();
  printers::ptr_setup(1);
  EXPECT_TRUE(runout::calls().empty());
  EXPECT_EQ(testkit::message_count("No printers are set up. You must\nuse Windows Print Manager to\n"
                                   "define printers before you can print."),
            0u);
}

TEST_F(FrameTest, PrintSetupWithoutPrintersSaysSoOnceAndOpensNoScreen) {
  write_printers("; no printers\n");
  testkit::StandIns standins(PRINTER_STANDINS_DIR);
  runout::clear_calls();
  printers::ptr_setup(1);
  const auto calls = runout::calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], "pout_select D");
  // rfind from position 0 matches only at the start, so npos means the call is not a
  // pout_setup_text.
  for (const std::string& c : calls) EXPECT_EQ(c.rfind("pout_setup_text", 0), std::string::npos) << c;
  EXPECT_EQ(env.gbl()->printer_no, 0);
  EXPECT_EQ(testkit::message_count("No printers are set up. You must\nuse Windows Print Manager to\n"
                                   "define printers before you can print."),
            1u);
  for (PWS* p = env.gbl()->pws_list; p; p = p->next) EXPECT_STRCASENE(p->screen_name, "printers");
}

}  // namespace
}  // namespace ptest
