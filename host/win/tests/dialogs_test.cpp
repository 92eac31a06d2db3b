// Message boxes, file and folder dialogs and dialog boxes answered by the
// script; the testkit guard that fails a test on an unexpected dialog.
#include <algorithm>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <vector>
#include <testkit/clock.h>
#include <testkit/dialogs.h>
#include <testkit/env.h>
#include <win/win.h>

namespace {
using win::DialogKind;
using win::IDABORT;
using win::IDCANCEL;
using win::IDIGNORE;
using win::IDNO;
using win::IDOK;
using win::IDRETRY;
using win::IDYES;

// Contains "thread trace" in lower case, the fragment by which the first test's script entry
// recognises the box.
const char kThreadTrace[] =
    "Do you want to write a thread trace to the Varno error log? Select [Yes] to write and exit.";

// --- message boxes ------------------------------------------------------------

TEST(MessageBox, AnsweredByScriptAndLogged) {
  // Answers are queued on this object, and one left unused when it goes out of scope fails the
  // test, so a passing test has also shown that its answers were taken.
  testkit::Dialogs dialogs;
  dialogs.answer_message(IDYES, "thread trace");
  win::UINT type = win::MB_YESNO | win::MB_DEFBUTTON2 | win::MB_ICONWARNING;
  EXPECT_EQ(win::MessageBoxA(nullptr, kThreadTrace, "Varno Thread Trace", type), IDYES);
  auto log = dialogs.shown();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].kind, DialogKind::message_box);
  EXPECT_EQ(log[0].caption, "Varno Thread Trace");
  EXPECT_EQ(log[0].text, kThreadTrace);
  EXPECT_EQ(log[0].flags, type);
  EXPECT_TRUE(log[0].expected);
  EXPECT_EQ(log[0].result, IDYES);
}

TEST(MessageBox, NullCaptionIsError) {
  testkit::Dialogs dialogs;
  // "disk full" does not contain "Error", so this entry can match only through the caption that
  // stands in for the null one.
  dialogs.answer_message(IDOK, "Error");
  EXPECT_EQ(win::MessageBoxA(nullptr, "disk full", nullptr, win::MB_OK), IDOK);
  EXPECT_EQ(dialogs.shown().at(0).caption, "Error");
}

// One button set with the buttons it offers and, for the refusal test, one it lacks.
struct ButtonCase {
  win::UINT type;
  std::vector<int> buttons;
  int not_a_button;
  int closing;  // what closing the box gives
};

// The closing answer is Cancel where the box has it and OK on a lone OK button; otherwise it is
// the default button. Thus Abort, Retry, Ignore with DEFBUTTON2 gives Retry, and Yes, No with
// DEFBUTTON3 falls back to the first button, Yes.
const ButtonCase kButtonCases[] = {
    {win::MB_OK | win::MB_SYSTEMMODAL | win::MB_ICONHAND, {IDOK}, IDCANCEL, IDOK},
    {win::MB_OKCANCEL | win::MB_TASKMODAL, {IDOK, IDCANCEL}, IDYES, IDCANCEL},
    {win::MB_ABORTRETRYIGNORE | win::MB_DEFBUTTON2, {IDABORT, IDRETRY, IDIGNORE}, IDOK, IDRETRY},
    {win::MB_YESNOCANCEL | win::MB_DEFBUTTON2 | win::MB_SETFOREGROUND,
     {IDYES, IDNO, IDCANCEL}, IDOK, IDCANCEL},
    {win::MB_YESNO | win::MB_DEFBUTTON2 | win::MB_TOPMOST, {IDYES, IDNO}, IDCANCEL, IDNO},
    {win::MB_YESNO | win::MB_DEFBUTTON3, {IDYES, IDNO}, IDRETRY, IDYES},  // no third button
    {win::MB_RETRYCANCEL | win::MB_ICONQUESTION, {IDRETRY, IDCANCEL}, IDIGNORE, IDCANCEL},
};

TEST(MessageBox, EachButtonSetGivesTheScriptedButton) {
  for (const ButtonCase& c : kButtonCases) {
    SCOPED_TRACE(c.type);
    // Made anew for each case, so that an answer left over is reported under that case's trace and
    // does not reach the next one.
    testkit::Dialogs dialogs;
    // The whole row is queued before the first box is shown; the loop after it then relies on
    // answers being taken in the order they were added.
    for (int b : c.buttons) dialogs.answer_message(b);
    for (int b : c.buttons) EXPECT_EQ(win::MessageBoxA(nullptr, "t", "c", c.type), b);
  }
}

TEST(MessageBox, AnswerNotOnTheBoxIsUnexpectedAndClosesTheBox) {
  for (const ButtonCase& c : kButtonCases) {
    SCOPED_TRACE(c.type);
    testkit::Dialogs dialogs;
    dialogs.answer_message(c.not_a_button);
    // No button has the id 0, so the check below cannot pass on the starting value.
    int r = 0;
    // The macro wants exactly one nonfatal failure whose message contains this text. The refused
    // answer is used up all the same; left in the script, it would fail the test when dialogs goes
    // out of scope.
    EXPECT_NONFATAL_FAILURE(r = win::MessageBoxA(nullptr, "t", "c", c.type),
                            "not a button of this box");
    EXPECT_EQ(r, c.closing);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_FALSE(dialogs.shown()[0].expected);
  }
}

// A scripted cancel means pressing Cancel or closing a lone OK box. Yes, No has neither, so there
// it counts as an unexpected answer and the box gives its default, Yes.
TEST(MessageBox, CancelIsOkOnALoneOkButton) {
  testkit::Dialogs dialogs;
  dialogs.cancel_next(DialogKind::message_box).cancel_next(DialogKind::message_box);
  EXPECT_EQ(win::MessageBoxA(nullptr, "t", "c", win::MB_OK), IDOK);
  EXPECT_EQ(win::MessageBoxA(nullptr, "t", "c", win::MB_YESNOCANCEL), IDCANCEL);
  dialogs.cancel_next(DialogKind::message_box);
  int r = 0;
  EXPECT_NONFATAL_FAILURE(r = win::MessageBoxA(nullptr, "t", "c", win::MB_YESNO),
                          "not a button of this box");
  EXPECT_EQ(r, IDYES);
}

TEST(MessageBox, EmptyScriptIsUnexpectedAndGivesTheClosingAnswer) {
  testkit::Dialogs dialogs;
  int r = 0;
  EXPECT_NONFATAL_FAILURE(r = win::MessageBoxA(nullptr, "Delete?", "Stock", win::MB_YESNOCANCEL),
                          "unexpected message box: no answer is scripted (caption \"Stock\", "
                          "text \"Delete?\")");
  // No answer is scripted, so the box is closed as a person would close it, and this set has a
  // Cancel button. The box is still logged with that result.
  EXPECT_EQ(r, IDCANCEL);
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].result, IDCANCEL);
}

TEST(MessageBox, MismatchIsUnexpectedAndTheEntryWaitsForItsDialog) {
  testkit::Dialogs dialogs;
  // An entry with a text fits only a box that shows it. "Void?" does not, so that box gives its
  // default, Yes, and the entry stays first in line for "Quit?".
  dialogs.answer_message(IDNO, "Quit?");
  int r = 0;
  EXPECT_NONFATAL_FAILURE(r = win::MessageBoxA(nullptr, "Void?", "Sales", win::MB_YESNO),
                          "the script expects a message box with \"Quit?\"");
  EXPECT_EQ(r, IDYES);
  EXPECT_EQ(win::MessageBoxA(nullptr, "Quit?", "Sales", win::MB_YESNO), IDNO);

  // The kind of dialog is compared too: a message box must not use up a cancel meant for the open
  // dialog.
  dialogs.cancel_next(DialogKind::open_file);
  EXPECT_NONFATAL_FAILURE(win::MessageBoxA(nullptr, "t", "c", win::MB_OK),
                          "the script expects a open dialog");
  win::OPENFILENAMEA ofn{};
  char file[260] = "";
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = sizeof file;
  EXPECT_FALSE(win::GetOpenFileNameA(&ofn));  // the cancel was kept for it
}

TEST(MessageBox, TypeWithoutButtonSetFails) {
  testkit::Dialogs dialogs;
  dialogs.answer_message(IDOK);
  // Cleared so that the error checked below can come only from this call.
  win::SetLastError(0);
  int r = -1;
  // The call fails before the script is consulted: it returns 0, logs nothing and leaves the
  // queued IDOK for the valid box at the end.
  EXPECT_NONFATAL_FAILURE(r = win::MessageBoxA(nullptr, "t", "c", 0x7), "has no button set");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(dialogs.shown().empty());
  EXPECT_EQ(win::MessageBoxA(nullptr, "t", "c", win::MB_OK), IDOK);  // the answer is still there
}

TEST(MessageBox, ConcurrentBoxesEachTakeOneAnswer) {  // THREADED
  constexpr int kThreads = 6;
  testkit::Dialogs dialogs;
  // Even numbers give Yes and odd ones No, three of each for six threads. Which thread gets which
  // answer is not fixed, so the test counts results and does not compare them by position.
  for (int i = 0; i < kThreads; ++i) dialogs.answer_message(i % 2 ? IDNO : IDYES);
  std::vector<int> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&results, i] {
      // Each thread writes its own element of a vector that is not resized, so no lock is needed;
      // the join below comes before the results are read.
      results[i] = win::MessageBoxA(nullptr, "Save?", "Order", win::MB_YESNO);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(results.begin(), results.end(), IDYES), kThreads / 2);
  EXPECT_EQ(std::count(results.begin(), results.end(), IDNO), kThreads / 2);
  auto log = dialogs.shown();
  ASSERT_EQ(log.size(), static_cast<size_t>(kThreads));
  for (auto& s : log) EXPECT_TRUE(s.expected);
}

// --- message boxes with a presenter attached ------------------------------------

struct BoxRun {
  std::function<void(win::HWND box)> act;  // what the person does once the box is up
  win::HWND owner = nullptr;
  win::COLORREF at_centre = 0;  // the owner's picture at the box's centre while it was up
  std::string caption;
};
// A timer callback takes no argument of its own, so the test hands over its data here. It must
// point to a live BoxRun before the timer is set.
BoxRun* box_run = nullptr;

// Runs from inside MessageBoxA, whose message loop delivers the owner's timer while the box is up.
// The timer is killed first, so that one box gets one tick.
void box_tick(win::HWND hwnd, win::UINT, win::UINT_PTR id, win::DWORD) {
  win::KillTimer(hwnd, id);
  // The box itself takes the focus when it opens, so no search for its window is needed.
  win::HWND box = win::GetFocus();
  char caption[64] = {};
  win::GetWindowTextA(box, caption, sizeof caption);
  box_run->caption = caption;
  win::RECT r{}, o{};
  win::GetWindowRect(box, &r);
  win::GetWindowRect(box_run->owner, &o);
  // The box's centre is turned from screen coordinates into the owner's client coordinates. The
  // fixed 8 and 8 + 23 hold for this owner's frame and caption, so another window style would need
  // other numbers.
  box_run->at_centre = win::probe_pixel(box_run->owner, (r.left + r.right) / 2 - o.left - 8,
                                        (r.top + r.bottom) / 2 - o.top - 8 - 23);
  // Must come last: the action normally closes the box, and then its caption and picture could no
  // longer be read.
  box_run->act(box);
}

// Finds a child window by its exact text, or gives null. An empty label finds the first child
// without a text, which status_pixels uses to reach the entry field.
win::HWND button_of(win::HWND box, const char* label) {
  // The callback must be a plain function, so its lambda cannot capture; the label and the result
  // travel through the LPARAM in this structure.
  struct Find {
    const char* label;
    win::HWND found;
  } f{label, nullptr};
  win::EnumChildWindows(
      box,
      [](win::HWND h, win::LPARAM l) -> win::BOOL {
        auto* f = reinterpret_cast<Find*>(l);
        // Holds 15 characters and the NUL, so a longer label would be cut and never match.
        char text[16] = {};
        win::GetWindowTextA(h, text, sizeof text);
        if (std::strcmp(text, f->label) == 0) f->found = h;
        // FALSE ends the enumeration at the first match.
        return f->found ? win::FALSE : win::TRUE;
      },
      reinterpret_cast<win::LPARAM>(&f));
  return f.found;
}

void press_key(int vk) {
  win::inject_key(vk, true);
  win::inject_key(vk, false);
}

// Presses and releases at the button's centre, in screen coordinates, so the click finds its
// target by position as a real one does.
void click(win::HWND button) {
  win::RECT r{};
  win::GetWindowRect(button, &r);
  int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  win::inject_pointer(win::WM_LBUTTONDOWN, x, y);
  win::inject_pointer(win::WM_LBUTTONUP, x, y);
}

TEST(MessageBox, WithAPresenterItIsDrawnAndAnsweredByKeysAndClicks) {
  testkit::ClockScope clock;
  testkit::Dialogs dialogs;  // nothing scripted: the person answers
  win::WNDCLASSA wc{};
  wc.lpfnWndProc = win::DefWindowProcA;
  wc.lpszClassName = "BoxOwner";
  wc.hbrBackground = static_cast<win::HBRUSH>(win::GetStockObject(win::WHITE_BRUSH));
  win::RegisterClassA(&wc);
  win::HWND owner = win::CreateWindowExA(0, "BoxOwner", "Owner", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE,
                                         50, 40, 640, 480, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(owner, nullptr);
  win::UpdateWindow(owner);
  // This setting outlives the test, so it is turned off again after the loop; while it is on,
  // boxes wait for input and do not read the script.
  win::set_presenter_attached(win::TRUE);
  // The key cases depend on the starting button. With DEFBUTTON2 Enter gives No at once, without
  // it Right must come first; with two buttons, two Tabs lead back to OK. Esc on Yes, No must
  // leave the box open, or the Enter after it could not give Yes.
  struct Case {
    const char* what;
    win::UINT type;
    std::function<void(win::HWND)> act;
    int want;
  } cases[] = {
      {"Enter on the default", win::MB_YESNO | win::MB_DEFBUTTON2, [](win::HWND) { press_key(win::VK_RETURN); }, IDNO},
      {"Right then Enter", win::MB_YESNO,
       [](win::HWND) { press_key(win::VK_RIGHT); press_key(win::VK_RETURN); }, IDNO},
      {"Tab wraps", win::MB_OKCANCEL,
       [](win::HWND) { press_key(win::VK_TAB); press_key(win::VK_TAB); press_key(win::VK_SPACE); }, IDOK},
      {"Y presses Yes", win::MB_YESNOCANCEL, [](win::HWND) { win::inject_text("y"); }, IDYES},
      {"Esc closes", win::MB_OKCANCEL, [](win::HWND) { press_key(win::VK_ESCAPE); }, IDCANCEL},
      {"Esc without Cancel does nothing", win::MB_YESNO,
       [](win::HWND) { press_key(win::VK_ESCAPE); press_key(win::VK_RETURN); }, IDYES},
      {"a click on No", win::MB_YESNOCANCEL,
       [](win::HWND box) { click(button_of(box, "No")); }, IDNO},
      {"a click on Retry", win::MB_RETRYCANCEL,
       [](win::HWND box) { click(button_of(box, "Retry")); }, IDRETRY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lives in this scope until MessageBoxA has returned, which covers the time the tick uses it
    // through box_run.
    BoxRun run{c.act, owner, 0, {}};
    box_run = &run;
    // The owner must have the focus beforehand for the check after the box that the focus is given
    // back.
    win::SetFocus(owner);
    // Set before the box is opened, because MessageBoxA does not return until it is answered; the
    // tick is the one chance to act in between.
    ASSERT_NE(win::SetTimer(owner, 5, 10, box_tick), 0u);
    EXPECT_EQ(win::MessageBoxA(owner, "Line one\nLine two", "Question", c.type), c.want);
    EXPECT_EQ(run.caption, "Question");
    EXPECT_EQ(run.at_centre, win::GetSysColor(win::COLOR_BTNFACE));  // the box in the owner's picture
    EXPECT_EQ(win::GetFocus(), owner);  // given back
  }
  win::set_presenter_attached(win::FALSE);
  auto log = dialogs.shown();
  // Boxes answered by a person are logged like scripted ones, and count as expected although the
  // script is empty.
  ASSERT_EQ(log.size(), std::size(cases));
  EXPECT_TRUE(log[0].expected);
  EXPECT_EQ(log[0].result, IDNO);
  EXPECT_EQ(log[0].text, "Line one\nLine two");
  // Gone from the picture, and the script answers again once detached.
  EXPECT_EQ(win::probe_pixel(owner, 320, 200), win::RGB(255, 255, 255));
  dialogs.answer_message(IDOK);
  EXPECT_EQ(win::MessageBoxA(owner, "x", "y", win::MB_OKCANCEL), IDOK);
  win::DestroyWindow(owner);
}

// --- file dialogs ---------------------------------------------------------------

const char kFilter[] = "Data Files (*.APL)\0*.apl\0Library Files (*.LIB)\0*.lib\0"
                       "Source Files (*.KTX)\0*.ktx\0All Files (*.*)\0*.*\0";

// An open or save structure with its buffers. ofn points into the object's own members, so the
// object must stay where it is: a copy would still point at the first one's buffers.
struct FileDialog {
  win::OPENFILENAMEA ofn{};
  char file[260] = "";
  char title[512] = "";
  explicit FileDialog(const std::string& folder) : folder_(folder) {
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = kFilter;
    // Filters count from 1; this is the first pair of kFilter.
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = sizeof title;
    // folder_ is already built when the constructor's body runs, and it is not changed later, so
    // the pointer stays good.
    ofn.lpstrInitialDir = folder_.c_str();
    ofn.Flags = win::OFN_PATHMUSTEXIST | win::OFN_FILEMUSTEXIST;
    ofn.lpstrDefExt = "APL";
  }
  std::string folder_;
};

// The temporary stream is closed at the end of the statement, so the file is on disk when the
// function returns. The folder must exist already.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(FileDialog, OpenFillsTheStructure) {
  testkit::TempDir dir;
  touch(dir.file("stock.apl"));
  FileDialog d(dir.path().string());
  // The buffer works both ways: its text on entry is the proposed name, which the log keeps, and
  // the chosen path then overwrites it.
  std::strcpy(d.file, "proposed.apl");
  testkit::Dialogs dialogs;
  // A bare name is looked up in the starting folder, and the 3 stands for the user picking the
  // third filter.
  dialogs.answer_open("stock.apl", "Open", 3);
  ASSERT_TRUE(win::GetOpenFileNameA(&d.ofn));
  EXPECT_EQ(win::CommDlgExtendedError(), 0u);
  std::string full = dir.file("stock.apl");
  EXPECT_EQ(std::string(d.file), full);
  // "stock.apl" has 9 characters, so the name starts 9 before the end of the path.
  EXPECT_EQ(d.ofn.nFileOffset, full.size() - 9);
  EXPECT_STREQ(d.file + d.ofn.nFileExtension, "apl");
  EXPECT_STREQ(d.title, "stock.apl");
  EXPECT_EQ(d.ofn.nFilterIndex, 3u);  // the filter the user picked

  auto log = dialogs.shown(DialogKind::open_file);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].caption, "Open");
  EXPECT_EQ(log[0].text, "proposed.apl");
  EXPECT_EQ(log[0].directory, dir.path().string());
  // OFN_PATHMUSTEXIST, 0x800, and OFN_FILEMUSTEXIST, 0x1000, as the constructor set them.
  EXPECT_EQ(log[0].flags, 0x1800u);
  EXPECT_EQ(log[0].filter_index, 1u);
  EXPECT_EQ(log[0].path, full);
  EXPECT_EQ(log[0].result, win::TRUE);
}

TEST(FileDialog, OffsetsAndDefaultExtension) {
  // Offsets count characters from the start of the path. "/data/co/" is 9 long and "stock." 6
  // more, so the extension is at 15. A final dot with nothing after it gives 0, which differs from
  // a name with no dot, where the offset is that of the closing NUL.
  struct Case {
    const char* answer;
    const char* def_ext;
    const char* path;
    int offset;
    int extension;  // -1: the terminating NUL
  } cases[] = {
      {"/data/co/stock.apl", "APL", "/data/co/stock.apl", 9, 15},
      {"/data/co/stock", "APL", "/data/co/stock.APL", 9, 15},
      {"/data/co/stock", "HTML", "/data/co/stock.HTM", 9, 15},  // three characters at most
      {"/data/co/stock", nullptr, "/data/co/stock", 9, -1},
      {"/data/c.o/stock", nullptr, "/data/c.o/stock", 10, -1},  // a dot in the folder only
      {"/data/co/stock.", nullptr, "/data/co/stock.", 9, 0},
      {"C:\\data\\co\\x.ktx", nullptr, "C:\\data\\co\\x.ktx", 11, 13},
      {"co\\x.ktx", nullptr, "C:\\data\\co\\x.ktx", 11, 13},  // typed in the starting folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FileDialog d("C:\\data");
    // Without the must-exist flags these paths need not be on disk, so the Windows forms can be
    // tried on a system that lacks such drives.
    d.ofn.Flags = 0;
    d.ofn.lpstrDefExt = c.def_ext;
    d.ofn.nFilterIndex = 0;
    testkit::Dialogs dialogs;
    dialogs.answer_save(c.answer, "Save As");
    ASSERT_TRUE(win::GetSaveFileNameA(&d.ofn));
    EXPECT_STREQ(d.file, c.path);
    EXPECT_EQ(d.ofn.nFileOffset, c.offset);
    EXPECT_EQ(d.ofn.nFileExtension, c.extension < 0 ? std::strlen(c.path) : size_t(c.extension));
    // The file title is the path from the name offset on, with the extension.
    EXPECT_STREQ(d.title, c.path + c.offset);
    EXPECT_EQ(d.ofn.nFilterIndex, 1u);  // 0 without a custom filter shows the first
  }
}

TEST(FileDialog, BufferTooSmall) {
  FileDialog d("/data");
  d.ofn.Flags = 0;
  // Room for 12 characters and the NUL, although the array is larger; the limit checked is this
  // field.
  d.ofn.nMaxFile = 13;
  testkit::Dialogs dialogs;
  dialogs.answer_save("/data/stock.apl");  // 15 characters and the NUL
  EXPECT_FALSE(win::GetSaveFileNameA(&d.ofn));
  EXPECT_EQ(win::CommDlgExtendedError(), win::FNERR_BUFFERTOOSMALL);
  win::WORD need;
  // On this error the first two bytes of the buffer hold the size needed, 15 + 1 = 16, in place of
  // a path. memcpy reads them without alignment trouble.
  std::memcpy(&need, d.file, sizeof need);
  EXPECT_EQ(need, 16);
  EXPECT_EQ(d.title[0], 0);

  dialogs.answer_save("/data/sto.apl");  // 14 with the NUL: one too many
  EXPECT_FALSE(win::GetSaveFileNameA(&d.ofn));
  // "/data/st.apl" is 12 characters, 13 with the NUL. The success must also reset the error left
  // by the two calls before it.
  dialogs.answer_save("/data/st.apl");  // exactly fits
  EXPECT_TRUE(win::GetSaveFileNameA(&d.ofn));
  EXPECT_EQ(win::CommDlgExtendedError(), 0u);
  EXPECT_STREQ(d.file, "/data/st.apl");
}

TEST(FileDialog, StructureSizeIsChecked) {
  FileDialog d("/data");
  // One byte short of the full structure. No Dialogs object exists yet, so a dialog shown here
  // would fail the test as unexpected.
  d.ofn.lStructSize = sizeof d.ofn - 1;
  EXPECT_FALSE(win::GetOpenFileNameA(&d.ofn));  // fails before anything is shown
  EXPECT_EQ(win::CommDlgExtendedError(), win::CDERR_STRUCTSIZE);

  // The size of the older, shorter structure is accepted as well.
  d.ofn.lStructSize = win::OPENFILENAME_SIZE_VERSION_400A;
  d.ofn.Flags = 0;
  testkit::Dialogs dialogs;
  dialogs.answer_open("/data/a.apl");
  EXPECT_TRUE(win::GetOpenFileNameA(&d.ofn));
}

TEST(FileDialog, FilesAndFoldersThatMustExist) {
  testkit::TempDir dir;
  touch(dir.file("here.apl"));
  // The default extension is added before the file is looked for, so "gone" is checked as
  // gone.APL. OFN_PATHMUSTEXIST looks at the folder alone and lets a missing file through; with no
  // flags nothing is checked.
  struct Case {
    win::DWORD flags;
    std::string answer;
    const char* failure;  // null: chosen
  } cases[] = {
      {win::OFN_FILEMUSTEXIST, "here.apl", nullptr},
      {win::OFN_FILEMUSTEXIST, "gone.apl", "which does not exist"},
      {win::OFN_FILEMUSTEXIST, "gone", "which does not exist"},  // gone.APL
      {win::OFN_PATHMUSTEXIST, "gone.apl", nullptr},
      {win::OFN_PATHMUSTEXIST, "nofolder/gone.apl", "whose folder does not exist"},
      {win::OFN_PATHMUSTEXIST | win::OFN_FILEMUSTEXIST, dir.path().string(),
       "which does not exist"},  // a folder is no file
      {0, "nofolder/gone.apl", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer + " " + std::to_string(c.flags));
    FileDialog d(dir.path().string());
    d.ofn.Flags = c.flags;
    std::strcpy(d.file, "proposed.apl");
    testkit::Dialogs dialogs;
    dialogs.answer_open(c.answer);
    // A scripted answer the dialog would refuse fails the test and then acts as a cancel: FALSE,
    // no error code, and the proposed name still in the buffer.
    if (c.failure) {
      win::BOOL r = win::TRUE;
      EXPECT_NONFATAL_FAILURE(r = win::GetOpenFileNameA(&d.ofn), c.failure);
      EXPECT_FALSE(r);
      EXPECT_EQ(win::CommDlgExtendedError(), 0u);  // as if cancelled
      EXPECT_STREQ(d.file, "proposed.apl");
    } else {
      EXPECT_TRUE(win::GetOpenFileNameA(&d.ofn));
    }
  }
}

TEST(FileDialog, FilterIndexBeyondTheFiltersIsUnexpected) {
  FileDialog d("/data");
  d.ofn.Flags = 0;
  testkit::Dialogs dialogs;
  dialogs.answer_open("/data/a.apl", "", 5);
  // kFilter has four pairs, so 5 is out of range. The inner check matters too: a TRUE result would
  // add a second failure, and the outer macro accepts exactly one.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(win::GetOpenFileNameA(&d.ofn)), "picks filter 5 of 4");
  EXPECT_EQ(d.ofn.nFilterIndex, 1u);
}

TEST(FileDialog, CancelLeavesTheStructure) {
  FileDialog d("/data");
  std::strcpy(d.file, "proposed.apl");
  testkit::Dialogs dialogs;
  dialogs.cancel_next(DialogKind::save_file, "Save As");
  EXPECT_FALSE(win::GetSaveFileNameA(&d.ofn));
  EXPECT_EQ(win::CommDlgExtendedError(), 0u);
  EXPECT_STREQ(d.file, "proposed.apl");
  EXPECT_EQ(d.ofn.nFilterIndex, 1u);
  EXPECT_EQ(dialogs.shown().at(0).result, win::FALSE);

  // The cancel above was used up by the save dialog, so the script is empty for this one.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(win::GetOpenFileNameA(&d.ofn)),
                          "unexpected open dialog: no answer is scripted");
}

// --- the folder dialog ------------------------------------------------------------

TEST(FolderDialog, ChosenFolderArrivesAsItsFullPath) {
  testkit::TempDir dir;
  std::filesystem::create_directory(dir.path() / "exports");
  std::string folder = dir.file("exports");
  // The folder dialog needs COM set up on this thread, as NeedsTheComponentLibrary shows.
  ASSERT_EQ(win::OleInitialize(nullptr), win::S_OK);
  char name[win::MAX_PATH] = "";
  win::BROWSEINFOA bi{};
  bi.pszDisplayName = name;
  bi.lpszTitle = "Folder for the export";
  // The same value as BIF_USENEWUI, which the log is compared with below.
  bi.ulFlags = 0x50;
  testkit::Dialogs dialogs;
  // "export" is found in the dialog's title text, not in its fixed caption.
  dialogs.answer_folder(folder, "export");
  win::ITEMIDLIST* list = win::SHBrowseForFolderA(&bi);
  win::OleUninitialize();
  EXPECT_EQ(win::com_depth(), 0);
  ASSERT_NE(list, nullptr);
  char path[win::MAX_PATH];
  ASSERT_TRUE(win::SHGetPathFromIDListA(list, path));
  EXPECT_EQ(std::string(path), folder);
  // The display name is the last part of the path alone; the full path has to be read from the
  // list.
  EXPECT_STREQ(name, "exports");
  // The list belongs to the caller and is freed with the task allocator. It outlives
  // OleUninitialize, which was called before it was read.
  win::CoTaskMemFree(list);
  auto log = dialogs.shown();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].caption, "Browse For Folder");
  EXPECT_EQ(log[0].text, "Folder for the export");
  EXPECT_EQ(log[0].flags, win::BIF_USENEWUI);
  EXPECT_EQ(log[0].path, folder);
}

TEST(FolderDialog, CancelledOrMissingFolderGivesNull) {
  testkit::TempDir dir;
  win::CoInitialize(nullptr);
  win::BROWSEINFOA bi{};
  bi.ulFlags = win::BIF_USENEWUI;
  testkit::Dialogs dialogs;
  dialogs.cancel_next(DialogKind::folder);
  EXPECT_EQ(win::SHBrowseForFolderA(&bi), nullptr);
  dialogs.answer_folder(dir.file("none"));
  // Starts as something other than null, so that the null checked below must come from the call.
  win::ITEMIDLIST* list = reinterpret_cast<win::ITEMIDLIST*>(1);
  EXPECT_NONFATAL_FAILURE(list = win::SHBrowseForFolderA(&bi), "which is no folder");
  EXPECT_EQ(list, nullptr);
  // A folder whose path SHGetPathFromIDList could not give back.
  std::string deep = dir.file("d");
  while (deep.size() < win::MAX_PATH) deep += "/" + std::string(40, 'd');
  // Parts of 40 characters are acceptable names, and the loop adds them until the whole reaches
  // MAX_PATH. The folder does exist, so its length is the sole reason to refuse it.
  std::filesystem::create_directories(deep);
  dialogs.answer_folder(deep);
  list = reinterpret_cast<win::ITEMIDLIST*>(1);
  EXPECT_NONFATAL_FAILURE(list = win::SHBrowseForFolderA(&bi), "too long");
  EXPECT_EQ(list, nullptr);
  win::CoUninitialize();
}

TEST(FolderDialog, NeedsTheComponentLibrary) {
  win::BROWSEINFOA bi{};
  bi.ulFlags = win::BIF_USENEWUI;
  testkit::Dialogs dialogs;
  // Expects a thread on which COM is not set up, so tests run earlier on it must have balanced
  // their calls.
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(win::SHBrowseForFolderA(&bi), nullptr), "not initialised");
  // S_OK, not S_FALSE, confirms that this is the first initialisation. The multithreaded mode is
  // then refused as well, since the dialog needs a single-threaded apartment.
  ASSERT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::S_OK);
  EXPECT_NONFATAL_FAILURE(EXPECT_EQ(win::SHBrowseForFolderA(&bi), nullptr), "single-threaded");
  win::CoUninitialize();
  EXPECT_TRUE(dialogs.shown().empty());  // never shown
}

TEST(FolderDialog, ForeignItemListHasNoPath) {
  unsigned char foreign[] = {6, 0, 'a', 'b', 'c', 'd', 0, 0};
  // Starts with a text, so that the check below shows the failed call emptied it.
  char path[win::MAX_PATH] = "x";
  EXPECT_FALSE(win::SHGetPathFromIDListA(reinterpret_cast<win::ITEMIDLIST*>(foreign), path));
  EXPECT_EQ(path[0], 0);
  EXPECT_FALSE(win::SHGetPathFromIDListA(nullptr, path));
}

TEST(Com, CountersBalancePerThread) {
  // Successful calls add to the count, also when they return S_FALSE for being nested; the refused
  // change of mode does not. OleInitialize adds to both counts, which makes 3 for COM and 1 for
  // OLE.
  EXPECT_EQ(win::CoInitialize(nullptr), win::S_OK);
  EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED), win::S_FALSE);
  EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::RPC_E_CHANGED_MODE);
  EXPECT_EQ(win::OleInitialize(nullptr), win::S_FALSE);
  EXPECT_EQ(win::com_depth(), 3);
  EXPECT_EQ(win::ole_depth(), 1);
  // A new thread starts at 0, whatever this one has counted.
  std::thread([] { EXPECT_EQ(win::com_depth(), 0); }).join();
  win::OleUninitialize();
  // The OLE count is already 0, so this call must not take one off the COM count, which stays at
  // 2.
  win::OleUninitialize();  // one too many: nothing
  EXPECT_EQ(win::com_depth(), 2);
  win::CoUninitialize();
  win::CoUninitialize();
  // The third call for a count of 2: it stops at 0 and does not go negative.
  win::CoUninitialize();
  EXPECT_EQ(win::com_depth(), 0);
  EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::S_OK);
  // OLE needs a single-threaded apartment, so after the multithreaded start it is refused and
  // nothing is counted.
  EXPECT_EQ(win::OleInitialize(nullptr), win::RPC_E_CHANGED_MODE);
  EXPECT_EQ(win::ole_depth(), 0);
  win::CoUninitialize();
}

// --- dialog boxes -----------------------------------------------------------------

struct DialogCalls {
  // Filled by record_proc, which has no other way to report to its test. The object is shared, so
  // a test resets it before use.
  std::vector<win::UINT> messages;
  win::LPARAM init = 0;
  win::HWND hwnd = nullptr;
  // Makes record_proc end the dialog while it is still being set up.
  bool end_at_init = false;
} calls;

win::INT_PTR record_proc(win::HWND hwnd, win::UINT message, win::WPARAM, win::LPARAM lparam) {
  calls.messages.push_back(message);
  calls.hwnd = hwnd;
  if (message == win::WM_INITDIALOG) {
    calls.init = lparam;
    if (calls.end_at_init) win::EndDialog(hwnd, 42);
    return 1;
  }
  return 0;
}

TEST(DialogBox, GetsInitDialogAndReturnsTheScriptedResult) {
  calls = {};
  testkit::Dialogs dialogs;
  // A template given by number is known to the script and the log as "#" and the number, so
  // MAKEINTRESOURCEA(108) matches "#108".
  dialogs.answer_dialog(0, "AboutBox").answer_dialog(7, "#108");
  EXPECT_EQ(win::DialogBoxParamA(nullptr, "AboutBox", nullptr, record_proc, 1234), 0);
  // With a scripted answer the procedure sees this one message; the result is returned without
  // passing button commands through it.
  EXPECT_EQ(calls.messages, std::vector<win::UINT>{win::WM_INITDIALOG});
  EXPECT_EQ(calls.init, 1234);
  // The handle kept from the procedure is dead by the time DialogBoxParamA returns, so ending the
  // dialog again fails.
  EXPECT_FALSE(win::IsWindow(calls.hwnd));  // gone after the dialog
  EXPECT_FALSE(win::EndDialog(calls.hwnd, 1));
  EXPECT_EQ(win::DialogBoxA(nullptr, win::MAKEINTRESOURCEA(108), nullptr, record_proc), 7);
  auto log = dialogs.shown(DialogKind::dialog_box);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].caption, "AboutBox");
  EXPECT_EQ(log[1].caption, "#108");
  EXPECT_EQ(log[1].result, 7);
}

TEST(DialogBox, EndedDuringInitDialogTakesNoAnswer) {
  calls = {};
  // EndDialog(42) during WM_INITDIALOG settles the result before an answer is needed. The script
  // is not asked, yet the dialog is logged with 42.
  calls.end_at_init = true;
  testkit::Dialogs dialogs;  // nothing scripted: nothing unexpected either
  EXPECT_EQ(win::DialogBoxParamA(nullptr, "LoginBox", nullptr, record_proc, 0), 42);
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].result, 42);
}

TEST(DialogBox, UnexpectedGivesCancel) {
  calls = {};
  testkit::Dialogs dialogs;
  win::INT_PTR r = 0;
  EXPECT_NONFATAL_FAILURE(r = win::DialogBoxParamA(nullptr, "AboutBox", nullptr, record_proc, 0),
                          "unexpected dialog box: no answer is scripted (caption \"AboutBox\"");
  // The procedure has not ended the dialog and no answer is scripted, so it closes as if
  // cancelled.
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_FALSE(win::EndDialog(nullptr, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_WINDOW_HANDLE);
}

// --- the guard ----------------------------------------------------------------------

// --- dialogs drawn for a presenter ---------------------------------------------------

// What the person does, one step per timer tick while a drawn dialog is up;
// each step gets the dialog (the focus) once the input before it is handled.
struct Person {
  // Steps run in order, and splitting input over two of them lets the dialog react in between, for
  // instance to refuse a path.
  std::vector<std::function<void(win::HWND dialog)>> steps;
  size_t next = 0;
};
// Reaches person_tick the way box_run reaches box_tick. It points at a local of the running test,
// so TearDown clears it.
Person* person = nullptr;

void person_tick(win::HWND hwnd, win::UINT, win::UINT_PTR id, win::DWORD) {
  win::KillTimer(hwnd, id);
  // A tick with no step left does nothing.
  if (person->next >= person->steps.size()) return;
  auto& step = person->steps[person->next++];
  // The timer is set again before the step runs and only while steps remain, so none is left
  // running after the last step.
  if (person->next < person->steps.size()) win::SetTimer(hwnd, id, 10, person_tick);
  step(win::GetFocus());
}

// The pixels of the dialog's picture between its field and its buttons that
// are not the face colour: the line where a refused path is explained.
int status_pixels(win::HWND dialog) {
  win::RECT wr{}, field{}, ok{};
  win::GetWindowRect(dialog, &wr);
  win::GetWindowRect(button_of(dialog, ""), &field);  // the field: the child without a text
  win::GetWindowRect(button_of(dialog, "OK"), &ok);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  std::vector<uint32_t> px(static_cast<size_t>(w) * h, 0);
  if (!win::compose_window(dialog, px.data(), w, h, w)) return -1;
  win::COLORREF face = win::GetSysColor(win::COLOR_BTNFACE);
  // The picture holds red in the high byte, a COLORREF in the low one. A face colour of RGB(1, 2,
  // 3) is the COLORREF 0x030201 and must be compared as 0x010203.
  uint32_t want = (win::GetRValue(face) << 16) | (win::GetGValue(face) << 8) | win::GetBValue(face);
  int n = 0;
  // One pixel is left out below the field and above the buttons, to keep their edges from being
  // counted.
  for (int y = field.bottom + 1; y < ok.top - 1; ++y)
    for (int x = field.left; x < field.right; ++x)
      n += px[static_cast<size_t>(y - wr.top) * w + (x - wr.left)] != want;
  return n;
}

// Control characters act as keys: \r is Enter, \t Tab and \b Backspace. A failed ASSERT leaves
// this helper alone, not the test that called it.
void type(const std::string& text) { ASSERT_TRUE(win::inject_text(text)); }

class DrawnDialogs : public testing::Test {
 protected:
  void SetUp() override {
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = win::DefWindowProcA;
    wc.lpszClassName = "DrawnOwner";
    wc.hbrBackground = static_cast<win::HBRUSH>(win::GetStockObject(win::WHITE_BRUSH));
    // Repeated for each test of the fixture and not checked; whether the class can be used shows
    // when the window is created.
    win::RegisterClassA(&wc);
    owner = win::CreateWindowExA(0, "DrawnOwner", "Owner", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE,
                                 50, 40, 640, 480, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    win::UpdateWindow(owner);
    win::SetFocus(owner);
    // Turned on for the whole test and off again in TearDown, so that tests outside this fixture
    // go back to the script.
    win::set_presenter_attached(win::TRUE);
  }
  void TearDown() override {
    win::set_presenter_attached(win::FALSE);
    win::DestroyWindow(owner);
    // The Person was a local of the test body and is gone by now.
    person = nullptr;
  }
  // Starts the person's steps once the next dialog is up.
  void act(Person& p) {
    // p must live until the dialog has closed, since the ticks use it through this pointer.
    person = &p;
    win::SetFocus(owner);
    // Call act before opening the dialog: the call that opens it blocks, and its message loop is
    // what delivers these ticks.
    ASSERT_NE(win::SetTimer(owner, 7, 10, person_tick), 0u);
  }

  testkit::ClockScope clock;
  testkit::Dialogs dialogs;  // nothing scripted: the person answers
  win::HWND owner = nullptr;
};

TEST_F(DrawnDialogs, FileDialogRefusesAMissingFileAndTakesATypedOne) {
  testkit::TempDir dir;
  // In capitals because the default extension "APL" is added exactly as given, and the file system
  // may tell the two cases apart.
  touch(dir.file("stock.APL"));
  FileDialog d(dir.path().string());
  d.ofn.hwndOwner = owner;
  std::strcpy(d.file, "proposed.apl");
  std::string caption, typed_at_first;
  int plain = -1, explained = -1;
  bool open_after_refusal = false;
  Person p{{[&](win::HWND dlg) {
              char text[32] = {};
              win::GetWindowTextA(dlg, text, sizeof text);
              caption = text;
              // Measured before anything is typed, as the blank line that the refusal is compared
              // with.
              plain = status_pixels(dlg);
              // The proposed name is selected when the dialog opens, so the first character typed
              // replaces it.
              type("gone.apl\r");
            },
            [&](win::HWND dlg) {
              open_after_refusal = win::IsWindowVisible(dlg) && win::GetFocus() == dlg;
              explained = status_pixels(dlg);
              // After a refusal the typed text stays with the caret at its end: 8 backspaces
              // remove "gone.apl", and "stock" then becomes stock.APL.
              type(std::string(8, '\b') + "stock\r");  // the default extension completes it
            }}};
  act(p);
  ASSERT_TRUE(win::GetOpenFileNameA(&d.ofn));
  EXPECT_EQ(p.next, 2u);
  EXPECT_EQ(caption, "Open");
  EXPECT_EQ(plain, 0);
  EXPECT_TRUE(open_after_refusal);
  // A line of text covers far more than 20 pixels, so a few stray ones would not pass for a
  // message.
  EXPECT_GT(explained, 20);  // the reason is written under the field
  std::string full = dir.file("stock.APL");
  EXPECT_EQ(std::string(d.file), full);
  EXPECT_STREQ(d.title, "stock.APL");
  EXPECT_EQ(d.ofn.nFilterIndex, 1u);
  EXPECT_EQ(win::GetFocus(), owner);
  auto log = dialogs.shown(DialogKind::open_file);
  // The refused try leaves no entry of its own; one dialog gives one entry, with the final path.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].expected);
  EXPECT_EQ(log[0].path, full);
  EXPECT_EQ(log[0].result, win::TRUE);
}

TEST_F(DrawnDialogs, FileDialogKeysAndClicks) {
  testkit::TempDir dir;
  touch(dir.file("stock.APL"));
  touch(dir.file("proposed.apl"));
  // Makes a step out of a label. The button is looked up when the step runs, as the dialog does
  // not exist yet when the table is built.
  auto click_on = [](const char* label) { return [label](win::HWND dlg) { click(button_of(dlg, label)); }; };
  // Tab goes from the field to OK, to Cancel and back to the field, which explains the results for
  // one, two and three Tabs; Shift+Tab goes straight from the field to Cancel. In the last case
  // one backspace clears the selected name, Enter is refused, and Esc is then needed to get out.
  struct Case {
    const char* what;
    std::vector<std::function<void(win::HWND)>> steps;
    const char* chosen;  // null: cancelled
  } cases[] = {
      {"Esc cancels", {[](win::HWND) { press_key(win::VK_ESCAPE); }}, nullptr},
      {"Enter takes the proposed name", {[](win::HWND) { press_key(win::VK_RETURN); }}, "proposed.apl"},
      {"Tab to OK, Enter", {[](win::HWND) { type("stock\t\r"); }}, "stock.APL"},
      {"Tab twice to Cancel, Enter", {[](win::HWND) { type("stock\t\t\r"); }}, nullptr},
      {"Tab three times is the field again", {[](win::HWND) { type("stock\t\t\t\r"); }}, "stock.APL"},
      {"Shift+Tab to Cancel, Space",
       {[](win::HWND) {
         type("stock");
         // Shift is held for the Tab alone, so that the Space after it is a plain key press.
         win::inject_key(win::VK_SHIFT, true);
         press_key(win::VK_TAB);
         win::inject_key(win::VK_SHIFT, false);
         press_key(win::VK_SPACE);
       }},
       nullptr},
      {"a click on OK", {[](win::HWND) { type("stock"); }, click_on("OK")}, "stock.APL"},
      {"a click on Cancel", {[](win::HWND) { type("stock"); }, click_on("Cancel")}, nullptr},
      {"an empty field is not taken",
       {[](win::HWND) { type("\b\r"); }, [](win::HWND) { press_key(win::VK_ESCAPE); }}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's Dialogs object serves the whole loop, so the log is emptied for each case to
    // hold one entry.
    win::clear_dialog_log();
    FileDialog d(dir.path().string());
    d.ofn.hwndOwner = owner;
    std::strcpy(d.file, "proposed.apl");
    Person p{c.steps};
    act(p);
    win::BOOL got = win::GetOpenFileNameA(&d.ofn);
    // A lower count would mean that the dialog closed before its last step.
    EXPECT_EQ(p.next, c.steps.size());
    EXPECT_EQ(win::CommDlgExtendedError(), 0u);
    auto log = dialogs.shown();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].expected);
    if (c.chosen) {
      EXPECT_TRUE(got);
      EXPECT_EQ(std::string(d.file), dir.file(c.chosen));
    } else {
      EXPECT_FALSE(got);
      EXPECT_STREQ(d.file, "proposed.apl");  // left as it was
      EXPECT_EQ(log[0].result, win::FALSE);
    }
  }
}

TEST_F(DrawnDialogs, SaveDialogRefusesAMissingFolder) {
  testkit::TempDir dir;
  FileDialog d(dir.path().string());
  d.ofn.hwndOwner = owner;
  // A save may name a new file, so the folder alone must exist. The overwrite flag plays no part,
  // as new.APL is not there yet.
  d.ofn.Flags = win::OFN_PATHMUSTEXIST | win::OFN_OVERWRITEPROMPT;
  bool open_after_refusal = false;
  Person p{{[](win::HWND) { type("nofolder/new.apl\r"); },
            [&](win::HWND dlg) {
              open_after_refusal = win::IsWindowVisible(dlg);
              // "nofolder/new.apl" is 9 + 7 = 16 characters, all removed before the new name is
              // typed.
              type(std::string(16, '\b') + "new\r");  // a new file in a folder that exists
            }}};
  act(p);
  ASSERT_TRUE(win::GetSaveFileNameA(&d.ofn));
  EXPECT_TRUE(open_after_refusal);
  EXPECT_EQ(std::string(d.file), dir.file("new.APL"));
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.shown()[0].caption, "Save As");
}

TEST_F(DrawnDialogs, FolderDialogTakesOnlyAFolder) {
  testkit::TempDir dir;
  touch(dir.file("stock.apl"));
  std::filesystem::create_directory(dir.path() / "exports");
  ASSERT_EQ(win::OleInitialize(nullptr), win::S_OK);
  char name[win::MAX_PATH] = "";
  win::BROWSEINFOA bi{};
  bi.hwndOwner = owner;
  bi.pszDisplayName = name;
  bi.lpszTitle = "Folder for the export";
  bi.ulFlags = win::BIF_NEWDIALOGSTYLE;
  int explained = -1;
  bool open_after_refusal = false;
  std::string file = dir.file("stock.apl");
  // The path exists but is a file, so the refusal shows that existence alone is not enough.
  Person p{{[&](win::HWND) { type(file + "\r"); },
            [&](win::HWND dlg) {
              open_after_refusal = win::IsWindowVisible(dlg);
              explained = status_pixels(dlg);
              // The field still holds the whole refused path, so as many backspaces as it has
              // characters clear it.
              type(std::string(file.size(), '\b') + dir.file("exports") + "\r");
            }}};
  act(p);
  win::ITEMIDLIST* list = win::SHBrowseForFolderA(&bi);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(open_after_refusal);
  EXPECT_GT(explained, 20);
  char path[win::MAX_PATH];
  ASSERT_TRUE(win::SHGetPathFromIDListA(list, path));
  EXPECT_EQ(std::string(path), dir.file("exports"));
  EXPECT_STREQ(name, "exports");
  win::CoTaskMemFree(list);

  // A second dialog with the same structure. It needs its own Person and another call of act,
  // since the first timer is used up.
  Person esc{{[](win::HWND) { press_key(win::VK_ESCAPE); }}};
  act(esc);
  EXPECT_EQ(win::SHBrowseForFolderA(&bi), nullptr);
  win::OleUninitialize();
  auto log = dialogs.shown(DialogKind::folder);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].expected);
  EXPECT_EQ(log[1].result, win::FALSE);
}

// Shared with buttons_proc in the way calls is with record_proc, and reset for each case.
struct ButtonCalls {
  std::vector<win::WPARAM> commands;
  bool handle_cancel = false;  // Cancel handled without ending the dialog
  win::HWND hwnd = nullptr;
} buttons;

win::INT_PTR buttons_proc(win::HWND hwnd, win::UINT message, win::WPARAM wparam, win::LPARAM) {
  if (message == win::WM_INITDIALOG) {
    buttons.hwnd = hwnd;
    // The handle is kept so that the step can confirm that the window with the focus is this
    // dialog, and the test that it is gone afterwards.
    return 1;
  }
  if (message != win::WM_COMMAND) return 0;
  buttons.commands.push_back(wparam);
  if (wparam == IDOK) {
    // 42 is no button id, so this result proves that the procedure ended the dialog and not the
    // default handling.
    win::EndDialog(hwnd, 42);
    return 1;
  }
  // A false result leaves Cancel to the default handling, which closes the dialog with IDCANCEL. A
  // true one says it is dealt with, and the dialog stays open.
  return wparam == IDCANCEL && buttons.handle_cancel;
}

TEST_F(DrawnDialogs, DialogBoxSendsItsButtonsToItsProcedure) {
  struct Case {
    const char* what;
    bool handle_cancel;
    // With handle_cancel set, Esc is reported but does not close the dialog, so that case needs a
    // second step with Enter and expects both commands in order.
    std::vector<std::function<void(win::HWND)>> steps;
    win::INT_PTR want;
    std::vector<win::WPARAM> commands;
  } cases[] = {
      {"Enter: the procedure ends it", false, {[](win::HWND) { press_key(win::VK_RETURN); }}, 42, {IDOK}},
      {"Esc not handled: Cancel", false, {[](win::HWND) { press_key(win::VK_ESCAPE); }}, IDCANCEL, {IDCANCEL}},
      {"Esc handled: still open", true,
       {[](win::HWND) { press_key(win::VK_ESCAPE); }, [](win::HWND) { press_key(win::VK_RETURN); }},
       42, {IDCANCEL, IDOK}},
      {"Tab to Cancel, Enter", false, {[](win::HWND) { type("\t\r"); }}, IDCANCEL, {IDCANCEL}},
      {"a click on OK", false, {[](win::HWND dlg) { click(button_of(dlg, "OK")); }}, 42, {IDOK}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    win::clear_dialog_log();
    buttons = {};
    buttons.handle_cancel = c.handle_cancel;
    std::string caption;
    win::COLORREF inside = 0, at_centre = 0;
    bool is_the_dialog = false;
    // This step goes before those of the case, as they may close the dialog and there would be
    // nothing left to look at. Its references are to locals that outlive the blocking call.
    Person p{{[&](win::HWND dlg) {
      is_the_dialog = dlg == buttons.hwnd;
      char text[32] = {};
      win::GetWindowTextA(dlg, text, sizeof text);
      caption = text;
      inside = win::probe_pixel(dlg, 4, 4);
      win::RECT r{};
      win::GetWindowRect(dlg, &r);
      win::POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
      // The centre is a screen position, while probe_pixel on the owner counts from its client
      // area.
      win::ScreenToClient(owner, &centre);
      at_centre = win::probe_pixel(owner, centre.x, centre.y);
    }}};
    // Added as steps of their own, so the case's input comes on a later tick than the look at the
    // dialog.
    for (auto& step : c.steps) p.steps.push_back(step);
    act(p);
    EXPECT_EQ(win::DialogBoxParamA(nullptr, "AboutBox", owner, buttons_proc, 0), c.want);
    EXPECT_EQ(p.next, p.steps.size());
    EXPECT_TRUE(is_the_dialog);
    // No template text is used here: the dialog shows the template's name as its caption.
    EXPECT_EQ(caption, "AboutBox");
    EXPECT_EQ(inside, win::GetSysColor(win::COLOR_BTNFACE));
    EXPECT_EQ(at_centre, win::GetSysColor(win::COLOR_BTNFACE));  // drawn in the owner's picture
    EXPECT_EQ(buttons.commands, c.commands);
    EXPECT_FALSE(win::IsWindow(buttons.hwnd));
    EXPECT_EQ(win::GetFocus(), owner);
    auto log = dialogs.shown();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].expected);
    EXPECT_EQ(log[0].result, c.want);
  }
}

TEST(DialogGuard, UnexpectedDialogFailsATestWithoutDialogsObject) {
  // No Dialogs object exists in this test, so the failure must come from the guard that is
  // installed for the whole program.
  EXPECT_NONFATAL_FAILURE(win::MessageBoxA(nullptr, "Posted.", "Journal", win::MB_OK),
                          "unexpected message box");
  // The plain macro catches failures of the calling thread alone; this one is raised on another,
  // so the variant for all threads is needed. The join keeps it inside the macro's reach.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      std::thread([] { win::MessageBoxA(nullptr, "Posted.", "Journal", win::MB_OK); }).join(),
      "text \"Posted.\"");
}

TEST(DialogGuard, UnusedAnswerFailsTheTest) {
  // The failure comes from the destructor, so the inner block must end the object's life while the
  // macro is still watching. The "answer 1" in the message is IDOK.
  EXPECT_NONFATAL_FAILURE(
      {
        testkit::Dialogs dialogs;
        dialogs.answer_message(IDOK, "never");
      },
      "scripted answer not used: message box with \"never\", answer 1");
  // The unused entry is also removed, or the next test would find it in its script.
  EXPECT_TRUE(win::take_dialog_script().empty());
}

TEST(DialogGuard, DefaultHandlerWritesOneLine) {
  // Null puts back the handler that writes to standard error. The setting is shared by the whole
  // program, so the guard must be installed again in this test.
  win::set_unexpected_dialog_handler(nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(win::MessageBoxA(nullptr, "Posted.", "Journal", win::MB_OKCANCEL), IDCANCEL);
  std::string out = testing::internal::GetCapturedStderr();
  // Comes before the comparison, so that the guard is back for later tests whatever the text turns
  // out to be.
  testkit::install_dialog_guard();
  EXPECT_EQ(out,
            "unexpected message box (caption \"Journal\", text \"Posted.\"): no answer is "
            "scripted\n");
}

}  // namespace
