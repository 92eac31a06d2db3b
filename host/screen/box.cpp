// What the message box renderer asks of the screen library: the current
// prompt's rectangles and line, fonts, pens and the frame, the notices around
// a box, showing pending changes, and taking a box away.
#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <win/gdi.h>
#include <win/window.h>
#include "run_internal.h"
#include "screen_exports.h"

namespace screen {
namespace {

constexpr win::COLORREF kFrameDark = win::RGB(64, 64, 64);
constexpr win::COLORREF kFrameFace = win::RGB(160, 160, 160);

// A scale of zero or less counts as 100 percent, which also keeps the division in scrn_caret_line
// from dividing by zero.
int scale_of(int16_t s) { return s > 0 ? s : 100; }

win::HDC target(const PWS* p) { return p->mem_dc ? p->mem_dc : p->draw_dc; }

// Fonts and pens live as long as the process, like the brushes.
std::mutex objects_lock;
std::map<int, win::HFONT> fonts;
std::map<std::pair<uint32_t, int>, win::HPEN> pens;

// The current prompt's record, null when there is none.
PromptRec* current_prompt(PWS* p, ScreenState* st) {
  // Fields count from 1, so 0 means no prompt and field 1 is prompts[0]. Callers hold st->lock
  // while they use the record.
  if (!st || p->field < 1 || p->field > st->prompts.size()) return nullptr;
  return st->prompts[p->field - 1].get();
}

}  // namespace

void remove_msgbox(PWS* p) {
  if (!p || !p->msgbox) return;
  auto* s = static_cast<MSGBOX_STATE*>(p->msgbox);
  // Cleared before the release, so a second call returns early and the state is released only
  // once.
  p->msgbox = nullptr;
  win::HDC dc = target(p);
  if (dc) win::SelectClipRgn(dc, nullptr);  // the screen draws over the area again
  if (dc && s->save_dc && s->save_bitmaps[1]) {
    win::BitBlt(dc, s->x, s->y, s->width, s->height, s->save_dc, 0, 0, win::SRCCOPY);
    if (p->hwnd && dc == p->mem_dc) {
      const win::RECT r{s->x, s->y, s->x + s->width, s->y + s->height};
      win::InvalidateRect(p->hwnd, &r, win::FALSE);
    }
  }
  for (int32_t& v : p->msgbox_rect) v = 0;
  if (s->release) s->release(s);
}

void scrn_box_paint(int32_t stage) {
  PWS* p = current_pws();
  if (!p) return;
  if (stage == 0) {
    scrn_pending(p);  // the owner carries its queued display requests out
    return;
  }
  // The box is drawn: the window shows it.
  if (p->hwnd && p->mem_dc && target(p) == p->mem_dc) {
    // msgbox_rect holds left, top, width and height, while a RECT needs right and bottom: 10, 20,
    // 300, 100 becomes 10, 20, 310, 120.
    const int32_t* r = p->msgbox_rect;
    const win::RECT area{r[0], r[1], r[0] + r[2], r[1] + r[3]};
    win::InvalidateRect(p->hwnd, &area, win::FALSE);
  }
}

void scrn_box_notice(int32_t) {
  PWS* p = current_pws();
  if (!p) return;
  scrn_pending(p);
  remove_msgbox(p);
}

int32_t scrn_prompt_area(int32_t* occurrence, int32_t* whole) {
  PWS* p = current_pws();
  ScreenState* st = state_of(p);
  if (!st) return 0;
  std::lock_guard lock(st->lock);
  const PromptRec* r = current_prompt(p, st);
  if (!r || r->hidden) return 0;
  const win::RECT& b = r->box_px;
  const win::RECT& c = r->caption_px;
  // An empty caption rectangle must stay out of the union, or its coordinates could stretch the
  // area. With a box of 100, 20, 300, 40 and a caption of 40, 20, 94, 36 the whole is 40, 20, 300,
  // 40.
  const bool captioned = c.right > c.left;
  const int32_t o[4] = {b.left, b.top, b.right, b.bottom};
  const int32_t w[4] = {captioned ? std::min(b.left, c.left) : b.left, captioned ? std::min(b.top, c.top) : b.top,
                        captioned ? std::max(b.right, c.right) : b.right,
                        captioned ? std::max(b.bottom, c.bottom) : b.bottom};
  for (int i = 0; i < 4; ++i) {
    if (occurrence) occurrence[i] = o[i];
    if (whole) whole[i] = w[i];
  }
  // Bit 0 marks a prompt found, so a visible prompt never returns 0; both options set give 7.
  return 1 | (r->def.keep_off_vertically ? 2 : 0) | (r->def.clicks_keep_box ? 4 : 0);
}

int32_t scrn_caret_line() {
  PWS* p = current_pws();
  ScreenState* st = state_of(p);
  if (!st) return -1;
  std::lock_guard lock(st->lock);
  const PromptRec* r = current_prompt(p, st);
  if (!r || r->hidden) return -1;
  // Turns the pixel row back into design units: top 150 at scale 150 gives 100.
  return r->box_px.top * 100 / scale_of(p->scale_y);
}

void* scrn_select_font(win::HDC dc, uint16_t font) {
  PWS* p = current_pws();
  // Sizes below 8 fall back to 16: at scale 150, font 10 becomes 15 pixels high and font 5 becomes
  // 24.
  const int design = font >= 8 ? font : 16;
  const int height = design * (p ? scale_of(p->scale_y) : 100) / 100;
  win::HFONT f;
  {
    std::lock_guard lock(objects_lock);
    win::HFONT& slot = fonts[height];
    // A creation that failed leaves the slot null, so the next call for this height tries again.
    if (!slot)
      slot = win::CreateFontA(height, 0, 0, 0, win::FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    f = slot;
  }
  return dc ? win::SelectObject(dc, f) : nullptr;
}

void* scrn_select_pen(win::HDC dc, uint32_t colour, int32_t width) {
  win::HPEN pen;
  {
    std::lock_guard lock(objects_lock);
    // The top byte is masked off, so colours that differ only there share one pen.
    win::HPEN& slot = pens[{colour & 0xFFFFFF, width}];
    if (!slot) slot = win::CreatePen(win::PS_SOLID, width, colour & 0xFFFFFF);
    pen = slot;
  }
  return dc ? win::SelectObject(dc, pen) : nullptr;
}

void scrn_draw_frame(win::HDC dc, int32_t x, int32_t y, int32_t width, int32_t height, int32_t band_x,
                     int32_t band_y) {
  if (!dc || width <= 0 || height <= 0) return;
  // A dark outer edge and a lighter rim inside it, a seventh of the band.
  const int rim_x = std::max(1, band_x / 7), rim_y = std::max(1, band_y / 7);
  const auto ring = [dc](const win::RECT& o, int tx, int ty, win::COLORREF colour) {
    auto* brush = static_cast<win::HBRUSH>(scrn_brush(colour));
    const win::RECT sides[4] = {{o.left, o.top, o.right, o.top + ty},
                                {o.left, o.bottom - ty, o.right, o.bottom},
                                {o.left, o.top, o.left + tx, o.bottom},
                                {o.right - tx, o.top, o.right, o.bottom}};
    for (const win::RECT& r : sides) win::FillRect(dc, &r, brush);
  };
  // The rim starts one pixel in, just inside the dark edge, and is at least one pixel thick: a
  // band of 21 gives 3, a band of 5 gives 1.
  ring({x, y, x + width, y + height}, 1, 1, kFrameDark);
  ring({x + 1, y + 1, x + width - 1, y + height - 1}, rim_x, rim_y, kFrameFace);
}

int32_t scrn_button_area(uint16_t index, int32_t* rect) {
  ScreenState* st = state_of(current_pws());
  if (!st || !rect) return 0;
  std::lock_guard lock(st->lock);
  // Buttons count from 0 here, unlike prompts; rect is left untouched when the index is past the
  // end.
  if (index >= st->buttons.size()) return 0;
  const win::RECT& r = st->buttons[index]->px;
  rect[0] = r.left;
  rect[1] = r.top;
  rect[2] = r.right;
  rect[3] = r.bottom;
  return 1;
}

uint16_t scrn_last_prompt(int32_t prompt) {
  ScreenState* st = state_of(current_pws());
  if (!st) return 0;
  std::lock_guard lock(st->lock);
  // A negative number only reads the value; zero or more stores it first, cut to 16 bits.
  if (prompt >= 0) st->last_prompt = static_cast<uint16_t>(prompt);
  return st->last_prompt;
}

void scrn_update() {
  PWS* p = current_pws();
  if (!p) return;
  scrn_pending(p);
  if (p->hwnd) {
    win::InvalidateRect(p->hwnd, nullptr, win::FALSE);
    // UpdateWindow paints at once but does nothing without an invalid area, so the call above must
    // come first.
    win::UpdateWindow(p->hwnd);
  }
}

}  // namespace screen
