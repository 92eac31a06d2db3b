// Message boxes and questions on a running screen, with testkit's GUI thread
// in the shell's place: the screen's own thread asks, the test answers with
// scripted keys and reads the window's picture while the box is up.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include <keyin/box.h>
#include <keyin/keyin.h>
#include <nucleus/late.h>
#include <screen/keys.h>
#include <screen/run.h>
#include <testkit/env.h>
#include <testkit/gui.h>
#include <testkit/picture.h>
#include <testkit/wait.h>
#include <win/gdi.h>
#include <win/input.h>
#include <win/window.h>
#include <zantor/shell.h>
#include "error_exports.h"
#include "field_exports.h"
#include "keyin_exports.h"
#include "nucleus_exports.h"
#include "screen_exports.h"

namespace {

using Kind = keyin::DrawnRun::Kind;

constexpr win::COLORREF kBoxBack = win::RGB(255, 255, 225);
constexpr win::COLORREF kInk = win::RGB(0, 0, 0);
constexpr win::COLORREF kScreenBack = win::RGB(236, 233, 216);
constexpr win::COLORREF kFrameDark = win::RGB(64, 64, 64);
constexpr win::COLORREF kButtonFace = win::RGB(212, 208, 200);
constexpr win::COLORREF kFieldBack = win::RGB(255, 255, 255);
constexpr uint16_t kAsk = 'q';       // the key that makes the screen ask
constexpr uint16_t kRedrawKey = 'r';  // the key that makes the screen draw itself
constexpr uint16_t kShowPrompt = 's';  // and the one that shows its first prompt again
constexpr int kClientW = 800, kClientH = 550;

// What the screen's thread does when asked, and what it got.
struct Asking {
  std::mutex m;
  std::function<uint64_t(PWS*)> ask;
  PWS* pws = nullptr;
  std::atomic<bool> done{false};
  uint64_t result = 0;
} asking;

void on_open(PWS* p) {
  std::lock_guard lock(asking.m);
  asking.pws = p;
}

void on_key(PWS* p) {
  if (p->command == kRedrawKey || p->command == kShowPrompt) {
    if (p->command == kRedrawKey) screen::scrn_draw(7);
    else screen::scrn_show_field(0, 1);
    asking.done = true;
    return;
  }
  if (p->command != kAsk && p->command != 501) return;
  std::function<uint64_t(PWS*)> fn;
  {
    std::lock_guard lock(asking.m);
    fn = asking.ask;
  }
  const uint64_t r = fn ? fn(p) : 0;
  {
    std::lock_guard lock(asking.m);
    asking.result = r;
  }
  asking.done = true;
}

using Picture = testkit::WindowPicture;

class ScreenBoxTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    {
      std::lock_guard lock(asking.m);
      asking.ask = nullptr;
      asking.pws = nullptr;
      asking.result = 0;
    }
    asking.done = false;
    // errmsg reached by its ordinal is the renderer itself.
    late::set_intercept(false);
    late::reset();
    GBL* g = env.gbl();
    g->msg_style[0] = kBoxBack;
    g->msg_style[1] = kInk;
    g->options = OPT_NO_BEEP;
    keyin::clear_drawn_lines();
    screen::ScreenDefinition d;
    d.prompts = {{"A", "Customer", 300, 250, 160, "ACME", 1, false, "The customer's number or name", true},
                 {"B", "Town", 300, 400, 100, "Brenlowe", 1, true, "Where the lot is stored"}};
    d.on_open = on_open;
    d.on_key = on_key;
    screen::define_screen("ASKING", d);
    screen::scrn_open(1, 0, 0, "ASKING");
    ASSERT_TRUE(testkit::wait_until([] {
      std::lock_guard lock(asking.m);
      return asking.pws != nullptr;
    })) << "the screen did not open";
    {
      std::lock_guard lock(asking.m);
      p_ = asking.pws;
    }
    screen_does(kRedrawKey);  // the screen has drawn itself once
  }
  void TearDown() override {
    if (p_ && asked_ && !asking.done.load()) {
      // A test that stopped half-way: the box or question still up goes first.
      win::inject_mouse(p_->hwnd, win::WM_LBUTTONUP, 0, 0);
      screen::queue_key(p_, 27, 0);
      EXPECT_TRUE(testkit::wait_until([] { return asking.done.load(); }));
    }
    if (p_) screen::queue_key(p_, 27, 0);
    EXPECT_TRUE(testkit::wait_until([] { return screen::running_screens() == 0; })) << "a screen is still running";
    late::set_intercept(true);
    late::reset();
  }

  // The screen's thread runs `fn` on the next kAsk.
  void will_ask(std::function<uint64_t(PWS*)> fn) {
    std::lock_guard lock(asking.m);
    asking.ask = std::move(fn);
    asking.done = false;
  }
  void ask() {
    asked_ = true;
    ASSERT_TRUE(screen::queue_key(p_, kAsk, 0));
  }
  // The answer line waits for keys.
  bool waiting_for_answer() {
    return testkit::wait_until([&] {
      if (!std::atomic_ref<uint32_t>(p_->input_wait).load()) return false;
      for (const auto& l : keyin::drawn_lines())
        if (l.answer_line) return true;
      return false;
    });
  }
  // A box of `lines` lines is up and waits for keys.
  bool waiting_for_keys(size_t lines) {
    return testkit::wait_until([&] {
      return keyin::drawn_lines().size() >= lines && std::atomic_ref<uint32_t>(p_->input_wait).load() != 0;
    });
  }
  void type(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) ASSERT_TRUE(screen::queue_key(p_, k, 0));
  }
  uint64_t answer() {
    EXPECT_TRUE(testkit::wait_until([] { return asking.done.load(); })) << "no answer";
    std::lock_guard lock(asking.m);
    return asking.result;
  }
  // The window as a person would see it now.
  Picture picture(const std::string& name) {
    Picture pic;
    const win::HWND hwnd = p_->hwnd;
    EXPECT_TRUE(gui.run([&] {
      win::InvalidateRect(hwnd, nullptr, win::FALSE);
      win::UpdateWindow(hwnd);
    }));
    EXPECT_TRUE(gui.painted(hwnd));
    const std::string path = tmp.file(name);
    EXPECT_TRUE(testkit::take_picture(hwnd, path, pic));
    if (const char* keep = std::getenv("BOX_PNG_DIR"))
      std::filesystem::copy_file(path, std::string(keep) + "/" + name,
                                 std::filesystem::copy_options::overwrite_existing);
    return pic;
  }
  // The screen draws itself (kRedrawKey) or its first prompt (kShowPrompt).
  void screen_does(uint16_t key) {
    asking.done = false;
    ASSERT_TRUE(screen::queue_key(p_, key, 0));
    ASSERT_TRUE(testkit::wait_until([] { return asking.done.load(); }));
  }
  // Hands the box one key (the mouse at x, y for mouse events) and waits
  // until it has dealt with it and waits again.
  void step(uint16_t key) {
    ASSERT_TRUE(screen::queue_key(p_, key, 0));
    ASSERT_TRUE(testkit::wait_until([&] {
      return screen::queued_keys(p_) == 0 && std::atomic_ref<uint32_t>(p_->input_wait).load() != 0;
    }));
  }
  void drag_to(int y) {
    p_->mouse_pos[1] = static_cast<int16_t>(y);
    step(525);
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& l : keyin::drawn_lines()) out.push_back(l.text);
    return out;
  }
  std::vector<keyin::DrawnLine> answer_lines() {
    std::vector<keyin::DrawnLine> out;
    for (const auto& l : keyin::drawn_lines())
      if (l.answer_line) out.push_back(l);
    return out;
  }

  testkit::TempDir tmp;
  testkit::GuiThread gui;
  PWS* p_ = nullptr;
  bool asked_ = false;
};

uint64_t ask_yesno(PWS*, const char* text, uint32_t flags = 0) {
  std::string t = text;
  return error::yesno(flags, t.data(), 5, 10);
}
uint64_t ask_noyes(PWS*, const char* text, uint32_t flags = 0) {
  std::string t = text;
  return error::noyes(flags, t.data(), 5, 10);
}

TEST_F(ScreenBoxTest, EnterAloneAnswersTheDefault) {
  const struct {
    const char* name;
    bool yes_default;
    uint64_t result;
  } cases[] = {{"yesno", true, 1}, {"noyes", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keyin::clear_drawn_lines();
    will_ask([&](PWS* p) { return c.yes_default ? ask_yesno(p, "Post the batch") : ask_noyes(p, "Abandon"); });
    ask();
    ASSERT_TRUE(waiting_for_answer());
    EXPECT_NE(std::atomic_ref<uint32_t>(p_->question_thread).load(), 0u) << "the question is up";
    EXPECT_EQ(p_->modal_depth, 1);
    type({13});
    EXPECT_EQ(answer(), c.result);
    EXPECT_EQ(p_->modal_depth, 0);
    EXPECT_EQ(p_->question_thread, 0u);
    const auto asked = answer_lines();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].options, uint32_t(INP_YESNO_LINE));
    EXPECT_EQ(asked[0].end_key, 13);
  }
}

TEST_F(ScreenBoxTest, ThreeButtonsShowAndQAnswersQuit) {
  will_ask([](PWS* p) { return ask_yesno(p, "Post the batch", 0x80000000); });
  ask();
  ASSERT_TRUE(waiting_for_answer());
  // The buttons are on the screen while the question is up.
  uint16_t ids[3];
  for (int k = 0; k < 3; ++k) ids[k] = p_->question_buttons[k];
  for (int k = 0; k < 3; ++k) EXPECT_NE(ids[k], 0) << k;
  int listed = 0;
  for (BUTTON** b = p_->buttons; b && *b; ++b) ++listed;
  EXPECT_EQ(listed, 3);
  const int bx = p_->button_place[0], by = p_->button_place[1], bh = p_->button_place[2];
  const int bw = 100 * 42 / 100;
  const int32_t* box = p_->msgbox_rect;
  EXPECT_GE(bx, box[0]);
  EXPECT_LE(bx + 3 * bw, box[0] + box[2]) << "the three buttons lie inside the box";
  EXPECT_GE(by, box[1]);
  EXPECT_LE(by + bh, box[1] + box[3]);
  const Picture pic = picture("buttons.png");
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const int l = bx + k * bw;
    EXPECT_EQ(pic.at(l + 3, by + 2), kButtonFace);
    EXPECT_TRUE(Picture::dark(pic.at(l, by + bh / 2))) << "its frame";
    EXPECT_GT(pic.ink(l + 2, by + 2, l + bw - 2, by + bh - 2), 5) << "its caption";
  }
  // Quit answers 2 and takes the buttons away.
  type({'Q'});
  EXPECT_EQ(answer(), 2u);
  for (uint16_t id : p_->question_buttons) EXPECT_EQ(id, 0);
  EXPECT_EQ(p_->buttons == nullptr || *p_->buttons == nullptr, true) << "no button left";
  EXPECT_EQ(p_->flags[12] & (F12_ALL | F12_QUIT), 0u);
}

TEST_F(ScreenBoxTest, FieldCharactersOfAQuestionShowLiterally) {
  will_ask([](PWS* p) { return ask_yesno(p, "Move ~ and * here"); });
  ask();
  ASSERT_TRUE(waiting_for_answer());
  const auto asked = answer_lines();
  ASSERT_EQ(asked.size(), 1u);
  std::string shown;
  int answer_fields = 0;
  for (const auto& r : asked[0].runs) {
    if (r.kind == Kind::Text) shown += r.text;
    else ++answer_fields;
  }
  EXPECT_NE(shown.find("Move ~ and * here?"), std::string::npos) << shown;
  EXPECT_EQ(answer_fields, 1) << "only the answer's own '*' is a field";
  type({'n'});
  EXPECT_EQ(answer(), 0u);
}

TEST_F(ScreenBoxTest, QueryOffersAField160UnitsWide) {
  char answer_text[200] = "";
  will_ask([&](PWS*) {
    std::string t = "Search String (case sensitive): ~" + std::string(31, ' ');
    return reinterpret_cast<uint64_t>(error::query(0x80000, t.data(), 5, 10, answer_text, nullptr));
  });
  ask();
  ASSERT_TRUE(waiting_for_answer());
  const auto asked = answer_lines();
  ASSERT_EQ(asked.size(), 1u);
  const keyin::DrawnRun* field = nullptr;
  for (const auto& r : asked[0].runs)
    if (r.kind == Kind::Field) field = &r;
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->width, 160) << "32 characters of 5 units at 100 %";
  const Picture pic = picture("query.png");
  const int mid = field->y + field->height / 2;
  EXPECT_EQ(pic.at(field->x + field->width / 2, mid), kFieldBack);
  EXPECT_EQ(pic.at(field->x, mid), kInk);
  EXPECT_EQ(pic.at(field->x + field->width - 1, mid), kInk);
  type({'s', 'e', 'e', 'd', 13});
  EXPECT_EQ(answer(), reinterpret_cast<uint64_t>(answer_text));
  EXPECT_STREQ(answer_text, "seed");
}

TEST_F(ScreenBoxTest, TheClickThatAskedDoesNotAnswer) {
  will_ask([](PWS* p) { return ask_yesno(p, "Delete this lot"); });
  // The press reaches the screen as 501 and asks; the button is still down.
  ASSERT_TRUE(win::inject_mouse(p_->hwnd, win::WM_LBUTTONDOWN, 20, 20));
  ASSERT_TRUE(testkit::wait_until([&] { return zan::test_bits(p_->flags[8], F8_BLOCKING_INPUT); }))
      << "the question began";
  ASSERT_TRUE(testkit::wait_until([&] { return std::atomic_ref<uint32_t>(p_->input_wait).load() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(answer_lines().empty()) << "not asked while the button is down";
  EXPECT_FALSE(asking.done.load());
  // The release: the question comes up and waits for its answer.
  ASSERT_TRUE(win::inject_mouse(p_->hwnd, win::WM_LBUTTONUP, 20, 20));
  type({504});
  ASSERT_TRUE(waiting_for_answer());
  EXPECT_FALSE(asking.done.load()) << "the release answered nothing";
  type({'n'});
  EXPECT_EQ(answer(), 0u);
  const auto asked = answer_lines();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].answer, "N") << "the yes-or-no line takes capitals";
}

// A message with a bold key name, a hot key, a rule and a scrolling region,
// as the window shows it; then the screen's next drawing takes it away.
TEST_F(ScreenBoxTest, PictureOfABoxAndTheAreaPutBack) {
  ASSERT_EQ(p_->client_size[0], kClientW);
  ASSERT_EQ(p_->client_size[1], kClientH);
  const Picture before = picture("before.png");
  will_ask([](PWS*) {
    char none[1] = "";
    return error::errmsg(0x100 | 0x100000, "{F2} files the lot\r[{Q}]uit leaves\r[LINE]\rline four\r[SCROLL]\r"
                                           "line five\rline six\rline seven",
                         40, 60, none, "");
  });
  ask();
  ASSERT_TRUE(waiting_for_keys(4)) << "the scrolling box waits for keys";
  const auto lines = keyin::drawn_lines();
  ASSERT_EQ(lines.size(), 4u) << "four lines above the scroll marker";
  const int32_t x = p_->msgbox_rect[0], y = p_->msgbox_rect[1], w = p_->msgbox_rect[2], h = p_->msgbox_rect[3];
  EXPECT_EQ(x, 40);
  EXPECT_EQ(y, 60);
  EXPECT_EQ(h, 12 + 12 + 4 * 20 + 2 + 4);
  const Picture pic = picture("box.png");
  // The frame, the inside, and the screen around it.
  EXPECT_EQ(pic.at(x, y + h / 2), kFrameDark);
  EXPECT_EQ(pic.at(x + w - 1, y + h / 2), kFrameDark);
  EXPECT_EQ(pic.at(x + w / 2, y), kFrameDark);
  EXPECT_EQ(pic.at(x + w / 2, y + h - 1), kFrameDark);
  EXPECT_EQ(pic.at(x + 6, y + 6), kBoxBack);
  EXPECT_EQ(pic.at(x - 2, y + h / 2), kScreenBack);
  EXPECT_EQ(pic.at(x + w + 1, y + h / 2), kScreenBack);
  // Each line where the layout put it.
  ASSERT_FALSE(lines[0].runs.empty());
  EXPECT_EQ(lines[0].runs[0].text, "F2");
  EXPECT_TRUE(lines[0].runs[0].bold);
  bool hot_key_bold = false;
  for (const auto& r : lines[1].runs) hot_key_bold |= r.text == "Q" && r.bold;
  EXPECT_TRUE(hot_key_bold) << "the hot key letter";
  for (int i : {0, 1, 3}) {
    SCOPED_TRACE(i);
    const auto& l = lines[i];
    EXPECT_GE(l.y, y);
    EXPECT_LE(l.y + l.height, y + h);
    EXPECT_GT(pic.ink(l.x, l.y, l.x + l.width, l.y + l.height), 20) << "ink on the line";
  }
  const auto& bold = lines[0].runs[0];
  EXPECT_GT(pic.ink(bold.x, bold.y, bold.x + bold.width, bold.y + bold.height), 5) << "the bold key name";
  // The rule: ink across the middle of its line, none above it.
  const auto& rule = lines[2];
  const int mid = rule.y + rule.height / 2;
  EXPECT_EQ(pic.at(rule.x + 10, mid), kInk);
  EXPECT_EQ(pic.at(rule.x + rule.width - 8, mid), kInk);
  EXPECT_EQ(pic.ink(rule.x, rule.y, rule.x + rule.width, mid - 1), 0);
  EXPECT_EQ(pic.at(x + 6, mid), kBoxBack) << "the rule stays inside the margin";

  // Down scrolls the region one line; Esc closes the box, which stays up.
  keyin::clear_drawn_lines();
  step(303);
  EXPECT_EQ(texts(), (std::vector<std::string>{"[{Q}]uit leaves", " ", "line four", "line five"}));
  const Picture scrolled = picture("scrolled.png");
  const auto moved = keyin::drawn_lines();
  EXPECT_GT(scrolled.ink(moved[3].x, moved[3].y, moved[3].x + moved[3].width, moved[3].y + moved[3].height), 20);
  ASSERT_TRUE(screen::queue_key(p_, 27, 0));
  EXPECT_EQ(answer(), 0u);
  EXPECT_NE(p_->msgbox, nullptr);

  // The screen's next drawing puts the area back as it was.
  screen_does(kRedrawKey);
  EXPECT_EQ(p_->msgbox, nullptr);
  const Picture after = picture("after.png");
  int differ = 0;
  for (int py = y - 2; py < y + h + 2; ++py)
    for (int px = x - 2; px < x + w + 2; ++px) differ += after.at(px, py) != before.at(px, py);
  EXPECT_EQ(differ, 0);
}

// Where a box goes near the current prompt: each of the four moves, the
// vertical pass of a marked prompt, the pushes against the edges, and a box
// centred both ways left where it is.
TEST_F(ScreenBoxTest, BoxKeepsOffTheCurrentPrompt) {
  struct Case {
    const char* name;
    uint16_t prompt;
    const char* text;
    uint32_t flags;
    int x, y;
  };
  std::string big;
  for (int i = 0; i < 12; ++i) big += (i ? "\r" : "") + std::string("A line wide enough to fill the box from side to side ") + char('a' + i);
  const std::vector<Case> cases = {
      {"right", 1, "Keep off", 0x100 | 0x100000, 440, 240},
      {"left", 1, "Keep off", 0x100 | 0x100000, 0, 240},  // x set from the prompt below
      {"up", 1, "Keep off", 0x100 | 0x100000, 330, 0},     // y set below
      {"down", 1, "Keep off", 0x100 | 0x100000, 330, 265},
      {"vertical pass", 2, "Keep off", 0x100 | 0x100000, 600, 395},
      {"no mark, no vertical pass", 1, "Keep off", 0x100 | 0x100000, 600, 245},
      {"pushed against the edges", 1, big.c_str(), 0x100 | 0x100000, 250, 200},
      {"centred both ways", 1, "Keep off", 0x100000, 0, 0},
  };
  struct Got {
    int32_t box[4];
    int32_t whole[4], occurrence[4];
  };
  std::vector<Got> got(cases.size());
  // A first box gives the size of "Keep off"; the prompt rectangles come
  // from the screen library.
  int32_t size[2] = {0, 0}, whole1[4] = {0, 0, 0, 0};
  will_ask([&](PWS* p) {
    char none[1] = "";
    error::errmsg(0x100 | 0x100000, "Keep off", 20, 20, none, "");
    size[0] = p->msgbox_rect[2];
    size[1] = p->msgbox_rect[3];
    p->field = 1;
    screen::scrn_prompt_area(nullptr, whole1);
    p->field = 0;
    screen::scrn_draw(7);
    return 0;
  });
  ask();
  answer();
  const int w = size[0], h = size[1];
  ASSERT_GT(w, 0);
  std::vector<Case> table = cases;
  table[1].x = whole1[0] - w + 10;  // overlapping the caption's left end by 10
  table[2].y = 250 - h + 5;         // overlapping the prompt's top by 5
  will_ask([&](PWS* p) {
    for (size_t i = 0; i < table.size(); ++i) {
      char none[1] = "";
      p->field = table[i].prompt;
      error::errmsg(table[i].flags, table[i].text, uint16_t(table[i].x), uint16_t(table[i].y), none, "");
      std::memcpy(got[i].box, p->msgbox_rect, sizeof got[i].box);
      screen::scrn_prompt_area(got[i].occurrence, got[i].whole);
      p->field = 0;
      screen::scrn_draw(7);
    }
    return 0;
  });
  ask();
  answer();
  const auto& W = got[0].whole;
  EXPECT_EQ(W[1], 250);
  EXPECT_EQ(W[2], 460);
  const struct {
    int x, y;
  } want[] = {
      {460 + 20, 240},                              // right: 40 beats down's 50
      {W[0] - 20 - w, 240},                         // left: 30
      {330, 250 - 20 - h},                          // up: 25
      {330, 270 + 20},                              // down: 25
      {600, 420 + 20},                              // below the marked prompt: 45 beats up's h + 15
      {600, 245},                                   // 20 right of the prompt: stays
      {kClientW - got[6].box[2] - 6, kClientH - got[6].box[3] - 6},  // no move fits
      {(kClientW - w) / 2, (kClientH - h) / 2},     // centred over the prompt
  };
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    EXPECT_EQ(got[i].box[0], want[i].x);
    EXPECT_EQ(got[i].box[1], want[i].y);
  }
  // The big box fits beside the prompt nowhere.
  const int bw = got[6].box[2], bh = got[6].box[3];
  EXPECT_GT(bw, kClientW - 6 - 480);
  EXPECT_GT(bh, 254);
  EXPECT_LT(kClientW - 6 - bw, 460 + 20) << "still over the prompt after the push to the right";
  EXPECT_EQ(got[4].occurrence[1], 400);
}

// A scrolling box and the mouse: a click inside goes on, a click on a hot
// spot acts on it, a drag of 6 units scrolls one line, a click outside closes.
TEST_F(ScreenBoxTest, MouseScrollsAndClosesAScrollingBox) {
  will_ask([](PWS* p) {
    char none[1] = "";
    p->field = 1;  // its prompt keeps a scrolling box up when clicked
    const uint64_t r = error::errmsg(0x100 | 0x100000, "a\rb\rc\r[SCROLL]\rd\re\rf\rg", 40, 60, none, "");
    p->field = 0;
    return r;
  });
  p_->modal_depth = 1;
  ask();
  ASSERT_TRUE(waiting_for_keys(3));
  const int32_t x = p_->msgbox_rect[0], y = p_->msgbox_rect[1];
  keyin::clear_drawn_lines();
  // A click inside the box.
  p_->mouse_pos[0] = static_cast<int16_t>(x + 10);
  p_->mouse_pos[1] = static_cast<int16_t>(y + 10);
  step(501);
  step(504);
  EXPECT_FALSE(asking.done.load()) << "a click inside goes on";
  EXPECT_TRUE(texts().empty());
  // A click on the current row of the marked prompt goes on too.
  p_->mouse_pos[0] = 300 + 80;
  p_->mouse_pos[1] = 250 + 10;
  step(501);
  step(504);
  EXPECT_FALSE(asking.done.load()) << "a click on the prompt's row goes on";
  p_->mouse_pos[0] = static_cast<int16_t>(x + 10);
  p_->mouse_pos[1] = static_cast<int16_t>(y + 10);
  // A click with a hot spot under it: its code goes into the field being
  // edited.
  std::strcpy(p_->gkout, "CRT");
  const std::string spot = "DRM;appendwith=\\,,toggle,sort";
  p_->hot_spot = nucleus::getmod(static_cast<int32_t>(spot.size() + 1));
  std::memcpy(p_->hot_spot->data, spot.c_str(), spot.size() + 1);
  step(501);
  EXPECT_STREQ(p_->gkout, "CRT,DRM");
  EXPECT_EQ(p_->hot_spot, nullptr) << "freed once acted on";
  // Dragging: 3 units do nothing, 4 more scroll down a line; 3 back up
  // start the count again and 7 up scroll up a line.
  const int y0 = p_->mouse_pos[1];
  drag_to(y0 + 3);
  EXPECT_TRUE(texts().empty());
  drag_to(y0 + 7);
  EXPECT_EQ(texts(), (std::vector<std::string>{"b", "c", "d"}));
  keyin::clear_drawn_lines();
  drag_to(y0 + 4);
  EXPECT_TRUE(texts().empty());
  drag_to(y0 - 3);
  EXPECT_EQ(texts(), (std::vector<std::string>{"a", "b", "c"}));
  // A click outside closes.
  ASSERT_TRUE(win::inject_mouse(p_->hwnd, win::WM_LBUTTONDOWN, 700, 500));
  EXPECT_EQ(answer(), 0u);
  ASSERT_TRUE(win::inject_mouse(p_->hwnd, win::WM_LBUTTONUP, 700, 500));
  EXPECT_EQ(p_->modal_depth, 0);
}

// While a box is up the screen's drawing keeps off it.
TEST_F(ScreenBoxTest, ScreenDrawingKeepsOffTheBox) {
  const Picture before = picture("before.png");
  will_ask([](PWS*) {
    char none[1] = "";
    return error::errmsg(0x100000, "Over the prompt", 0, 0, none, "");
  });
  ask();
  answer();
  const int32_t x = p_->msgbox_rect[0], y = p_->msgbox_rect[1];
  ASSERT_LT(x, 440);
  ASSERT_LE(y, 250);
  ASSERT_GT(y + p_->msgbox_rect[3], 260);
  const int px = x + 14, py = 256;  // inside the box's margin, over the prompt's box
  ASSERT_GT(px, 300);
  ASSERT_LT(px, 460);
  EXPECT_EQ(picture("up.png").at(px, py), kBoxBack);
  screen_does(kShowPrompt);
  EXPECT_EQ(picture("kept.png").at(px, py), kBoxBack) << "the prompt is not drawn over the box";
  screen_does(kRedrawKey);
  // The prompt's box (its white, or its text's ink) as it was before the box.
  ASSERT_NE(before.at(px, py), kBoxBack);
  EXPECT_EQ(picture("gone.png").at(px, py), before.at(px, py)) << "the prompt's box once the box is gone";
}

// The screen's definition record: the prompts' help texts and positions,
// which a box shows and starts from.
TEST_F(ScreenBoxTest, HelpTextAndPositionFromTheScreensRecord) {
  ASSERT_NE(p_->screen_rec, nullptr);
  EXPECT_STREQ(field::fld_get(p_->screen_rec, 18, 2), "Where the lot is stored");
  EXPECT_STREQ(field::fld_get(p_->screen_rec, 19, 2), "400");
  EXPECT_STREQ(field::fld_get(p_->screen_rec, 20, 2), "300");
  struct Got {
    int32_t box[4];
  };
  std::vector<Got> got(3);
  will_ask([&](PWS* p) {
    char none[1] = "";
    p->field = 1;
    error::errmsg(0x4 | 0x100 | 0x100000, "not shown", 40, 60, none, "");
    p->field = 2;
    error::errmsg(0, "At the prompt", 0, 0, none, "");
    std::memcpy(got[1].box, p->msgbox_rect, sizeof got[1].box);
    error::errmsg(0x80, "Two columns on", 1, 2, none, "");
    std::memcpy(got[2].box, p->msgbox_rect, sizeof got[2].box);
    p->field = 0;
    screen::scrn_draw(7);
    return 0;
  });
  ask();
  answer();
  std::vector<std::string> shown = texts();
  ASSERT_EQ(shown.size(), 3u) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown[0], "The customer's number or name");
  // Row 400 and column 300 of the prompt; the box then goes above the
  // prompt's line (two lines of 20 and its height above it).
  const int h = got[1].box[3];
  EXPECT_EQ(got[1].box[0], 300);
  EXPECT_EQ(got[1].box[1], 400 - 2 * 20 - h);
  // Relative: one row of 22 and two columns of 10 added; the row is then
  // moved above the line all the same.
  EXPECT_EQ(got[2].box[0], 300 + 2 * 10);
  EXPECT_EQ(got[2].box[1], 400 - 2 * 20 - got[2].box[3]);
}

}  // namespace

namespace {

// While question buttons are up, a box's fill leaves the screen's buttons
// as they are; without them it covers them.
TEST_F(ScreenBoxTest, FillLeavesOutTheScreensButtonsWhileQuestionButtonsAreUp) {
  struct Got {
    win::COLORREF before = 0, under_box = 0;
  };
  Got got[2];
  will_ask([&](PWS* p) {
    SCREEN_BUTTON def{};
    def.x = 60;
    def.y = 80;
    def.width = 60;
    def.height = 20;
    def.caption = "Keep";
    const uint16_t id = screen::scrn_add_button(&def);
    int32_t b[4] = {0, 0, 0, 0};
    for (uint16_t i = 0; screen::scrn_button_area(i, b) && b[0] != 60; ++i) {
    }
    char none[1] = "";
    for (int i = 0; i < 2; ++i) {
      p->question_buttons[0] = i == 0 ? 0 : id;
      got[i].before = win::GetPixel(p->mem_dc, b[0] + 3, b[1] + 3);
      error::errmsg(0x100 | 0x100000, "x\r\r\r\r\rx", 40, 40, none, "");
      win::SelectClipRgn(p->mem_dc, nullptr);  // the box is kept out of the screen's drawing
      got[i].under_box = win::GetPixel(p->mem_dc, b[0] + 3, b[1] + 3);
      screen::scrn_draw(7);
    }
    p->question_buttons[0] = 0;
    screen::scrn_remove_button(id);
    screen::scrn_draw(7);
    return 0;
  });
  ask();
  answer();
  EXPECT_EQ(got[0].before, kButtonFace);
  EXPECT_EQ(got[0].under_box, kBoxBack) << "no question buttons: the box covers the button";
  EXPECT_EQ(got[1].under_box, got[1].before) << "question buttons up: the button is left out";
}

// The screen's last prompt: kept when a box goes, 0 after a question.
TEST_F(ScreenBoxTest, LastPromptKeptAndResetAfterAQuestion) {
  uint16_t last[2] = {99, 99};
  will_ask([&](PWS* p) {
    char none[1] = "";
    p->field = 2;
    error::errmsg(0x100000, "Noted", 0, 0, none, "");
    last[0] = screen::scrn_last_prompt(-1);
    screen::scrn_draw(7);
    const uint64_t r = ask_yesno(p, "Go on");
    last[1] = screen::scrn_last_prompt(-1);
    p->field = 0;
    screen::scrn_draw(7);
    return r;
  });
  ask();
  ASSERT_TRUE(waiting_for_answer());
  type({13});
  EXPECT_EQ(answer(), 1u);
  EXPECT_EQ(last[0], 2);
  EXPECT_EQ(last[1], 0);
}

// A context without a window: the box is shown in a window of its own, made
// by the program and taken down when the call ends.
TEST_F(ScreenBoxTest, BoxWithoutAWindowGetsOneOfItsOwn) {
  struct Seen {
    bool created = false, destroyed = false;
    uint16_t kind = 0;
    int32_t win_rect[4] = {0, 0, 0, 0};
    uint32_t win_style = 0xFFFFFFFF;
    int32_t design_width = -1;
    win::RECT placed{}, client{};
    int32_t box[4] = {0, 0, 0, 0};
    win::COLORREF edge = 0, rim = 0, inside = 0;
  } seen;
  PWS* old = nullptr;
  screen::scrn_get_pws(&old);
  PWS* w = screen::scrn_new_pws(nullptr);
  ASSERT_NE(w, nullptr);
  const uint16_t kind_before = w->kind;
  w->design_size[0] = 640;
  w->design_size[1] = 480;
  gui.on_command(APPCMD_CREATE_WINDOW, [&](win::HWND h, PWS* q) {
    if (q == w) {
      seen.created = true;
      seen.kind = q->kind;
      std::memcpy(seen.win_rect, q->win_rect, sizeof seen.win_rect);
      seen.win_style = q->win_style;
      seen.design_width = q->design_size[0];
    }
    return zantor::screen_proc(h, win::WM_COMMAND, APPCMD_CREATE_WINDOW, reinterpret_cast<win::LPARAM>(q));
  });
  gui.on_command(APPCMD_DESTROY_WINDOW, [&](win::HWND h, PWS* q) {
    if (q == w && q->hwnd) {
      seen.destroyed = true;
      seen.placed = testkit::rect_in_parent(q->hwnd);
      win::GetClientRect(q->hwnd, &seen.client);
      std::memcpy(seen.box, q->msgbox_rect, sizeof seen.box);
      win::SelectClipRgn(q->mem_dc, nullptr);  // read through the box's exclusion
      seen.edge = win::GetPixel(q->mem_dc, 0, 0);
      seen.rim = win::GetPixel(q->mem_dc, 1, 1);
      seen.inside = win::GetPixel(q->mem_dc, 5, q->msgbox_rect[3] / 2);
    }
    return zantor::screen_proc(h, win::WM_COMMAND, APPCMD_DESTROY_WINDOW, reinterpret_cast<win::LPARAM>(q));
  });
  screen::scrn_select_pws(w);
  char none[1] = "";
  EXPECT_EQ(error::errmsg(0x100000, "In a window of its own", 0, 0, none, ""), 0u);
  screen::scrn_select_pws(old);

  ASSERT_TRUE(seen.created);
  EXPECT_EQ(seen.kind, 0x4000);
  EXPECT_EQ(seen.design_width, 0);
  EXPECT_EQ(seen.win_style & 0x00CF0000u, 0u);
  ASSERT_TRUE(seen.destroyed);
  const int bw = seen.box[2], bh = seen.box[3];
  ASSERT_GT(bw, 0);
  EXPECT_EQ(seen.box[0], 0);
  EXPECT_EQ(seen.box[1], 0) << "the box fills its window";
  EXPECT_EQ((std::vector<int32_t>(seen.win_rect, seen.win_rect + 4)), (std::vector<int32_t>{300, 100, 300 + bw, 100 + bh}));
  EXPECT_EQ(seen.placed.left, 300);
  EXPECT_EQ(seen.placed.top, 100);
  EXPECT_EQ(seen.client.right, bw) << "no frame";
  EXPECT_EQ(seen.client.bottom, bh);
  EXPECT_EQ(seen.edge, kFrameDark);
  EXPECT_EQ(seen.rim, win::RGB(160, 160, 160));
  EXPECT_EQ(seen.inside, kBoxBack);
  // The call ended: the window and the box are gone, the context as it was.
  EXPECT_EQ(w->hwnd, nullptr);
  EXPECT_EQ(w->kind, kind_before);
  EXPECT_EQ(w->design_size[0], 640);
  EXPECT_EQ(w->design_size[1], 480);
  EXPECT_EQ(w->msgbox, nullptr);
  EXPECT_EQ(w->msgbox_rect[2], 0);
  gui.on_command(APPCMD_CREATE_WINDOW, nullptr);
  gui.on_command(APPCMD_DESTROY_WINDOW, nullptr);
  screen::scrn_free_pws(w, 0);
}

}  // namespace
