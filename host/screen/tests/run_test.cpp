// Running screens: each on its own thread with its own PWS, its window made by
// the GUI thread (window command 200), keys handed to its handlers, display
// requests of other threads, and its end (command 202, the PWS freed).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <screen/pws.h>
#include <screen/keys.h>
#include <screen/run.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/wait.h>
#include <win/gdi.h>
#include <win/input.h>
#include <win/kernel.h>
#include <win/message.h>
#include <win/picture.h>
#include <win/sync.h>
#include <win/window.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <zan/spin.h>
#include "globals_exports.h"
#include "screen_exports.h"

namespace {
using namespace screen;

GBL* env_gbl() { return globals::gbl_get(); }

constexpr win::COLORREF kBackground = win::RGB(236, 233, 216);
constexpr win::COLORREF kWhite = win::RGB(255, 255, 255);
constexpr win::COLORREF kBoxFrame = win::RGB(128, 128, 128);
constexpr win::COLORREF kEditBox = win::RGB(255, 255, 204);
constexpr win::COLORREF kEditFrame = win::RGB(0, 0, 128);

// What a screen's handlers saw, on the screen's own thread.
struct Opened {
  PWS* pws = nullptr;
  uint32_t thread = 0;
  bool current = false;        // scrn_get_pws gave the screen's PWS
  bool trace_listed = false;   // its trace record is in the trace slot and GBL.threads
  PWS* parent = nullptr;
  uint64_t relation = 0;
  win::HWND hwnd = nullptr;
  win::HDC own_dc = nullptr, window_dc = nullptr, draw_dc = nullptr, mem_dc = nullptr;
  int16_t scale_x = 0, scale_y = 0;
  std::vector<uint16_t> labels;  // scrn_find_label of the label table
  std::vector<uint16_t> buttons;
};

struct Record {
  std::mutex m;
  std::map<std::string, Opened> opened;
  std::map<std::string, std::vector<uint16_t>> keys;
  std::map<std::string, int> quits;
  std::vector<std::string> order;  // screen names in the order keys arrived
} rec;

std::atomic<bool> hold_handler{false};
std::atomic<bool> waiter_returned{false};
std::atomic<bool> printers_listed_after_wait{true};
std::atomic<uint32_t> idle_thread{0};

const char* const kLabelTable[] = {"A", "AB", "@T", "LONG", "ab", "B", "", "LONGX", nullptr};
const uint16_t kLabelExpected[] = {1, 2, 3, 4, 0, 0, 0, 0, 0};

bool listed(PWS* p) {
  GBL* g = env_gbl();
  zan::SpinGuard lock(g->screen_lock, g);
  return screen::pws_listed(g, p);
}

void on_open(PWS* p) {
  GBL* g = env_gbl();
  Opened o;
  o.pws = p;
  o.thread = win::GetCurrentThreadId();
  PWS* cur = nullptr;
  scrn_get_pws(&cur);
  o.current = cur == p;
  auto* mine = static_cast<TRACE_REC*>(win::TlsGetValue(g->tls_trace));
  for (TRACE_REC*& slot : g->threads)
    if (mine && std::atomic_ref<TRACE_REC*>(slot).load() == mine) o.trace_listed = true;
  o.parent = p->parent;
  o.relation = p->relation;
  o.hwnd = p->hwnd;
  o.own_dc = p->own_dc;
  o.window_dc = p->window_dc;
  o.draw_dc = p->draw_dc;
  o.mem_dc = p->mem_dc;
  o.scale_x = p->scale_x;
  o.scale_y = p->scale_y;
  for (const char* label : kLabelTable) o.labels.push_back(scrn_find_label(label));
  if (std::strcmp(p->screen_name, "BUTTONS") == 0) {
    SCREEN_BUTTON yes{300, 200, 80, 24, BUTTON_QUESTION | BUTTON_DEFAULT, 13, "[{Y}]es"};
    SCREEN_BUTTON no{400, 200, 80, 24, BUTTON_QUESTION, 'N', "[{N}]o"};
    o.buttons = {scrn_add_button(&yes), scrn_add_button(&no)};
  }
  if (std::strcmp(p->screen_name, "EDITS") == 0) p->quit_needed = 1;
  std::lock_guard lock(rec.m);
  rec.opened[p->screen_name] = o;
}

void on_key(PWS* p) {
  uint16_t k = p->command;
  // Noted once the key's action is done, so a test that saw the key sees
  // its effect too; a held handler is noted before it waits.
  auto note = [&] {
    std::lock_guard lock(rec.m);
    rec.keys[p->screen_name].push_back(k);
    rec.order.push_back(p->screen_name);
  };
  switch (k) {
    case 'Q': scrn_close(); break;
    case 'L': p->flags[0] |= F0_LEAVE; break;
    case 'C':
      p->relation = 77;
      p->return_field = 3;
      p->return_row = 2;
      globals::gbl_get()->open_arg = 4;
      scrn_open(1, 1, 0, "CHILD");
      break;
    case 'I': scrn_open(1, 0, 0, "CHILD"); break;
    case 'W':
      note();
      scrn_open(0x81, 0, 0, "printers");
      {
        std::lock_guard lock(rec.m);
        printers_listed_after_wait = listed(rec.opened["PRINTERS"].pws);
      }
      waiter_returned = true;
      return;
    case 'H':
      note();
      testkit::wait_until([] { return !hold_handler.load(); });
      return;
    case 'R': scrn_remove_button(1); break;
    default: break;
  }
  note();
}

void on_quit(PWS* p) {
  int n;
  {
    std::lock_guard lock(rec.m);
    n = ++rec.quits[p->screen_name];
  }
  // EDITS keeps its changes the first time it is asked and gives them up
  // the second time.
  if (std::strcmp(p->screen_name, "EDITS") == 0 && n >= 2) p->quit_needed = 0;
}

void on_idle(PWS*) { idle_thread = win::GetCurrentThreadId(); }

ScreenDefinition plain() {
  ScreenDefinition d;
  d.on_open = on_open;
  d.on_key = on_key;
  d.on_quit = on_quit;
  d.on_idle = on_idle;
  return d;
}

ScreenDefinition with_prompts() {
  ScreenDefinition d = plain();
  d.prompts = {{"A", "Order", 200, 40, 120, "1042"},
               {"AB", "Customer", 200, 100, 120, "ACME"},
               {"@T", "Time", 200, 160, 120, "", 2},
               {"LONG", "Note", 200, 220, 120, "x"}};
  return d;
}

class RunTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    std::lock_guard lock(rec.m);
    rec.opened.clear();
    rec.keys.clear();
    rec.quits.clear();
    rec.order.clear();
    for (const char* name : {"ORDERS", "PARENT", "CHILD", "WAITER", "PRINTERS", "ONE", "TWO", "BUTTONS",
                             "EDITS", "ENTRY"})
      define_screen(name, with_prompts());
  }
  void TearDown() override {
    EXPECT_TRUE(testkit::wait_until([] { return running_screens() == 0; })) << "a screen is still running";
  }

  Opened opened(const std::string& name) {
    EXPECT_TRUE(testkit::wait_until([&] {
      std::lock_guard lock(rec.m);
      return rec.opened.count(name) > 0;
    })) << name << " did not open";
    std::lock_guard lock(rec.m);
    return rec.opened[name];
  }
  std::vector<uint16_t> keys(const std::string& name) {
    std::lock_guard lock(rec.m);
    return rec.keys[name];
  }
  // Queues a key and waits until the screen's on_key has seen it; then its
  // earlier drawing and keys are done.
  void round_trip(PWS* p, const std::string& name, uint16_t k = 'S') {
    size_t n = keys(name).size();
    ASSERT_TRUE(queue_key(p, k, 0));
    ASSERT_TRUE(testkit::wait_until([&] { return keys(name).size() > n; })) << name;
  }
  void end(PWS* p) {
    queue_key(p, 27, 0);
    EXPECT_TRUE(testkit::wait_until([&] { return !listed(p); }));
  }
  // Runs on the test thread with the screen's PWS current.
  template <class F>
  void as_screen(PWS* p, F f) {
    scrn_select_pws(p);
    f();
    scrn_select_pws(env.pws());
  }

  testkit::GuiThread gui;
};

TEST_F(RunTest, ScreenRunsOnItsOwnThreadWithItsPwsAndWindowUntilClosed) {
  // The slots of the threads that were there before (the shell's own).
  std::vector<TRACE_REC*> before;
  for (TRACE_REC*& slot : env.gbl()->threads) before.push_back(std::atomic_ref<TRACE_REC*>(slot).load());
  scrn_open(1, 0, 0, "orders");
  Opened o = opened("ORDERS");
  PWS* p = o.pws;
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(listed(p));
  EXPECT_STREQ(scrn_name(p), "ORDERS");  // the name as defined
  EXPECT_NE(p->key_state, nullptr);
  EXPECT_NE(p->run_event[0], nullptr);
  EXPECT_NE(p->heap, nullptr);
  EXPECT_EQ(p->working, 0);
  // Its own thread, neither the test's nor the GUI's, with the PWS current
  // and a registered trace record.
  EXPECT_NE(o.thread, win::GetCurrentThreadId());
  EXPECT_NE(o.thread, gui.thread_id());
  EXPECT_TRUE(o.current);
  EXPECT_TRUE(o.trace_listed);
  EXPECT_EQ(o.parent, nullptr);
  // The window and its surfaces, made before on_open ran.
  ASSERT_NE(o.hwnd, nullptr);
  EXPECT_TRUE(win::IsWindow(o.hwnd));
  EXPECT_EQ(win::GetWindowLongPtrA(o.hwnd, win::GWLP_USERDATA), reinterpret_cast<win::LONG_PTR>(p));
  EXPECT_NE(o.own_dc, nullptr);
  EXPECT_EQ(o.window_dc, o.own_dc);
  EXPECT_EQ(o.draw_dc, o.own_dc);
  EXPECT_NE(o.mem_dc, nullptr);
  EXPECT_EQ(o.scale_x, 100);
  EXPECT_EQ(o.scale_y, 100);
  // The prompt records the kernel's guard check walks.
  ASSERT_NE(p->prompts, nullptr);
  int n = 0;
  while (p->prompts[n]) EXPECT_EQ(p->prompts[n++]->cookie, 0u);
  EXPECT_EQ(n, 4);

  // Keys come back to on_key in the order they were queued.
  const std::vector<uint16_t> sent = {'a', 13, 313, 'z', 530};
  for (uint16_t k : sent) ASSERT_TRUE(queue_key(p, k, 0));
  ASSERT_TRUE(testkit::wait_until([&] { return keys("ORDERS").size() == sent.size(); }));
  EXPECT_EQ(keys("ORDERS"), sent);

  // scrn_close from a handler ends it: window destroyed, PWS unlisted, trace
  // slot given back.
  ASSERT_TRUE(queue_key(p, 'Q', 0));
  ASSERT_TRUE(testkit::wait_until([&] { return !listed(p); }));
  ASSERT_TRUE(testkit::wait_until([] { return running_screens() == 0; }));
  EXPECT_FALSE(win::IsWindow(o.hwnd));
  for (size_t i = 0; i < before.size(); ++i)
    EXPECT_EQ(std::atomic_ref<TRACE_REC*>(env.gbl()->threads[i]).load(), before[i]) << i;
  std::lock_guard lock(rec.m);
  EXPECT_EQ(rec.quits["ORDERS"], 1);
}

TEST_F(RunTest, LabelsAreFoundOnTheCurrentScreenOnly) {
  scrn_open(1, 0, 0, "ORDERS");
  Opened o = opened("ORDERS");
  ASSERT_EQ(o.labels.size(), std::size(kLabelExpected));
  for (size_t i = 0; i < o.labels.size(); ++i)
    EXPECT_EQ(o.labels[i], kLabelExpected[i]) << (kLabelTable[i] ? kLabelTable[i] : "(null)");
  // The test's own PWS is no running screen.
  EXPECT_EQ(scrn_find_label("A"), 0);
  end(o.pws);
}

// The lines a markup painter was handed, with their rows; it fills all it
// can reach, which the clip keeps to the row.
constexpr win::COLORREF kPainted = win::RGB(12, 34, 56);
struct PaintedLine {
  std::string line;
  win::RECT row;
};
std::mutex painted_mutex;
std::vector<PaintedLine> painted;
void recording_painter(PWS*, win::HDC dc, const win::RECT& row, const char* line) {
  {
    std::lock_guard lock(painted_mutex);
    painted.push_back({line, row});
  }
  const win::RECT all{0, 0, 4000, 4000};
  win::HBRUSH b = win::CreateSolidBrush(kPainted);
  win::FillRect(dc, &all, b);
  win::DeleteObject(b);
}

TEST_F(RunTest, ShownLinesInMarkupGoToTheMarkupPainterClippedToTheirRows) {
  ScreenDefinition d = plain();
  PromptDef samples{"S", "Samples", 200, 40, 300, "{{s=20,f=Courier New}}0123\nplain {{s=9}}text\n{{c=red}}x"};
  samples.rows = 3;
  samples.kind = PromptKind::Shown;
  PromptDef typed{"T", "Typed", 200, 120, 300, "{{s=20}}typed"};  // not shown: its value is text to edit
  d.prompts = {samples, typed};
  define_screen("SAMPLES", d);
  {
    std::lock_guard lock(painted_mutex);
    painted.clear();
  }
  const MarkupPainter was = set_markup_painter(&recording_painter);
  struct Restore {
    MarkupPainter was;
    ~Restore() { set_markup_painter(was); }
  } restore{was};
  scrn_open(1, 0, 0, "SAMPLES");
  Opened o = opened("SAMPLES");
  round_trip(o.pws, "SAMPLES");  // the first drawing is done
  auto px = [&](int v, int16_t scale) { return v * (scale > 0 ? scale : 100) / 100; };
  const int left = px(200, o.scale_x) + 3, right = px(500, o.scale_x) - 3;
  const int row_h = (px(40 + 3 * kPromptHeight, o.scale_y) - px(40, o.scale_y)) / 3;
  const int top = px(40, o.scale_y);
  {
    std::lock_guard lock(painted_mutex);
    ASSERT_EQ(painted.size(), 2u);
    EXPECT_EQ(painted[0].line, "{{s=20,f=Courier New}}0123");
    EXPECT_EQ(painted[1].line, "{{c=red}}x");
    const win::RECT want[2] = {{left, top, right, top + row_h}, {left, top + 2 * row_h, right, top + 3 * row_h}};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(painted[i].row.left, want[i].left) << i;
      EXPECT_EQ(painted[i].row.top, want[i].top) << i;
      EXPECT_EQ(painted[i].row.right, want[i].right) << i;
      EXPECT_EQ(painted[i].row.bottom, want[i].bottom) << i;
    }
  }
  EXPECT_EQ(win::GetPixel(o.mem_dc, left + 5, top + row_h / 2), kPainted);
  EXPECT_NE(win::GetPixel(o.mem_dc, left + 5, top + row_h + row_h / 2), kPainted) << "the plain line";
  EXPECT_NE(win::GetPixel(o.mem_dc, left - 10, top + row_h / 2), kPainted) << "left of the row";
  EXPECT_NE(win::GetPixel(o.mem_dc, right + 2, top + row_h / 2), kPainted) << "right of the row";
  EXPECT_NE(win::GetPixel(o.mem_dc, left + 5, px(130, o.scale_y)), kPainted) << "the text prompt";
  end(o.pws);
}

TEST_F(RunTest, DrawingShowsThePromptsInTheWindowOnceTheGuiCopiesTheBackBuffer) {
  scrn_open(1, 0, 0, "ORDERS");
  Opened o = opened("ORDERS");
  PWS* p = o.pws;
  round_trip(p, "ORDERS");  // the first drawing is done
  ASSERT_TRUE(gui.run([&] { win::UpdateWindow(o.hwnd); }));
  ASSERT_TRUE(gui.painted(o.hwnd));
  // Prompt 1: the box at (200, 40), 120 x 20, the caption to its left.
  EXPECT_EQ(win::probe_pixel(o.hwnd, 10, 10), kBackground);
  EXPECT_EQ(win::probe_pixel(o.hwnd, 200, 40), kBoxFrame);
  EXPECT_EQ(win::probe_pixel(o.hwnd, 315, 45), kWhite);
  // Text: dark pixels on the window's surface, where the GUI copied them
  // (black ink, anti-aliased: the three channels together below 3 x 96).
  auto dark = [&](int l, int t, int r, int b) {
    int n = 0;
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x) {
        const win::COLORREF c = win::GetPixel(o.own_dc, x, y);
        if (win::GetRValue(c) + win::GetGValue(c) + win::GetBValue(c) < 3 * 96) ++n;
      }
    return n;
  };
  EXPECT_GT(dark(203, 41, 260, 59), 10) << "the value 1042";
  EXPECT_GT(dark(120, 40, 194, 60), 10) << "the caption Order";
  EXPECT_EQ(dark(400, 40, 500, 60), 0);
  // The page-2 prompt is not shown on page 1.
  EXPECT_EQ(win::probe_pixel(o.hwnd, 315, 165), kBackground);
  testkit::TempDir dir;
  ASSERT_TRUE(win::save_window_png(o.hwnd, dir.file("orders.png").c_str()));
  EXPECT_GT(std::filesystem::file_size(dir.file("orders.png")), 0u);

  // Drawing again restores what was spoilt in the back buffer.
  win::RECT spoil{0, 0, 400, 80};
  win::FillRect(o.mem_dc, &spoil, static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH)));
  as_screen(p, [] { scrn_draw(7); });
  ASSERT_TRUE(gui.run([&] { win::UpdateWindow(o.hwnd); }));
  ASSERT_TRUE(gui.painted(o.hwnd));
  EXPECT_EQ(win::probe_pixel(o.hwnd, 10, 10), kBackground);
  EXPECT_EQ(win::probe_pixel(o.hwnd, 315, 45), kWhite);
  end(p);
}

TEST_F(RunTest, ShowFieldModesAndThePromptUnderTheMouse) {
  scrn_open(1, 0, 0, "ORDERS");
  Opened o = opened("ORDERS");
  PWS* p = o.pws;
  round_trip(p, "ORDERS");
  auto px = [&](int x, int y) { return win::GetPixel(o.mem_dc, x, y); };
  auto at_mouse = [&](int x, int y, uint16_t* row) {
    p->mouse_pos[0] = static_cast<int16_t>(x);
    p->mouse_pos[1] = static_cast<int16_t>(y);
    uint32_t r = 0;
    as_screen(p, [&] { r = scrn_prompt_at_mouse(row); });
    return r;
  };
  ASSERT_EQ(px(315, 45), kWhite);

  as_screen(p, [] { scrn_show_field(4, 1); });  // being edited
  EXPECT_EQ(px(315, 45), kEditBox);
  EXPECT_EQ(px(200, 40), kEditFrame);
  as_screen(p, [] { scrn_show_field(8, 1); });  // back to normal
  EXPECT_EQ(px(315, 45), kWhite);
  EXPECT_EQ(px(200, 40), kBoxFrame);

  // The value alone: the box comes back, the caption is left alone.
  win::RECT box{200, 40, 320, 60};
  win::FillRect(o.mem_dc, &box, static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH)));
  win::RECT beside{100, 40, 110, 60};
  win::FillRect(o.mem_dc, &beside, static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH)));
  as_screen(p, [] { scrn_show_field(0x2000, 1); });
  EXPECT_EQ(px(315, 45), kWhite);
  EXPECT_EQ(px(105, 45), win::RGB(0, 0, 0));
  // Prompt 0 with mode 1 is the whole screen.
  as_screen(p, [] { scrn_show_field(1, 0); });
  EXPECT_EQ(px(105, 45), kBackground);

  uint16_t row = 9;
  EXPECT_EQ(at_mouse(205, 105, &row), 2u);
  EXPECT_EQ(row, 0);
  EXPECT_EQ(at_mouse(190, 45, nullptr), 1u) << "on the caption";
  EXPECT_EQ(at_mouse(10, 10, &row), kNoPrompt);
  EXPECT_EQ(at_mouse(205, 165, nullptr), kNoPrompt) << "page 2 is not shown";

  as_screen(p, [] { scrn_show_field(0x200, 2); });  // hidden
  EXPECT_EQ(px(315, 105), kBackground);
  EXPECT_EQ(at_mouse(205, 105, nullptr), kNoPrompt);
  as_screen(p, [] { scrn_draw(7); });
  EXPECT_EQ(px(315, 105), kBackground) << "stays hidden";
  as_screen(p, [] { scrn_show_field(0x1000000, 2); });  // shown again
  EXPECT_EQ(px(315, 105), kWhite);
  EXPECT_EQ(at_mouse(205, 105, nullptr), 2u);

  // Page 2: its prompt shows, those of page 1 do not.
  as_screen(p, [] { scrn_page(2); });
  EXPECT_EQ(p->page, 2);
  EXPECT_EQ(px(315, 165), kWhite);
  EXPECT_EQ(px(315, 45), kBackground);
  EXPECT_EQ(at_mouse(205, 165, nullptr), 3u);
  end(p);
}

TEST_F(RunTest, ChildScreenGetsItsOpenerAndTheRecordItHandsOver) {
  clear_opened_screens();
  scrn_open(1, 0, 0, "PARENT");
  Opened parent = opened("PARENT");
  ASSERT_TRUE(queue_key(parent.pws, 'C', 0));  // relation 77, then a child
  Opened child = opened("CHILD");
  EXPECT_EQ(child.parent, parent.pws);
  EXPECT_EQ(child.relation, 77u);
  EXPECT_EQ(parent.pws->relation, 77u) << "left as it was";
  // Once the child stands, the opener names it and its size mode is set.
  ASSERT_TRUE(testkit::wait_until([&] {
    return std::atomic_ref<PWS*>(parent.pws->linked).load() == child.pws &&
           std::atomic_ref<int16_t>(child.pws->size_mode).load() == 1;
  }));
  const auto log = opened_screens();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].name, "PARENT");
  EXPECT_EQ(log[1].name, "CHILD");
  EXPECT_EQ(log[1].relation, 77u);
  EXPECT_EQ(log[1].return_field, 3);
  EXPECT_EQ(log[1].return_row, 2);
  EXPECT_EQ(log[1].open_arg, 4u);
  EXPECT_TRUE(log[1].defined);
  end(child.pws);
  EXPECT_EQ(std::atomic_ref<PWS*>(parent.pws->linked).load(), nullptr) << "forgotten at its end";
  {
    std::lock_guard lock(rec.m);
    rec.opened.erase("CHILD");
  }
  ASSERT_TRUE(queue_key(parent.pws, 'I', 0));  // an independent screen
  Opened other = opened("CHILD");
  EXPECT_EQ(other.parent, nullptr);
  EXPECT_EQ(other.relation, 0u);
  end(other.pws);
  end(parent.pws);
}

TEST_F(RunTest, WaitFlagReturnsOnlyOnceTheOpenedScreenHasClosed) {
  scrn_open(1, 0, 0, "WAITER");
  Opened waiter = opened("WAITER");
  waiter_returned = false;
  printers_listed_after_wait = true;
  ASSERT_TRUE(queue_key(waiter.pws, 'W', 0));  // scrn_open(0x81, 0, 0, "printers")
  Opened printers = opened("PRINTERS");
  round_trip(printers.pws, "PRINTERS");
  EXPECT_FALSE(waiter_returned.load());
  end(printers.pws);
  ASSERT_TRUE(testkit::wait_until([] { return waiter_returned.load(); }));
  EXPECT_FALSE(printers_listed_after_wait.load()) << "freed before the opener went on";
  end(waiter.pws);
}

TEST_F(RunTest, TwoScreensRunAtOnceEachWithItsOwnWindowAndKeys) {
  scrn_open(1, 0, 0, "ONE");
  scrn_open(1, 0, 0, "TWO");
  Opened one = opened("ONE"), two = opened("TWO");
  EXPECT_NE(one.pws, two.pws);
  EXPECT_NE(one.thread, two.thread);
  ASSERT_NE(one.hwnd, nullptr);
  ASSERT_NE(two.hwnd, nullptr);
  EXPECT_NE(one.hwnd, two.hwnd);
  EXPECT_NE(one.mem_dc, two.mem_dc);
  for (int i = 0; i < 3; ++i) {
    queue_key(one.pws, static_cast<uint16_t>('a' + i), 0);
    queue_key(two.pws, static_cast<uint16_t>('x' + i), 0);
  }
  ASSERT_TRUE(testkit::wait_until([&] { return keys("ONE").size() == 3 && keys("TWO").size() == 3; }));
  EXPECT_EQ(keys("ONE"), (std::vector<uint16_t>{'a', 'b', 'c'}));
  EXPECT_EQ(keys("TWO"), (std::vector<uint16_t>{'x', 'y', 'z'}));
  end(one.pws);
  EXPECT_TRUE(listed(two.pws));
  EXPECT_TRUE(win::IsWindow(two.hwnd));
  end(two.pws);
}

TEST_F(RunTest, ButtonsHaveIdsAndAClickQueuesTheirKey) {
  scrn_open(1, 0, 0, "BUTTONS");
  Opened o = opened("BUTTONS");
  ASSERT_EQ(o.buttons.size(), 2u);
  EXPECT_NE(o.buttons[0], 0);
  EXPECT_NE(o.buttons[1], 0);
  EXPECT_NE(o.buttons[0], o.buttons[1]);
  ASSERT_NE(o.pws->buttons, nullptr);
  EXPECT_NE(o.pws->buttons[1], nullptr);
  EXPECT_EQ(o.pws->buttons[2], nullptr);
  round_trip(o.pws, "BUTTONS");
  // The default button has a double frame; both are drawn.
  EXPECT_EQ(win::GetPixel(o.mem_dc, 301, 201), win::RGB(0, 0, 0));
  EXPECT_EQ(win::GetPixel(o.mem_dc, 401, 201), win::RGB(212, 208, 200));

  auto click = [&](int x, int y) {
    size_t n = keys("BUTTONS").size();
    ASSERT_TRUE(win::inject_mouse(o.hwnd, win::WM_LBUTTONDOWN, x, y));
    ASSERT_TRUE(win::inject_mouse(o.hwnd, win::WM_LBUTTONUP, x, y));
    ASSERT_TRUE(testkit::wait_until([&] { return keys("BUTTONS").size() > n; }));
    // The screen has taken the release too: the next press starts a new click.
    ASSERT_TRUE(testkit::wait_until([&] { return std::atomic_ref<uint8_t>(o.pws->click_state).load() == 0; }));
  };
  click(320, 210);  // Yes
  click(450, 205);  // No
  click(10, 10);    // nothing there: the press itself
  EXPECT_EQ(keys("BUTTONS"), (std::vector<uint16_t>{'S', 13, 'N', 501}));

  round_trip(o.pws, "BUTTONS", 'R');  // removes button 1
  EXPECT_EQ(win::GetPixel(o.mem_dc, 320, 210), kBackground);
  EXPECT_EQ(o.pws->buttons[1], nullptr);
  click(320, 210);
  EXPECT_EQ(keys("BUTTONS").back(), 501);
  end(o.pws);
}

TEST_F(RunTest, EndRequestsGoThroughOnQuitWhichCanKeepTheScreen) {
  scrn_open(1, 0, 0, "EDITS");  // opens with quit_needed set
  Opened o = opened("EDITS");
  ASSERT_TRUE(queue_key(o.pws, 27, 0));
  ASSERT_TRUE(testkit::wait_until([&] {
    std::lock_guard lock(rec.m);
    return rec.quits["EDITS"] == 1;
  }));
  round_trip(o.pws, "EDITS");  // still running: the first Esc was refused
  EXPECT_TRUE(listed(o.pws));
  end(o.pws);  // the second time on_quit gives the changes up
  std::lock_guard lock(rec.m);
  EXPECT_EQ(rec.quits["EDITS"], 2);
}

TEST_F(RunTest, LeaveFlagAndExemptScreensEnd) {
  scrn_open(1, 0, 0, "ONE");
  Opened one = opened("ONE");
  ASSERT_TRUE(queue_key(one.pws, 'L', 0));  // F0_LEAVE
  EXPECT_TRUE(testkit::wait_until([&] { return !listed(one.pws); }));

  scrn_open(1, 0, 0, "EDITS");
  Opened edits = opened("EDITS");
  edits.pws->quit_exempt = 1;
  end(edits.pws);

  // The window's close request (WM_CLOSE sets F2_CLOSE_REQUEST).
  scrn_open(1, 0, 0, "TWO");
  Opened two = opened("TWO");
  ASSERT_TRUE(gui.run([&] { win::SendMessageA(two.hwnd, win::WM_CLOSE, 0, 0); }));
  EXPECT_TRUE(testkit::wait_until([&] { return !listed(two.pws); }));
  EXPECT_FALSE(win::IsWindow(two.hwnd));
}

TEST_F(RunTest, RequestsOfOtherThreadsWaitForTheScreensThread) {
  scrn_open(1, 0, 0, "ORDERS");
  Opened o = opened("ORDERS");
  PWS* p = o.pws;
  round_trip(p, "ORDERS");
  hold_handler = true;
  ASSERT_TRUE(queue_key(p, 'H', 0));  // the screen's thread stays in on_key
  ASSERT_TRUE(testkit::wait_until([&] { return keys("ORDERS").size() == 2; }));

  win::RECT box{200, 40, 320, 60};
  win::FillRect(o.mem_dc, &box, static_cast<win::HBRUSH>(win::GetStockObject(win::BLACK_BRUSH)));
  EXPECT_EQ(scrn_pending(p), 0);
  scrn_redraw(p);
  EXPECT_EQ(scrn_pending(p), 1);
  as_screen(p, [] { scrn_relayout(); });
  EXPECT_EQ(scrn_pending(p), 2);
  EXPECT_EQ(win::GetPixel(o.mem_dc, 315, 45), win::RGB(0, 0, 0)) << "not drawn on this thread";

  hold_handler = false;
  ASSERT_TRUE(testkit::wait_until([&] { return scrn_pending(p) == 0; }));
  EXPECT_EQ(win::GetPixel(o.mem_dc, 315, 45), kWhite);
  EXPECT_EQ(scrn_pending(env.pws()), 0) << "no running screen";

  // The idle procedure runs on the thread that asks for it.
  idle_thread = 0;
  as_screen(p, [] { scrn_run_idle(); });
  EXPECT_EQ(idle_thread.load(), win::GetCurrentThreadId());
  end(p);
}

// A thread that holds the PWS (use_count) and waits for its requests must
// not wait for ever: requests made once the screen is ending are dropped.
TEST_F(RunTest, RequestsToAnEndingScreenAreDroppedSoItsHolderCanWaitForThem) {
  scrn_open(1, 0, 0, "ORDERS");
  Opened o = opened("ORDERS");
  PWS* p = o.pws;
  round_trip(p, "ORDERS");
  GBL* g = env.gbl();
  {
    zan::SpinGuard lock(g->screen_lock, g);
    ++p->use_count;
  }
  ASSERT_TRUE(queue_key(p, 27, 0));
  // The window goes before the screen waits to be unlisted.
  ASSERT_TRUE(testkit::wait_until([&] { return !win::IsWindow(o.hwnd); }));
  scrn_redraw(p);
  const bool drained = testkit::wait_until([&] { return scrn_pending(p) == 0; });
  EXPECT_TRUE(drained) << "a request to an ending screen stays pending";
  EXPECT_FALSE(input_released(p)) << "nor does it leave a release mark";
  EXPECT_TRUE(listed(p)) << "held through use_count";
  EXPECT_EQ(running_screens(), 1);
  {
    zan::SpinGuard lock(g->screen_lock, g);
    --p->use_count;
  }
  // unlist waits for use_count in naps on the clock: move it on.
  EXPECT_TRUE(testkit::wait_until([&] {
    env.clock().advance(1);
    return running_screens() == 0;
  }));
  EXPECT_FALSE(listed(p));
}

// A release mark left on a screen that ends without taking another key goes
// with its PWS.
TEST_F(RunTest, ReleaseMarkOfAnEndedScreenGoesWithIt) {
  scrn_open(1, 0, 0, "ORDERS");
  Opened o = opened("ORDERS");
  PWS* p = o.pws;
  round_trip(p, "ORDERS");
  hold_handler = true;
  ASSERT_TRUE(queue_key(p, 'H', 0));  // the screen's thread stays in on_key
  ASSERT_TRUE(testkit::wait_until([&] { return keys("ORDERS").size() == 2; }));
  as_screen(p, [] { scrn_close(); });  // from another thread: the input released
  EXPECT_TRUE(input_released(p));
  hold_handler = false;  // the loop sees the close request before any key
  ASSERT_TRUE(testkit::wait_until([] { return running_screens() == 0; }));
  EXPECT_FALSE(input_released(p));
}

TEST_F(RunTest, UnknownScreenOpensNothing) {
  win::SetLastError(0);
  clear_opened_screens();
  scrn_open(1, 0, 0, "NO SUCH SCREEN");
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
  const auto log = opened_screens();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].name, "NO SUCH SCREEN");
  EXPECT_FALSE(log[0].defined);
  EXPECT_EQ(running_screens(), 0);
  EXPECT_EQ(env.gbl()->pws_list, env.pws());
  EXPECT_EQ(env.pws()->next, nullptr);
}

const char* resolve_entry(uint64_t value) { return value == 7 ? "entry" : nullptr; }

TEST_F(RunTest, MenuEntriesOpenThroughTheResolver) {
  scrn_open_entry(7, 1, 0);  // no resolver yet
  EXPECT_EQ(running_screens(), 0);
  set_entry_resolver(resolve_entry);
  scrn_open_entry(8, 1, 0);
  EXPECT_EQ(running_screens(), 0);
  scrn_open_entry(7, 1, 0);
  set_entry_resolver(nullptr);
  Opened o = opened("ENTRY");
  EXPECT_EQ(o.parent, nullptr);
  end(o.pws);
}

// A screen with a data record: its prompts show their fields and the keys
// and clicks edit them. The record is the test's own, through the record
// calls the screen library is handed.
struct FakeRecords {
  std::mutex m;
  std::map<MMD*, std::map<std::pair<int, int>, std::string>> values;
  std::vector<MMD*> released;
} fake;

MMD* fake_make() {
  auto* r = new MMD{};
  std::lock_guard lock(fake.m);
  fake.values[r];
  return r;
}
int16_t fake_put(MMD* r, int16_t field, uint16_t element, const void* text) {
  std::lock_guard lock(fake.m);
  fake.values[r][{field, element}] = static_cast<const char*>(text);
  return 0;
}
char* fake_get(MMD* r, int16_t field, uint16_t element) {
  std::lock_guard lock(fake.m);
  return fake.values[r][{field, element}].data();
}
void fake_release(MMD* r) {
  std::lock_guard lock(fake.m);
  fake.released.push_back(r);
  fake.values.erase(r);
  delete r;
}
std::string fake_value(MMD* r, int field) {
  std::lock_guard lock(fake.m);
  return fake.values.count(r) ? fake.values[r][{field, 1}] : std::string("(gone)");
}

// What the form's handlers saw: "open", "leave 1", "click 3", "key 313 at 4".
struct FormLog {
  std::mutex m;
  std::vector<std::string> events;
  PWS* pws = nullptr;
  MMD* record = nullptr;
} form;

void form_note(const std::string& e) {
  std::lock_guard lock(form.m);
  form.events.push_back(e);
}
void form_open(PWS* p) {
  {
    std::lock_guard lock(form.m);
    form.pws = p;
    form.record = p->data_record;
  }
  fake_put(p->data_record, 1, 1, "1042");
  fake_put(p->data_record, 2, 1, "ACME");
  form_note("open");
}
// Prompt 1's check keeps the cursor on a value of "0".
void form_leave(PWS* p) {
  form_note("leave " + std::to_string(p->field) + " " + fake_value(p->data_record, p->field));
  if (fake_value(p->data_record, 1) == "0") p->flags[0] |= F0_STAY;
}
void form_click(PWS* p) { form_note("click " + std::to_string(p->field) + " " + fake_value(p->data_record, p->field)); }
void form_type(PWS* p) { form_note("type " + fake_value(p->data_record, p->field)); }
void form_key(PWS* p) { form_note("key " + std::to_string(p->command) + " at " + std::to_string(p->field)); }

ScreenDefinition form_definition() {
  ScreenDefinition d;
  d.data_record = true;
  d.prompts.resize(5);
  d.prompts[0] = {"A", "Order", 200, 40, 120, ""};
  d.prompts[0].on_leave = form_leave;
  d.prompts[0].on_type = form_type;
  d.prompts[1] = {"B", "Customer", 200, 100, 120, ""};
  d.prompts[1].flags = 0x2;
  d.prompts[2] = {"C", "Rush", 200, 160, 20, ""};
  d.prompts[2].kind = PromptKind::Box;
  d.prompts[2].on_click = form_click;
  d.prompts[3] = {"D", "File", 200, 220, 100, ""};
  d.prompts[3].kind = PromptKind::Button;
  d.prompts[3].on_click = form_click;
  d.prompts[4] = {"E", "Later", 200, 40, 120, "", 2};
  d.on_open = form_open;
  d.on_key = form_key;
  return d;
}

class EditTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    RecordCalls calls;
    calls.make = fake_make;
    calls.put = fake_put;
    calls.get = fake_get;
    calls.release = fake_release;
    set_record_calls(calls);
    define_screen("FORM", form_definition());
  }
  void TearDown() override {
    RunTest::TearDown();
    RecordCalls calls;
    calls.make = &late::rec_new_buffer;
    calls.put = &late::fld_put;
    calls.get = &late::fld_get;
    calls.release = [](MMD* r) { nucleus::fremod(r); };
    set_record_calls(calls);
  }
  std::vector<std::string> events() {
    std::lock_guard lock(form.m);
    return form.events;
  }
  // Keys, then F3 (left to on_key): the events up to it.
  std::vector<std::string> send(PWS* p, const std::vector<uint16_t>& keys, const std::function<void()>& first = {}) {
    {
      std::lock_guard lock(form.m);
      form.events.clear();
    }
    if (first) first();
    for (uint16_t k : keys) EXPECT_TRUE(queue_key(p, k, 0));
    EXPECT_TRUE(queue_key(p, 313, 0));
    EXPECT_TRUE(testkit::wait_until([&] {
      auto e = events();
      return !e.empty() && e.back().rfind("key 313", 0) == 0;
    }));
    return events();
  }
  void press_at(PWS* p, int x, int y) {
    std::atomic_ref<int16_t>(p->down_pos[0]).store(static_cast<int16_t>(x));
    std::atomic_ref<int16_t>(p->down_pos[1]).store(static_cast<int16_t>(y));
    EXPECT_TRUE(queue_key(p, 501, 0));
    EXPECT_TRUE(queue_key(p, 504, 0));
  }
};

TEST_F(EditTest, PromptsShowTheirFieldsAndKeysEditThem) {
  scrn_open(1, 0, 0, "FORM");
  ASSERT_TRUE(testkit::wait_until([&] { return !events().empty(); }));
  PWS* p = nullptr;
  MMD* record = nullptr;
  {
    std::lock_guard lock(form.m);
    p = form.pws;
    record = form.record;
  }
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(send(p, {}), (std::vector<std::string>{"key 313 at 1"})) << "the cursor starts on the first prompt";
  // The drawing shows the record's values: 1042 in prompt 1, an empty box 3.
  auto dark = [&](int l, int t, int r, int b) {
    int n = 0;
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x)
        if (win::GetPixel(p->mem_dc, x, y) == win::RGB(0, 0, 0)) ++n;
    return n;
  };
  EXPECT_GT(dark(203, 41, 260, 59), 10);
  EXPECT_EQ(dark(203, 161, 218, 179), 0);

  // Typing replaces, then adds; Backspace takes one off; Tab leaves through
  // the check and passes over the flagged prompt 2.
  EXPECT_EQ(send(p, {'7', '7', 8, 9}),
            (std::vector<std::string>{"type 7", "type 77", "leave 1 7", "key 313 at 3"}));
  EXPECT_EQ(fake_value(record, 1), "7");
  EXPECT_EQ(p->edit_state, 0);
  EXPECT_GT(dark(203, 41, 260, 59), 0) << "the value drawn again";
  // A blank toggles the box, Tab moves to the button, Enter presses it.
  EXPECT_EQ(send(p, {' ', ' ', ' ', 9, 13, 'x'}),
            (std::vector<std::string>{"click 3 X", "click 3 ", "click 3 X", "click 4 ", "key 120 at 4", "key 313 at 4"}));
  EXPECT_GT(dark(203, 161, 218, 179), 0) << "the X drawn";
  // Tab past the last prompt wraps to the first; a check that sets the
  // stay bit keeps the cursor.
  EXPECT_EQ(send(p, {9, '0', 13}), (std::vector<std::string>{"type 0", "leave 1 0", "key 313 at 1"}));
  // A click moves the cursor, leaving an edited prompt through its check;
  // an unedited one is left without it.
  EXPECT_EQ(send(p, {'9'}, [&] {}), (std::vector<std::string>{"type 9", "key 313 at 1"}));
  EXPECT_EQ(send(p, {}, [&] { press_at(p, 205, 225); }),
            (std::vector<std::string>{"leave 1 9", "click 4 ", "key 313 at 4"}));
  EXPECT_EQ(send(p, {'5'}, [&] { press_at(p, 210, 45); }), (std::vector<std::string>{"type 5", "key 313 at 1"}));
  EXPECT_EQ(fake_value(record, 1), "5") << "a click made it current; the first key replaced";

  end(p);
  // The screen's thread frees its records after it is no longer listed.
  EXPECT_TRUE(testkit::wait_until([] { return running_screens() == 0; }));
  std::lock_guard lock(fake.m);
  // Its definition record and its data record go with it.
  EXPECT_EQ(std::count(fake.released.begin(), fake.released.end(), record), 1);
  EXPECT_TRUE(fake.values.empty());
}

// Without a GUI thread nobody makes the window: the screen gives up after
// its wait, withdraws its window command and frees its PWS.
class NoGuiTest : public testkit::RuntimeTest {};

TEST_F(NoGuiTest, ScreenWithoutAWindowGivesUpAndFreesItsPws) {
  {
    std::lock_guard lock(rec.m);
    rec.opened.clear();
  }
  define_screen("LONELY", plain());
  scrn_open(1, 0, 0, "LONELY");
  EXPECT_EQ(running_screens(), 1);
  // Block here well past the screen's wait, so that the clock can move.
  win::HANDLE never = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
  win::WaitForSingleObject(never, 3 * kWindowWaitMs);
  win::CloseHandle(never);
  ASSERT_TRUE(testkit::wait_until([] { return running_screens() == 0; }));
  EXPECT_EQ(env.gbl()->pending_cmd, 0);
  EXPECT_EQ(env.gbl()->pending_pws, nullptr);
  EXPECT_EQ(env.pws()->next, nullptr) << "only the test's own PWS is listed";
  std::lock_guard lock(rec.m);
  EXPECT_EQ(rec.opened.count("LONELY"), 0u) << "on_open needs the window";
}

// The window command's last steps still write the PWS after scrn_build (the
// GUI clears PWS.input_wait): the screen starts only once the GUI thread is
// back at its messages. Here the test thread serves the command itself.
std::atomic<int> nulls_handled{0};
std::atomic<bool> started_at_null{false};  // on_open had run when the last WM_NULL came

bool steps_started() {
  std::lock_guard lock(rec.m);
  return rec.opened.count("STEPS") > 0;
}

win::LRESULT stand_in_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  if (m == win::WM_NULL) {
    started_at_null = steps_started();
    ++nulls_handled;
  }
  return win::DefWindowProcA(h, m, w, l);
}

// The test thread's own messages, handled.
void handle_messages() {
  win::MSG m;
  while (win::PeekMessageA(&m, nullptr, 0, 0, win::PM_REMOVE)) win::DispatchMessageA(&m);
}

// A hidden window of the test thread standing in for GBL.base_screen2. At
// the end the screens still running are ended while its messages flow.
class StandInBase {
 public:
  explicit StandInBase(GBL* g) : g_(g) {
    static const win::WNDCLASSA kClass{0, stand_in_proc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       "ZAN_BASE_STAND_IN"};
    static const bool registered = win::RegisterClassA(&kClass) != 0;
    if (registered) hwnd_ = win::CreateWindowExA(0, "ZAN_BASE_STAND_IN", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    g_->base_screen2 = hwnd_;
  }
  ~StandInBase() {
    if (running_screens() > 0) {
      {
        zan::SpinGuard lock(g_->screen_lock, g_);
        for (PWS* p = g_->pws_list; p; p = p->next) {
          if (!p->screen_state) continue;
          zan::set_bits(p->flags[2], F2_CLOSE_REQUEST);
          release_input(p);
        }
      }
      EXPECT_TRUE(testkit::wait_until([] {
        handle_messages();
        return running_screens() == 0;
      }));
    }
    g_->base_screen2 = nullptr;
    if (hwnd_) win::DestroyWindow(hwnd_);
  }
  StandInBase(const StandInBase&) = delete;
  StandInBase& operator=(const StandInBase&) = delete;
  win::HWND hwnd() const { return hwnd_; }

 private:
  GBL* g_;
  win::HWND hwnd_ = nullptr;
};

TEST_F(NoGuiTest, TheScreenStartsOnlyOnceTheWindowCommandHasReturned) {
  {
    std::lock_guard lock(rec.m);
    rec.opened.clear();
  }
  GBL* g = env.gbl();
  StandInBase base(g);
  ASSERT_NE(base.hwnd(), nullptr);
  nulls_handled = 0;

  define_screen("STEPS", plain());
  scrn_open(1, 0, 0, "STEPS");
  PWS* p = nullptr;
  ASSERT_TRUE(testkit::wait_until([&] {
    zan::SpinGuard lock(g->screen_lock, g);
    if (g->pending_cmd == APPCMD_CREATE_WINDOW) {
      p = g->pending_pws;
      g->pending_cmd = 0;
      g->pending_pws = nullptr;
    }
    return p != nullptr;
  }));
  // The wake the screen posts with its command (a wait for the spin word may
  // have handled it already).
  ASSERT_TRUE(testkit::wait_until([] {
    handle_messages();
    return nulls_handled.load() >= 1;
  }));

  scrn_select_pws(p);
  scrn_build(p->screen_rec);
  scrn_select_pws(env.pws());
  std::atomic_ref<uint32_t>(p->input_wait).store(0);  // the command's last steps

  // Back at its messages: the screen's message comes, and on_open after it.
  ASSERT_TRUE(testkit::wait_until([&] {
    handle_messages();
    return steps_started();
  }));
  EXPECT_EQ(nulls_handled.load(), 2) << "the screen did not wait for the GUI thread's messages";
  EXPECT_FALSE(started_at_null.load()) << "on_open ran while the window command went on";
  queue_key(p, 27, 0);
  EXPECT_TRUE(testkit::wait_until([&] {
    handle_messages();
    return running_screens() == 0;
  }));
}

// A test that stops half-way leaves its screens to the GUI stand-in, which
// ends them before it goes.
TEST_F(NoGuiTest, StoppingTheGuiEndsTheScreensStillRunning) {
  {
    std::lock_guard lock(rec.m);
    rec.opened.clear();
    rec.quits.clear();
  }
  define_screen("LEFT", plain());
  testkit::GuiThread gui;
  scrn_open(1, 0, 0, "LEFT");
  ASSERT_TRUE(testkit::wait_until([] {
    std::lock_guard lock(rec.m);
    return rec.opened.count("LEFT") > 0;
  }));
  win::HWND hwnd;
  {
    std::lock_guard lock(rec.m);
    hwnd = rec.opened["LEFT"].hwnd;
  }
  gui.stop();
  EXPECT_EQ(running_screens(), 0);
  EXPECT_FALSE(win::IsWindow(hwnd));
  std::lock_guard lock(rec.m);
  EXPECT_EQ(rec.quits["LEFT"], 1) << "asked through on_quit like any end";
}

}  // namespace
