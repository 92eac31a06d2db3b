// Drawing on a DC: rectangles, pixels, lines and text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gdi_impl.h"

namespace win {
namespace gdi {

void pattern_rect(Target& t, const RECT& r, DWORD rop, uint32_t pattern) {
  RECT px{r.left + t.ox, r.top + t.oy, r.right + t.ox, r.bottom + t.oy};
  for (const RECT& c : t.clip) {
    RECT b = intersect(px, c);
    for (LONG y = b.top; y < b.bottom; ++y)
      for (LONG x = b.left; x < b.right; ++x) {
        uint32_t& d = t.px->at(x, y);
        d = rop3(rop, pattern, 0, d);
      }
  }
}

namespace {
void plot(Target& t, int x, int y, uint32_t color) {
  x += t.ox;
  y += t.oy;
  if (rgn_contains(t.clip, x, y)) t.px->at(x, y) = color;
}

// A square of the pen's width around (x, y).
void stamp(Target& t, int x, int y, int width, uint32_t color) {
  if (width <= 1) return plot(t, x, y, color);
  int x0 = x - width / 2, y0 = y - width / 2;
  pattern_rect(t, {x0, y0, x0 + width, y0 + width}, PATCOPY, color);
}

// Draws from (x0, y0) to (x1, y1), the end point left out unless `last`.
// `step` counts pixels for the dash pattern.
void line(Target& t, const Pen& pen, const DcState& st, int x0, int y0, int x1, int y1, bool last,
          int& step) {
  if (pen.style == PS_NULL) return;
  uint32_t ink = gfx::to_pixel(pen.color), gap = gfx::to_pixel(st.bk);
  int on = 0, off = 0;
  if (pen.width <= 1 && pen.style == PS_DASH) on = 18, off = 6;
  if (pen.width <= 1 && pen.style == PS_DOT) on = 3, off = 3;
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  int x = x0, y = y0;
  for (;;) {
    bool end = x == x1 && y == y1;
    if (end && !last) break;
    if (on == 0 || step % (on + off) < on)
      stamp(t, x, y, pen.width, ink);
    else if (st.bk_mode == OPAQUE)
      plot(t, x, y, gap);
    ++step;
    if (end) break;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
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

// Text drawn at the cell's top-left corner (device coordinates) with the
// DC's font and colours; `advances` null: the font's own.
void text_at(Target& t, DC& dc, int x, int y, const char* text, int len, const INT* advances,
             const Region& clip) {
  const Font& f = font_of(dc);
  gfx::FontMetrics m = gfx::font_metrics(f.spec);
  uint32_t ink = gfx::to_pixel(dc.st.text);
  if (!advances) {
    int w = gfx::text_width(f.spec, text, len);
    if (dc.st.bk_mode == OPAQUE) {
      Target bt = t;
      bt.clip = clip;
      pattern_rect(bt, {x, y, x + w, y + m.height}, PATCOPY, gfx::to_pixel(dc.st.bk));
    }
    gfx::draw_text(*t.px, clip, x + t.ox, y + t.oy, f.spec, text, len, ink);
    return;
  }
  int cx = x;
  for (int i = 0; i < len; ++i) {
    if (dc.st.bk_mode == OPAQUE) {
      Target bt = t;
      bt.clip = clip;
      pattern_rect(bt, {cx, y, cx + advances[i], y + m.height}, PATCOPY, gfx::to_pixel(dc.st.bk));
    }
    gfx::draw_text(*t.px, clip, cx + t.ox, y + t.oy, f.spec, text + i, 1, ink);
    cx += advances[i];
  }
}

int width_of(const Font& f, const char* text, int len, const INT* advances) {
  if (!advances) return gfx::text_width(f.spec, text, len);
  int w = 0;
  for (int i = 0; i < len; ++i) w += advances[i];
  return w;
}

// Moves a reference point to the cell's top-left by the text alignment and
// keeps the current position for TA_UPDATECP.
void align(DC& dc, int& x, int& y, int width) {
  gfx::FontMetrics m = gfx::font_metrics(font_of(dc).spec);
  UINT a = dc.st.align;
  if (a & TA_UPDATECP) {
    x = dc.st.pos.x;
    y = dc.st.pos.y;
  }
  int left = x;
  if ((a & TA_CENTER) == TA_CENTER)
    left = x - width / 2;
  else if ((a & TA_CENTER) == TA_RIGHT)
    left = x - width;
  if (a & TA_UPDATECP) {
    if ((a & TA_CENTER) == TA_LEFT)
      dc.st.pos.x = x + width;
    else if ((a & TA_CENTER) == TA_RIGHT)
      dc.st.pos.x = x - width;
  }
  x = left;
  if ((a & TA_BASELINE) == TA_BASELINE)
    y -= m.ascent;
  else if ((a & TA_BASELINE) == TA_BOTTOM)
    y -= m.height;
}

Region clip_to(const Target& t, const RECT& r) {
  return rgn_combine(
      t.clip, rgn_rect({r.left + t.ox, r.top + t.oy, r.right + t.ox, r.bottom + t.oy}), RGN_AND);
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
    pattern_rect(t, {r.left, r.top, r.right, r.top + 1}, PATCOPY, c);
    pattern_rect(t, {r.left, r.bottom - 1, r.right, r.bottom}, PATCOPY, c);
    pattern_rect(t, {r.left, r.top, r.left + 1, r.bottom}, PATCOPY, c);
    pattern_rect(t, {r.right - 1, r.top, r.right, r.bottom}, PATCOPY, c);
  });
}

BOOL InvertRect(HDC hdc, const RECT* rect) {
  if (!rect) return FALSE;
  return draw_on(hdc, [&](DC&, Target& t) { pattern_rect(t, *rect, DSTINVERT, 0); });
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  return draw_on(hdc, [&](DC& dc, Target& t) {
    RECT r = normalized(left, top, right, bottom);
    const Pen& pen = pen_of(dc);
    Brush* b = brush_of(dc.st.brush);
    bool fill = b && b->style != BS_NULL;
    if (pen.style == PS_NULL) {
      if (fill)
        pattern_rect(t, {r.left, r.top, r.right - 1, r.bottom - 1}, PATCOPY,
                     gfx::to_pixel(b->color));
      return;
    }
    if (fill)
      pattern_rect(t, {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, PATCOPY,
                   gfx::to_pixel(b->color));
    if (r.right - r.left < 1 || r.bottom - r.top < 1) return;
    POINT p[5] = {{r.left, r.top},
                  {r.right - 1, r.top},
                  {r.right - 1, r.bottom - 1},
                  {r.left, r.bottom - 1},
                  {r.left, r.top}};
    int step = 0;
    for (int i = 0; i < 4; ++i)
      line(t, pen, dc.st, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, false, step);
  });
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  return draw_on(hdc, [&](DC& dc, Target& t) {
    Brush* b = brush_of(dc.st.brush);
    if (rop_uses_pattern(rop) && (!b || b->style == BS_NULL)) return;
    pattern_rect(t, normalized(x, y, x + width, y + height), rop, b ? gfx::to_pixel(b->color) : 0);
  });
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  COLORREF result = CLR_INVALID;
  draw_on(hdc, [&](DC&, Target& t) {
    if (!rgn_contains(t.clip, x + t.ox, y + t.oy)) return;
    t.px->at(x + t.ox, y + t.oy) = gfx::to_pixel(color);
    result = color & 0xFFFFFF;
  });
  return result;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  Call c(hdc);
  DC* dc = dc_of(hdc);
  Target t;
  if (!dc || !target_of(*dc, t) || !rgn_contains(t.clip, x + t.ox, y + t.oy)) return CLR_INVALID;
  return gfx::to_colorref(t.px->at(x + t.ox, y + t.oy));
}

BOOL LineTo(HDC hdc, int x, int y) {
  return draw_on(hdc, [&](DC& dc, Target& t) {
    int step = 0;
    line(t, pen_of(dc), dc.st, dc.st.pos.x, dc.st.pos.y, x, y, false, step);
    dc.st.pos = {x, y};
  });
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
  if (!points || count < 2) return FALSE;
  return draw_on(hdc, [&](DC& dc, Target& t) {
    int step = 0;
    for (int i = 0; i + 1 < count; ++i)
      line(t, pen_of(dc), dc.st, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, false,
           step);
  });
}

BOOL TextOutA(HDC hdc, int x, int y, const char* text, int length) {
  if (!text || length < 0) return FALSE;
  return draw_on(hdc, [&](DC& dc, Target& t) {
    int w = gfx::text_width(font_of(dc).spec, text, length);
    align(dc, x, y, w);
    text_at(t, dc, x, y, text, length, nullptr, t.clip);
  });
}

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, const char* text,
                 UINT length, const INT* dx) {
  if (length > 0 && !text) return FALSE;
  return draw_on(hdc, [&](DC& dc, Target& t) {
    if (rect && (options & ETO_OPAQUE)) pattern_rect(t, *rect, PATCOPY, gfx::to_pixel(dc.st.bk));
    if (length == 0) return;
    int len = static_cast<int>(length);
    int w = width_of(font_of(dc), text, len, dx);
    align(dc, x, y, w);
    Region clip = rect && (options & ETO_CLIPPED) ? clip_to(t, *rect) : t.clip;
    text_at(t, dc, x, y, text, len, dx, clip);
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
    int h = m.height + m.external_leading;
    int total = h * static_cast<int>(lines.size());
    if (format & DT_CALCRECT) {
      int widest = 0;
      for (const Line& l : lines)
        widest = std::max(widest,
                          gfx::text_width(f.spec, l.text.data(), static_cast<int>(l.text.size())));
      rect->right = rect->left + widest;
      rect->bottom = rect->top + total;
      result = total;
      return;
    }
    int y = rect->top;
    if (format & DT_SINGLELINE) {
      if (format & DT_VCENTER)
        y = rect->top + (rect->bottom - rect->top - h) / 2;
      else if (format & DT_BOTTOM)
        y = rect->bottom - h;
    }
    result =
        (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)) ? y - rect->top + h : total;
    Region clip = (format & DT_NOCLIP) ? t.clip : clip_to(t, *rect);
    Target ut = t;
    ut.clip = clip;
    int under = std::max(1, m.height / 16);
    for (const Line& l : lines) {
      int len = static_cast<int>(l.text.size());
      int w = gfx::text_width(f.spec, l.text.data(), len);
      int x = rect->left;
      if (format & DT_CENTER)
        x = rect->left + (rect->right - rect->left - w) / 2;
      else if (format & DT_RIGHT)
        x = rect->right - w;
      text_at(t, dc, x, y, l.text.data(), len, nullptr, clip);
      for (int i : l.marks) {
        int cx = x + gfx::text_width(f.spec, l.text.data(), i);
        int cw = gfx::text_width(f.spec, l.text.data() + i, 1);
        pattern_rect(ut, {cx, y + m.ascent + 1, cx + cw, y + m.ascent + 1 + under}, PATCOPY,
                     gfx::to_pixel(dc.st.text));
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
  // Every character has the same advance: the "variable pitch" bit stays clear.
  out->tmPitchAndFamily = static_cast<BYTE>(f.lf.lfPitchAndFamily & 0xF0);
  out->tmCharSet = f.lf.lfCharSet;
  return TRUE;
}

}  // namespace win
