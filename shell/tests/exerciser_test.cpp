// The frame's exerciser commands reach the exerciser library: the shell runs
// on testkit's GUI thread and resolves "autoentry" in a folder that holds the
// real library alone, so its log of each run's seed falls back and is
// recorded.
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <autoentry/autoentry.h>
#include <screen/keys.h>
#include <screen/run.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/standin.h>
#include <testkit/wait.h>
#include <win/menu.h>
#include <win/window.h>
#include "autoentry_exports.h"

namespace {

class ExerciserCommandsTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    standins = std::make_unique<testkit::StandIns>(SHELL_EXERCISER_DIR);
    env.pws()->key_state = &keys;
    env.gbl()->current_screen = env.pws();
  }
  void TearDown() override {
    autoentry::auto_exercise_stop();
    env.pws()->key_state = nullptr;
  }
  void pick(testkit::GuiThread& gui, win::UINT id) {
    ASSERT_TRUE(win::pick_menu_item(gui.frame(), id));
    ASSERT_TRUE(gui.run([] {}));
  }
  // The runs logged so far: their seeds, and what they are ("kind 11").
  struct Logged {
    uint32_t seed;
    std::string what;
  };
  static std::vector<Logged> runs() {
    std::vector<Logged> out;
    const std::string head = "Exerciser seed ";
    for (const late::Call& c : testkit::late_calls("message")) {
      const std::string& text = c.args[1];
      if (text.compare(0, head.size(), head) != 0) continue;
      const size_t open = text.find('('), close = text.find(')');
      out.push_back({static_cast<uint32_t>(std::stoul(text.substr(head.size()))),
                     text.substr(open + 1, close - open - 1)});
    }
    return out;
  }

  std::unique_ptr<testkit::StandIns> standins;
  KEY_STATE keys{};
};

TEST_F(ExerciserCommandsTest, TheInvoiceAndRandomCommandsTypeRunsIntoTheCurrentScreen) {
  const struct {
    win::UINT id;
    std::vector<std::string> runs;
  } cases[] = {
      {269, {"kind 11", "kind 12", "kind 11", "kind 12"}},
      {270, {"kind 12"}},
      {271, {"random"}},
  };
  testkit::GuiThread gui;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const size_t before = runs().size();
    pick(gui, c.id);
    const std::vector<Logged> all = runs();
    ASSERT_EQ(all.size(), before + c.runs.size());
    for (size_t i = 0; i < c.runs.size(); ++i) EXPECT_EQ(all[before + i].what, c.runs[i]);

    // The first run types its seed's keys into the current screen.
    autoentry::Typist typist(all[before].seed);
    const std::vector<uint16_t> want = typist.entry();
    std::vector<uint16_t> got;
    EXPECT_TRUE(testkit::wait_until([&] {
      uint16_t code = 0;
      while (screen::queued_keys(env.pws()) > 0 && screen::take_key(env.pws(), &code, nullptr, 0))
        got.push_back(code);
      return got.size() >= want.size();
    }));
    got.resize(want.size());
    EXPECT_EQ(got, want);
    autoentry::auto_exercise_stop();
    screen::flush_keys(env.pws());
  }
}

TEST_F(ExerciserCommandsTest, CommandTwoFiftySixOpensTheExerciserScreen) {
  static std::atomic<bool> opened{false};
  screen::ScreenDefinition def;
  def.on_open = [](PWS* p) {
    opened = true;
    p->flags[0] |= F0_LEAVE;
  };
  screen::define_screen("autoentry", def);
  testkit::GuiThread gui;
  ASSERT_TRUE(gui.run([&] { win::SendMessageA(gui.frame(), win::WM_COMMAND, 256, 0); }));
  EXPECT_TRUE(testkit::wait_until([&] { return opened.load() && screen::running_screens() == 0; }));
}

}  // namespace
