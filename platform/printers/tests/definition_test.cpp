// The printer definition screen's handlers on a screen context of the test:
// filling, saving, deleting, the station id, the lists' neighbours, the
// clicks and the hot keys. Questions and registry values go to stand-ins.
#include <filesystem>
#include <regex>
#include <thread>
#include <testkit/dialogs.h>
#include <testkit/standin.h>
#include <zanini/printer_worker.h>
#include "dialog_standin.h"
#include "fixture.h"
#include "runout_exports.h"

namespace ptest {
namespace {

// The schema with the event file "ee". Its elastic fields are numbered in the order given here,
// user 1, before 2, after 3 and label 4, and events() reads them by those numbers, so a change of
// order must be made in both places.
constexpr const char* kWithAudit = R"(
file 2 NOTES
  elastic text
file 3 ee
  fixed time u16 2
  fixed date day 2
  fixed event_code u16 2
  fixed posting_date day 2
  elastic user
  elastic before
  elastic after
  elastic label
  relation subject
oneofakind 10 DEFAULTS
oneofakind 11 PRINTER DEFS
)";

// windows() compares whole texts, so these have to match the program's messages character for
// character.
const char kSaved[] = "Printer Settings Were Saved";
const char kUnchanged[] = "Printer Settings Did Not Change";
const char kNoSaveRight[] =
    "You can't save printer settings unless you have Administrator privilege.\rClick the \"Apply\" button "
    "to make temporary changes which will\rremain in effect until you exit Varno.";
// Follows kNoSaveRight when the defaults hold no supervisor password, since then no typed password
// could allow the save.
const char kHint[] = "\r\rSet a supervisor password in Defaults to allow non-Admin to save.";

// Office Laser with two profiles, Label Writer with one.
const std::vector<Profile> kProfiles = {
    {{PD_DEVICE, "Office Laser"}, {PD_DESCRIPTION, "Checks"}, {PD_PROFILE_ID, "111"}, {PD_ATTRIBUTES, "32"},
     {PD_PITCH, "12"}, {PD_LPI, "6"}, {PD_LENGTH, "1100"}, {PD_WIDTH, "850"}, {PD_MARGIN_TOP, "50"}},
    {{PD_DEVICE, "Office Laser"}, {PD_DESCRIPTION, "Invoices"}, {PD_PROFILE_ID, "222"}, {PD_LENGTH, "1100"},
     {PD_WIDTH, "850"}},
    {{PD_DEVICE, "Label Writer"}, {PD_DESCRIPTION, "Labels"}, {PD_PROFILE_ID, "333"}, {PD_LENGTH, "1100"},
     {PD_WIDTH, "850"}},
};

class DefinitionTest : public PrinterTest {
 protected:
  // The base class asks for the schema during its SetUp, so audit has to be decided before that.
  const char* schema() const override { return audit ? kWithAudit : kSchema; }
  void SetUp() override {
    PrinterTest::SetUp();
    std::strcpy(env.pws()->screen_name, "PRINTERS");
    standins = std::make_unique<testkit::StandIns>(DEFINITION_STANDINS_DIR);
    for (const char* lib : {"error", "ledgerkit"})
      if (auto* set = standins->routine<void(void*)>(lib, 200)) set(&dialogs);
    rights(false);
    store_profiles(kProfiles);
    // Calls recorded while setting up are dropped, so a test counts its own.
    late::clear_recorded();
  }
  void TearDown() override {
    standins.reset();
    PrinterTest::TearDown();
  }

  // The user's rights: print setup always, administrator when asked.
  void rights(bool admin) {
    // The temporary stream is closed at the end of the statement, which puts the text on disk
    // before the program reads it. Opening truncates the file, so a later call replaces the
    // earlier rights instead of adding to them.
    std::ofstream(dir.file("USERDEFS.INI"))
        << "[COMPANY]\nDATABASE=company.apl\n[RIGHTS CLERK]\nMODULES=0x1000005F\nRIGHT 0x1000005F 31=32\n"
        << (admin ? "RIGHT 0x10000000 0=0x8000\n" : "");
  }
  // The station's list as the session builds it, the screen filled for the
  // entry with the description.
  void fill(const std::string& description) {
    // The order matters: the list is rebuilt from the stored profiles, select makes the entry
    // current, and load_checks then fills the screen from the current entry.
    zanini::build_printer_list(db);
    ASSERT_EQ(select(description, 0x4), 1);
    printers::load_checks();
  }
  void press(const std::string& button) {
    // button_release finds the button's name in arg_text. An empty name stands for a click on the
    // field that the PWS has as current.
    std::strcpy(env.pws()->arg_text, button.c_str());
    printers::button_release();
  }
  void set(int16_t k, const std::string& v) { field::fld_put(nullptr, k, 1, v.c_str()); }
  std::string stored(int16_t k, uint16_t n) {
    MMD* r = record::rec_read_oneofakind(db, kPrinterDefsRecord);
    // A missing record reads as an empty string, the same as an empty element, so the checks need
    // no case of their own for it.
    if (!r) return {};
    const char* t = field::fld_get(r, k, n);
    std::string s(t, std::strcspn(t, "\xFF"));
    nucleus::fremod(r);
    return s;
  }
  size_t windows(const std::string& text) {
    size_t n = 0;
    for (const late::Call& c : late::recorded()) n += c.name == "msg_window" && !c.args.empty() && c.args[0] == text;
    return n;
  }
  uint16_t entry_of(const std::string& description) {
    // Entries count from 1 and the first empty name ends the list, which leaves 0 free to mean
    // "not found".
    for (uint16_t n = 1; !entry(PL_NAME, n).empty(); ++n)
      if (entry(PL_DESCRIPTION, n) == description) return n;
    return 0;
  }

  // One page printed on the screen's context; pdfinfo of the newest PDF of
  // the printers' folder.
  std::string print_page() {
    win::HDC dc = env.pws()->printer_dc;
    // Failures come back as text instead of stopping the test; the caller's page size pattern then
    // doesn't match.
    if (!dc) return "no context";
    win::DOCINFOA di{sizeof di, "Setup", nullptr, nullptr, 0};
    win::StartDocA(dc, &di);
    win::StartPage(dc);
    win::TextOutA(dc, 100, 100, "Page", 4);
    win::EndPage(dc);
    win::EndDoc(dc);
    // The newest file is the one with the greatest name, so this relies on the printer's file
    // names sorting in the order of printing.
    std::filesystem::path newest;
    for (const auto& f : std::filesystem::directory_iterator(dir.file("printed")))
      if (f.path().extension() == ".pdf" && (newest.empty() || f.path().filename() > newest.filename()))
        newest = f.path();
    return newest.empty() ? "no PDF" : command_output("pdfinfo '" + newest.string() + "'");
  }

  bool audit = false;
  // Declared before standins, and so destroyed after it: the libraries never outlive the object
  // they point to.
  Dialogs dialogs;
  std::unique_ptr<testkit::StandIns> standins;
};

class AuditedDefinitionTest : public DefinitionTest {
 protected:
  // Set in the constructor because SetUp already calls schema(); setting it in the test body would
  // be too late.
  AuditedDefinitionTest() { audit = true; }
  struct Event {
    uint16_t code = 0;
    std::string user, label;
    std::vector<std::string> before, after;
  };
  std::vector<Event> events() {
    std::vector<Event> out;
    const uint16_t file = record::rec_file_number(db, "ee");
    for (uint64_t id = record::rec_first_in_file(db, file); id;
         id = record::rec_next_in_file(db, id, 1)) {
      MMD* r = record::rec_read(db, id);
      if (!r) break;
      Event e;
      // The code is a binary 16-bit number, not text. It is copied byte by byte because its place
      // in the record need not be aligned.
      std::memcpy(&e.code, field::fld_get(r, -6, 2), 2);
      auto text = [&](int16_t k, uint16_t n) {
        const char* t = field::fld_get(r, k, n);
        return std::string(t, std::strcspn(t, "\xFF"));
      };
      e.user = text(1, 1);
      e.label = text(4, 1);
      // Both lists end at the first empty element. A line with an empty value still counts,
      // because it carries its caption, as in "Left margin: ".
      for (uint16_t n = 1; !text(2, n).empty(); ++n) e.before.push_back(text(2, n));
      for (uint16_t n = 1; !text(3, n).empty(); ++n) e.after.push_back(text(3, n));
      nucleus::fremod(r);
      out.push_back(e);
    }
    return out;
  }
};

TEST_F(DefinitionTest, FillingShowsTheProfile) {
  fill("Checks");
  PRINTER_STATE* s = state();
  EXPECT_EQ(screen_text(16, 1), "Office Laser");
  EXPECT_EQ(screen_text(8, 1), "Checks");
  EXPECT_EQ(screen_text(9, 1), "ST1") << "no station of its own: the computer's";
  EXPECT_EQ(screen_text(28, 1), "12");
  EXPECT_EQ(screen_text(29, 1), "6");
  EXPECT_EQ(screen_text(27, 1), "1100");
  EXPECT_EQ(screen_text(26, 1), "850");
  EXPECT_EQ(screen_text(18, 1), "25") << "the device's offset of 0 and no metrics of the profile's own";
  // The profile says nothing about this field or the three below, so the screen shows defaults.
  EXPECT_EQ(screen_text(23, 1), "1");
  EXPECT_EQ(screen_text(34, 1), "3");
  EXPECT_EQ(screen_text(35, 1), "5");
  EXPECT_EQ(screen_text(36, 1), "5");
  EXPECT_EQ(screen_text(25, 1), "");
  EXPECT_EQ(s->screen_loaded, 1);
  // The bins of the printer are the choices of field 39.
  bool bins = false;
  for (const late::Call& c : late::recorded())
    if (c.name == "storehub_choice_list") {
      bins = true;
      ASSERT_EQ(c.args.size(), 3u);
      EXPECT_EQ(c.args[1], "39");
      // The choices are divided by 0xFF, each a name with its bin number in double brackets.
      // bin_of understands the same "[[" form when the text comes back from the screen.
      EXPECT_EQ(c.args[2], "Upper Tray[[1]]\xFFLower Tray[[2]]\xFFManual Feed[[4]]");
    }
  EXPECT_TRUE(bins);
}

TEST_F(DefinitionTest, TheChecksumWeighsEachCharacterByItsFieldUpToTheFirstHighOne) {
  MMD* r = record::rec_read_oneofakind_lock(db, kPrinterDefsRecord);
  field::fld_put(r, PD_DESCRIPTION, 1, "Caf\xE9 Checks");
  // The blank after \xE9 also ends the escape; a hexadecimal digit in its place would be read as
  // part of it.
  record::rec_write_release(db, r);
  fill("Caf\xE9 Checks");
  uint32_t expected = 0;
  for (int16_t k = 8; k <= 43; ++k)
    for (char c : screen_text(k, 1)) {
      // The cast is needed because char may be signed, and 0xE9 would then be negative and pass as
      // a low character. Of the description only "Caf" counts: 8 * (67 + 97 + 102) = 2128.
      if (uint8_t(c) > 127) break;
      expected += uint32_t(k) * uint8_t(c);
    }
  EXPECT_EQ(state()->screen_checksum, expected);
  // Just the checksum stops at the high character; the field itself shows the whole text.
  EXPECT_EQ(screen_text(8, 1), "Caf\xE9 Checks");
}

TEST_F(DefinitionTest, SaveWithNothingChangedNeedsNoRight) {
  fill("Checks");
  press("SAVE");
  EXPECT_EQ(windows(kUnchanged), 1u);
  EXPECT_EQ(windows(kSaved), 0u);
  EXPECT_TRUE(dialogs.asked.empty()) << "no password asked";
  EXPECT_EQ(stored(PD_PROFILE_ID, 1), "111");
  // After a button the cursor returns to field 5, which takes the hot keys, and the button's name
  // is cleared, so it can't be acted on twice.
  EXPECT_EQ(env.pws()->field, 5);
  EXPECT_EQ(env.pws()->arg_text[0], 0);
}

// Each field the hash weighs makes a save a change; the others do not.
TEST_F(DefinitionTest, TheFieldsTheHashWeighsMakeASaveAChange) {
  // With administrator rights no password question comes up, and the outcome depends on the
  // checksum alone.
  rights(true);
  struct Case {
    int16_t field;
    bool change;
  };
  const Case cases[] = {{16, false}, {29, true}, {28, true}, {18, true}, {19, true}, {20, true}, {21, true},
                        {23, true}, {24, true}, {25, true}, {27, true}, {26, true}, {8, true},  {9, true},
                        {39, true}, {42, true}, {43, true}, {34, true}, {35, true}, {36, true}, {30, true},
                        {32, true}, {33, true}, {31, false}, {37, false}, {40, false}, {5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    fill("Checks");
    late::clear_recorded();
    // Text is appended to what the field shows, so the new value differs from the old whatever
    // that was.
    const std::string was = screen_text(c.field, 1);
    // The printer's name counts without its session suffix.
    set(c.field, c.field == 16 ? was + " (FROM HOST)" : was + "7");
    press("SAVE");
    EXPECT_EQ(windows(c.change ? kSaved : kUnchanged), 1u);
  }
}

TEST_F(DefinitionTest, SaveRefusedStoresNothing) {
  struct Case {
    std::string password, typed;
    bool saves, hint;
  };
  // An empty stored password is not matched by an empty answer: that save is refused, with the
  // hint. The third case types all but the last character, so a comparison over the typed length
  // alone would wrongly pass.
  const Case cases[] = {{"", "", false, true}, {"s3cret", "wrong", false, false}, {"s3cret", "s3cre", false, false},
                        {"s3cret", "s3cret", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password + "/" + c.typed);
    MMD* d = record::rec_read_oneofakind_lock(db, 10);
    // The supervisor password is one element of the defaults record, so each case rewrites that
    // record before the screen is filled.
    field::fld_put(d, 2, 44, c.password.c_str());
    record::rec_write_release(db, d);
    fill("Checks");
    late::clear_recorded();
    dialogs.asked.clear();
    dialogs.typed = c.typed;
    set(18, "75");
    press("SAVE");
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0], "Enter supervisor password to save changes: ********************");
    EXPECT_EQ(stored(PD_MARGIN_TOP, 1), c.saves ? "75" : "50");
    EXPECT_EQ(windows(kSaved), c.saves ? 1u : 0u);
    EXPECT_EQ(testkit::message_count(std::string(kNoSaveRight) + kHint), !c.saves && c.hint ? 1u : 0u);
    EXPECT_EQ(testkit::message_count(kNoSaveRight), !c.saves && !c.hint ? 1u : 0u);
    // The password must not turn up in the arguments of a recorded call, whether or not the save
    // went through.
    for (const late::Call& call : late::recorded())
      for (const std::string& a : call.args) EXPECT_EQ(a.find("s3cret"), std::string::npos) << call.name;
  }
}

TEST_F(DefinitionTest, SaveWithTheDefaultBoxGivesANewIdAndStoresIt) {
  rights(true);
  fill("Checks");
  set(22, "X");
  press("SAVE");
  // Choosing the default printer is not a change of the profile: the record is left alone, and the
  // registry gets its existing id.
  EXPECT_EQ(windows(kUnchanged), 1u);
  EXPECT_EQ(stored(PD_PROFILE_ID, 1), "111") << "a record left as it was keeps the id";
  EXPECT_EQ(dialogs.registry["DEFAULT PRINTER"], "111");
  fill("Checks");
  set(22, "X");
  set(21, "30");
  press("SAVE");
  EXPECT_EQ(windows(kSaved), 1u);
  const std::string id = stored(PD_PROFILE_ID, 1);
  // With the box marked and a margin changed, the profile gets a new id. The record, the registry
  // and the global number have to agree on it, or the default would point to a profile that no
  // longer exists.
  EXPECT_NE(id, "111");
  EXPECT_NE(text_number(id), 0);
  EXPECT_EQ(dialogs.registry["DEFAULT PRINTER"], id);
  EXPECT_EQ(env.gbl()->default_printer_id, uint32_t(text_number(id)));
  EXPECT_EQ(stored(PD_PROFILE_ID, 2), "222");
}

TEST_F(DefinitionTest, SaveRemovesTheUsersAssignmentHereAndThoseOfProfilesGone) {
  // Three parallel columns make four assignments. The first goes because it is this user's on this
  // station, and the third because no profile has the id 999. OTHER keeps the place on ST1, and
  // CLERK keeps 333 on ST2.
  const char* users[] = {"CLERK", "OTHER", "CLERK", "CLERK"};
  const char* ids[] = {"111", "222", "999", "333"};
  const char* stations[] = {"ST1", "ST1", "ST2", "ST2"};
  for (uint16_t i = 0; i < 4; ++i) {
    store_field(PD_ASSIGN_USER, uint16_t(i + 1), users[i]);
    store_field(PD_ASSIGN_PROFILE, uint16_t(i + 1), ids[i]);
    store_field(PD_ASSIGN_STATION, uint16_t(i + 1), stations[i]);
  }
  fill("Checks");
  press("SAVE");
  // The assignments are tidied even though the profile itself did not change.
  EXPECT_EQ(windows(kUnchanged), 1u);
  EXPECT_EQ(stored(PD_ASSIGN_USER, 1), "OTHER");
  EXPECT_EQ(stored(PD_ASSIGN_PROFILE, 1), "222");
  // The remaining assignments close up, so the former fourth is now second in all three columns.
  EXPECT_EQ(stored(PD_ASSIGN_USER, 2), "CLERK");
  EXPECT_EQ(stored(PD_ASSIGN_PROFILE, 2), "333");
  EXPECT_EQ(stored(PD_ASSIGN_STATION, 2), "ST2");
  EXPECT_EQ(stored(PD_ASSIGN_USER, 3), "");
}

TEST_F(AuditedDefinitionTest, SavingAChangedProfileAndDeletingOneAreAudited) {
  rights(true);
  fill("Checks");
  set(20, "40");
  press("SAVE");
  std::vector<Event> e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, 1);
  EXPECT_EQ(e[0].user, "CLERK");
  EXPECT_EQ(e[0].label, "PRINTER");
  // An event lists 19 captioned values in a fixed order, before and after alike, so the same index
  // can be compared in both.
  ASSERT_EQ(e[0].before.size(), 19u);
  EXPECT_EQ(e[0].before[0], "Printer description: Checks");
  EXPECT_EQ(e[0].before[1], "Windows printer name: Office Laser");
  EXPECT_EQ(e[0].before[5], "Top margin: 50");
  EXPECT_EQ(e[0].before[7], "Left margin: ");
  EXPECT_EQ(e[0].before[12], "Pitch: 12");
  EXPECT_EQ(e[0].before[18], "Font weight: ");
  ASSERT_EQ(e[0].after.size(), 19u);
  EXPECT_EQ(e[0].after[7], "Left margin: 40");
  // The font weight was empty in the stored profile and the test didn't touch it. The save writes
  // the default the screen was showing, so it appears as a change too.
  EXPECT_EQ(e[0].after[18], "Font weight: 5");

  dialogs.yes = true;
  fill("Invoices");
  press("DELETE");
  e = events();
  ASSERT_EQ(e.size(), 2u);
  // Which event comes first in the file is not assumed; the code 2 picks out the deletion.
  const Event& deleted = e[0].code == 2 ? e[0] : e[1];
  EXPECT_EQ(deleted.code, 2);
  ASSERT_EQ(deleted.before.size(), 19u);
  EXPECT_EQ(deleted.before[0], "Printer description: Invoices");
  EXPECT_TRUE(deleted.after.empty());
}

TEST_F(DefinitionTest, WithoutTheEventFileNothingIsAudited) {
  rights(true);
  fill("Checks");
  set(20, "40");
  press("SAVE");
  // A missing event file does not hold up the save.
  EXPECT_EQ(stored(PD_MARGIN_LEFT, 1), "40");
  EXPECT_EQ(record::rec_file_number(db, "ee"), 0);
}

TEST_F(DefinitionTest, DeletingTheOnlyProfileLeavesAPlainPrinter) {
  rights(true);
  dialogs.yes = true;
  fill("Labels");
  press("DELETE");
  EXPECT_EQ(dialogs.asked, std::vector<std::string>{"Delete this printer description"});
  EXPECT_EQ(windows("Printer Definition Deleted"), 1u);
  // The removed profile was the last of three, so its place is now empty and the second is
  // untouched.
  EXPECT_EQ(stored(PD_DESCRIPTION, 3), "");
  EXPECT_EQ(stored(PD_PROFILE_ID, 2), "222");
  uint16_t n = 0;
  for (uint16_t i = 1; !entry(PL_NAME, i).empty(); ++i)
    if (entry(PL_DEVICE, i) == "Label Writer") n = i;
  ASSERT_NE(n, 0);
  // The printer is still installed, so its entry stays but falls back to a bare one with default
  // pitch, line spacing and quality.
  EXPECT_EQ(entry(PL_DESCRIPTION, n), "");
  EXPECT_EQ(entry(PL_PITCH, n), "10");
  EXPECT_EQ(entry(PL_LPI, n), "6");
  EXPECT_EQ(entry(PL_QUALITY, n), "3");
  EXPECT_EQ(state()->reset_done, 1) << "the screen is on a new profile";
}

TEST_F(DefinitionTest, DeletingOneOfTwoProfilesRemovesItsEntry) {
  rights(true);
  dialogs.yes = true;
  fill("Invoices");
  const size_t before = column(PL_NAME).size();
  press("DELETE");
  // Office Laser still has the Checks profile, so no plain entry has to take the place of the one
  // removed, and the list gets shorter by one.
  EXPECT_EQ(column(PL_NAME).size(), before - 1);
  EXPECT_EQ(entry_of("Invoices"), 0);
  EXPECT_NE(entry_of("Checks"), 0);
  EXPECT_EQ(stored(PD_DESCRIPTION, 1), "Checks");
  // Labels moved up from the third place to the second.
  EXPECT_EQ(stored(PD_DESCRIPTION, 2), "Labels");
}

TEST_F(DefinitionTest, DeleteRefusals) {
  fill("Invoices");
  press("DELETE");
  EXPECT_EQ(testkit::message_count("You must be a SYSOP to delete."), 1u);
  EXPECT_EQ(stored(PD_DESCRIPTION, 2), "Invoices");
  rights(true);
  fill("Invoices");
  dialogs.yes = false;
  press("DELETE");
  EXPECT_EQ(stored(PD_DESCRIPTION, 2), "Invoices") << "declined";
  // A printer without a profile.
  fill("");
  set(16, "Front Desk");
  PRINTER_STATE* s = state();
  // The state is made to name a printer with no description, which is how one without a profile of
  // its own looks to the delete.
  std::strcpy(s->printer_name, "Front Desk");
  s->description[0] = 0;
  press("DELETE");
  EXPECT_EQ(testkit::message_count("This is a windows printer, not a Varno\rprinter profile. It can't be deleted."), 1u);
}

TEST_F(DefinitionTest, HidingAPrinterTakesItOffTheRebuiltListAndBack) {
  rights(true);
  std::atomic<bool> stop{false};
  GBL* g = env.gbl();
  // An auto-reset event: each signal wakes one wait and then clears itself, so the worker doesn't
  // spin.
  g->shutdown_event = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
  std::thread worker([&] {
    while (!stop) {
      win::WaitForSingleObject(g->shutdown_event, win::INFINITE);
      // The exchange reads and clears the request in one step. A wake-up without a request, such
      // as the final one, goes back to the loop's test of stop.
      if (!std::atomic_ref<int16_t>(g->printer_list_request).exchange(0)) continue;
      zanini::build_printer_list(db);
      // Set after the list is built, so whoever sees the 1 finds the new list in place.
      std::atomic_ref<int16_t>(g->printer_list_done).store(1);
    }
  });
  auto listed = [&](const std::string& device) {
    for (const std::string& d : column(PL_DEVICE))
      if (d == device) return true;
    return false;
  };
  fill("Labels");
  set(17, "X");
  press("SAVE");
  // Bars enclose the name on both sides, so it can be told from a longer name that contains it.
  EXPECT_EQ(dialogs.registry["HIDE PRINTERS"], "|Label Writer|");
  EXPECT_FALSE(listed("Label Writer"));
  EXPECT_EQ(screen_text(17, 1), "") << "the box is emptied after the save";
  fill("Checks");
  set(16, "Label Writer");
  // A hidden printer can't be selected from the list, so the test fills the screen for another one
  // and puts the hidden name into both the field and the state. Saving with the box empty then
  // takes it off the hidden names.
  std::strcpy(state()->printer_name, "Label Writer");
  press("SAVE");
  EXPECT_EQ(dialogs.registry["HIDE PRINTERS"], "");
  EXPECT_TRUE(listed("Label Writer"));
  // The flag goes up before the signal: the worker, woken by it, finds stop set and leaves instead
  // of waiting again without end. The handle is closed after the join, because the worker may
  // still be waiting on it.
  stop = true;
  win::SetEvent(g->shutdown_event);
  worker.join();
  win::CloseHandle(g->shutdown_event);
  g->shutdown_event = nullptr;
}

TEST_F(DefinitionTest, SettingTheStationId) {
  fill("Checks");
  press("SETSTATION");
  EXPECT_EQ(testkit::message_count("You can't set or change Workstation ID unless you have SYSOP privilege."), 1u);
  // The right is checked before the question, so a user without it isn't asked at all.
  EXPECT_TRUE(dialogs.asked.empty());
  rights(true);
  dialogs.yes = true;
  set(9, "ST9");
  press("SETSTATION");
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0], "Current ID is {ST1}. Set the ID of this computer to {ST9}");
  EXPECT_EQ(dialogs.registry["STATION ID"], "ST9");
  EXPECT_STREQ(env.gbl()->station_id, "ST9");
  set(9, "");
  press("SETSTATION");
  EXPECT_EQ(dialogs.asked.back(), "Current ID is {ST9}. Set the ID of this computer to {blank}");
  // Counted before the value is read, because operator[] would create a missing key. A blank id is
  // stored as an empty value; the key is not removed.
  EXPECT_EQ(dialogs.registry.count("STATION ID"), 1u);
  EXPECT_EQ(dialogs.registry["STATION ID"], "");
  EXPECT_STREQ(env.gbl()->station_id, "");
  dialogs.yes = false;
  set(9, "ST5");
  press("SETSTATION");
  EXPECT_STREQ(env.gbl()->station_id, "") << "answered no";
}

TEST_F(DefinitionTest, NextAndPrevStayInBounds) {
  fill("Checks");
  const uint16_t count = uint16_t(column(PL_NAME).size());
  PRINTER_STATE* s = state();
  // Two presses more than there are entries push against the end of the list. The number kept by
  // the screen and the global one must both stop there and stay equal.
  for (int i = 0; i < count + 2; ++i) press("NEXT");
  EXPECT_EQ(s->printer_no, count);
  EXPECT_EQ(env.gbl()->printer_no, count);
  EXPECT_EQ(screen_text(16, 1), entry(PL_DEVICE, count));
  for (int i = 0; i < count + 2; ++i) press("PREV");
  EXPECT_EQ(s->printer_no, 1);
  EXPECT_EQ(env.gbl()->printer_no, 1);
  EXPECT_EQ(screen_text(16, 1), entry(PL_DEVICE, 1));
}

TEST_F(DefinitionTest, TemporaryWritesTheScreenIntoTheEntryOrANewOneAfterReset) {
  fill("Checks");
  const uint16_t n = state()->printer_no;
  const size_t count = column(PL_NAME).size();
  set(20, "60");
  set(25, "X");
  press("TEMPORARY");
  EXPECT_EQ(entry(PL_MARGIN_LEFT, n), "60");
  // The landscape box is not stored as a field of its own but as a bit of the entry's attributes.
  EXPECT_TRUE(text_number(entry(PL_ATTRIBUTES, n)) & ATTR_LANDSCAPE);
  EXPECT_EQ(state()->screen_loaded, 0) << "closed";
  EXPECT_TRUE(state()->device_bits & DEV_LANDSCAPE);
  fill("Checks");
  press("RESET");
  EXPECT_EQ(windows("Printer Def Reset"), 1u);
  set(8, "Draft");
  press("TEMPORARY");
  // After a reset the screen stands for a new profile, so the same button adds an entry instead of
  // overwriting the current one.
  EXPECT_EQ(column(PL_NAME).size(), count + 1);
  EXPECT_NE(entry_of("Draft"), 0);
}

TEST_F(DefinitionTest, TheAppliedSettingsReachTheNextPrintedPage) {
  fill("Checks");
  EXPECT_TRUE(std::regex_search(print_page(), std::regex(R"(Page size:\s+612 x 792 pts)")));
  fill("Checks");
  set(25, "X");
  set(26, "850");
  set(27, "1400");
  press("TEMPORARY");
  const std::string info = print_page();
  // 1400 and 850 hundredths of an inch are 1008 and 612 points, and the landscape box puts the
  // longer side across.
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+1008 x 612 pts)"))) << info;
}

TEST_F(DefinitionTest, TheDriversDialogResetsTheContext) {
  fill("Checks");
  testkit::Dialogs scripted;
  // The scripted answer takes the place of a user in the driver's own dialog. The page printed
  // afterwards is 792 x 612 points, letter turned, so the answer reached the context.
  scripted.answer_printer_properties(2, 0, 0, "Office Laser");
  press("OTHER");
  EXPECT_EQ(scripted.shown().size(), 1u);
  const std::string info = print_page();
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+792 x 612 pts)"))) << info;
}

TEST_F(DefinitionTest, PitchAndLinesCycleOnClicks) {
  fill("Checks");
  PRINTER_STATE* s = state();
  s->toggle_allowed = 1;
  env.pws()->event = 0;
  struct Case {
    int16_t field;
    const char* from;
    const char* to;
  };
  // Each click moves to the next value and the last returns to the first: 10, 12, 15, 17 for the
  // pitch and 6, 8, 10 for the lines. A value outside the cycle, such as 11 or 7, starts over at
  // the first.
  const Case cases[] = {{28, "10", "12"}, {28, "12", "15"}, {28, "15", "17"}, {28, "17", "10"}, {28, "11", "10"},
                        {29, "6", "8"},   {29, "8", "10"},  {29, "10", "6"},  {29, "7", "6"}};
  for (const Case& c : cases) {
    set(c.field, c.from);
    env.pws()->field = uint16_t(c.field);
    press("");
    EXPECT_EQ(screen_text(c.field, 1), c.to) << c.field << " from " << c.from;
  }
  s->toggle_allowed = 0;
  set(28, "10");
  env.pws()->field = 28;
  env.pws()->event = 1;
  press("");
  EXPECT_EQ(screen_text(28, 1), "10") << "a plain press without the toggle does nothing";
}

TEST_F(DefinitionTest, BoxClicksSetAndClearTheirBits) {
  fill("Checks");
  PRINTER_STATE* s = state();
  set(25, "X");
  env.pws()->field = 25;
  press("");
  // The mark is already in the field when the click is handled; the handler brings the attribute
  // bit into line with it.
  EXPECT_TRUE(s->attributes & ATTR_LANDSCAPE);
  set(24, "X");
  env.pws()->field = 24;
  press("");
  // Fields 24 and 25 exclude each other: marking one empties the other and clears its bit.
  EXPECT_EQ(screen_text(25, 1), "");
  EXPECT_FALSE(s->attributes & ATTR_LANDSCAPE);
  EXPECT_TRUE(s->attributes & 0x8);
  set(24, "");
  env.pws()->field = 24;
  press("");
  EXPECT_FALSE(s->attributes & 0x8);
  EXPECT_EQ(env.pws()->field, 5) << "the hot-key field takes the keys again";
  set(37, "X");
  env.pws()->field = 37;
  press("");
  EXPECT_TRUE(s->attributes & 0x4000);
}

TEST_F(DefinitionTest, HotKeys) {
  fill("Checks");
  PRINTER_STATE* s = state();
  s->selected_control = 0;
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    set(5, "p");
    printers::paint_button_down();
    seen.push_back(s->selected_control);
    EXPECT_EQ(env.pws()->field, 5);
  }
  // A key shared by two controls moves between them on repeated presses, and a small letter works
  // like a capital.
  EXPECT_EQ(seen, (std::vector<int>{11, 24, 11}));
  set(5, "N");
  printers::paint_button_down();
  EXPECT_EQ(s->selected_control, 11);
  EXPECT_EQ(screen_text(5, 1), "");
  set(5, "L");
  printers::paint_button_down();
  EXPECT_EQ(s->selected_control, 29);
  // For an entry field the cursor moves along with the selection, unlike with the buttons above,
  // where it stays in field 5.
  EXPECT_EQ(env.pws()->field, 29);
  set(5, "7");
  printers::paint_button_down();
  // A digit typed in the hot-key field is passed on to the selected field and replaces what was
  // there, and editing goes on in that field.
  EXPECT_EQ(screen_text(29, 1), "7");
  EXPECT_EQ(env.pws()->edit_state, 2);
  EXPECT_EQ(env.pws()->field, 29);
  // A blank presses the selected box and keeps the selection.
  set(5, "B");
  printers::paint_button_down();
  set(30, "");
  set(5, " ");
  printers::paint_button_down();
  EXPECT_EQ(screen_text(30, 1), "X");
  EXPECT_TRUE(s->attributes & 0x1);
  // Keeping the selection lets the next blank act on the same box again.
  EXPECT_EQ(s->selected_control, 30);
  // set_x on a named control presses its button.
  s->selected_control = 49;
  // Control 49 is the reset button, as the message shows. Unlike a box, a pressed button gives up
  // the selection.
  printers::set_x();
  EXPECT_EQ(windows("Printer Def Reset"), 1u);
  EXPECT_EQ(s->selected_control, 0);
}

}  // namespace
}  // namespace ptest
