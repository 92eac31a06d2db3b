// Drawing on a DC: rectangles, pixels, lines and text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gdi_impl.h"

namespace win {
namespace gdi {

void pattern_rect(Target& t, const Box& r, DWORD rop, uint32_t pattern) {
  RECT px = clamp_rect(offset_box(r, t.ox, t.oy));
  if (t.printer) {
    if (rop == PATCOPY || rop == BLACKNESS || rop == WHITENESS) {
      PageOp op;
      op.box = box_of(px);
      op.color = rop == PATCOPY ? pattern : rop == BLACKNESS ? 0 : 0xFFFFFF;
      record(t, std::move(op));
      return;
    }
    render(*t.printer);  // other operations act on the canvas alone
  }
  for (const RECT& c : t.clip) {
    RECT b = intersect(px, c);
    for (LONG y = b.top; y < b.bottom; ++y)
      for (LONG x = b.left; x < b.right; ++x) {
        uint32_t& d = t.px->at(x, y);
        d = rop3(rop, pattern, 0, d);
      }
  }
}

void pattern_rect(Target& t, const RECT& r, DWORD rop, uint32_t pattern) {
  pattern_rect(t, box_of(r), rop, pattern);
}

bool pixel_of(const Target& t, int64_t x, int64_t y, int& px, int& py) {
  x += t.ox;
  y += t.oy;
  if (x < 0 || y < 0 || x >= t.px->width || y >= t.px->height) return false;
  px = static_cast<int>(x);
  py = static_cast<int>(y);
  return rgn_contains(t.clip, px, py);
}

namespace {
void plot(Target& t, int64_t x, int64_t y, uint32_t color) {
  int px, py;
  if (pixel_of(t, x, y, px, py)) t.px->at(px, py) = color;
}

// The pixels of a line from (x0, y0) to (x1, y1), as the classic stepping
// (error term a - b, a diagonal or straight step at a time) finds them, but
// in closed form: the i-th pixel is found without walking the ones before
// it. Along the major axis every step moves one pixel; across it, after k
// steps, the line has moved floor((2 * minor * k + major) / (2 * major)).
struct Walk {
  int64_t x0, y0;
  int64_t a, b;  // |x1 - x0|, |y1 - y0|
  int sx, sy;
  int64_t n;  // steps to the end point

  Walk(int64_t x0_, int64_t y0_, int64_t x1, int64_t y1)
      : x0(x0_), y0(y0_), a(x1 > x0_ ? x1 - x0_ : x0_ - x1), b(y1 > y0_ ? y1 - y0_ : y0_ - y1),
        sx(x0_ < x1 ? 1 : -1), sy(y0_ < y1 ? 1 : -1), n(std::max(a, b)) {}

  // Pixels moved along x / y after k steps (never less than after k - 1).
  int64_t moved_x(int64_t k) const { return a >= b ? k : minor(b, a, k); }
  int64_t moved_y(int64_t k) const { return a >= b ? minor(a, b, k) : k; }
  int64_t x(int64_t k) const { return x0 + sx * moved_x(k); }
  int64_t y(int64_t k) const { return y0 + sy * moved_y(k); }

  // Steps k in [0, last] whose coordinate x(k) (or y(k)) lies in [lo, hi]:
  // an interval, as the coordinate only ever moves one way.
  void span_x(int64_t lo, int64_t hi, int64_t last, int64_t& k0, int64_t& k1) const {
    span(&Walk::moved_x, x0, sx, lo, hi, last, k0, k1);
  }
  void span_y(int64_t lo, int64_t hi, int64_t last, int64_t& k0, int64_t& k1) const {
    span(&Walk::moved_y, y0, sy, lo, hi, last, k0, k1);
  }

 private:
  static int64_t minor(int64_t major, int64_t other, int64_t k) {
    if (major == 0) return 0;
    using Wide = __int128;
    return static_cast<int64_t>((Wide{2} * other * k + major) / (Wide{2} * major));
  }
  // The first k in [0, last + 1] with (this->*m)(k) >= v (m never falls).
  int64_t first_at_least(int64_t (Walk::*m)(int64_t) const, int64_t v, int64_t last) const {
    int64_t lo = 0, hi = last + 1;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if ((this->*m)(mid) >= v)
        hi = mid;
      else
        lo = mid + 1;
    }
    return lo;
  }
  void span(int64_t (Walk::*m)(int64_t) const, int64_t c0, int s, int64_t lo, int64_t hi,
            int64_t last, int64_t& k0, int64_t& k1) const {
    // c0 + s * m(k) in [lo, hi]  <=>  m(k) in [mlo, mhi]
    const int64_t mlo = s > 0 ? lo - c0 : c0 - hi;
    const int64_t mhi = s > 0 ? hi - c0 : c0 - lo;
    k0 = first_at_least(m, mlo, last);
    k1 = first_at_least(m, mhi + 1, last) - 1;
  }
};

// Draws a recorded line from (left, top) to (right, bottom), the end point
// left out unless `last`; `phase` counts pixels for the dash pattern. Only
// the steps whose pixels can land inside the target's clip are visited, so a
// line of any length costs no more than the picture it crosses.
void stroke(Target& t, const PageOp& op) {
  const Walk w(op.box.left, op.box.top, op.box.right, op.box.bottom);
  const int64_t final_step = op.last ? w.n : w.n - 1;  // the last step drawn
  if (final_step < 0 || t.clip.empty()) return;
  // The clip's box in device coordinates.
  const Box clip = offset_box(box_of(rgn_box(t.clip)), -int64_t{t.ox}, -int64_t{t.oy});
  const uint32_t ink = op.color, gap = op.gap;
  const int width = op.width;

  if (width > 1) {
    // Solid squares, one per step. The steps whose squares cover a row form
    // an interval; their squares, each a pixel from the last, cover one run
    // of that row from the first square's x to the last one's.
    const int64_t half = width / 2;
    const int64_t top = std::max(clip.top, std::min(w.y(0), w.y(final_step)) - half);
    const int64_t bottom = std::min(clip.bottom, std::max(w.y(0), w.y(final_step)) - half + width);
    for (int64_t row = top; row < bottom; ++row) {
      int64_t k0, k1;
      w.span_y(row - width + half + 1, row + half, final_step, k0, k1);
      if (k0 > k1) continue;
      const int64_t xa = w.x(k0), xb = w.x(k1);
      pattern_rect(t, Box{std::min(xa, xb) - half, row, std::max(xa, xb) - half + width, row + 1},
                   PATCOPY, ink);
    }
    return;
  }

  int on = 0, off = 0;
  if (op.style == PS_DASH) on = 18, off = 6;
  if (op.style == PS_DOT) on = 3, off = 3;
  int64_t kx0, kx1, ky0, ky1;
  w.span_x(clip.left, clip.right - 1, final_step, kx0, kx1);
  w.span_y(clip.top, clip.bottom - 1, final_step, ky0, ky1);
  for (int64_t k = std::max(kx0, ky0); k <= std::min(kx1, ky1); ++k) {
    const int64_t s = op.phase + k;
    if (on == 0 || s % (on + off) < on)
      plot(t, w.x(k), w.y(k), ink);
    else if (op.opaque)
      plot(t, w.x(k), w.y(k), gap);
  }
}

// A line of the DC's pen from (x0, y0) to (x1, y1) in device coordinates;
// `step` counts pixels for the dash pattern across the lines of one call.
void line(Target& t, const Pen& pen, const DcState& st, int64_t x0, int64_t y0, int64_t x1,
          int64_t y1, bool last, int64_t& step) {
  if (pen.style == PS_NULL) return;
  PageOp op;
  op.type = PageOp::line;
  op.box = Box{x0 + t.ox, y0 + t.oy, x1 + t.ox, y1 + t.oy};
  op.color = gfx::to_pixel(pen.color);
  op.gap = gfx::to_pixel(st.bk);
  op.opaque = st.bk_mode == OPAQUE;
  op.width = std::max(1, pen.width);
  op.style = pen.style;
  op.last = last;
  op.phase = step;
  const int64_t n = std::max(x1 > x0 ? x1 - x0 : x0 - x1, y1 > y0 ? y1 - y0 : y0 - y1);
  step += last ? n + 1 : n;
  if (t.printer) {
    record(t, std::move(op));
    return;
  }
  Target picture = t;  // the op is in picture coordinates
  picture.ox = picture.oy = 0;
  stroke(picture, op);
}

const Pen& pen_of(const DC& dc) {
  if (auto* p = get<Pen>(dc.st.pen, Kind::pen)) return *p;
  return *get<Pen>(table().stock[BLACK_PEN], Kind::pen);
}

// Runs `draw` on the DC's target and commits it; FALSE for a bad handle.
template <class F>
BOOL draw_on(HDC hdc, F draw) {
  Call c(hdc);
  DC* dc = dc_of(hdc);
  if (!dc) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Target t;
  if (!target_of(*dc, t)) return FALSE;  // a window that is gone: nothing drawn
  draw(*dc, t);
  commit(t);
  return TRUE;
}

// Glyphs of `text` with the cell's top-left corner at picture point (x, y).
// Characters wholly left of the 32-bit range are dropped (their ink cannot
// reach a picture), so the first one drawn starts at a 32-bit x.
void glyphs_at(Target& t, const Region& clip, int64_t x, int64_t y, const gfx::FontSpec& spec,
               const char* text, int len, uint32_t ink) {
  constexpr int64_t kFar = int64_t{1} << 30;  // beyond every picture
  if (len <= 0 || y < -kFar || y > kFar || x > kFar) return;
  while (len > 0 && x < -kFar) {
    const int64_t adv = gfx::text_width(spec, text, 1);
    if (x + adv > -kFar) break;  // this one may reach in; it starts at a 32-bit x
    x += adv;
    ++text;
    --len;
  }
  if (len <= 0) return;
  gfx::draw_text(*t.px, clip, static_cast<int>(x), static_cast<int>(y), spec, text, len, ink);
}

// Text drawn at the cell's top-left corner (device coordinates) with the
// DC's font and colours; `advances` null: the font's own.
void text_at(Target& t, DC& dc, int64_t x, int64_t y, const char* text, int len,
             const INT* advances, const Region& clip) {
  const Font& f = font_of(dc);
  gfx::FontMetrics m = gfx::font_metrics(f.spec);
  uint32_t ink = gfx::to_pixel(dc.st.text);
  Target bt = t;
  bt.clip = clip;
  // A run of the PDF: the cell's top-left corner and its width.
  auto keep = [&](int64_t at, const char* chars, int n, int64_t advance) {
    if (!t.printer || n <= 0) return;
    PageOp op;
    op.type = PageOp::text;
    op.box = Box{at + t.ox, y + t.oy, at + t.ox + advance, y + t.oy + m.height};
    op.color = ink;
    op.chars.assign(chars, static_cast<size_t>(n));
    op.spec = f.spec;
    op.advance = advance;
    op.clip = clip;
    t.printer->ops.push_back(std::move(op));
  };
  auto draw = [&](int64_t at, const char* chars, int n) {
    if (!t.printer) glyphs_at(t, clip, at + t.ox, y + t.oy, f.spec, chars, n, ink);
  };
  if (!advances) {
    int64_t w = gfx::text_width(f.spec, text, len);
    if (dc.st.bk_mode == OPAQUE)
      pattern_rect(bt, Box{x, y, x + w, y + m.height}, PATCOPY, gfx::to_pixel(dc.st.bk));
    keep(x, text, len, w);
    draw(x, text, len);
    return;
  }
  int64_t cx = x;
  for (int i = 0; i < len; ++i) {
    if (dc.st.bk_mode == OPAQUE)
      pattern_rect(bt, Box{cx, y, cx + advances[i], y + m.height}, PATCOPY,
                   gfx::to_pixel(dc.st.bk));
    keep(cx, text + i, 1, gfx::text_width(f.spec, text + i, 1));
    draw(cx, text + i, 1);
    cx += advances[i];
  }
}

int64_t width_of(const Font& f, const char* text, int len, const INT* advances) {
  if (!advances) return gfx::text_width(f.spec, text, len);
  int64_t w = 0;
  for (int i = 0; i < len; ++i) w += advances[i];
  return w;
}

// Moves a reference point to the cell's top-left by the text alignment and
// keeps the current position for TA_UPDATECP.
void align(DC& dc, int64_t& x, int64_t& y, int64_t width) {
  gfx::FontMetrics m = gfx::font_metrics(font_of(dc).spec);
  UINT a = dc.st.align;
  if (a & TA_UPDATECP) {
    x = dc.st.pos.x;
    y = dc.st.pos.y;
  }
  int64_t left = x;
  if ((a & TA_CENTER) == TA_CENTER)
    left = x - width / 2;
  else if ((a & TA_CENTER) == TA_RIGHT)
    left = x - width;
  if (a & TA_UPDATECP) {
    if ((a & TA_CENTER) == TA_LEFT)
      dc.st.pos.x = clamp_long(x + width);
    else if ((a & TA_CENTER) == TA_RIGHT)
      dc.st.pos.x = clamp_long(x - width);
  }
  x = left;
  if ((a & TA_BASELINE) == TA_BASELINE)
    y -= m.ascent;
  else if ((a & TA_BASELINE) == TA_BOTTOM)
    y -= m.height;
}

Region clip_to(const Target& t, const RECT& r) {
  return rgn_combine(t.clip, rgn_rect(clamp_rect(offset_box(box_of(r), t.ox, t.oy))), RGN_AND);
}

// A line of DrawTextA with its '&' prefixes taken out: `marks` are the
// positions of the characters to underline.
struct Line {
  std::string text;
  std::vector<int> marks;
};

std::vector<Line> lines_of(const char* text, int len, UINT format) {
  std::vector<Line> out(1);
  for (int i = 0; i < len; ++i) {
    char ch = text[i];
    if (!(format & DT_SINGLELINE) &&
        (ch == '\n' || (ch == '\r' && i + 1 < len && text[i + 1] == '\n'))) {
      if (ch == '\r') ++i;
      out.emplace_back();
      continue;
    }
    if (ch == '&' && !(format & DT_NOPREFIX)) {
      if (i + 1 < len && text[i + 1] == '&') {
        out.back().text += '&';
        ++i;
      } else if (i + 1 < len) {
        out.back().marks.push_back(static_cast<int>(out.back().text.size()));
      }
      continue;
    }
    out.back().text += ch;
  }
  return out;
}
}  // namespace

void paint(Target& t, const PageOp& op) {
  Target at = t;
  at.clip = op.clip;
  switch (op.type) {
    case PageOp::fill:
      pattern_rect(at, op.box, PATCOPY, op.color);
      break;
    case PageOp::line:
      stroke(at, op);
      break;
    case PageOp::text:
      glyphs_at(at, op.clip, op.box.left, op.box.top, op.spec, op.chars.data(),
                static_cast<int>(op.chars.size()), op.color);
      break;
    case PageOp::image: {
      const RECT area = clamp_rect(op.box);
      for (const RECT& c : op.clip) {
        const RECT b = intersect(area, c);
        for (LONG y = b.top; y < b.bottom; ++y)
          for (LONG x = b.left; x < b.right; ++x)
            at.px->at(x, y) = op.pixels->at(x - area.left, y - area.top);
      }
      break;
    }
  }
}
}  // namespace gdi

using namespace gdi;

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  return draw_on(hdc, [&](DC&, Target& t) {
    Brush* b = brush_of(brush);
    if (!b || b->style == BS_NULL) return;
    pattern_rect(t, *rect, PATCOPY, gfx::to_pixel(b->color));
  });
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  return draw_on(hdc, [&](DC&, Target& t) {
    Brush* b = brush_of(brush);
    const RECT& r = *rect;
    if (!b || b->style == BS_NULL || empty(r)) return;
    uint32_t c = gfx::to_pixel(b->color);
    const int64_t l = r.left, tp = r.top, rt = r.right, bt = r.bottom;
    pattern_rect(t, Box{l, tp, rt, tp + 1}, PATCOPY, c);
    pattern_rect(t, Box{l, bt - 1, rt, bt}, PATCOPY, c);
    pattern_rect(t, Box{l, tp, l + 1, bt}, PATCOPY, c);
    pattern_rect(t, Box{rt - 1, tp, rt, bt}, PATCOPY, c);
  });
}

BOOL InvertRect(HDC hdc, const RECT* rect) {
  if (!rect || printer_refuses(hdc, DSTINVERT)) return FALSE;
  return draw_on(hdc, [&](DC&, Target& t) { pattern_rect(t, *rect, DSTINVERT, 0); });
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return draw_on(hdc, [&](DC& dc, Target& t) {
    RECT r = normalized(left, top, right, bottom);
    const Pen& pen = pen_of(dc);
    Brush* b = brush_of(dc.st.brush);
    bool fill = b && b->style != BS_NULL;
    const int64_t l = r.left, tp = r.top, rt = r.right, bt = r.bottom;
    if (pen.style == PS_NULL) {
      if (fill) pattern_rect(t, Box{l, tp, rt - 1, bt - 1}, PATCOPY, gfx::to_pixel(b->color));
      return;
    }
    if (fill) pattern_rect(t, Box{l + 1, tp + 1, rt - 1, bt - 1}, PATCOPY, gfx::to_pixel(b->color));
    if (rt - l < 1 || bt - tp < 1) return;
    const int64_t p[5][2] = {{l, tp}, {rt - 1, tp}, {rt - 1, bt - 1}, {l, bt - 1}, {l, tp}};
    int64_t step = 0;
    for (int i = 0; i < 4; ++i)
      line(t, pen, dc.st, p[i][0], p[i][1], p[i + 1][0], p[i + 1][1], false, step);
  });
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  if (printer_refuses(hdc, rop)) return FALSE;
  return draw_on(hdc, [&](DC& dc, Target& t) {
    Brush* b = brush_of(dc.st.brush);
    if (rop_uses_pattern(rop) && (!b || b->style == BS_NULL)) return;
    const int64_t x1 = int64_t{x} + width, y1 = int64_t{y} + height;
    pattern_rect(t, Box{std::min<int64_t>(x, x1), std::min<int64_t>(y, y1),
                        std::max<int64_t>(x, x1), std::max<int64_t>(y, y1)},
                 rop, b ? gfx::to_pixel(b->color) : 0);
  });
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  COLORREF result = CLR_INVALID;
  draw_on(hdc, [&](DC&, Target& t) {
    int px, py;
    if (!pixel_of(t, x, y, px, py)) return;
    if (t.printer) {
      PageOp op;
      op.box = Box{px, py, int64_t{px} + 1, int64_t{py} + 1};
      op.color = gfx::to_pixel(color);
      record(t, std::move(op));
    } else {
      t.px->at(px, py) = gfx::to_pixel(color);
    }
    result = color & 0xFFFFFF;
  });
  return result;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  Call c(hdc);
  DC* dc = dc_of(hdc);
  Target t;
  int px, py;
  if (!dc || !target_of(*dc, t) || !pixel_of(t, x, y, px, py)) return CLR_INVALID;
  render(*dc);
  return gfx::to_colorref(t.px->at(px, py));
}

BOOL LineTo(HDC hdc, int x, int y) {
  return draw_on(hdc, [&](DC& dc, Target& t) {
    int64_t step = 0;
    line(t, pen_of(dc), dc.st, dc.st.pos.x, dc.st.pos.y, x, y, false, step);
    dc.st.pos = {x, y};
  });
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
  if (!points || count < 2) return FALSE;
  return draw_on(hdc, [&](DC& dc, Target& t) {
    int64_t step = 0;
    for (int i = 0; i + 1 < count; ++i)
      line(t, pen_of(dc), dc.st, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, false,
           step);
  });
}

BOOL TextOutA(HDC hdc, int x, int y, const char* text, int length) {
  if (!text || length < 0) return FALSE;
  return draw_on(hdc, [&](DC& dc, Target& t) {
    int64_t left = x, top = y;
    align(dc, left, top, gfx::text_width(font_of(dc).spec, text, length));
    text_at(t, dc, left, top, text, length, nullptr, t.clip);
  });
}

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* text,
                 UINT length, const INT* dx) {
  if (length > 0 && !text) return FALSE;
  return draw_on(hdc, [&](DC& dc, Target& t) {
    if (rect && (options & ETO_OPAQUE)) pattern_rect(t, *rect, PATCOPY, gfx::to_pixel(dc.st.bk));
    if (length == 0) return;
    int len = static_cast<int>(std::min<UINT>(length, INT32_MAX));
    int64_t left = x, top = y;
    align(dc, left, top, width_of(font_of(dc), text, len, dx));
    Region clip = rect && (options & ETO_CLIPPED) ? clip_to(t, *rect) : t.clip;
    text_at(t, dc, left, top, text, len, dx, clip);
  });
}

int DrawTextA(HDC hdc, const char* text, int length, RECT* rect, UINT format) {
  if (!text || !rect) return 0;
  if (length < 0) length = static_cast<int>(std::strlen(text));
  int result = 0;
  BOOL ok = draw_on(hdc, [&](DC& dc, Target& t) {
    const Font& f = font_of(dc);
    gfx::FontMetrics m = gfx::font_metrics(f.spec);
    std::vector<Line> lines = lines_of(text, length, format);
    const int64_t h = m.height + m.external_leading;
    const int64_t total = h * static_cast<int64_t>(lines.size());
    const int64_t left = rect->left, top = rect->top, right = rect->right, bottom = rect->bottom;
    if (format & DT_CALCRECT) {
      int64_t widest = 0;
      for (const Line& l : lines)
        widest = std::max<int64_t>(
            widest, gfx::text_width(f.spec, l.text.data(), static_cast<int>(l.text.size())));
      rect->right = clamp_long(left + widest);
      rect->bottom = clamp_long(top + total);
      result = clamp_long(total);
      return;
    }
    int64_t y = top;
    if (format & DT_SINGLELINE) {
      if (format & DT_VCENTER)
        y = top + (bottom - top - h) / 2;
      else if (format & DT_BOTTOM)
        y = bottom - h;
    }
    result = clamp_long(
        (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)) ? y - top + h : total);
    Region clip = (format & DT_NOCLIP) ? t.clip : clip_to(t, *rect);
    Target ut = t;
    ut.clip = clip;
    for (const Line& l : lines) {
      int len = static_cast<int>(l.text.size());
      int64_t w = gfx::text_width(f.spec, l.text.data(), len);
      int64_t x = left;
      if (format & DT_CENTER)
        x = left + (right - left - w) / 2;
      else if (format & DT_RIGHT)
        x = right - w;
      text_at(t, dc, x, y, l.text.data(), len, nullptr, clip);
      for (int i : l.marks) {
        int64_t cx = x + gfx::text_width(f.spec, l.text.data(), i);
        int64_t cw = gfx::text_width(f.spec, l.text.data() + i, 1);
        pattern_rect(ut, Box{cx, y + m.underline_top, cx + cw, y + m.underline_top + m.underline_rows},
                     PATCOPY, gfx::to_pixel(dc.st.text));
      }
      y += h;
    }
  });
  return ok ? result : 0;
}

BOOL GetTextExtentPoint32A(HDC hdc, const char* text, int length, SIZE* out) {
  if (!out || length < 0 || (length > 0 && !text)) return FALSE;
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  if (!dc) return FALSE;
  const Font& f = font_of(*dc);
  out->cx = gfx::text_width(f.spec, text, length);
  out->cy = gfx::font_metrics(f.spec).height;
  return TRUE;
}

BOOL GetTextMetricsA(HDC hdc, TEXTMETRICA* out) {
  if (!out) return FALSE;
  std::lock_guard lk(gdi::mutex());
  DC* dc = dc_of(hdc);
  if (!dc) return FALSE;
  const Font& f = font_of(*dc);
  gfx::FontMetrics m = gfx::font_metrics(f.spec);
  *out = TEXTMETRICA{};
  out->tmHeight = m.height;
  out->tmAscent = m.ascent;
  out->tmDescent = m.descent;
  out->tmInternalLeading = m.internal_leading;
  out->tmExternalLeading = m.external_leading;
  out->tmAveCharWidth = m.ave_char_width;
  out->tmMaxCharWidth = m.max_char_width;
  out->tmWeight = f.spec.weight;
  out->tmOverhang = m.overhang;
  out->tmDigitizedAspectX = 96;
  out->tmDigitizedAspectY = 96;
  out->tmFirstChar = 0x20;
  out->tmLastChar = 0xFF;
  out->tmDefaultChar = '?';
  out->tmBreakChar = ' ';
  out->tmItalic = f.spec.italic;
  out->tmUnderlined = f.spec.underline;
  out->tmStruckOut = f.spec.strikeout;
  // An outline face; TMPF_FIXED_PITCH set means variable pitch, as Windows has it.
  const BYTE family = f.spec.family == gfx::Family::mono    ? FF_MODERN
                      : f.spec.family == gfx::Family::serif ? FF_ROMAN
                                                            : FF_SWISS;
  out->tmPitchAndFamily =
      static_cast<BYTE>(family | TMPF_VECTOR | TMPF_TRUETYPE | (m.fixed_pitch ? 0 : TMPF_FIXED_PITCH));
  out->tmCharSet = f.lf.lfCharSet;
  return TRUE;
}

}  // namespace win
