// The file, save and folder dialog: the filter entry offered, what the
// result receives, and the dialog's flags.
#include <cstring>
#include <fstream>
#include <string>
#include <gtest/gtest.h>
#include <nucleus/drawing.h>
#include <testkit/dialogs.h>
#include <testkit/env.h>
#include <win/dialogs.h>
#include "nucleus_exports.h"

namespace {
using namespace nucleus;
using win::DialogKind;

// The dialog keeps the filter index last used from one call to the next, so the tests depend on a
// known start. SetUp provides it and is also called in the middle of a test to forget that index.
class BrowseTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    // Two entries are enough to see the text handed over.
    const char filter[] = "Data Files (*.APL)\0*.apl\0All Files (*.*)\0*.*\0";
    // The literal's own closing null is copied too, giving the empty string that ends a filter
    // list.
    std::memcpy(env.gbl()->file_dialog_filter, filter, sizeof filter);
    // The kept settings start afresh: no filter index used yet.
    char result[kBrowseResult + 1] = {};
    char none[] = "";
    // With flags 0 no dialog appears, but the kept settings are reset.
    browse_filename(result, none, 0, nullptr);
  }
  std::string make(const std::string& name) {
    std::ofstream(dir.file(name)) << "x";
    return dir.file(name);
  }
  // Runs an open dialog with the extension; the filter index it offered.
  win::DWORD offered(const char* extension, win::DWORD pick = 0) {
    testkit::Dialogs dialogs;
    // The answer names a file that exists, as an open dialog demands; pick is the filter entry the
    // user is taken to have switched to.
    dialogs.answer_open(make("a.apl"), "", pick);
    char result[kBrowseResult + 1] = {};
    std::string path = dir.path().string();
    browse_filename(result, path.data(), 2, extension);
    auto shown = dialogs.shown();
    // 0 means that no dialog was shown, as filter entries count from 1.
    return shown.empty() ? 0 : shown[0].filter_index;
  }
  testkit::TempDir dir;
};

// The filter text has two entries, so 9, 13 and 16 follow from the extension alone, 16 being the
// one for an unknown extension. In the last calls no reset comes between: VIEW is offered 1, the
// user picks 2, and PDF then gets 2 instead of 9.
TEST_F(BrowseTest, ExtensionChoosesItsFilterEntryUnlessAnEarlierOneWasUsedLast) {
  EXPECT_EQ(offered("PDF"), 9u);
  ASSERT_NO_FATAL_FAILURE(SetUp());
  EXPECT_EQ(offered(".txt "), 13u) << "a leading dot and blanks are dropped";
  ASSERT_NO_FATAL_FAILURE(SetUp());
  EXPECT_EQ(offered("zzz"), 16u);
  ASSERT_NO_FATAL_FAILURE(SetUp());
  EXPECT_EQ(offered("APL"), 1u);
  EXPECT_EQ(offered("LIB"), 1u) << "entry 1, which the previous call used, comes first";
  EXPECT_EQ(offered("VIEW", 2), 1u);
  EXPECT_EQ(offered("PDF"), 2u) << "the entry the user picked counts as used";
}

TEST_F(BrowseTest, OpenDialogWantsAnExistingFileAndGivesItsFullPathOrName) {
  const std::string file = make("stock.apl");
  testkit::Dialogs dialogs;
  // Two answers are queued, one for each call, so that the same choice is seen first as a full
  // path and then as a bare name.
  dialogs.answer_open(file).answer_open(file);
  char result[kBrowseResult + 1] = {};
  std::string path = dir.path().string();
  browse_filename(result, path.data(), 2, "APL");
  EXPECT_EQ(std::string(result), file);
  browse_filename(result, path.data(), 2 | BROWSE_NAME_ONLY, "APL");
  EXPECT_STREQ(result, "stock.apl");
  ASSERT_EQ(dialogs.shown().size(), 2u);
  EXPECT_EQ(dialogs.shown()[0].flags, win::OFN_PATHMUSTEXIST | win::OFN_FILEMUSTEXIST);
  EXPECT_EQ(dialogs.shown()[0].directory, path);
}

TEST_F(BrowseTest, SaveDialogAcceptsANewFileName) {
  testkit::Dialogs dialogs;
  // dir.file only forms the path; the file is not created, and the name must come back all the
  // same.
  dialogs.answer_save(dir.file("report 2025.txt"));
  char result[kBrowseResult + 1] = {};
  std::string path = dir.path().string();
  browse_filename(result, path.data(), 2 | BROWSE_SAVE, "TXT");
  EXPECT_EQ(std::string(result), dir.file("report 2025.txt"));
  ASSERT_EQ(dialogs.shown(DialogKind::save_file).size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].flags, win::OFN_PATHMUSTEXIST) << "only the folder must exist";
}

// The path passed in is empty and no extension is given, so the result can only come from the
// folder chosen.
TEST_F(BrowseTest, FolderChosenArrivesAsItsFullPath) {
  testkit::TempDir folder;
  testkit::Dialogs dialogs;
  dialogs.answer_folder(folder.path().string());
  char result[kBrowseResult + 1] = {};
  char none[] = "";
  browse_filename(result, none, BROWSE_FOLDER, nullptr);
  EXPECT_EQ(std::string(result), folder.path().string());
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].flags, win::BIF_USENEWUI);
  EXPECT_EQ(win::com_depth(), 0) << "the component library was closed again";
}

TEST_F(BrowseTest, CancelledOrTooLongChoiceGivesTheProposedName) {
  // The folder name and "/x.apl" make 146 characters even before the temporary folder's path, more
  // than the result takes.
  const std::string deep = dir.file(std::string(140, 'd'));
  ASSERT_TRUE(std::filesystem::create_directory(deep));
  std::ofstream(deep + "/x.apl") << "x";
  testkit::Dialogs dialogs;
  // The first call meets the cancellation, the second the overlong path. Both must fall back to
  // the name proposed from the path passed in.
  dialogs.cancel_next(DialogKind::open_file).answer_open(deep + "/x.apl");
  char result[kBrowseResult + 1] = "old";
  // The path is split at its last backslash: C:\data becomes the dialog's folder and stock.apl the
  // proposed name.
  char path[] = "C:\\data\\stock.apl";
  browse_filename(result, path, 2, "APL");
  EXPECT_STREQ(result, "stock.apl");
  EXPECT_EQ(dialogs.shown()[0].text, "stock.apl");
  EXPECT_EQ(dialogs.shown()[0].directory, "C:\\data");
  // Overwritten so that the second call has to write the name itself.
  std::strcpy(result, "old");
  browse_filename(result, path, 2, "APL");
  EXPECT_STREQ(result, "stock.apl") << "a path longer than the result takes is not cut";
}

TEST_F(BrowseTest, FlagsZeroShowsNothingAndLeavesTheResult) {
  testkit::Dialogs dialogs;
  char result[kBrowseResult + 1] = "kept";
  char path[] = "C:\\data\\stock.apl";
  // Set beforehand to show that even a call without a dialog clears it.
  env.pws()->input_wait = 1;
  browse_filename(result, path, 0, "APL");
  EXPECT_STREQ(result, "kept");
  EXPECT_TRUE(dialogs.shown().empty());
  EXPECT_EQ(env.pws()->input_wait, 0u) << "a screen waiting for input no longer is";
}

}  // namespace
