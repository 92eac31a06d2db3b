// The print setup of a screen with the definition screen running: a screen
// of the test's own in the place of "PRINTERS", under testkit's GUI thread.
#include <algorithm>
#include <atomic>
#include <functional>
#include <runout/calls.h>
#include <screen/run.h>
#include <testkit/gui.h>
#include <testkit/standin.h>
#include <testkit/wait.h>
#include "fixture.h"
#include "screen_exports.h"

namespace ptest {
namespace {

// What the definition screen does to the opener's printer state before it
// closes, and whether it ran.
std::function<void(PRINTER_STATE*)> on_definition;
PWS* opener = nullptr;
std::atomic<bool> definition_ran{false};

void definition_open(PWS*) {
  if (on_definition) on_definition(printer_state(opener));
  definition_ran = true;
  screen::scrn_close();
}

class SetupTest : public PrinterTest {
 protected:
  void SetUp() override {
    PrinterTest::SetUp();
    opener = env.pws();
    definition_ran = false;
    screen::ScreenDefinition d;
    d.on_open = definition_open;
    screen::define_screen("PRINTERS", d);
    make_list({{{PL_NAME, "Office Laser"}, {PL_DEVICE, "Office Laser"}, {PL_DESCRIPTION, "Checks"}}});
    env.gbl()->printer_no = 1;
    PRINTER_STATE* s = state();
    s->attributes = ATTR_PITCH12 | ATTR_LPI8;
    s->lines_per_inch = 8;
    s->pitch = 12;
    s->screen_loaded = 1;
    env.pws()->command = 77;
    runout::clear_calls();
  }
  void TearDown() override {
    on_definition = nullptr;
    EXPECT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; }));
    PrinterTest::TearDown();
  }
  testkit::GuiThread gui;
};

TEST_F(SetupTest, ClosingWithoutAPrinterPutsTheValuesBack) {
  on_definition = [](PRINTER_STATE* s) {
    s->device_name[0] = 0;
    s->attributes = ATTR_LANDSCAPE;
    s->lines_per_inch = 6;
    s->pitch = 10;
  };
  printers::ptr_setup(1);
  EXPECT_TRUE(definition_ran.load()) << "ptr_setup returns once the screen has closed";
  PRINTER_STATE* s = printer_state(env.pws());
  EXPECT_EQ(s->attributes, ATTR_PITCH12 | ATTR_LPI8);
  EXPECT_EQ(s->lines_per_inch, 8);
  EXPECT_EQ(s->pitch, 12);
  EXPECT_EQ(env.pws()->command, 77);
  for (const std::string& c : runout::calls()) EXPECT_EQ(c.rfind("pout_setup_text", 0), std::string::npos) << c;
  EXPECT_EQ(s->screen_loaded, 0);
  EXPECT_EQ(env.pws()->input_mode, 1);
}

TEST_F(SetupTest, AChosenPrinterGoesToTheRunTime) {
  on_definition = [](PRINTER_STATE* s) {
    std::strcpy(s->device_name, "Office Laser");
    std::strcpy(s->description, "Checks");
    s->lines_x100 = 6000;
    s->chars_x100 = 8000;
  };
  printers::ptr_setup(1);
  EXPECT_TRUE(definition_ran.load());
  EXPECT_EQ(runout::calls(), (std::vector<std::string>{"pout_page_size 6000 8000", "pout_setup_text Checks, Office Laser"}));
  const runout::PrinterSetup setup = runout::printer_setup(env.pws());
  EXPECT_EQ(setup.setup, "Checks, Office Laser");
  EXPECT_EQ(setup.lines_x100, 6000);
  EXPECT_EQ(setup.chars_x100, 8000);
  EXPECT_EQ(printer_state(env.pws())->busy, 0);
}

// The definition screen that ptr_setup opens (no child of the report screen)
// works on the report screen's printer state, so what it chooses reaches
// the print run-time.
std::atomic<PRINTER_STATE*> state_seen{nullptr};

void checks_open(PWS* p) {
  printers::load_checks();
  state_seen = printer_state(p);
  screen::scrn_close();
}

TEST_F(SetupTest, TheDefinitionScreenTakesThePrinterStateOfTheScreenBeingSetUp) {
  screen::ScreenDefinition d;
  d.on_open = checks_open;
  screen::define_screen("PRINTERS", d);
  state_seen = nullptr;
  printers::ptr_setup(1);
  EXPECT_EQ(state_seen.load(), printer_state(opener));
  // Outside a print setup a screen with no opener makes a state of its own.
  state_seen = nullptr;
  screen::scrn_open(0x81, 0, 0, "printers");
  ASSERT_NE(state_seen.load(), nullptr);
  EXPECT_NE(state_seen.load(), printer_state(opener));
}

}  // namespace
}  // namespace ptest

namespace ptest {
namespace {

// The arrow keys over a screen's controls: the selections seen, going
// forward (event 2) and back (event 3).
struct Walk {
  std::vector<int> forward, back, fields;
  int all_flagged = -1;
  bool built = false;  // the prompts' own words existed when flagged
};
Walk walk;
std::vector<uint16_t> unflagged;

void arrows_open(PWS* p) {
  printers::ini_G_printers();
  PRINTER_STATE* s = printer_state(p);
  auto press = [&](uint16_t event) {
    p->event = event;
    printers::arrows();
    return int(s->selected_control);
  };
  s->selected_control = 0;
  for (int i = 0; i < 5; ++i) {
    walk.forward.push_back(press(2));
    walk.fields.push_back(p->field);
  }
  for (int i = 0; i < 4; ++i) walk.back.push_back(press(3));
  EXPECT_TRUE(p->flags[0] & F0_STAY);
  screen::scrn_close();
}

void flagged_open(PWS* p) {
  printers::ini_G_printers();
  printer_state(p)->selected_control = 30;
  p->event = 2;
  printers::arrows();
  walk.all_flagged = printer_state(p)->selected_control;
  screen::scrn_close();
}

// Another library flags prompt 24 in its own word while the screen runs.
void runtime_open(PWS* p) {
  PROMPT** list = std::atomic_ref<PROMPT**>(p->prompts).load();
  walk.built = list != nullptr;
  if (list) std::atomic_ref<uint32_t>(list[23]->flags).fetch_or(0x2);
  arrows_open(p);
}

screen::ScreenDefinition controls(screen::Handler open, bool all_flagged) {
  screen::ScreenDefinition d;
  for (int n = 1; n <= 51; ++n) {
    screen::PromptDef pd;
    pd.label = "P" + std::to_string(n);
    pd.x = 100 + (n % 3) * 200;
    pd.y = 10 + (n / 3) * 22;
    pd.width = 80;
    const bool free = std::find(unflagged.begin(), unflagged.end(), n) != unflagged.end();
    pd.flags = all_flagged || !free ? 0x2 : 0;
    d.prompts.push_back(pd);
  }
  d.on_open = open;
  return d;
}

class ArrowsTest : public PrinterTest {
 protected:
  void TearDown() override {
    EXPECT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; }));
    PrinterTest::TearDown();
  }
  testkit::GuiThread gui;
};

TEST_F(ArrowsTest, FlaggedControlsAreSkippedAndTheWalkWraps) {
  unflagged = {7, 8, 24, 51};
  screen::define_screen("ARROWS", controls(arrows_open, false));
  screen::scrn_open(0x80, 0, 0, "ARROWS");
  ASSERT_TRUE(testkit::wait_until([] { return walk.back.size() == 4; }));
  EXPECT_EQ(walk.forward, (std::vector<int>{7, 8, 24, 51, 7}));
  EXPECT_EQ(walk.fields, (std::vector<int>{5, 8, 5, 5, 5})) << "fields 8 and 9 take the cursor";
  EXPECT_EQ(walk.back, (std::vector<int>{51, 24, 8, 7}));
}

TEST_F(ArrowsTest, AFlagSetWhileTheScreenRunsIsSkippedToo) {
  walk = Walk{};
  unflagged = {7, 8, 24, 51};
  screen::define_screen("RUNTIME", controls(runtime_open, false));
  screen::scrn_open(0x80, 0, 0, "RUNTIME");
  ASSERT_TRUE(testkit::wait_until([] { return walk.back.size() == 4; }));
  EXPECT_TRUE(walk.built);
  EXPECT_EQ(walk.forward, (std::vector<int>{7, 8, 51, 7, 8}));
  EXPECT_EQ(walk.back, (std::vector<int>{7, 51, 8, 7}));
}

TEST_F(ArrowsTest, WithEveryControlFlaggedTheSelectionStays) {
  screen::define_screen("FLAGGED", controls(flagged_open, true));
  screen::scrn_open(0x80, 0, 0, "FLAGGED");
  ASSERT_TRUE(testkit::wait_until([] { return walk.all_flagged >= 0; }));
  EXPECT_EQ(walk.all_flagged, 30);
}


// The definition screen opened from a report screen: it works on the
// opener's printer state and offers the printer's bins in field 39.
struct Opened {
  std::atomic<bool> done{false};
  PRINTER_STATE* state = nullptr;
  std::string device, pitch;
  std::vector<std::string> bins;
};
Opened opened;

void definition_fill(PWS* p) {
  p->data_record = record::rec_new_buffer();
  printers::load_checks();
  opened.state = printer_state(p);
  auto text = [](int16_t k) {
    const char* t = field::fld_get(nullptr, k, 1);
    return std::string(t, std::strcspn(t, "\xFF"));
  };
  opened.device = text(16);
  opened.pitch = text(28);
  opened.bins = screen::prompt_choices(p, 39);
  nucleus::fremod(p->data_record);
  p->data_record = nullptr;
  screen::scrn_close();
  opened.done = true;
}

TEST_F(ArrowsTest, TheDefinitionScreenWorksOnItsOpenersStateAndOffersTheBins) {
  testkit::StandIns standins(DEFINITION_SCREEN_DIR);
  make_list({{{PL_NAME, "Office Laser"}, {PL_DEVICE, "Office Laser"}, {PL_DESCRIPTION, "Checks"},
              {PL_ATTRIBUTES, "64"}, {PL_INSTALLED, "1"}}});
  env.gbl()->printer_no = 1;
  PRINTER_STATE* opener = state();
  screen::define_screen("PRINTERS", controls(definition_fill, false));
  screen::scrn_open(1, 1, 0, "PRINTERS");
  ASSERT_TRUE(testkit::wait_until([] { return opened.done.load(); }));
  EXPECT_EQ(opened.state, opener);
  EXPECT_EQ(opened.device, "Office Laser");
  EXPECT_EQ(opened.pitch, "15");
  EXPECT_EQ(opener->attributes & ATTR_PITCH15, ATTR_PITCH15) << "applied to the opener";
  EXPECT_EQ(opened.bins, (std::vector<std::string>{"Upper Tray[[1]]", "Lower Tray[[2]]", "Manual Feed[[4]]"}));
}

}  // namespace
}  // namespace ptest
