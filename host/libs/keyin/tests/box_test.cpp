/*
 * Checks how a text-box line is measured, drawn and answered, by comparing the library's results
 * with widths measured straight from GDI, with logged runs and with pixels read back. A test
 * describes a line in an INP_BOX, queues its keys and then calls inp_edit_box on the same thread,
 * so an input has its ending key, or a release, waiting before it starts. A box takes keys after
 * inp_prepare_box; without that call it is drawn and returns 0. What was drawn is read from the
 * log behind drawn_lines, which outlives a call and is therefore emptied around each test. The
 * fixture lends its key state and event to the screen's PWS and takes them back at the end.
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include <keyin/box.h>
#include <keyin/keyin.h>
#include <screen/keys.h>
#include <testkit/env.h>
#include <win/gdi.h>
#include <win/picture.h>
#include <win/sync.h>
#include <win/window.h>
#include "keyin_exports.h"

namespace {

using keyin::DrawnRun;
using Kind = DrawnRun::Kind;

constexpr win::COLORREF kBack = win::RGB(255, 255, 225);  // what errmsg fills a line with
constexpr win::COLORREF kWhite = win::RGB(255, 255, 255);
constexpr win::COLORREF kInk = win::RGB(0, 0, 0);
// The second entry is the colour text falls back to after "{{c=}}", as the run "D" in
// AttributesAreReadIntoTheLog shows.
const uint32_t kStyle[2] = {kBack, kInk};

// Width of plain text in the given font, measured independently.
int measure(const char* text, int height = 16, bool bold = false, const char* face = "Arial") {
  // A memory DC is enough for measuring: text extents depend on the selected font, not on a
  // bitmap. The positive height passed to CreateFontA asks for a cell height, the same measure the
  // markup's sizes use.
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::HFONT f = win::CreateFontA(height, 0, 0, 0, bold ? win::FW_BOLD : win::FW_NORMAL, 0, 0, 0, 0, 0,
                                  0, 0, 0, face);
  win::HGDIOBJ old = win::SelectObject(dc, f);
  win::SIZE sz{};
  win::GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &sz);
  // The font must leave the DC before it is deleted, since GDI does not free an object that is
  // still selected.
  win::SelectObject(dc, old);
  win::DeleteObject(f);
  win::DeleteDC(dc);
  return sz.cx;
}

// Gives each test a screen that can take keys. The PWS belongs to the environment while the key
// state and event belong to the fixture, so what SetUp attaches TearDown must detach.
class BoxTest : public testkit::RuntimeTest {
 protected:
  void SetUp() override {
    pws()->key_state = &state_;
    // Auto-reset and unsignalled at first: one wait uses up one signal, and no test begins with a
    // wake already pending.
    event_ = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
    pws()->run_event[0] = event_;
    // Tests look lines up by index from 0 and count them, so entries of an earlier test would
    // shift every index.
    keyin::clear_drawn_lines();
  }
  void TearDown() override {
    // The pointers are cleared before the event is closed and before state_ goes away with the
    // fixture, so the PWS is not left pointing at either.
    pws()->run_event[0] = nullptr;
    pws()->key_state = nullptr;
    // A failed ASSERT leaves a test before its own cleanup; clearing the DC here covers that path
    // too.
    pws()->draw_dc = nullptr;
    win::CloseHandle(event_);
    keyin::clear_drawn_lines();
  }
  PWS* pws() { return env.pws(); }
  // A fatal failure in here returns from this helper alone. Callers wrap it in
  // ASSERT_NO_FATAL_FAILURE so that they stop as well, instead of waiting for an ending key that
  // was never queued.
  void type(const std::vector<uint16_t>& keys) {
    for (uint16_t k : keys) ASSERT_TRUE(screen::queue_key(pws(), k, 0));
  }
  static std::vector<uint16_t> keys_of(const char* s) {
    std::vector<uint16_t> out;
    // The cast keeps a byte above 127 from being sign-extended: 0x80 becomes 0x0080, not 0xFF80. A
    // "\r" in the string becomes 13, the Enter key.
    for (const char* p = s; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
    return out;
  }
  // Builds a box with no answer buffer or options; callers add those before inp_prepare_box. The
  // box keeps the text pointer, so the string must outlive it. Text starts at x + margin[2], here
  // 10 + 4 = 14.
  INP_BOX line(const char* text, int y = 0) {
    INP_BOX b{};
    b.x = 10;
    b.y = y;
    b.width = 380;
    b.height = 24;
    b.margin[0] = 2;
    b.margin[2] = 4;
    b.style = kStyle;
    b.text = text;
    return b;
  }

  // Zeroed for every test, because the test framework constructs a new fixture for each one.
  KEY_STATE state_{};
  win::HANDLE event_ = nullptr;
};

TEST_F(BoxTest, TextWidthCountsTextNotAttributes) {
  struct Case {
    const char* markup;
    uint16_t font;
    int want;
  };
  const int hello = measure("Hello");
  // Expected widths are sums of separately measured pieces: "[{Y}]es" is a plain "[", a bold "Y"
  // and a plain "]es". Font 0 means 16 high, and "{{s+4}}" after "{{s=20}}" gives 24. "{{r100}}ab"
  // is 100 wide whatever the letters measure, since their right edge is placed there. The commas
  // inside rgb(...) do not split the attribute list.
  const Case cases[] = {
      {"Hello", 0, hello},
      {"{{c=ired,a2,cn6,z,d170,W=ding}}Hello", 0, hello},
      {"{{c=rgb(172,172,172)}}Hel{{c=}}lo", 0, hello},
      {"{{s=24}}Hello", 0, measure("Hello", 24)},
      {"{{s=20}}He{{s+4}}llo", 0, measure("He", 20) + measure("llo", 24)},
      {"Hello", 24, measure("Hello", 24)},
      {"{Hello}", 0, measure("Hello", 16, true)},
      {"[{Y}]es", 0, measure("[") + measure("Y", 16, true) + measure("]es")},
      {"\\{x\\}\\~\\#\\\\", 0, measure("{x}~#\\")},
      {"{{30}}ab", 0, 30 + measure("ab")},
      {"{{x30}}ab", 0, 30 + measure("ab")},
      {"ab{{h10}}cd", 0, measure("ab") + 10 + measure("cd")},
      {"{{r100}}ab", 0, 100},
      {"ab{{l55}}~", 0, measure("ab") + 55},
      {"a%b|c", 0, measure("abc")},
      {"{{hot}}{DRM;appendwith=\\,,toggle,sort}", 0, measure("DRM", 16, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    EXPECT_EQ(keyin::inp_text_width(c.markup, c.font, kStyle), c.want);
  }
  EXPECT_GT(measure("Hello", 16, true), hello) << "bold must be wider for the bold cases to mean anything";
}

TEST_F(BoxTest, AttributesAreReadIntoTheLog) {
  // Attributes stay in force until changed: "M" and "L" still have the face and size set before
  // "Red". An empty value, as in "f=,s=", goes back to the default. The "c=~" at the end is an
  // attribute, so its '~' makes no field and the line has five runs.
  INP_BOX b = line("{{c=ired,f=Times New Roman,s=20}}Red{{c=_MAGENTA,v3}}M{{c=ltgray,v-3}}L"
                   "{{c=rgb(1,2,3),f=,s=}}R{{c=}}D{{a=0,cn6,c=~}}");
  EXPECT_EQ(keyin::inp_edit_box(&b), 0);  // drawn only: no input
  const auto lines = keyin::drawn_lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto& runs = lines[0].runs;
  ASSERT_EQ(runs.size(), 5u);
  struct Want {
    const char* text;
    win::COLORREF colour;
    const char* face;
    int size;
  };
  const Want want[] = {
      {"Red", win::RGB(255, 0, 0), "Times New Roman", 20},
      {"M", win::RGB(128, 0, 128), "Times New Roman", 20},
      {"L", win::RGB(211, 211, 211), "Times New Roman", 20},
      {"R", win::RGB(1, 2, 3), "Arial", 16},
      {"D", kInk, "Arial", 16},
  };
  // Indexing want by the run number is in bounds because the ASSERT above fixed the count at five,
  // the length of want.
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(want[i].text);
    EXPECT_EQ(runs[i].text, want[i].text);
    EXPECT_EQ(runs[i].colour, want[i].colour);
    EXPECT_EQ(runs[i].face, want[i].face);
    EXPECT_EQ(runs[i].size, want[i].size);
  }
  EXPECT_EQ(runs[1].y, runs[0].y + 3) << "v3 moves down";
  EXPECT_EQ(runs[2].y, runs[0].y) << "v-3 moves back";
  EXPECT_EQ(runs[1].x, runs[0].x + runs[0].width);
  // Attributes the line does not act on are kept whole and in their order.
  EXPECT_EQ(lines[0].passed, (std::vector<std::string>{"a=0", "cn6", "c=~"}));
}

TEST_F(BoxTest, ScaleTurnsDesignUnitsIntoPixels) {
  // The two scales differ so that a mix-up of the axes shows. Across, 40 units become 60 pixels
  // and the 60-unit field becomes 90; down, the default 16-high font becomes 32.
  pws()->scale_x = 150;
  pws()->scale_y = 200;
  INP_BOX b = line("{{x40}}A{{l60}}~");
  keyin::inp_edit_box(&b);
  const auto runs = keyin::drawn_lines().at(0).runs;
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].x, b.x + b.margin[2] + 60);
  EXPECT_EQ(runs[0].size, 32);
  EXPECT_EQ(runs[1].kind, Kind::Field);
  EXPECT_EQ(runs[1].width, 90);
}

// One input from queued keys to result. end_key is the code as typed, both returned and stored in
// the box; end_char is the answering character of a one-key line and 0 in the other cases.
struct InputCase {
  const char* name;
  const char* text;
  uint32_t options;
  const char* accepted;
  std::vector<uint16_t> keys;
  uint16_t end_key;
  uint8_t end_char;
  const char* answer;
};

TEST_F(BoxTest, AnswerLineTakesKeysUntilAnEndingKey) {
  // In the first case 8 removes the "b", leaving "ac". The accepted list ignores case: "YN" lets
  // 'y' through, and it stays lower case unless INP_UPPER is set. With INP_YESNO_LINE the key 'y'
  // is returned as typed while end_char and the answer are 'Y'. The date mask drops the 'a' and
  // leaves its slashes out of the answer, giving "12312024"; four hidden positions cut "secret" to
  // "secr".
  const InputCase cases[] = {
      {"typed and corrected", "Name: ~", 0, "", {'a', 'b', 8, 'c', 13}, 13, 0, "ac"},
      {"accepted filter", "Answer ~", 0, "YN", {'x', 'y', 'n', 'Q', 13}, 13, 0, "yn"},
      {"upper-cased", "Answer ~", INP_UPPER, "YN", {'x', 'y', 'n', 13}, 13, 0, "YN"},
      {"digits only", "Qty ~", 0, "0123456789", {'1', '-', '2', 13}, 13, 0, "12"},
      {"one key answers", "Continue? *", INP_YESNO_LINE, "", {'y'}, 'y', 'Y', "Y"},
      {"one key, Enter", "Continue? *", INP_YESNO_LINE, "", {13}, 13, 0, ""},
      {"one key filtered", "[{F}]ile [{P}]rint [{Q}]uit: *", 0, "FPQ", {'x', 'p'}, 'p', 'p', "p"},
      {"mask takes digits", "Date: ##/##/####", 0, "", keys_of("12a312024\r"), 13, 0, "12312024"},
      {"mask is full", "Day ##", 0, "", keys_of("123\r"), 13, 0, "12"},
      {"hidden positions", "Password ****", 0, "", keys_of("secret\r"), 13, 0, "secr"},
      {"escape", "Name: ~", 0, "", {'a', 'b', 27}, 27, 0, "ab"},
      {"quit key 6", "Name: ~", 0, "", {'a', 6}, 6, 0, "a"},
      {"key 28", "Name: ~", 0, "", {28}, 28, 0, ""},
      {"key 14", "Name: ~", 0, "", {'z', 14}, 14, 0, "z"},
      {"keys 2 3 4", "Name: ~", 0, "", {2}, 2, 0, ""},
      {"mouse and moves ignored", "Name: ~", 0, "", {'a', 501, 302, 510, 13}, 13, 0, "a"},
      {"'!' typed in a field", "Name: ~", 0, "", {'!', 13}, 13, 0, "!"},
      {"'!' ends a line without a field", "Note", 0, "", {'x', 33}, 33, 0, ""},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Keys left over from a failed case would otherwise be taken by the next one.
    keyin::inp_flush();
    ASSERT_NO_FATAL_FAILURE(type(c.keys));
    // Text already in the buffer must not survive, as INP_KEEP_ANSWER is not set; the cases that
    // expect "" depend on this.
    char answer[200] = "left over";
    INP_BOX b = line(c.text);
    b.options = c.options;
    b.accepted = c.accepted;
    b.answer = answer;
    keyin::inp_prepare_box(&b);
    EXPECT_EQ(keyin::inp_edit_box(&b), c.end_key);
    EXPECT_EQ(b.end_key, c.end_key);
    EXPECT_EQ(b.end_char, c.end_char);
    EXPECT_STREQ(answer, c.answer);
    EXPECT_EQ(keyin::inp_key_waiting(), 0) << "every key was taken";
  }
}

TEST_F(BoxTest, KeptAnswerIsEditedAndTheBufferLimitHolds) {
  char answer[8] = "old";
  INP_BOX b = line("Name: ~");
  b.answer = answer;
  // The limit counts characters without the closing NUL. From "old", 8 leaves "ol", then X, Y and
  // Z fill five places and W is refused.
  b.answer_max = 5;
  b.options = INP_KEEP_ANSWER;
  keyin::inp_prepare_box(&b);
  ASSERT_NO_FATAL_FAILURE(type({8, 'X', 'Y', 'Z', 'W', 13}));
  EXPECT_EQ(keyin::inp_edit_box(&b), 13);
  EXPECT_STREQ(answer, "olXYZ");
}

TEST_F(BoxTest, KeptAnswerWithoutAnEndStopsAtTheBufferSize) {
  // Five characters and their NUL's place, all taken by text.
  auto answer = std::make_unique<char[]>(6);
  // All six bytes are filled, so the kept text has no NUL and its length must come from
  // answer_max. Five characters are taken, 8 removes the fifth and 'Z' replaces it; the end then
  // falls in the sixth byte.
  std::memset(answer.get(), 'k', 6);
  INP_BOX b = line("Name: ~");
  b.answer = answer.get();
  b.answer_max = 5;
  b.options = INP_KEEP_ANSWER;
  keyin::inp_prepare_box(&b);
  ASSERT_NO_FATAL_FAILURE(type({8, 'Z', 13}));
  EXPECT_EQ(keyin::inp_edit_box(&b), 13);
  EXPECT_STREQ(answer.get(), "kkkkZ");
}

// Text from outside the program: sizes, colours and shifts far out of range
// are clamped, never overflowing (a float or int conversion out of range).
struct HostileCase {
  const char* name;
  const char* text;
  // Used for both axes, in percent: 30000 is 300 times.
  int16_t scale;
  Kind kind;
  int width;               // -1: not checked
  int height;              // -1: not checked
  win::COLORREF colour;    // CLR_INVALID: not checked
};

TEST_F(BoxTest, OutOfRangeNumbersInMarkupAreClamped) {
  // CLR_INVALID has its high byte set, so it can never equal a colour made by RGB.
  const win::COLORREF any = win::CLR_INVALID;
  // Bitmap sides stop at 2000 units before scaling: 2000 * 300 = 600000. NaN and minus infinity
  // give 0. A fraction such as .5 counts as inches of 96 units, so 48, while d5 is five units,
  // 1500 at 300 times. Colour parts are held to 0..255: 4294967296 would be 0 if cut to 32 bits,
  // but must give 255. An rgb with a part missing leaves the colour as it was.
  const HostileCase cases[] = {
      {"huge bitmap", "{{b=x,w1e300,d=1e300}}", 100, Kind::Bitmap, 2000, 2000, any},
      {"infinite bitmap", "{{b=x,winf,d-inf}}", 100, Kind::Bitmap, 2000, 0, any},
      {"bitmap of NaN", "{{b=x,wnan,d=-nan}}", 100, Kind::Bitmap, 0, 0, any},
      {"inches", "{{b=x,w.5,d0.25}}", 100, Kind::Bitmap, 48, 24, any},
      {"huge rgb", "{{c=rgb(99999999999999999999,-99999999999999999999,300)}}A", 100, Kind::Text, -1, -1,
       win::RGB(255, 0, 255)},
      {"rgb past int", "{{c=rgb( 4294967296 , 2147483648,-2147483649)}}A", 100, Kind::Text, -1, -1,
       win::RGB(255, 255, 0)},
      {"rgb missing a part", "{{c=rgb(1,2)}}A", 100, Kind::Text, -1, -1, kInk},
      {"wide field at a large scale", "{{l100000}}~", 30000, Kind::Field, 30000000, -1, any},
      {"wide bitmap at a large scale", "{{b=x,w1e9,d5}}", 30000, Kind::Bitmap, 600000, 1500, any},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expects to find its own line alone in the log.
    keyin::clear_drawn_lines();
    pws()->scale_x = pws()->scale_y = c.scale;
    INP_BOX b = line(c.text);
    keyin::inp_edit_box(&b);
    const auto lines = keyin::drawn_lines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].runs.size(), 1u);
    const DrawnRun& r = lines[0].runs[0];
    EXPECT_EQ(r.kind, c.kind);
    if (c.width >= 0) {
      EXPECT_EQ(r.width, c.width);
    }
    if (c.height >= 0) {
      EXPECT_EQ(r.height, c.height);
    }
    if (c.colour != any) {
      EXPECT_EQ(r.colour, c.colour);
    }
  }
}

// Unclamped, 200 shifts of 100000 units at 300 times add up to 6,000,000,000 pixels, well past the
// largest int of 2,147,483,647. Positions may therefore stop growing but must never turn back,
// which is why the comparisons below allow equal neighbours.
TEST_F(BoxTest, ManyShiftsOnOneLineStayInRange) {
  pws()->scale_x = pws()->scale_y = 30000;
  std::string right, down;
  for (int i = 0; i < 200; ++i) {
    right += "{{h100000}}x";
    down += "{{v100000}}x";
  }
  // Two absolute placements end the line, as runs 200 and 201. They count from the text origin, so
  // the huge shifts before them must not affect where they land.
  right += "{{r100000}}y{{100000}}z";
  INP_BOX r = line(right.c_str());
  INP_BOX d = line(down.c_str());
  keyin::inp_edit_box(&r);
  keyin::inp_edit_box(&d);
  const auto lines = keyin::drawn_lines();
  ASSERT_EQ(lines.size(), 2u);
  const auto& across = lines[0].runs;
  ASSERT_EQ(across.size(), 202u);
  // Stops before run 200, which is placed back to the left of the shifted ones.
  for (size_t i = 1; i < 200; ++i) ASSERT_GE(across[i].x, across[i - 1].x) << i;
  EXPECT_GT(across[0].x, r.x);
  const int origin = r.x + r.margin[2];
  EXPECT_EQ(across[200].x + across[200].width, origin + 30000000) << "{{r100000}} at 300 times";
  EXPECT_EQ(across[201].x, origin + 30000000) << "{{100000}} at 300 times";
  const auto& below = lines[1].runs;
  ASSERT_EQ(below.size(), 200u);
  for (size_t i = 1; i < below.size(); ++i) ASSERT_GE(below[i].y, below[i - 1].y) << i;
  EXPECT_GT(below.back().y, below.front().y);
  // At the plain scale the line is as long as its shifts and letters.
  pws()->scale_x = pws()->scale_y = 100;
  // The absolute placements are cut off, since they would set the extent themselves. The remaining
  // sum, a little over 20,000,000, fits an int.
  const std::string plain(right, 0, right.find("{{r"));
  EXPECT_EQ(keyin::inp_text_width(plain.c_str(), 0, kStyle), 200 * (100000 + measure("x")));
}

// Without inp_prepare_box the call draws the line and returns 0, leaving both queued keys and the
// answer untouched.
TEST_F(BoxTest, LineNotPreparedTakesNoKeys) {
  ASSERT_NO_FATAL_FAILURE(type({'a', 13}));
  char answer[20] = "";
  INP_BOX b = line("Name: ~");
  b.answer = answer;
  EXPECT_EQ(keyin::inp_edit_box(&b), 0);
  EXPECT_EQ(screen::queued_keys(pws()), 2);
  EXPECT_STREQ(answer, "");
}

TEST_F(BoxTest, ReleaseWhileExitingEndsTheInputAsEscape) {
  // Both steps are needed: the release wakes the input, but unless the program is exiting the
  // input would go on waiting, and no key is queued here to end it.
  env.gbl()->exit_state = 1;
  // The release is a mark kept for the screen's next wait, so it works although it is given before
  // the input starts.
  screen::release_input(pws());
  char answer[20] = "";
  INP_BOX b = line("Name: ~");
  b.answer = answer;
  keyin::inp_prepare_box(&b);
  EXPECT_EQ(keyin::inp_edit_box(&b), 27);
  env.gbl()->exit_state = 0;
}

// Adds no painting of its own, so ink found on a test window comes from the test's drawing.
win::LRESULT white_proc(win::HWND h, win::UINT m, win::WPARAM w, win::LPARAM l) {
  return win::DefWindowProcA(h, m, w, l);
}

// The ink (neither the line background nor the field's white) in a band of
// rows of the window's surface: its left-most and right-most x, -1 when none.
std::pair<int, int> ink_span(win::HDC w, int x0, int x1, int y0, int y1) {
  // The x1 and y1 bounds are exclusive, while the returned pair is inclusive. A first value of -1
  // means no ink, which callers test to show both that something was drawn and that nothing was.
  int lo = -1, hi = -1;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      // The band must lie within the surface: GetPixel gives CLR_INVALID outside it, which would
      // count as ink.
      const win::COLORREF c = win::GetPixel(w, x, y);
      if (c == kBack || c == kWhite) continue;
      if (lo < 0 || x < lo) lo = x;
      hi = std::max(hi, x);
    }
  return {lo, hi};
}

// A screen with a back buffer: the line goes into PWS.mem_dc, never onto the
// window's own DC, and the window is invalidated where it was drawn.
TEST_F(BoxTest, DrawsIntoTheBackBufferAndInvalidatesTheDrawnArea) {
  win::WNDCLASSA wc{};
  wc.lpfnWndProc = white_proc;
  wc.lpszClassName = "KEYIN_BACK";
  win::RegisterClassA(&wc);
  win::HWND w = win::CreateWindowExA(0, "KEYIN_BACK", "Back buffer", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE,
                                     0, 0, 440, 240, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  win::HDC wdc = win::GetDC(w);
  win::HDC mem = win::CreateCompatibleDC(wdc);
  // Made from the window's DC, because a new memory DC holds a one-pixel monochrome bitmap and a
  // bitmap compatible with it would have no colours.
  win::HBITMAP bmp = win::CreateCompatibleBitmap(wdc, 400, 180);
  win::HGDIOBJ old_bmp = win::SelectObject(mem, bmp);
  const win::RECT all{0, 0, 400, 180};
  win::HBRUSH back = win::CreateSolidBrush(kBack);
  win::FillRect(mem, &all, back);
  // The window gets the same background as the buffer, so that ink_span can later show that no ink
  // reached it.
  win::FillRect(wdc, &all, back);
  // Creating and showing the window leaves it waiting for a paint. Validating it here means that
  // the update area read later comes from the drawn line.
  win::ValidateRect(w, nullptr);
  pws()->hwnd = w;
  // The window's DC is offered as draw_dc on purpose: with mem_dc also set, the line must go to
  // mem_dc.
  pws()->draw_dc = wdc;
  pws()->mem_dc = mem;

  char answer[20] = "";
  INP_BOX b = line("{Sample} ~", 60);
  b.answer = answer;
  keyin::inp_prepare_box(&b);
  ASSERT_NO_FATAL_FAILURE(type(keys_of("ab\r")));
  EXPECT_EQ(keyin::inp_edit_box(&b), 13);
  const auto runs = keyin::drawn_lines().at(0).runs;
  // The bold "Sample", the space after it and the field.
  ASSERT_EQ(runs.size(), 3u);
  ASSERT_EQ(runs[2].kind, Kind::Field);
  const DrawnRun& text = runs[0];
  EXPECT_GE(ink_span(mem, text.x, text.x + text.width, text.y, text.y + text.height).first, 0);
  EXPECT_EQ(win::GetPixel(mem, runs[2].x, runs[2].y + runs[2].height / 2), kInk) << "the field's frame";
  EXPECT_EQ(ink_span(wdc, 0, 400, 0, 180).first, -1) << "nothing on the window itself";
  win::RECT upd{};
  ASSERT_TRUE(win::GetUpdateRect(w, &upd, win::FALSE));
  // GetUpdateRect returns one rectangle around the whole update area, so each run is checked for
  // lying inside it, not for matching it.
  for (const DrawnRun& r : runs) {
    EXPECT_LE(upd.left, r.x);
    EXPECT_LE(upd.top, r.y);
    EXPECT_GE(upd.right, r.x + r.width);
    EXPECT_GE(upd.bottom, r.y + r.height);
  }

  // The screen lets go of the window and DCs before they are destroyed below.
  pws()->hwnd = nullptr;
  pws()->mem_dc = nullptr;
  pws()->draw_dc = nullptr;
  win::SelectObject(mem, old_bmp);
  win::DeleteObject(bmp);
  win::DeleteObject(back);
  win::DeleteDC(mem);
  win::ReleaseDC(w, wdc);
  win::DestroyWindow(w);
}

TEST_F(BoxTest, AMarkupLineIsDrawnInTheFontItNamesCentredInItsRow) {
  win::HDC dc = win::CreateCompatibleDC(nullptr);
  win::HBITMAP bmp = win::CreateBitmap(400, 60, 1, 32, nullptr);
  win::HGDIOBJ old_bmp = win::SelectObject(dc, bmp);
  const win::RECT all{0, 0, 400, 60};
  win::HBRUSH back = win::CreateSolidBrush(kBack);
  win::FillRect(dc, &all, back);
  pws()->scale_x = pws()->scale_y = 100;
  // The row is 30 high and the font 20, so 5 pixels stay free above and below: the cell covers
  // rows 15 to 34. No box margin applies here; text starts at the row's left edge.
  const win::RECT row{10, 10, 390, 40};
  const char* text = "0123,AaBbIiLl";
  keyin::draw_markup_line(pws(), dc, row, "{{s=20,f=Courier New}}0123,AaBbIiLl");

  const auto lines = keyin::drawn_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "{{s=20,f=Courier New}}0123,AaBbIiLl");
  EXPECT_FALSE(lines[0].answer_line);
  ASSERT_EQ(lines[0].runs.size(), 1u);
  const DrawnRun& r = lines[0].runs[0];
  EXPECT_EQ(r.kind, Kind::Text);
  EXPECT_EQ(r.text, text);
  EXPECT_EQ(r.face, "Courier New");
  EXPECT_EQ(r.size, 20);
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.y, 10 + (30 - 20) / 2) << "centred in the row";
  // Its ink: in the row, as wide as the text in that face and size.
  const int wide = measure(text, 20, false, "Courier New");
  ASSERT_GT(std::abs(wide - measure(text, 20)), 5) << "the faces must differ in width for this to mean anything";
  const auto span = ink_span(dc, 0, 400, 0, 60);
  EXPECT_GE(span.first, 10);
  EXPECT_LE(span.second, 10 + wide);
  // Allows a few pixels for the blank space a glyph keeps at its right side, while still failing
  // if a narrower face was used.
  EXPECT_GT(span.second, 10 + wide - 4) << "the last digit's ink ends near the measured width";
  EXPECT_EQ(ink_span(dc, 0, 400, 0, 15).first, -1) << "nothing above the centred cell";
  EXPECT_EQ(ink_span(dc, 0, 400, 35, 60).first, -1) << "nothing below it";

  win::SelectObject(dc, old_bmp);
  win::DeleteObject(bmp);
  win::DeleteObject(back);
  win::DeleteDC(dc);
}

TEST_F(BoxTest, DrawsBoldTextAndAFieldOnAWindow) {
  win::WNDCLASSA wc{};
  wc.lpfnWndProc = white_proc;
  wc.lpszClassName = "KEYIN_BOX";
  // A class brush may be a system colour number plus one; the added one keeps colour 0 from
  // looking like no brush.
  wc.hbrBackground = reinterpret_cast<win::HBRUSH>(static_cast<uintptr_t>(win::COLOR_WINDOW + 1));
  win::RegisterClassA(&wc);
  win::HWND w = win::CreateWindowExA(0, "KEYIN_BOX", "Text box", win::WS_OVERLAPPEDWINDOW | win::WS_VISIBLE,
                                     0, 0, 440, 240, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  win::HDC wdc = win::GetDC(w);
  win::HDC mem = win::CreateCompatibleDC(wdc);
  win::HBITMAP bmp = win::CreateCompatibleBitmap(wdc, 400, 180);
  win::HGDIOBJ old_bmp = win::SelectObject(mem, bmp);
  const win::RECT all{0, 0, 400, 180};
  win::HBRUSH back = win::CreateSolidBrush(kBack);
  win::FillRect(mem, &all, back);
  // The lines are drawn into this bitmap and copied to the window in one step later, so the pixel
  // checks read the window's copy.
  pws()->draw_dc = mem;

  // The rows are 24 high and do not overlap, so the bands 10 to 34 and 40 to 64 scanned below each
  // hold one line's ink.
  INP_BOX normal = line("Sample text", 10);
  INP_BOX bold = line("{Sample text}", 40);
  INP_BOX pic = line("{{b=magnify(2),w.25,d.25}} Find", 70);
  char answer[40] = "";
  INP_BOX ask = line("Name: {{l120}}~{{c=blue,h6}}(max 20)", 110);
  ask.answer = answer;
  // These three are not prepared, so they return at once and leave the queue alone; the keys are
  // typed afterwards for the fourth.
  keyin::inp_edit_box(&normal);
  keyin::inp_edit_box(&bold);
  keyin::inp_edit_box(&pic);
  keyin::inp_prepare_box(&ask);
  ASSERT_NO_FATAL_FAILURE(type(keys_of("Smith\r")));
  EXPECT_EQ(keyin::inp_edit_box(&ask), 13);
  EXPECT_STREQ(answer, "Smith");
  ASSERT_TRUE(win::BitBlt(wdc, 0, 0, 400, 180, mem, 0, 0, win::SRCCOPY));

  testkit::TempDir tmp;
  const std::string path = tmp.file("textbox.png");
  ASSERT_TRUE(win::save_window_png(w, path.c_str()));
  // With KEYIN_PNG set, a copy of the picture is kept at that path for viewing; its outcome does
  // not affect the test.
  if (const char* keep = std::getenv("KEYIN_PNG")) win::save_window_png(w, keep);

  // Text ink where the line's text goes: from the left margin (the "S"
  // keeps a pixel or two of side bearing) to the end of its measured width.
  const int left = normal.x + normal.margin[2];
  const auto plain = ink_span(wdc, 0, 400, 10, 34);
  const auto heavy = ink_span(wdc, 0, 400, 40, 64);
  ASSERT_GE(plain.first, 0);
  EXPECT_GE(plain.first, left);
  EXPECT_LE(plain.first, left + 2);
  EXPECT_LE(plain.second, left + measure("Sample text"));
  EXPECT_GE(heavy.first, left);
  EXPECT_LE(heavy.first, left + 2);
  EXPECT_LE(heavy.second, left + measure("Sample text", 16, true));
  EXPECT_GT(heavy.second, plain.second) << "bold text reaches further";

  // The bitmap stand-in: a frame 24 units square.
  const auto lines = keyin::drawn_lines();
  ASSERT_EQ(lines.size(), 4u);
  ASSERT_EQ(lines[2].runs.at(0).kind, Kind::Bitmap);
  const DrawnRun frame = lines[2].runs[0];
  EXPECT_EQ(frame.text, "magnify(2)");
  EXPECT_EQ(frame.width, 24);
  EXPECT_EQ(frame.height, 24);
  EXPECT_EQ(win::probe_pixel(w, frame.x, frame.y + 5), kInk);
  // A frame 24 wide starting at x has its last column at x + 23. The next check finds the
  // background inside, so the frame is not filled.
  EXPECT_EQ(win::probe_pixel(w, frame.x + 23, frame.y + 5), kInk);
  EXPECT_EQ(win::probe_pixel(w, frame.x + 5, frame.y + 5), kBack);

  // The field: 120 wide right after "Name: ", framed, white inside, holding
  // the answer; the text after it follows in blue.
  const auto& runs = lines[3].runs;
  ASSERT_EQ(runs.size(), 3u);
  ASSERT_EQ(runs[1].kind, Kind::Field);
  const int fx = left + measure("Name: ");
  EXPECT_EQ(runs[1].x, fx);
  EXPECT_EQ(runs[1].width, 120);
  const int mid = runs[1].y + runs[1].height / 2;
  EXPECT_EQ(win::probe_pixel(w, fx - 1, mid), kBack);
  // The field covers columns fx to fx + 119; the neighbours on either side must still show the
  // line's background. Column fx + 100 is past the end of "Smith", so it shows the field's white.
  EXPECT_EQ(win::probe_pixel(w, fx, mid), kInk);
  EXPECT_EQ(win::probe_pixel(w, fx + 119, mid), kInk);
  EXPECT_EQ(win::probe_pixel(w, fx + 120, mid), kBack);
  EXPECT_EQ(win::probe_pixel(w, fx + 100, mid), kWhite);
  // The scan stays one pixel inside each edge, as the frame is ink as well.
  const auto typed = ink_span(wdc, fx + 1, fx + 119, runs[1].y + 1, runs[1].y + runs[1].height - 1);
  ASSERT_GE(typed.first, 0) << "the answer shows in the field";
  EXPECT_LT(typed.second, fx + 2 + measure("Smith"));
  const auto blue = ink_span(wdc, fx + 121, 400, runs[2].y, runs[2].y + runs[2].height);
  ASSERT_GE(blue.first, 0);
  bool blue_ink = false;
  // Smoothed text can have blended edge pixels, so finding one pixel of the exact colour is
  // enough. The name "blue" stands for RGB(0, 0, 128) here.
  for (int y = runs[2].y; y < runs[2].y + runs[2].height && !blue_ink; ++y)
    for (int x = blue.first; x <= blue.second && !blue_ink; ++x)
      blue_ink = win::GetPixel(wdc, x, y) == win::RGB(0, 0, 128);
  EXPECT_TRUE(blue_ink);
  EXPECT_EQ(runs[2].colour, win::RGB(0, 0, 128));
  EXPECT_EQ(lines[3].end_key, 13);
  EXPECT_EQ(lines[3].answer, "Smith");

  pws()->draw_dc = nullptr;
  win::SelectObject(mem, old_bmp);
  win::DeleteObject(bmp);
  win::DeleteObject(back);
  win::DeleteDC(mem);
  win::ReleaseDC(w, wdc);
  win::DestroyWindow(w);
}

}  // namespace
