// The printers file and the spooler calls: enumeration, the default printer,
// handles, level 2 information, settings, bins, error texts, page geometry;
// print jobs as PDF files.
#include <gtest/gtest.h>
#include <testkit/dialogs.h>
#include <testkit/env.h>
#include <win/win.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sys/resource.h>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gfx.h"

namespace {
using win::BYTE;
using win::DWORD;
using win::HANDLE;
using win::HDC;
using win::RGB;

// The whole file as raw bytes. A file that cannot be opened gives an empty string rather than an
// error, so a test that compares the content still fails visibly when the file was never written.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every test gets a temporary folder and a printers file path of its own, handed to the library
// through ZAN_PRINTERS. The file does not exist until a test calls write(), and one test relies on
// that. Relative folders in a section, such as "jobs", are looked for under the same temporary
// folder.
class Printers : public ::testing::Test {
 protected:
  void SetUp() override {
    path = tmp.file("printers.ini");
    win::SetEnvironmentVariableA("ZAN_PRINTERS", path.c_str());
    // A value inherited from the environment the tests run in is removed, since the tests expect
    // output in folders under `tmp`.
    win::SetEnvironmentVariableA("ZAN_PRINT_DIR", nullptr);
  }
  void TearDown() override {
    win::SetEnvironmentVariableA("ZAN_PRINTERS", nullptr);
    // Only the missing-file test sets this one. Clearing it here rather than in that test also
    // covers an ASSERT that leaves the test early.
    win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", nullptr);
  }
  // Writes the file; a different size each time, so a rewrite is always seen.
  void write(const std::string& text) {
    // Static, so the count runs on across the tests of one process. The file gets 1 to 7 newlines
    // at its end: the sixth write adds 7, the seventh adds 1. The same text written twice in a row
    // therefore differs in size. The stream is a temporary and closes at the end of the statement,
    // so the text is in the file before the next library call.
    static int generation = 0;
    std::ofstream(path, std::ios::binary) << text << std::string(++generation % 7 + 1, '\n');
  }
  // The names EnumPrintersA gives, default ones marked with '*'.
  std::vector<std::string> names() {
    DWORD needed = 0, returned = 0;
    // The usual two-step call: a null buffer of size 0 only reports the bytes needed, and the
    // second call fills a buffer of that size. Both calls read the printers file's current state,
    // so a test must not rewrite the file between them.
    win::EnumPrintersA(6, nullptr, 4, nullptr, 0, &needed, &returned);
    // One byte more than needed keeps data() a real pointer even when there is no printer and
    // `needed` is 0.
    std::vector<BYTE> buf(needed + 1);
    EXPECT_TRUE(win::EnumPrintersA(6, nullptr, 4, buf.data(), needed, &needed, &returned));
    // The records sit at the start of the buffer and their name pointers are good only while it
    // lives. That is why the loop copies the names into strings before returning.
    auto* info = reinterpret_cast<win::PRINTER_INFO_4A*>(buf.data());
    std::vector<std::string> out;
    for (DWORD i = 0; i < returned; ++i)
      out.push_back(std::string(info[i].pPrinterName) +
                    (info[i].Attributes & win::PRINTER_ATTRIBUTE_DEFAULT ? "*" : ""));
    return out;
  }
  testkit::TempDir tmp;
  std::string path;
};

// Two opposite cases. "Office" sets only `default` and so shows what the other settings fall back
// to; "Label Writer" sets the nine other keys, each to something that can be told from its
// default.
const char kTwoPrinters[] =
    "; comment\n"
    "[Office]\n"
    "default = yes\n"
    "[Label Writer]\n"
    "folder = labels\n"
    "resolution = 203\n"
    "paper = 5\n"
    "papers = 1, 5, 256\n"
    "offset = 10, 20\n"
    "bins = Upper tray:1, Manual feed:4, Envelope:5\n"
    "copies = no\n"
    "pictures = yes\n"
    "queue = labels-2.floor_1\n";

TEST_F(Printers, AFullSectionIsAnsweredBack) {
  write(kTwoPrinters);
  // Enumeration: the size first, then the fill.
  DWORD needed = 0, returned = 7;
  // Eight bytes cannot hold even one record. `returned` starts at 7 so that the 0 expected below
  // must have been written by the failing call.
  BYTE small[8];
  EXPECT_FALSE(win::EnumPrintersA(6, nullptr, 4, small, sizeof small, &needed, &returned));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  // Two fixed records followed by the names with their terminators: "Office" takes 6 + 1 = 7 bytes
  // and "Label Writer" 12 + 1 = 13.
  EXPECT_EQ(needed, 2 * sizeof(win::PRINTER_INFO_4A) + 7 + 13);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"Office*", "Label Writer"}));
  // Enumeration does not offer level 2. That level is asked for printer by printer, through
  // GetPrinterA on an open handle as below.
  EXPECT_FALSE(win::EnumPrintersA(6, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_LEVEL);

  char def[64];
  // Three bytes are too few for "Office", so the call fails and puts the needed size, 6 letters
  // and the terminator, into `size`. The variable is both input and output and has to be set again
  // before the next call.
  DWORD size = 3;
  EXPECT_FALSE(win::GetDefaultPrinterA(def, &size));
  EXPECT_EQ(size, 7u);
  size = sizeof def;
  ASSERT_TRUE(win::GetDefaultPrinterA(def, &size));
  EXPECT_STREQ(def, "Office");

  HANDLE h = nullptr;
  // Names are matched without regard to case, while the information read back below has the
  // spelling of the file.
  ASSERT_TRUE(win::OpenPrinterA("label writer", &h, nullptr));
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(win::GetPrinterA(h, 2, nullptr, 0, &needed));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buf(needed);
  ASSERT_TRUE(win::GetPrinterA(h, 2, buf.data(), needed, &needed));
  auto* info = reinterpret_cast<win::PRINTER_INFO_2A*>(buf.data());
  EXPECT_STREQ(info->pPrinterName, "Label Writer");
  // With a `queue` the port name is the queue. "Office", which has none, gives its output folder
  // as the port further down.
  EXPECT_STREQ(info->pPortName, "labels-2.floor_1");
  EXPECT_EQ(info->Attributes, win::PRINTER_ATTRIBUTE_LOCAL);
  ASSERT_NE(info->pDevMode, nullptr);
  const win::DEVMODEA& dm = *info->pDevMode;
  EXPECT_STREQ(dm.dmDeviceName, "Label Writer");
  EXPECT_EQ(dm.dmSize, sizeof(win::DEVMODEA));
  EXPECT_NE(dm.dmFields & win::DM_PAPERSIZE, 0u);  // takes three sizes
  EXPECT_EQ(dm.dmFields & win::DM_COPIES, 0u);     // copies = no
  EXPECT_EQ(dm.dmPaperSize, 5);
  // Tenths of a millimetre: legal paper is 8.5 by 14 inches, and 8.5 x 254 = 2159, 14 x 254 =
  // 3556.
  EXPECT_EQ(dm.dmPaperWidth, 2159);
  EXPECT_EQ(dm.dmPaperLength, 3556);
  EXPECT_EQ(dm.dmOrientation, win::DMORIENT_PORTRAIT);
  // No key names a default bin; the number of the first one listed, "Upper tray:1", is used.
  EXPECT_EQ(dm.dmDefaultSource, 1);
  EXPECT_EQ(dm.dmPrintQuality, 203);

  // Bins: names of 24 characters each, numbers as words.
  EXPECT_EQ(win::DeviceCapabilitiesA("Label Writer", nullptr, win::DC_BINNAMES, nullptr, nullptr), 3);
  // Three names of 24 bytes fill 72 bytes, and the 73rd is a guard. The buffer is filled with 'x',
  // so a terminator found after a short name must come from the call, and the guard must still be
  // 'x' afterwards.
  char bin_names[3 * win::kBinNameLength + 1];
  std::memset(bin_names, 'x', sizeof bin_names);
  ASSERT_EQ(win::DeviceCapabilitiesA("Label Writer", nullptr, win::DC_BINNAMES, bin_names, nullptr), 3);
  EXPECT_STREQ(bin_names, "Upper tray");
  EXPECT_STREQ(bin_names + 24, "Manual feed");
  EXPECT_STREQ(bin_names + 48, "Envelope");
  EXPECT_EQ(bin_names[3 * win::kBinNameLength], 'x');
  win::WORD bins[3] = {};
  ASSERT_EQ(win::DeviceCapabilitiesA("Label Writer", nullptr, win::DC_BINS,
                                     reinterpret_cast<char*>(bins), nullptr),
            3);
  EXPECT_EQ(bins[0], 1);
  EXPECT_EQ(bins[1], 4);
  EXPECT_EQ(bins[2], 5);

  // The default printer's defaults: one bin, every size, the driver's copies.
  char office_bin[win::kBinNameLength + 1] = {};
  ASSERT_EQ(win::DeviceCapabilitiesA("Office", nullptr, win::DC_BINNAMES, office_bin, nullptr), 1);
  EXPECT_STREQ(office_bin, "Automatically Select");
  HANDLE office = nullptr;
  ASSERT_TRUE(win::OpenPrinterA("Office", &office, nullptr));
  EXPECT_FALSE(win::GetPrinterA(office, 2, nullptr, 0, &needed));
  std::vector<BYTE> obuf(needed);
  ASSERT_TRUE(win::GetPrinterA(office, 2, obuf.data(), needed, &needed));
  info = reinterpret_cast<win::PRINTER_INFO_2A*>(obuf.data());
  // Without `folder` the output goes to "printed" in the folder that holds the printers file. The
  // comparison is made on paths, not on strings.
  EXPECT_EQ(std::filesystem::path(info->pPortName), tmp.path() / "printed");
  EXPECT_EQ(info->Attributes, win::PRINTER_ATTRIBUTE_LOCAL | win::PRINTER_ATTRIBUTE_DEFAULT);
  EXPECT_NE(info->pDevMode->dmFields & win::DM_COPIES, 0u);
  EXPECT_EQ(info->pDevMode->dmPaperSize, 1);
  EXPECT_EQ(info->pDevMode->dmDefaultSource, 7);
  EXPECT_EQ(info->pDevMode->dmPrintQuality, 300);

  // Handles: a live one works, also read back from its decimal text; a closed
  // one is refused.
  std::string text = std::to_string(reinterpret_cast<uintptr_t>(h));
  HANDLE back = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(text)));
  // `needed` now holds the size for "Office", so the size passed is taken from the buffer itself,
  // which was made for "Label Writer".
  EXPECT_TRUE(win::GetPrinterA(back, 2, buf.data(), static_cast<DWORD>(buf.size()), &needed));
  EXPECT_TRUE(win::ClosePrinter(h));
  EXPECT_TRUE(win::ClosePrinter(office));
  EXPECT_FALSE(win::ClosePrinter(h));
  EXPECT_FALSE(win::GetPrinterA(back, 2, buf.data(), static_cast<DWORD>(buf.size()), &needed));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_LT(win::DocumentPropertiesA(nullptr, back, nullptr, nullptr, nullptr, 0), 0);
  // Another kind of handle is no printer.
  HANDLE event = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  // The refusal must also leave the event alone: CloseHandle on the next line succeeds only if
  // ClosePrinter did not close it.
  EXPECT_FALSE(win::ClosePrinter(event));
  EXPECT_TRUE(win::CloseHandle(event));
}

// One faulty section is put between two sound ones for each row. The sound printers must both be
// listed, and stderr must name the fault and the file. This shows that skipping ends at the next
// section header and that a fault never costs the whole file.
TEST_F(Printers, ABadSectionSkipsOnlyItsPrinter) {
  // Some rows sit right at a limit: resolution 71 is refused, while 72 is used by a later test,
  // and the bin name has 27 characters where 24 fit. "3OO" is written with letters, not zeros. The
  // last row repeats [Good] with `default = no`; the first section wins, so "Good" stays the
  // default.
  struct Case {
    const char* section;
    const char* named;  // what stderr names
  } cases[] = {
      {"[Bad]\ncolour = yes\n", "unknown key \"colour\""},
      {"[Bad]\nresolution = 3OO\n", "bad value of \"resolution\""},
      {"[Bad]\nresolution = 71\n", "bad value of \"resolution\""},
      {"[Bad]\nresolution = 601\n", "bad value of \"resolution\""},
      {"[Bad]\ndefault = maybe\n", "bad value of \"default\""},
      {"[Bad]\npaper = 2\n", "bad value of \"paper\""},
      {"[Bad]\npapers = 1, x\n", "bad value of \"papers\""},
      {"[Bad]\npaper = 5\npapers = 1\n", "paper it does not take"},
      {"[Bad]\noffset = 25\n", "bad value of \"offset\""},
      {"[Bad]\nbins = Tray\n", "bad value of \"bins\""},
      {"[Bad]\nbins = A name longer than 24 chars:3\n", "bad value of \"bins\""},
      {"[Bad]\nqueue = my queue\n", "bad value of \"queue\""},
      {"[Bad]\nqueue = -dlp\n", "bad value of \"queue\""},
      {"[Bad]\nqueue = a;rm\n", "bad value of \"queue\""},
      {"[Bad]\nfolder =\n", "bad value of \"folder\""},
      {"[Bad]\nresolution = 300\nresolution = 200\n", "given twice"},
      {"[Bad]\njust words\n", "no '='"},
      {"[Bad\n", "no ']'"},
      {"[]\n", "empty name"},
      {"[Good]\ndefault = no\n", "duplicate section"},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    // Each bad printer has a name of its own: a problem is named once.
    std::string section = c.section;
    // The row number goes in after the four characters "[Bad", so row 3 becomes "[Bad3]" and the
    // header without a bracket becomes "[Bad17". The rows "[]" and "[Good]" do not match and stay
    // as they are, since their names are what they test.
    if (section.rfind("[Bad", 0) == 0) section.insert(4, std::to_string(row));
    ++row;
    write("[Good]\ndefault = yes\n" + section + "[Other]\n");
    testing::internal::CaptureStderr();
    std::vector<std::string> got = names();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, (std::vector<std::string>{"Good*", "Other"}));
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_NE(err.find(path), std::string::npos) << err;
  }
  // Named once: the same problem read again is not named again.
  write("[Good]\n[Bad]\ncolour = yes\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(names(), std::vector<std::string>{"Good"});
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
  write("[Good]\n[Bad]\ncolour = yes\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(names(), std::vector<std::string>{"Good"});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A name of 260 characters is refused, one of 259 taken.
  write("[" + std::string(260, 'n') + "]\n[" + std::string(259, 'm') + "]\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(names(), std::vector<std::string>{std::string(259, 'm')});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("259"), std::string::npos);
}

TEST_F(Printers, AMissingFileIsWrittenWithThePdfPrinter) {
  win::SetEnvironmentVariableA("ZAN_PRINTERS", nullptr);
  // Neither "station" nor "registry" exists yet, so the call has to create the folders as well as
  // the file.
  const std::string registry = tmp.file("station/registry");
  win::SetEnvironmentVariableA("ZAN_REGISTRY_DIR", registry.c_str());
  EXPECT_EQ(names(), std::vector<std::string>{"PDF Printer*"});
  const std::string text = read_file(registry + "/printers.ini");
  // The generated file explains itself: each of the ten keys must appear in a comment line, as ";
  // key ". A key added to the format belongs in this list and in the generated text.
  for (const char* key : {"default", "folder", "resolution", "paper", "papers", "offset", "bins",
                          "copies", "pictures", "queue"})
    EXPECT_NE(text.find("; " + std::string(key) + " "), std::string::npos) << key;
  EXPECT_NE(text.find("[PDF Printer]\ndefault = yes\n"), std::string::npos);
  char def[32];
  DWORD size = sizeof def;
  ASSERT_TRUE(win::GetDefaultPrinterA(def, &size));
  EXPECT_STREQ(def, "PDF Printer");
  // ZAN_PRINTERS naming a missing file: written there.
  win::SetEnvironmentVariableA("ZAN_PRINTERS", path.c_str());
  // This path was set in SetUp but nothing has been written to it. The same default printer must
  // appear, this time in a file at exactly the given path.
  EXPECT_EQ(names(), std::vector<std::string>{"PDF Printer*"});
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(Printers, AChangedFileIsSeenByTheNextCall) {
  write("[One]\n");
  EXPECT_EQ(names(), std::vector<std::string>{"One"});
  char def[32];
  DWORD size = sizeof def;
  // A printer exists but none is marked as default. The first one is not chosen in its place; the
  // call fails with its own error code.
  EXPECT_FALSE(win::GetDefaultPrinterA(def, &size));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  HANDLE one = nullptr;
  ASSERT_TRUE(win::OpenPrinterA("One", &one, nullptr));
  write("[One]\n[Two]\ndefault = yes\n");
  EXPECT_EQ(names(), (std::vector<std::string>{"One", "Two*"}));
  // The failed call may have changed `size`, so it is set again.
  size = sizeof def;
  ASSERT_TRUE(win::GetDefaultPrinterA(def, &size));
  EXPECT_STREQ(def, "Two");
  // A printer taken out of the file: its open handle answers no more.
  write("[Two]\n");
  DWORD needed = 0;
  std::vector<BYTE> buf(4096);
  // An open handle does not keep a copy of the printer's data: the name is looked up again on use
  // and now fails. The handle itself remains valid, so closing it still succeeds. The buffer of
  // 4,096 bytes is given at once, so that size is not the reason for the failure.
  EXPECT_FALSE(win::GetPrinterA(one, 2, buf.data(), 4096, &needed));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PRINTER_NAME);
  EXPECT_TRUE(win::ClosePrinter(one));
}

TEST_F(Printers, AnUnknownNameFailsWith1801AndItsText) {
  write("[Office]\n");
  // A value other than null, so the check below proves that the failing call itself cleared the
  // handle.
  HANDLE h = reinterpret_cast<HANDLE>(1);
  EXPECT_FALSE(win::OpenPrinterA("Nowhere", &h, nullptr));
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(win::CreateDCA("WINSPOOL", "Nowhere", nullptr, nullptr), nullptr);
  // Kept in a variable because the calls that follow set the last error again, and the same code
  // is used for several of them.
  const DWORD code = win::GetLastError();
  EXPECT_EQ(code, 1801u);
  char text[100];
  // The size passed is 99 for an array of 100. The result counts the characters without the
  // terminator, and the text ends in a carriage return and line feed, which are part of the count.
  DWORD n = win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, text, 99, nullptr);
  EXPECT_STREQ(text, "The printer name is invalid.\r\n");
  EXPECT_EQ(n, std::strlen(text));
  EXPECT_EQ(win::DeviceCapabilitiesA("Nowhere", nullptr, win::DC_BINS, nullptr, nullptr), -1);
  EXPECT_EQ(win::GetLastError(), 1801u);
  EXPECT_LT(win::DocumentPropertiesA(nullptr, nullptr, "Nowhere", nullptr, nullptr, 0), 0);
  // Too small a buffer, and a code with no text.
  EXPECT_EQ(win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text, 10, nullptr), 0u);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 99999, 0, text, 99, nullptr), 0u);
  EXPECT_EQ(win::GetLastError(), win::ERROR_MR_MID_NOT_FOUND);
  // The buffer is the caller's: a request to allocate one is refused.
  EXPECT_EQ(win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM | 0x100, nullptr, code, 0, text, 99,
                                nullptr),
            0u);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  n = win::FormatMessageA(win::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, win::ERROR_INSUFFICIENT_BUFFER, 0,
                          text, 99, nullptr);
  EXPECT_GT(n, 0u);
}

// Builds settings as an application would pass them. `fields` says which members count, so a value
// without its bit should have no effect. Length and width are in tenths of a millimetre and the
// length comes first: 2000, 1000 is a sheet 200 mm long and 100 mm wide.
win::DEVMODEA mode_of(int fields, int orientation, int paper, int length = 0, int width = 0) {
  win::DEVMODEA m{};
  m.dmSize = sizeof m;
  m.dmFields = static_cast<DWORD>(fields);
  m.dmOrientation = static_cast<win::SHORT>(orientation);
  m.dmPaperSize = static_cast<win::SHORT>(paper);
  m.dmPaperLength = static_cast<win::SHORT>(length);
  m.dmPaperWidth = static_cast<win::SHORT>(width);
  return m;
}

// The geometry in figures, for letter at 300 dpi: 8.5 x 300 = 2550 dots across, less 75 at both
// sides leaves 2400, and 2400 / 300 x 25.4 = 203.2 gives 203 mm. `offset` counts hundredths of an
// inch: "Narrow" has 50, half an inch, which is 100 dots at 200 dpi, so legal's 2800 dots leave
// 2600 printable.
TEST_F(Printers, DeviceCapsFollowThePrinterAndTheSettings) {
  write("[Wide]\n[Narrow]\nresolution = 200\npapers = 1, 5\noffset = 0, 50\n");
  // The three size bits are set together even in rows that give only a paper code. Zero length and
  // width must then not override the code.
  constexpr int kSize = win::DM_PAPERSIZE | win::DM_PAPERLENGTH | win::DM_PAPERWIDTH;
  constexpr int kBoth = kSize | win::DM_ORIENTATION;
  struct Case {
    const char* printer;
    bool with_mode;
    win::DEVMODEA mode;
    int phys_w, phys_h, off_x, off_y, horzres, vertres, horzsize, vertsize, dpi;
  } cases[] = {
      // Letter at 300 dpi, edges of a quarter inch.
      {"Wide", false, {}, 2550, 3300, 75, 75, 2400, 3150, 203, 267, 300},
      {"Wide", true, mode_of(win::DM_ORIENTATION, 2, 0), 3300, 2550, 75, 75, 3150, 2400, 267, 203, 300},
      // A4 and legal by code; a size by length and width (200 x 100 mm).
      {"Wide", true, mode_of(kSize, 1, 9), 2481, 3507, 75, 75, 2331, 3357, 197, 284, 300},
      {"Wide", true, mode_of(kBoth, 2, 5), 4200, 2550, 75, 75, 4050, 2400, 343, 203, 300},
      {"Wide", true, mode_of(kSize, 1, 256, 2000, 1000), 1181, 2362, 75, 75, 1031, 2212, 87, 187, 300},
      // Code 256 without its sizes, and an unknown code: the printer's paper.
      {"Wide", true, mode_of(win::DM_PAPERSIZE, 1, 256), 2550, 3300, 75, 75, 2400, 3150, 203, 267, 300},
      {"Wide", true, mode_of(kSize, 1, 2), 2550, 3300, 75, 75, 2400, 3150, 203, 267, 300},
      // A printer of letter and legal: legal taken, A4 and 256 replaced by letter.
      {"Narrow", true, mode_of(kSize, 1, 5), 1700, 2800, 0, 100, 1700, 2600, 216, 330, 200},
      {"Narrow", true, mode_of(kSize, 1, 9), 1700, 2200, 0, 100, 1700, 2000, 216, 254, 200},
      {"Narrow", true, mode_of(kSize, 1, 256, 2000, 1000), 1700, 2200, 0, 100, 1700, 2000, 216, 254, 200},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    // A row without settings passes null, which must give the same figures as the printer's own
    // defaults, not those of an all-zero DEVMODE.
    HDC dc = win::CreateDCA("WINSPOOL", c.printer, nullptr, c.with_mode ? &c.mode : nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::PHYSICALWIDTH), c.phys_w);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::PHYSICALHEIGHT), c.phys_h);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::PHYSICALOFFSETX), c.off_x);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::PHYSICALOFFSETY), c.off_y);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::HORZRES), c.horzres);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::VERTRES), c.vertres);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::HORZSIZE), c.horzsize);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::VERTSIZE), c.vertsize);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::LOGPIXELSX), c.dpi);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::LOGPIXELSY), c.dpi);
    EXPECT_TRUE(win::DeleteDC(dc));
  }
}

TEST_F(Printers, DocumentPropertiesAnswerAsADriver) {
  write("[Office]\nbins = Upper:1, Lower:2\n[Single]\npapers = 1\ncopies = no\n");
  HANDLE h = nullptr;
  ASSERT_TRUE(win::OpenPrinterA("Office", &h, nullptr));
  // With no buffers and mode 0 the call returns the size to allocate, not a status.
  EXPECT_EQ(win::DocumentPropertiesA(nullptr, h, "Office", nullptr, nullptr, 0),
            static_cast<win::LONG>(sizeof(win::DEVMODEA)));
  win::DEVMODEA out{};
  ASSERT_EQ(win::DocumentPropertiesA(nullptr, h, "Office", &out, nullptr, win::DM_OUT_BUFFER), win::IDOK);
  EXPECT_EQ(out.dmPaperSize, 1);
  EXPECT_EQ(out.dmCopies, 1);
  EXPECT_EQ(out.dmDefaultSource, 1);
  EXPECT_EQ(out.dmOrientation, win::DMORIENT_PORTRAIT);
  // The field bits describe what the printer supports, not what the caller asked for. Each row
  // below must return this same set, whichever bits its input had.
  const DWORD defaults = out.dmFields;

  // The first five numbers are the request and the last four the settings expected back. Where a
  // field is not asked for, the printer's default of portrait, letter, bin 1 and one copy is
  // expected. An unknown bin gives 7, the number a printer without `bins` also reports, and not
  // the first bin of the list.
  struct Case {
    DWORD fields;
    int orientation, paper, bin, copies;
    int want_orientation, want_paper, want_bin, want_copies;
  } cases[] = {
      {win::DM_PAPERSIZE, 0, 999, 0, 0, 1, 1, 1, 1},     // unknown code: the printer's paper
      {win::DM_PAPERSIZE, 0, 9, 0, 0, 1, 9, 1, 1},       // A4
      {win::DM_DEFAULTSOURCE, 0, 0, 42, 0, 1, 1, 7, 1},  // unknown bin: 7
      {win::DM_DEFAULTSOURCE, 0, 0, 2, 0, 1, 1, 2, 1},
      {win::DM_COPIES, 0, 0, 0, 0, 1, 1, 1, 1},  // at least one copy
      {win::DM_COPIES, 0, 0, 0, 3, 1, 1, 1, 3},
      {win::DM_ORIENTATION, 2, 0, 0, 0, 2, 1, 1, 1},
      {win::DM_ORIENTATION, 5, 0, 0, 0, 1, 1, 1, 1},
      {0, 2, 9, 42, 3, 1, 1, 1, 1},  // no field bits: nothing taken
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row++);
    win::DEVMODEA in = mode_of(static_cast<int>(c.fields), c.orientation, c.paper);
    in.dmDefaultSource = static_cast<win::SHORT>(c.bin);
    in.dmCopies = static_cast<win::SHORT>(c.copies);
    win::DEVMODEA got{};
    // The printer is found by the handle alone here, with no name; the calls for "Single" below do
    // the opposite and pass only a name. Both ways must work.
    ASSERT_EQ(win::DocumentPropertiesA(nullptr, h, nullptr, &got, &in,
                                       win::DM_IN_BUFFER | win::DM_OUT_BUFFER),
              win::IDOK);
    EXPECT_EQ(got.dmOrientation, c.want_orientation);
    EXPECT_EQ(got.dmPaperSize, c.want_paper);
    EXPECT_EQ(got.dmDefaultSource, c.want_bin);
    EXPECT_EQ(got.dmCopies, c.want_copies);
    EXPECT_EQ(got.dmFields, defaults);
  }
  EXPECT_TRUE(win::ClosePrinter(h));

  // One size and no driver copies: neither bit, and neither is taken.
  win::DEVMODEA single{};
  ASSERT_EQ(win::DocumentPropertiesA(nullptr, nullptr, "Single", &single, nullptr, win::DM_OUT_BUFFER),
            win::IDOK);
  EXPECT_EQ(single.dmFields & (win::DM_PAPERSIZE | win::DM_COPIES), 0u);
  // Asks for legal paper and four copies, neither of which this printer offers. The request is not
  // an error: the call succeeds and answers with letter and one copy.
  win::DEVMODEA ask = mode_of(win::DM_PAPERSIZE | win::DM_COPIES, 1, 5);
  ask.dmCopies = 4;
  ASSERT_EQ(win::DocumentPropertiesA(nullptr, nullptr, "Single", &single, &ask,
                                     win::DM_IN_BUFFER | win::DM_OUT_BUFFER),
            win::IDOK);
  EXPECT_EQ(single.dmPaperSize, 1);
  EXPECT_EQ(single.dmCopies, 1);
}

// A reset made inside an open page must wait. Letter at 100 dpi without margins is 850 x 1100
// dots; the page that is open keeps its 850 across, and the landscape 1100 appears only once
// EndPage has closed it. Changing the size at once would alter a page that may already be partly
// drawn.
TEST_F(Printers, ResetDcBetweenPagesChangesTheNextPage) {
  write("[Office]\nresolution = 100\noffset = 0, 0\n");
  HDC dc = win::CreateDCA(nullptr, "Office", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  std::string prefix = tmp.file("job");
  win::DOCINFOA di{sizeof(win::DOCINFOA), "Job", prefix.c_str(), nullptr, 0};
  ASSERT_GT(win::StartDocA(dc, &di), 0);
  ASSERT_GT(win::StartPage(dc), 0);
  win::DEVMODEA wide = mode_of(win::DM_ORIENTATION, 2, 0);
  EXPECT_EQ(win::ResetDCA(dc, &wide), dc);
  EXPECT_EQ(win::GetDeviceCaps(dc, win::HORZRES), 850);  // this page keeps its size
  EXPECT_EQ(win::GetDeviceCaps(dc, win::PHYSICALWIDTH), 850);
  ASSERT_GT(win::EndPage(dc), 0);
  EXPECT_EQ(win::GetDeviceCaps(dc, win::HORZRES), 1100);
  EXPECT_EQ(win::GetDeviceCaps(dc, win::PHYSICALWIDTH), 1100);
  ASSERT_GT(win::StartPage(dc), 0);
  ASSERT_GT(win::EndPage(dc), 0);
  ASSERT_GT(win::EndDoc(dc), 0);
  // Outside a page it takes effect at once.
  win::DEVMODEA tall = mode_of(win::DM_ORIENTATION, 1, 0);
  EXPECT_EQ(win::ResetDCA(dc, &tall), dc);
  EXPECT_EQ(win::GetDeviceCaps(dc, win::VERTRES), 1100);
  EXPECT_TRUE(win::DeleteDC(dc));
  // Two DCs that cannot be reset, a deleted one and a display one. Both give null, where success
  // returns the same DC.
  EXPECT_EQ(win::ResetDCA(dc, &tall), nullptr);
  HDC screen = win::CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  EXPECT_EQ(win::ResetDCA(screen, &tall), nullptr);
  win::DeleteDC(screen);
}

// Scripted answers stand for the user. The numbers are orientation, paper and copies, and a 0
// leaves what the dialog offered.
TEST_F(Printers, ThePropertiesDialogAnswersBySettings) {
  write("[Office]\npapers = 1, 5, 9\n[Single]\ncopies = no\n");
  testkit::Dialogs dialogs;
  dialogs.answer_printer_properties(2, 5, 3, "Office");
  win::DEVMODEA out{};
  ASSERT_EQ(win::DocumentPropertiesA(nullptr, nullptr, "Office", &out, nullptr,
                                     win::DM_IN_PROMPT | win::DM_OUT_BUFFER),
            win::IDOK);
  EXPECT_EQ(out.dmOrientation, 2);
  EXPECT_EQ(out.dmPaperSize, 5);
  EXPECT_EQ(out.dmCopies, 3);
  auto log = dialogs.shown();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].caption, "Printer properties");
  EXPECT_EQ(log[0].text, "Office");
  EXPECT_EQ(log[0].orientation, 1);  // offered: the defaults
  EXPECT_EQ(log[0].paper, 1);
  EXPECT_TRUE(log[0].expected);
  // The input offered; a paper the printer does not take is its own paper.
  dialogs.answer_printer_properties(0, 8, 0);
  win::DEVMODEA in = out;
  ASSERT_EQ(win::DocumentPropertiesA(nullptr, nullptr, "Office", &out, &in,
                                     win::DM_IN_PROMPT | win::DM_IN_BUFFER | win::DM_OUT_BUFFER),
            win::IDOK);
  EXPECT_EQ(win::dialog_log().back().orientation, 2);
  EXPECT_EQ(out.dmOrientation, 2);
  EXPECT_EQ(out.dmPaperSize, 1);
  // Cancelled: IDCANCEL and nothing written; the copies of a printer without
  // driver copies stay 1.
  dialogs.cancel_next(win::DialogKind::printer_properties);
  // The 42 is a marker: were the buffer filled in spite of the cancel, the copies would read
  // otherwise.
  win::DEVMODEA untouched{};
  untouched.dmCopies = 42;
  EXPECT_EQ(win::DocumentPropertiesA(nullptr, nullptr, "Office", &untouched, nullptr,
                                     win::DM_IN_PROMPT | win::DM_OUT_BUFFER),
            win::IDCANCEL);
  EXPECT_EQ(untouched.dmCopies, 42);
  dialogs.answer_printer_properties(0, 0, 5);
  ASSERT_EQ(win::DocumentPropertiesA(nullptr, nullptr, "Single", &out, nullptr,
                                     win::DM_IN_PROMPT | win::DM_OUT_BUFFER),
            win::IDOK);
  EXPECT_EQ(out.dmCopies, 1);
  // A prompt with no buffer for the answer is an error, and -1 keeps it apart from both IDOK and
  // IDCANCEL.
  EXPECT_EQ(win::DocumentPropertiesA(nullptr, nullptr, "Single", nullptr, nullptr,
                                     win::DM_IN_PROMPT),
            -1);
}

// --- print jobs ------------------------------------------------------------------

// The output of a command (poppler's tools read the PDFs back).
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The names in a folder, sorted.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> out;
  // The error code form does not throw: a folder that does not exist gives an empty list. Checks
  // for "no files left" therefore also hold when the folder was never made.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out.push_back(e.path().filename().string());
  // Directory order is unspecified, and tests pick entries by index.
  std::sort(out.begin(), out.end());
  return out;
}

// The search moves on by one character after a hit, so overlapping matches count separately.
// `word` must not be empty.
int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Runs `call` while files of this process may not grow past `limit` bytes;
// its result, and the error it left in `error`.
template <class F>
int with_file_limit(rlim_t limit, F call, DWORD& error) {
  rlimit old{};
  if (::getrlimit(RLIMIT_FSIZE, &old) != 0) {
    ADD_FAILURE() << "getrlimit";
    return 0;
  }
  // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored the write fails with an error instead, and the code under test sees something like a
  // full disk.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
  // back without special rights. The limit holds for the whole process, even for a log that
  // standard output is redirected to, so nothing but the tested call should run under it.
  small.rlim_cur = limit;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  win::SetLastError(0);
  const int result = call();
  // Taken before anything else is called, since later calls could replace it. It was set to 0
  // beforehand, so a nonzero value comes from `call`.
  error = win::GetLastError();
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Put back after the limit, so that no write can meet the low limit while the signal would still
  // end the process.
  std::signal(SIGXFSZ, old_handler);
  return result;
}

// Prints pages holding the given lines (one text run each, in Courier) on a
// printer DC; the job's EndDoc result.
int print(HDC dc, const char* doc, const std::vector<std::string>& pages,
          const char* output = nullptr) {
  win::DOCINFOA di{sizeof(win::DOCINFOA), doc, output, nullptr, 0};
  // A job that does not start returns here, before the font is made, so there is nothing to clean
  // up.
  if (win::StartDocA(dc, &di) <= 0) return win::SP_ERROR;
  win::LOGFONTA lf{};
  lf.lfHeight = 50;
  std::strcpy(lf.lfFaceName, "Courier New");
  win::HGDIOBJ font = win::CreateFontIndirectA(&lf);
  win::HGDIOBJ old = win::SelectObject(dc, font);
  for (const std::string& text : pages) {
    EXPECT_GT(win::StartPage(dc), 0);
    EXPECT_TRUE(win::TextOutA(dc, 100, 100, text.data(), static_cast<int>(text.size())));
    EXPECT_GT(win::EndPage(dc), 0);
  }
  // The old font goes back in first: a GDI object still selected into a DC must not be deleted.
  win::SelectObject(dc, old);
  win::DeleteObject(font);
  return win::EndDoc(dc);
}

TEST_F(Printers, AJobIsOnePdfInThePrintersFolderWithSearchableText) {
  write("[Office]\nfolder = jobs\n");
  HDC dc = win::CreateDCA(nullptr, "Office", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  const std::string folder = tmp.file("jobs");
  win::DOCINFOA di{sizeof(win::DOCINFOA), "Invoice 7/2026", nullptr, nullptr, 0};
  const int id = win::StartDocA(dc, &di);
  ASSERT_GT(id, 0);
  // While the job runs only its ".part" file is there.
  std::vector<std::string> during = files_in(folder);
  ASSERT_EQ(during.size(), 1u);
  // The parts are a date of 8 digits, a time of 6, the job number and the document name. In
  // "Invoice 7/2026" both the space and the slash become '_'; a slash left in would be read as a
  // folder.
  EXPECT_TRUE(std::regex_match(during[0], std::regex(R"(\d{8}-\d{6}-\d+-Invoice_7_2026\.pdf\.part)")))
      << during[0];
  ASSERT_GT(win::StartPage(dc), 0);
  win::LOGFONTA lf{};
  lf.lfHeight = 60;
  lf.lfWeight = 700;
  std::strcpy(lf.lfFaceName, "Times New Roman");
  win::HGDIOBJ serif = win::CreateFontIndirectA(&lf);
  win::HGDIOBJ old = win::SelectObject(dc, serif);
  // Windows-1252 bytes: 0x80 is the euro sign and 0xE9 is e with an acute accent. The text read
  // back from the PDF must have them as Unicode, which shows that the font's character mapping is
  // right and not only its shapes.
  const char title[] = "Total \x80 12,50 caf\xE9";
  EXPECT_TRUE(win::TextOutA(dc, 100, 100, title, static_cast<int>(sizeof title - 1)));
  win::SelectObject(dc, old);
  // The stock font is selected again by now. This line is what brings the second font into the PDF
  // that the font list is checked for below.
  EXPECT_TRUE(win::TextOutA(dc, 100, 300, "Plain line", 10));
  EXPECT_TRUE(win::Rectangle(dc, 50, 50, 1000, 500));
  win::MoveToEx(dc, 50, 600, nullptr);
  EXPECT_TRUE(win::LineTo(dc, 2000, 600));
  // A bitmap copied in.
  HDC mem = win::CreateCompatibleDC(dc);
  win::HBITMAP bmp = win::CreateCompatibleBitmap(dc, 40, 40);
  win::HGDIOBJ old_bmp = win::SelectObject(mem, bmp);
  win::PatBlt(mem, 0, 0, 40, 40, win::BLACKNESS);
  EXPECT_TRUE(win::BitBlt(dc, 1200, 100, 40, 40, mem, 0, 0, win::SRCCOPY));
  EXPECT_TRUE(win::StretchBlt(dc, 1300, 100, 80, 80, mem, 0, 0, 40, 40, win::SRCCOPY));
  EXPECT_EQ(win::GetPixel(dc, 1310, 110), 0u);  // the page canvas shows the copy too
  ASSERT_GT(win::EndPage(dc), 0);
  ASSERT_GT(win::StartPage(dc), 0);
  EXPECT_TRUE(win::TextOutA(dc, 100, 100, "Page two", 8));
  ASSERT_GT(win::EndPage(dc), 0);
  ASSERT_GT(win::EndDoc(dc), 0);
  std::vector<std::string> after = files_in(folder);
  ASSERT_EQ(after.size(), 1u);  // no pictures without `pictures = yes`
  // The finished name is the name during the job without the five characters of ".part", so the
  // job ends with a rename and not with a second file under a new name.
  EXPECT_EQ(after[0], during[0].substr(0, during[0].size() - 5));
  EXPECT_NE(after[0].find("-" + std::to_string(id) + "-"), std::string::npos);
  const std::string pdf = folder + "/" + after[0];
  const std::string info = run("pdfinfo '" + pdf + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+2\n)"))) << info;
  // The PDF page is the whole sheet, 8.5 x 72 by 11 x 72 points, and not just the printable area
  // that the DC draws on.
  EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
  const std::string text = run("pdftotext -layout '" + pdf + "' -");
  EXPECT_NE(text.find("Total \u20AC 12,50 caf\u00E9"), std::string::npos) << text;
  EXPECT_NE(text.find("Plain line"), std::string::npos);
  EXPECT_LT(text.find("Plain line"), text.find("Page two"));
  const std::string fonts = run("pdffonts '" + pdf + "'");
  EXPECT_NE(fonts.find("DejaVuSerif-Bold"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("DejaVuSans-Bold "), std::string::npos) << fonts;  // the stock font
  const std::string images = run("pdfimages -list '" + pdf + "'");
  // In the list each image has a line starting with its page number. Two are expected on page 1,
  // one for BitBlt and one for StretchBlt.
  EXPECT_EQ(count_of(images, "\n   1 "), 2) << images;  // two images on page 1
  // Page 1 drawn back at the printer's resolution: shapes and images where
  // the page put them (the printable area starts 75 dots in).
  const std::string drawn = tmp.file("drawn");
  run("pdftoppm -r 300 -f 1 -l 1 -png '" + pdf + "' '" + drawn + "'");
  win::gfx::Pixels back;
  ASSERT_TRUE(win::gfx::read_png(drawn + "-1.png", back));
  ASSERT_EQ(back.width, 2550);
  // Takes coordinates as they were drawn and adds the 75 dots of margin. One colour byte is
  // enough, because what is tested here is black on white.
  auto dark = [&](int x, int y) { return (back.at(x + 75, y + 75) & 0xFF) < 0x80; };
  EXPECT_TRUE(dark(1500, 600));   // the line
  EXPECT_FALSE(dark(1500, 605));
  // The rectangle runs from 50 to 1000 and its right side is exclusive, so the last dark column is
  // 999.
  EXPECT_TRUE(dark(999, 300));    // the rectangle's right edge
  EXPECT_FALSE(dark(700, 450));   // its white inside
  EXPECT_TRUE(dark(1220, 120));   // the bitmap
  // The bitmap is 40 dots wide and starts at 1300, so 1370 is dark only if it was really stretched
  // to 80. The next check, at 1250, lies in the gap between the two copies, which end at 1240 and
  // begin at 1300.
  EXPECT_TRUE(dark(1370, 170));   // stretched
  EXPECT_FALSE(dark(1250, 120));
  // Vector text, not page pictures: a small file.
  EXPECT_LT(std::filesystem::file_size(pdf), 60000u);
  win::SelectObject(mem, old_bmp);
  win::DeleteObject(bmp);
  win::DeleteDC(mem);
  win::DeleteObject(serif);
  EXPECT_TRUE(win::DeleteDC(dc));
}

// Draws the same calls on `dc` and reads them back; `bits` holds a 40 x 40
// colour bitmap and `mono` a 16 x 16 black-and-white one.
void draw_mixed(HDC dc, HDC bits, HDC mono, int part) {
  // The parts must run in order on the same DC. Part 0 paints the background and leaves its font,
  // pen and brush selected; part 1 draws its last text in that font and copies from the picture
  // part 0 made.
  if (part == 0) {
    win::PatBlt(dc, 0, 0, 5000, 5000, win::WHITENESS);
    win::LOGFONTA lf{};
    lf.lfHeight = 30;
    lf.lfWeight = 700;
    std::strcpy(lf.lfFaceName, "Times New Roman");
    win::SelectObject(dc, win::CreateFontIndirectA(&lf));
    win::SetBkMode(dc, win::OPAQUE);
    win::SetBkColor(dc, RGB(200, 220, 240));
    win::SetTextColor(dc, RGB(120, 0, 0));
    win::TextOutA(dc, 20, 20, "Opaque run", 10);
    // One advance per character of "Wide!", 123 in all, while the box is only 100 wide. The last
    // character starts at 20 + 83 = 103 and the clip at 120 may cut it, so both spacing and
    // clipping are exercised.
    const win::INT dx[5] = {30, 10, 25, 18, 40};
    win::RECT box{20, 60, 120, 85};
    win::ExtTextOutA(dc, 20, 60, win::ETO_OPAQUE | win::ETO_CLIPPED, &box, "Wide!", 5, dx);
    win::SetBkMode(dc, win::TRANSPARENT);
    win::RECT text{0, 100, 400, 200};
    // A single '&' underlines the letter after it and is not drawn; "&&" draws one '&'. The
    // newline makes two lines, each centred by itself.
    win::DrawTextA(dc, "&File and &&more\nsecond line", -1, &text, win::DT_CENTER);
    // Dashes run on across the lines of one call.
    win::SelectObject(dc, win::CreatePen(win::PS_DASH, 1, RGB(0, 0, 255)));
    const win::POINT zig[4] = {{10, 220}, {90, 260}, {170, 220}, {250, 300}};
    win::Polyline(dc, zig, 4);
    // In opaque mode the gaps of a dotted pen are filled with the background colour, while the
    // dashed line above was drawn in transparent mode and leaves them open.
    win::SetBkMode(dc, win::OPAQUE);
    win::SelectObject(dc, win::CreatePen(win::PS_DOT, 1, RGB(0, 128, 0)));
    win::MoveToEx(dc, 300, 210, nullptr);
    win::LineTo(dc, 520, 330);
    win::SelectObject(dc, win::CreatePen(win::PS_SOLID, 7, RGB(90, 90, 0)));
    // No MoveToEx comes first: the line starts at 520, 330, where the previous LineTo ended. The
    // current position has to be tracked alike on both kinds of DC.
    win::LineTo(dc, 320, 400);
    win::SelectObject(dc, win::CreateSolidBrush(RGB(255, 200, 0)));
    win::Rectangle(dc, 380, 20, 520, 120);
    for (int i = 0; i < 30; ++i) win::SetPixel(dc, 10 + i * 3, 420 + i % 5, RGB(i * 8, 0, 255));
    return;
  }
  // Clipped to two rectangles: fills and copies, a mirrored stretch, a
  // black-and-white bitmap in the text colours, the page copied onto
  // itself and a copy whose source runs out.
  win::HRGN a = win::CreateRectRgn(0, 430, 300, 600);
  win::HRGN b = win::CreateRectRgn(250, 500, 560, 700);
  // The union is not a rectangle but a stepped shape, so a clip kept as one bounding box would
  // show as a difference.
  win::CombineRgn(a, a, b, win::RGN_OR);
  win::SelectClipRgn(dc, a);
  win::RECT all{0, 430, 600, 750};
  win::FillRect(dc, &all, win::CreateSolidBrush(RGB(230, 255, 230)));
  // The negative width draws from x = 200 leftwards to 50, with the picture mirrored.
  win::StretchBlt(dc, 200, 440, -150, 120, bits, 0, 0, 40, 40, win::SRCCOPY);
  win::SetTextColor(dc, RGB(0, 0, 160));
  win::SetBkColor(dc, RGB(255, 255, 180));
  win::BitBlt(dc, 260, 520, 16, 16, mono, 0, 0, win::SRCCOPY);
  // The source is the page itself, its top left 200 x 100 dots with the text of part 0. A printer
  // DC must be able to read what has been drawn on the open page so far.
  win::BitBlt(dc, 300, 560, 200, 100, dc, 0, 0, win::SRCCOPY);
  // Starting at 10, 10 in a 40 x 40 bitmap leaves only 30 x 30 source pixels for a copy of 60 x
  // 60. Both DCs have to treat the rest in the same way.
  win::BitBlt(dc, 20, 540, 60, 60, bits, 10, 10, win::SRCCOPY);
  win::SelectClipRgn(dc, nullptr);
  // Selecting a clip region copies it, so the region can be deleted freely.
  win::DeleteObject(a);
  win::DeleteObject(b);
  win::SetBkMode(dc, win::TRANSPARENT);
  win::TextOutA(dc, 30, 720, "After the copies", 16);
}

// The same calls go to a memory DC and to an open printer page, and the two pictures must agree in
// every pixel. The memory DC is the reference, so a change to drawing that affects both alike
// passes unseen here.
TEST_F(Printers, APageReadBackShowsWhatAMemoryDcShows) {
  write("[Office]\nfolder = jobs\nresolution = 72\n");
  HDC printer = win::CreateDCA(nullptr, "Office", nullptr, nullptr);
  ASSERT_NE(printer, nullptr);
  const int w = win::GetDeviceCaps(printer, win::HORZRES), h = win::GetDeviceCaps(printer, win::VERTRES);
  // Letter at 72 dpi is 612 dots wide, and a quarter inch on either side takes 2 x 18. The low
  // resolution keeps the pixel comparison quick.
  ASSERT_EQ(w, 576);
  HDC mem = win::CreateCompatibleDC(nullptr);
  win::SelectObject(mem, win::CreateBitmap(w, h, 1, 32, nullptr));
  // The sources: a colour bitmap of four quarters and a black-and-white one.
  HDC bits = win::CreateCompatibleDC(nullptr);
  win::SelectObject(bits, win::CreateBitmap(40, 40, 1, 32, nullptr));
  const win::COLORREF quarter[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(9, 9, 9)};
  for (int q = 0; q < 4; ++q) {
    // The quarters go row by row: q = 2 gives the rectangle 0, 20, 20, 40, the lower left. Four
    // colours make a mirrored or shifted copy show.
    win::RECT r{q % 2 * 20, q / 2 * 20, q % 2 * 20 + 20, q / 2 * 20 + 20};
    win::FillRect(bits, &r, win::CreateSolidBrush(quarter[q]));
  }
  HDC mono = win::CreateCompatibleDC(nullptr);
  win::SelectObject(mono, win::CreateBitmap(16, 16, 1, 1, nullptr));
  win::PatBlt(mono, 0, 0, 16, 16, win::WHITENESS);
  // A black square of 8 in the middle of a white one of 16. Copied to a colour DC, the black
  // pixels take the text colour and the white ones the background colour, which draw_mixed sets
  // just before the copy.
  win::PatBlt(mono, 4, 4, 8, 8, win::BLACKNESS);
  win::DOCINFOA di{sizeof(win::DOCINFOA), "Same", nullptr, nullptr, 0};
  ASSERT_GT(win::StartDocA(printer, &di), 0);
  ASSERT_GT(win::StartPage(printer), 0);
  const std::string want = tmp.file("want.png"), got = tmp.file("got.png");
  for (int part = 0; part < 2; ++part) {
    SCOPED_TRACE(part);
    draw_mixed(mem, bits, mono, part);
    draw_mixed(printer, bits, mono, part);
    // Read in the middle of the page too: the canvas catches up from there.
    ASSERT_TRUE(win::save_dc_png(mem, want.c_str()));
    ASSERT_TRUE(win::save_dc_png(printer, got.c_str()));
    win::gfx::Pixels expected, actual;
    ASSERT_TRUE(win::gfx::read_png(want, expected));
    ASSERT_TRUE(win::gfx::read_png(got, actual));
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    int differ = 0, inked = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        differ += actual.at(x, y) != expected.at(x, y);
        // Counts pixels that are not white in the reference. Without this two blank pages would
        // compare as equal and the test would prove nothing; the minimum is higher for part 1
        // because of its large fill.
        inked += expected.at(x, y) != 0xFFFFFF;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_GT(inked, part == 0 ? 5000 : 40000);
  }
  // GetPixel is another way of reading than saving the picture, so a few points are compared
  // through it as well, while the page is still open.
  for (auto [x, y] : {std::pair{310, 570}, {40, 560}, {100, 230}, {21, 421}})
    EXPECT_EQ(win::GetPixel(printer, x, y), win::GetPixel(mem, x, y)) << x << "," << y;
  ASSERT_GT(win::EndPage(printer), 0);
  ASSERT_GT(win::EndDoc(printer), 0);
  win::DeleteDC(printer);
  win::DeleteDC(mem);
  win::DeleteDC(bits);
  win::DeleteDC(mono);
}

// Each word's left edge in the PDF lies within a point of where it was drawn
// (the printable area starts 75 dots, 18 points, in), in the order drawn.
TEST_F(Printers, WordsLandWhereTheyWereDrawn) {
  write("[Office]\nfolder = jobs\n");
  HDC dc = win::CreateDCA(nullptr, "Office", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  const std::string out = tmp.file("words");
  win::DOCINFOA di{sizeof(win::DOCINFOA), "Words", out.c_str(), nullptr, 0};
  ASSERT_GT(win::StartDocA(dc, &di), 0);
  ASSERT_GT(win::StartPage(dc), 0);
  // Each word has its own position and the faces and weights vary. The words are drawn from top to
  // bottom, which keeps the order in the PDF text the same as in this list.
  struct Word {
    const char* text;
    const char* face;
    int weight, x, y;
  } words[] = {
      {"Left", "Courier New", 400, 0, 100},
      {"Middle", "Arial", 400, 1000, 400},
      {"Right", "Times New Roman", 700, 1900, 700},
      {"Under", "Courier New", 700, 333, 1500},
  };
  for (const Word& w : words) {
    win::LOGFONTA lf{};
    lf.lfHeight = 50;
    lf.lfWeight = w.weight;
    std::strcpy(lf.lfFaceName, w.face);
    win::HGDIOBJ font = win::CreateFontIndirectA(&lf);
    win::HGDIOBJ old = win::SelectObject(dc, font);
    EXPECT_TRUE(win::TextOutA(dc, w.x, w.y, w.text, static_cast<int>(std::strlen(w.text))));
    win::SelectObject(dc, old);
    win::DeleteObject(font);
  }
  ASSERT_GT(win::EndPage(dc), 0);
  ASSERT_GT(win::EndDoc(dc), 0);
  const std::string boxes = run("pdftotext -bbox '" + out + ".pdf' -");
  // Captures the left edge and the word itself, and passes over the other attributes in between.
  const std::regex word_re(R"re(<word xMin="([0-9.]+)"[^>]*>([^<]*)</word>)re");
  std::vector<std::pair<double, std::string>> found;
  for (std::sregex_iterator it(boxes.begin(), boxes.end(), word_re), end; it != end; ++it)
    found.emplace_back(std::stod((*it)[1]), (*it)[2]);
  // An ASSERT, because the loop uses the same index for both lists.
  ASSERT_EQ(found.size(), std::size(words)) << boxes;
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(words[i].text);
    EXPECT_EQ(found[i].second, words[i].text);
    // Dots from the left of the printable area become points from the edge of the sheet: "Middle"
    // at 1000 gives (1000 + 75) x 72 / 300 = 258.
    EXPECT_NEAR(found[i].first, (words[i].x + 75) * 72.0 / 300, 1.0);
  }
  win::DeleteDC(dc);
}

// Copies are collated: three copies of two pages read A B A B A B, not A A A B B B. A printer with
// `copies = no` ignores the number, so the application has to repeat the pages itself.
TEST_F(Printers, DriverCopiesRepeatTheWholeJob) {
  write("[Copier]\nfolder = out\n[Single]\nfolder = out1\ncopies = no\n");
  struct Case {
    const char* printer;
    short copies;
    std::string pages;  // page texts in order, read back
  } cases[] = {
      {"Copier", 3, "AAA BBB AAA BBB AAA BBB"},
      {"Copier", 1, "AAA BBB"},
      {"Copier", 0, "AAA BBB"},  // at least one
      {"Single", 3, "AAA BBB"},  // the application makes its own copies
  };
  for (const Case& c : cases) {
    win::DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = win::DM_COPIES;
    mode.dmCopies = c.copies;
    HDC dc = win::CreateDCA(nullptr, c.printer, nullptr, &mode);
    ASSERT_NE(dc, nullptr);
    // The rows share one output prefix, so each job replaces the PDF of the row before it.
    const std::string out = tmp.file("copies");
    ASSERT_GT(print(dc, "c", {"AAA", "BBB"}, out.c_str()), 0);
    std::string text = run("pdftotext '" + out + ".pdf' -");
    std::string words;
    // Reduces the text to its words: the first line or page break after a word becomes one space
    // and further breaks are dropped. The result does not depend on how many blank lines the tool
    // prints between pages.
    for (char ch : text)
      if (ch == 'A' || ch == 'B') words += ch;
      else if (!words.empty() && words.back() != ' ' && (ch == '\f' || ch == '\n'))
        words += ' ';
    while (!words.empty() && words.back() == ' ') words.pop_back();
    EXPECT_EQ(words, c.pages) << c.printer << " " << c.copies;
    win::DeleteDC(dc);
  }
}

TEST_F(Printers, PicturesAndTheOutputPrefix) {
  write("[Pictures]\nresolution = 100\noffset = 0, 0\npictures = yes\nfolder = pics\n"
        "[Plain]\nresolution = 100\nfolder = plain\n");
  // `pictures`: a PNG beside the PDF for each page, in the printer's folder.
  HDC dc = win::CreateDCA(nullptr, "Pictures", nullptr, nullptr);
  ASSERT_GT(print(dc, "Report", {"one", "two"}), 0);
  // The order follows from sorting: '-' comes before '.', so "Report-1.png" and "Report-2.png"
  // stand ahead of "Report.pdf".
  std::vector<std::string> names = files_in(tmp.file("pics"));
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{8}-\d{6}-\d+-Report-1\.png)"))) << names[0];
  EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(\d{8}-\d{6}-\d+-Report-2\.png)")));
  EXPECT_TRUE(std::regex_match(names[2], std::regex(R"(\d{8}-\d{6}-\d+-Report\.pdf)")));
  win::gfx::Pixels page;
  ASSERT_TRUE(win::gfx::read_png(tmp.file("pics/" + names[0]), page));
  EXPECT_EQ(page.width, 850);
  // The output prefix: "<output>.pdf" and "<output>-N.png".
  const std::string prefix = tmp.file("given");
  // The same DC takes a second job. Its files carry only the given prefix, with no date or job
  // number, and go beside it rather than into "pics".
  ASSERT_GT(print(dc, "Report", {"one"}, prefix.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(prefix + ".pdf"));
  EXPECT_TRUE(std::filesystem::exists(prefix + "-1.png"));
  win::DeleteDC(dc);
  // A long document name: the file name keeps to 80 characters.
  dc = win::CreateDCA(nullptr, "Plain", nullptr, nullptr);
  ASSERT_GT(print(dc, std::string(200, 'x').c_str(), {"one"}), 0);
  names = files_in(tmp.file("plain"));
  ASSERT_EQ(names.size(), 1u);
  // The limit covers the whole file name. Date, time, number and ".pdf" are kept and the document
  // name is cut, so 76 characters remain before the extension.
  EXPECT_EQ(names[0].size(), 80u);
  EXPECT_EQ(names[0].substr(76), ".pdf");
  win::DeleteDC(dc);
}

TEST_F(Printers, AnAbortedJobLeavesNothing) {
  write("[Office]\nfolder = jobs\npictures = yes\n");
  HDC dc = win::CreateDCA(nullptr, "Office", nullptr, nullptr);
  win::DOCINFOA di{sizeof(win::DOCINFOA), "Gone", nullptr, nullptr, 0};
  ASSERT_GT(win::StartDocA(dc, &di), 0);
  ASSERT_GT(win::StartPage(dc), 0);
  ASSERT_GT(win::EndPage(dc), 0);
  EXPECT_EQ(files_in(tmp.file("jobs")).size(), 2u);  // the picture and the ".part"
  // The job is aborted with its second page open and its first one finished. Files already written
  // for the finished page have to go too.
  ASSERT_GT(win::StartPage(dc), 0);
  EXPECT_GT(win::AbortDoc(dc), 0);
  EXPECT_TRUE(files_in(tmp.file("jobs")).empty());
  EXPECT_EQ(win::EndDoc(dc), win::SP_ERROR);
  // A DC deleted with its job open takes the job with it.
  ASSERT_GT(win::StartDocA(dc, &di), 0);
  EXPECT_TRUE(win::DeleteDC(dc));
  EXPECT_TRUE(files_in(tmp.file("jobs")).empty());
}

TEST_F(Printers, AFolderThatCannotBeWrittenFailsTheJob) {
  // A plain file stands where a folder would be needed, so "plainfile/jobs" cannot be created,
  // whatever rights the test runs with.
  std::ofstream(tmp.file("plainfile")) << "x";
  write("[Blocked]\nfolder = plainfile/jobs\n");
  HDC dc = win::CreateDCA(nullptr, "Blocked", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  win::DOCINFOA di{sizeof(win::DOCINFOA), "Lost", nullptr, nullptr, 0};
  win::SetLastError(0);
  // The DC was created without complaint: the folder matters only when a job starts, and that is
  // where the error appears.
  EXPECT_EQ(win::StartDocA(dc, &di), win::SP_ERROR);
  EXPECT_EQ(win::GetLastError(), win::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(win::StartPage(dc), win::SP_ERROR);  // no job
  // An output prefix in a missing folder too.
  const std::string nowhere = tmp.file("missing/dir/job");
  win::DOCINFOA given{sizeof(win::DOCINFOA), "Lost", nowhere.c_str(), nullptr, 0};
  // Folders for an output prefix are not created, unlike the printer's own `folder`, and the error
  // code differs from the one above.
  EXPECT_EQ(win::StartDocA(dc, &given), win::SP_ERROR);
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  win::DeleteDC(dc);
}

TEST_F(Printers, ADiskThatFillsFailsEndDocAndLeavesNoHalfFile) {
  write("[Office]\nfolder = jobs\n[Other]\nfolder = other\n");
  HDC other = win::CreateDCA(nullptr, "Other", nullptr, nullptr);
  ASSERT_GT(print(other, "Kept", {"kept"}), 0);
  HDC dc = win::CreateDCA(nullptr, "Office", nullptr, nullptr);
  win::DOCINFOA di{sizeof(win::DOCINFOA), "Big", nullptr, nullptr, 0};
  ASSERT_GT(win::StartDocA(dc, &di), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_GT(win::StartPage(dc), 0);
    for (int y = 0; y < 40; ++y) win::TextOutA(dc, 0, y * 60, "a line of text on a page", 24);
    ASSERT_GT(win::EndPage(dc), 0);
  }
  // Files of this process may not grow past 3,000 bytes while the job ends.
  DWORD error = 0;
  // The limit is set only after the three pages have ended, so their EndPage calls succeed and it
  // is EndDoc that meets the full disk.
  const int ended = with_file_limit(3000, [&] { return win::EndDoc(dc); }, error);
  EXPECT_EQ(ended, win::SP_ERROR);
  EXPECT_EQ(error, win::ERROR_DISK_FULL);
  EXPECT_TRUE(files_in(tmp.file("jobs")).empty());
  // The cleanup must go by the job's own files; a finished PDF of another printer is checked to be
  // still there.
  EXPECT_EQ(files_in(tmp.file("other")).size(), 1u);  // another printer's job stays
  win::DeleteDC(dc);
  win::DeleteDC(other);
}

// Pages go into the ".part" file as they end; a page that cannot be written
// fails its EndPage and the job, which then leaves nothing.
TEST_F(Printers, EachPageIsWrittenAtEndPage) {
  write("[Office]\nfolder = jobs\n[Other]\nfolder = other\n");
  HDC other = win::CreateDCA(nullptr, "Other", nullptr, nullptr);
  ASSERT_GT(print(other, "Kept", {"kept"}), 0);
  HDC dc = win::CreateDCA(nullptr, "Office", nullptr, nullptr);
  win::DOCINFOA di{sizeof(win::DOCINFOA), "Paged", nullptr, nullptr, 0};
  ASSERT_GT(win::StartDocA(dc, &di), 0);
  std::vector<std::string> names = files_in(tmp.file("jobs"));
  ASSERT_EQ(names.size(), 1u);
  const std::string part = tmp.file("jobs/" + names[0]);
  auto page = [&](int n) {
    EXPECT_GT(win::StartPage(dc), 0);
    for (int y = 0; y < 40; ++y) {
      const std::string line = "page " + std::to_string(n) + " line " + std::to_string(y * 7919);
      win::TextOutA(dc, 0, y * 60, line.data(), static_cast<int>(line.size()));
    }
    return win::EndPage(dc);
  };
  const auto before = std::filesystem::file_size(part);
  ASSERT_GT(page(1), 0);
  const auto one = std::filesystem::file_size(part);
  EXPECT_GT(one, before + 500);  // the first page's text is in the file
  // Files of this process may not grow past 100 more bytes while page 2 ends.
  DWORD error = 0;
  // The limit is measured from the file as it stands after page 1, so page 1 is intact and only
  // the writing of page 2 runs into it.
  const int ended = with_file_limit(one + 100, [&] { return page(2); }, error);
  EXPECT_EQ(ended, win::SP_ERROR);
  EXPECT_EQ(error, win::ERROR_DISK_FULL);
  // The job stays failed though the disk has room again.
  EXPECT_EQ(page(3), win::SP_ERROR);
  // Cleared so that the disk-full code found afterwards must come from EndDoc, which reports the
  // earlier failure again.
  win::SetLastError(0);
  EXPECT_EQ(win::EndDoc(dc), win::SP_ERROR);
  EXPECT_EQ(win::GetLastError(), win::ERROR_DISK_FULL);
  EXPECT_TRUE(files_in(tmp.file("jobs")).empty());
  EXPECT_EQ(files_in(tmp.file("other")).size(), 1u);
  // The next job on the same DC is whole.
  ASSERT_GT(print(dc, "Again", {"again"}), 0);
  EXPECT_EQ(files_in(tmp.file("jobs")).size(), 1u);
  win::DeleteDC(dc);
  win::DeleteDC(other);
}

TEST_F(Printers, AQueueHandsTheFinishedPdfToLp) {
  const std::string args = tmp.file("lp-args");
  const std::string script = tmp.file("fake-lp");
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << args
                        << ".tmp'\nmv '" << args << ".tmp' '" << args << "'\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  win::SetEnvironmentVariableA("ZAN_LP", script.c_str());
  write("[Desk]\nfolder = jobs\nqueue = front-desk\n");
  // The launch log is shared by the process, so earlier entries are removed before the count is
  // checked.
  win::clear_launch_log();
  HDC dc = win::CreateDCA(nullptr, "Desk", nullptr, nullptr);
  ASSERT_GT(print(dc, "Queued", {"x"}), 0);
  std::vector<std::string> names = files_in(tmp.file("jobs"));
  ASSERT_EQ(names.size(), 1u);
  // The program gets the resolved, absolute path, so the name found in the folder is made
  // canonical before comparing.
  const std::string pdf = std::filesystem::canonical(tmp.file("jobs/" + names[0])).string();
  // The program runs on its own while EndDoc returns, so its result is waited for, at most 500 x
  // 10 ms = 5 seconds. If it never comes, the comparison below fails on an empty text.
  for (int i = 0; i < 500 && !std::filesystem::exists(args); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(args), "[-d][front-desk][" + pdf + "]");
  auto log = win::launch_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].started);
  EXPECT_EQ(log[0].argv, (std::vector<std::string>{script, "-d", "front-desk", pdf}));
  // A missing lp: named once, the job still done and its PDF kept.
  win::SetEnvironmentVariableA("ZAN_LP", tmp.file("no-such-lp").c_str());
  testing::internal::CaptureStderr();
  EXPECT_GT(print(dc, "Queued", {"x"}), 0);
  EXPECT_GT(print(dc, "Queued", {"x"}), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // Two jobs fail to reach the program but its path is printed once. Neither job fails for it, so
  // three PDFs are in the folder in the end, the one queued before included.
  EXPECT_EQ(count_of(err, "no-such-lp"), 1) << err;
  EXPECT_EQ(files_in(tmp.file("jobs")).size(), 3u);
  // Restored here because TearDown does not reset this variable.
  win::SetEnvironmentVariableA("ZAN_LP", nullptr);
  win::DeleteDC(dc);
}

TEST_F(Printers, RasterOperationsAPrinterCannotDoAreRefused) {
  write("[Office]\nfolder = jobs\n");
  HDC dc = win::CreateDCA(nullptr, "Office", nullptr, nullptr);
  HDC mem = win::CreateCompatibleDC(dc);
  win::HBITMAP bmp = win::CreateCompatibleBitmap(dc, 8, 8);
  win::HGDIOBJ old = win::SelectObject(mem, bmp);
  testing::internal::CaptureStderr();
  // Operations that combine with what is already on the page are refused on a printer DC. The same
  // call is made twice to show that it fails each time but is reported once.
  EXPECT_FALSE(win::PatBlt(dc, 0, 0, 10, 10, win::DSTINVERT));
  EXPECT_FALSE(win::PatBlt(dc, 0, 0, 10, 10, win::DSTINVERT));
  EXPECT_FALSE(win::BitBlt(dc, 0, 0, 8, 8, mem, 0, 0, win::SRCINVERT));
  win::RECT r{0, 0, 5, 5};
  // Inverting is the same operation as DSTINVERT, so it is refused as well and adds no second
  // message to the count below.
  EXPECT_FALSE(win::InvertRect(dc, &r));
  // These four replace the destination without reading it, and so they work on a printer.
  EXPECT_TRUE(win::PatBlt(dc, 0, 0, 10, 10, win::BLACKNESS));
  EXPECT_TRUE(win::PatBlt(dc, 0, 0, 10, 10, win::WHITENESS));
  EXPECT_TRUE(win::PatBlt(dc, 0, 0, 10, 10, win::PATCOPY));
  EXPECT_TRUE(win::BitBlt(dc, 0, 0, 8, 8, mem, 0, 0, win::SRCCOPY));
  // Memory DCs still take every operation.
  EXPECT_TRUE(win::PatBlt(mem, 0, 0, 8, 8, win::DSTINVERT));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "0x00550009"), 1) << err;  // DSTINVERT, named once
  EXPECT_EQ(count_of(err, "0x00660046"), 1) << err;  // SRCINVERT
  // A memory DC made from the printer's takes over its resolution, though not its limits on raster
  // operations. One made from null has the screen's 96.
  EXPECT_EQ(win::GetDeviceCaps(mem, win::LOGPIXELSX), 300);  // a printer's memory DC
  HDC plain = win::CreateCompatibleDC(nullptr);
  EXPECT_EQ(win::GetDeviceCaps(plain, win::LOGPIXELSY), 96);
  win::DeleteDC(plain);
  win::SelectObject(mem, old);
  win::DeleteObject(bmp);
  win::DeleteDC(mem);
  win::DeleteDC(dc);
}

}  // namespace
