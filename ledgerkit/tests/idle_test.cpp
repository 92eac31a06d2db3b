// The idle refresh of the clock prompt "@T" and the main window's title with
// the memory-module counter and its warning. One process per test: the
// title's fixed part is built once per process.
#include <atomic>
#include <string>
#include <thread>
#include <gtest/gtest.h>
#include <ledgerkit/ledgerkit.h>
#include <nucleus/late.h>
#include <screen/run.h>
#include <testkit/gui.h>
#include <testkit/wait.h>
#include <win/window.h>
#include "company.h"
#include "screen_exports.h"

namespace {
using lktest::CompanyTest;
namespace dflt = ledgerkit::defaults;

// Calls put_time and ShowMMDCount directly and checks the clock prompt, the window title and the
// recorded warnings. Time is driven by hand: a test sets the environment's clock and the PWS tick
// fields, so no real waiting is needed for the ten-second rule. As in the frame tests, run opens a
// screen whose on_open publishes its PWS here, and TearDown closes it before the GUI thread stops.
// The module counter and its warned mark are process-wide, so the last tests need no screen.
std::atomic<PWS*> opened{nullptr};
void on_open(PWS* p) { opened = p; }

// Sets the members by name and leaves the others at their defaults.
screen::PromptDef prompt_def(const char* label, const char* caption, int y) {
  screen::PromptDef d;
  d.label = label;
  d.caption = caption;
  d.x = 200;
  d.y = y;
  d.width = 120;
  return d;
}

class IdleTest : public CompanyTest {
 protected:
  void TearDown() override {
    if (PWS* p = pws) {
      screen::scrn_select_pws(env.pws());
      // Frees the record made in run; no screen record is made by this fixture, so there is just
      // one to give back.
      nucleus::fremod(p->data_record);
      p->data_record = nullptr;
      zan::set_bits(p->flags[2], F2_CLOSE_REQUEST);  // the GUI thread changes flag words too
      screen::scrn_redraw(p);
    }
    EXPECT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; })) << "a screen still runs";
    gui.stop();
    CompanyTest::TearDown();
  }
  // The clock prompt is added second, so it is number 2, the number that clock() reads. Without it
  // the screen has prompt 1 alone.
  void run(bool with_clock) {
    screen::ScreenDefinition d;
    d.on_open = on_open;
    d.prompts.push_back(prompt_def("A", "Order", 40));
    if (with_clock) d.prompts.push_back(prompt_def("@T", "Time", 100));
    screen::define_screen("IDLE", d);
    screen::scrn_open(1, 0, 0, "IDLE");
    ASSERT_TRUE(testkit::wait_until([] { return opened.load() != nullptr; }));
    pws = opened;
    pws->database = db;
    pws->data_record = record::rec_new_buffer();
    screen::scrn_select_pws(pws);
  }
  std::string clock() {
    const std::string s = field::fld_get(nullptr, 2, 1);
    return s.substr(0, s.find('\xFF'));
  }
  std::string title() {
    // Starts as an empty string, so a failed read gives "" and not leftover bytes.
    char text[300] = "";
    win::GetWindowTextA(env.gbl()->frame_wnd, text, sizeof text);
    return text;
  }
  size_t warnings() {
    size_t n = 0;
    // Looks for a part of the warning's text, so other messages recorded in the same run are not
    // counted.
    for (const late::Call& c : late::recorded())
      if (c.name == "message" && c.args.size() == 2 && c.args[1].find("MMDs counter") != std::string::npos) ++n;
    return n;
  }
  // Has to be called before the first title refresh, because the fixed part is kept from then on.
  // The forward slashes of the folder appear as backslashes in the title.
  void names(const char* version) {
    GBL* g = env.gbl();
    std::strcpy(g->version_label, version);
    std::strcpy(g->data_dir, "/srv/varno/");
    std::strcpy(g->database_name, "FARMS.APL");
    std::strcpy(g->user_id, "CLERK");
  }

  testkit::GuiThread gui;
  PWS* pws = nullptr;
};

TEST_F(IdleTest, TheClockChangesOnlyAfterTenSeconds) {
  env.clock().set_local(2025, 7, 4, 13, 30);
  run(true);
  pws->time_tick = 5000;
  // 15000 - 5000 is exactly 10000 and does not count as more than ten seconds; one tick later, at
  // 15001, the refresh comes and time_tick moves along.
  pws->tick = 15000;  // exactly ten seconds: nothing at all
  ledgerkit::put_time();
  EXPECT_EQ(clock(), "");
  EXPECT_EQ(pws->time_tick, 5000u);
  pws->tick = 15001;
  ledgerkit::put_time();
  EXPECT_EQ(clock(), "01:30pm");
  EXPECT_STREQ(pws->clock_text, "01:30pm");
  EXPECT_EQ(pws->time_tick, 15001u);
  EXPECT_EQ(zan::load_word(pws->flags[3]) & F3_REDISPLAY, 0u) << "word 3 restored";

  env.clock().set_local(2025, 7, 4, 13, 31);
  // 20000 - 15001 = 4999, so the old minute stays. At 25002 the difference is 10001 and the new
  // minute is shown.
  pws->tick = 20000;  // within ten seconds of the last refresh
  ledgerkit::put_time();
  EXPECT_EQ(clock(), "01:30pm");
  pws->tick = 25002;
  ledgerkit::put_time();
  EXPECT_EQ(clock(), "01:31pm");
  // The tick counter wraps: the difference is taken unsigned.
  pws->time_tick = 0xFFFFF000u;
  pws->tick = 100;
  env.clock().set_local(2025, 7, 4, 13, 32);
  ledgerkit::put_time();
  EXPECT_EQ(clock(), "01:31pm") << "4,196 ms across the wrap";
}

TEST_F(IdleTest, WithoutAClockPromptOnlyTheTitleIsRefreshed) {
  names("7.2");
  run(false);
  pws->tick = 20001;
  ledgerkit::put_time();
  EXPECT_EQ(pws->clock_text[0], '\0');
  EXPECT_EQ(title(), "Varno 7.2 Using \\srv\\varno\\FARMS.APL [CLERK] , 0 MMDs");
}

TEST_F(IdleTest, TheTitleNamesTheCompanyAndTheCount) {
  names("7.2");
  put_defaults(dflt::kCompanyName, "Brenlowe Farms");
  run(false);
  // The counter is shared between threads, so the test writes it atomically too.
  std::atomic_ref<uint32_t>(env.gbl()->mmd_taken).store(42);
  ledgerkit::ShowMMDCount();
  EXPECT_EQ(title(), "Varno 7.2 Using \\srv\\varno\\FARMS.APL [CLERK]  - Brenlowe Farms, 42 MMDs");
  // The fixed part is kept; the count is new each time.
  put_defaults(dflt::kCompanyName, "Other");
  std::atomic_ref<uint32_t>(env.gbl()->mmd_taken).store(43);
  ledgerkit::ShowMMDCount();
  EXPECT_EQ(title(), "Varno 7.2 Using \\srv\\varno\\FARMS.APL [CLERK]  - Brenlowe Farms, 43 MMDs");
}

TEST_F(IdleTest, AboveFiveHundredModulesTheWarningComesOnce) {
  late::clear_recorded();
  // The limit itself gives no warning; 501 is the first count that does.
  std::atomic_ref<uint32_t>(env.gbl()->mmd_taken).store(500);
  ledgerkit::ShowMMDCount();
  EXPECT_EQ(warnings(), 0u);
  EXPECT_EQ(env.gbl()->mmd_warned, 0u);
  std::atomic_ref<uint32_t>(env.gbl()->mmd_taken).store(501);
  ledgerkit::ShowMMDCount();
  // A repeated call at the same count must add nothing, as mmd_warned is already 1.
  ledgerkit::ShowMMDCount();
  EXPECT_EQ(warnings(), 1u);
  EXPECT_EQ(env.gbl()->mmd_warned, 1u);
}

TEST_F(IdleTest, TwoThreadsPassingFiveHundredWarnOnce) {
  late::clear_recorded();
  std::atomic_ref<uint32_t>(env.gbl()->mmd_taken).store(501);
  // Holds the four threads in a loop until they are released together, which makes it likely that
  // they pass the limit at the same moment.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      ledgerkit::ShowMMDCount();
    });
  go = true;
  // The warnings are counted after the join, when no thread can still add one.
  for (auto& t : threads) t.join();
  EXPECT_EQ(warnings(), 1u);
}

}  // namespace
