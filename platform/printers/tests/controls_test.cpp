// The controls of report programs (page size, margins, landscape, copies)
// and the fonts screen's handlers.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <ktx/run_block.h>
#include <runout/calls.h>
#include <win/gdi.h>
#include "fixture.h"

namespace ptest {
namespace {

// Each printer prints into a folder of its own, so a test can count the documents of one printer.
// No Copies stands for a driver that can't repeat pages.
const std::string kControlPrinters = std::string(kThreePrinters) +
                                     "[Reports]\nresolution = 100\nfolder = reports\n"
                                     "[No Copies]\nresolution = 100\ncopies = no\nfolder = nocopies\n";

std::map<int16_t, std::string> report_profile(const char* device) {
  return {{PL_NAME, device},     {PL_DEVICE, device},        {PL_DESCRIPTION, ""},
          {PL_WIDTH, "850"},     {PL_LENGTH, "1100"},        {PL_MARGIN_TOP, "50"},
          {PL_MARGIN_LEFT, "50"}, {PL_MARGIN_BOTTOM, "50"},  {PL_MARGIN_RIGHT, "50"},
          {PL_OWN_METRICS, "1"}, {PL_ATTRIBUTES, "0"}};
}

class ControlsTest : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    write_printers(kControlPrinters);
    state()->use_driver = 1;
  }
  void TearDown() override {
    // The tests point run_block at an object local to the test body, which is gone by the time
    // TearDown runs. The pointer is cleared before the base class gets to work with the PWS.
    env.pws()->run_block = nullptr;
    PrinterTest::TearDown();
  }
  uint16_t choose(const char* device) {
    make_list({report_profile(device)});
    return select(device, 0x4);
  }
  // One page with a line of text as one document on the screen's context.
  void print_page(const char* line, bool end = true) {
    // The context is read afresh on each call, because the controls under test may replace it
    // between two pages. With end false the document stays open, for a control to finish. The
    // function returns void because the ASSERT macros return from it without a value.
    win::HDC dc = env.pws()->printer_dc;
    ASSERT_NE(dc, nullptr);
    win::DOCINFOA di{sizeof di, "Report", nullptr, nullptr, 0};
    ASSERT_GT(win::StartDocA(dc, &di), 0);
    ASSERT_GT(win::StartPage(dc), 0);
    win::TextOutA(dc, 100, 100, line, int(std::strlen(line)));
    ASSERT_GT(win::EndPage(dc), 0);
    if (end) {
      ASSERT_GT(win::EndDoc(dc), 0);
    }
  }
  // pdfinfo of the PDFs of a printer's folder, oldest first.
  std::vector<std::string> pdf_infos(const char* folder) {
    std::vector<std::filesystem::path> files;
    // A printer that has printed nothing may have no folder yet, and iterating over a missing one
    // would throw; the result is then empty.
    if (std::filesystem::exists(dir.file(folder))) {
      for (const auto& f : std::filesystem::directory_iterator(dir.file(folder)))
        if (f.path().extension() == ".pdf") files.push_back(f.path());
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      // Two files can carry the same write time when they are printed quickly one after the other,
      // so the path breaks the tie and the order stays fixed.
      return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b) ||
             (std::filesystem::last_write_time(a) == std::filesystem::last_write_time(b) && a < b);
    });
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(command_output("pdfinfo '" + f.string() + "'"));
    return out;
  }
};

// A length is taken above 30000 and a width above 800000, each divided by 100 with the rest
// dropped: 30001 gives 300. A value at or below its bound yields the size of the list entry, not
// the size of the call before: after 300 the fourth case is back at 1400.
TEST_F(ControlsTest, PageSizesInInchesAreTakenOnlyPastTheirBounds) {
  make_list({{{PL_NAME, "Reports"}, {PL_DEVICE, "Reports"}, {PL_LENGTH, "1400"}, {PL_WIDTH, "850"}}});
  env.gbl()->printer_no = 1;
  PRINTER_STATE* s = printer_state(env.pws());
  const struct {
    uint32_t length, width;
    uint16_t paper_length, paper_width;
  } cases[] = {
      {11, 85, 1400, 850},            // 1100 and 8500 stay within the bounds
      {110000, 850000, 1100, 8500},
      {30001, 800001, 300, 8000},
      {30000, 800000, 1400, 850},
      {0, 299, 1400, 850},
  };
  for (const auto& c : cases) {
    // A value other than 0 is put in before each call, so the check below sees the reset even for
    // sizes that are refused.
    s->screen_lines = 9;
    printers::ptr_set_pagesize(c.length, c.width);
    EXPECT_EQ(s->paper_length, c.paper_length) << c.length;
    EXPECT_EQ(s->paper_width, c.paper_width) << c.width;
    EXPECT_EQ(s->screen_lines, 0);
  }
}

TEST_F(ControlsTest, MarginsCountFromTheDevicesEdges) {
  ASSERT_EQ(choose("Reports"), 1);
  PRINTER_STATE* s = printer_state(env.pws());
  // Offsets of different size show that neither direction is mixed up with the other.
  s->offset_y = 25;
  s->offset_x = 20;
  printers::set_printer_margins(0, 0);
  EXPECT_EQ(env.pws()->margin_top, 25);
  EXPECT_EQ(env.pws()->margin_left, 20);
  // The arguments are added to the offsets: 25 + 100 = 125 and 20 - 5 = 15. A negative argument
  // therefore moves the margin outward past the device's edge.
  printers::set_printer_margins(100, -5);
  EXPECT_EQ(env.pws()->margin_top, 125);
  EXPECT_EQ(env.pws()->margin_left, 15);
  // 0x10003 is 65539; cut to 16 bits it leaves 3.
  printers::set_copies(0x10003);
  EXPECT_EQ(env.pws()->copies, 3) << "the low 16 bits";
}

TEST_F(ControlsTest, ResetLandscapeOnAPortraitPrinterDoesNothing) {
  ASSERT_EQ(choose("Reports"), 1);
  win::HDC dc = env.pws()->printer_dc;
  runout::clear_calls();
  printers::reset_landscape();
  // Both the unchanged handle and the empty call list matter: a needless reset would replace the
  // context or go through runout.
  EXPECT_EQ(env.pws()->printer_dc, dc);
  EXPECT_TRUE(runout::calls().empty());
}

TEST_F(ControlsTest, LandscapeEndsTheOpenDocumentAndTheNextIsTurned) {
  ASSERT_EQ(choose("Reports"), 1);
  auto run = std::make_unique<RUN_BLOCK>();
  env.pws()->run_block = run.get();
  print_page("First", false);
  // print_page talks to the device context directly, so the flag that tells the program of the
  // open document is set by hand.
  run->doc_open = 1;
  runout::clear_calls();
  printers::set_landscape();
  EXPECT_EQ(run->doc_open, 0);
  EXPECT_EQ(printer_state(env.pws())->landscape_request, 1);
  const auto calls = runout::calls();
  // Ending the document and applying the printer leave at least two calls, and the apply has to be
  // the last of them, so that the new settings hold for the next document.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.back().rfind("pout_apply", 0), 0u) << calls.back();
  print_page("Second");
  auto infos = pdf_infos("reports");
  // Two files prove that the first document was really ended, since print_page left it open. The
  // first keeps 612 x 792 points, 850 x 1100 hundredths, and the second has the sides swapped.
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_TRUE(std::regex_search(infos[0], std::regex(R"(Page size:\s+612 x 792 pts)"))) << infos[0];
  EXPECT_TRUE(std::regex_search(infos[1], std::regex(R"(Page size:\s+792 x 612 pts)"))) << infos[1];

  // Back to portrait.
  printers::reset_landscape();
  EXPECT_EQ(printer_state(env.pws())->landscape_request, 0);
  print_page("Third");
  infos = pdf_infos("reports");
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_TRUE(std::regex_search(infos[2], std::regex(R"(Page size:\s+612 x 792 pts)"))) << infos[2];
}

TEST_F(ControlsTest, LandscapeWithoutARunBlockMakesTheStateAndWaitsForNothing) {
  make_list({report_profile("Reports")});
  // The current printer is set by number, without a select, so the context found at the end comes
  // from set_landscape itself.
  env.gbl()->printer_no = 1;
  ASSERT_NE(printer_state(env.pws()), nullptr);
  printers::set_landscape();
  EXPECT_EQ(printer_state(env.pws())->landscape_request, 1);
  EXPECT_NE(env.pws()->printer_dc, nullptr) << "the printer was applied again";
}

TEST_F(ControlsTest, CopiesByTheDriverOnlyWhereThePrinterMakesThem) {
  ASSERT_EQ(choose("No Copies"), 1);
  env.pws()->copies = 2;
  win::HDC dc = env.pws()->printer_dc;
  // A result of 1 says that the driver won't make the copies: the count in the PWS and the context
  // stay as they were.
  EXPECT_EQ(printers::set_printer_copies(3), 1);
  EXPECT_EQ(env.pws()->copies, 2);
  EXPECT_EQ(env.pws()->printer_dc, dc);

  ASSERT_EQ(choose("Reports"), 1);
  auto run = std::make_unique<RUN_BLOCK>();
  env.pws()->run_block = run.get();
  // A result of 0 says that the driver took over the copies. The PWS count drops to 1, or the
  // three pages would be multiplied a second time.
  EXPECT_EQ(printers::set_printer_copies(3), 0);
  EXPECT_EQ(env.pws()->copies, 1);
  print_page("Thrice");
  const auto infos = pdf_infos("reports");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_TRUE(std::regex_search(infos[0], std::regex(R"(Pages:\s+3\n)"))) << infos[0];
}

// Changing the copies needs the document ended first, which can't be done in the middle of a page.
// The call returns 1, and the document is still marked open.
TEST_F(ControlsTest, CopiesWaitForAnOpenDocumentAndGiveUpWhileAPageIsOpen) {
  ASSERT_EQ(choose("Reports"), 1);
  auto run = std::make_unique<RUN_BLOCK>();
  env.pws()->run_block = run.get();
  run->doc_open = 1;
  run->page_open = 1;
  EXPECT_EQ(printers::set_printer_copies(3), 1) << "a page is being composed";
  EXPECT_EQ(run->doc_open, 1);
}

TEST_F(ControlsTest, ReleaseClosesTheHandleOnce) {
  ASSERT_EQ(choose("Reports"), 1);
  ASSERT_NE(printer_state(env.pws())->printer_handle, nullptr);
  // The first release sets the handle to null, and that null is what lets the second call pass
  // without closing anything.
  printers::release_printer_driver();
  EXPECT_EQ(printer_state(env.pws())->printer_handle, nullptr);
  printers::release_printer_driver();
  EXPECT_EQ(printer_state(env.pws())->printer_handle, nullptr);
}

// The fonts screen on the test's PWS: fields of its data record.
class FontsTest : public PrinterTest {
 protected:
  void defaults(uint16_t element, const char* text) {
    // The record is read with a lock and written back with the release, so every path that takes
    // the lock has to reach the write.
    MMD* r = record::rec_read_oneofakind_lock(db, 10);
    ASSERT_NE(r, nullptr);
    field::fld_put(r, 2, element, text);
    EXPECT_NE(record::rec_write_release(db, r), 0u);
  }
  std::string stored(uint16_t element) {
    MMD* r = record::rec_read_oneofakind(db, 10);
    const char* t = field::fld_get(r, 2, element);
    // The text points into the record, so it is copied out before fremod gives the record's memory
    // back.
    std::string out(t, std::strcspn(t, "\xFF"));
    nucleus::fremod(r);
    return out;
  }
  void put_field(int16_t k, const char* text) { field::fld_put(nullptr, k, 1, text); }
};

TEST_F(FontsTest, DisplayFillsTheFieldsAndTheSamples) {
  defaults(47, "Tahoma");
  defaults(48, "Courier");
  defaults(49, "14,10");
  defaults(50, "Times");
  defaults(51, "12");
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  // The third sample's size depends on the resolution of the drawing context, so the 96 dots it
  // counts on are asserted first.
  ASSERT_EQ(win::GetDeviceCaps(dc, win::LOGPIXELSY), 96);
  env.pws()->draw_dc = dc;
  printers::display_fonts();
  // The PWS must not keep the handle once the context is deleted below.
  env.pws()->draw_dc = nullptr;
  win::DeleteDC(dc);
  const std::pair<int16_t, const char*> fields[] = {{4, "Tahoma"}, {5, "14"}, {6, "Courier"},
                                                    {7, "10"},     {8, "Times"}, {9, "12"}};
  for (auto [k, want] : fields) EXPECT_EQ(screen_text(k, 1), want) << k;
  // The stored "14,10" has been split: 14 belongs to the first font and 10 to the second, and both
  // appear in the samples without scaling.
  EXPECT_EQ(screen_text(10, 1), "{{s=14,f=Tahoma}}0123,AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPp");
  EXPECT_EQ(screen_text(10, 2), "{{s=10,f=Courier}}0123,AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPp");
  EXPECT_EQ(screen_text(10, 3), "{{s=15,f=Times}}0123,AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPp")
      << "12 points at 96 dots per inch";

  // show_font: the sample of the font under the cursor, 12 when no size.
  put_field(6, "Verdana");
  put_field(7, "");
  // The cursor is on a size field, 7, yet the whole second pair is sampled: the face comes from
  // field 6, and the empty size becomes 12.
  env.pws()->field = 7;
  printers::show_font();
  EXPECT_EQ(screen_text(10, 2), "{{s=12,f=Verdana}}0123,AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPp");
}

// The two sizes are joined by a comma that is dropped when one side is missing: "12" with nothing
// gives "12", and nothing with "9" gives "9". Only one leading comma goes, so "," and "x" join to
// ",,x" and are stored as ",x". Empty faces become ARIAL in the globals, and sizes that are no
// number become 16.
TEST_F(FontsTest, FilingStoresTheFontsAndLeavesTheScreen) {
  state();
  const struct {
    const char *face1, *size1, *face2, *size2;
    const char *sizes, *gbl_face1, *gbl_face2;
    uint16_t gbl_size1, gbl_size2;
  } cases[] = {
      {"Tahoma", "14", "Courier", "10", "14,10", "Tahoma", "Courier", 14, 10},
      {"", "", "", "", "", "ARIAL", "ARIAL", 16, 16},
      {"Tahoma", "12", "", "", "12", "Tahoma", "ARIAL", 12, 16},
      {"", "", "Arial", "9", "9", "ARIAL", "Arial", 16, 9},
      {"A", ",", "B", "x", ",x", "A", "B", 16, 16},  // one leading ',' is cut
  };
  for (const auto& c : cases) {
    put_field(4, c.face1);
    put_field(5, c.size1);
    put_field(6, c.face2);
    put_field(7, c.size2);
    put_field(8, "");
    put_field(9, "");
    // The flag is cleared for each case, so that F0_LEAVE below comes from this filing and not
    // from the one before.
    env.pws()->flags[0] = 0;
    runout::clear_calls();
    printers::file_fonts();
    EXPECT_EQ(stored(47), c.face1);
    EXPECT_EQ(stored(48), c.face2);
    EXPECT_EQ(stored(49), c.sizes) << c.size1 << " " << c.size2;
    EXPECT_STREQ(env.gbl()->font_face1, c.gbl_face1);
    EXPECT_STREQ(env.gbl()->font_face2, c.gbl_face2);
    EXPECT_EQ(env.gbl()->font_size1, c.gbl_size1);
    EXPECT_EQ(env.gbl()->font_size2, c.gbl_size2);
    EXPECT_TRUE(env.pws()->flags[0] & F0_LEAVE);
    ASSERT_FALSE(runout::calls().empty());
    // The third font was left empty in these cases, and ARIAL 12 stands in for it. That differs
    // from the 16 used for the first two.
    EXPECT_EQ(runout::calls().back().rfind("pout_font ARIAL 12", 0), 0u) << runout::calls().back();
  }
  put_field(8, "Times");
  put_field(9, "10");
  printers::file_fonts();
  EXPECT_EQ(stored(50), "Times");
  EXPECT_EQ(stored(51), "10");
  EXPECT_EQ(runout::calls().back().rfind("pout_font Times 10", 0), 0u) << runout::calls().back();
}

}  // namespace
}  // namespace ptest

namespace ptest {
namespace {

class PaperFieldTest : public PrinterTest {
 protected:
  // Field 26 is both input and output: it holds the paper's name before the call and the width
  // after it. Field 27 gets the length.
  std::pair<int, int> size_of(const char* text) {
    field::fld_put(nullptr, 26, 1, text);
    printers::papersize_listbox();
    return {std::atoi(screen_text(26, 1).c_str()), std::atoi(screen_text(27, 1).c_str())};
  }
};

// Names are told apart by single characters, with case counting: "{env I}" is unknown. After "{Le"
// the third letter decides between D, G and T, so "{LeXicon}" gives nothing. "{C }" with a blank
// is another paper than "{CH}", and "{ENV C65}" must not be taken for "{ENV C6}". A name without
// its brace gives 0 x 0.
TEST_F(PaperFieldTest, NamesGiveWidthAndLength) {
  const struct {
    const char* text;
    int width, length;
  } cases[] = {
      {"{ENV I}", 433, 906},          {"{ENV #10}", 413, 950},   {"{ENV #9}", 388, 888},
      {"{ENV C65}", 449, 902},        {"{ENV C6}", 449, 638},    {"{ENV B6}", 693, 492},
      {"{env I}", 0, 0},              {"{ENV X}", 0, 0},
      {"{LeDger}", 1700, 1100},       {"{LeGal}", 850, 1400},    {"{LeTter}", 850, 1100},
      {"{LeXicon}", 0, 0},            {"{L}", 0, 0},
      {"{A4}", 827, 1169},            {"{CH}", 850, 700},        {"{C }", 1800, 2400},
      {"{EX}", 750, 1050},            {"{E }", 3600, 4800},      {"{FOlio}", 850, 1300},
      {"{F 8.5 x S}", 850, 1200},     {"{F 8.5 x L}", 850, 1300}, {"{F}", 0, 0},
      {"{1}", 1000, 1400},            {"{T}", 1100, 1700},       {"Letter", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(size_of(c.text), std::make_pair(c.width, c.length)) << c.text;
}

TEST_F(PaperFieldTest, TheListboxWritesLengthAndWidthFromTheTrimmedName) {
  field::fld_put(nullptr, 26, 1, "   {LeGal 8.5 x 14}  ");
  printers::papersize_listbox();
  EXPECT_EQ(screen_text(26, 1), "850");
  EXPECT_EQ(screen_text(27, 1), "1400");
  // An unknown name overwrites both fields with 0, so the 850 x 1400 of the previous name does not
  // stay behind.
  field::fld_put(nullptr, 26, 1, "Unknown");
  printers::papersize_listbox();
  EXPECT_EQ(screen_text(26, 1), "0");
  EXPECT_EQ(screen_text(27, 1), "0");
}

}  // namespace
}  // namespace ptest
