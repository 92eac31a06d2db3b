// The frame (version registration and report, the hot key) and the title
// fields of running screens: the working date, the company name, the time
// and the currency with its choice list in the screen record.
#include <atomic>
#include <cstring>
#include <string>
#include <gtest/gtest.h>
#include <ledgerkit/ledgerkit.h>
#include <screen/run.h>
#include <testkit/dialogs.h>
#include <testkit/gui.h>
#include <testkit/standin.h>
#include <testkit/wait.h>
#include <win/gdi.h>
#include "company.h"
#include "screen_exports.h"
#include "string_exports.h"

namespace {
using lktest::CompanyTest;
namespace dflt = ledgerkit::defaults;

// Runs the title, page, menu, date and version routines of ledgerkit against screens on a GUI
// thread and checks the prompts, currency texts and flag words they leave. A test first prepares
// company data, clock and settings, then calls run, which opens a screen and waits until on_open
// has stored its PWS in this variable. From then on the test thread works with that PWS as its
// current one. TearDown takes the records back and closes the screen before the GUI thread stops.
// The FrameTest cases need no screen of their own.
std::atomic<PWS*> opened{nullptr};
void on_open(PWS* p) { opened = p; }

// The order of the prompts gives the numbers used by the tests: 1 is the date, 2 the company, 3
// the time and 4 the currency.
screen::ScreenDefinition titled() {
  screen::ScreenDefinition d;
  d.on_open = on_open;
  d.prompts = {{"@D", "Date", 200, 40, 120, ""},
               {"!", "Company", 200, 70, 120, ""},
               {"@T", "Time", 200, 100, 120, ""},
               {"#M", "Currency", 200, 130, 120, ""}};
  return d;
}

// The same opening hook with labels that title does not fill, for the case in which nothing may be
// written.
screen::ScreenDefinition untitled() {
  screen::ScreenDefinition d;
  d.on_open = on_open;
  d.prompts = {{"A", "Order", 200, 40, 120, ""}, {"B", "Customer", 200, 70, 120, ""}};
  return d;
}

// A running screen whose PWS the test thread takes as current while it
// calls the routines; the screen and the data records are its own.
class TitleTest : public CompanyTest {
 protected:
  // Order matters: the test thread leaves the screen's PWS, frees the two records made in run,
  // clears the pointers so that the closing screen does not meet freed memory, and then asks for
  // the close. The GUI thread is stopped after the count of running screens has reached 0. When no
  // screen opened, pws is null and the first part is skipped.
  void TearDown() override {
    if (PWS* p = pws) {
      screen::scrn_select_pws(env.pws());
      nucleus::fremod(p->data_record);
      nucleus::fremod(p->screen_rec);
      p->data_record = p->screen_rec = nullptr;
      // The GUI thread works on the same flag words, so the bit is set through set_bits and not by
      // a plain assignment.
      zan::set_bits(p->flags[2], F2_CLOSE_REQUEST);
      screen::scrn_redraw(p);  // wakes it to see the request
    }
    EXPECT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; })) << "a screen still runs";
    gui.stop();
    CompanyTest::TearDown();
  }
  void run(const char* name, const screen::ScreenDefinition& def) {
    // Cleared before the screen opens; a PWS left from an earlier screen would end the wait below
    // at once.
    opened = nullptr;
    screen::define_screen(name, def);
    screen::scrn_open(1, 0, 0, name);
    // A failed assertion leaves run here with pws still null, which TearDown takes as no screen to
    // close.
    ASSERT_TRUE(testkit::wait_until([] { return opened.load() != nullptr; })) << name << " did not open";
    pws = opened;
    pws->database = db;
    pws->data_record = record::rec_new_buffer();
    pws->screen_rec = record::rec_new_buffer();
    // Makes the new PWS current for the test thread. The routines under test take no PWS argument,
    // so this must come before they are called.
    screen::scrn_select_pws(pws);
  }
  // The prompt's text up to its element mark.
  std::string value(int16_t prompt) {
    const std::string s = field::fld_get(nullptr, prompt, 1);
    // Without a mark find returns npos, and substr then gives the whole text.
    return s.substr(0, s.find('\xFF'));
  }
  // Field 32 of the screen record holds the choice texts and field 34 the choice flags, with one
  // element per prompt number.
  std::string choices(uint16_t prompt) { return field::fld_get(pws->screen_rec, 32, prompt); }
  std::string choice_flags(uint16_t prompt) { return field::fld_get(pws->screen_rec, 34, prompt); }

  testkit::GuiThread gui;
  PWS* pws = nullptr;
};

TEST_F(TitleTest, AScreenWithoutTheLabelsIsLeftAsItWas) {
  run("PLAIN", untitled());
  ledgerkit::title(nullptr);
  EXPECT_EQ(value(1), "");
  EXPECT_EQ(value(2), "");
  EXPECT_EQ(field::fld_count(pws->data_record, 0), 0) << "no field was written";
  EXPECT_EQ(pws->base_currency[0], '\0');
  EXPECT_EQ(pws->flags[0] & F0_QUIET_UPDATE, 0u);
}

TEST_F(TitleTest, TheTitleFieldsAreFilled) {
  put_defaults(dflt::kCompanyName, "Brenlowe Farms");
  // The date, clock and company are set before title runs, as it reads them at the call: 13:30
  // must appear as "01:30pm".
  env.gbl()->session_date = string::str_to_day("07042025");
  env.clock().set_local(2025, 7, 4, 13, 30);
  run("TITLES", titled());
  ledgerkit::title(nullptr);
  EXPECT_EQ(value(1), "07042025");
  EXPECT_EQ(value(2), "{{c=black}}Brenlowe Farms");
  EXPECT_EQ(value(3), "01:30pm");
  EXPECT_EQ(value(4), "US Dollar") << "an empty BASECURRENCY";
  EXPECT_STREQ(pws->base_currency, "US Dollar");
  EXPECT_STREQ(pws->doc_currency, "US Dollar");
  EXPECT_EQ(choices(4), "US Dollar") << "without the currency feature: the base alone";
  EXPECT_EQ(pws->flags[0] & F0_QUIET_UPDATE, 0u) << "cleared again";

  env.gbl()->session_date = 0;
  ledgerkit::title(nullptr);
  EXPECT_EQ(value(1), "010100") << "no working date yet";
}

TEST_F(TitleTest, TheCurrencyChoicesComeFromTheCurrencyIndex) {
  settings("[COMPANY]\nBASECURRENCY=Canadian Dollar\n");
  // Added out of order on purpose; the expected list has Euro, Peso, Yen, the order of the index.
  for (const char* name : {"Yen", "Euro", "Peso"}) add(2, {name});
  env.gbl()->feature_flags |= FEATURE_CURRENCIES;
  run("TITLES", titled());
  // Gives the flags a bit of their own beforehand. Title runs twice before the check, so 34078720
  // | 1 = 34078721 shows that the old bit survives and that the new ones are not added up.
  field::fld_put(pws->screen_rec, 34, 4, "1");
  ledgerkit::title(nullptr);
  EXPECT_STREQ(pws->doc_currency, "Canadian Dollar") << "taken from the base when it is read";
  std::strcpy(pws->doc_currency, "Euro");
  ledgerkit::title(nullptr);
  EXPECT_EQ(value(4), "Euro");
  EXPECT_STREQ(pws->base_currency, "Canadian Dollar");
  // The literal is split after \xFE because the E of Euro is a hexadecimal digit and would be read
  // as part of the escape.
  EXPECT_EQ(choices(4), "Canadian Dollar; {(Base Currency)} \xFE" "Euro\xFE" "Peso\xFE" "Yen");
  EXPECT_EQ(choice_flags(4), std::to_string(0x2080000 | 1)) << "ORed in once";
  EXPECT_TRUE(pws->flags[6] & F6_FOREIGN_CURRENCY);

  std::strcpy(pws->doc_currency, "Canadian Dollar");
  ledgerkit::title(nullptr);
  EXPECT_FALSE(pws->flags[6] & F6_FOREIGN_CURRENCY);
  pws->doc_currency[0] = '\0';
  ledgerkit::title(nullptr);
  EXPECT_STREQ(pws->doc_currency, "Canadian Dollar") << "an empty document currency takes the base";
}

TEST_F(TitleTest, TheCurrencyWalkGoesOnPastAKeyEndingInZ) {
  // Keys of 20 characters whose last is "z" or above: replacing it by "z"
  // would find the same entry again.
  for (const char* name : {"Abcdefghijklmnopqrsz", "Abcdefghijklmnopqrs~", "Abd"}) add(2, {name});
  env.gbl()->feature_flags |= FEATURE_CURRENCIES;
  run("TITLES", titled());
  ledgerkit::title(nullptr);
  // Byte order decides: "z" comes before "~", and both names come before "Abd" because c is less
  // than d. Each name appears once, so the walk neither repeats nor skips an entry.
  EXPECT_EQ(choices(4), "US Dollar; {(Base Currency)} \xFE" "Abcdefghijklmnopqrsz\xFE" "Abcdefghijklmnopqrs~\xFE" "Abd");
}

TEST_F(TitleTest, TitlePfReadsTheCompanyRecordItself) {
  put_defaults(dflt::kCompanyName, "Hay & Co");
  run("TITLES", titled());
  pws->flags[2] = 0;
  ledgerkit::title_pf();
  EXPECT_EQ(value(2), "{{c=black}}Hay & Co");
  EXPECT_EQ(pws->flags[2] & F2_BUSY, 0u);
  // Empties the prompt first, so that the name from the call before cannot be mistaken for a new
  // write.
  field::fld_put(nullptr, 2, 1, "");
  env.gbl()->sys_flags |= SYS_REPORT_GENERATOR;
  ledgerkit::title_pf();
  EXPECT_EQ(value(2), "") << "not while the system flag is set";
  env.gbl()->sys_flags &= ~SYS_REPORT_GENERATOR;
}

TEST_F(TitleTest, PageShowsAnotherPageOnlyWhenItChanges) {
  run("TITLES", titled());
  pws->page = 0;
  // A request for page 0 ends on page 1.
  EXPECT_EQ(ledgerkit::page(0), 1);
  EXPECT_EQ(pws->page, 1);
  EXPECT_EQ(ledgerkit::page(3), 3);
  EXPECT_EQ(pws->page, 3);
  EXPECT_EQ(ledgerkit::page(3), 3);
  std::strcpy(pws->arg_text, "2");
  EXPECT_EQ(ledgerkit::page(5), 2) << "the argument text wins";
  EXPECT_EQ(pws->page, 2);
  EXPECT_STREQ(pws->arg_text, "");
  // A refused argument is left in place and the number passed in counts; the accepted "2" above
  // was used up and cleared.
  std::strcpy(pws->arg_text, "12");
  EXPECT_EQ(ledgerkit::page(1), 1) << "not a page number";
  EXPECT_STREQ(pws->arg_text, "12");
}

TEST_F(TitleTest, TheMenuTitleLineIsWrittenAtItsCentredPlace) {
  // " FARM:" has 6 characters, the name 14 and the closing blank 1, which makes 21 and the place
  // (80 - 21) / 2 = 29. The long name is cut to 99 in total, and (80 - 99) / 2 gives -9, as
  // integer division drops the fraction towards zero.
  struct Case {
    std::string company;
    int32_t length;  // of " FARM:" + company + " ", at most 99
  } cases[] = {{"Brenlowe Farms", 21}, {std::string(200, 'x'), 99}};
  std::strcpy(env.gbl()->database_name, "FARM");
  run("TITLES", titled());
  for (const Case& c : cases) {
    put_defaults(dflt::kCompanyName, c.company.c_str());
    // Resets the drawing position, so that what is read afterwards comes from this call and not
    // from the round before.
    win::MoveToEx(pws->draw_dc, 0, 0, nullptr);
    ledgerkit::amenu_name();
    win::POINT at{};
    ASSERT_TRUE(win::GetCurrentPositionEx(pws->draw_dc, &at));
    EXPECT_EQ(at.y, (80 - c.length) / 2) << c.length;
    EXPECT_GT(at.x, 3) << "the text was written from 3 on";
  }
}

TEST_F(TitleTest, TheAcceptedWorkingDateIsShownInTheDatePrompt) {
  put_defaults(dflt::kSystemDate, "03152025");
  env.gbl()->session_date = 0;
  run("TITLES", titled());
  testkit::StandIns renderer(FAKE_ERRMSG_DIR);
  auto* add_answer = renderer.routine<void(const char*)>("error", 200);
  ASSERT_NE(add_answer, nullptr);
  add_answer("0704");
  ledgerkit::system_date();
  EXPECT_EQ(value(1), "07042025");
  EXPECT_EQ(pws->flags[0] & F0_QUIET_UPDATE, 0u) << "cleared again";
  EXPECT_EQ(renderer.routine<uint32_t()>("error", 202)(), 0u) << "the answer was taken";
  renderer.routine<void()>("error", 203)();
}

using FrameTest = CompanyTest;

TEST_F(FrameTest, TheVersionIsRegisteredAndReported) {
  ledgerkit::ini_G_ledgerkit();
  EXPECT_TRUE(testkit::late_calls("message").empty()) << "the same version as the program";
  EXPECT_FALSE(testkit::late_calls("get_current_version").empty()) << "the versions were compared";
  // A program of another version (a stand-in zantor.so) is warned about.
  {
    testkit::StandIns program(OTHER_VERSION_DIR);
    testkit::Dialogs dialogs;
    dialogs.answer_message(win::IDOK, "Version of LEDGERKIT.DLL: 15.0(B)");
    ledgerkit::ini_G_ledgerkit();
    EXPECT_EQ(dialogs.shown().size(), 1u);
  }

  GBL* g = env.gbl();
  // A bit set beforehand shows that VERSION_GIVEN is added to the word and does not replace it.
  g->version_flags = 0x10;
  ledgerkit::version_info();
  EXPECT_STREQ(g->version_text, "NONE");
  EXPECT_EQ(g->version_flags, 0x10 | VERSION_GIVEN);
}

TEST_F(FrameTest, TheHotKeyAsksForTheBitmapFolder) {
  PWS* p = env.pws();
  // Bit 0x1 must survive next to F0_NOT_CHANGED, so the routine has to add to word 0 and not
  // overwrite it.
  p->flags[0] = 0x1;
  p->flags[8] = 0;
  ledgerkit::hot_bitmap_dir();
  EXPECT_EQ(p->event, 13);
  EXPECT_EQ(p->command, 42);
  EXPECT_EQ(p->flags[0], F0_NOT_CHANGED | 0x1);
  EXPECT_EQ(p->flags[8], F8_BITMAP_DIR);
}

}  // namespace
