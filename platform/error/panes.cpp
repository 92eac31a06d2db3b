// Message panes: up to six scrolling panes per screen that KTX programs open
// and write lines into. A pane keeps its lines in a record buffer (field 1,
// one element per line) and shows its last rows - 1 lines in the area of its
// hot button, each drawn by the keyboard library's text box. It holds only
// those lines: a line that has scrolled out is dropped, so that a line costs
// the same however many came before (the field library rewrites a whole
// field for every element written). Only the owner thread of the screen
// draws its panes.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <keyin/box.h>
#include <screen/run.h>
#include "field_exports.h"
#include "keyin_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include <nucleus/nucleus.h>
#include <error/error.h>
#include "error_internal.h"

namespace error {
namespace {

constexpr size_t kPaneTextMax = 199;
constexpr int kLineHeight = 16;  // design units
constexpr int kTitleHeight = 24;
constexpr int kMargin = 4;

struct PaneGeometry {
  int x, y, width;
  bool titled;
};

// The pane's place is kept in field 2 of its lines record: x, y, width and
// whether it has a title, one element each.
constexpr int16_t kPlaceField = 2;

void remember(MMD* lines, const PaneGeometry& g) {
  const int values[4] = {g.x, g.y, g.width, g.titled ? 1 : 0};
  for (uint16_t i = 0; i < 4; ++i) field::fld_put(lines, kPlaceField, uint16_t(i + 1), std::to_string(values[i]).c_str());
}

PaneGeometry geometry_of(MMD* lines) {
  int values[4] = {};
  for (uint16_t i = 0; i < 4; ++i) {
    const char* v = field::fld_get(lines, kPlaceField, uint16_t(i + 1));
    values[i] = v ? std::atoi(v) : 0;
  }
  return {values[0], values[1], values[2], values[3] != 0};
}

MessagePane* pane_of(PWS* p, uint16_t n) {
  MESSAGE_BLOCK* b = message_block(p);
  return (b && n >= 1 && n <= kPanes) ? &b->panes[n - 1] : nullptr;
}

int scaled(int v, int16_t scale) { return v * (scale > 0 ? scale : 100) / 100; }

// The pane's lines from its top line, rows - 1 of them at most.
void redraw(PWS* p, const MessagePane& pane) {
  const PaneGeometry g = geometry_of(pane.lines);
  const int shown = pane.rows > 1 ? pane.rows - 1 : 0;
  for (int i = 0; i < shown && pane.top + i < pane.count; ++i) {
    const char* line = field::fld_get(pane.lines, 1, uint16_t(pane.top + i + 1));
    INP_BOX box{};
    box.x = scaled(g.x + kMargin, p->scale_x);
    box.y = scaled(g.y + (g.titled ? kTitleHeight : kMargin) + i * kLineHeight, p->scale_y);
    box.width = scaled(g.width - 2 * kMargin, p->scale_x);
    box.height = scaled(kLineHeight, p->scale_y);
    box.text = line ? line : "";
    keyin::inp_edit_box(&box);
  }
}

// Splits at carriage returns (a line feed right after one dropped) and at
// the byte 0xFE.
std::vector<std::string> pieces_of(const char* text) {
  std::vector<std::string> out(1);
  const size_t n = strnlen(text, kPaneTextMax);
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '\r' || static_cast<unsigned char>(c) == 0xFE) {
      out.emplace_back();
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    } else {
      out.back() += c;
    }
  }
  return out;
}

}  // namespace

int32_t message_window_ini(uint16_t n, int32_t x, int32_t y, int32_t width, int32_t rows, const char* title) {
  PWS* p = current_pws();
  MESSAGE_BLOCK* b = message_block(p);
  if (!b) return 0;
  if (n != 0) {
    MessagePane* pane = pane_of(p, n);
    if (!pane) return 0;
    screen::scrn_remove_button(pane->button);
    if (!pane->in_use) return 0;
    if (pane->lines) nucleus::fremod(pane->lines);
    *pane = MessagePane{};
    return 1;
  }
  for (uint16_t k = 1; k <= kPanes; ++k) {
    MessagePane& pane = b->panes[k - 1];
    if (pane.in_use) continue;
    pane = MessagePane{};
    pane.in_use = 1;
    pane.rows = uint16_t(rows > 0 ? rows : 0);
    pane.lines = record::rec_new_buffer();
    const bool titled = title && *title;
    const std::string caption = titled ? std::string("{{v-20}}") + title : std::string();
    SCREEN_BUTTON def{};
    def.x = int16_t(x);
    def.y = int16_t(y);
    def.width = int16_t(width);
    def.height = int16_t(rows * kLineHeight + 32 - (titled ? 0 : 24));
    def.caption = titled ? caption.c_str() : nullptr;
    pane.button = screen::scrn_add_button(&def);
    if (pane.lines) remember(pane.lines, {x, y, width, titled});
    return k;
  }
  return 0;
}

int16_t message_window(uint16_t n, const char* text) {
  if (n == 0) return 0;
  PWS* p = current_pws();
  MessagePane* pane = pane_of(p, n);
  if (!pane || !pane->in_use || !pane->lines) {
    nucleus::outtrm(0, 0, text ? text : "");
    return 0;
  }
  const uint16_t kept = pane->rows > 2 ? uint16_t(pane->rows - 1) : 1;
  for (const std::string& line : pieces_of(text ? text : "")) {
    if (pane->count >= kept) {
      field::fld_del(pane->lines, 1, 1);  // scrolled out
      --pane->count;
    }
    ++pane->count;
    field::fld_put(pane->lines, 1, pane->count, line.c_str());
  }
  pane->top = pane->count < pane->rows ? 0 : uint16_t(pane->count - pane->rows + 1);
  redraw(p, *pane);
  return 1;
}

void message_window_reset(uint16_t n) {
  MessagePane* pane = pane_of(current_pws(), n);
  if (!pane || !pane->in_use) return;
  pane->count = 0;
  pane->top = 0;
  if (pane->lines) field::fld_put(pane->lines, 1, 0, "");
}

}  // namespace error
