// Running screens: each screen opened with scrn_open runs on a thread of its
// own with its own PWS. Until screen definitions are read from the library
// database, a screen is described by a definition that the host gives here:
// its prompts and the handlers its thread calls.
//
// Life of a screen:
// - scrn_open of a name that is not defined opens nothing and sets the
//   calling thread's last error to ERROR_FILE_NOT_FOUND.
// - scrn_open makes the PWS (listed in GBL.pws_list, its own heap, a KEY_STATE
//   block, an auto-reset wake event in run_event[0]) and starts the thread.
// - The thread asks the GUI thread for its window with window command 200
//   (GBL.pending_cmd / GBL.pending_pws under GBL.screen_lock) and waits until
//   the GUI side has built the screen (scrn_build), at most kWindowWaitMs.
// - It runs on_open, draws the screen, then takes keys: each key is put into
//   PWS.command and PWS.event and handed to on_key. A left press (501) on a
//   button queues the button's key instead. A left release (504) ends the
//   click: PWS.click_state is cleared and the release is not handed on.
// - It ends on an end request: Esc (27), scrn_close, F0_LEAVE,
//   F2_CLOSE_REQUEST (close request of the window) or F2_ALT_F4,
//   or F9 (319) while GBL.exit_state is 2 (the session asks busy screens to
//   quit). Every end request first calls on_quit. PWS.quit_needed is non-zero
//   while the screen has to be asked before it ends (changes not filed): when
//   it is still non-zero after on_quit (and PWS.quit_exempt is 0), the end is
//   cancelled and the request is forgotten. Without on_quit the screen ends.
// - At the end it sends window command 202 (WM_COMMAND, lParam the PWS) to
//   GBL.base_screen2, unlists the PWS (waiting while PWS.use_count > 0) and
//   frees it.
//
// Display requests that other threads make (scrn_redraw, scrn_relayout) are
// queued for the screen's own thread; scrn_pending counts them until they are
// carried out. The owner thread carries them out at every turn of its loop,
// whenever it asks scrn_pending itself, and in serve_requests. Once the screen
// is ending, requests still queued are dropped, new ones are ignored and
// scrn_pending gives 0.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <zan/exports.h>
#include <zan/records.h>

// A hot button handed to scrn_add_button (zero-filled by the caller).
struct SCREEN_BUTTON {
  int16_t x, y, width, height;  // design units
  uint32_t options;             // 0x8000 a question button, 0x1000 the default one
  uint16_t key;                 // code queued when the button is pressed
  const char* caption;          // "[{Y}]es": the letter in "[{ }]" is the hot key
};
constexpr uint32_t BUTTON_QUESTION = 0x8000;
constexpr uint32_t BUTTON_DEFAULT = 0x1000;

namespace screen {

// The key of the question button (BUTTON_QUESTION) where the screen's last
// left press was (PWS.down_pos), 0 when none: a press answers a question
// with its button's key.
ZAN_API uint16_t question_button_key(PWS* pws);
// The key of the screen's default question button (BUTTON_QUESTION with
// BUTTON_DEFAULT), 0 when there is none.
ZAN_API uint16_t default_button_key(PWS* pws);

// How long a screen thread waits for its window (process clock).
constexpr uint32_t kWindowWaitMs = 10000;
// Design height of a prompt line.
constexpr int kPromptHeight = 20;
// scrn_prompt_at_mouse's prompt number when no prompt is under the mouse.
constexpr uint16_t kNoPrompt = 0xFFFF;

using Handler = void (*)(PWS*);

// What a prompt of a screen with a data record is (ScreenDefinition::
// data_record): a text typed in; a box holding "X" or nothing, toggled by a
// click or a blank; a button pressed by a click, Enter or a blank, its
// caption shown in its box; a value shown that takes no keys.
enum class PromptKind : uint8_t { Text, Box, Button, Shown };

// One prompt: the value box at (x, y), `width` wide and kPromptHeight high,
// in design units, its caption right-aligned ending 6 units left of the box.
struct PromptDef {
  std::string label;    // 1 to 4 characters (scrn_find_label)
  std::string caption;
  int x = 0, y = 0, width = 0;
  std::string value;    // the text shown in the box
  int page = 1;         // shown while PWS.page is this page
  // Message boxes keep off this prompt vertically too.
  bool keep_off_vertically = false;
  std::string help{};   // the prompt's help text (field 18 of PWS.screen_rec)
  // Mark 0x1000: a click on its current row leaves a scrolling message box
  // up.
  bool clicks_keep_box = false;
  // Rows the box shows: more than 1 makes a multi-line prompt, whose value
  // holds its lines separated by '\n' (scrn_get_top_line, scrn_set_line).
  int rows = 1;
  // The prompt's flag word (scrn_prompt_flags); 0x2: keyboard selections
  // pass over it.
  uint32_t flags = 0;
  // On a screen with a data record (PWS.field is the prompt while these run):
  PromptKind kind = PromptKind::Text;
  Handler on_click = nullptr;  // clicked; a box after it toggled, a button pressed
  Handler on_type = nullptr;   // a character was typed into it and stored
  Handler on_leave = nullptr;  // its check: Enter or Tab leaves it
};

struct ScreenDefinition {
  std::vector<PromptDef> prompts;  // prompt n is prompts[n - 1]
  Handler on_open = nullptr;  // the screen's "ini", on its own thread once the window exists
  Handler on_key = nullptr;   // a key arrived: PWS.command holds its code
  Handler on_quit = nullptr;  // an end request (see above)
  Handler on_idle = nullptr;  // the idle procedure (scrn_run_idle; PWS.idle_proc)
  // The screen keeps a data record (PWS.data_record, made by the record calls
  // when it opens, freed when it ends unless a handler replaced it). Prompt n
  // shows element 1 of field n (a prompt of several rows its elements 1 to
  // rows), and the keys edit the current prompt (PWS.field):
  // - a character replaces the value when the prompt was not being edited
  //   (PWS.edit_state 2) and is added to it otherwise, Backspace takes the
  //   last one off; the field is stored at once and on_type runs;
  // - Enter or Tab leaves the prompt: edit_state is cleared, on_leave runs,
  //   and the cursor goes to the next prompt that keys reach (on the page,
  //   shown, not Shown, flag bit 0x2 clear), or stays at PWS.field when the
  //   handler set F0_STAY (the bit is cleared);
  // - a left press on a prompt leaves the current one (on_leave when it was
  //   edited), makes it current and handles its click.
  // Keys the editing does not take go to on_key.
  bool data_record = false;
};

// Until screen definitions come from the library database, a running
// screen's own definition record (PWS.screen_rec) is made from its prompts:
// field 18 their help texts, 19 and 20 their rows and columns (the prompt's
// y and x in design units, as decimal texts), element n for prompt n. The
// record libraries are above this one: the kernel hands in the calls that
// make, fill, read and free a record when it loads. Without them no record is made.
struct RecordCalls {
  MMD* (*make)() = nullptr;
  int16_t (*put)(MMD* record, int16_t field, uint16_t element, const void* text) = nullptr;
  void (*release)(MMD* record) = nullptr;
  char* (*get)(MMD* record, int16_t field, uint16_t element) = nullptr;
};
ZAN_API void set_record_calls(const RecordCalls& calls);

// Lines of a Shown prompt that begin with "{{" are message markup, drawn in
// the fonts, sizes and colours it names (the fonts screen's samples,
// "{{s=14,f=Tahoma}}0123,AaBb..."). The keyboard library reads that markup
// and is above this one: it hands in the drawing of such a line when it
// loads. The painter gets the screen, its drawing context (clipped to the
// line's row), the row in the context's pixels and the line; it draws and
// nothing else. Without a painter the line is drawn as it is. Returns the
// painter it replaces.
using MarkupPainter = void (*)(PWS* pws, win::HDC dc, const win::RECT& row, const char* line);
ZAN_API MarkupPainter set_markup_painter(MarkupPainter painter);

// Defines (or replaces) the screen `name`. scrn_open finds it without regard
// to case and names the screen as defined here (PWS.screen_name).
ZAN_API void define_screen(const char* name, const ScreenDefinition& def);

// The menu library's look-up for scrn_open_entry: the screen name of a menu
// item value, or null/empty when the value opens nothing. Null: none.
using EntryResolver = const char* (*)(uint64_t value);
ZAN_API void set_entry_resolver(EntryResolver resolver);

// Carries out the display requests queued for `pws` by other threads; for
// the screen's own thread (the keyboard library's input loops may call it
// while they wait). Does nothing on another thread.
ZAN_API void serve_requests(PWS* pws);

// Every scrn_open call, oldest first (the last 1,000), for tests: the name
// asked for, the opener's PWS.relation, return_field and return_row, and
// GBL.open_arg at the call; `defined` is false when the name opened nothing.
// Once an opened child screen stands (its window built, drawn), its
// PWS.size_mode is 1 and the opener's PWS.linked names it until it ends.
struct OpenedScreen {
  std::string name;
  uint64_t relation;
  uint16_t return_field, return_row;
  uint64_t open_arg;
  bool defined;
};
ZAN_API std::vector<OpenedScreen> opened_screens();
ZAN_API void clear_opened_screens();
// A running screen's prompt choices (its drop-down), one text each; setting
// them replaces those it had. False for a context that is no running screen
// or a prompt it does not have.
ZAN_API bool set_prompt_choices(PWS* pws, uint16_t prompt, std::vector<std::string> choices);
// The prompt's choices; none when it has none.
ZAN_API std::vector<std::string> prompt_choices(PWS* pws, uint16_t prompt);

// Screen threads started and not yet ended (the last thing a screen thread
// does is to count itself out).
ZAN_API int running_screens();

}  // namespace screen
