/*
 * Scripts the answers a test's dialogs will get and reports mismatches as gtest failures. The
 * builder methods append to a script kept by the win layer, not by the object; the destructor
 * takes back what is left and fails the test for each entry. A listener registered during static
 * initialisation resets the handler, script and log before each test.
 */
#include <testkit/dialogs.h>

#include <gtest/gtest.h>

namespace testkit {
namespace {

void fail_test(const win::DialogShown& shown, const std::string& why) {
  // ADD_FAILURE is not fatal: the test is marked failed but runs on after the dialog.
  ADD_FAILURE() << "unexpected " << win::dialog_kind_name(shown.kind) << ": " << why
                << " (caption \"" << shown.caption << "\", text \"" << shown.text << "\")";
}

std::string describe(const win::DialogAnswer& a) {
  std::string s = win::dialog_kind_name(a.kind);
  if (!a.pattern.empty()) s += " with \"" + a.pattern + "\"";
  // Tested first because a cancelled answer holds only filler in its button and path. A cancelled
  // folder answer with pattern "Export" reads as the kind name, then: with "Export", cancelled.
  if (a.cancel)
    s += ", cancelled";
  else if (a.kind == win::DialogKind::message_box || a.kind == win::DialogKind::dialog_box)
    s += ", answer " + std::to_string(a.button);
  else if (a.kind == win::DialogKind::printer_properties)
    s += ", orientation " + std::to_string(a.orientation) + ", paper " + std::to_string(a.paper) +
         ", copies " + std::to_string(a.copies);
  else
    s += ", path \"" + a.path + "\"";
  return s;
}

// Before every test: the guard, an empty script and an empty log.
class DialogGuard : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    install_dialog_guard();
    win::take_dialog_script();
    win::clear_dialog_log();
  }
};

// gtest owns the listener once it is appended and deletes it. The handler is also set at once, for
// dialogs shown before the first test starts. The result only gives the static initialiser a
// value.
int register_guard() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new DialogGuard);
  install_dialog_guard();
  return 1;
}

}  // namespace

void install_dialog_guard() { win::set_unexpected_dialog_handler(fail_test); }

Dialogs::Dialogs() { win::clear_dialog_log(); }

Dialogs::~Dialogs() {
  // Taking the script also empties it, so a leftover is reported once and cannot answer a later
  // dialog.
  for (const auto& a : win::take_dialog_script())
    ADD_FAILURE() << "scripted answer not used: " << describe(a);
}

// The braced values passed in are, in order: kind, pattern, cancel, button or result, path, filter
// index.
static Dialogs& add(Dialogs& d, win::DialogAnswer a) {
  win::script_dialog(a);
  return d;
}

Dialogs& Dialogs::answer_message(int button, const std::string& pattern) {
  return add(*this, {win::DialogKind::message_box, pattern, false, button, "", 0});
}

Dialogs& Dialogs::answer_open(const std::string& path, const std::string& pattern,
                              win::DWORD filter_index) {
  return add(*this, {win::DialogKind::open_file, pattern, false, 0, path, filter_index});
}

Dialogs& Dialogs::answer_save(const std::string& path, const std::string& pattern,
                              win::DWORD filter_index) {
  return add(*this, {win::DialogKind::save_file, pattern, false, 0, path, filter_index});
}

Dialogs& Dialogs::answer_folder(const std::string& path, const std::string& pattern) {
  return add(*this, {win::DialogKind::folder, pattern, false, 0, path, 0});
}

Dialogs& Dialogs::answer_dialog(win::INT_PTR result, const std::string& pattern) {
  return add(*this, {win::DialogKind::dialog_box, pattern, false, result, "", 0});
}

Dialogs& Dialogs::answer_printer_properties(short orientation, short paper, short copies,
                                            const std::string& pattern) {
  win::DialogAnswer a{win::DialogKind::printer_properties, pattern, false, 0, "", 0};
  a.orientation = orientation;
  a.paper = paper;
  a.copies = copies;
  return add(*this, a);
}

Dialogs& Dialogs::cancel_next(win::DialogKind kind, const std::string& pattern) {
  return add(*this, {kind, pattern, true, 0, "", 0});
}

// The log is shared, so creating a second Dialogs also drops what the first one had seen.
std::vector<win::DialogShown> Dialogs::shown() const { return win::dialog_log(); }

std::vector<win::DialogShown> Dialogs::shown(win::DialogKind kind) const {
  std::vector<win::DialogShown> out;
  for (auto& s : win::dialog_log())
    if (s.kind == kind) out.push_back(s);
  return out;
}

}  // namespace testkit

// Every test program linked with testkit pulls this in (see CMakeLists.txt),
// so the guard holds in tests that use nothing else of this file.
extern "C" {
// C linkage keeps the symbol name unmangled, so a build file can refer to it.
int zan_testkit_dialog_guard = testkit::register_guard();
}
