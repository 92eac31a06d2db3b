// The definition screen's paper-size names, the arrow keys over its
// controls and the redraw of a control.
#include <atomic>
#include <cstring>
#include <string>
#include <nucleus/trace.h>
#include <zan/keys.h>
#include "internal.h"
#include "printers_exports.h"
#include "screen_exports.h"

namespace printers {

namespace {

// Turns a paper-size name typed on the definition screen into numbers, and moves the keyboard
// selection between that screen's controls. The name is read from the width field, matched by its
// beginning, and replaced there by the width while the length goes to the field after it. The
// arrow handler takes its direction from the event set by the caller and keeps the selected
// control in the printer state between calls.
constexpr int16_t kWidthField = 26;
constexpr int16_t kLengthField = 27;
constexpr size_t kPaperTextMax = 59;

struct Size {
  int width, length;
};

struct Named {
  const char* prefix;
  Size size;
};

// By the text's beginning; the longer of two that share a start comes first.
constexpr Named kEnvelopes[] = {
    {"#10", {413, 950}},   {"#11", {450, 1038}},  {"#12", {450, 1100}},  {"#14", {500, 1150}},
    {"#9", {388, 888}},    {"B4", {984, 1390}},   {"B5", {693, 984}},    {"B6", {693, 492}},
    {"C3", {1276, 1803}},  {"C4", {902, 1276}},   {"C5", {638, 902}},    {"C65", {449, 902}},
    {"C6", {449, 638}},    {"D", {433, 866}},     {"I", {433, 906}},     {"M", {388, 750}},
    {"P", {363, 650}},
};
constexpr Named kPapers[] = {
    {"{1", {1000, 1400}},  {"{A3", {1169, 1654}}, {"{A4", {827, 1169}}, {"{A5", {583, 827}},
    {"{B4", {984, 1394}},  {"{B5", {717, 1012}},  {"{CH", {850, 700}},  {"{C ", {1800, 2400}},
    {"{D", {2400, 3600}},  {"{EX", {750, 1050}},  {"{E ", {3600, 4800}}, {"{FO", {850, 1300}},
    {"{G", {1350, 1100}},  {"{Q", {846, 1083}},   {"{S", {550, 850}},   {"{T", {1100, 1700}},
};

// The position must not lie past the end of the text, or compare throws. Position 5 is used just
// after "{ENV " has matched, which guarantees five characters. A text shorter than the prefix
// compares unequal.
bool starts(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// The width and length a paper-size name gives; 0 x 0 for none.
std::pair<int, int> paper_size_of(const std::string& text) {
  // "{ENV #10" matches "#10" at position 5 and gives 413 by 950. An unknown envelope ends here and
  // does not fall through to the paper table.
  if (starts(text, 0, "{ENV ")) {
    for (const Named& e : kEnvelopes)
      if (starts(text, 5, e.prefix)) return {e.size.width, e.size.length};
    return {0, 0};
  }
  // The fourth character tells these names apart: "{LEDGER" has D, "{LEGAL" has G and "{LETTER"
  // has T.
  if (starts(text, 0, "{L") && text.size() > 3) {
    switch (text[3]) {
      case 'D': return {1700, 1100};
      case 'G': return {850, 1400};
      case 'T': return {850, 1100};
      default: return {0, 0};
    }
  }
  // Names starting with "{FO" are left to the table. The others are told apart by their tenth
  // character, and the length test keeps that index inside the text.
  if (starts(text, 0, "{F") && !starts(text, 0, "{FO") && text.size() > 9) {
    if (text[9] == 'S') return {850, 1200};
    if (text[9] == 'L') return {850, 1300};
  }
  for (const Named& p : kPapers)
    if (starts(text, 0, p.prefix)) return {p.size.width, p.size.length};
  return {0, 0};
}

}  // namespace

void papersize_listbox() {
  zan::Trace t(zan::TraceId::PAPERSIZE_LISTBOX);
  std::string text = element(nullptr, kWidthField, 1);
  if (text.size() > kPaperTextMax) text.resize(kPaperTextMax);
  const size_t first = text.find_first_not_of(' ');
  // The blank-only case is taken apart because find_first_not_of then gives npos, which substr
  // would reject.
  text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(' ') - first + 1);
  const auto [width, length] = paper_size_of(text);
  // The width overwrites the name that was just read, so the text has to be evaluated before
  // either put. A name that is not known writes 0 to both fields.
  put(nullptr, kLengthField, 1, std::to_string(length));
  put(nullptr, kWidthField, 1, std::to_string(width));
}

void arrows() {
  zan::Trace t(zan::TraceId::ARROWS);
  PWS* p = current_pws();
  PRINTER_STATE* s = state_of(p);
  if (!s) return;
  const int step = p->event == zan::kEventForward || p->event == zan::kEventTab ? 1 : -1;
  const int from = s->selected_control;
  if (from == 7 || from > 9) screen::scrn_show_field(0x10008, uint16_t(from));
  // One round at most: a screen whose controls all carry the flag keeps its
  // selection.
  int sel = from;
  bool found = false;
  // Forward from 51 the steps go to 0, then up to 7, the lowest control allowed. Backward from 7
  // they go down to 0, then 52, then 51. A full round takes at most 53 steps, so 54 reach each
  // candidate.
  for (int n = 0; n < 54 && !found; ++n) {
    sel += step;
    if (sel < 0) sel = 52;  // the next step back is 51
    else if (sel > 51) sel = 0;
    found = sel >= 7 && sel <= 51 && !(screen::scrn_prompt_flags(uint16_t(sel)) & 0x2);
  }
  if (!found) sel = from;
  s->selected_control = uint16_t(sel);
  // Controls 8 and 9 become the current field themselves. For the others the current field is 5,
  // and the selection is known from selected_control alone.
  if (sel == 8 || sel == 9) {
    p->field = uint16_t(sel);
    screen::scrn_show_field(0x12004, uint16_t(sel));
  } else {
    screen::scrn_show_field(0x10004, uint16_t(sel));
    p->field = 5;
  }
  zan::set_bits(p->flags[0], F0_STAY);
}

void paint_button_up() {
  PWS* p = current_pws();
  if (p) screen::scrn_show_field(8, p->field);
}

}  // namespace printers
