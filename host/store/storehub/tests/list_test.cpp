// The pick list: storehub's list operations over the current PWS's list
// block, the list window's keys, its answer and what it draws.
#include <cstring>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <screen/keys.h>
#include <screen/list.h>
#include <testkit/env.h>
#include <win/gdi.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/window.h>
#include "storehub_exports.h"

namespace {

using namespace storehub;

using screen::LS_ANSWERED, screen::LS_FILLED, screen::LS_STOP_ASKED;

// Drives a pick list through the list block of the test's PWS: a test fills the block, opens the
// list, adds rows, sends keys and reads the answer back from the same block. The state bits come
// back in list_state and the picked record in list_record_id, where 0 means nothing was picked.
// The helpers belong in the order open, add, complete, because open resets the block and complete
// makes the closing add call. Keys and posted messages take effect when the thread's messages are
// dispatched, so the tests pump them before they look at the result.
class ListTest : public testkit::RuntimeTest {
 protected:
  void TearDown() override {
    // A list still open answers and goes.
    if (screen::list_view(env.pws(), &view)) {
      // Posting only queues the close. The dispatch on the next line lets the window handle it
      // before the runtime is torn down.
      win::PostMessageA(view.hwnd, win::WM_CLOSE, 0, 0);
      win::DispatchThreadMessages();
    }
  }
  // Columns of the block: titles, widths, kinds.
  void open(std::vector<const char*> titles, std::vector<uint16_t> widths, std::vector<uint32_t> kinds,
            uint16_t size = 16) {
    PWS* p = env.pws();
    p->list_flags = 0x20000;
    p->list_state = 0;
    p->list_record_id = 0;
    p->list_columns = uint16_t(titles.size());
    // The block gets a pointer to this array of titles. The parameter dies when open returns, so
    // the member copy keeps the array alive until the next open.
    titles_ = titles;
    p->list_titles = const_cast<char**>(titles_.data());
    // Both lists are indexed by the number of titles, so widths and kinds must have at least as
    // many entries as titles.
    for (size_t i = 0; i < titles.size(); ++i) p->list_widths[i] = widths[i], p->list_kinds[i] = kinds[i];
    p->list_size = size;
    // A failed ASSERT here leaves this helper, not the test that called it, so the test runs on
    // without an open list.
    ASSERT_EQ(storehub_list_open(0, &p->list_flags), 1);
  }
  // The cells are taken by value because the block wants writable char pointers. The pointers in
  // row last only for this call, which is why list_cells goes back to null before returning.
  void add(std::vector<std::string> cells, uint64_t id) {
    PWS* p = env.pws();
    std::vector<char*> row;
    for (std::string& c : cells) row.push_back(c.data());
    p->list_cells = row.data();
    p->list_record_id = id;
    EXPECT_EQ(storehub_list_add(&p->list_flags), 1);
    p->list_cells = nullptr;
  }
  void complete() {
    PWS* p = env.pws();
    // The flag 0x100 marks this add call as the end of the filling, with no cells and record id 0.
    // It stays set in list_flags until open writes the flags anew.
    p->list_flags |= 0x100;
    p->list_record_id = 0;
    EXPECT_EQ(storehub_list_add(&p->list_flags), 1);
  }
  void key(int vk) {
    // The press must succeed or the helper stops. The release follows so that the key does not
    // stay down for the next call.
    ASSERT_TRUE(win::inject_key(vk, true));
    win::inject_key(vk, false);
    win::DispatchThreadMessages();
  }
  screen::ListView current() {
    screen::ListView v;
    EXPECT_TRUE(screen::list_view(env.pws(), &v));
    return v;
  }
  uint16_t state() { return env.pws()->list_state; }

  std::vector<const char*> titles_;
  // Receives what list_view reports. Some tests pass it just to ask whether a list is still there.
  screen::ListView view;
};

TEST_F(ListTest, RowsShowAsTheyAreAddedAndEnterPicksOnceTheFillingEnded) {
  open({"Name", "City", ""}, {200, 100, 60}, {0x12, 0x12, 0x40000});
  add({"Acme", "Davis", "data 1"}, 11);
  add({"Brill", "Dixon", "data 2"}, 12);
  screen::ListView v = current();
  EXPECT_EQ(v.titles, (std::vector<std::string>{"Name", "City", ""}));
  ASSERT_EQ(v.rows.size(), 2u);
  EXPECT_EQ(v.rows[1], (std::vector<std::string>{"Brill", "Dixon", "data 2"}));
  EXPECT_EQ(v.selected, 0);
  EXPECT_EQ(win::GetFocus(), v.hwnd);
  add({"Crane", "Yolo", "data 3"}, 13);
  key(win::VK_DOWN);
  key(win::VK_DOWN);
  key(win::VK_RETURN);
  // Two steps down from row 0 select row 2, record 13. Enter is taken before complete, but the
  // answer is held back until the closing add call and then delivered without another key.
  EXPECT_FALSE(state() & LS_ANSWERED) << "the caller is still filling";
  complete();
  EXPECT_TRUE(state() & LS_ANSWERED);
  EXPECT_EQ(env.pws()->list_record_id, 13u);
  EXPECT_FALSE(screen::list_view(env.pws(), &view)) << "the window is gone";
  EXPECT_FALSE(win::IsWindow(v.hwnd));
}

TEST_F(ListTest, MovesStayInTheListAndPageThroughIt) {
  // Five rows are visible and a page moves by four, so one row carries over: Page Down goes 0 to
  // 4, then 8 with top 4. End selects row 11 with top 12 - 5 = 7. Page Up lands on row 7, which is
  // already the top row, so the top stays.
  open({"Name"}, {200}, {0x12}, 5);
  for (uint64_t n = 1; n <= 12; ++n) add({"Row " + std::to_string(n)}, n);
  complete();
  const struct {
    int vk;
    int selected, top;
  } steps[] = {
      {win::VK_UP, 0, 0},   {win::VK_NEXT, 4, 0},  {win::VK_NEXT, 8, 4}, {win::VK_END, 11, 7},
      {win::VK_DOWN, 11, 7}, {win::VK_PRIOR, 7, 7}, {win::VK_HOME, 0, 0},
  };
  for (const auto& s : steps) {
    key(s.vk);
    screen::ListView v = current();
    EXPECT_EQ(v.selected, s.selected) << s.vk;
    EXPECT_EQ(v.top, s.top) << s.vk;
  }
  key(win::VK_END);
  // The test sets LS_FILLED itself, so Enter is answered at once, with no further add call. The
  // last row is record 12.
  env.pws()->list_state |= LS_FILLED;
  key(win::VK_RETURN);
  EXPECT_EQ(env.pws()->list_record_id, 12u);
}

TEST_F(ListTest, EscWhileFillingAsksToStopAndAfterwardsClosesWithNothing) {
  open({"Name"}, {200}, {0x12});
  add({"One"}, 1);
  key(win::VK_ESCAPE);
  // The comparison is for the whole state, so the first Esc must set the stop request and nothing
  // else. The list is not answered yet and keeps its window.
  EXPECT_EQ(state(), LS_STOP_ASKED);
  EXPECT_EQ(current().rows.size(), 1u) << "the rows added so far stay";
  // The caller stops without completing the list, as the long lists do.
  env.pws()->list_state |= LS_FILLED;
  // The last add left record id 1 in the block. It is cleared here as a caller would, and the
  // second Esc must not put an id back.
  env.pws()->list_record_id = 0;
  key(win::VK_ESCAPE);
  EXPECT_TRUE(state() & LS_ANSWERED);
  EXPECT_EQ(env.pws()->list_record_id, 0u);
}

TEST_F(ListTest, ClosingTheWindowOrTheScreenAnswersWithNothing) {
  open({"Name"}, {200}, {0x12});
  add({"One"}, 1);
  win::PostMessageA(current().hwnd, win::WM_CLOSE, 0, 0);
  win::DispatchThreadMessages();
  EXPECT_TRUE(state() & LS_ANSWERED);
  EXPECT_EQ(env.pws()->list_record_id, 0u);

  // The screen is asked to end while the caller waits.
  open({"Name"}, {200}, {0x12});
  // open set list_state to 0, so the LS_ANSWERED seen further down cannot be left over from the
  // first list.
  add({"One"}, 1);
  // Enter comes first and leaves a pick of row 1 waiting for the end of the filling. The close
  // request that follows must win over it, so the id ends as 0 and not 1.
  key(win::VK_RETURN);
  env.pws()->flags[2] |= F2_CLOSE_REQUEST;
  // The request is noticed some time after the flag is set, so the loop polls: up to 200 rounds of
  // 5 ms, about a second, ending early once the list is answered.
  for (int i = 0; i < 200 && !(state() & LS_ANSWERED); ++i) {
    win::Sleep(5);
    win::DispatchThreadMessages();
  }
  env.pws()->flags[2] &= ~F2_CLOSE_REQUEST;
  EXPECT_TRUE(state() & LS_ANSWERED);
  EXPECT_EQ(env.pws()->list_record_id, 0u) << "nothing is picked";
}

TEST_F(ListTest, OnlyTheCurrentListBlockIsTaken) {
  // A block of some other PWS is refused with 0, even though it is a valid object.
  PWS other{};
  EXPECT_EQ(storehub_list_open(0, &other.list_flags), 0);
  EXPECT_EQ(storehub_list_add(&env.pws()->list_flags), 0) << "no list is open";
  EXPECT_EQ(storehub_list_add(nullptr), 0);
}

TEST_F(ListTest, SpaceChecksRowsThatKeepTheirOwnerAndTexts) {
  PWS* p = env.pws();
  open({"Item", "RFP", "data"}, {100, 50, 60}, {0x12, 0x40000022, 0x40000});
  // The kept owner and texts go to the next row added, so the call must come before its add. Row
  // B-2 has no such call and so keeps nothing.
  storehub_list_keep(&p->list_flags, 77, "A-1", "Red");
  add({"A-1", "", "x"}, 10);
  add({"B-2", "", "y"}, 20);  // keeps nothing
  storehub_list_keep(&p->list_flags, 88, "C-3", std::string(150, 'z').c_str());
  add({"C-3", "", "z"}, 30);
  EXPECT_EQ(storehub_list_has(&p->list_flags, 20), 1);
  EXPECT_EQ(storehub_list_has(&p->list_flags, 40), 0);
  key(win::VK_SPACE);  // row 1 checked
  EXPECT_EQ(current().rows[0][1], "{{b=checkmark}}");
  key(win::VK_DOWN);
  key(win::VK_SPACE);
  key(win::VK_SPACE);  // row 2 checked and unchecked again
  EXPECT_EQ(current().rows[1][1], "");
  key(win::VK_DOWN);
  // Rows 1 and 3 are now checked, and row 3 is also the selected one. Enter therefore picks record
  // 30, while the checked list holds 10 and 30.
  key(win::VK_SPACE);
  complete();
  key(win::VK_RETURN);
  ASSERT_TRUE(state() & LS_ANSWERED);
  EXPECT_EQ(p->list_record_id, 30u);
  char cell[100];
  // The limit of 99 leaves one byte of the 100-byte cell for the terminator. The column number
  // counts from 0, so 2 is the data column.
  EXPECT_STREQ(storehub_list_picked(&p->list_flags, 2, cell, 99), "z") << "the picked row's data";
  EXPECT_TRUE(p->list_flags & 0x40000000) << "rows were checked";
  uint64_t id = 0, owner = 0;
  char t1[100], t2[100];
  // Checked rows are numbered from 0 in row order, and the first number past the end returns 0.
  // They can still be read after the answer, although storehub_list_has no longer finds the rows.
  ASSERT_EQ(storehub_list_checked(&p->list_flags, 0, &id, &owner, t1, t2), 1);
  EXPECT_EQ(id, 10u);
  EXPECT_EQ(owner, 77u);
  EXPECT_STREQ(t1, "A-1");
  EXPECT_STREQ(t2, "Red");
  ASSERT_EQ(storehub_list_checked(&p->list_flags, 1, &id, &owner, t1, t2), 1);
  EXPECT_EQ(owner, 88u);
  EXPECT_EQ(std::strlen(t2), 99u) << "a kept text is cut at 99 characters";
  EXPECT_EQ(storehub_list_checked(&p->list_flags, 2, &id, &owner, t1, t2), 0);
  EXPECT_EQ(storehub_list_has(&p->list_flags, 10), 0) << "the answered list is gone";
}

TEST_F(ListTest, AWorkingContextKeepsItsRowsAndAnswersAtTheLastCall) {
  PWS* p = env.pws();
  p->work_context = 1;
  open({"Item", "data"}, {100, 60}, {0x12, 0x40000});
  add({"A-1", "x"}, 10);
  EXPECT_EQ(storehub_list_row(&p->list_flags), 1);
  // list_view may succeed here, because the list exists without a window. What must be missing is
  // the window handle.
  EXPECT_FALSE(screen::list_view(p, &view) && view.hwnd) << "no window";
  EXPECT_EQ(storehub_list_has(&p->list_flags, 10), 1);
  EXPECT_FALSE(state() & LS_ANSWERED);
  EXPECT_EQ(storehub_list_wait(&p->list_flags, 0), 0);
  complete();
  EXPECT_TRUE(state() & LS_ANSWERED);
  EXPECT_EQ(p->list_record_id, 0u) << "nothing picked";
  // The buffer starts non-empty, so an empty result cannot come from text that was left untouched.
  char cell[100] = "x";
  EXPECT_STREQ(storehub_list_picked(&p->list_flags, 0, cell, 99), "");
  storehub_list_signal(&p->list_flags);
  EXPECT_EQ(storehub_list_wait(&p->list_flags, 0), 1);
  open({"Item"}, {100}, {0x12});
  EXPECT_EQ(storehub_list_wait(&p->list_flags, 0), 0) << "a new list clears the done event";
  complete();
  // Put back so that TearDown and later code see an ordinary PWS again.
  p->work_context = 0;
}

TEST_F(ListTest, AScriptPicksChecksStopsAndPressesAKey) {
  PWS* p = env.pws();
  KEY_STATE keys{};
  // The block points at locals here, and so does the script set below. Both pointers are taken
  // back to null before the test returns.
  p->key_state = &keys;
  screen::ListScript script;
  script.pick_text = "B-2";
  script.check = {30};
  script.stop_after = 3;
  script.key_at_row = 2;
  script.key = 0x1B;
  screen::set_list_script(p, &script);
  open({"Item", "RFP", "data"}, {100, 50, 60}, {0x12, 0x40000022, 0x40000});
  // key_at_row counts these calls, not the rows: nothing is queued after the first, and one key
  // after the second, when just one row has been added.
  storehub_list_row(&p->list_flags);
  add({"A-1", "", "x"}, 10);
  EXPECT_EQ(screen::queued_keys(p), 0);
  storehub_list_row(&p->list_flags);
  EXPECT_EQ(screen::queued_keys(p), 1) << "the key at the second per-row call";
  // The script looks for "B-2" and still finds this row, so the markup in front does not take part
  // in the match.
  add({"{{c=red}}B-2", "", "y"}, 20);
  EXPECT_FALSE(state() & LS_STOP_ASKED);
  add({"C-3", "", "z"}, 30);
  EXPECT_TRUE(state() & LS_STOP_ASKED) << "asked to stop after three rows";
  complete();
  screen::set_list_script(p, nullptr);
  EXPECT_TRUE(state() & LS_ANSWERED);
  EXPECT_EQ(p->list_record_id, 20u);
  char cell[100];
  // The returned text is the raw cell with its markup, cut to the limit of five characters.
  EXPECT_STREQ(storehub_list_picked(&p->list_flags, 0, cell, 5), "{{c=r");
  EXPECT_TRUE(p->list_flags & 0x40000000);
  uint64_t id = 0;
  EXPECT_EQ(storehub_list_checked(&p->list_flags, 0, &id, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(id, 30u);
  EXPECT_EQ(script.titles, (std::vector<std::string>{"Item", "RFP", "data"}));
  ASSERT_EQ(script.rows.size(), 3u);
  EXPECT_EQ(script.ids, (std::vector<uint64_t>{10, 20, 30}));
  EXPECT_TRUE(script.completed);
  screen::flush_keys(p);
  p->key_state = nullptr;
}

// Colour of the pixels in a cell: how many have exactly `c`, how many are
// nearer to `c` than to the white ground (anti-aliased ink of that colour
// and darker), how many are dark.
struct Ink {
  int exact = 0, near = 0, dark = 0;
};
// Right and bottom are exclusive, and distance is the squared RGB difference. With grey 172, a
// pixel of 200 is near: 3 * 28 * 28 = 2352 against 3 * 55 * 55 = 9075 to white. Dark means a
// channel sum under 288, so the grey itself, 516, does not count.
Ink ink(win::HWND hwnd, int left, int top, int right, int bottom, win::COLORREF c) {
  Ink out;
  win::HDC dc = win::GetDC(hwnd);
  auto distance = [](win::COLORREF a, win::COLORREF b) {
    const int dr = win::GetRValue(a) - win::GetRValue(b), dg = win::GetGValue(a) - win::GetGValue(b),
              db = win::GetBValue(a) - win::GetBValue(b);
    return dr * dr + dg * dg + db * db;
  };
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      const win::COLORREF px = win::GetPixel(dc, x, y);
      if (px == c) ++out.exact;
      if (distance(px, c) < distance(px, win::RGB(255, 255, 255))) ++out.near;
      if (win::GetRValue(px) + win::GetGValue(px) + win::GetBValue(px) < 3 * 96) ++out.dark;
    }
  win::ReleaseDC(hwnd, dc);
  return out;
}

TEST_F(ListTest, CellsAreDrawnInTheirMarkup) {
  open({"", "Printer Name"}, {20, 200}, {0x22, 0x12});
  // Rows are 20 pixels high below a title row of the same height, so row n starts at y = 20 * n.
  // The columns cover x 0 to 20 and 20 to 220.
  add({"", "Plain"}, 1);
  add({"{{b=checkmark,w=.16,d=0,h=1,v=3}}", "{{c=rgb(172,172,172)}}Grey"}, 2);
  add({"", "{{c=}}Plain"}, 3);
  const win::HWND hwnd = current().hwnd;
  const win::COLORREF grey = win::RGB(172, 172, 172);
  // Row 1 is selected. Row 2 (y 40 to 60): the grey text has grey ink and no dark ink; the check
  // mark in the first column draws dark.
  const Ink text = ink(hwnd, 20, 40, 220, 60, grey);
  EXPECT_GT(text.exact, 0) << "fully covered pixels are the grey itself";
  EXPECT_GT(text.near, 10);
  EXPECT_EQ(text.dark, 0);
  EXPECT_GT(ink(hwnd, 0, 40, 20, 60, grey).dark, 3) << "the check mark";
  // Row 3 serves as the control: its empty first cell shows that the dark pixels in row 2 come
  // from the check mark and not from lines or ground.
  EXPECT_EQ(ink(hwnd, 0, 60, 20, 80, grey).dark, 0) << "row 3 has none";
  EXPECT_GT(ink(hwnd, 20, 60, 220, 80, grey).dark, 10) << "row 3 in the default colour";
  // The title row: dark text on its band.
  EXPECT_GT(ink(hwnd, 20, 0, 220, 20, grey).dark, 10);
  EXPECT_EQ(std::string(current().rows[1][1]), "{{c=rgb(172,172,172)}}Grey") << "kept as given";
}

}  // namespace
