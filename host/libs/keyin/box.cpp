// The text box: measures and draws one line of message markup on the
// current screen's back buffer (PWS.mem_dc, or PWS.draw_dc when the screen
// has none) and runs the input of the answer line. Drawing into the back
// buffer invalidates the drawn area of the screen's window (PWS.hwnd), whose
// paint copies it.
//
// Drawing: text is drawn transparent on what the caller filled, in the
// style's text colour unless "{{c=...}}" says otherwise; all pieces of the
// line share one baseline, the tallest piece's ascent below the top margin.
// Fields ('~', '#', '*') are white boxes framed in the text colour; a run of
// '#' is one box whose positions take the typed digits in order, hidden
// positions show '*' for each character typed.
//
// Input (answer line only, after inp_prepare_box): the first '~', '*' or run
// of '*' of the line takes the typing; without one, the '#' positions of the
// line do (digits only, the answer being the digits typed); without any, keys
// are only read. Keys come from inp_get_key:
// - 13, 27, 28, 6, 14, 2, 3 and 4 end the input and carry no character; 33
//   ends it too on a line without a field;
// - 13 with nothing typed on a one-key line (not a yes-or-no line) is the
//   key of the screen's default question button when it has one;
// - 8 removes the last character typed;
// - a printable character accepted by INP_BOX.accepted (letters in either
//   case) is added while the field has room; in a one-key field ('*' alone, or
//   INP_ONE_CHAR) it is the answer and ends the input;
// - other codes (moves, mouse events) are ignored;
// - 0 (the screen released while the program exits) ends the input as 27.
// The field is redrawn after every key. The answer buffer then holds the text
// typed (a one-key answer: its character).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>
#include <win/gdi.h>
#include <win/window.h>
#include <keyin/box.h>
#include <screen/run.h>
#include <keyin/keyin.h>
#include <zan/keys.h>
#include "keyin_exports.h"
#include "blocking.h"
#include "markup.h"
#include "screen_exports.h"

namespace keyin {
namespace {

using markup::Kind;
using markup::Placed;

// The most recent kKeepLines drawn lines; log_first numbers the oldest kept.
constexpr size_t kKeepLines = 1000;
std::mutex log_mutex;
std::deque<DrawnLine> log_lines;
uint64_t log_first = 0;

int scale_of(int16_t s) { return s > 0 ? s : 100; }

uint32_t text_colour(const uint32_t* style) { return style ? style[1] : win::RGB(0, 0, 0); }

// A memory DC for measuring, deleted with the scope.
class MeasureDc {
 public:
  MeasureDc() : dc_(win::CreateCompatibleDC(nullptr)) {}
  ~MeasureDc() { win::DeleteDC(dc_); }
  MeasureDc(const MeasureDc&) = delete;
  MeasureDc& operator=(const MeasureDc&) = delete;
  win::HDC get() const { return dc_; }

 private:
  win::HDC dc_;
};

bool ends_input(uint16_t key) {
  switch (key) {
    case zan::kEnter:
    case zan::kEsc:
    case zan::kEventStay:
    case zan::kEventQuit:
    case zan::kEventCommand:
    case zan::kEventForward:
    case zan::kEventBackward:
    case zan::kEventTab: return true;
    default: return false;
  }
}

bool printable(uint16_t key) { return (key >= 32 && key < 127) || (key >= 128 && key < 255); }

bool accepted(const char* list, char c) {
  if (!list || !*list) return true;
  const int u = std::toupper(static_cast<unsigned char>(c));
  for (const char* q = list; *q; ++q)
    if (std::toupper(static_cast<unsigned char>(*q)) == u) return true;
  return false;
}

// The line being drawn, placed.
struct Layout {
  markup::Line line;
  std::vector<Placed> placed;
  int ox = 0, oy = 0, baseline = 0;

  int top(const Placed& p) const { return baseline - p.ascent + p.dy; }
  win::RECT field_rect(const Placed& p) const {
    const int t = top(p) - 1;
    return {ox + p.x, t, ox + p.x + p.width, t + p.height + 2};
  }
};

// The box's line parsed and placed (measured with `dc`, or a memory DC).
Layout layout_of(const INP_BOX& box, win::HDC dc, int sx, int sy) {
  markup::Defaults d;
  d.size = markup::font_size(box.font);
  d.colour = text_colour(box.style);
  Layout l;
  l.line = markup::parse_line(box.text, d);
  {
    MeasureDc measure;
    const int field_px = box.field_width > 0 ? box.field_width : kInpFieldWidth * sx / 100;
    l.placed = markup::layout(l.line, dc ? dc : measure.get(), sx, sy, field_px);
  }
  l.ox = box.x + box.margin[2];
  l.oy = box.y + box.margin[0];
  int ascent = 0;
  for (const Placed& p : l.placed) ascent = std::max(ascent, p.ascent - std::min(0, p.dy));
  l.baseline = l.oy + ascent;
  return l;
}

// Where the typing goes.
enum class Target { None, Field, OneKey, Hidden, Mask };

struct Input {
  Target target = Target::None;
  size_t piece = 0;    // index into placed (Field, OneKey, Hidden)
  size_t capacity = 0;
};

Input find_input(const Layout& l, const INP_BOX& box) {
  Input in;
  const size_t answer_max = box.answer_max ? box.answer_max : kInpAnswerMax;
  for (size_t i = 0; i < l.placed.size(); ++i) {
    const Kind k = l.placed[i].piece->kind;
    if (k == Kind::Field || k == Kind::OneKey || k == Kind::Hidden) {
      in.piece = i;
      in.target = k == Kind::Field ? Target::Field : k == Kind::OneKey ? Target::OneKey : Target::Hidden;
      in.capacity = k == Kind::Field ? answer_max
                    : k == Kind::OneKey ? 1
                                        : static_cast<size_t>(l.placed[i].piece->count);
      in.capacity = std::min(in.capacity, answer_max);
      return in;
    }
  }
  for (const Placed& p : l.placed) {
    if (p.piece->kind == Kind::Mask) {
      in.target = Target::Mask;
      in.capacity += static_cast<size_t>(p.piece->count);
    }
  }
  in.capacity = std::min(in.capacity, answer_max);
  return in;
}

// The font a placed piece was measured with.
win::HFONT font_of(const Placed& p) {
  win::LOGFONTA lf{};
  lf.lfHeight = p.height;
  lf.lfWeight = p.piece->bold ? win::FW_BOLD : win::FW_NORMAL;
  lf.lfUnderline = p.piece->hot ? 1 : 0;
  std::strncpy(lf.lfFaceName, p.piece->face.c_str(), win::LF_FACESIZE - 1);
  return win::CreateFontIndirectA(&lf);
}

void draw_text(win::HDC dc, const Layout& l, const Placed& p) {
  win::HFONT font = font_of(p);
  win::HGDIOBJ old = win::SelectObject(dc, font);
  win::SetTextColor(dc, p.piece->colour);
  win::SetBkMode(dc, win::TRANSPARENT);
  win::TextOutA(dc, l.ox + p.x, l.top(p), p.piece->text.data(), static_cast<int>(p.piece->text.size()));
  win::SelectObject(dc, old);
  win::DeleteObject(font);
}

// A field box with `shown` inside it, clipped to the box.
void draw_field(win::HDC dc, const Layout& l, const Placed& p, const std::string& shown, int cell) {
  const win::RECT r = l.field_rect(p);
  win::HBRUSH white = win::CreateSolidBrush(win::RGB(255, 255, 255));
  win::FillRect(dc, &r, white);
  win::DeleteObject(white);
  win::HBRUSH frame = win::CreateSolidBrush(p.piece->colour);
  win::FrameRect(dc, &r, frame);
  win::DeleteObject(frame);
  if (shown.empty()) return;
  win::HFONT font = font_of(p);
  win::HGDIOBJ old = win::SelectObject(dc, font);
  win::SetTextColor(dc, p.piece->colour);
  win::SetBkMode(dc, win::TRANSPARENT);
  const win::RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  if (cell > 0) {
    // One character per position.
    for (size_t i = 0; i < shown.size(); ++i)
      win::ExtTextOutA(dc, r.left + 1 + static_cast<int>(i) * cell, l.top(p), win::ETO_CLIPPED, &inner,
                       &shown[i], 1, nullptr);
  } else {
    // Free text: its end stays in sight.
    win::SIZE sz{};
    win::GetTextExtentPoint32A(dc, shown.data(), static_cast<int>(shown.size()), &sz);
    const int room = r.right - r.left - 4;
    const int x = sz.cx > room ? r.right - 2 - sz.cx : r.left + 2;
    win::ExtTextOutA(dc, x, l.top(p), win::ETO_CLIPPED, &inner, shown.data(),
                     static_cast<win::UINT>(shown.size()), nullptr);
  }
  win::SelectObject(dc, old);
  win::DeleteObject(font);
}

void draw_bitmap_frame(win::HDC dc, const Layout& l, const Placed& p) {
  const int t = l.baseline - p.height + p.dy;
  const win::RECT r{l.ox + p.x, t, l.ox + p.x + p.width, t + p.height};
  win::HBRUSH frame = win::CreateSolidBrush(p.piece->colour);
  win::FrameRect(dc, &r, frame);
  win::DeleteObject(frame);
}

// Draws the fields with what is typed (the whole text in `typed` goes to the
// input target; other fields stay empty).
void draw_fields(win::HDC dc, const Layout& l, const Input& in, const std::string& typed) {
  size_t mask_used = 0;
  for (size_t i = 0; i < l.placed.size(); ++i) {
    const Placed& p = l.placed[i];
    const Kind k = p.piece->kind;
    if (k == Kind::Text || k == Kind::Bitmap) continue;
    std::string shown;
    if (in.target == Target::Mask && k == Kind::Mask) {
      const size_t take = std::min(static_cast<size_t>(p.piece->count), typed.size() - std::min(typed.size(), mask_used));
      shown = typed.substr(std::min(typed.size(), mask_used), take);
      mask_used += static_cast<size_t>(p.piece->count);
    } else if (in.target != Target::Mask && in.target != Target::None && i == in.piece) {
      shown = k == Kind::Hidden ? std::string(typed.size(), '*') : typed;
    }
    draw_field(dc, l, p, shown, k == Kind::Field ? 0 : p.cell);
  }
}

void draw_line(win::HDC dc, const Layout& l) {
  for (const Placed& p : l.placed) {
    if (p.piece->kind == Kind::Text) draw_text(dc, l, p);
    if (p.piece->kind == Kind::Bitmap) draw_bitmap_frame(dc, l, p);
  }
}

// Where the screen's drawing goes: the back buffer when there is one.
win::HDC target(const PWS* pws) {
  if (!pws) return nullptr;
  return pws->mem_dc ? pws->mem_dc : pws->draw_dc;
}

// Everything the line draws.
win::RECT drawn_area(const Layout& l) {
  win::RECT a{0, 0, 0, 0};
  bool any = false;
  for (const Placed& p : l.placed) {
    win::RECT r;
    const Kind k = p.piece->kind;
    if (k == Kind::Text) {
      r = {l.ox + p.x, l.top(p), l.ox + p.x + p.width, l.top(p) + p.height};
    } else if (k == Kind::Bitmap) {
      const int t = l.baseline - p.height + p.dy;
      r = {l.ox + p.x, t, l.ox + p.x + p.width, t + p.height};
    } else {
      r = l.field_rect(p);
    }
    if (!any) {
      a = r;
      any = true;
    } else {
      a = {std::min(a.left, r.left), std::min(a.top, r.top), std::max(a.right, r.right),
           std::max(a.bottom, r.bottom)};
    }
  }
  return a;
}

// Drawing into the back buffer shows once the window copies it.
void invalidate(const PWS* pws, win::HDC dc, const win::RECT& area) {
  if (pws && pws->hwnd && pws->mem_dc && dc == pws->mem_dc) win::InvalidateRect(pws->hwnd, &area, win::FALSE);
}

DrawnLine describe(const INP_BOX& box, const Layout& l) {
  DrawnLine d;
  d.text = box.text ? box.text : "";
  d.x = box.x;
  d.y = box.y;
  d.width = box.width;
  d.height = box.height;
  d.font = box.font;
  d.options = box.options;
  d.answer_line = box.prepared != 0;
  d.passed = l.line.passed;
  for (const Placed& p : l.placed) {
    DrawnRun r;
    r.kind = p.piece->kind;
    r.text = p.piece->text;
    r.x = l.ox + p.x;
    r.width = p.width;
    if (r.kind == Kind::Text || r.kind == Kind::Bitmap) {
      r.y = r.kind == Kind::Bitmap ? l.baseline - p.height + p.dy : l.top(p);
      r.height = p.height;
    } else {
      const win::RECT fr = l.field_rect(p);
      r.y = fr.top;
      r.height = fr.bottom - fr.top;
    }
    r.colour = p.piece->colour;
    r.face = p.piece->face;
    r.size = p.height;
    r.bold = p.piece->bold;
    r.hot = p.piece->hot;
    d.runs.push_back(std::move(r));
  }
  return d;
}

// Keeps a drawn line in the log; its entry number.
uint64_t keep_in_log(DrawnLine line) {
  std::lock_guard<std::mutex> lock(log_mutex);
  if (log_lines.size() == kKeepLines) {
    log_lines.pop_front();
    ++log_first;
  }
  log_lines.push_back(std::move(line));
  return log_first + log_lines.size() - 1;
}

// Shown lines of the screens' prompts that are markup come here.
__attribute__((constructor)) void hand_in_markup_lines() { screen::set_markup_painter(&draw_markup_line); }

}  // namespace

void draw_markup_line(PWS* pws, win::HDC dc, const win::RECT& row, const char* line) {
  if (!dc || !line) return;
  INP_BOX box{};
  box.x = row.left;
  box.y = row.top;
  box.width = row.right - row.left;
  box.height = row.bottom - row.top;
  box.text = line;
  Layout l = layout_of(box, dc, pws ? scale_of(pws->scale_x) : 100, pws ? scale_of(pws->scale_y) : 100);
  // Everything the line draws, centred in the row (its top kept in the row
  // when it is taller).
  const win::RECT area = drawn_area(l);
  if (area.bottom > area.top) {
    const int shift = std::max(0, (box.height - (area.bottom - area.top)) / 2) - (area.top - row.top);
    l.oy += shift;
    l.baseline += shift;
  }
  draw_line(dc, l);
  draw_fields(dc, l, Input{}, "");
  keep_in_log(describe(box, l));
}

std::vector<DrawnLine> drawn_lines() {
  std::lock_guard<std::mutex> lock(log_mutex);
  return {log_lines.begin(), log_lines.end()};
}

bool hot_spot_at(const INP_BOX& box, int32_t x, int32_t y, std::string* data) {
  PWS* pws = current();
  const Layout l = layout_of(box, nullptr, pws ? scale_of(pws->scale_x) : 100, pws ? scale_of(pws->scale_y) : 100);
  for (const Placed& p : l.placed) {
    if (!p.piece->hot) continue;
    const int left = l.ox + p.x, top = l.top(p);
    if (x >= left && x < left + p.width && y >= top && y < top + p.height) {
      if (data) *data = p.piece->hot_data;
      return true;
    }
  }
  return false;
}

void clear_drawn_lines() {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_first += log_lines.size();
  log_lines.clear();
}

int32_t inp_text_width(const char* line, uint16_t font, const uint32_t* style) {
  markup::Defaults d;
  d.size = markup::font_size(font);
  d.colour = text_colour(style);
  const markup::Line parsed = markup::parse_line(line, d);
  MeasureDc dc;
  return markup::extent(markup::layout(parsed, dc.get(), 100, 100, 0));
}

void inp_prepare_box(INP_BOX* box) {
  if (!box) return;
  box->prepared = 1;
  box->end_key = 0;
  box->end_char = 0;
}

uint16_t inp_edit_box(INP_BOX* box) {
  if (!box) return 0;
  PWS* pws = current();
  const int sx = pws ? scale_of(pws->scale_x) : 100;
  const int sy = pws ? scale_of(pws->scale_y) : 100;
  win::HDC dc = target(pws);
  const Layout l = layout_of(*box, dc, sx, sy);

  const bool answer_line = box->prepared != 0;
  const Input in = answer_line ? find_input(l, *box) : Input{};
  const size_t answer_max = box->answer_max ? box->answer_max : kInpAnswerMax;
  std::string typed;
  // The kept answer ends at the buffer's size even without a NUL.
  if (answer_line && box->answer && (box->options & INP_KEEP_ANSWER))
    typed.assign(box->answer, std::min(strnlen(box->answer, answer_max), in.capacity));

  const win::RECT area = drawn_area(l);
  if (dc) {
    draw_line(dc, l);
    draw_fields(dc, l, in, typed);
    invalidate(pws, dc, area);
  }
  const uint64_t entry = keep_in_log(describe(*box, l));
  if (!answer_line) return 0;

  const bool one_key = in.target == Target::OneKey || (box->options & INP_ONE_CHAR);
  uint16_t end = 0;
  uint8_t end_char = 0;
  BlockingInput blocking(pws);
  for (;;) {
    uint16_t key = inp_get_key();
    // Enter with nothing typed on a one-key line takes the default question
    // button (a line with buttons has no field that could hold a default);
    // a yes-or-no line keeps Enter, its renderer knows the default.
    if (key == zan::kEnter && one_key && typed.empty() && (box->options & INP_YESNO_LINE) != INP_YESNO_LINE)
      if (const uint16_t button = screen::default_button_key(pws); printable(button)) key = button;
    if (key == 0) {
      end = zan::kEsc;
      break;
    }
    if (ends_input(key) || (key == zan::kEventBang && in.target == Target::None && !one_key)) {
      end = key;
      break;
    }
    if (key == zan::kBackspace) {
      if (!typed.empty()) typed.pop_back();
    } else if (printable(key)) {
      char c = static_cast<char>(key);
      if (in.target == Target::Mask && !std::isdigit(static_cast<unsigned char>(c))) continue;
      if (!accepted(box->accepted, c)) continue;
      if (box->options & INP_UPPER) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (one_key) {
        typed.assign(1, c);
        end = key;
        end_char = static_cast<uint8_t>(c);
        if (dc) {
          draw_fields(dc, l, in, typed);
          invalidate(pws, dc, area);
        }
        break;
      }
      if (typed.size() < in.capacity) typed += c;
    } else {
      continue;
    }
    if (dc) {
      draw_fields(dc, l, in, typed);
      invalidate(pws, dc, area);
    }
  }

  if (box->answer) {
    const size_t n = std::min(typed.size(), answer_max);
    std::memcpy(box->answer, typed.data(), n);
    box->answer[n] = 0;
  }
  box->end_key = end;
  box->end_char = end_char;
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    if (entry >= log_first && entry - log_first < log_lines.size()) {
      log_lines[entry - log_first].end_key = end;
      log_lines[entry - log_first].answer = typed;
    }
  }
  return end;
}

}  // namespace keyin
