// The left column: splitters, panes and the menu tree that menu_show builds
// through the GUI thread, and the open screens of the lower pane.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <gtest/gtest.h>
#include <menu/menu.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <win/window.h>
#include "menu_exports.h"
#include "screen_exports.h"

namespace {
using testkit::rect_in_parent;
using testkit::tree_items;

// Runs menu_show against a GUI thread and checks the six windows it leaves in GBL.panes: slots 0
// to 2 are splitters, 3 the middle pane, 4 the upper and 5 the lower. SetUp clears the menu state
// and writes a menu file into a temporary data directory; start_gui then supplies the frame, and a
// test that skips it runs without one. Trees are read back as text through dump, window positions
// through place. Open screens reach the lower pane through track, which may be called before or
// after the column exists.
struct Rect {
  int x, y, w, h;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rect& r) {
  return o << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}
// Turns edges into a size: a splitter with left 160 and right 166 gives w = 6, the form in which
// the layout test states its expectations.
Rect place(win::HWND h) {
  win::RECT r = rect_in_parent(h);
  return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Each item becomes one line, indented two spaces per level and ending in its value, so one string
// comparison covers order, nesting, text and value.
std::string dump(const std::vector<testkit::TreeItem>& items) {
  std::string s;
  for (const auto& it : items)
    s += std::string(2 * it.depth, ' ') + it.text + " #" + std::to_string(it.value) + "\n";
  return s;
}

class LeftColumn : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    menu::reset_state();
    // The directory ends in a slash here, while the menu file tests set it without one, so both
    // forms have to lead to the file.
    std::snprintf(g()->data_dir, sizeof g()->data_dir, "%s/", tmp.path().c_str());
    write_menu("Login Again = LOGIN\n[General Ledger]\nChart of Accounts = GLACCOUNTS\n"
               "Journal Entry = GJ\n[Payroll]\nEmployees = EMPLOYEE\n");
  }
  GBL* g() { return env.gbl(); }
  void write_menu(const std::string& text) {
    // The temporary stream closes at the end of this statement, so the whole text is written
    // before a following menu_show reads it. An existing file is truncated, which is how a test
    // replaces the menu.
    std::ofstream(tmp.file(menu::kMenuFile), std::ios::binary) << text;
  }
  PWS* screen(const char* name, const char* title, win::HWND hwnd) {
    PWS* p = screen::scrn_new_pws(nullptr);
    std::strcpy(p->screen_name, name);
    std::strcpy(p->title, title);
    p->hwnd = hwnd;
    return p;
  }
  // These handles belong to no window and serve only as distinct values: n = 1 gives 0x1001, which
  // dump shows as #4097.
  win::HWND fake_window(int n) { return reinterpret_cast<win::HWND>(static_cast<intptr_t>(0x1000 + n)); }

  // The GUI thread with an MDI client of width x height; the test thread
  // plays the session thread.
  void start_gui(int width = 960, int height = 600) {
    // The old thread has to go first: assigning the new one directly would construct it while the
    // old GuiThread still exists.
    gui.reset();
    gui = std::make_unique<testkit::GuiThread>(width, height);
  }
  // menu_track_screen on the GUI thread, as window creation and destruction
  // call it.
  void track(PWS* p, bool on) {
    // A failed ASSERT_TRUE returns from track only; the calling test goes on.
    ASSERT_TRUE(gui->run([&] { menu::menu_track_screen(p, on ? 1 : 0); }));
  }

  testkit::TempDir tmp;
  std::unique_ptr<testkit::GuiThread> gui;
};

TEST_F(LeftColumn, SplittersAndPanesFollowTheLayout) {
  // MDI client size; then the column width w, middle and lower heights.
  struct Case {
    int cw, h, w, h1, h2;
  } cases[] = {{960, 600, 160, 150, 150}, {600, 402, 106, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cw) + " x " + std::to_string(c.h));
    start_gui(c.cw, c.h);
    win::RECT client{};
    win::GetClientRect(g()->mdi_client, &client);
    ASSERT_EQ(client.right, c.cw);
    ASSERT_EQ(client.bottom, c.h);
    menu::menu_show();

    for (int i = 0; i < 6; ++i) ASSERT_TRUE(win::IsWindow(g()->panes[i])) << i;
    for (int i = 0; i < 3; ++i) {
      win::HWND s = g()->panes[i];
      EXPECT_EQ(win::GetParent(s), g()->mdi_client) << i;
      // menu_show runs on the test thread, yet the splitters must belong to the GUI thread,
      // because a window's messages go to the thread that created it.
      EXPECT_EQ(win::GetWindowThreadProcessId(s, nullptr), gui->thread_id()) << i;
      auto style = static_cast<win::DWORD>(win::GetWindowLongA(s, win::GWL_STYLE));
      EXPECT_EQ(style & (win::WS_CAPTION | win::WS_THICKFRAME | win::WS_SYSMENU), 0u) << i;
      EXPECT_TRUE(style & win::WS_VISIBLE) << i;
    }
    // The column is stacked from the bottom up, with 6 for each horizontal splitter. For 960 x
    // 600, top1 = 600 - 150 - 150 - 12 = 288 and top2 = 600 - 150 - 6 = 444, so the middle pane
    // fills 294 to 444, the lower one 450 to 600, and the upper one gets the 288 left over.
    int top1 = c.h - c.h2 - c.h1 - 12, top2 = c.h - c.h2 - 6;
    EXPECT_EQ(place(g()->panes[0]), (Rect{c.w, 0, 6, c.h}));
    // The horizontal splitters are one wider than the column, so they overlap the vertical
    // splitter, which starts at x = w.
    EXPECT_EQ(place(g()->panes[1]), (Rect{0, top1, c.w + 1, 6}));
    EXPECT_EQ(place(g()->panes[2]), (Rect{0, top2, c.w + 1, 6}));
    EXPECT_EQ(place(g()->panes[4]), (Rect{0, 0, c.w, top1}));     // upper
    EXPECT_EQ(place(g()->panes[3]), (Rect{0, top1 + 6, c.w, c.h1}));  // middle
    EXPECT_EQ(place(g()->panes[5]), (Rect{0, c.h - c.h2, c.w, c.h2}));  // lower

    // One command 201 per pane, each with a PWS of its own; the second one
    // became the upper pane.
    std::vector<PWS*> asked = gui->tree_requests();
    // Asserted before the elements are indexed. The expected order of the requests is middle,
    // upper, lower, not top to bottom.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(asked[0], asked[1]);
    EXPECT_NE(asked[1], asked[2]);
    EXPECT_EQ(asked[0]->hwnd, g()->panes[3]);
    EXPECT_EQ(asked[1]->hwnd, g()->panes[4]);
    EXPECT_EQ(asked[2]->hwnd, g()->panes[5]);
    gui->stop();
    // Once the GUI thread has stopped, its windows are gone, and no slot may keep a handle to one
    // of them.
    for (win::HWND pane : g()->panes) EXPECT_EQ(pane, nullptr);
  }
  EXPECT_TRUE(testkit::late_calls("message").empty());
}

TEST_F(LeftColumn, UpperPaneHoldsTheMenuWithItsValues) {
  start_gui();
  menu::menu_show();
  // Only entries are numbered, so the journal is 3 although it is the fourth item. An entry before
  // the first title stays at the top level.
  EXPECT_EQ(dump(tree_items(g()->panes[4])),
            "Login Again #1\n"
            "General Ledger #0\n"
            "  Chart of Accounts #2\n"
            "  Journal Entry #3\n"
            "Payroll #0\n"
            "  Employees #4\n");
  EXPECT_EQ(dump(tree_items(g()->panes[3])), "");
  EXPECT_EQ(dump(tree_items(g()->panes[5])), "");
  char name[80];
  ASSERT_TRUE(menu::resolve_entry(3, name, sizeof name));
  EXPECT_STREQ(name, "GJ");
}

TEST_F(LeftColumn, ShowingAgainRefillsTheMenuInTheSameColumn) {
  start_gui();
  menu::menu_show();
  win::HWND before[6];
  std::memcpy(before, g()->panes, sizeof before);

  write_menu("[Inventory]\nItems = INVENTORY\n");
  menu::menu_show();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g()->panes[i], before[i]) << i;
  // Still the three requests of the first call: the second one must reuse the panes and replace
  // only the items, whose numbering starts at 1 again.
  EXPECT_EQ(gui->tree_requests().size(), 3u);
  EXPECT_EQ(dump(tree_items(g()->panes[4])), "Inventory #0\n  Items #1\n");
}

TEST_F(LeftColumn, LowerPaneListsTheOpenScreens) {
  start_gui();
  menu::menu_show();
  PWS* ledger = screen("GLACCOUNTS", "Chart of Accounts", fake_window(1));
  PWS* journal = screen("GJ", "", fake_window(2));
  auto ledger_value = reinterpret_cast<win::LPARAM>(fake_window(1));
  auto journal_value = reinterpret_cast<win::LPARAM>(fake_window(2));
  auto want = [](const char* text, win::LPARAM v) { return std::string(text) + " #" + std::to_string(v) + "\n"; };

  track(ledger, true);
  track(journal, true);  // no title: its name
  track(ledger, true);   // already listed
  // Screens appear in the order they were tracked, and the second call for the ledger adds no
  // line.
  EXPECT_EQ(dump(tree_items(g()->panes[5])),
            want("Chart of Accounts", ledger_value) + want("GJ", journal_value));

  track(ledger, false);
  EXPECT_EQ(dump(tree_items(g()->panes[5])), want("GJ", journal_value));
  track(ledger, false);  // not listed any more
  track(nullptr, true);
  EXPECT_EQ(dump(tree_items(g()->panes[5])), want("GJ", journal_value));
  track(journal, false);
  EXPECT_EQ(dump(tree_items(g()->panes[5])), "");
}

TEST_F(LeftColumn, ScreensOpenedBeforeTheColumnAreListedWithIt) {
  start_gui();
  PWS* login = screen("LOGIN", "Login", fake_window(1));
  PWS* gone = screen("TASK", "Tasks", fake_window(2));
  track(login, true);
  track(gone, true);
  // Opened and closed while there was no pane to list it, this screen must be forgotten before
  // menu_show fills the lower pane.
  track(gone, false);
  menu::menu_show();
  EXPECT_EQ(dump(tree_items(g()->panes[5])),
            "Login #" + std::to_string(reinterpret_cast<win::LPARAM>(fake_window(1))) + "\n");
  // An item that menu_show filled in from the earlier calls must be removable just like one added
  // to an existing pane.
  track(login, false);
  EXPECT_EQ(dump(tree_items(g()->panes[5])), "");
}

TEST_F(LeftColumn, NoFrameNoColumn) {
  menu::menu_show();  // the shell has not made its windows
  for (win::HWND h : g()->panes) EXPECT_EQ(h, nullptr);
  char name[80];
  EXPECT_TRUE(menu::resolve_entry(1, name, sizeof name));  // the menu is loaded all the same
  // A missing frame is an ordinary case and stays silent, unlike a frame whose shell refuses a
  // pane.
  EXPECT_TRUE(testkit::late_calls("message").empty());
}

TEST_F(LeftColumn, ShellThatMakesNoPaneIsReported) {
  start_gui();
  gui->refuse_trees(true);
  menu::menu_show();
  gui->refuse_trees(false);
  EXPECT_EQ(gui->tree_requests().size(), 1u);  // asked once, then gave up
  // Slot 3 belongs to the first pane requested, so the refusal comes before the upper and lower
  // panes are asked for.
  EXPECT_EQ(g()->panes[3], nullptr);
  EXPECT_EQ(testkit::message_count("The menu could not build the left column of the frame."), 1u);
}

}  // namespace
