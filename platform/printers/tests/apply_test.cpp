// Applying the chosen printer: the device settings of a profile, the device
// context, margins and page metrics, and a page printed to the printer's PDF.
#include <cstdio>
#include <filesystem>
#include <regex>
#include <ktx/run_block.h>
#include <runout/calls.h>
#include <win/gdi.h>
#include "devmode.h"
#include "fixture.h"

namespace ptest {
namespace {

using Entry = std::map<int16_t, std::string>;

// The separator goes in front of a code only once the list holds something, so the result has no
// comma at either end, as in "1, 256".
std::string every_code() {
  std::string list;
  for (const win::PaperSize& s : win::kPaperSizes) list += (list.empty() ? "" : ", ") + std::to_string(s.code);
  return list;
}

// Three printers join the common ones for the paper tests. Legal Custom offers code 1 and 256, the
// code paper_code gives to sizes outside the table. Code Fourteen offers no 256, so nothing but
// code 14 can give it 850 x 1300.
const std::string kApplyPrinters = std::string(kThreePrinters) +
                                   "[Legal Custom]\nresolution = 100\npapers = 1, 256\n"
                                   "[Code Fourteen]\nresolution = 100\npapers = 1, 14\n"
                                   "[Every Code]\nresolution = 100\npapers = " + every_code() + "\n";

// A profile entry carrying its own metrics.
Entry profile(const char* device, int width, int length, const char* description = "") {
  // List entries hold text, so the numbers are converted. The four margins of 50 take 100 off each
  // direction, which is where the "- 100" in the metrics tests comes from.
  return {{PL_NAME, device},       {PL_DEVICE, device},
          {PL_DESCRIPTION, description}, {PL_WIDTH, std::to_string(width)},
          {PL_LENGTH, std::to_string(length)}, {PL_MARGIN_TOP, "50"},
          {PL_MARGIN_LEFT, "50"},  {PL_MARGIN_BOTTOM, "50"},
          {PL_MARGIN_RIGHT, "50"}, {PL_OWN_METRICS, "1"}, {PL_ATTRIBUTES, "0"}};
}

class ApplyTest : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    write_printers(kApplyPrinters);
    state()->use_driver = 1;
  }
  // The paper of the screen's device context, hundredths of an inch.
  std::pair<int, int> dc_paper() {
    // Without a context the pair is {0, 0}, so a comparison fails with readable numbers instead of
    // querying a null handle.
    win::HDC dc = env.pws()->printer_dc;
    if (!dc) return {0, 0};
    // The physical size is in device pixels. Multiplying by 100 before dividing by the dots per
    // inch keeps the hundredths: 2550 pixels at 300 dots are 255000 / 300 = 850, where dividing
    // first would give 800.
    return {win::GetDeviceCaps(dc, win::PHYSICALWIDTH) * 100 / win::GetDeviceCaps(dc, win::LOGPIXELSX),
            win::GetDeviceCaps(dc, win::PHYSICALHEIGHT) * 100 / win::GetDeviceCaps(dc, win::LOGPIXELSY)};
  }
  // The entry becomes the whole list. List entries count from 1, so setting both printer numbers
  // to 0 leaves neither pointing into the list of an earlier call. The entry must have PL_DEVICE,
  // because at() throws without it.
  uint16_t choose(const Entry& e) {
    make_list({e});
    env.gbl()->printer_no = 0;
    printer_state(env.pws())->printer_no = 0;
    return select(e.at(PL_DEVICE), 0x4);
  }
};

TEST(DeviceSettings, PaperSizeCodes) {
  for (const win::PaperSize& s : win::kPaperSizes) EXPECT_EQ(printers::paper_code(s.width, s.length), s.code);
  // A literal check beside the loop: the Code Fourteen printer relies on this pair having exactly
  // this code.
  EXPECT_EQ(printers::paper_code(850, 1300), 14);
  EXPECT_EQ(printers::paper_code(800, 1000), 256);
  EXPECT_EQ(printers::paper_code(1100, 850), 256) << "letter turned is no code";
}

// The cases stand on both sides of the first comma, 999 and 1000, and end at the largest uint32_t,
// which would turn negative if it were formatted as a signed 32-bit number.
TEST(DeviceSettings, TheBufferNeededIsGroupedByThousands) {
  const struct Case {
    uint32_t bytes;
    const char* text;
  } cases[] = {
      {0, "Requires buffer of 0 bytes"},
      {999, "Requires buffer of 999 bytes"},
      {1000, "Requires buffer of 1,000 bytes"},
      {65536, "Requires buffer of 65,536 bytes"},
      {1234567, "Requires buffer of 1,234,567 bytes"},
      {4294967295u, "Requires buffer of 4,294,967,295 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(printers::buffer_needed_text(c.bytes), c.text);
  }
}

// Settings 1 to 4 become the negative values by which Windows names a quality instead of a
// resolution. Anything outside that range, such as 0 or 9, falls back to -3.
TEST(DeviceSettings, Quality) {
  const std::pair<uint16_t, short> cases[] = {{1, -1}, {2, -2}, {3, -3}, {4, -4}, {0, -3}, {9, -3}};
  for (auto [q, want] : cases) EXPECT_EQ(printers::quality_of(q), want) << q;
}

// A name is matched without regard to case or surrounding blanks and wins over a number after
// "[[": "Upper Tray[[2" gives bin 1. The number counts when the name is unknown, as in "Side Door
// [[9". With neither, the current bin stays, and a current bin of 0 becomes 7, the automatic
// choice of Windows.
TEST_F(ApplyTest, BinsByNameNumberDefaultAndAutomatic) {
  const struct {
    const char* text;
    short current, want;
  } cases[] = {
      {"lower tray", 0, 2},      {" \tManual Feed  ", 0, 4}, {"Upper Tray[[2", 0, 1},
      {"Side Door [[9", 3, 9},   {"Nothing", 3, 3},         {"Nothing", 0, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(printers::bin_of("Office Laser", c.text, c.current), c.want) << c.text;
}

TEST_F(ApplyTest, SizesOutsideTheTableGoByLengthAndWidth) {
  ASSERT_EQ(choose(profile("Front Desk", 800, 1000)), 1);
  EXPECT_EQ(dc_paper(), std::make_pair(800, 1000));
  // 2540 and 2032 tenths of a millimetre.
  EXPECT_EQ(800 * 254 / 100, 2032);
  // A hundredth of an inch is 2.54 tenths of a millimetre. Both sizes convert without a remainder,
  // so the context can report exactly 800 x 1000.
  EXPECT_EQ(1000 * 254 / 100, 2540);
}

TEST_F(ApplyTest, EveryPairOfTheTableIsSentAsItsCode) {
  for (const win::PaperSize& s : win::kPaperSizes) {
    ASSERT_EQ(choose(profile("Every Code", s.width, s.length)), 1) << s.code;
    EXPECT_EQ(dc_paper(), std::make_pair(int(s.width), int(s.length))) << s.code;
  }
  ASSERT_EQ(choose(profile("Code Fourteen", 850, 1300)), 1);
  EXPECT_EQ(dc_paper(), std::make_pair(850, 1300)) << "code 14: the printer takes no size by length and width";
}

// Neither printer offers a code for 850 x 1400, so the first context comes back with another
// paper. Legal Custom accepts the second try by measurements because it lists 256.
TEST_F(ApplyTest, AMisfitGetsASecondContextByLengthAndWidth) {
  ASSERT_EQ(choose(profile("Legal Custom", 850, 1400)), 1);
  EXPECT_EQ(dc_paper(), std::make_pair(850, 1400));
  // A printer of letter alone keeps its context after the second misfit.
  ASSERT_EQ(choose(profile("Label Writer", 850, 1400)), 1);
  EXPECT_NE(env.pws()->printer_dc, nullptr);
  EXPECT_EQ(dc_paper(), std::make_pair(850, 1100));
}

// The two special values differ: -1 asks for no margin at all, while 0 asks for the device's own
// edge, 25 here. Other values such as 40 are kept.
TEST_F(ApplyTest, MarginsOfMinusOneAndZero) {
  Entry e = profile("Front Desk", 850, 1100);
  e[PL_MARGIN_TOP] = "-1";
  e[PL_MARGIN_LEFT] = "0";
  e[PL_MARGIN_BOTTOM] = "0";
  e[PL_MARGIN_RIGHT] = "40";
  ASSERT_EQ(choose(e), 1);
  PWS* p = env.pws();
  EXPECT_EQ(p->margin_top, 0);
  EXPECT_EQ(p->margin_left, 25) << "the device's edge";
  EXPECT_EQ(p->margin_bottom, 25);
  EXPECT_EQ(p->margin_right, 40);
  // The resolved margins are written back to the list entry, which then holds 0 and 25 in place of
  // the -1 and 0 it was given.
  EXPECT_EQ(entry(PL_MARGIN_TOP, 1), "0");
  EXPECT_EQ(entry(PL_MARGIN_LEFT, 1), "25");
  EXPECT_EQ(entry(PL_MARGIN_BOTTOM, 1), "25");
  e[PL_MARGIN_TOP] = "0";
  ASSERT_EQ(choose(e), 1);
  EXPECT_EQ(p->margin_top, 25);
}

TEST_F(ApplyTest, WithoutTheDriverThePageIsComputedAndNoContextMade) {
  state()->use_driver = 0;
  Entry e = profile("Front Desk", 850, 1100);
  std::string text;
  make_list({e});
  EXPECT_EQ(select("Front Desk", 0x4, &text), 1);
  EXPECT_EQ(env.pws()->printer_dc, nullptr);
  PRINTER_STATE* s = printer_state(env.pws());
  // Hundredths of an inch times lines per inch gives lines times 100: 1000 * 6 = 6000, or 60
  // lines. The profile names no pitch or line spacing, so 10 and 6 apply.
  EXPECT_EQ(s->lines_x100, (1100 - 100) * 6);
  EXPECT_EQ(s->chars_x100, (850 - 100) * 10);
  EXPECT_EQ(text, "Front Desk");
  // Landscape turns the page.
  e[PL_ATTRIBUTES] = std::to_string(ATTR_LANDSCAPE);
  e[PL_DESCRIPTION] = "Wide";
  make_list({e});
  EXPECT_EQ(select("Wide", 0x4, &text), 1);
  // Turned, the paper's width limits the lines: 750 * 6 = 4500, and its length the characters:
  // 1000 * 10 = 10000.
  EXPECT_EQ(s->lines_x100, (850 - 100) * 6);
  EXPECT_EQ(s->chars_x100, (1100 - 100) * 10);
  EXPECT_EQ(printers::is_landscape(), 1);
  EXPECT_EQ(text, "Wide, Front Desk");
}

TEST_F(ApplyTest, PageMetricsFollowPitchAndLineAttributes) {
  Entry e = profile("Office Laser", 850, 1100);
  e[PL_ATTRIBUTES] = std::to_string(ATTR_LPI10 | ATTR_PITCH15);
  ASSERT_EQ(choose(e), 1);
  PRINTER_STATE* s = printer_state(env.pws());
  EXPECT_EQ(s->lines_x100, (1100 - 100) * 10);
  EXPECT_EQ(s->chars_x100, (850 - 100) * 15);
  EXPECT_EQ(printers::is_laser(), 1) << "300 dots per inch";
  e[PL_ATTRIBUTES] = std::to_string(ATTR_LANDSCAPE | ATTR_LPI8);
  e[PL_PITCH] = "12";
  ASSERT_EQ(choose(e), 1);
  EXPECT_EQ(printers::is_landscape(), 1);
  EXPECT_EQ(s->lines_x100, (850 - 100) * 8);
  // Checked as a floor of 12000, not as an exact count.
  EXPECT_GE(s->chars_x100, (1100 - 100) * 12);
}

TEST_F(ApplyTest, TheWorkRecordTakesTheMetricsOnlyDuringARun) {
  Entry e = profile("Office Laser", 850, 1100);
  e[PL_FONT_FACE] = "Courier";
  e[PL_FONT_SIZE] = "10";
  ASSERT_EQ(choose(e), 1);
  PRINTER_STATE* s = printer_state(env.pws());
  auto work = [&](int16_t k) {
    const char* t = field::fld_get(s->work_record, k, 1);
    // A field's text ends at the 0xFF delimiter or at the terminating zero, whichever comes first;
    // strcspn stops at both.
    return std::string(t, std::strcspn(t, "\xFF"));
  };
  EXPECT_EQ(work(1), "Office Laser");
  EXPECT_EQ(work(5), "");
  RUN_BLOCK run{};
  // Having a run block is what makes the second choose differ from the first, which left field 5
  // empty. It lives on this stack frame, so the pointer is taken back right after the call.
  env.pws()->run_block = &run;
  runout::clear_calls();
  ASSERT_EQ(choose(e), 1);
  env.pws()->run_block = nullptr;
  EXPECT_EQ(work(5), std::to_string(s->lines_x100));
  EXPECT_EQ(work(6), std::to_string(s->chars_x100));
  EXPECT_EQ(work(7), "Courier");
  EXPECT_EQ(work(8), "10");
  bool page_size = false;
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  for (const std::string& c : runout::calls()) page_size = page_size || c.rfind("pout_page_size ", 0) == 0;
  EXPECT_TRUE(page_size);
}

// The name is in the list but not among the printers written for the test, so opening it fails
// with one message. With show_all set the same failure adds none, and the count stays at 1.
TEST_F(ApplyTest, APrinterNotInstalledFailsToOpen) {
  make_list({profile("Gone Printer", 850, 1100)});
  EXPECT_EQ(select("Gone Printer", 0x4), 0);
  EXPECT_EQ(testkit::message_count("Printer Gone Printer failed to open in OpenPrinter()[1]"), 1u);
  printer_state(env.pws())->show_all = 1;
  EXPECT_EQ(select("Gone Printer", 0x4), 0);
  EXPECT_EQ(testkit::message_count("Printer Gone Printer failed to open in OpenPrinter()[1]"), 1u) << "silent";
}

TEST_F(ApplyTest, APagePrintedLandsInThePrintersPdf) {
  write_printers(std::string(kApplyPrinters) + "[Statements]\nresolution = 100\nfolder = statements\nbins = Tray:1, Cassette:3\n");
  Entry e = profile("Statements", 850, 1400, "Month End");
  e[PL_ATTRIBUTES] = std::to_string(ATTR_LANDSCAPE);
  e[PL_BIN] = "Cassette";
  e[PL_COPIES] = "2";
  // With two entries in the list, "month end" has to find the second by its description, without
  // regard to case.
  make_list({{{PL_NAME, "Front Desk"}, {PL_DEVICE, "Front Desk"}}, e});
  std::string text;
  ASSERT_EQ(select("month end", 0x4, &text), 1);
  EXPECT_EQ(text, "Month End, Statements");
  // The count handed to the driver must not be applied again by the program: the one page composed
  // below becomes two pages of the PDF.
  EXPECT_EQ(env.pws()->copies, 1) << "the driver makes the copies";
  win::HDC dc = env.pws()->printer_dc;
  ASSERT_NE(dc, nullptr);
  win::DOCINFOA di{sizeof di, "Statement", nullptr, nullptr, 0};
  ASSERT_GT(win::StartDocA(dc, &di), 0);
  ASSERT_GT(win::StartPage(dc), 0);
  EXPECT_TRUE(win::TextOutA(dc, 100, 100, "Balance due", 11));
  ASSERT_GT(win::EndPage(dc), 0);
  ASSERT_GT(win::EndDoc(dc), 0);
  const std::string folder = dir.file("statements");
  std::vector<std::string> pdfs;
  for (const auto& f : std::filesystem::directory_iterator(folder)) pdfs.push_back(f.path().string());
  ASSERT_EQ(pdfs.size(), 1u);
  const std::string info = command_output("pdfinfo '" + pdfs[0] + "'");
  // PDF points are 1/72 inch: 1400 hundredths are 1008 points and 850 are 612, with the long side
  // first because the page is turned.
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Page size:\s+1008 x 612 pts)"))) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+2\n)"))) << info;
  EXPECT_NE(command_output("pdftotext '" + pdfs[0] + "' -").find("Balance due"), std::string::npos);
}

}  // namespace
}  // namespace ptest
