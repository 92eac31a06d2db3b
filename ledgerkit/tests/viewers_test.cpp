// Viewers, the PDF reader and the editor, read back from the launch log of
// outside programs. A program is "running" once it was started (host/win
// lists logged outside programs among the processes).
#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <ledgerkit/ledgerkit.h>
#include <store/buffer.h>
#include <testkit/dialogs.h>
#include <testkit/env.h>
#include <testkit/module.h>
#include <win/process.h>
#include <win/registry.h>
#include <win/system.h>
#include "field_exports.h"

namespace {
using Words = std::vector<std::string>;

// The tests put a text into a field, call the viewer, reader or editor functions and read from the
// launch log which program was started with which arguments. run_program() makes a program
// available, but it also adds a log entry, so starts() is told how many entries to skip. Program
// paths can come from the settings file, the registry, running programs or a file association, and
// the tests check which source is used and what is stored afterwards. Registry and data directory
// are temporary ones set up by the fixture.
constexpr const char* kFirefox = R"(C:\Program Files\Mozilla Firefox\FIREFOX.EXE)";
constexpr const char* kChrome = R"(C:\Program Files\Google\Chrome\Application\chrome.exe)";
constexpr const char* kReader = R"(C:\Program Files\Adobe\Reader\AcroRd32.exe)";
constexpr const char* kNotepad = R"(c:\windows\system32\notepad.exe)";
constexpr const char* kNoBrowser =
    "In order to open a web page or internet link, an internet browser (Firefox, Chrome, Edge, IE, Opera) must "
    "be installed on this computer, but Varno can't find one. Open one of the browsers listed, then click on "
    "this link again.";
constexpr const char* kNoReader =
    "In order to open a PDF document, Varno must find a PDF reader.\rOpen a PDF reader program, then try this "
    "again.";

// Makes a program "running", as if the user had opened it.
void run_program(const char* path) {
  // CreateProcessA takes a writable command line, so an empty string's own buffer is passed
  // instead of a literal.
  std::string line;
  win::PROCESS_INFORMATION pi{};
  ASSERT_TRUE(win::CreateProcessA(path, line.data(), nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi));
  win::CloseHandle(pi.hProcess);
  win::CloseHandle(pi.hThread);
}

// A missing value and an empty one both come back as an empty string; present tells them apart.
std::string registry_value(const char* name, bool* present = nullptr) {
  win::HKEY key = nullptr;
  if (present) *present = false;
  if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, "SOFTWARE\\BRENLOWE\\VARNO", 0, win::KEY_READ, &key) != 0) return {};
  char value[300] = {};
  // One byte less than the buffer is offered, so the last zero stays and the text is ended even if
  // the stored value has no zero.
  win::DWORD type = 0, size = sizeof value - 1;
  const bool ok = win::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<win::BYTE*>(value), &size) == 0;
  win::RegCloseKey(key);
  if (present) *present = ok;
  return value;
}

// The user id DEMO has to match the [USER DEMO] section that settings() writes. The current
// record, field 3 and row 0 are set up here because open_field() passes a null record and so
// relies on them.
class ViewersTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", registry.path().c_str());
    win::clear_launch_log();
    GBL* g = env.gbl();
    std::strcpy(g->data_dir, data.path().c_str());
    std::strcpy(g->user_id, "DEMO");
    env.pws()->data_record = record;
    env.pws()->field = 3;
    env.pws()->row = 0;
  }
  void TearDown() override {
    // The shared state lets go of the record here, before the fixture's members are destroyed.
    env.pws()->data_record = nullptr;
    win::clear_launch_log();
    win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", nullptr);
  }

  // The file is written anew, so a second call replaces the earlier settings.
  void settings(const std::string& lines) {
    std::ofstream(data.file("USERDEFS.INI")) << "[USER DEMO]\n" << lines;
  }
  // The handler on a field holding `text`, as the "!" key calls it.
  void open_field(const std::string& text) {
    ASSERT_EQ(field::fld_put(nullptr, 3, 0, text.c_str()), 1);
    env.pws()->event = 33;
    ledgerkit::OpenFileInViewer();
  }
  std::string file(const std::string& name) {
    std::ofstream(data.file(name)) << "x";
    return data.file(name);
  }
  // The starts since the programs were made running.
  std::vector<win::Launch> starts(size_t skip) {
    auto log = win::launch_log();
    // The skip is limited to the size of the log, so a log shorter than expected gives an empty
    // list and not a bad iterator.
    return {log.begin() + static_cast<long>(std::min(skip, log.size())), log.end()};
  }

  testkit::TempDir registry, data;
  testkit::Module record{store::buffer_new(5, 0)};
};

TEST_F(ViewersTest, SecureWebAddressInAnyCaseStartsTheBrowserWithTheAddressInQuotes) {
  run_program(kFirefox);
  open_field("HtTpS://example.com/a b?x=1");
  // The one entry skipped is the browser's own start by run_program().
  auto s = starts(1);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].program, kFirefox);
  EXPECT_EQ(s[0].argv, (Words{kFirefox, "HtTpS://example.com/a b?x=1"})) << "one argument, blank and all";
  EXPECT_STREQ(env.gbl()->viewer_paths[4], kFirefox);
  EXPECT_EQ(registry_value("WEB BROWSER PATH"), kFirefox) << "a program found running is kept";
}

TEST_F(ViewersTest, PdfNameWithThePdfFolderSetStartsTheReaderOnThatFoldersFile) {
  testkit::TempDir docs;
  std::ofstream(docs.file("spec sheet.PDF")) << "%PDF";
  // Entry 5 of viewer_paths holds the folder for PDF files, not a program; the bare name in the
  // field is looked up there.
  std::strcpy(env.gbl()->viewer_paths[5], docs.path().c_str());
  run_program(kReader);
  open_field("spec sheet.PDF");
  auto s = starts(1);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].argv, (Words{kReader, docs.file("spec sheet.PDF")}));
}

TEST_F(ViewersTest, TextsOfNoViewerKindAreIgnored) {
  // A browser is running, so an empty log below means that the text was turned down, not that no
  // program was found.
  run_program(kFirefox);
  for (const char* text : {"notes.txt", "", "readme"}) {
    SCOPED_TRACE(text);
    open_field(text);
  }
  EXPECT_EQ(starts(1).size(), 0u);
  EXPECT_TRUE(testkit::late_calls("message").empty());
}

TEST_F(ViewersTest, MissingFileGivesTheMessageOfItsKind) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {{"gone.pdf", "PDF file not found"},
               {"gone.xlsx", "Excel file not found"},
               {"gone.doc", "DOC file not found"},
               {"gone.png", "Image file not found"},
               {"say \"hi\".pdf", "PDF file not found"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Earlier messages are dropped for each case, so exactly one call must remain.
    late::clear_recorded();
    open_field(c.text);
    auto calls = testkit::late_calls("message");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (Words{"68", c.message}));
  }
  EXPECT_TRUE(win::launch_log().empty());
}

TEST_F(ViewersTest, AddressHoldingADoubleQuoteIsNeverStarted) {
  run_program(kFirefox);
  // The address goes to the browser as one quoted argument. A quote inside it would end that
  // argument early and turn --new-window into an option, so the text is dropped, without a
  // message.
  open_field(R"(http://x.com/" --new-window "http://y.com)");
  EXPECT_EQ(starts(1).size(), 0u);
  EXPECT_TRUE(testkit::late_calls("message").empty());
}

TEST_F(ViewersTest, ProgramThatNoLongerStartsIsForgottenAndAnotherIsLookedFor) {
  run_program(kFirefox);
  run_program(kChrome);
  open_field("https://example.com");
  ASSERT_EQ(starts(2).size(), 1u);
  EXPECT_EQ(starts(2)[0].program, kFirefox);

  // The path kept from the first opening now fails to start. The other running browser takes its
  // place in viewer_paths and in the registry, and the user sees no message. Three entries are
  // skipped below: the two programs made running and the first opening.
  win::remove_program(kFirefox);
  open_field("https://example.com/next");
  auto s = starts(3);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].program, kChrome);
  EXPECT_STREQ(env.gbl()->viewer_paths[4], kChrome);
  EXPECT_EQ(registry_value("WEB BROWSER PATH"), kChrome);
  EXPECT_TRUE(testkit::late_calls("message").empty());
}

TEST_F(ViewersTest, NoBrowserGivesItsMessageOnceAndLooksOnceMore) {
  open_field("http://example.com");
  EXPECT_EQ(testkit::message_count(kNoBrowser), 1u);
  EXPECT_TRUE(win::launch_log().empty());
  EXPECT_STREQ(env.gbl()->viewer_paths[4], "");
}

TEST_F(ViewersTest, ViewersComeFromSettingsRegistryRunningProgramsAndTheFileAssociation) {
  // Each viewer gets a different source: Excel the settings, Word the registry, photos a running
  // program and the PDF reader the file association set below. No browser is provided, so entry 4
  // stays empty.
  settings("EXCEL PATH=D:\\Office Suite\\Excel\\EXCEL.EXE\n");
  ASSERT_EQ(ledgerkit::put_reg_value("WINWORD PATH", "D:\\Office\\WINWORD.EXE"), 1);
  run_program(R"(C:\Program Files\LibreOffice\program\soffice.exe)");
  win::HKEY cls = nullptr;
  ASSERT_EQ(win::RegCreateKeyExA(win::HKEY_CLASSES_ROOT, "acrobat\\shell\\open\\command", 0, nullptr, 0,
                                 win::KEY_ALL_ACCESS, nullptr, &cls, nullptr),
            0);
  const char command[] = R"("C:\Adobe\Reader\AcroRd32.exe" /u "%1")";
  // sizeof counts the ending zero, which a REG_SZ value should include.
  ASSERT_EQ(win::RegSetValueExA(cls, nullptr, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(command),
                                sizeof command),
            0);
  win::RegCloseKey(cls);

  ledgerkit::OpenViewers();
  GBL* g = env.gbl();
  // Only the quoted program is taken from the association; /u and "%1" are left out.
  EXPECT_STREQ(g->viewer_paths[0], R"(C:\Adobe\Reader\AcroRd32.exe)");
  EXPECT_STREQ(g->viewer_paths[1], R"(D:\Office\WINWORD.EXE)");
  EXPECT_STREQ(g->viewer_paths[2], R"(D:\Office Suite\Excel\EXCEL.EXE)");
  // The running soffice.exe only shows the folder; the path kept for pictures is SDRAW.EXE in that
  // folder.
  EXPECT_STREQ(g->viewer_paths[3], R"(C:\Program Files\LibreOffice\program\SDRAW.EXE)");
  EXPECT_STREQ(g->viewer_paths[4], "");
  EXPECT_EQ(registry_value("ACROBAT PATH"), R"(C:\Adobe\Reader\AcroRd32.exe)");
  EXPECT_EQ(registry_value("PHOTOS PATH"), R"(C:\Program Files\LibreOffice\program\SDRAW.EXE)");
  bool present = true;
  registry_value("EXCEL PATH", &present);
  EXPECT_FALSE(present) << "a setting is not copied to the registry";
}

TEST_F(ViewersTest, EditorWithAnEmptySettingIsTheDefaultOneOnTheDataDirectorysFile) {
  // No settings file exists yet, so the default editor is used. The bare name is placed in the
  // data directory, while the full path of the second call is passed on as it is.
  EXPECT_EQ(ledgerkit::DoEditor("VARNO ERROR.LOG"), 1);
  settings("EDITOR=C:\\Tools\\Text Edit\\te.exe\n");
  EXPECT_EQ(ledgerkit::DoEditor(R"(D:\logs\run.txt)"), 1);
  auto log = win::launch_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].argv, (Words{kNotepad, data.file("VARNO ERROR.LOG")}));
  EXPECT_EQ(log[1].argv, (Words{R"(C:\Tools\Text Edit\te.exe)", R"(D:\logs\run.txt)"}));
}

TEST_F(ViewersTest, PdfWithoutAReaderGivesItsMessageAndStoresAnEmptyReaderPath) {
  // An empty registry value names no reader. It must still be there, and still be empty, after the
  // failed opening.
  ASSERT_EQ(ledgerkit::put_reg_value("ACROBAT PATH", ""), 1);
  EXPECT_EQ(ledgerkit::OpenPDF("manual.pdf"), 0);
  EXPECT_EQ(testkit::message_count(kNoReader), 1u);
  bool present = false;
  EXPECT_EQ(registry_value("ACROBAT PATH", &present), "");
  EXPECT_TRUE(present);
  EXPECT_TRUE(win::launch_log().empty());
}

TEST_F(ViewersTest, PdfReaderFoundRunningOpensTheProgramFoldersFile) {
  constexpr const char* kFoxit = R"(C:\Program Files\Foxit Software\Foxit Reader.exe)";
  run_program(kFoxit);
  // The bare name from arg_text is joined to this directory, which already ends in a backslash.
  std::strcpy(env.gbl()->program_dir, R"(C:\ZANTOR\)");
  std::strcpy(env.pws()->arg_text, "manual.pdf");
  ledgerkit::open_pdf_pmt();
  auto s = starts(1);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].argv, (Words{kFoxit, R"(C:\ZANTOR\manual.pdf)"}));
  EXPECT_EQ(registry_value("ACROBAT PATH"), kFoxit);
}

TEST_F(ViewersTest, LookUpKeyPutsTheFilePickedInTheDialogIntoTheField) {
  const std::string photo = file("barn.jpg");
  testkit::Dialogs dialogs;
  // The answer has to be ready before the call, because the dialog is opened and answered inside
  // it.
  dialogs.answer_open(photo);
  env.pws()->event = 13;
  env.pws()->command = 42;
  ledgerkit::OpenFileInViewer();
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].filter_index, 15u) << "the viewer files";
  EXPECT_STREQ(field::fld_get(nullptr, 3, 0), photo.c_str());
}

}  // namespace
