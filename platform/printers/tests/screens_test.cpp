// The "PRINTERS" and "FONTS" screens as this library describes them, run as
// children of a report screen under testkit's GUI thread and worked with
// keys and clicks. Questions, registry values and the pick list go to
// stand-ins.
#include <atomic>
#include <functional>
#include <keyin/keyin.h>
#include <screen/keys.h>
#include <screen/run.h>
#include <testkit/gui.h>
#include <testkit/standin.h>
#include <testkit/wait.h>
#include <win/gdi.h>
#include <zan/keys.h>
#include <zanini/printer_worker.h>
#include "dialog_standin.h"
#include "fixture.h"
#include "list_standin.h"
#include "screen_exports.h"
#include "screens.h"

namespace ptest {
namespace {

constexpr uint16_t kProbe = 399;  // a code no handler of the screens takes
using zan::kBackspace, zan::kEsc, zan::kRight, zan::kTab;
constexpr uint16_t kDefaultsRecord = 10;  // DEFAULTS: the fonts in its field 2
constexpr int16_t kDefaultsField = 2;

// The screens' own on_key, and a look at the screen from its own thread.
screen::Handler screen_key = nullptr;
std::function<void(PWS*)> probe_fn;
std::atomic<int> probes{0};

void probing_key(PWS* p) {
  if (p->command == kProbe) {
    if (probe_fn) probe_fn(p);
    probes.fetch_add(1);
    return;
  }
  if (screen_key) screen_key(p);
}

std::string text(int16_t k, uint16_t n = 1) {
  const char* t = field::fld_get(nullptr, k, n);
  return t ? std::string(t, std::strcspn(t, "\xFF")) : std::string();
}

const std::vector<Profile> kScreenProfiles = {
    {{PD_DEVICE, "Office Laser"}, {PD_DESCRIPTION, "Checks"}, {PD_PROFILE_ID, "111"}, {PD_ATTRIBUTES, "32"},
     {PD_PITCH, "12"}, {PD_LPI, "6"}, {PD_LENGTH, "1100"}, {PD_WIDTH, "850"}},
    {{PD_DEVICE, "Office Laser"}, {PD_DESCRIPTION, "Invoices"}, {PD_PROFILE_ID, "222"}, {PD_LENGTH, "1100"},
     {PD_WIDTH, "850"}},
    {{PD_DEVICE, "Label Writer"}, {PD_DESCRIPTION, "Labels"}, {PD_PROFILE_ID, "333"}, {PD_LENGTH, "1100"},
     {PD_WIDTH, "850"}},
};

class ScreensTest : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    standins = std::make_unique<testkit::StandIns>(PRINTER_SCREENS_DIR);
    for (const char* lib : {"error", "ledgerkit"})
      if (auto* set = standins->routine<void(void*)>(lib, 200)) set(&dialogs);
    if (auto* set = standins->routine<void(void*)>("storehub", 200)) set(&script);
    std::ofstream(dir.file("USERDEFS.INI"))
        << "[COMPANY]\nDATABASE=company.apl\n[RIGHTS CLERK]\nMODULES=0x1000005F\nRIGHT 0x1000005F 31=32\n"
        << "RIGHT 0x10000000 0=0x8000\n";
    store_profiles(kScreenProfiles);
    late::clear_recorded();
  }
  void TearDown() override {
    if (screen_pws()) send({kEsc});
    EXPECT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; }));
    if (auto* set = standins->routine<void(void*)>("storehub", 200)) set(nullptr);
    standins.reset();
    PrinterTest::TearDown();
  }

  // Opens the screen as described, with the probe added to its keys, as a
  // child of the test's report screen.
  PWS* open(const char* name, screen::ScreenDefinition d) {
    screen_key = d.on_key;
    d.on_key = probing_key;
    screen::define_screen(name, d);
    screen::scrn_open(1, 1, 0, name);
    EXPECT_TRUE(testkit::wait_until([&] { return screen_pws() != nullptr; }));
    return screen_pws();
  }
  PWS* screen_pws() { return std::atomic_ref<PWS*>(env.pws()->linked).load(); }

  // Runs `f` on the screen's thread once the keys queued before are done.
  void on_screen(const std::function<void(PWS*)>& f) {
    PWS* p = screen_pws();
    ASSERT_NE(p, nullptr);
    probe_fn = f;
    const int before = probes.load();
    ASSERT_TRUE(screen::queue_key(p, kProbe, 0));
    ASSERT_TRUE(testkit::wait_until([&] { return probes.load() > before; }));
    probe_fn = nullptr;
  }
  void send(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) ASSERT_TRUE(screen::queue_key(screen_pws(), k, 0));
  }
  // A left click at a design point of the screen (its scale is 100). A
  // click that ends the screen is a press alone: the screen may be gone
  // before a release could be queued.
  void click(int x, int y, bool release = true) {
    PWS* p = screen_pws();
    ASSERT_NE(p, nullptr);
    std::atomic_ref<int16_t>(p->down_pos[0]).store(int16_t(x));
    std::atomic_ref<int16_t>(p->down_pos[1]).store(int16_t(y));
    if (release) send({501, 504});
    else send({501});
  }
  std::map<int16_t, std::string> fields(std::initializer_list<int16_t> ks) {
    std::map<int16_t, std::string> out;
    on_screen([&](PWS*) {
      for (int16_t k : ks) out[k] = text(k);
    });
    return out;
  }
  size_t windows(const std::string& t) {
    size_t n = 0;
    for (const late::Call& c : late::recorded()) n += c.name == "msg_window" && !c.args.empty() && c.args[0] == t;
    return n;
  }
  std::string stored(int16_t k, uint16_t n) {
    MMD* r = record::rec_read_oneofakind(db, kPrinterDefsRecord);
    if (!r) return {};
    const std::string s = text_of(r, k, n);
    nucleus::fremod(r);
    return s;
  }
  static std::string text_of(MMD* r, int16_t k, uint16_t n) {
    const char* t = field::fld_get(r, k, n);
    return std::string(t, std::strcspn(t, "\xFF"));
  }
  // The report screen's printer: the profile with the description.
  void choose(const std::string& description) {
    zanini::build_printer_list(db);
    ASSERT_EQ(select(description, 0x4), 1);
  }

  Dialogs dialogs;
  ListScript script;
  std::unique_ptr<testkit::StandIns> standins;
  testkit::GuiThread gui;
};

// Design points inside the prompts of "PRINTERS".
constexpr int kHotKey[] = {565, 295}, kCopies[] = {155, 200}, kLandscape[] = {565, 120}, kBox8[] = {565, 96},
              kPitch[] = {155, 272}, kWidth[] = {155, 224}, kSave[] = {120, 475}, kQuit[] = {230, 475}, kNext[] = {10, 505},
              kWindir[] = {230, 505};

TEST_F(ScreensTest, ThePrinterScreenShowsTheProfileAndSavesATypedChange) {
  choose("Checks");
  open("PRINTERS", printers::printer_screen());
  EXPECT_EQ(fields({8, 16, 23, 28}),
            (std::map<int16_t, std::string>{{8, "Checks"}, {16, "Office Laser"}, {23, "1"}, {28, "12"}}));
  uint16_t cursor = 0;
  on_screen([&](PWS* p) { cursor = p->field; });
  EXPECT_EQ(cursor, 5) << "the first prompt the keys reach";

  click(kSave[0], kSave[1]);
  on_screen([](PWS*) {});
  EXPECT_EQ(windows("Printer Settings Did Not Change"), 1u);

  // Copies typed: the first key replaces the value, Backspace corrects.
  click(kCopies[0], kCopies[1]);
  send({'4', kBackspace, '3', kTab});
  uint16_t edit_state = 9;
  on_screen([&](PWS* p) {
    cursor = p->field;
    edit_state = p->edit_state;
  });
  EXPECT_EQ(fields({23}).at(23), "3");
  EXPECT_EQ(cursor, 24) << "Tab goes on to the next prompt";
  EXPECT_EQ(edit_state, 0);
  click(kSave[0], kSave[1]);
  on_screen([](PWS*) {});
  EXPECT_EQ(windows("Printer Settings Were Saved"), 1u);
  EXPECT_EQ(stored(PD_COPIES, 1), "3");
  EXPECT_EQ(stored(PD_DESCRIPTION, 1), "Checks");
}

TEST_F(ScreensTest, ClicksAndKeysReachTheHandlers) {
  choose("Checks");
  PRINTER_STATE* s = state();
  open("PRINTERS", printers::printer_screen());
  // Box 24, then the landscape box: it empties 24 and the state turns.
  click(kBox8[0], kBox8[1]);
  EXPECT_EQ(fields({24, 25}), (std::map<int16_t, std::string>{{24, "X"}, {25, ""}}));
  click(kLandscape[0], kLandscape[1]);
  EXPECT_EQ(fields({24, 25}), (std::map<int16_t, std::string>{{24, ""}, {25, "X"}}));
  uint32_t attributes = 0;
  on_screen([&](PWS*) { attributes = s->attributes; });
  EXPECT_EQ(attributes & (ATTR_LANDSCAPE | 0x8), ATTR_LANDSCAPE) << "on the opener's state";
  // Clicks on the pitch cycle it.
  click(kPitch[0], kPitch[1]);
  EXPECT_EQ(fields({28}).at(28), "15");
  click(kPitch[0], kPitch[1]);
  EXPECT_EQ(fields({28}).at(28), "17");

  // A paper-size name left in the width fills width and length.
  click(kWidth[0], kWidth[1]);
  send({'{', 'L', 'E', 'G', 'A', 'L', kTab});
  EXPECT_EQ(fields({26, 27}), (std::map<int16_t, std::string>{{26, "850"}, {27, "1400"}}));

  // Hot keys typed into field 5, then the arrows past the flagged prompt 16.
  click(kHotKey[0], kHotKey[1]);
  send({'P'});
  uint16_t selected = 0;
  std::string hot;
  on_screen([&](PWS*) {
    selected = s->selected_control;
    hot = text(5);
  });
  EXPECT_EQ(selected, 11);
  EXPECT_EQ(hot, "") << "the hot-key field is emptied";
  send({kRight});
  on_screen([&](PWS*) { selected = s->selected_control; });
  EXPECT_EQ(selected, 17);

  // NEXT moves to the list's next entry.
  uint16_t before = 0, after = 0;
  on_screen([&](PWS*) { before = s->printer_no; });
  click(kNext[0], kNext[1]);
  on_screen([&](PWS*) { after = s->printer_no; });
  EXPECT_EQ(after, before + 1);

  // QUIT closes the screen.
  click(kQuit[0], kQuit[1], false);
  ASSERT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; }));
  EXPECT_EQ(s->screen_loaded, 0);
}

TEST_F(ScreensTest, TheTwoListsShowTheirColumnsAndRefillTheScreen) {
  choose("Checks");
  PRINTER_STATE* s = state();
  open("PRINTERS", printers::printer_screen());
  // The pick: the row whose last column names the wanted text.
  std::string wanted = "Label Writer";
  script.on_complete = [&](PWS*) {
    for (size_t i = 0; i < script.rows.size(); ++i)
      if (script.rows[i].back() == wanted || script.rows[i].front() == wanted) script.pick = script.ids[i];
  };
  click(kWindir[0], kWindir[1]);
  EXPECT_EQ(fields({16}).at(16), "Label Writer");
  EXPECT_EQ(script.titles.size(), 1u) << "the Windows printers: one column";
  EXPECT_TRUE(script.completed);

  // From the keyboard: the arrows select box 7, a blank presses it.
  script = ListScript{};
  wanted = "Invoices";
  script.on_complete = [&](PWS*) {
    for (size_t i = 0; i < script.rows.size(); ++i)
      for (const std::string& cell : script.rows[i])
        if (cell == wanted) script.pick = script.ids[i];
  };
  on_screen([&](PWS*) { s->selected_control = 0; });
  send({kRight});
  uint16_t selected = 0, cursor = 0;
  on_screen([&](PWS* p) {
    selected = s->selected_control;
    cursor = p->field;
  });
  ASSERT_EQ(selected, 7);
  ASSERT_EQ(cursor, 5);
  send({' '});
  EXPECT_EQ(fields({8, 16}), (std::map<int16_t, std::string>{{8, "Invoices"}, {16, "Office Laser"}}));
  EXPECT_EQ(script.titles.size(), 4u) << "the profiles: four columns";
  EXPECT_TRUE(script.completed);

  // Esc ends the screen as QUIT does.
  send({kEsc});
  ASSERT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; }));
  EXPECT_EQ(s->screen_loaded, 0);
}

TEST_F(ScreensTest, TheFontsScreenShowsTypedSizesAndFilesThem) {
  MMD* d = record::rec_read_oneofakind_lock(db, kDefaultsRecord);
  ASSERT_NE(d, nullptr);
  field::fld_put(d, kDefaultsField, 47, "Courier");
  field::fld_put(d, kDefaultsField, 48, "Tahoma");
  field::fld_put(d, kDefaultsField, 49, "10,12");
  EXPECT_NE(record::rec_write_release(db, d), 0u);
  open("FONTS", printers::fonts_screen());
  EXPECT_EQ(fields({4, 5, 6, 7}),
            (std::map<int16_t, std::string>{{4, "Courier"}, {5, "10"}, {6, "Tahoma"}, {7, "12"}}));
  std::string sample;
  on_screen([&](PWS*) { sample = text(10, 1); });
  EXPECT_EQ(sample.rfind("{{s=10,f=Courier}}", 0), 0u) << sample;

  click(425, 25);  // the first font's size
  send({'1', '4', kTab});
  on_screen([&](PWS*) { sample = text(10, 1); });
  EXPECT_EQ(sample.rfind("{{s=14,f=Courier}}", 0), 0u) << "leaving the field shows its sample: " << sample;

  click(5, 205, false);  // File
  ASSERT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; }));
  d = record::rec_read_oneofakind(db, kDefaultsRecord);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(text_of(d, kDefaultsField, 49), "14,12");
  EXPECT_EQ(text_of(d, kDefaultsField, 47), "Courier");
  nucleus::fremod(d);
  EXPECT_EQ(env.gbl()->font_size1, 14);
}

// The samples are markup ("{{s=10,f=Courier New}}0123,AaBb..."): the Samples
// box shows each sample's text in the face and size it names, not the markup.
TEST_F(ScreensTest, TheFontsScreenDrawsEachSampleInItsFaceAndSize) {
  MMD* d = record::rec_read_oneofakind_lock(db, kDefaultsRecord);
  ASSERT_NE(d, nullptr);
  field::fld_put(d, kDefaultsField, 47, "Courier New");
  field::fld_put(d, kDefaultsField, 48, "Tahoma");
  field::fld_put(d, kDefaultsField, 49, "10,12");
  EXPECT_NE(record::rec_write_release(db, d), 0u);
  keyin::clear_drawn_lines();
  const std::string text = "0123,AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPp";
  // The drawn lines of a sample, most recent last.
  auto drawn = [&](const std::string& markup) {
    std::vector<keyin::DrawnLine> out;
    for (const keyin::DrawnLine& l : keyin::drawn_lines())
      if (l.text == markup + text) out.push_back(l);
    return out;
  };
  open("FONTS", printers::fonts_screen());
  ASSERT_TRUE(testkit::wait_until([&] { return !drawn("{{s=10,f=Courier New}}").empty(); }))
      << "the first sample is drawn as markup";
  std::vector<keyin::DrawnLine> first = drawn("{{s=10,f=Courier New}}");
  ASSERT_EQ(first.back().runs.size(), 1u);
  EXPECT_EQ(first.back().runs[0].text, text);
  EXPECT_EQ(first.back().runs[0].face, "Courier New");
  EXPECT_EQ(first.back().runs[0].size, 10);
  EXPECT_FALSE(drawn("{{s=12,f=Tahoma}}").empty()) << "the second sample";

  // On the screen: the first row of the Samples box (design 150, 100, 400
  // wide, rows of 20) holds ink as wide as the sample's text in Courier New
  // at 10, starting after the box's inset: the markup is not drawn.
  win::HDC measure = win::CreateCompatibleDC(nullptr);
  win::HFONT font = win::CreateFontA(10, 0, 0, 0, win::FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Courier New");
  win::HGDIOBJ was = win::SelectObject(measure, font);
  win::SIZE size{};
  win::GetTextExtentPoint32A(measure, text.data(), static_cast<int>(text.size()), &size);
  win::SelectObject(measure, was);
  win::DeleteObject(font);
  win::DeleteDC(measure);
  int first_ink = -1, last_ink = -1;
  on_screen([&](PWS* p) {
    for (int x = 151; x < 549; ++x)  // inside the box's frame
      for (int y = 101; y < 119; ++y) {
        const win::COLORREF c = win::GetPixel(p->mem_dc ? p->mem_dc : p->draw_dc, x, y);
        if (win::GetRValue(c) + win::GetGValue(c) + win::GetBValue(c) >= 3 * 128) continue;
        if (first_ink < 0) first_ink = x;
        last_ink = x;
        break;
      }
  });
  EXPECT_GE(first_ink, 153);
  EXPECT_LE(first_ink, 155);
  EXPECT_LE(last_ink, 153 + size.cx);
  EXPECT_GT(last_ink, 153 + size.cx - 4);

  // Leaving the first size field draws its sample anew at the size typed.
  click(425, 25);
  send({'1', '4', kTab});
  ASSERT_TRUE(testkit::wait_until([&] { return !drawn("{{s=14,f=Courier New}}").empty(); }));
  EXPECT_EQ(drawn("{{s=14,f=Courier New}}").back().runs.at(0).size, 14);
}

}  // namespace
}  // namespace ptest
