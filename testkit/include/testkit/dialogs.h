// Scripted answers for the dialogs a test expects, and the guard that fails
// a test on any dialog it did not expect.
//
// The guard is in force in every test of a program linked with testkit (it
// is installed before each test starts, with the script and the dialog log
// emptied): a dialog that no answer was scripted for, or that does not match
// the next answer, fails the test with its kind, caption and text, and gets
// the answer of a user closing it (see <win/dialogs.h>).
//
//   testkit::Dialogs dialogs;
//   dialogs.answer_message(win::IDYES, "write a thread trace")
//          .answer_open(dir.file("stock.apl"))
//          .cancel_next(win::DialogKind::folder);
//   ... the code under test ...
//   EXPECT_EQ(dialogs.shown()[0].caption, "Varno Thread Trace");
#pragma once
#include <string>
#include <vector>
#include <win/dialogs.h>

namespace testkit {

class Dialogs {
 public:
  Dialogs();   // empties the dialog log
  ~Dialogs();  // every answer not taken fails the test; the script is emptied
  Dialogs(const Dialogs&) = delete;
  Dialogs& operator=(const Dialogs&) = delete;

  // Answers for the next dialogs, in the order they will be shown. A pattern
  // must be part of the dialog's caption or text (see win::DialogShown).
  Dialogs& answer_message(int button, const std::string& pattern = "");
  // A path without a folder is taken in the folder the dialog starts in; a
  // filter index of 0 keeps the filter offered.
  Dialogs& answer_open(const std::string& path, const std::string& pattern = "",
                       win::DWORD filter_index = 0);
  Dialogs& answer_save(const std::string& path, const std::string& pattern = "",
                       win::DWORD filter_index = 0);
  Dialogs& answer_folder(const std::string& path, const std::string& pattern = "");
  Dialogs& answer_dialog(win::INT_PTR result, const std::string& pattern = "");
  // "Printer properties": the settings the user chooses, 0 keeping one.
  Dialogs& answer_printer_properties(short orientation, short paper, short copies,
                                     const std::string& pattern = "");
  // The user closes the next dialog: Cancel (OK for a lone OK button), no
  // file, no folder, IDCANCEL.
  Dialogs& cancel_next(win::DialogKind kind, const std::string& pattern = "");

  // The dialogs shown since this object began (all, or those of one kind).
  std::vector<win::DialogShown> shown() const;
  std::vector<win::DialogShown> shown(win::DialogKind kind) const;
};

// Makes an unexpected dialog fail the running test (done before every test;
// for a test that replaced the handler).
void install_dialog_guard();

}  // namespace testkit
