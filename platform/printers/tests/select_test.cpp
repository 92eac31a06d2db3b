// Choosing a printer: by type, by name, by default, from the pick list; the
// sort, the rebuild from all profiles and the selection lock.
#include <atomic>
#include <thread>
#include <runout/calls.h>
#include <testkit/standin.h>
#include <testkit/wait.h>
#include "fixture.h"
#include "list_standin.h"
#include "screen_exports.h"
#include <screen/list.h>
#include <win/input.h>

namespace ptest {
namespace {

using Entry = std::map<int16_t, std::string>;

// Sets up a printer list of known entries, asks for a printer and checks which entry became
// current, what text came back and what the list looked like. A request runs on the fixture's PWS;
// the chosen number, counted from 1 with 0 for none, lands in the GBL that all screens share.
// Tests build the list first and then select, since the list's order decides the numbers. PickTest
// answers the pick list from a script on the selecting thread, while RealPickTest lets a second
// thread type keys into the real window.
Entry printer(const char* name, const char* description = "", uint32_t attributes = 0) {
  return {{PL_NAME, name}, {PL_DEVICE, name}, {PL_DESCRIPTION, description},
          {PL_ATTRIBUTES, std::to_string(attributes)}};
}

class SelectTest : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    state();
  }
};

TEST_F(SelectTest, TypesChooseByTheirAttributeBit) {
  // Several type numbers share a bit: 5 and 11 both find 0x80000, 1 and 14 both find 0x100. A
  // request with no number finds the 0x100 entry too.
  make_list({printer("Label Writer", "Labels", 0x80000), printer("Front Desk", "", 0x100),
             printer("Office Laser", "Checks", 0x200000)});
  const struct {
    const char* request;
    uint16_t chosen;
  } cases[] = {
      {"type=5", 1},  {"type=11", 1},  {"type=1", 2},     {"type=14", 2},   {"type=7", 3},
      {"type =7", 3}, {"type= 7", 3},  {"TYPE = 7", 3},   {"Type=7", 3},    {"type=", 2},
  };
  for (const auto& c : cases) {
    // Both numbers are cleared because a current printer that has the wanted bit is kept; a choice
    // left from the previous case could otherwise hide a wrong search.
    env.gbl()->printer_no = 0;
    printer_state(env.pws())->printer_no = 0;
    EXPECT_EQ(select(c.request, 0), 1) << c.request;
    EXPECT_EQ(env.gbl()->printer_no, c.chosen) << c.request;
  }
  // The current printer is kept when it has the bit.
  env.gbl()->printer_no = 3;
  // Entries 1 and 3 both carry the bit. A search from the top would give 1, so the answer 3 shows
  // that the current printer was looked at first.
  make_list({printer("Label Writer", "", 0x200000), printer("Front Desk", "", 0x100),
             printer("Office Laser", "", 0x200000)});
  EXPECT_EQ(select("type=7", 0), 1);
  EXPECT_EQ(env.gbl()->printer_no, 3);
}

TEST_F(SelectTest, ANameFindsADescriptionInAnyCaseBeforePrinterNames) {
  // The same words are the name of entry 1 and the description of entry 2, so the result 2 shows
  // that descriptions are tried first. The text comes back as the description, a comma and the
  // name, in the list's own spelling.
  make_list({printer("Office Laser", "Checks"), printer("Label Writer", "office laser")});
  std::string text;
  EXPECT_EQ(select("OFFICE LASER, Office Laser", 0x4, &text), 1);
  EXPECT_EQ(env.gbl()->printer_no, 2);
  EXPECT_EQ(text, "office laser, Label Writer");
  EXPECT_STREQ(printer_state(env.pws())->description, "office laser");
  EXPECT_EQ(printer_state(env.pws())->printer_no, 2);
}

TEST_F(SelectTest, ANameIsFoundAfterAPlainPrinterEntry) {
  make_list({printer("Front Desk"), printer("Label Writer"), printer("Office Laser", "Invoices")});
  EXPECT_EQ(select("invoices", 0x4), 1);
  EXPECT_EQ(env.gbl()->printer_no, 3);
  // Nothing matches x, so the part after the comma decides, and it matches the name of entry 3.
  EXPECT_EQ(select("x, office laser", 0x4), 1);
  EXPECT_EQ(env.gbl()->printer_no, 3);
  EXPECT_EQ(select("label writer", 0x4), 1);
  EXPECT_EQ(env.gbl()->printer_no, 2);
}

TEST_F(SelectTest, AnUnknownNameIsToldWithFlag0x80AndChoosesNothing) {
  make_list({printer("Front Desk")});
  std::string text;
  EXPECT_EQ(select("Nowhere", 0x4, &text), 0);
  EXPECT_EQ(env.gbl()->printer_no, 0);
  EXPECT_EQ(text, "Nowhere");
  EXPECT_EQ(testkit::late_calls("message").size(), 0u);
  // 0x84 is the 0x4 of the call before plus 0x80. The count of 1 below belongs to this call alone,
  // as the earlier one told nothing.
  EXPECT_EQ(select("Nowhere", 0x84), 0);
  EXPECT_EQ(testkit::message_count(
                "Varno could not find the printer named\r\tNowhere\rDefine a Varno printer of that name."),
            1u);
  // A request of 199 characters is read whole and changes nothing.
  EXPECT_EQ(select(std::string(199, 'q'), 0x4), 0);
  // The current printer stays chosen.
  env.gbl()->printer_no = 1;
  // With a current printer the unknown name still returns 1, and the text is replaced by the
  // printer that stays. Front Desk has no description, so no comma is written.
  EXPECT_EQ(select("Nowhere", 0x4, &text), 1);
  EXPECT_EQ(text, "Front Desk");
}

TEST_F(SelectTest, SortingPutsNamesThatDifferOnlyInCaseTogether) {
  // Comparing bytes would put BETA before alpha two. The three spellings of beta compare equal and
  // keep the order in which they were added.
  make_list({printer("beta"), printer("Alpha"), printer("BETA"), printer("alpha two"), printer("Beta")});
  // Cleared so that the list counts as unsorted and the selection has to sort it.
  env.gbl()->printer_list_sorted = 0;
  env.gbl()->printer_no = 1;
  select("", 0x2);
  EXPECT_EQ(column(PL_NAME), (std::vector<std::string>{"Alpha", "alpha two", "beta", "BETA", "Beta"}));
  EXPECT_EQ(env.gbl()->printer_list_sorted, 1);
}

TEST_F(SelectTest, TheDefaultIsTheComputersDefaultPrinterWhenNoIdIsSet) {
  make_list({printer("Front Desk"), printer("Label Writer"), printer("Office Laser")});
  PRINTER_STATE* s = printer_state(env.pws());
  EXPECT_EQ(select("", 0x8), 1);
  EXPECT_EQ(s->default_index, 1);
  EXPECT_EQ(env.gbl()->printer_no, 1);
  // 256 is the 0x100 bit, which the selection adds to the default printer's entry; the list was
  // made with 0.
  EXPECT_EQ(entry(PL_ATTRIBUTES, 1), "256");
  // An id that no entry holds, and no default printer here: nothing known.
  write_printers("[Label Writer]\n[Office Laser]\n");
  env.gbl()->default_printer_id = 77;
  // A stale number is planted here, so the 0 expected below shows that a failed search clears it.
  s->default_index = 3;
  select("", 0x10);
  EXPECT_EQ(s->default_index, 0);
  // The entry holding the id.
  make_list({printer("Label Writer"), {{PL_NAME, "Office Laser"}, {PL_DEVICE, "Office Laser"}, {PL_PROFILE_ID, "77"}}});
  select("", 0x10);
  EXPECT_EQ(s->default_index, 2);
}

TEST_F(SelectTest, AnEmptyListIsMadeAndNothingIsChosen) {
  write_printers("; none\n");
  std::string text = "x";
  EXPECT_EQ(select("", 0x8, &text), 0);
  ASSERT_NE(env.gbl()->printer_defs, nullptr);
  EXPECT_EQ(env.gbl()->printer_defs->owner, nullptr);
}

TEST_F(SelectTest, ShowAllRebuildsFromEveryProfileAndWarnsOnce) {
  // The profiles are stored out of name order, and one names a printer that is not installed. That
  // one stays in the list with installed 0 and loses its stored 256, while Front Desk gains 256 as
  // the default.
  store_profiles({
      {{PD_DEVICE, "Office Laser"}, {PD_DESCRIPTION, "Checks"}, {PD_STATION, "ST2"}, {PD_ATTRIBUTES, "2048"},
       {PD_PROFILE_ID, "11"}, {PD_LENGTH, "1400"}, {PD_WIDTH, "850"}, {PD_QUALITY, "4"}},
      {{PD_DEVICE, "Gone Printer"}, {PD_DESCRIPTION, "Old"}, {PD_ATTRIBUTES, "256"}},
      {{PD_DEVICE, "Front Desk"}, {PD_DESCRIPTION, "Desk"}},
  });
  std::strcpy(env.pws()->screen_name, "PRINTERS");
  make_list({printer("Front Desk")});
  // On the PRINTERS screen an X in field 7 is the Show All box. The screen name set above is
  // needed for it to count.
  field::fld_put(nullptr, 7, 1, "X");
  const uint16_t tally = env.gbl()->printer_tally;
  env.gbl()->printer_no = 1;
  select("", 0x10);
  EXPECT_EQ(column(PL_NAME), (std::vector<std::string>{"Front Desk", "Gone Printer", "Office Laser"}));
  EXPECT_EQ(column(PL_INSTALLED), (std::vector<std::string>{"1", "0", "1"}));
  EXPECT_EQ(column(PL_ATTRIBUTES), (std::vector<std::string>{"256", "0", "2048"})) << "Front Desk is the default here";
  EXPECT_EQ(column(PL_STATION), (std::vector<std::string>{"", "", "ST2"}));
  EXPECT_EQ(entry(PL_LENGTH, 3), "1400");
  EXPECT_EQ(entry(PL_QUALITY, 3), "4");
  EXPECT_EQ(entry(PL_PROFILE_ID, 3), "11");
  // One rebuild of three profiles raises the tally by 3.
  EXPECT_EQ(env.gbl()->printer_tally, tally + 3);
  EXPECT_EQ(printer_state(env.pws())->show_all, 1);
  select("", 0x10);
  const std::string warning =
      "You have checked the Show All Printers checkbox.\rYou will see ALL Varno printer definitions for all "
      "users\rand workstations. Some of these printers don't\rbelong to you, and they will fail if you "
      "attempt to\rprint to them.";
  EXPECT_EQ(testkit::message_count(warning), 1u) << "once per process";
}

TEST_F(SelectTest, AWorkerThatDoesNotAnswerReleasesTheSelectionAfterThirtySeconds) {
  std::strcpy(env.pws()->screen_name, "PRINTERS");
  make_list({printer("Front Desk")});
  printer_state(env.pws())->show_all = 1;  // the box was checked and is not now
  GBL* g = env.gbl();
  // An auto-reset event that starts unsignalled. No worker waits on it here, so the signal is
  // still there when the test looks at the end, and looking consumes it.
  g->shutdown_event = win::CreateEventA(nullptr, false, false, nullptr);
  g->printer_no = 1;
  const uint64_t before = win::GetTickCount64();
  EXPECT_EQ(select("", 0x10), 1) << "the selection goes on with the list it has";
  EXPECT_GE(win::GetTickCount64() - before, 30000u);
  // This test really waits out the thirty seconds; the upper bound allows one more for the rest of
  // the selection.
  EXPECT_LT(win::GetTickCount64() - before, 31000u);
  EXPECT_EQ(testkit::message_count("The printer list was not rebuilt."), 1u);
  EXPECT_EQ(testkit::late_calls("message")[0].args[0], "2") << "logged without a box";
  // The request stays set because nobody took it up.
  EXPECT_EQ(g->printer_list_request, 1);
  EXPECT_EQ(printer_state(env.pws())->show_all, 0);
  EXPECT_EQ(win::WaitForSingleObject(g->shutdown_event, 0), win::WAIT_OBJECT_0) << "the worker was woken";
  win::CloseHandle(g->shutdown_event);
  // Cleared so that nothing run later finds the closed handle in the shared GBL.
  g->shutdown_event = nullptr;
}

TEST_F(SelectTest, ALongListAndBadStoredValues) {
  std::vector<Entry> many;
  // Adding 1000 gives every name four digits, so text order equals number order. P1600 is added
  // first and must end up as entry 600, with P1001 as entry 1.
  for (int i = 600; i >= 1; --i) many.push_back(printer(("P" + std::to_string(1000 + i)).c_str()));
  make_list(many);
  env.gbl()->printer_list_sorted = 0;
  EXPECT_EQ(select("p1600", 0x4), 1);
  EXPECT_EQ(env.gbl()->printer_no, 600) << "sorted, the last";
  EXPECT_EQ(entry(PL_NAME, 1), "P1001");
  // Missing and non-numeric elements read as 0 or empty.
  store_profiles({{{PD_DEVICE, "Office Laser"}, {PD_ATTRIBUTES, "x1"}, {PD_LENGTH, "long"}},
                  {{PD_DESCRIPTION, "no printer"}}});
  std::strcpy(env.pws()->screen_name, "PRINTERS");
  field::fld_put(nullptr, 7, 1, "X");
  env.gbl()->printer_no = 1;
  EXPECT_EQ(select("", 0x10), 1);
  // The profile without a device gives no entry. In the other, x1 reads as attributes 0 and long
  // as no length, from which the letter length of 1100 follows.
  EXPECT_EQ(column(PL_NAME), std::vector<std::string>{"Office Laser"});
  EXPECT_EQ(entry(PL_ATTRIBUTES, 1), "0");
  PRINTER_STATE* s = printer_state(env.pws());
  EXPECT_EQ(s->paper_length, 1100) << "no size: letter";
  EXPECT_EQ(s->copies, 1);
  EXPECT_EQ(s->quality, 3);
}

TEST(ProfileId, ATakenIdIsRaisedUntilFree) {
  EXPECT_EQ(free_profile_id(500, {}), 500u);
  // 500 and 501 are taken, so the search stops at 502 and never reaches 503; 499 plays no part.
  EXPECT_EQ(free_profile_id(500, {499, 500, 501, 503}), 502u);
  EXPECT_EQ(free_profile_id(0xFFFFFFFF, {0xFFFFFFFF}), 1u) << "wraps past 0, which is no id";
}

// The pick list through the stand-in storehub.
class PickTest : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    set = standins.routine<void(void*)>("storehub", 200);
    ASSERT_NE(set, nullptr);
    set(&script);
    make_list({printer("Front Desk"), printer("Label Writer", "Labels", 0), printer("Office Laser", "Checks"),
               printer("Offsite Copier", "Far")});
  }
  void TearDown() override {
    set(nullptr);
    SelectTest::TearDown();
  }
  // Reads the last cell of a row, which is the printer's name only in the one-column list.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& r : script.rows) out.push_back(r.back());
    return out;
  }
  testkit::StandIns standins{PRINTER_STANDINS_DIR};
  void (*set)(void*) = nullptr;
  ListScript script;
};

TEST_F(PickTest, OneColumnListOfferedAndThePickApplied) {
  // With list_always set, an empty request opens the list.
  printer_state(env.pws())->list_always = 1;
  // The record id of a row is the entry's number in the printer list, so pick 3 means Office
  // Laser.
  script.pick = 3;
  std::string text;
  EXPECT_EQ(select("", 0, &text), 1);
  EXPECT_EQ(script.titles, std::vector<std::string>{"Printer Name"});
  EXPECT_EQ(script.widths, std::vector<uint16_t>{280});
  EXPECT_EQ(script.kinds, std::vector<uint32_t>{0x12});
  EXPECT_EQ(script.flags_at_open, 0x20000u);
  EXPECT_EQ(script.size_at_open, 16);
  EXPECT_EQ(names(), (std::vector<std::string>{"Front Desk", "Label Writer", "Office Laser", "Offsite Copier"}));
  EXPECT_EQ(script.ids, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(script.completed);
  EXPECT_EQ(env.gbl()->printer_no, 3);
  EXPECT_EQ(text, "Checks, Office Laser");
  // The list state and the input mode must be back at these values after a list, picked or not;
  // the tests below check the same after a list that could not open.
  EXPECT_EQ(env.pws()->list_state, 0);
  EXPECT_EQ(env.pws()->input_mode, 1);
}

TEST_F(PickTest, TheFilterOfFieldEight) {
  printer_state(env.pws())->list_always = 1;
  // A leading $ searches anywhere in the name or description, so $fF finds Office and Offsite in
  // either case. A trailing * asks for a beginning. Letters without a mark, or a mark without
  // letters, filter nothing and all four rows appear.
  const struct {
    const char* filter;
    std::vector<std::string> names;
  } cases[] = {
      {"$fF", {"Office Laser", "Offsite Copier"}},
      {"$be*", {"Label Writer"}},  // "Labels"
      {"of*", {"Office Laser", "Offsite Copier"}},
      {"OF", {"Front Desk", "Label Writer", "Office Laser", "Offsite Copier"}},
      {"$", {"Front Desk", "Label Writer", "Office Laser", "Offsite Copier"}},
      {"*", {"Front Desk", "Label Writer", "Office Laser", "Offsite Copier"}},
  };
  for (const auto& c : cases) {
    script.rows.clear();
    field::fld_put(nullptr, 8, 1, c.filter);
    select("", 0);
    EXPECT_EQ(names(), c.names) << c.filter;
  }
}

TEST_F(PickTest, AUserWhoStopsKeepsTheRowsAddedSoFar) {
  printer_state(env.pws())->list_always = 1;
  // The second row raises the stop bit and no third row is added. The selection still closes the
  // list with the completing call, which brings pick 2, and that pick is applied.
  script.stop_after = 2;
  script.pick = 2;
  EXPECT_EQ(select("", 0), 1);
  EXPECT_EQ(names(), (std::vector<std::string>{"Front Desk", "Label Writer"}));
  EXPECT_EQ(env.gbl()->printer_no, 2);
}

TEST_F(PickTest, NoPickKeepsTheScreensPrinterOrChoosesNothing) {
  printer_state(env.pws())->list_always = 1;
  runout::clear_calls();
  // The script's pick is 0, which means no row. With no printer on the screen either, nothing is
  // chosen and the run time is reset; with 4 on the screen below, 4 is kept.
  EXPECT_EQ(select("", 0), 0);
  EXPECT_EQ(env.gbl()->printer_no, 0);
  EXPECT_EQ(runout::calls(), std::vector<std::string>{"pout_reset"});
  printer_state(env.pws())->printer_no = 4;
  EXPECT_EQ(select("", 0), 1);
  EXPECT_EQ(env.gbl()->printer_no, 4);
}

TEST_F(PickTest, AListThatCouldNotOpenIsNotWaitedForAndChoosesNothing) {
  set(nullptr);  // the stand-in opens no list: nothing will answer
  printer_state(env.pws())->list_always = 1;
  EXPECT_EQ(select("", 0), 0);
  EXPECT_EQ(env.gbl()->printer_no, 0);
  EXPECT_EQ(env.pws()->list_state, 0);
  EXPECT_EQ(env.pws()->input_mode, 1);
}

TEST_F(PickTest, PickModeGivesTheTextAndChoosesNothing) {
  PRINTER_STATE* s = printer_state(env.pws());
  s->pick_mode = 1;
  // Starts at 0, so the checkmark in the first row shows that the selection worked out the default
  // itself.
  s->default_index = 0;
  script.pick = 4;
  std::string text;
  EXPECT_EQ(select("", 0, &text), 0);
  EXPECT_EQ(text, "Far, Offsite Copier");
  EXPECT_EQ(env.gbl()->printer_no, 0);
  EXPECT_EQ(script.titles, (std::vector<std::string>{"", "Printer Name", "Description", "Station ID"}));
  EXPECT_EQ(script.widths, (std::vector<uint16_t>{20, 280, 200, 100}));
  EXPECT_EQ(script.kinds, (std::vector<uint32_t>{0x22, 0x12, 0x12, 0x12}));
  ASSERT_EQ(script.rows.size(), 4u);
  EXPECT_EQ(script.rows[0], (std::vector<std::string>{"{{b=checkmark,w=.16,d=0,h=1,v=3}}", "Front Desk", "", ""}))
      << "the computer's default printer";
  EXPECT_EQ(script.rows[2], (std::vector<std::string>{"", "Office Laser", "Checks", ""}));
  EXPECT_EQ(s->busy, 0);
}

TEST_F(PickTest, UninstalledProfilesAreGreyWithShowAll) {
  printer_state(env.pws())->show_all = 1;
  std::strcpy(env.pws()->arg_text, "OURDIR");
  // Entry 3 alone is marked as not installed. Its name, description and station cells get the grey
  // markup, even the empty station, while the first cell gets a mark of its own.
  field::fld_put(env.gbl()->printer_defs, PL_INSTALLED, 3, "0");
  select("", 0);
  ASSERT_EQ(script.rows.size(), 4u);
  EXPECT_EQ(script.rows[2], (std::vector<std::string>{"{{c=ired,cn6}}O{{cn6}}/", "{{c=rgb(172,172,172)}}Office Laser",
                                                      "{{c=rgb(172,172,172)}}Checks", "{{c=rgb(172,172,172)}}"}));
}

TEST_F(PickTest, GetprinterWritesThePickIntoThePrompt) {
  script.pick = 2;
  env.pws()->field = 5;
  env.pws()->row = 1;
  // A nonzero event is planted to show that getprinter clears it. The field and row set above name
  // the prompt that receives the text.
  env.pws()->event = 9;
  printers::getprinter();
  EXPECT_EQ(screen_text(5, 1), "Labels, Label Writer");
  EXPECT_EQ(env.pws()->event, 0);
  EXPECT_EQ(env.gbl()->printer_no, 0) << "a pick only";
}

TEST_F(PickTest, PrinterDirectoryChoosesThePickedPrinterForTheRunTime) {
  script.pick = 3;
  runout::clear_calls();
  printers::PrinterDirectory();
  const auto calls = runout::calls();
  ASSERT_FALSE(calls.empty());
  // The run time is asked for the printer by its description behind P;, while its setup afterwards
  // holds the full text with description and name.
  EXPECT_EQ(calls[0], "pout_select P;Checks");
  EXPECT_EQ(env.gbl()->printer_no, 3);
  EXPECT_EQ(runout::printer_setup(env.pws()).printer, "Checks, Office Laser");
}

TEST_F(PickTest, ASecondThreadWaitsForTheLockAndANestedSelectionKeepsIt) {
  printer_state(env.pws())->list_always = 1;
  script.pick = 1;
  PWS* first = env.pws();
  // Selections that overlap need a screen each, so two more are made on the same database: one for
  // the nested call and one for the waiting thread.
  PWS* other = screen::scrn_new_pws(nullptr);
  PWS* third = screen::scrn_new_pws(nullptr);
  other->database = third->database = db;
  std::atomic<bool> waiter_done{false}, nested_done{false};
  std::thread waiter;
  // Runs inside list_open, on the selecting thread and while the outer selection holds the lock.
  // If the lock did not let its own holder in again, the nested call would hang here.
  script.on_open = [&](PWS* p) {
    // The holder selects again on another screen: it goes straight on.
    screen::scrn_select_pws(other);
    // ptr_select writes the chosen printer's text back into its argument, so it needs a writable
    // buffer with room and not a literal.
    char text[200] = "Label Writer";
    EXPECT_EQ(printers::ptr_select(text, 0x4, 0, 0), 1);
    nested_done = true;
    screen::scrn_select_pws(p);
    // Another thread must still wait.
    waiter = std::thread([&] {
      testkit::ThreadTrace trace;
      screen::scrn_select_pws(third);
      char t[200] = "Office Laser";
      printers::ptr_select(t, 0x4, 0, 0);
      waiter_done = true;
    });
  };
  script.on_complete = [&](PWS*) {
    // Gives the waiter time to finish if the lock were free. The nested selection is over by now,
    // so a waiter that is done would mean that its end had unlocked the outer one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(waiter_done.load()) << "the nested selection released the lock";
  };
  EXPECT_EQ(select("", 0), 1);
  // The waiter writes the shared printer number, so it has to end before the results are read. The
  // nested call chose 2, the outer one picks 1 and the waiter takes 3 last.
  waiter.join();
  EXPECT_TRUE(nested_done.load());
  EXPECT_TRUE(waiter_done.load());
  EXPECT_EQ(env.gbl()->printer_no, 3) << "the waiter chose last";
  for (PWS* p : {other, third}) {
    // The work record is reached through the screen's printer state, so it is freed before the
    // PWS.
    if (PRINTER_STATE* s = printer_state(p); s && s->work_record) nucleus::fremod(s->work_record);
    screen::scrn_free_pws(p, 0);
  }
  // The two freed screens must not stay current; TearDown works on the fixture's own.
  screen::scrn_select_pws(first);
}

}  // namespace
}  // namespace ptest

namespace ptest {
namespace {

// The pick list through the real storehub and its list window, answered by
// keys typed into the window once the selection has filled it.
class RealPickTest : public SelectTest {
 protected:
  void SetUp() override {
    SelectTest::SetUp();
    // With interception off, the list calls go to the real library and not to the recorder.
    // TearDown turns it on again for the other tests.
    late::set_intercept(false);
    late::reset();
    make_list({printer("Front Desk"), printer("Label Writer", "Labels", 0), printer("Office Laser", "Checks"),
               printer("Offsite Copier", "Far")});
  }
  void TearDown() override {
    // A failed assertion can leave a test before its own join. Destroying a thread that is still
    // joinable would end the process, and the typist uses this fixture's members.
    if (typist.joinable()) typist.join();
    late::reset();
    late::set_intercept(true);
    SelectTest::TearDown();
  }
  // Must be called before the selection, which holds the calling thread until the list is
  // answered. The typist waits until bit 0x4 of the list state is set and the window can be read,
  // so no key arrives while rows are still being added.
  void type_when_filled(std::vector<int> keys) {
    PWS* p = env.pws();
    typist = std::thread([this, p, keys] {
      const bool filled = testkit::wait_until([&] {
        return (std::atomic_ref<uint16_t>(p->list_state).load() & 0x4) && screen::list_view(p, &seen);
      });
      if (!filled) return;
      for (int k : keys) {
        win::inject_key(k, true);
        win::inject_key(k, false);
      }
    });
  }
  std::thread typist;
  // Filled by the typist thread just before it types; the tests read it only after joining that
  // thread.
  screen::ListView seen;
};

TEST_F(RealPickTest, GetprinterTakesTheRowTheUserPicks) {
  env.pws()->field = 5;
  env.pws()->row = 1;
  // The window starts on the first row, so two steps down reach the third, Office Laser, and
  // Return takes it.
  type_when_filled({win::VK_DOWN, win::VK_DOWN, win::VK_RETURN});
  printers::getprinter();
  typist.join();
  EXPECT_EQ(seen.titles, (std::vector<std::string>{"", "Printer Name", "Description", "Station ID"}));
  ASSERT_EQ(seen.rows.size(), 4u);
  EXPECT_EQ(seen.rows[3], (std::vector<std::string>{"", "Offsite Copier", "Far", ""}));
  EXPECT_EQ(seen.ids, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(screen_text(5, 1), "Checks, Office Laser");
  EXPECT_EQ(env.pws()->list_state, 0);
  EXPECT_FALSE(screen::list_view(env.pws(), &seen)) << "the list window is gone";
}

TEST_F(RealPickTest, EscAfterTheFillingChoosesNothing) {
  printer_state(env.pws())->list_always = 1;
  // End moves to the last row before Esc, which shows that a row merely highlighted is not taken
  // as the pick.
  type_when_filled({win::VK_END, win::VK_ESCAPE});
  EXPECT_EQ(select("", 0), 0);
  typist.join();
  EXPECT_EQ(env.gbl()->printer_no, 0);
  EXPECT_EQ(seen.titles, std::vector<std::string>{"Printer Name"});
  ASSERT_EQ(seen.rows.size(), 4u);
  EXPECT_EQ(seen.rows[1], std::vector<std::string>{"Label Writer"});
  EXPECT_EQ(env.pws()->input_mode, 1);
}

}  // namespace
}  // namespace ptest
