// errmsg: the message box renderer. A text in the message markup is split
// into lines, sized, placed off the prompt being edited, drawn line by line
// through keyin's text box over the screen's back buffer, scrolled, and
// answered by a key or a typed field. The box stays up (PWS.msgbox) until the
// screen library takes it away at its next drawing.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <error/error.h>
#include <keyin/box.h>
#include <screen/run.h>
#include <nucleus/late.h>
#include <win/gdi.h>
#include <win/system.h>
#include <win/window.h>
#include <zan/keys.h>
#include "error_exports.h"
#include "error_internal.h"
#include "field_exports.h"
#include "keyin_exports.h"
#include "markup.h"
#include "nucleus_exports.h"
#include "screen_exports.h"

namespace error {
namespace {

// errmsg flags.
constexpr uint32_t kNarrowField = 0x2;
constexpr uint32_t kHelpText = 0x4;
constexpr uint32_t kPause = 0x10;
constexpr uint32_t kAlwaysBeep = 0x20;
constexpr uint32_t kRelative = 0x80;
constexpr uint32_t kDesignUnits = 0x100;
constexpr uint32_t kOption8 = 0x200;
constexpr uint32_t kQuestion = 0x800;
constexpr uint32_t kButtons = 0x1000;
constexpr uint32_t kNote = 0x4000;
constexpr uint32_t kRedraw = 0x8000;
constexpr uint32_t kQuiet = 0x10000;
constexpr uint32_t kTextWidth = 0x80000;
constexpr uint32_t kAbsolute = 0x100000;
constexpr uint32_t kShowAlways = 0x200000;
constexpr uint32_t kDelay = 0x1000000;
constexpr uint32_t kTyped = 0x2000000;
constexpr uint32_t kOneKey = 0x4000000;
constexpr uint32_t kYes = 0x8000000;
constexpr uint32_t kNo = 0x10000000;
constexpr uint32_t kKeepState = 0x20000000;
constexpr uint32_t kThirdButton = 0x40000000 | 0x80000000;
constexpr uint32_t kAsks = kTyped | kYes | kNo;

constexpr int kSpareText = 5000;
constexpr int kSpareAnswer = 200;
constexpr int kSpareAccepted = 10;
constexpr int kNoMove = 10000;
constexpr uint32_t kLineBackground = 0xE1FFFF;

constexpr int kDragStep = 6;  // design units of drag that scroll one line
constexpr int kMaxButtons = 40;  // screen buttons a fill leaves out
constexpr uint32_t kFrameStyles = 0x00CF0000;

int scale_of(int16_t s) { return s > 0 ? s : 100; }


// The hot spot's text is freed once it has been acted on.
void drop_hot_spot(PWS* p) {
  if (!p->hot_spot) return;
  nucleus::fremod(p->hot_spot);
  p->hot_spot = nullptr;
}

// Waits for the screen's display requests, in 1 ms steps (bounded: a screen
// that never catches up does not hold the box for ever).
void wait_for_display(PWS* p) {
  for (int i = 0; i < 2000 && screen::scrn_pending(p) > 0; ++i) nucleus::pause_ms(1);
}

// A copy in a memory module with room to spare.
char* copy_to_module(const std::string& s, size_t spare, MMD** mod) {
  *mod = nucleus::getmod(static_cast<int32_t>(s.size() + spare + 1));
  if (!*mod) return nullptr;
  std::memset((*mod)->data, 0, s.size() + spare + 1);
  std::memcpy((*mod)->data, s.data(), s.size());
  return (*mod)->data;
}

MMD* module_of(MSGBOX_STATE* s) {
  return reinterpret_cast<MMD_HEADER*>(reinterpret_cast<char*>(s) - sizeof(MMD_HEADER))->owner;
}

void release_state(MSGBOX_STATE* s) {
  if (!s) return;
  for (int i = 0; i < 2; ++i) {
    win::HDC dc = i == 0 ? s->text_dc : s->save_dc;
    if (dc && s->old_bitmaps[i]) win::SelectObject(dc, s->old_bitmaps[i]);
    if (s->save_bitmaps[i]) win::DeleteObject(s->save_bitmaps[i]);
    if (dc) win::DeleteDC(dc);
  }
  for (MMD* m : {s->text_mod, s->answer_mod, s->accepted_mod})
    if (m) nucleus::fremod(m);
  nucleus::fremod(module_of(s));
}

MSGBOX_STATE* new_state() {
  MMD* m = nucleus::getmod(sizeof(MSGBOX_STATE));
  if (!m) return nullptr;
  auto* s = reinterpret_cast<MSGBOX_STATE*>(m->data);
  std::memset(s, 0, sizeof *s);
  m->flags |= MMDF_MSGBOX;
  s->release = &release_state;
  return s;
}

bool usable(void* box) {
  if (!box) return false;
  MMD* m = module_of(static_cast<MSGBOX_STATE*>(box));
  return m && (m->flags & MMDF_MSGBOX);
}

// Rectangles in window pixels: left, top, right, bottom.
struct Rect {
  int l = 0, t = 0, r = 0, b = 0;
};

struct Place {
  int x, y, w, h;
};

// Moves the box off the prompt rectangle P (window pixels). Returns true
// when it was pushed against an edge because no move fits.
bool keep_off(Place& box, const Rect& P, int cw, int ch, bool centred_h, bool centred_v, bool vertical_only,
              bool& moved) {
  const auto fits = [&](int x, int y) { return x >= 6 && y >= 6 && x + box.w <= cw - 6 && y + box.h <= ch - 6; };
  moved = false;
  if (vertical_only) {
    if (box.y + box.h + 20 <= P.t || box.y >= P.b + 20) return false;
    const int up_y = P.t - 20 - box.h, down_y = P.b + 20;
    const int u = (!centred_v && fits(box.x, up_y)) ? box.y + box.h - (P.t - 20) : kNoMove;
    const int v = (!centred_v && fits(box.x, down_y)) ? down_y - box.y : kNoMove;
    if (u == kNoMove && v == kNoMove) return true;
    box.y = u <= v ? up_y : down_y;
    moved = true;
    return false;
  }
  if (box.x >= P.r + 20 || box.x + box.w + 20 <= P.l || box.y >= P.b + 20 || box.y + box.h + 20 <= P.t) return false;
  struct Move {
    int cost, x, y;
  } moves[4] = {
      {P.r - box.x + 20, P.r + 20, box.y},                  // right
      {box.x + box.w - P.l + 20, P.l - 20 - box.w, box.y},  // left
      {box.y + box.h - P.t + 20, box.x, P.t - 20 - box.h},  // up
      {P.b - box.y + 20, box.x, P.b + 20},                  // down
  };
  int best = -1;
  for (int i = 0; i < 4; ++i) {
    Move& m = moves[i];
    if ((i < 2 && centred_h) || (i >= 2 && centred_v) || !fits(m.x, m.y)) m.cost = kNoMove;
    if (m.cost < kNoMove && (best < 0 || m.cost < moves[best].cost)) best = i;
  }
  if (best < 0) return true;
  box.x = moves[best].x;
  box.y = moves[best].y;
  moved = true;
  return false;
}

// One call of errmsg.
class Renderer {
 public:
  Renderer(PWS* p, MESSAGE_BLOCK* b, GBL* g) : p_(p), b_(b), g_(g) {}
  uint64_t run(uint32_t flags, const char* text, uint16_t pos1, uint16_t pos2, char* answer, const char* accepted);

 private:
  bool prepare(uint32_t& flags, const char* text, uint16_t pos1, uint16_t pos2, char* answer, const char* accepted,
               bool redraw);
  void measure();
  void size_and_place(bool redraw, uint16_t pos1, uint16_t pos2);
  void draw_frame(bool redraw);
  // Draws the visible lines; false when the box was abandoned.
  bool draw_lines(bool take_answer);
  void draw_line(int index, int row, int visible, bool take_answer);
  std::string shown_line(int index) const;
  INP_BOX line_box(int index, int row) const;
  bool take_hot_spot(int x, int y);
  void scroll();
  // A drag (zan::kLeftDrag): the lines to scroll by, -1, 0 or 1.
  int drag_step();
  void redraw_lines();
  // The box stays when the call ends: the screen's drawing keeps off it.
  void keep_on_screen();
  void clip_to_inside(win::HDC dc);
  void press_any_key();
  // Fills with the box's background, leaving out the screen's buttons while
  // question buttons are up.
  void fill(win::HDC dc, const win::RECT& r);
  // The box drawn so far goes back on the window.
  void repaint_abandoned();
  // A screen without a window: the box gets a window of its own.
  void open_own_window();

 public:
  // do_hotdata(1) asked for the whole box again.
  bool redo() const { return redo_; }
  // The call got past its quiet tests (the exit keeps the last prompt).
  bool shown() const { return shown_; }
  // A question was answered (the screen's last prompt goes back to 0).
  bool answered() const { return answered_; }
  // Takes the box's own window down at the end of the call.
  void close_own_window();

 private:
  win::HDC target() const { return p_->mem_dc ? p_->mem_dc : p_->draw_dc; }
  int visible() const { return s_->scroll_lines ? s_->scroll_lines : static_cast<int>(lines_.size()); }

  PWS* p_;
  MESSAGE_BLOCK* b_;
  GBL* g_;
  MSGBOX_STATE* s_ = nullptr;
  uint32_t flags_ = 0;
  std::string text_;
  std::vector<std::string> lines_;
  std::vector<int> widths_;
  int widest_ = 0;
  uint16_t font_ = 0;
  uint32_t style_[2] = {0, 0};
  int line_h_ = 20;
  int margin_ = 12;
  int margin_m_[4] = {0, 0, 0, 0};  // top, bottom, left, right in pixels
  bool has_prompt_ = false;
  bool keep_vertical_ = false;
  bool clicks_keep_box_ = false;
  Rect whole_{}, occurrence_{};
  bool centred_h_ = false, centred_v_ = false;
  char* caller_answer_ = nullptr;
  std::string answer_;   // the answer as typed
  char one_char_ = 0;    // answer of a yes-or-no or one-key question
  uint16_t end_key_ = 0;
  bool ended_28_ = false;
  bool buttons_drawn_ = false;
  bool redo_ = false;
  bool shown_ = false, answered_ = false;
  // The box's own window: what the PWS had before it.
  bool own_window_ = false;
  uint16_t saved_kind_ = 0;
  int32_t saved_design_[2] = {0, 0};
  // The context's own drawing surfaces and sizes, which the window replaces.
  struct Surfaces {
    win::HDC own_dc, window_dc, draw_dc, mem_dc, mem_dc2, work_dc;
    win::HBITMAP back_bitmap;
    win::HGDIOBJ prev_bitmap;
    int32_t client_size[2], base_size[2], rect[4];
  } saved_surfaces_{};
  // A context that takes no keys (no PWS.key_state) cannot answer: its
  // questions, notes and scrolling boxes are drawn and not waited on.
  bool takes_keys_ = false;
};

bool Renderer::prepare(uint32_t& flags, const char* text, uint16_t pos1, uint16_t pos2, char* answer,
                       const char* accepted, bool redraw) {
  int32_t occ[4] = {0, 0, 0, 0}, whole[4] = {0, 0, 0, 0};
  const int32_t area = screen::scrn_prompt_area(occ, whole);
  has_prompt_ = area != 0;
  keep_vertical_ = (area & 2) != 0;
  clicks_keep_box_ = (area & 4) != 0;
  occurrence_ = {occ[0], occ[1], occ[2], occ[3]};
  whole_ = {whole[0], whole[1], whole[2], whole[3]};
  if (redraw) {
    flags |= s_->flags;
    if (!s_->text) return false;
    text_ = s_->text;
    caller_answer_ = answer;
    return true;
  }
  std::string t = text ? text : "";
  if ((flags & kHelpText) && p_->screen_rec && p_->field) {
    // An element ends at the element mark.
    const char* help = field::fld_get(p_->screen_rec, 18, p_->field);
    t = help ? help : "";
    t = t.substr(0, t.find(kElementMark));
  }
  s_->flags = flags | kAbsolute;
  s_->text = copy_to_module(t, kSpareText, &s_->text_mod);
  s_->answer = copy_to_module(answer ? answer : "", kSpareAnswer, &s_->answer_mod);
  s_->accepted = copy_to_module(accepted ? accepted : "", kSpareAccepted, &s_->accepted_mod);
  if (flags & kDesignUnits) {
    s_->x = pos1;
    s_->y = pos2;
  } else {
    s_->y = pos1 * (g_->row_height ? g_->row_height : 22);
    s_->x = pos2 * (g_->col_width ? g_->col_width : 10);
  }
  s_->input_dx = p_->answer_offset[0];
  s_->input_dy = p_->answer_offset[1];
  s_->scroll_top = s_->scroll_lines = s_->scroll_fixed = s_->scroll_begun = 0;
  text_ = t;
  caller_answer_ = answer;
  return true;
}

void Renderer::measure() {
  PreparedText prepared = prepare_lines(text_);
  lines_ = std::move(prepared.lines);
  if (lines_.empty()) lines_.emplace_back();
  s_->scroll_lines = std::min<int>(prepared.scroll_lines, static_cast<int>(lines_.size()));
  s_->scroll_fixed = std::min(prepared.scroll_fixed, s_->scroll_lines);
  s_->line_count = static_cast<int16_t>(lines_.size());
  widths_.assign(lines_.size(), 0);
  widest_ = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    wait_for_display(p_);
    std::string& line = lines_[i];
    const int escapes = escape_count(line);
    if (counts_for_width(line) && !is_rule_line(line)) {
      int w = keyin::inp_text_width(line.c_str(), font_, style_) - escapes;
      if (!p_->hwnd) w = std::max(w, 6 * static_cast<int>(line.size()));
      widths_[i] = w;
      widest_ = std::max(widest_, w);
    }
    if (escapes) line = double_hot_spot_escapes(line);
  }
}

void Renderer::size_and_place(bool redraw, uint16_t pos1, uint16_t pos2) {
  const int sx = scale_of(p_->scale_x), sy = scale_of(p_->scale_y);
  int width = widest_;
  if (flags_ & kAsks) {
    int extra = sx * 24 / 32;
    if (flags_ & (kOneKey | kTextWidth)) extra = b_->answer_width ? (b_->answer_width - 15) * sx / 100 : 0;
    width = std::max(widest_, widths_.back() + extra);
  }
  const int inner = (width + 4) * 100 / sx;
  margin_ = b_->demo ? 30 : (flags_ & kNote) ? 3 : 12;
  int w = 2 * margin_ + inner + 12;
  const bool button_question = (flags_ & kButtons) && (flags_ & (kYes | kNo));
  if (button_question) w += (flags_ & kThirdButton) ? 126 : 84;
  int h = 2 * margin_ + line_h_ * visible() + 2 + ((flags_ & kAsks) ? 0 : 4);

  // Placement in design units.
  const int cw = p_->client_size[0] > 0 ? p_->client_size[0] * 100 / sx : 800;
  const int ch = p_->client_size[1] > 0 ? p_->client_size[1] * 100 / sy : 600;
  int x = s_->x, y = s_->y;
  if (flags_ & kNote) {
    const int given_y = y;
    y -= h + 6;
    if (y < 22) y = given_y + 25;
    if (y + h > 550) {
      y = 550 - h;
      x += 75;
    }
    if (x + w > 778) x = 778 - w;
  } else {
    if (x + w > cw) {
      x -= x + w - cw;
      if (x < 0) x = 4;
    }
    if (y + h > ch) {
      y -= y + h - ch;
      if (y < 0) y = 0;
    }
    if (flags_ & kAbsolute) {
      if (pos2 == 0) {
        x = (cw - w) / 2;
        centred_h_ = true;
      }
      if (pos1 == 0) {
        y = (ch - h) / 2;
        centred_v_ = true;
      }
    } else if (!(flags_ & kKeepState)) {
      const int line = screen::scrn_caret_line();
      if (line >= 0 && y < line + 2 * line_h_ && y + h > line - line_h_) {
        y = line - 2 * line_h_ - h;
        if (y < 4) {
          y = line + 2 * line_h_;
          if (y + h > ch) y = ch - h - 8;
        }
      }
    }
  }
  if (redraw) {  // already window pixels
    x = s_->x;
    y = s_->y;
  }
  if (p_->answer_offset[1]) h -= line_h_;
  x = std::max(x, 0);
  y = std::max(y, 0);

  // Window pixels from here on.
  if (!redraw) {
    x = x * sx / 100;
    y = y * sy / 100;
  }
  w = w * sx / 100;
  h = h * sy / 100;
  line_h_ = line_h_ * sy / 100;
  margin_m_[0] = margin_m_[1] = margin_ * sy / 100;
  margin_m_[2] = margin_m_[3] = margin_ * sx / 100;

  Place box{x, y, w, h};
  if (has_prompt_ && !(centred_h_ && centred_v_) && !redraw) {
    const int cwp = p_->client_size[0] > 0 ? p_->client_size[0] : cw * sx / 100;
    const int chp = p_->client_size[1] > 0 ? p_->client_size[1] : ch * sy / 100;
    Rect P = whole_;
    for (int pass = 1; pass <= 2; ++pass) {
      bool moved = false;
      if (keep_vertical_) {
        const bool stuck = keep_off(box, occurrence_, cwp, chp, centred_h_, centred_v_, true, moved);
        (void)stuck;
        P = occurrence_;
        if (moved) {
          keep_off(box, P, cwp, chp, centred_h_, centred_v_, false, moved);
          break;
        }
      }
      if (!keep_off(box, P, cwp, chp, centred_h_, centred_v_, false, moved)) break;
      if (pass == 1) {
        box.x = std::max(0, cwp - box.w - 6);
        P = occurrence_;
      } else {
        box.y = std::max(0, chp - box.h - 6);
      }
    }
  }
  s_->x = box.x;
  s_->y = box.y;
  s_->width = box.w;
  s_->height = box.h;
  s_->line_height = static_cast<int16_t>(line_h_);

  if (button_question) {
    const int bh = (box.h - margin_m_[0] - margin_m_[1]) / std::max(1, visible()) - 1;
    int bx = box.x + box.w - sx * 85 / 100 - margin_m_[3];
    if (flags_ & kThirdButton) bx -= sx * 42 / 100;
    p_->button_place[0] = static_cast<int16_t>(bx);
    p_->button_place[2] = static_cast<int16_t>(bh);
    p_->button_place[1] = static_cast<int16_t>(box.y + box.h - bh - margin_m_[1] - 1);
  }
}

void Renderer::draw_frame(bool redraw) {
  win::HDC dc = target();
  const int sx = scale_of(p_->scale_x), sy = scale_of(p_->scale_y);
  if (!redraw && dc) {
    // The area under the box, kept for the screen library to put back.
    s_->text_dc = win::CreateCompatibleDC(dc);
    s_->save_dc = win::CreateCompatibleDC(dc);
    for (int i = 0; i < 2; ++i) {
      win::HDC c = i == 0 ? s_->text_dc : s_->save_dc;
      s_->save_bitmaps[i] = c ? win::CreateCompatibleBitmap(dc, s_->width, s_->height) : nullptr;
      if (s_->save_bitmaps[i]) s_->old_bitmaps[i] = win::SelectObject(c, s_->save_bitmaps[i]);
    }
    if (s_->save_bitmaps[1])
      win::BitBlt(s_->save_dc, 0, 0, s_->width, s_->height, dc, s_->x, s_->y, win::SRCCOPY);
  }
  p_->msgbox_rect[0] = s_->x;
  p_->msgbox_rect[1] = s_->y;
  p_->msgbox_rect[2] = s_->width;
  p_->msgbox_rect[3] = s_->height;
  if (!dc) return;
  const win::RECT all{s_->x, s_->y, s_->x + s_->width, s_->y + s_->height};
  fill(dc, all);
  screen::scrn_draw_frame(dc, s_->x, s_->y, s_->width, s_->height, sx * 14 / 100, sy * 14 / 100);
  // The first context keeps the box as framed.
  if (!redraw && s_->text_dc && s_->save_bitmaps[0])
    win::BitBlt(s_->text_dc, 0, 0, s_->width, s_->height, dc, s_->x, s_->y, win::SRCCOPY);
  clip_to_inside(dc);
}

void Renderer::fill(win::HDC dc, const win::RECT& r) {
  auto* brush = static_cast<win::HBRUSH>(screen::scrn_brush(style_[0]));
  const bool keep_buttons = std::any_of(std::begin(p_->question_buttons), std::end(p_->question_buttons),
                                        [](uint16_t id) { return id != 0; });
  if (!keep_buttons) {
    win::FillRect(dc, &r, brush);
    return;
  }
  const int saved = win::SaveDC(dc);
  int32_t b[4];
  for (uint16_t i = 0; i < kMaxButtons && screen::scrn_button_area(i, b); ++i)
    win::ExcludeClipRect(dc, b[0], b[1], b[2], b[3]);
  win::FillRect(dc, &r, brush);
  if (saved) win::RestoreDC(dc, saved);
}

void Renderer::repaint_abandoned() {
  if (!s_->text_dc || !s_->save_bitmaps[0]) return;
  const win::HDC window = p_->hwnd && p_->window_dc != target() ? p_->window_dc : nullptr;
  for (win::HDC dc : {target(), window})
    if (dc) win::BitBlt(dc, s_->x, s_->y, s_->width, s_->height, s_->text_dc, 0, 0, win::SRCCOPY);
}

void Renderer::open_own_window() {
  saved_kind_ = p_->kind;
  saved_design_[0] = p_->design_size[0];
  saved_design_[1] = p_->design_size[1];
  saved_surfaces_ = {p_->own_dc,      p_->window_dc,   p_->draw_dc, p_->mem_dc, p_->mem_dc2, p_->work_dc,
                     p_->back_bitmap, p_->prev_bitmap, {},          {},         {}};
  std::memcpy(saved_surfaces_.client_size, p_->client_size, sizeof p_->client_size);
  std::memcpy(saved_surfaces_.base_size, p_->base_size, sizeof p_->base_size);
  std::memcpy(saved_surfaces_.rect, p_->rect, sizeof p_->rect);
  const win::HWND base = g_->base_screen2;
  p_->win_style = base ? static_cast<uint32_t>(win::GetWindowLongA(base, win::GWL_STYLE)) & ~kFrameStyles : 0;
  p_->win_rect[0] = 300;
  p_->win_rect[1] = 100;
  p_->win_rect[2] = 300 + s_->width;
  p_->win_rect[3] = 100 + s_->height;
  p_->design_size[0] = 0;
  p_->kind = PWS_KIND_OWN_WINDOW;
  late::send_message(base, p_, win::WM_COMMAND, APPCMD_CREATE_WINDOW, reinterpret_cast<int64_t>(p_));
  if (!p_->hwnd) {
    // No program to make it: the box is drawn where it was placed.
    p_->kind = saved_kind_;
    p_->design_size[0] = saved_design_[0];
    std::fill(std::begin(p_->win_rect), std::end(p_->win_rect), 0);
    p_->win_style = 0;
    return;
  }
  own_window_ = true;
  s_->x = s_->y = 0;
  late::send_message(p_->hwnd, p_, win::WM_COMMAND, APPCMD_RESTORE, 0);
  clear_bits(p_->flags[0], F0_LEAVE);
}

void Renderer::close_own_window() {
  if (!own_window_) return;
  own_window_ = false;
  late::send_message(g_->base_screen2, p_, win::WM_COMMAND, APPCMD_DESTROY_WINDOW, reinterpret_cast<int64_t>(p_));
  p_->hwnd = nullptr;
  p_->design_size[0] = saved_design_[0];
  p_->design_size[1] = saved_design_[1];
  p_->kind = saved_kind_;
  const Surfaces& k = saved_surfaces_;
  p_->own_dc = k.own_dc;
  p_->window_dc = k.window_dc;
  p_->draw_dc = k.draw_dc;
  p_->mem_dc = k.mem_dc;
  p_->mem_dc2 = k.mem_dc2;
  p_->work_dc = k.work_dc;
  p_->back_bitmap = k.back_bitmap;
  p_->prev_bitmap = k.prev_bitmap;
  std::memcpy(p_->client_size, k.client_size, sizeof p_->client_size);
  std::memcpy(p_->base_size, k.base_size, sizeof p_->base_size);
  std::memcpy(p_->rect, k.rect, sizeof p_->rect);
  // The box went with its window (a kept state stays with the caller).
  if (p_->msgbox == s_ && !(flags_ & kKeepState)) {
    p_->msgbox = nullptr;
    for (int32_t& v : p_->msgbox_rect) v = 0;
    release_state(s_);
    s_ = nullptr;
  }
}

// The lines draw inside the margins only.
void Renderer::clip_to_inside(win::HDC dc) {
  win::SelectClipRgn(dc, nullptr);
  win::IntersectClipRect(dc, s_->x + margin_m_[2], s_->y + margin_m_[0], s_->x + s_->width - margin_m_[3],
                         s_->y + s_->height - margin_m_[1]);
}

std::string Renderer::shown_line(int index) const {
  const std::string& line = lines_[index];
  return is_rule_line(line) || line.empty() ? std::string(" ") : escape_at_signs(line);
}

// Where line `index` is drawn as row `row` of the box (an answer line is
// moved further by its caller).
INP_BOX Renderer::line_box(int index, int row) const {
  INP_BOX box{};
  box.x = s_->x + margin_m_[2] + 1;
  box.width = s_->width - margin_m_[2] - margin_m_[3] - 2;
  box.y = s_->y + margin_m_[0] + 1 + row * line_h_;
  box.height = line_h_ + 1;
  if (row == 0) {
    box.y -= 2;
    box.height += 4;
  } else if (row == 1 && is_rule_line(lines_[index])) {
    box.y += 4;
    box.height -= 4;
  }
  for (int32_t& m : box.margin) m = 1;
  box.font = font_;
  return box;
}

// A click at (x, y): the hot spot under it, if any, left in PWS.hot_spot
// (its place in design units in PWS.hot_spot_pos).
bool Renderer::take_hot_spot(int x, int y) {
  const int count = visible();
  int row = 0;
  for (int i = 0; i < static_cast<int>(lines_.size()) && row < count; ++i) {
    if (i >= s_->scroll_fixed && i < s_->scroll_fixed + s_->scroll_top) continue;
    const std::string line = shown_line(i);
    INP_BOX box = line_box(i, row++);
    box.text = line.c_str();
    std::string data;
    if (!keyin::hot_spot_at(box, x, y, &data)) continue;
    if (p_->hot_spot) nucleus::fremod(p_->hot_spot);
    MMD* m = nullptr;
    if (!copy_to_module(data, 0, &m)) return false;
    p_->hot_spot = m;
    p_->hot_spot_pos[0] = static_cast<int16_t>(x * 100 / scale_of(p_->scale_x));
    p_->hot_spot_pos[1] = static_cast<int16_t>(y * 100 / scale_of(p_->scale_y));
    return true;
  }
  return false;
}

void Renderer::draw_line(int index, int row, int visible_count, bool take_answer) {
  const int sx = scale_of(p_->scale_x);
  std::string line = shown_line(index);
  const bool answer_line = take_answer && takes_keys_ && row == visible_count - 1;

  INP_BOX box = line_box(index, row);
  const uint32_t line_style[2] = {kLineBackground, style_[1]};
  box.style = line_style;
  std::vector<char> work(kInpAnswerMax + 1, 0);
  if (answer_line) {
    if (flags_ & kTyped) {
      if ((flags_ & kOneKey) && !line.empty() && line.back() == '~') {
        if (flags_ & kButtons) line.pop_back();
        else line.back() = '*';
      }
      const int units = (flags_ & kTextWidth) && b_->answer_width ? b_->answer_width
                        : (flags_ & kNarrowField)                  ? 60
                                                                   : kInpFieldWidth;
      box.field_width = units * sx / 100;
      if (flags_ & kOption8) box.options |= INP_KEEP_ANSWER;
      if (flags_ & kOneKey) box.options |= INP_ONE_CHAR;
      box.x += s_->input_dx;
      box.y += s_->input_dy;
      std::strncpy(work.data(), s_->answer ? s_->answer : "", kInpAnswerMax);
    } else {
      box.options = INP_YESNO_LINE;
    }
    box.answer = work.data();
    box.accepted = s_->accepted;
    if (!has_hot_spot(text_)) set_bits(p_->flags[5], F5_NO_HOT_SPOT);
    box.y -= 1;
    box.height += 3;
  }
  box.text = line.c_str();

  win::HDC dc = target();
  if (dc) {
    const win::RECT row_area{s_->x + margin_m_[2], box.y, s_->x + s_->width - margin_m_[3], box.y + box.height};
    fill(dc, row_area);
  }
  if (answer_line) {
    if ((flags_ & kButtons) && p_->button_proc && (flags_ & (kYes | kNo | kTyped))) {
      p_->query_box[0] = static_cast<int16_t>(box.x - 1);
      p_->query_box[1] = static_cast<int16_t>(s_->x + s_->width - margin_m_[3]);
      p_->query_box[2] = static_cast<int16_t>(box.y - 1);
      p_->query_box[3] = static_cast<int16_t>(box.y + box.height);
      p_->answer_pos[0] = static_cast<int16_t>(box.x);
      p_->answer_pos[1] = static_cast<int16_t>(box.y);
      p_->button_proc(p_);
      buttons_drawn_ = true;
    }
    keyin::inp_prepare_box(&box);
  }
  keyin::inp_edit_box(&box);
  if (answer_line) {
    end_key_ = box.end_key;
    answer_ = work.data();
    if (!(load_word(p_->flags[4]) & F4_BOX_STAYS) && p_->hot_spot) {
      if (end_key_ == zan::kEsc) {
        redo_ = do_hotdata(1) != 0;
      }
      drop_hot_spot(p_);
    }
    if (!(flags_ & kTyped)) one_char_ = answer_.empty() ? 0 : answer_[0];
    if (end_key_ == zan::kEventStay) {
      ended_28_ = true;
      set_bits(p_->flags[0], F0_STAY);
    } else if (end_key_ == zan::kEventQuit) {
      p_->event = zan::kEventQuit;
    } else if (end_key_ != zan::kEventCommand && box.end_char) {
      one_char_ = static_cast<char>(box.end_char);
      answer_.assign(1, one_char_);
    }
    if (!(flags_ & kTyped) && one_char_ == 0) one_char_ = p_->question_default == 1 ? 'Y' : 'N';
  }
  if (is_rule_line(lines_[index]) && dc) {
    void* old = screen::scrn_select_pen(dc, style_[1], 1);
    const int mid = box.y + box.height / 2;
    win::MoveToEx(dc, box.x + 1, mid, nullptr);
    win::LineTo(dc, box.x + box.width - 4, mid);
    if (old) win::SelectObject(dc, old);
  }
}

bool Renderer::draw_lines(bool take_answer) {
  const int count = visible();
  int row = 0;
  for (int i = 0; i < static_cast<int>(lines_.size()) && row < count; ++i) {
    if (i >= s_->scroll_fixed && i < s_->scroll_fixed + s_->scroll_top) continue;  // scrolled away
    wait_for_display(p_);
    if (load_word(p_->flags[8]) & F8_ABANDON_BOX) return false;
    draw_line(i, row, count, take_answer);
    ++row;
  }
  // The rest of the inside.
  if (win::HDC dc = target(); dc) {
    const int top = s_->y + margin_m_[0] + 1 + row * line_h_ + (row ? 3 : 0);
    const int bottom = s_->y + s_->height - margin_m_[1];
    if (bottom > top) {
      const win::RECT rest{s_->x + margin_m_[2], top, s_->x + s_->width - margin_m_[3], bottom};
      fill(dc, rest);
    }
  }
  return true;
}

int Renderer::drag_step() {
  const int y = p_->mouse_pos[1];
  const int moved = (y - b_->drag_y) * 100 / scale_of(p_->scale_y);
  b_->drag_y = y;
  if (moved == 0) return 0;
  // A turn the other way starts the count again.
  if ((moved < 0) != (b_->drag_total < 0) && b_->drag_total != 0) b_->drag_total = 0;
  b_->drag_total += moved;
  if (b_->drag_total <= -kDragStep) {
    b_->drag_total = 0;
    return -1;
  }
  if (b_->drag_total >= kDragStep) {
    b_->drag_total = 0;
    return 1;
  }
  return 0;
}

void Renderer::redraw_lines() {
  if (win::HDC dc = target(); dc) clip_to_inside(dc);
  draw_lines(false);
  if (win::HDC dc = target(); dc) win::SelectClipRgn(dc, nullptr);
  screen::scrn_box_paint(1);
}

void Renderer::keep_on_screen() {
  screen::scrn_box_paint(1);
  win::HDC dc = target();
  if (!dc) return;
  win::SelectClipRgn(dc, nullptr);
  const int cut = s_->scroll_lines ? 26 * scale_of(p_->scale_y) / 100 : 0;
  win::ExcludeClipRect(dc, s_->x, s_->y, s_->x + s_->width, s_->y + s_->height - cut);
}

void Renderer::press_any_key() {
  win::HDC dc = target();
  if (!dc) return;
  const int sx = scale_of(p_->scale_x), sy = scale_of(p_->scale_y);
  const int visible_rows = std::min(visible(), static_cast<int>(lines_.size()));
  INP_BOX box{};
  box.x = s_->x + b_->box_width - sx * 204 / 100;
  box.y = s_->y + margin_m_[0] + 1 + visible_rows * line_h_ + sy / 25;
  box.width = sx * 204 / 100;
  box.height = line_h_ + 1;
  box.font = font_;
  const uint32_t colours[2] = {style_[0], g_->colors[4]};
  box.style = colours;
  box.text = "Press any key to continue";
  keyin::inp_edit_box(&box);
}

void Renderer::scroll() {
  s_->scroll_begun = 1;
  nucleus::xtcrt(0xFFFF, 29);
  screen::scrn_show_field(0, p_->field);
  const int count = static_cast<int>(lines_.size());
  const int page = std::max(1, visible() - s_->scroll_fixed);
  const int last_top = std::max(0, count - s_->scroll_fixed - page);
  bool to_next_screen = false;
  const bool mouse_closes = load_word(p_->flags[2]) & F2_MOUSE_CLOSES_BOX;
  b_->drag_total = 0;
  b_->drag_y = p_->mouse_pos[1];
  uint16_t closing = 0;
  for (;;) {
    const uint16_t key = keyin::inp_get_key();
    int top = s_->scroll_top;
    closing = key;
    if (key == 0 || key == zan::kEnter || key == zan::kEsc || (key >= zan::kShiftLeft && key <= zan::kShiftDown)) break;
    if (mouse_closes && (key == zan::kLeftDrag || (key >= zan::kAltLeft && key <= zan::kAltDown))) break;
    if (key == zan::kTab) return;
    if (key == zan::kF1) {
      set_bits(p_->flags[1], F1_GO_ON);
      break;
    }
    if ((key >= zan::kF2 && key <= zan::kF8) || key == zan::kF10) {
      set_bits(p_->flags[11], F11_REPEAT_PUSH);
      keyin::inp_push_key(p_, key);
      to_next_screen = true;
      break;
    }
    if (key == zan::kLeftPress || key == zan::kLeftRelease || key == zan::kLeftDoubleClick) {
      // A drag is counted from where the button went down.
      b_->drag_y = p_->mouse_pos[1];
      b_->drag_total = 0;
      const int mx = p_->mouse_pos[0], my = p_->mouse_pos[1];
      const bool inside = mx >= s_->x && mx < s_->x + s_->width && my >= s_->y && my < s_->y + s_->height;
      // A click on a hot spot (the one the mouse left in PWS.hot_spot, or
      // the one under the click) acts on it; a click elsewhere in the box
      // goes on; a click outside closes.
      if (key != zan::kLeftRelease && (p_->hot_spot || (inside && take_hot_spot(mx, my)))) {
        if (do_hotdata(0)) {
          if (p_->modal_depth) --p_->modal_depth;
          redraw_lines();
        }
        drop_hot_spot(p_);
        continue;
      }
      // A click on the current row of a prompt so marked goes on too.
      const bool on_row = clicks_keep_box_ && mx >= occurrence_.l && mx < occurrence_.r && my >= occurrence_.t &&
                          my < occurrence_.b;
      if (inside || on_row || key == zan::kLeftDoubleClick) continue;
      break;
    }
    if (key == zan::kLeftDrag) top += drag_step();
    else if (key == zan::kUp) top -= 1;
    else if (key == zan::kDown) top += 1;
    else if (key == zan::kPgUp) top -= page;
    else if (key == zan::kPgDn) top += page;
    else if (key == zan::kWheelUp) top -= 3;
    else if (key == zan::kWheelDown) top += 3;
    else continue;
    top = std::clamp(top, 0, last_top);
    if (top != s_->scroll_top) {
      s_->scroll_top = top;
      redraw_lines();
    }
  }
  if (p_->modal_depth) --p_->modal_depth;
  // Closed to go on elsewhere: the closing key goes to the next screen.
  if (load_word(p_->flags[1]) & F1_GO_ON) {
    static constexpr uint16_t kHanded[][2] = {{zan::kF1, 1},       {zan::kF2, 2},       {zan::kF3, 3},
                                              {zan::kAltLeft, 4},  {zan::kAltUp, 5},    {zan::kAltDown, 6},
                                              {zan::kAltRight, 7}, {zan::kLeftDrag, 8}, {zan::kLeftPress, 9}};
    for (const auto& h : kHanded)
      if (h[0] == closing) g_->open_arg = h[1];
  }
  // A key queued for the screen survives; other type-ahead goes.
  if (!to_next_screen && !(load_word(p_->flags[2]) & F2_MOUSE_CLOSES_BOX)) keyin::inp_flush();
}

uint64_t Renderer::run(uint32_t flags, const char* text, uint16_t pos1, uint16_t pos2, char* answer,
                       const char* accepted) {
  takes_keys_ = p_->key_state != nullptr;
  // 2. Redraw and quiet tests.
  const bool redraw_asked = (flags & kRedraw) || (p_->msgbox && (load_word(p_->flags[4]) & F4_BOX_STAYS));
  if (p_->msgbox && !redraw_asked) {
    keyin::inp_flush();
    clear_bits(p_->flags[2], F2_BOX_STARTED);
  }
  const bool quiet = (flags & kQuiet) || (load_word(p_->flags[0]) & F0_QUIET_UPDATE);
  if ((quiet && !(flags & kShowAlways)) || (load_word(p_->flags[10]) & F10_SILENT)) return 0;

  shown_ = true;
  // 3. State.
  bool redraw = redraw_asked && usable(p_->msgbox);
  if (redraw) {
    s_ = static_cast<MSGBOX_STATE*>(p_->msgbox);
  } else {
    screen::scrn_box_notice(0);  // a box still up goes first
    s_ = new_state();
    if (!s_) return 0;
  }
  if (!prepare(flags, text, pos1, pos2, answer, accepted, redraw)) return 0;
  flags_ = flags;
  if (!redraw) p_->msgbox = s_;

  // 5. The lock word and the notice.
  set_bits(p_->msg_lock, 1);
  clear_bits(p_->flags[8], F8_BOX_UP);
  if (!test_bits(p_->flags[1], F1_NO_BOX_NOTICE) && !test_bits(p_->flags[9], F9_NO_BOX_NOTICE)) {
    const bool had = load_word(p_->flags[3]) & F3_PROGRAMMATIC;
    set_bits(p_->flags[3], F3_BOX_NOTICE);
    // On a redraw the box stays: the notice does not see it.
    void* kept = p_->msgbox;
    p_->msgbox = nullptr;
    screen::scrn_box_notice(had ? 1 : 0);
    p_->msgbox = kept;
    clear_bits(p_->flags[3], F3_BOX_NOTICE);
  }
  set_bits(p_->flags[8], F8_BOX_UP);
  clear_bits(p_->flags[7], F7_CLEARED_BY_BOX);
  clear_bits(p_->flags[2], F2_CLEARED_BY_BOX);
  clear_bits(p_->flags[3], F3_PROGRAMMATIC);

  // 6. Line height.
  line_h_ = (flags_ & kButtons) ? 24 : (g_->msg_line_height ? g_->msg_line_height : 20);
  if (flags_ & kButtons) set_bits(p_->flags[2], F2_BOX_BUTTONS);

  // 7. Delay and beep.
  const uint32_t digit = g_->options & OPT_MESSAGE_DELAY;
  if ((flags_ & kDelay) && !(p_->event == zan::kEventEnter && p_->command == zan::kF1) && digit > 0)
    nucleus::pause(static_cast<uint16_t>(digit * 100 - 100));
  if ((!(flags_ & (kQuestion | kNote)) || (flags_ & kAlwaysBeep)) && !(load_word(p_->flags[6]) & F6_NO_BEEP) &&
      !(g_->options & OPT_NO_BEEP) && !redraw) {
    if (has_own_sound(text_)) set_bits(p_->flags[4], F4_OWN_SOUND);
    else win::MessageBeep(0);
  }

  // 8. Style and font.
  if (flags_ & kKeepState) set_bits(p_->flags[0], F0_BOX_KEPT);
  if (b_->demo) {
    font_ = 18;
    style_[0] = b_->demo_colors[0];
    style_[1] = b_->demo_colors[1];
  } else {
    font_ = g_->msg_font;
    style_[0] = g_->msg_style[0];
    style_[1] = g_->msg_style[1];
    if (flags_ & kNote) style_[0] = g_->colors[3];
  }

  // 9. Text preparation.
  // The state keeps the text as given: a redraw prepares it again.
  text_ = capsules_expanded(std::move(text_));
  if (!(flags_ & kAsks)) escape_field_chars(text_);
  screen::scrn_box_paint(0);
  if (!(flags_ & kNote) && !(flags_ & kAbsolute) && !redraw && p_->screen_rec && has_prompt_ && p_->field) {
    const char* row = field::fld_get(p_->screen_rec, 19, p_->field);
    const char* col = field::fld_get(p_->screen_rec, 20, p_->field);
    const int y = row ? std::atoi(row) : 0, x = col ? std::atoi(col) : 0;
    s_->y = std::max(1, y + ((flags_ & kRelative) ? s_->y : 0));
    s_->x = std::max(1, x + ((flags_ & kRelative) ? s_->x : 0));
  }
  if (!(flags_ & kQuestion)) set_bits(p_->flags[0], F0_STAY);
  measure();

  // 10 to 12. Size, placement and the buttons' place.
  size_and_place(redraw, pos1, pos2);

  // 13. A window of its own.
  if (!p_->hwnd && !redraw) open_own_window();

  // 14 and 15. Drawing and the answer.
  draw_frame(redraw);
  const bool asks = (flags_ & kAsks) != 0;
  if (!draw_lines(asks)) {
    if (win::HDC dc = target(); dc) win::SelectClipRgn(dc, nullptr);
    if (!buttons_drawn_) {
      if (p_->hwnd) {
        const win::RECT r{s_->x, s_->y, s_->x + s_->width, s_->y + s_->height};
        win::ValidateRect(p_->hwnd, &r);
      }
      repaint_abandoned();
    }
    return 0;
  }
  if (redo_) {
    if (win::HDC dc = target(); dc) win::SelectClipRgn(dc, nullptr);
    if (p_->modal_depth) --p_->modal_depth;
    return 0;
  }
  if (asks && caller_answer_ && (flags_ & kTyped) && caller_answer_ != answer_.c_str()) {
    // Only the answer and its NUL: the caller's buffer may be shorter than the
    // longest answer (a one-key answer may go to a 2-byte buffer).
    const size_t n = std::min<size_t>(answer_.size(), kInpAnswerMax);
    std::memcpy(caller_answer_, answer_.data(), n);
    caller_answer_[n] = 0;
  }

  // 16. After the lines.
  if (win::HDC dc = target(); dc) win::SelectClipRgn(dc, nullptr);
  if (b_->demo) {
    b_->box_width = s_->width;
    b_->box_height = s_->height;
    press_any_key();
    if (takes_keys_) keyin::inp_get_key();
  } else if ((flags_ & kNote) && takes_keys_ && !(load_word(p_->flags[4]) & F4_BOX_STAYS)) {
    for (;;) {
      const uint16_t key = keyin::inp_get_key();
      if (key == 0 || key == zan::kEventEsc || key == zan::kEventForward || key == zan::kEventBackward ||
          key == zan::kEventTab || key == zan::kEventQuit || key == zan::kEventBang || p_->last_input == zan::kEnter)
        break;
    }
    p_->last_input = zan::kMouseMove;
  }
  const bool scrolls = s_->scroll_lines && s_->scroll_lines < static_cast<int>(lines_.size());
  if (!scrolls) keep_on_screen();
  if ((flags_ & kPause) && !(p_->event == zan::kEventEnter && p_->command == zan::kF1)) {
    const uint16_t hundredths = digit == 0 ? 50 : digit == 1 ? 25 : static_cast<uint16_t>(digit * 100 - 100);
    if (nucleus::pause(hundredths)) set_bits(p_->flags[1], F1_GO_ON);
  }

  // 17. Scrolling.
  if (scrolls) {
    if ((load_word(p_->flags[4]) & F4_BOX_STAYS) || !takes_keys_) {
      s_->scroll_begun = 1;
      redraw_lines();
    } else {
      scroll();
    }
    keep_on_screen();
  }

  // 19. Result.
  if (flags_ & kKeepState) return reinterpret_cast<uint64_t>(s_);
  if (asks && !takes_keys_) return 0;
  if (asks) {
    // The buttons go with the remove request; a kept box keeps them while
    // the mouse is on a prompt.
    if (buttons_drawn_ && p_->button_proc &&
        (!(load_word(p_->flags[4]) & F4_BOX_STAYS) || screen::scrn_prompt_at_mouse(nullptr) == screen::kNoPrompt)) {
      p_->buttons_remove = 1;
      p_->button_proc(p_);
    }
    answered_ = true;
    if (ended_28_) return 1;
    if (!(flags_ & kTyped)) return static_cast<uint8_t>(one_char_);
    return reinterpret_cast<uint64_t>(caller_answer_);
  }
  return 0;
}

// Restores what errmsg changed on the PWS when the call ends.
class CallScope {
 public:
  explicit CallScope(PWS* p) : p_(p) {
    box_in_progress.fetch_add(1);
    set_bits(p->flags[10], F10_BOX_SHOWN);
    own_f1_ = !(load_word(p->flags[1]) & F1_NO_IDLE);
    if (own_f1_) set_bits(p->flags[1], F1_NO_IDLE);
    pending_ = screen::scrn_pending(p) > 0;
    wait_for_display(p);
    set_bits(p->flags[4], F4_IN_BOX);
    saved_f2_ = load_word(p->flags[2]);
    set_bits(p->flags[2], F2_BOX_STARTED | F2_BOX_CALL);
    if (win::HDC dc = p->mem_dc ? p->mem_dc : p->draw_dc; dc) win::SelectClipRgn(dc, nullptr);
    had_f3_ = load_word(p->flags[3]) & F3_PROGRAMMATIC;
  }
  ~CallScope() {
    if (had_f3_) set_bits(p_->flags[3], F3_PROGRAMMATIC);
    store_word(p_->msg_lock, 0);
    store_word(p_->flags[2], saved_f2_);
    clear_bits(p_->flags[4], F4_IN_BOX);
    if (!(load_word(p_->flags[8]) & F8_ABANDON_BOX)) clear_bits(p_->flags[8], F8_BOX_UP);
    p_->answer_offset[0] = p_->answer_offset[1] = 0;
    if (own_f1_) clear_bits(p_->flags[1], F1_NO_IDLE);
    clear_bits(p_->flags[10], F10_BOX_SHOWN);
    box_in_progress.fetch_sub(1);
    if (!pending_) store_word(p_->input_wait, 0);
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  PWS* p_;
  bool own_f1_ = false, pending_ = false, had_f3_ = false;
  uint32_t saved_f2_ = 0;
};

}  // namespace

uint64_t errmsg(uint32_t flags, const char* text, uint16_t pos1, uint16_t pos2, char* answer,
                const char* accepted) {
  PWS* p = current_pws();
  MESSAGE_BLOCK* b = message_block(p);
  if (!p || !b || !gbl) return 0;
  if (load_word(p->flags[11]) & F11_NO_BOX) return 0;
  CallScope scope(p);
  // A one-shot request consumes the call.
  if (load_word(p->flags[4]) & F4_SKIP_BOX) {
    clear_bits(p->flags[4], F4_SKIP_BOX | F4_BOX_STAYS);
    return 0;
  }
  set_bits(p->flags[8], F8_BOX_UP);
  // A screen without a drawing context draws through the first of GBL.dcs.
  const bool borrowed = !p->draw_dc && !p->mem_dc && gbl->dcs[0];
  if (borrowed) p->draw_dc = gbl->dcs[0];
  uint64_t result = 0;
  // A hot spot acted on from the answer line may ask for the whole box again.
  for (uint32_t f = flags;; f = flags | kRedraw) {
    Renderer r(p, b, gbl);
    result = r.run(f, text, pos1, pos2, answer, accepted);
    r.close_own_window();
    if (!r.redo()) {
      // The screen's last prompt: kept, and back to 0 after a question.
      if (r.shown() && !(load_word(p->flags[4]) & F4_BOX_STAYS)) screen::scrn_last_prompt(r.answered() ? 0 : p->field);
      break;
    }
  }
  if (borrowed) p->draw_dc = nullptr;
  return result;
}

}  // namespace error
