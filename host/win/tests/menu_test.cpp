// The menu loop: the bar and its pop-ups drawn, and items chosen by keys and
// by the mouse, ending with WM_COMMAND to the frame.
#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <gtest/gtest.h>
#include <testkit/clock.h>
#include <win/win.h>
#include "window_fixture.h"

namespace {
using namespace wintest;

constexpr UINT kOpen = 101, kSave = 102, kPrint = 103, kExit = 109, kAbout = 108, kDetails = 120,
               kVersion = 121, kUndo = 110;

std::vector<UINT> commands;       // WM_COMMAND ids the frame got
std::vector<WPARAM> plain_keys;   // WM_KEYDOWN the frame got

LRESULT menu_frame_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == win::WM_COMMAND) commands.push_back(win::LOWORD(w));
  if (m == win::WM_KEYDOWN) plain_keys.push_back(w);
  return win::DefWindowProcA(h, m, w, l);
}

// Steps run one per timer tick; a tick comes only once the input injected
// before it has been taken, so each step sees what the one before did.
std::vector<std::function<void()>>* steps = nullptr;
size_t next_step = 0;
bool steps_done = false;

void step_tick(HWND hwnd, UINT, win::UINT_PTR id, win::DWORD) {
  if (next_step < steps->size()) {
    (*steps)[next_step++]();
    return;
  }
  win::KillTimer(hwnd, id);
  steps_done = true;
}

void press(int vk) {
  win::inject_key(vk, true);
  win::inject_key(vk, false);
}

// The composed frame, seen through its client coordinates.
struct Shot {
  std::vector<uint32_t> px;
  int width = 0, height = 0, dx = 0, dy = 0;
  win::COLORREF at(int x, int y) const {
    uint32_t p = px[static_cast<size_t>(y + dy) * width + x + dx];
    return win::RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  int count(win::COLORREF c, int l, int t, int r, int b) const {
    int n = 0;
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) n += at(x, y) == c;
    return n;
  }
  // Anti-aliased text: pixels whose nearest colour of `palette` is `c`.
  int nearest(win::COLORREF c, std::initializer_list<win::COLORREF> palette, int l, int t, int r, int b) const {
    int n = 0;
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) {
        const win::COLORREF px = at(x, y);
        win::COLORREF best = px;
        int best_d = 1 << 30;
        for (win::COLORREF q : palette) {
          const int dr = win::GetRValue(px) - win::GetRValue(q), dg = win::GetGValue(px) - win::GetGValue(q),
                    db = win::GetBValue(px) - win::GetBValue(q);
          if (dr * dr + dg * dg + db * db < best_d) best_d = dr * dr + dg * dg + db * db, best = q;
        }
        n += best == c;
      }
    return n;
  }
};

class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    win::WNDCLASSA wc{};
    wc.lpfnWndProc = menu_frame_proc;
    wc.lpszClassName = "MenuLoopFrame";
    wc.hbrBackground = static_cast<win::HBRUSH>(win::GetStockObject(win::WHITE_BRUSH));
    win::RegisterClassA(&wc);
    commands.clear();
    plain_keys.clear();
    bar = win::CreateMenu();
    win::HMENU file = win::CreatePopupMenu();
    win::AppendMenuA(file, win::MF_STRING | win::MF_CHECKED, kOpen, "&Open\tCtrl+O");
    win::AppendMenuA(file, win::MF_SEPARATOR, 0, nullptr);
    win::AppendMenuA(file, win::MF_STRING | win::MF_GRAYED, kSave, "&Save");
    win::AppendMenuA(file, win::MF_STRING, kPrint, "&Print\tCtrl+P");
    win::AppendMenuA(file, win::MF_STRING, kExit, "E&xit");
    win::HMENU edit = win::CreatePopupMenu();
    win::AppendMenuA(edit, win::MF_STRING, kUndo, "&Undo");
    win::HMENU help = win::CreatePopupMenu();
    win::AppendMenuA(help, win::MF_STRING, kAbout, "&About");
    win::HMENU more = win::CreatePopupMenu();
    win::AppendMenuA(more, win::MF_STRING, kDetails, "&Details");
    win::AppendMenuA(more, win::MF_STRING, kVersion, "&Version");
    win::AppendMenuA(help, win::MF_POPUP, reinterpret_cast<win::UINT_PTR>(more), "&More");
    win::AppendMenuA(bar, win::MF_POPUP, reinterpret_cast<win::UINT_PTR>(file), "&File");
    win::AppendMenuA(bar, win::MF_POPUP, reinterpret_cast<win::UINT_PTR>(edit), "&Edit");
    win::AppendMenuA(bar, win::MF_POPUP, reinterpret_cast<win::UINT_PTR>(help), "&Help");
    frame = win::CreateWindowExA(0, "MenuLoopFrame", "Menus", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE, 100, 100,
                                 400, 300, nullptr, bar, nullptr, nullptr);
    ASSERT_NE(frame, nullptr);
    win::SetFocus(frame);
    win::UpdateWindow(frame);
  }
  // A text's width in the menus' font: a 16-pixel cell, not bold.
  int width(const char* text) const {
    win::HDC dc = win::GetDC(nullptr);
    win::HFONT font = win::CreateFontA(16, 0, 0, 0, win::FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "System");
    win::HGDIOBJ was = win::SelectObject(dc, font);
    win::SIZE s{};
    win::GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &s);
    win::SelectObject(dc, was);
    win::DeleteObject(font);
    win::ReleaseDC(nullptr, dc);
    return s.cx;
  }
  // The bar items "File", "Edit", "Help": their text and 7 pixels each side.
  int item_left(int i) const {
    int x = 0;
    for (int k = 0; k < i; ++k) x += item_width(k);
    return x;
  }
  int item_width(int i) const { return width(i == 0 ? "File" : i == 1 ? "Edit" : "Help") + 14; }
  void TearDown() override {
    win::set_damage_hook(nullptr, nullptr);
    if (win::IsWindow(frame)) win::DestroyWindow(frame);
  }

  // Runs the steps, then pumps until the last one's input is taken.
  void run(std::vector<std::function<void()>> list) {
    steps = &list;
    next_step = 0;
    steps_done = false;
    ASSERT_NE(win::SetTimer(frame, 7, 1, step_tick), 0u);
    while (!steps_done) {
      win::MSG m;
      ASSERT_GT(win::GetMessageA(&m, nullptr, 0, 0), 0);
      win::TranslateMessage(&m);
      win::DispatchMessageA(&m);
    }
    steps = nullptr;
  }

  Shot shot() const {
    Shot s;
    win::RECT r{};
    win::GetWindowRect(frame, &r);
    s.width = r.right - r.left;
    s.height = r.bottom - r.top;
    s.px.assign(static_cast<size_t>(s.width) * s.height, 0);
    EXPECT_TRUE(win::compose_window(frame, s.px.data(), s.width, s.height, s.width));
    win::POINT o{0, 0};
    win::ClientToScreen(frame, &o);
    s.dx = o.x - r.left;
    s.dy = o.y - r.top;
    return s;
  }

  // The bar item's middle in screen coordinates (items: "File", "Edit", "Help").
  win::POINT bar_item(int i) const {
    win::POINT o{0, 0};
    win::ClientToScreen(frame, &o);
    return {o.x + item_left(i) + item_width(i) / 2, o.y - 10};
  }
  // A pop-up row's middle in the frame's client coordinates: the pop-up of
  // bar item `item`, rows of 20 pixels, separators of 8.
  win::POINT row(int item, int y_in_popup) const { return {item_left(item) + 10, 1 + y_in_popup + 10}; }
  win::POINT to_screen(win::POINT p) const {
    win::ClientToScreen(frame, &p);
    return p;
  }

  win::HMENU bar = nullptr;
  HWND frame = nullptr;
  testkit::ClockScope clock;
};

const win::COLORREF kHighlight = win::GetSysColor(win::COLOR_HIGHLIGHT);
const win::COLORREF kMenuFace = win::GetSysColor(win::COLOR_MENU);

TEST_F(Menus, KeysChooseItems) {
  struct Case {
    const char* what;
    std::vector<int> keys;  // pressed and released one after the other
    std::vector<UINT> want;
  } cases[] = {
      {"Alt, Down, Enter: the first item", {win::VK_MENU, win::VK_DOWN, win::VK_RETURN}, {kOpen}},
      {"Down past the separator and the greyed item",
       {win::VK_MENU, win::VK_DOWN, win::VK_DOWN, win::VK_RETURN}, {kPrint}},
      {"Up wraps to the last", {win::VK_MENU, win::VK_DOWN, win::VK_UP, win::VK_RETURN}, {kExit}},
      {"Enter opens, Enter chooses", {win::VK_F10, win::VK_RETURN, win::VK_RETURN}, {kOpen}},
      {"Right across the bar", {win::VK_F10, win::VK_RIGHT, win::VK_DOWN, win::VK_RETURN}, {kUndo}},
      {"Left wraps to the last", {win::VK_MENU, win::VK_LEFT, win::VK_DOWN, win::VK_RETURN}, {kAbout}},
      {"Right in an open pop-up moves to the next",
       {win::VK_MENU, win::VK_DOWN, win::VK_RIGHT, win::VK_RETURN}, {kUndo}},
      {"Right opens a sub-menu",
       {win::VK_MENU, win::VK_LEFT, win::VK_DOWN, win::VK_DOWN, win::VK_RIGHT, win::VK_DOWN, win::VK_RETURN},
       {kVersion}},
      {"Left closes only the sub-menu",
       {win::VK_MENU, win::VK_LEFT, win::VK_DOWN, win::VK_DOWN, win::VK_RIGHT, win::VK_LEFT, win::VK_UP,
        win::VK_RETURN},
       {kAbout}},
      {"Esc backs out one level", {win::VK_MENU, win::VK_DOWN, win::VK_ESCAPE, win::VK_DOWN, win::VK_RETURN},
       {kOpen}},
      {"Esc twice leaves", {win::VK_MENU, win::VK_DOWN, win::VK_ESCAPE, win::VK_ESCAPE}, {}},
      {"mnemonics on the bar and in the pop-up", {win::VK_MENU, 'F', 'X'}, {kExit}},
      {"a greyed item's mnemonic chooses nothing", {win::VK_MENU, 'F', 'S', 'P'}, {kPrint}},
      {"mnemonic of a sub-menu opens it", {win::VK_MENU, 'H', 'M', 'D'}, {kDetails}},
      {"F10 again leaves", {win::VK_F10, win::VK_DOWN, win::VK_F10}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    commands.clear();
    std::vector<std::function<void()>> list;
    for (int vk : c.keys) list.push_back([vk] { press(vk); });
    run(list);
    EXPECT_EQ(commands, c.want);
    // The loop is over: a key reaches the window again, and the bar is plain.
    plain_keys.clear();
    run({[] { press(win::VK_SPACE); }});
    EXPECT_EQ(plain_keys, std::vector<WPARAM>{win::VK_SPACE});
    EXPECT_EQ(win::GetCapture(), nullptr);
    EXPECT_EQ(shot().count(kHighlight, 0, -20, 300, 0), 0);
  }
}

TEST_F(Menus, AltWithALetterOpensThatPopupAndOtherKeysWithAltDoNot) {
  run({[] {
         win::inject_key(win::VK_MENU, true);
         press('H');
         win::inject_key(win::VK_MENU, false);
       },
       [] { press('A'); }});
  EXPECT_EQ(commands, std::vector<UINT>{kAbout});
  commands.clear();
  plain_keys.clear();
  // Alt with a letter no item has: no loop, and Alt's release opens nothing.
  run({[] {
         win::inject_key(win::VK_MENU, true);
         press('Q');
         win::inject_key(win::VK_MENU, false);
       },
       [] { press(win::VK_DOWN); }});
  EXPECT_EQ(plain_keys, std::vector<WPARAM>{win::VK_DOWN});
  // Shift+F10 is not the menu key.
  plain_keys.clear();
  run({[] {
         win::inject_key(win::VK_SHIFT, true);
         press(win::VK_F10);
         win::inject_key(win::VK_SHIFT, false);
       },
       [] { press(win::VK_DOWN); }});
  EXPECT_EQ(plain_keys, (std::vector<WPARAM>{win::VK_SHIFT, win::VK_DOWN}));
  EXPECT_TRUE(commands.empty());
}

TEST_F(Menus, PopupsAreDrawnInTheFramesPicture) {
  Shot bar_lit, open, sub;
  run({[] { press(win::VK_MENU); }, [&] { bar_lit = shot(); }, [] { press(win::VK_DOWN); },
       [&] { open = shot(); }, [] { press(win::VK_ESCAPE); }, [] { press(win::VK_LEFT); },
       [] { press(win::VK_DOWN); }, [] { press(win::VK_DOWN); }, [] { press(win::VK_RIGHT); },
       [&] { sub = shot(); }, [] { press(win::VK_ESCAPE); }, [] { press(win::VK_ESCAPE); },
       [] { press(win::VK_ESCAPE); }});
  const int file_w = item_width(0);
  // Alt alone: the first bar item highlighted, nothing open.
  EXPECT_GT(bar_lit.count(kHighlight, 0, -20, file_w, 0), file_w * 10);
  EXPECT_EQ(bar_lit.count(kHighlight, file_w, -20, item_left(3), 0), 0);
  EXPECT_EQ(bar_lit.at(20, 30), win::RGB(255, 255, 255));
  // The open pop-up: its face, the first row highlighted with its text in the
  // highlight's ink, the separator, the greyed row's grey text, the check mark
  // and the accelerator column.
  const win::COLORREF lit_text = win::GetSysColor(win::COLOR_HIGHLIGHTTEXT);
  const win::COLORREF grey = win::GetSysColor(win::COLOR_GRAYTEXT), black = win::RGB(0, 0, 0);
  const auto palette = {kMenuFace, kHighlight, lit_text, grey, black};
  win::POINT first = row(0, 0);
  EXPECT_EQ(open.at(first.x - 8, first.y - 8), kHighlight);
  EXPECT_GT(open.nearest(lit_text, palette, 22, 1, 22 + width("Open"), 21), 10);
  EXPECT_GT(open.count(lit_text, 2, 1, 20, 21), 5) << "check mark";
  EXPECT_GT(open.count(win::GetSysColor(win::COLOR_BTNSHADOW), 1, 21, 60, 29), 40) << "separator";
  EXPECT_GT(open.nearest(grey, palette, 22, 29, 22 + width("Save"), 49), 10) << "greyed";
  EXPECT_EQ(open.nearest(black, palette, 22, 29, 22 + width("Save"), 49), 0) << "greyed: nothing black";
  EXPECT_GT(open.nearest(black, palette, 22, 49, 22 + width("Print"), 69), 10) << "Print";
  const int text_w = std::max({width("Open"), width("Save"), width("Print"), width("Exit")});
  const int accel_x = 22 + text_w + 24;  // after the longest text
  const int accel_w = std::max(width("Ctrl+O"), width("Ctrl+P"));
  EXPECT_GT(open.nearest(black, palette, accel_x, 49, accel_x + width("Ctrl+P"), 69), 10) << "Ctrl+P";
  EXPECT_EQ(open.nearest(kMenuFace, palette, 24 + width("Print"), 49, accel_x, 69), (accel_x - 24 - width("Print")) * 20)
      << "nothing between the text and its accelerator";
  EXPECT_EQ(open.at(accel_x + accel_w + 10, 80), kMenuFace);
  EXPECT_EQ(open.at(accel_x + accel_w + 25, 80), win::RGB(255, 255, 255)) << "beyond the pop-up";
  // The sub-menu lies right of Help's pop-up, level with "More", its first row lit.
  int help_x = item_left(2);
  int help_w = 22 + std::max(width("About"), width("More")) + 24 + 20 + 2;
  EXPECT_EQ(sub.at(help_x + help_w + 10, 21 + 5), kHighlight);
  EXPECT_EQ(sub.at(help_x + 10, 21 + 5), kHighlight) << "More stays lit";
  EXPECT_EQ(sub.at(help_x + 10, 1 + 5), kMenuFace);
  // All gone once the loop is left.
  Shot after = shot();
  EXPECT_EQ(after.at(first.x, first.y), win::RGB(255, 255, 255));
  EXPECT_EQ(after.at(help_x + help_w + 10, 26), win::RGB(255, 255, 255));
  EXPECT_TRUE(commands.empty());
}

TEST_F(Menus, PopupsStayInsideTheFrame) {
  // Too narrow for Help's pop-up right of its bar item, and for More's
  // sub-menu right of the pop-up: they open to the left.
  ASSERT_TRUE(win::SetWindowPos(frame, nullptr, 100, 100, 170, 300, win::SWP_NOZORDER));
  win::RECT client{};
  win::GetClientRect(frame, &client);
  ASSERT_GT(item_left(2) + 22 + std::max(width("About"), width("More")) + 24 + 20 + 2, client.right)
      << "the frame must be too narrow for the case to mean anything";
  win::RECT f{}, help{}, more{};
  run({[] { press(win::VK_MENU); }, [] { press(win::VK_LEFT); }, [] { press(win::VK_DOWN); },
       [&] { win::GetWindowRect(win::FindWindowA("#32768", nullptr), &help); }, [] { press(win::VK_DOWN); },
       [] { press(win::VK_RIGHT); }, [&] { win::GetWindowRect(win::FindWindowA("#32768", nullptr), &more); },
       [] { press(win::VK_ESCAPE); }, [] { press(win::VK_ESCAPE); }, [] { press(win::VK_ESCAPE); }});
  win::GetWindowRect(frame, &f);
  EXPECT_LE(help.right, f.right);
  win::POINT origin{0, 0};
  win::ClientToScreen(frame, &origin);
  EXPECT_EQ(help.right, origin.x + item_left(2) + item_width(2)) << "right edges of Help and its pop-up aligned";
  EXPECT_LT(more.left, help.left);
  EXPECT_GE(more.left, f.left);
  EXPECT_LE(more.right, f.right);
  EXPECT_EQ(win::FindWindowA("#32768", nullptr), nullptr) << "closed";
}

TEST_F(Menus, MouseChoosesAndAClickOutsideCloses) {
  win::POINT file = bar_item(0), help = bar_item(2);
  win::POINT print = to_screen(row(0, 48)), save = to_screen(row(0, 28)), about = to_screen(row(2, 0));
  win::POINT outside = to_screen({300, 200});
  Shot dragged;
  // Pressed on the bar, dragged to an item and released there.
  run({[&] { win::inject_pointer(win::WM_LBUTTONDOWN, file.x, file.y); },
       [&] { win::inject_pointer(win::WM_MOUSEMOVE, print.x, print.y); }, [&] { dragged = shot(); },
       [&] { win::inject_pointer(win::WM_LBUTTONUP, print.x, print.y); }});
  EXPECT_EQ(commands, std::vector<UINT>{kPrint});
  EXPECT_EQ(dragged.at(row(0, 48).x, row(0, 48).y), kHighlight);
  commands.clear();
  // A click on the bar leaves the pop-up open; moving across the bar switches;
  // a click on a greyed item does nothing; a click on an item chooses it.
  Shot switched;
  run({[&] {
         win::inject_pointer(win::WM_LBUTTONDOWN, file.x, file.y);
         win::inject_pointer(win::WM_LBUTTONUP, file.x, file.y);
       },
       [&] { win::inject_pointer(win::WM_MOUSEMOVE, help.x, help.y); }, [&] { switched = shot(); },
       [&] { win::inject_pointer(win::WM_MOUSEMOVE, file.x, file.y); },
       [&] {
         win::inject_pointer(win::WM_LBUTTONDOWN, save.x, save.y);
         win::inject_pointer(win::WM_LBUTTONUP, save.x, save.y);
       },
       [&] {
         EXPECT_TRUE(commands.empty());
         win::inject_pointer(win::WM_MOUSEMOVE, help.x, help.y);
       },
       [&] {
         win::inject_pointer(win::WM_LBUTTONDOWN, about.x, about.y);
         win::inject_pointer(win::WM_LBUTTONUP, about.x, about.y);
       }});
  EXPECT_EQ(commands, std::vector<UINT>{kAbout});
  win::POINT about_row = row(2, 0);
  EXPECT_EQ(switched.at(about_row.x, 30), kMenuFace) << "Help's pop-up";
  EXPECT_EQ(switched.at(row(0, 48).x, 60), win::RGB(255, 255, 255)) << "File's closed";
  commands.clear();
  // A click outside closes, and reaches nothing.
  plain_keys.clear();
  run({[&] {
         win::inject_pointer(win::WM_LBUTTONDOWN, file.x, file.y);
         win::inject_pointer(win::WM_LBUTTONUP, file.x, file.y);
       },
       [&] {
         win::inject_pointer(win::WM_LBUTTONDOWN, outside.x, outside.y);
         win::inject_pointer(win::WM_LBUTTONUP, outside.x, outside.y);
       },
       [] { press(win::VK_DOWN); }});
  EXPECT_TRUE(commands.empty());
  EXPECT_EQ(plain_keys, std::vector<WPARAM>{win::VK_DOWN});
  EXPECT_EQ(shot().at(row(0, 48).x, row(0, 48).y), win::RGB(255, 255, 255));
}

std::vector<win::RECT> damaged;
void note(HWND, const win::RECT& r, void*) { damaged.push_back(r); }

TEST_F(Menus, DamageCoversThePopups) {
  damaged.clear();
  win::set_damage_hook(note, nullptr);
  win::RECT frame_rect{};
  win::GetWindowRect(frame, &frame_rect);
  win::POINT o{0, 0};
  win::ClientToScreen(frame, &o);
  // The row "Print" of File's pop-up, in the frame's window coordinates.
  win::POINT print{o.x - frame_rect.left + row(0, 48).x, o.y - frame_rect.top + row(0, 48).y};
  auto covered = [&](win::POINT p) {
    for (const win::RECT& r : damaged)
      if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return true;
    return false;
  };
  bool opened = false, moved = false;
  win::POINT bar_mid{o.x - frame_rect.left + 10, o.y - frame_rect.top - 10};
  run({[] { press(win::VK_MENU); }, [&] { EXPECT_TRUE(covered(bar_mid)); damaged.clear(); press(win::VK_DOWN); },
       [&] { opened = covered(print); damaged.clear(); press(win::VK_DOWN); },
       [&] { moved = covered(print); damaged.clear(); press(win::VK_ESCAPE); press(win::VK_ESCAPE); }});
  EXPECT_TRUE(opened);
  EXPECT_TRUE(moved) << "the highlight moved to Print";
  EXPECT_TRUE(covered(print)) << "closed";
  EXPECT_TRUE(covered(bar_mid)) << "the bar plain again";
}

}  // namespace
