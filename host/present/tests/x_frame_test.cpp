// The frame's first minute in a real X server: its title and caption with
// and without a window manager, the keys at start-up, Alt and the menu
// titles' letters, the buttons of Printer Setup chosen by their letters,
// screens' captions, what the menus say when a screen is missing, and the
// About box.
#include <filesystem>
#include <functional>
#include <string>
#include <gtest/gtest.h>
#include <testkit/picture.h>
#include <win/dialogs.h>
#include "xserver.h"

namespace {

using xserver::Box;
using xserver::differing;

constexpr char kCompany[] = "Demo Seed & Hay Company";
// More pixels than a selection or a caret ever change: a box came up, or a
// screen went.
constexpr long kBoxPixels = 2000;

class FrameTest : public xserver::XServerTest {
 protected:
  // Waits until the window's picture differs from `before` in at least
  // `pixels` pixels; the picture then.
  testkit::WindowPicture changed_from(const testkit::WindowPicture& before, const std::string& what,
                                      long pixels = 1) {
    testkit::WindowPicture now;
    wait_for(what, [&] { return differing(now = shot(), before) >= pixels; });
    return now;
  }
  // Waits until the window shows `want` again.
  bool back_to(const testkit::WindowPicture& want, const std::string& what) {
    return wait_for(what, [&] { return differing(shot(), want) == 0; });
  }
  std::string error_log() { return file("VARNO_ERROR.LOG"); }

  // The menus by the keys that reach them without Alt: F10 lights the bar's
  // first title, Right moves along it, Down opens the title's menu on its
  // first item.
  void menu_item(int title, int item) {
    key("F10");
    key("Right", title);
    key("Down");
    if (item) key("Down", item);
    key("Enter");
  }
  void printer_setup() { menu_item(2, 0); }     // Print > Printer Setup
  void system_defaults() { menu_item(3, 0); }   // Options > System Defaults
  // The menu tree's General Ledger > Chart of Accounts (GLACCOUNTS, which no
  // library defines), from the start with nothing selected.
  void chart_of_accounts() {
    key("Down");
    key("Right");
    key("Down");
    key("Enter");
  }

  // The caption bar of the one screen open (under a window manager the
  // frame shows none of its own); false while there is none.
  bool screen_caption(testkit::WindowPicture& bar) {
    const testkit::WindowPicture now = shot();
    Box b;
    if (!xserver::find_caption_bar(now, b)) return false;
    bar = xserver::part(now, b);
    return true;
  }

  // Waits for the message that names `text` in the error log and its box,
  // then closes the box with Enter.
  void message_answered(const std::string& text) {
    ASSERT_TRUE(wait_for("\"" + text + "\" in the error log",
                         [&] { return error_log().find(text) != std::string::npos; }))
        << error_log();
    const testkit::WindowPicture asking = settled("the message box shows");
    key("Enter");
    changed_from(asking, "Enter closes the box", kBoxPixels);
  }
};

// --- the frame's title --------------------------------------------------------

TEST_F(FrameTest, UnderAWindowManagerTheXTitleIsTheFramesCaptionAndTheFrameDrawsNoSecondTitleBar) {
  ASSERT_NO_FATAL_FAILURE(start_shown(/*window_manager=*/true));
  std::string seen;
  EXPECT_TRUE(wait_for("the X title names the company and the user", [&] {
    seen = title();
    return seen.find(kCompany) != std::string::npos && seen.find("[DEMO]") != std::string::npos;
  })) << seen;
  EXPECT_NE(seen.find("15.0(B)"), std::string::npos) << seen;
  // The manager's title bar is the only one: the window shows the frame
  // from its menu bar down, no caption bar of its own.
  testkit::WindowPicture now;
  Box bar;
  EXPECT_TRUE(wait_for("no caption bar in the window", [&] { return !xserver::find_caption_bar(now = shot(), bar); }))
      << "a caption bar at " << bar.left << "," << bar.top << " - " << bar.right << "," << bar.bottom;
}

TEST_F(FrameTest, WithoutAWindowManagerTheFrameDrawsItsOwnCaptionWithItsTitle) {
  ASSERT_NO_FATAL_FAILURE(start_shown(/*window_manager=*/false));
  std::string seen;
  EXPECT_TRUE(wait_for("the X title names the company", [&] { return (seen = title()).find(kCompany) != std::string::npos; }))
      << seen;
  // The frame's caption bar at the top shows that title, as host/win draws
  // it on a bar of its width.
  testkit::WindowPicture bar, want;
  Box b;
  EXPECT_TRUE(wait_for("the caption bar shows the title", [&] {
    const testkit::WindowPicture now = shot();
    if (!xserver::find_caption_bar(now, b) || b.top > 10) return false;
    bar = xserver::part(now, b);
    want = xserver::caption_bar(title(), b.width());
    return differing(bar, want) == 0;
  })) << differing(bar, want) << " pixels of the bar at " << b.left << "," << b.top << " differ";
}

// --- keys ---------------------------------------------------------------------

TEST_F(FrameTest, AtStartUpTheArrowKeysMoveInTheMenuTree) {
  ASSERT_NO_FATAL_FAILURE(start_shown(/*window_manager=*/false));
  const testkit::WindowPicture before = shot();
  key("Down");
  const testkit::WindowPicture down = changed_from(before, "a Down moves the selection");
  Box changed;
  ASSERT_TRUE(xserver::changed_box(before, down, changed));
  EXPECT_LT(changed.right, before.width / 4) << "what changed lies in the menu tree's column";
  key("Down");
  changed_from(down, "a second Down moves it on");
}

struct TitleLetter {
  const char* name;
  const char* alt;  // Alt and the title's underlined letter
  int rights;       // Right (or Left, when negative) from File to the title
};

TEST_F(FrameTest, AltAndAMenuTitlesUnderlinedLetterOpensItsMenu) {
  ASSERT_NO_FATAL_FAILURE(start_shown(/*window_manager=*/false));
  const testkit::WindowPicture before = shot();
  static constexpr TitleLetter cases[] = {
      {"File", "Alt+f", 0}, {"Print", "Alt+p", 2}, {"Options", "Alt+o", 3}, {"Help", "Alt+h", -1}};
  for (const TitleLetter& c : cases) {
    SCOPED_TRACE(c.name);
    // The menu as F10 and the arrows open it.
    key("F10");
    if (c.rights > 0) key("Right", c.rights);
    if (c.rights < 0) key("Left", -c.rights);
    key("Down");
    changed_from(before, "the menu opens by F10", kBoxPixels);
    const testkit::WindowPicture opened = settled("the menu opens by F10");
    key("Esc", 2);
    ASSERT_TRUE(back_to(before, "the menu closes"));
    key(c.alt);
    testkit::WindowPicture now;
    EXPECT_TRUE(wait_for(std::string(c.alt) + " opens the same menu", [&] { return differing(now = shot(), opened) == 0; }))
        << differing(now, opened) << " pixels differ (" << xserver::difference_box(now, opened) << ")";
    key("Esc", 2);
    ASSERT_TRUE(back_to(before, "the menu closes"));
  }
}

// --- screens' captions --------------------------------------------------------

TEST_F(FrameTest, AScreensCaptionIsItsOwnNeverALeftoverOfAStepThatOpenedNothing) {
  ASSERT_NO_FATAL_FAILURE(start_shown(/*window_manager=*/true));
  const testkit::WindowPicture start = shot();
  const int w = start.width, h = start.height;
  // The open-screens pane: the left column's lowest part.
  const Box lower_pane{0, h - h / 4, w / 8, h};
  const testkit::WindowPicture no_screens = xserver::part(start, lower_pane);

  // Printer Setup, with no step before it: its caption is its menu entry's.
  printer_setup();
  testkit::WindowPicture first, want;
  EXPECT_TRUE(wait_for("Printer Setup shows, captioned so", [&] {
    return screen_caption(first) && differing(first, want = xserver::caption_bar("Printer Setup", first.width)) == 0;
  })) << differing(first, want) << " pixels of the caption differ from \"Printer Setup\"";
  testkit::WindowPicture pane;
  ASSERT_TRUE(wait_for("the open-screens pane names it",
                       [&] { return differing(pane = xserver::part(shot(), lower_pane), no_screens) > 0; }));
  key("Esc");
  ASSERT_TRUE(wait_for("Printer Setup closes", [&] { return !screen_caption(first); }));

  struct Step {
    const char* name;
    std::function<void()> act;
    const char* says;
  };
  const Step steps[] = {
      {"Enter on a tree entry whose screen is missing", [this] { chart_of_accounts(); },
       "Screen GLACCOUNTS is not in the libraries"},
      {"a menu command whose screen is missing", [this] { system_defaults(); }, "Screen DEFAULTS is not in the libraries"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    ASSERT_NO_FATAL_FAILURE(message_answered(s.says));
    printer_setup();
    testkit::WindowPicture again;
    EXPECT_TRUE(wait_for("Printer Setup shows with its own caption",
                         [&] { return screen_caption(again) && differing(again, first) == 0; }))
        << differing(again, first) << " pixels of the caption differ from Printer Setup's own";
    EXPECT_TRUE(wait_for("the open-screens pane names it so too",
                         [&] { return differing(xserver::part(shot(), lower_pane), pane) == 0; }));
    key("Esc");
    ASSERT_TRUE(wait_for("Printer Setup closes", [&] { return !screen_caption(again); }));
  }
}

// --- what the menus say when a screen is missing ------------------------------

TEST_F(FrameTest, ATreeEntryOrAMenuCommandWhoseScreenIsMissingSaysSoInALoggedMessage) {
  ASSERT_NO_FATAL_FAILURE(start_shown(/*window_manager=*/false));
  chart_of_accounts();
  ASSERT_NO_FATAL_FAILURE(message_answered("Screen GLACCOUNTS is not in the libraries"));
  system_defaults();
  ASSERT_NO_FATAL_FAILURE(message_answered("Screen DEFAULTS is not in the libraries"));
  EXPECT_EQ(file("shown.err"), "");
}

// --- Printer Setup's buttons by their letters ---------------------------------

struct LetterPress {
  const char* name;
  const char* letters;  // typed into the screen: the last one chooses the button
  const char* press;
};
void PrintTo(const LetterPress& c, std::ostream* os) { *os << c.name; }

class PrinterLetterTest : public FrameTest, public ::testing::WithParamInterface<LetterPress> {};

// Typed letters choose a button of Printer Setup (O: Other, then Quit; D:
// Delete); Space or Enter presses it: Quit closes the screen, Delete asks.
TEST_P(PrinterLetterTest, InPrinterSetupAButtonChosenByItsLetterIsPressedBySpaceOrEnter) {
  const LetterPress& c = GetParam();
  // Under a window manager the screen's caption bar is the only one.
  ASSERT_NO_FATAL_FAILURE(start_shown(/*window_manager=*/true));
  printer_setup();
  ASSERT_TRUE(wait_for("the window shows Printer Setup", [&] {
    Box b;
    return xserver::find_caption_bar(shot(), b);
  }));
  const testkit::WindowPicture shown = settled("Printer Setup is drawn");
  type(c.letters);
  changed_from(shown, "the button is chosen");
  const testkit::WindowPicture chosen = settled("the button is chosen");
  key(c.press);
  testkit::WindowPicture now;
  EXPECT_TRUE(wait_for(std::string(c.press) + " presses it", [&] { return differing(now = shot(), chosen) >= kBoxPixels; }))
      << differing(now, chosen) << " pixels changed (" << xserver::difference_box(now, chosen) << ")";
}

INSTANTIATE_TEST_SUITE_P(Buttons, PrinterLetterTest,
                         ::testing::Values(LetterPress{"QuitBySpace", "oo", "space"},
                                           LetterPress{"QuitByEnter", "oo", "Enter"},
                                           LetterPress{"DeleteBySpace", "d", "space"},
                                           LetterPress{"DeleteByEnter", "d", "Enter"}),
                         [](const ::testing::TestParamInfo<LetterPress>& i) { return std::string(i.param.name); });

// --- About --------------------------------------------------------------------

std::string about_text(const std::filesystem::path& data) {
  return std::string("ZANTOR\nVersion 15.0(B)\nCompany: ") + kCompany + "\nData folder: " + data.string() + "/";
}

TEST_F(FrameTest, TheAboutBoxNamesTheProgramItsVersionTheCompanyAndTheDataFolderAndClosesWithOk) {
  ASSERT_NO_FATAL_FAILURE(start_shown(/*window_manager=*/false));
  const testkit::WindowPicture before = shot();
  // Help > About.
  key("F10");
  key("Left");
  key("Down");
  key("Up");
  key("Enter");
  // It is host/win's box with that text and OK alone, where the frame shows
  // it: what changed is that box.
  const testkit::WindowPicture want =
      xserver::message_box("About ZANTOR", about_text(data()), win::MB_OK | win::MB_ICONINFORMATION);
  ASSERT_GT(want.width, 0);
  Box box;
  testkit::WindowPicture seen;
  EXPECT_TRUE(wait_for("the About box shows", [&] {
    const testkit::WindowPicture now = shot();
    if (!xserver::changed_box(before, now, box)) return false;
    seen = xserver::part(now, {box.left, box.top, box.left + want.width, box.top + want.height});
    return box.width() == want.width && box.height() == want.height && differing(seen, want) == 0;
  })) << "the box at " << box.left << "," << box.top << " is " << box.width() << " x " << box.height()
      << ", host/win's " << want.width << " x " << want.height << "; " << differing(seen, want) << " pixels differ";
  key("Enter");
  EXPECT_TRUE(back_to(before, "OK closes the box"));
}

TEST_F(FrameTest, TheAboutBoxWithoutAWindowSaysTheSame) {
  ASSERT_NO_FATAL_FAILURE(make_company());
  const pid_t pid = start_program("about", "menu 108\nmenu 109\n", false);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(finished(pid), 0) << file("about.err");
  // Unanswered, it is given its default answer (OK) and written out whole.
  EXPECT_NE(file("about.err").find("message box \"About ZANTOR\" not answered by the script, given its default answer: " +
                                   about_text(data())),
            std::string::npos)
      << file("about.err");
}

}  // namespace
