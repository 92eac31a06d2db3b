// The "PRINTERS" and "FONTS" screens described to the screen library: their
// prompts at the handlers' field numbers and the handlers bound to them.
#include "screens.h"
#include <cstdint>
#include <cstring>
#include <zan/keys.h>
#include "internal.h"
#include "printers_exports.h"
#include "screen_exports.h"

namespace printers {
namespace {

using screen::PromptKind;

// Builds the two screen definitions from tables of places and registers them when the library is
// loaded. A table row gives a prompt its number, look and button name; the builder turns the rows
// into a gapless list and then attaches the handlers by prompt number. The handlers do little
// themselves: they set the event or the button name in the PWS and pass control to the printer and
// font functions, which read them from there.
constexpr uint32_t kKeysPassOver = 0x2;

// One row of a screen table. The field number is both the prompt's number and its position in the
// finished list plus one, so rows may stand in any order but a number must not be used twice.
struct Place {
  int field;
  PromptKind kind;
  const char* caption;
  int x, y, width;
  const char* button = nullptr;  // the name a button hands to button_release
  uint32_t flags = 0;
};

// Buttons other than those the keyboard selection names are reached with
// the mouse only: the keys pass over them.
constexpr Place kPrinterPlaces[] = {
    {5, PromptKind::Text, "Hot key", 560, 290, 30},
    {7, PromptKind::Box, "Show All Printers", 560, 20, 20},
    {8, PromptKind::Text, "Description", 150, 20, 200},
    {9, PromptKind::Text, "Station ID", 150, 44, 120},
    {10, PromptKind::Button, "Set Station ID", 470, 500, 120, "SETSTATION", kKeysPassOver},
    {11, PromptKind::Button, "Windows Printers", 220, 500, 130, "WINDIR"},
    {16, PromptKind::Text, "Windows printer", 150, 68, 260, nullptr, kKeysPassOver},
    {17, PromptKind::Box, "Hide this printer", 560, 44, 20},
    {18, PromptKind::Text, "Top margin", 150, 100, 50},
    {19, PromptKind::Text, "Bottom margin", 150, 124, 50},
    {20, PromptKind::Text, "Left margin", 150, 148, 50},
    {21, PromptKind::Text, "Right margin", 150, 172, 50},
    {22, PromptKind::Box, "Default printer", 560, 68, 20},
    {23, PromptKind::Text, "Copies", 150, 196, 50},
    {24, PromptKind::Box, "Attribute 0x8", 560, 92, 20},
    {25, PromptKind::Box, "Landscape", 560, 116, 20},
    {26, PromptKind::Text, "Paper width", 150, 220, 200},
    {27, PromptKind::Text, "Paper length", 150, 244, 50},
    {28, PromptKind::Text, "Pitch", 150, 268, 50},
    {29, PromptKind::Text, "Lines per inch", 150, 292, 50},
    {30, PromptKind::Box, "Attribute 0x1", 560, 140, 20},
    {31, PromptKind::Box, "Attribute 0x2", 560, 164, 20},
    {32, PromptKind::Box, "Attribute 0x4", 560, 188, 20},
    {33, PromptKind::Box, "Attribute 0x80000000", 560, 212, 20},
    {34, PromptKind::Text, "Quality", 150, 316, 50},
    {35, PromptKind::Text, "Font width", 150, 340, 50},
    {36, PromptKind::Text, "Font weight", 150, 364, 50},
    {37, PromptKind::Box, "Attribute 0x4000", 560, 236, 20},
    {38, PromptKind::Box, "Attribute 0x2000", 560, 260, 20},
    {39, PromptKind::Text, "Paper bin", 150, 388, 200},
    {40, PromptKind::Button, "Other", 360, 500, 100, "OTHER"},
    {42, PromptKind::Text, "Font", 150, 412, 200},
    {43, PromptKind::Text, "Font size", 150, 436, 50},
    {45, PromptKind::Button, "Save", 110, 470, 100, "SAVE"},
    {46, PromptKind::Button, "Quit", 220, 470, 100, "QUIT"},
    {47, PromptKind::Button, "Apply", 0, 470, 100, "TEMPORARY", kKeysPassOver},
    {48, PromptKind::Button, "Next", 0, 500, 100, "NEXT", kKeysPassOver},
    {49, PromptKind::Button, "Reset", 330, 470, 100, "RESET"},
    {50, PromptKind::Button, "Prev", 110, 500, 100, "PREV", kKeysPassOver},
    {51, PromptKind::Button, "Delete", 440, 470, 100, "DELETE"},
};

// Number 3 has no row and becomes a hidden prompt, which keeps the later prompts at their numbers.
constexpr Place kFontPlaces[] = {
    {1, PromptKind::Button, "File", 0, 200, 100},
    {2, PromptKind::Button, "Cancel", 110, 200, 100},
    {4, PromptKind::Text, "First screen font", 150, 20, 200},
    {5, PromptKind::Text, "Size", 420, 20, 40},
    {6, PromptKind::Text, "Second screen font", 150, 44, 200},
    {7, PromptKind::Text, "Size", 420, 44, 40},
    {8, PromptKind::Text, "Printer font", 150, 68, 200},
    {9, PromptKind::Text, "Size", 420, 68, 40},
    {10, PromptKind::Shown, "Samples", 150, 100, 400},
};

// Null tells the caller that no row uses the number.
const Place* place_of(const Place* places, size_t count, int field) {
  for (size_t i = 0; i < count; ++i)
    if (places[i].field == field) return &places[i];
  return nullptr;
}

// Prompts 1 to the last field; numbers no field uses are never shown and
// the keys pass over them.
template <size_t N>
std::vector<screen::PromptDef> prompts_of(const Place (&places)[N]) {
  // The highest number sets the length of the list, not the count of rows: the printer table ends
  // at 51 and gives 51 prompts, though numbers such as 6, 12 and 41 have no row.
  int last = 0;
  for (const Place& pl : places) last = pl.field > last ? pl.field : last;
  std::vector<screen::PromptDef> out(static_cast<size_t>(last));
  for (int n = 1; n <= last; ++n) {
    screen::PromptDef& d = out[size_t(n - 1)];
    d.label = std::to_string(n);
    const Place* pl = place_of(places, N, n);
    if (!pl) {
      // Page 0 keeps the filler off the screen, and the flag makes the arrow keys step over it.
      // Without fillers the later prompts would move down and no longer match their fields.
      d.page = 0;
      d.flags = kKeysPassOver;
      continue;
    }
    d.caption = pl->caption;
    d.x = pl->x;
    d.y = pl->y;
    d.width = pl->width;
    d.kind = pl->kind;
    d.flags = pl->flags;
  }
  return out;
}

// ---- PRINTERS

void printer_button(PWS* p) {
  // All buttons share this handler, so the clicked field is looked up for its name: field 51 hands
  // over "DELETE". The text must be set before button_release is called.
  const Place* pl = place_of(kPrinterPlaces, std::size(kPrinterPlaces), p->field);
  copy_text(p->arg_text, sizeof p->arg_text, pl && pl->button ? pl->button : "");
  button_release();
}

// A box or the pitch and lines-per-inch fields clicked.
void printer_click(PWS* p) {
  // Clears a name that an earlier button may have left, so this click is not taken for that
  // button.
  p->arg_text[0] = 0;
  button_release();
}

void printer_key(PWS* p) {
  switch (p->command) {
    case zan::kLeft:
    case zan::kRight:
    case zan::kUp:
    case zan::kDown:
      // The arrow handler reads its direction from the event, so this must come first. Right and
      // down go forward, left and up go back.
      p->event = p->command == zan::kRight || p->command == zan::kDown ? zan::kEventForward : zan::kEventBackward;
      arrows();
      break;
    case zan::kF9:
      // F9 is passed on as a command event without a button name.
      p->event = zan::kEventCommand;
      p->arg_text[0] = 0;
      button_release();
      break;
    default:
      break;
  }
}

// Esc ends the screen as QUIT does.
void printer_quit(PWS* p) {
  // Other commands leave the screen as it is.
  if (p->command != zan::kEsc) return;
  p->event = zan::kEventQuit;
  p->arg_text[0] = 0;
  button_release();
}

void printer_open(PWS*) { load_checks(); }
void hot_key_typed(PWS*) { paint_button_down(); }
void hot_key_left(PWS* p) {
  // Leaving the hot key field by other means than Enter does nothing.
  if (p->command == zan::kEnter) hot_key_enter();
}
// Runs on leaving the paper width field, where a size name may have been typed; it is replaced by
// numbers at that moment.
void paper_size_left(PWS*) { papersize_listbox(); }

// ---- FONTS

void fonts_open(PWS*) { display_fonts(); }
void font_left(PWS*) { show_font(); }
void fonts_file(PWS*) { file_fonts(); }
void fonts_cancel(PWS*) { screen::scrn_close(); }

// A constructor function runs at load time, so the screens are registered without anyone calling
// it. The tables it depends on are compile-time constants and do not rely on the order of
// initialization.
__attribute__((constructor)) void describe_screens() {
  screen::define_screen("PRINTERS", printer_screen());
  screen::define_screen("FONTS", fonts_screen());
}

}  // namespace

screen::ScreenDefinition printer_screen() {
  screen::ScreenDefinition d;
  d.data_record = true;
  d.prompts = prompts_of(kPrinterPlaces);
  for (const Place& pl : kPrinterPlaces) {
    // Prompt n sits at index n - 1; prompts_of has made a slot for each field in the table, so the
    // index is in range.
    screen::PromptDef& pd = d.prompts[size_t(pl.field - 1)];
    if (pl.kind == PromptKind::Button) pd.on_click = printer_button;
    else if (pl.kind == PromptKind::Box || pl.field == 28 || pl.field == 29) pd.on_click = printer_click;
  }
  // Index 4 is prompt 5, the hot key field, which reacts both while it is typed in and when it is
  // left.
  d.prompts[4].on_type = hot_key_typed;
  d.prompts[4].on_leave = hot_key_left;
  // Index 25 is prompt 26, the paper width.
  d.prompts[25].on_leave = paper_size_left;
  d.on_open = printer_open;
  d.on_key = printer_key;
  d.on_quit = printer_quit;
  return d;
}

screen::ScreenDefinition fonts_screen() {
  screen::ScreenDefinition d;
  d.data_record = true;
  d.prompts = prompts_of(kFontPlaces);
  // Indexes 0 and 1 are the File and Cancel buttons.
  d.prompts[0].on_click = fonts_file;
  d.prompts[1].on_click = fonts_cancel;
  // Prompts 4 to 9 are the three fonts and their sizes; leaving one of them refreshes the samples
  // through show_font.
  for (int k = 4; k <= 9; ++k) d.prompts[size_t(k - 1)].on_leave = font_left;
  // Prompt 10 gets three rows, as many as there are fonts on the screen.
  d.prompts[9].rows = 3;
  d.on_open = fonts_open;
  return d;
}

}  // namespace printers
