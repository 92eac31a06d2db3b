// Teletype output into the calling thread's screen window (outtrm, with
// xtcrt for position, colours, clearing and the caret) and the screen's
// pending repaint area (inval_rect).
//
// Output is drawn on PWS.draw_dc at the context's current position, which
// every outtrm leaves after its text. Positions given by callers are in
// percent units of the screen's design (pixel = value x scale / 100). The
// terminal state is process-wide (GBL.trm_colors, GBL.caret_on) and any
// screen thread may change it: it is read and written through atomic
// references. A line that would reach below the client area scrolls the
// window up by one line first; a final "\r\n" that leaves the next line
// below the client area scrolls at once, so the position stays on the
// window's new bottom line.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <nucleus/drawing.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include <win/gdi.h>
#include <win/window.h>
#include "keyin_exports.h"
#include "screen_exports.h"

namespace nucleus {
namespace {

constexpr size_t kOutputMax = 601;

uint64_t terminal(GBL* g, int i) {
  return std::atomic_ref<uint64_t>(g->trm_colors[i]).load(std::memory_order_relaxed);
}
void set_terminal(GBL* g, int i, uint64_t v) {
  std::atomic_ref<uint64_t>(g->trm_colors[i]).store(v, std::memory_order_relaxed);
}
win::COLORREF text_color(GBL* g) { return static_cast<win::COLORREF>(terminal(g, 0)); }
win::COLORREF back_color(GBL* g) { return static_cast<win::COLORREF>(terminal(g, 1)); }
win::HFONT font(GBL* g) { return reinterpret_cast<win::HFONT>(terminal(g, 2)); }
win::HBRUSH brush(GBL* g) { return reinterpret_cast<win::HBRUSH>(terminal(g, 3)); }

int scaled(int v, int16_t percent) { return v * (percent > 0 ? percent : 100) / 100; }

// The window's client area; without a window, a bottom that never scrolls.
win::RECT client_of(const PWS* p) {
  win::RECT r{0, 0, INT_MAX / 2, INT_MAX / 2};
  if (p->hwnd) win::GetClientRect(p->hwnd, &r);
  return r;
}

void fill(win::HDC dc, const win::RECT& r, win::HBRUSH b, win::COLORREF fallback) {
  if (b) {
    win::FillRect(dc, &r, b);
    return;
  }
  win::HBRUSH own = win::CreateSolidBrush(fallback);
  win::FillRect(dc, &r, own);
  win::DeleteObject(own);
}

// The terminal's colours, opaque background and font on a context for a
// scope; the context's own come back at its end.
class TerminalLook {
 public:
  TerminalLook(win::HDC dc, GBL* g)
      : dc_(dc), text_(win::GetTextColor(dc)), back_(win::GetBkColor(dc)), mode_(win::GetBkMode(dc)) {
    win::SetTextColor(dc, text_color(g));
    win::SetBkColor(dc, back_color(g));
    win::SetBkMode(dc, win::OPAQUE);
    if (win::HFONT f = font(g)) font_ = win::SelectObject(dc, f);
  }
  ~TerminalLook() {
    win::SetTextColor(dc_, text_);
    win::SetBkColor(dc_, back_);
    win::SetBkMode(dc_, mode_);
    if (font_) win::SelectObject(dc_, font_);
  }
  TerminalLook(const TerminalLook&) = delete;
  TerminalLook& operator=(const TerminalLook&) = delete;

 private:
  win::HDC dc_;
  win::COLORREF text_, back_;
  int mode_;
  win::HGDIOBJ font_ = nullptr;
};

// Moves the client area up by one line; the strip left at the bottom takes
// the back colour.
void scroll_up(win::HDC dc, const win::RECT& client, int line, GBL* g) {
  win::ScrollDC(dc, 0, -line, &client, &client, nullptr, nullptr);
  win::RECT strip{client.left, client.bottom - line, client.right, client.bottom};
  fill(dc, strip, nullptr, back_color(g));
}

// What one outtrm does with its text's line breaks.
struct Breaks {
  bool final_lf = false;  // a final "\n" was taken off: back to the left edge
  bool final_cr = false;  // and a "\r" before it: down one line
};

Breaks take_breaks(std::string& text, win::POINT& at, int line) {
  Breaks b;
  if (!text.empty() && text.front() == '\r') {
    at.x = 0;
    text.erase(0, 1);
  }
  if (!text.empty() && text.front() == '\n') {
    at.y += line;
    text.erase(0, 1);
  }
  if (!text.empty() && text.back() == '\n') {
    b.final_lf = true;
    text.pop_back();
    if (!text.empty() && text.back() == '\r') {
      b.final_cr = true;
      text.pop_back();
    }
  }
  return b;
}

}  // namespace

void outtrm(int16_t column, int16_t row, const char* s) {
  PWS* p = current_pws();
  GBL* g = gbl();
  if (!p || !g || !p->draw_dc) return;
  win::HDC dc = p->draw_dc;
  TerminalLook look(dc, g);

  std::string text(s ? s : "", s ? strnlen(s, kOutputMax) : 0);
  win::SIZE cell{};
  win::GetTextExtentPoint32A(dc, "X", 1, &cell);
  const int line = cell.cy + cell.cy / 4;

  win::POINT at{};
  if (column == 0 && row == 0) {
    win::GetCurrentPositionEx(dc, &at);
  } else {
    at = {scaled(column, p->scale_x), scaled(row, p->scale_y)};
  }

  const bool raw = zan::test_bits(p->flags[6], F6_RAW_OUTPUT, std::memory_order_relaxed);
  const win::RECT client = client_of(p);
  bool scrolled = false;
  Breaks breaks;
  if (!raw) {
    breaks = take_breaks(text, at, line);
    if (at.y + line > client.bottom) {
      scroll_up(dc, client, line, g);
      at.y = client.bottom - line;
      scrolled = true;
    }
  }

  win::SIZE extent{};
  win::GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  win::TextOutA(dc, at.x, at.y, text.c_str(), static_cast<int>(text.size()));
  win::GdiFlush();
  win::RECT drawn{at.x, at.y, at.x + extent.cx, at.y + std::max<int>(extent.cy, line)};

  win::POINT next{at.x + extent.cx, at.y};
  if (breaks.final_cr) next.y += line;
  if (breaks.final_lf) next.x = 0;
  if (breaks.final_cr && next.y + line > client.bottom) {
    scroll_up(dc, client, line, g);
    next.y -= line;
    scrolled = true;
  }
  win::MoveToEx(dc, next.x, next.y, nullptr);

  if (scrolled) drawn = client;
  screen::scrn_output_done(drawn.left, drawn.top, drawn.right - drawn.left, drawn.bottom - drawn.top);
}

void xtcrt(int32_t a, int32_t b) {
  zan::Trace trace(zan::TraceId::XTCRT);
  GBL* g = gbl();
  PWS* p = current_pws();
  if (!g) return;
  switch (a) {
    case TRM_CONTROL:
      if (b == 0 && p && p->draw_dc) {
        const win::RECT client = client_of(p);
        fill(p->draw_dc, client, brush(g), back_color(g));
        screen::scrn_output_done(0, 0, client.right, client.bottom);
      } else if (b == 28) {
        // The caret is shown once, however often it is asked for.
        if (std::atomic_ref<int16_t>(g->caret_on).exchange(1) == 0) keyin::inp_caret(1);
      } else if (b == 29) {
        if (std::atomic_ref<int16_t>(g->caret_on).exchange(0) != 0) keyin::inp_caret(0);
      }
      return;
    case TRM_TEXT_COLOR:
      set_terminal(g, 0, static_cast<uint32_t>(b));
      return;
    case TRM_BACK_COLOR:
      set_terminal(g, 1, static_cast<uint32_t>(b));
      return;
    case TRM_NOTHING:
      return;
    default:
      trace.at(2);
      if (p && p->draw_dc) win::MoveToEx(p->draw_dc, scaled(a, p->scale_x), scaled(b, p->scale_y), nullptr);
      return;
  }
}

// PWS.invalid_rect is (x, y, width, height); it only grows.
void inval_rect(int32_t x, int32_t y, int32_t width, int32_t height) {
  PWS* p = current_pws();
  if (!p) return;
  int32_t* r = p->invalid_rect;
  x = std::max(x, 0);
  y = std::max(y, 0);
  if (x < r[0]) {
    if (r[2] != 0) r[2] += r[0] - x;
    r[0] = x;
  }
  if (y < r[1]) {
    if (r[3] != 0) r[3] += r[1] - y;
    r[1] = y;
  }
  if (x + width > r[0] + r[2]) r[2] = x + width - r[0];
  if (y + height > r[1] + r[3]) r[3] = y + height - r[1];
}

}  // namespace nucleus
