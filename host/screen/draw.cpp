// Drawing of running screens: the prompts and hot buttons in the back buffer
// (PWS.mem_dc, or PWS.draw_dc when a screen has none), the built-in caption
// bitmaps, brushes and shades. Coordinates are design units scaled by
// PWS.scale_x and PWS.scale_y percent. Drawing into the back buffer
// invalidates the window, whose paint copies the buffer.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <win/gdi.h>
#include <win/window.h>
#include "run_internal.h"
#include "screen_exports.h"

namespace screen {
namespace {

constexpr win::COLORREF kBackground = win::RGB(236, 233, 216);
constexpr win::COLORREF kText = win::RGB(0, 0, 0);
constexpr win::COLORREF kBox = win::RGB(255, 255, 255);
constexpr win::COLORREF kEditBox = win::RGB(255, 255, 204);
constexpr win::COLORREF kBoxFrame = win::RGB(128, 128, 128);
constexpr win::COLORREF kEditFrame = win::RGB(0, 0, 128);
constexpr win::COLORREF kFace = win::RGB(212, 208, 200);
constexpr win::COLORREF kFacePressed = win::RGB(190, 186, 178);
constexpr win::COLORREF kLight = win::RGB(255, 255, 255);
constexpr win::COLORREF kDark = win::RGB(64, 64, 64);
constexpr int kCaptionGap = 6;   // design units between caption and box
constexpr int kFontHeight = 16;  // design cell height of the screen font
constexpr int kTextInset = 3;    // pixels between a box's edge and its text

int scale(int v, int16_t percent) { return v * (percent > 0 ? percent : 100) / 100; }
int sx(const PWS* p, int v) { return scale(v, p->scale_x); }
int sy(const PWS* p, int v) { return scale(v, p->scale_y); }

win::HBRUSH brush(win::COLORREF c) { return static_cast<win::HBRUSH>(scrn_brush(c)); }

win::HDC target(const PWS* p) { return p->mem_dc ? p->mem_dc : p->draw_dc; }

// Drawing into the back buffer shows once the window copies it.
void invalidate(const PWS* p, const win::RECT* r) {
  if (p->hwnd && p->mem_dc && target(p) == p->mem_dc) win::InvalidateRect(p->hwnd, r, win::FALSE);
}

win::RECT unite(const win::RECT& a, const win::RECT& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

bool contains(const win::RECT& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

void fill(win::HDC dc, const win::RECT& r, win::COLORREF c) { win::FillRect(dc, &r, brush(c)); }

void frame(win::HDC dc, win::RECT r, win::COLORREF c, int width) {
  for (int i = 0; i < width; ++i) {
    win::FrameRect(dc, &r, brush(c));
    r = {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  }
}

// Readies `dc` for the screen's text; returns the level RestoreDC goes back to.
int begin_text(win::HDC dc, const ScreenState* st) {
  int saved = win::SaveDC(dc);
  if (st->font) win::SelectObject(dc, st->font);
  win::SetBkMode(dc, win::TRANSPARENT);
  win::SetTextColor(dc, kText);
  return saved;
}

std::vector<std::string> lines_of(const std::string& value) {
  std::vector<std::string> out(1);
  for (char c : value) {
    if (c == '\n') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

std::atomic<MarkupPainter> markup_painter{nullptr};

// One line of a prompt's value in its row `t` (the DC's font and colour
// set): a shown line in markup through the markup painter, any other as text.
void draw_value_line(PWS* p, win::HDC dc, const PromptRec& r, const std::string& line, win::RECT t) {
  const MarkupPainter paint = markup_painter.load();
  if (paint && r.def.kind == PromptKind::Shown && line.rfind("{{", 0) == 0) {
    const int saved = win::SaveDC(dc);
    win::IntersectClipRect(dc, t.left, t.top, t.right, t.bottom);
    paint(p, dc, t, line.c_str());
    win::RestoreDC(dc, saved);
    return;
  }
  win::DrawTextA(dc, line.c_str(), -1, &t, win::DT_LEFT | win::DT_SINGLELINE | win::DT_VCENTER | win::DT_NOPREFIX);
}

// The line of a multi-line prompt at window pixel row `y` (from 1), 0 when
// the prompt has one row.
int line_at(const PromptRec& r, int y) {
  if (r.def.rows <= 1) return 0;
  const int row_h = std::max<int>(1, (r.box_px.bottom - r.box_px.top) / r.def.rows);
  return r.top_line + std::clamp<int>((y - r.box_px.top) / row_h, 0, r.def.rows - 1);
}

// A button prompt: its caption on the face of its box.
void draw_button_prompt(PWS* p, ScreenState* st, const PromptRec& r, bool edited) {
  win::HDC dc = target(p);
  if (!dc) return;
  int saved = begin_text(dc, st);
  fill(dc, r.box_px, kFace);
  frame(dc, r.box_px, edited ? kEditFrame : kText, edited ? 2 : 1);
  win::RECT t = r.box_px;
  win::DrawTextA(dc, r.def.caption.c_str(), -1, &t,
                 win::DT_CENTER | win::DT_SINGLELINE | win::DT_VCENTER | win::DT_NOPREFIX);
  win::RestoreDC(dc, saved);
  invalidate(p, &r.box_px);
}

void draw_prompt(PWS* p, ScreenState* st, const PromptRec& r, bool caption, bool edited) {
  if (st->def.data_record && r.def.kind == PromptKind::Button) {
    draw_button_prompt(p, st, r, edited);
    return;
  }
  win::HDC dc = target(p);
  if (!dc) return;
  const std::string value = shown_value(p, st, r);
  int saved = begin_text(dc, st);
  if (caption) {
    fill(dc, r.caption_px, kBackground);
    win::RECT c = r.caption_px;
    win::DrawTextA(dc, r.def.caption.c_str(), -1, &c,
                   win::DT_RIGHT | win::DT_SINGLELINE | win::DT_VCENTER | win::DT_NOPREFIX);
  }
  fill(dc, r.box_px, edited ? kEditBox : kBox);
  frame(dc, r.box_px, edited ? kEditFrame : kBoxFrame, edited ? 2 : 1);
  if (r.def.rows > 1) {
    // The lines from the first one shown, one to a row.
    const std::vector<std::string> lines = lines_of(value);
    const int row_h = (r.box_px.bottom - r.box_px.top) / r.def.rows;
    for (int i = 0; i < r.def.rows && r.top_line - 1 + i < static_cast<int>(lines.size()); ++i) {
      const win::RECT t{r.box_px.left + kTextInset, r.box_px.top + i * row_h, r.box_px.right - kTextInset,
                        r.box_px.top + (i + 1) * row_h};
      draw_value_line(p, dc, r, lines[r.top_line - 1 + i], t);
    }
  } else {
    const win::RECT t{r.box_px.left + kTextInset, r.box_px.top, r.box_px.right - kTextInset, r.box_px.bottom};
    draw_value_line(p, dc, r, value, t);
  }
  win::RestoreDC(dc, saved);
  win::RECT area = caption ? unite(r.caption_px, r.box_px) : r.box_px;
  invalidate(p, &area);
}

void erase(PWS* p, const win::RECT& r) {
  win::HDC dc = target(p);
  if (!dc) return;
  fill(dc, r, kBackground);
  invalidate(p, &r);
}

void draw_button(PWS* p, ScreenState* st, const ButtonRec& b) {
  win::HDC dc = target(p);
  if (!dc) return;
  int saved = begin_text(dc, st);
  fill(dc, b.px, kFace);
  frame(dc, b.px, kText, (b.def.options & BUTTON_DEFAULT) ? 2 : 1);
  win::RECT t = b.px;
  win::DrawTextA(dc, b.text.c_str(), -1, &t, win::DT_CENTER | win::DT_SINGLELINE | win::DT_VCENTER);
  win::RestoreDC(dc, saved);
  invalidate(p, &b.px);
}

// "[{Y}]es" becomes "&Yes" (the hot key underlined); a plain "&" is doubled.
std::string button_text(const char* caption) {
  std::string in = caption ? caption : "", out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in.compare(i, 2, "[{") == 0 && i + 4 < in.size() && in.compare(i + 3, 2, "}]") == 0) {
      out += '&';
      out += in[i + 2];
      i += 4;
    } else if (in[i] == '&') {
      out += "&&";
    } else {
      out += in[i];
    }
  }
  return out;
}

win::RECT button_rect(const PWS* p, const SCREEN_BUTTON& d) {
  return {sx(p, d.x), sy(p, d.y), sx(p, d.x + d.width), sy(p, d.y + d.height)};
}

void rebuild_button_list(PWS* p, ScreenState* st) {
  st->button_list.clear();
  for (auto& b : st->buttons) st->button_list.push_back(&b->guard);
  st->button_list.push_back(nullptr);
  p->buttons = st->button_list.data();
}

}  // namespace

MarkupPainter set_markup_painter(MarkupPainter painter) { return markup_painter.exchange(painter); }

void layout_locked(PWS* p, ScreenState* st) {
  if (!st->font || st->font_scale != p->scale_y) {
    if (st->font) win::DeleteObject(st->font);
    st->font = win::CreateFontA(std::max(6, sy(p, kFontHeight)), 0, 0, 0, win::FW_NORMAL, 0, 0, 0,
                                win::ANSI_CHARSET, 0, 0, 0, 0, "Arial");
    st->font_scale = p->scale_y;
  }
  win::HDC dc = target(p);
  int saved = dc ? win::SaveDC(dc) : 0;
  if (dc) win::SelectObject(dc, st->font);
  for (auto& r : st->prompts) {
    const PromptDef& d = r->def;
    r->box_px = {sx(p, d.x), sy(p, d.y), sx(p, d.x + d.width), sy(p, d.y + kPromptHeight * std::max(1, d.rows))};
    // A button's caption is on its face.
    const bool face = st->def.data_record && d.kind == PromptKind::Button;
    win::SIZE size{static_cast<win::LONG>(face ? 0 : d.caption.size() * 8), 0};
    if (dc && !face) win::GetTextExtentPoint32A(dc, d.caption.c_str(), static_cast<int>(d.caption.size()), &size);
    int right = r->box_px.left - sx(p, kCaptionGap);
    r->caption_px = {right - size.cx, r->box_px.top, right, sy(p, d.y + kPromptHeight)};
  }
  if (dc) win::RestoreDC(dc, saved);
  for (auto& b : st->buttons) b->px = button_rect(p, b->def);
}

void draw_locked(PWS* p, ScreenState* st, uint32_t parts) {
  if (st->closing || !st->built) return;
  win::HDC dc = target(p);
  if (!dc) return;
  if (parts & 1) {
    int w = p->client_size[0] ? p->client_size[0] : sx(p, p->design_size[0]);
    int h = p->client_size[1] ? p->client_size[1] : sy(p, p->design_size[1]);
    fill(dc, win::RECT{0, 0, w, h}, kBackground);
  }
  if (parts & 2)
    for (size_t i = 0; i < st->prompts.size(); ++i) {
      const PromptRec& r = *st->prompts[i];
      if (!r.hidden && on_page(p, r)) draw_prompt(p, st, r, true, st->edited == i + 1);
    }
  if (parts & 4)
    for (auto& b : st->buttons) draw_button(p, st, *b);
  invalidate(p, nullptr);
}

void release_drawing_locked(ScreenState* st) {
  if (st->font) win::DeleteObject(st->font);
  st->font = nullptr;
}

uint16_t button_key_at(PWS*, ScreenState* st, int x, int y) {
  for (auto& b : st->buttons)
    if (contains(b->px, x, y)) return b->def.key;
  return 0;
}

void record_click(PWS* p, ScreenState* st, int x, int y) {
  uint16_t field = 0, line = 0;
  for (size_t i = 0; i < st->prompts.size() && !field; ++i) {
    const PromptRec& r = *st->prompts[i];
    if (r.hidden || !on_page(p, r) || !contains(unite(r.caption_px, r.box_px), x, y)) continue;
    field = static_cast<uint16_t>(i + 1);
    line = static_cast<uint16_t>(line_at(r, y));
  }
  std::atomic_ref<uint16_t>(p->mouse_field).store(field);  // read by the window
  std::atomic_ref<uint16_t>(p->mouse_row).store(line);
}

int32_t scrn_get_top_line(uint16_t prompt) {
  PWS* p = current_pws();
  ScreenState* st = state_of(p);
  if (!st) return 0;
  std::lock_guard lock(st->lock);
  if (prompt < 1 || prompt > st->prompts.size()) return 0;
  const PromptRec& r = *st->prompts[prompt - 1];
  return r.def.rows > 1 ? r.top_line : 0;
}

void scrn_set_line(uint16_t mode, uint16_t prompt, int32_t line) {
  PWS* p = current_pws();
  ScreenState* st = state_of(p);
  if (!st || mode != 0) return;
  std::lock_guard lock(st->lock);
  if (prompt < 1 || prompt > st->prompts.size()) return;
  PromptRec& r = *st->prompts[prompt - 1];
  if (r.def.rows <= 1) return;
  const int count = static_cast<int>(lines_of(r.def.value).size());
  const int wanted = std::clamp(r.top_line + line - 1, 1, count);
  if (wanted < r.top_line) r.top_line = wanted;
  if (wanted > r.top_line + r.def.rows - 1) r.top_line = wanted - r.def.rows + 1;
  std::atomic_ref<uint16_t>(p->field).store(prompt);
  std::atomic_ref<uint16_t>(p->row).store(static_cast<uint16_t>(wanted));
  if (st->built && !st->closing && !r.hidden && on_page(p, r)) draw_prompt(p, st, r, false, st->edited == prompt);
}

uint16_t default_button_key(PWS* p) {
  ScreenState* st = state_of(p);
  if (!st) return 0;
  std::lock_guard lock(st->lock);
  for (auto& b : st->buttons)
    if ((b->def.options & (BUTTON_QUESTION | BUTTON_DEFAULT)) == (BUTTON_QUESTION | BUTTON_DEFAULT)) return b->def.key;
  return 0;
}

uint16_t question_button_key(PWS* p) {
  ScreenState* st = state_of(p);
  if (!st) return 0;
  const int x = std::atomic_ref<int16_t>(p->down_pos[0]).load();
  const int y = std::atomic_ref<int16_t>(p->down_pos[1]).load();
  std::lock_guard lock(st->lock);
  for (auto& b : st->buttons)
    if ((b->def.options & BUTTON_QUESTION) && contains(b->px, x, y)) return b->def.key;
  return 0;
}

void scrn_draw(uint32_t parts) {
  PWS* p = current_pws();
  remove_msgbox(p);
  ScreenState* st = state_of(p);
  if (!st) return;
  std::lock_guard lock(st->lock);
  draw_locked(p, st, parts);
}

void scrn_show_field(uint32_t mode, uint16_t prompt) {
  PWS* p = current_pws();
  ScreenState* st = state_of(p);
  if (!st) return;
  std::lock_guard lock(st->lock);
  if (st->closing || !st->built) return;
  if ((mode & kModeWhole) && prompt == 0) {
    draw_locked(p, st, 7);
    return;
  }
  if (prompt == 0) prompt = p->field;
  if (prompt < 1 || prompt > st->prompts.size()) return;
  PromptRec& r = *st->prompts[prompt - 1];
  if (mode & kModeHide) {
    r.hidden = true;
    erase(p, unite(r.caption_px, r.box_px));
    return;
  }
  if (mode & kModeShow) r.hidden = false;
  if (mode & kModeEdited) st->edited = prompt;
  else if ((mode & kModeNormal) && st->edited == prompt) st->edited = 0;
  if (r.hidden || !on_page(p, r)) return;
  draw_prompt(p, st, r, !(mode & kModeValue), st->edited == prompt);
}

uint32_t scrn_prompt_at_mouse(uint16_t* row) {
  if (row) *row = 0;
  PWS* p = current_pws();
  ScreenState* st = state_of(p);
  if (!st) return kNoPrompt;
  std::lock_guard lock(st->lock);
  int x = p->mouse_pos[0], y = p->mouse_pos[1];
  for (size_t i = 0; i < st->prompts.size(); ++i) {
    const PromptRec& r = *st->prompts[i];
    if (r.hidden || !on_page(p, r)) continue;
    // Prompts here have one row: row 0.
    if (contains(unite(r.caption_px, r.box_px), x, y)) return static_cast<uint32_t>(i + 1);
  }
  return kNoPrompt;
}

uint16_t scrn_add_button(const SCREEN_BUTTON* def) {
  PWS* p = current_pws();
  ScreenState* st = state_of(p);
  if (!st || !def) return 0;
  std::lock_guard lock(st->lock);
  auto b = std::make_unique<ButtonRec>();
  b->id = st->next_button++;
  if (st->next_button == 0) st->next_button = 1;
  b->def = *def;
  b->def.caption = nullptr;  // the caller's text is not kept
  b->text = button_text(def->caption);
  b->px = button_rect(p, b->def);
  uint16_t id = b->id;
  st->buttons.push_back(std::move(b));
  rebuild_button_list(p, st);
  if (st->built && !st->closing) draw_button(p, st, *st->buttons.back());
  return id;
}

void scrn_remove_button(uint16_t id) {
  PWS* p = current_pws();
  ScreenState* st = state_of(p);
  if (!st || id == 0) return;
  std::lock_guard lock(st->lock);
  auto it = std::find_if(st->buttons.begin(), st->buttons.end(), [&](auto& b) { return b->id == id; });
  if (it == st->buttons.end()) return;
  if (st->built && !st->closing) erase(p, (*it)->px);
  st->buttons.erase(it);
  rebuild_button_list(p, st);
}

// One brush per colour (the low 24 bits), made on first use and kept for the
// life of the process: the library owns them, callers never delete one. The
// cache is not bounded: a brush handed out must stay valid, so none is ever
// dropped.
void* scrn_brush(uint32_t colour) {
  static std::mutex lock;
  static std::map<uint32_t, win::HBRUSH> cache;
  std::lock_guard guard(lock);
  win::HBRUSH& b = cache[colour & 0xFFFFFF];
  if (!b) b = win::CreateSolidBrush(colour & 0xFFFFFF);
  return b;
}

uint32_t scrn_shade_color(uint32_t colour, int16_t percent) {
  int pct = std::clamp<int>(percent, -100, 100);
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int c = static_cast<int>((colour >> shift) & 0xFF);
    c = pct >= 0 ? c + (255 - c) * pct / 100 : c + c * pct / 100;
    out |= static_cast<uint32_t>(c) << shift;
  }
  return out;
}

void scrn_draw_bitmap(const char* name, int32_t x, int32_t y, int32_t w, int32_t h) {
  PWS* p = current_pws();
  if (!p || !name) return;
  std::string n = name;
  int kind;
  if (n.rfind("MINBOX(", 0) == 0) kind = 0;
  else if (n.rfind("RSTBOX(", 0) == 0) kind = 1;
  else if (n.rfind("CLSBOX(", 0) == 0) kind = 2;
  else return;
  std::string state = n.substr(6);
  if (state != "(1)" && state != "(2)") return;
  bool pressed = state == "(2)";
  // A running screen's drawing holds its lock, and nothing is drawn on a
  // screen whose window is going.
  ScreenState* st = state_of(p);
  std::unique_lock<std::mutex> lock;
  if (st) {
    lock = std::unique_lock<std::mutex>(st->lock);
    if (st->closing) return;
  }
  win::HDC dc = target(p);
  if (!dc) return;

  win::RECT r{sx(p, x), sy(p, y), sx(p, x + w), sy(p, y + h)};
  int W = r.right - r.left, H = r.bottom - r.top;
  if (W <= 0 || H <= 0) return;
  // The picture is laid out on a 16 x 16 grid stretched over the rectangle;
  // a pressed button shows its glyph one grid step down and right.
  int d = pressed ? 1 : 0;
  auto gx = [&](int u) { return r.left + (u + d) * W / 16; };
  auto gy = [&](int u) { return r.top + (u + d) * H / 16; };
  auto grid = [&](int l, int t, int rr, int b) { return win::RECT{gx(l), gy(t), gx(rr), gy(b)}; };

  fill(dc, r, pressed ? kFacePressed : kFace);
  // Raised edges: light top and left, dark bottom and right; pressed: reversed.
  win::COLORREF tl = pressed ? kDark : kLight, br = pressed ? kLight : kDark;
  fill(dc, win::RECT{r.left, r.top, r.right, r.top + 1}, tl);
  fill(dc, win::RECT{r.left, r.top, r.left + 1, r.bottom}, tl);
  fill(dc, win::RECT{r.left, r.bottom - 1, r.right, r.bottom}, br);
  fill(dc, win::RECT{r.right - 1, r.top, r.right, r.bottom}, br);

  switch (kind) {
    case 0:  // minimise: a bar at the bottom
      fill(dc, grid(4, 10, 11, 12), kText);
      break;
    case 1:  // restore: two window frames, the front one over the back one
      frame(dc, grid(6, 3, 13, 9), kText, 1);
      fill(dc, grid(6, 3, 13, 5), kText);
      fill(dc, grid(3, 6, 10, 13), pressed ? kFacePressed : kFace);
      frame(dc, grid(3, 6, 10, 13), kText, 1);
      fill(dc, grid(3, 6, 10, 8), kText);
      break;
    default:  // close: a cross of two strokes
      for (int i = 0; i < 8; ++i) {
        fill(dc, grid(4 + i, 4 + i, 6 + i, 6 + i), kText);
        fill(dc, grid(10 - i, 4 + i, 12 - i, 6 + i), kText);
      }
      break;
  }
  invalidate(p, &r);
}

// Terminal output draws on PWS.draw_dc. The window's picture is redrawn from
// the back buffer, so output drawn on the window goes into the buffer too;
// output drawn into the buffer is shown by the next paint.
void scrn_output_done(int32_t x, int32_t y, int32_t width, int32_t height) {
  PWS* p = current_pws();
  if (!p || !p->hwnd || !p->mem_dc || width <= 0 || height <= 0) return;
  if (p->draw_dc == p->mem_dc) {
    win::RECT r{x, y, x + width, y + height};
    win::InvalidateRect(p->hwnd, &r, win::FALSE);
  } else if (p->draw_dc) {
    win::BitBlt(p->mem_dc, x, y, width, height, p->draw_dc, x, y, win::SRCCOPY);
  }
}

}  // namespace screen
