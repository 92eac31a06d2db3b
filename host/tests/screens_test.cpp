// The screen libraries together, with testkit's GUI thread in the shell's
// place: a screen opened with scrn_open runs on its own thread with its own
// PWS and window, reads the keys pushed for it, shows a text box of the
// keyboard library that the GUI copies to the window, and ends; then the
// menu builds the frame's left column.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <screen/pws.h>
#include <keyin/box.h>
#include <keyin/keyin.h>
#include <menu/menu.h>
#include <screen/keys.h>
#include <screen/run.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/picture.h>
#include <testkit/wait.h>
#include <win/gdi.h>
#include <win/picture.h>
#include <win/window.h>
#include <zan/spin.h>
#include "globals_exports.h"
#include "keyin_exports.h"
#include "menu_exports.h"
#include "screen_exports.h"

namespace {

constexpr win::COLORREF kBackground = win::RGB(236, 233, 216);  // the screen's
constexpr win::COLORREF kBoxBack = win::RGB(255, 255, 225);
constexpr win::COLORREF kInk = win::RGB(0, 0, 0);
constexpr win::COLORREF kWhite = win::RGB(255, 255, 255);
const uint32_t kBoxStyle[2] = {kBoxBack, kInk};

// The text box: three lines at (kBoxX, kBoxY + n * kLineHeight).
constexpr int kBoxX = 40, kBoxY = 200, kBoxWidth = 400, kLineHeight = 30;
const char* const kBoxLines[] = {"{Bold} plain", "Bold", "Name: ~"};
constexpr uint16_t kShowBox = 'B';

// What the screen's handlers saw, on its own thread.
struct Seen {
  std::mutex m;
  PWS* pws = nullptr;
  uint32_t thread = 0;
  bool current = false;  // scrn_get_pws gave the screen's PWS
  win::HWND hwnd = nullptr;
  win::HDC mem_dc = nullptr;
  std::vector<uint16_t> keys;
} seen;

// The text box on the screen: its background filled in the back buffer, then
// its lines, which inp_edit_box draws into the back buffer too, invalidating
// what it drew for the GUI thread to copy.
void show_box(PWS* p) {
  const win::RECT area{kBoxX, kBoxY, kBoxX + kBoxWidth, kBoxY + 3 * kLineHeight};
  win::HBRUSH back = win::CreateSolidBrush(kBoxBack);
  win::FillRect(p->mem_dc, &area, back);
  win::DeleteObject(back);
  win::InvalidateRect(p->hwnd, &area, win::FALSE);
  int y = kBoxY;
  for (const char* text : kBoxLines) {
    INP_BOX b{};
    b.x = kBoxX;
    b.y = y;
    b.width = kBoxWidth;
    b.height = kLineHeight;
    b.margin[0] = 4;
    b.margin[2] = 6;
    b.style = kBoxStyle;
    b.text = text;
    keyin::inp_edit_box(&b);
    y += kLineHeight;
  }
}

void on_open(PWS* p) {
  PWS* cur = nullptr;
  screen::scrn_get_pws(&cur);
  std::lock_guard lock(seen.m);
  seen.pws = p;
  seen.thread = win::GetCurrentThreadId();
  seen.current = cur == p;
  seen.hwnd = p->hwnd;
  seen.mem_dc = p->mem_dc;
}

void on_key(PWS* p) {
  const uint16_t k = p->command;
  if (k == kShowBox) show_box(p);
  std::lock_guard lock(seen.m);
  seen.keys.push_back(k);  // noted once the key's action is done
}

bool listed(PWS* p) {
  GBL* g = globals::gbl_get();
  zan::SpinGuard lock(g->screen_lock, g);
  return screen::pws_listed(g, p);
}

std::string dump(const std::vector<testkit::TreeItem>& items) {
  std::string s;
  for (const auto& it : items)
    s += std::string(2 * it.depth, ' ') + it.text + " #" + std::to_string(it.value) + "\n";
  return s;
}

class ScreensTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(seen.m);
      seen.pws = nullptr;
      seen.keys.clear();
    }
    menu::reset_state();
    keyin::clear_drawn_lines();
    std::ofstream(tmp.file("MENU.TXT"), std::ios::binary)
        << "Login Again = LOGIN\n[Sales]\nCustomers = CUSTOMER\nInvoices = INVOICE\n";
    std::snprintf(env.gbl()->data_dir, sizeof env.gbl()->data_dir, "%s/", tmp.path().c_str());
    screen::ScreenDefinition d;
    d.prompts = {{"A", "Customer", 200, 40, 160, "ACME"}, {"B", "Town", 200, 100, 160, "Brenlowe"}};
    d.on_open = on_open;
    d.on_key = on_key;
    screen::define_screen("CUSTOMER", d);
  }
  void TearDown() override {
    EXPECT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; }))
        << "a screen is still running";
  }
  std::vector<uint16_t> keys() {
    std::lock_guard lock(seen.m);
    return seen.keys;
  }

  testkit::TempDir tmp;
  testkit::GuiThread gui;
};

TEST_F(ScreensTest, ScreenRunsReadsKeysShowsATextBoxEndsAndTheMenuColumnFollows) {
  // Open: its own thread, PWS and window.
  screen::scrn_open(1, 0, 0, "customer");
  ASSERT_TRUE(testkit::wait_until([] {
    std::lock_guard lock(seen.m);
    return seen.pws != nullptr;
  })) << "the screen did not open";
  PWS* p;
  uint32_t thread;
  win::HWND hwnd;
  {
    std::lock_guard lock(seen.m);
    p = seen.pws;
    thread = seen.thread;
    hwnd = seen.hwnd;
    EXPECT_TRUE(seen.current);
    EXPECT_NE(seen.mem_dc, nullptr);
  }
  EXPECT_TRUE(listed(p));
  EXPECT_STREQ(screen::scrn_name(p), "CUSTOMER");
  EXPECT_NE(p->key_state, nullptr);
  EXPECT_NE(thread, win::GetCurrentThreadId());
  EXPECT_NE(thread, gui.thread_id());
  ASSERT_TRUE(win::IsWindow(hwnd));
  EXPECT_EQ(p->hwnd, hwnd);
  EXPECT_EQ(win::GetWindowLongPtrA(hwnd, win::GWLP_USERDATA), reinterpret_cast<win::LONG_PTR>(p));
  EXPECT_EQ(win::GetWindowThreadProcessId(hwnd, nullptr), gui.thread_id());

  // Keys pushed with the screen's PWS current come back to on_key in order.
  const std::vector<uint16_t> sent = {'a', 13, 313, 'z', 530, kShowBox};
  screen::scrn_select_pws(p);
  for (uint16_t k : sent) EXPECT_EQ(keyin::inp_push_key(nullptr, k), 1) << k;
  screen::scrn_select_pws(env.pws());
  ASSERT_TRUE(testkit::wait_until([&] { return keys().size() >= sent.size(); }));
  EXPECT_EQ(keys(), sent);

  // The text box as the keyboard library laid it out.
  const std::vector<keyin::DrawnLine> lines = keyin::drawn_lines();
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_EQ(lines[0].runs.size(), 2u);
  const keyin::DrawnRun& bold = lines[0].runs[0];
  EXPECT_EQ(bold.text, "Bold");
  EXPECT_TRUE(bold.bold);
  EXPECT_EQ(lines[0].runs[1].text, " plain");
  EXPECT_FALSE(lines[0].runs[1].bold);
  ASSERT_EQ(lines[1].runs.size(), 1u);
  const keyin::DrawnRun& plain = lines[1].runs[0];
  EXPECT_FALSE(plain.bold);
  const keyin::DrawnRun* field = nullptr;
  for (const keyin::DrawnRun& r : lines[2].runs)
    if (r.kind == keyin::DrawnRun::Kind::Field) field = &r;
  ASSERT_NE(field, nullptr);

  // The GUI copies the back buffer to the window; the picture shows it. The
  // whole window is painted again first: what was drawn anywhere but in the
  // back buffer would be gone.
  ASSERT_TRUE(gui.run([&] { win::UpdateWindow(hwnd); }));
  ASSERT_TRUE(gui.run([&] {
    win::InvalidateRect(hwnd, nullptr, win::FALSE);
    win::UpdateWindow(hwnd);
  }));
  ASSERT_TRUE(gui.painted(hwnd));
  const std::string path = tmp.file("customer.png");
  testkit::WindowPicture pic;
  ASSERT_TRUE(testkit::take_picture(hwnd, path, pic));
  if (const char* keep = std::getenv("SCREENS_PNG")) std::filesystem::copy_file(
      path, keep, std::filesystem::copy_options::overwrite_existing);
  win::RECT wr{};
  win::GetWindowRect(hwnd, &wr);
  EXPECT_EQ(pic.width, wr.right - wr.left);
  EXPECT_EQ(pic.height, wr.bottom - wr.top);
  // The picture agrees with the window's own pixels.
  for (auto [x, y] : {std::pair{10, 10}, std::pair{kBoxX + 2, kBoxY + 2}, std::pair{205, 45}})
    EXPECT_EQ(pic.at(x, y), win::probe_pixel(hwnd, x, y)) << x << ", " << y;
  EXPECT_EQ(pic.at(10, 10), kBackground);
  EXPECT_EQ(pic.at(kBoxX + 2, kBoxY + 2), kBoxBack);
  EXPECT_GT(pic.ink(120, 40, 194, 60), 10) << "the caption Customer";

  // Ink where the bold run is, and the bold run wider than the same text plain.
  const int bold_end = lines[0].runs[1].x;  // the plain run starts with a space
  EXPECT_GT(pic.ink(bold.x, bold.y, bold_end, bold.y + bold.height), 20);
  EXPECT_GT(pic.ink(bold_end, bold.y, kBoxX + kBoxWidth, bold.y + bold.height), 20) << "plain";
  const int bold_ink = pic.ink_width(bold.x, bold.y, bold_end, bold.y + bold.height);
  const int plain_ink = pic.ink_width(plain.x, plain.y, kBoxX + kBoxWidth, plain.y + plain.height);
  EXPECT_GT(plain_ink, 10);
  EXPECT_GT(bold_ink, plain_ink);

  // The field: a white box framed in the text colour.
  const int fl = field->x, ft = field->y, fr = field->x + field->width - 1,
            fb = field->y + field->height - 1, mid = (ft + fb) / 2;
  EXPECT_GT(field->width, 20);
  EXPECT_EQ(pic.at(fl, mid), kInk);
  EXPECT_EQ(pic.at(fr, mid), kInk);
  EXPECT_EQ(pic.at((fl + fr) / 2, ft), kInk);
  EXPECT_EQ(pic.at((fl + fr) / 2, fb), kInk);
  EXPECT_EQ(pic.at((fl + fr) / 2, mid), kWhite);
  EXPECT_EQ(pic.at(fr + 1, mid), kBoxBack);
  EXPECT_GT(pic.ink(kBoxX, ft, fl - 1, fb), 20) << "the text Name:";

  // Esc ends the screen: the window goes, the PWS is unlisted and freed.
  ASSERT_TRUE(screen::queue_key(p, 27, 0));
  EXPECT_TRUE(testkit::wait_until([&] { return !listed(p); }));
  EXPECT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; }));
  EXPECT_FALSE(win::IsWindow(hwnd));
  EXPECT_EQ(keys(), sent) << "Esc is no key for on_key";

  // The menu: the left column through window command 201, the menu file in
  // the upper pane.
  menu::menu_show();
  GBL* g = env.gbl();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(win::IsWindow(g->panes[i])) << i;
  EXPECT_EQ(gui.tree_requests().size(), 3u);
  EXPECT_EQ(dump(testkit::tree_items(g->panes[4])),
            "Login Again #1\n"
            "Sales #0\n"
            "  Customers #2\n"
            "  Invoices #3\n");
  EXPECT_TRUE(testkit::late_calls("message").empty());
}

}  // namespace
