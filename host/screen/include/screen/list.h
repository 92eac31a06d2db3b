// The pick-list window over a PWS list block (PWS.list_flags to
// list_record_id), for storehub's list operations. The bits of the block are
// named below (LS_ for list_state, LF_ for list_flags).
//
// - list_open makes the window on the calling thread from the block's columns
//   (list_columns, list_titles, list_widths in design units, list_kinds; a
//   column of kind LIST_KIND_DATA holds the row's data and is not shown) and
//   shows PWS.list_size rows (16 when 0). The window takes the keyboard focus.
//   A list still open on the PWS is closed first, answering nothing.
// - list_add adds the row in list_cells with the id list_record_id and draws
//   it; with LF_COMPLETE it notes that the caller has completed the list.
//   It handles the keys that wait for the window, so the user can stop a long
//   filling. 0 when the PWS has no open list.
// - Titles and cells are drawn in their markup: "{{c=...}}" colours (the
//   colour names, "rgb(r,g,b)", empty for the default), "{{b=checkmark...}}"
//   a check mark; other attributes draw nothing, "{x}" shows x, "\x" shows x.
// - Keys: Up, Down, Page Up, Page Down, Home and End move the selection;
//   Enter picks the selected row, answered once the filling has ended
//   (LF_COMPLETE added, or LS_FILLED set by the caller); Esc while the
//   filling goes on asks to stop (LS_STOP_ASKED), afterwards it closes with
//   nothing picked. A click selects a row, a double click picks it, the
//   wheel scrolls.
// - The answer: list_record_id := the picked row's id (0 for none), then
//   LS_ANSWERED; the window goes and the focus returns to the window that had
//   it. The window also answers with nothing picked when it is closed, when
//   its screen's window is gone, or when its screen is asked to end
//   (flags[0] bit 0x10, flags[2] bits 0x4000 and 0x10000000), or the program
//   is closing (GBL.exit_state 2): checked every 50 ms. The caller waits for
//   it with list_wait_answer.
//
// - Rows may keep an owner id and two texts (list_keep, for the next row
//   added). In a list with a check-box column (kind LIST_KIND_CHECK) Space
//   checks or unchecks the selected row, whose cell in that column then shows
//   a check mark; at the answer LF_CHECKED tells that rows were checked, and
//   list_checked gives them.
// - list_row is the caller's per-row operation: the waiting keys of the
//   window are taken. list_has tells whether a row has an id, in constant
//   time. The done event: list_signal sets it, list_wait waits for it; a new
//   list clears it.
// - A working context (PWS.work_context) or a PWS with a list script has no
//   window: the rows are kept and the list answers at its last call
//   (LF_COMPLETE), with nothing picked, or as the script says.
//
// The window's messages are those of the calling thread: it takes them while
// it adds rows and while it waits in pause_ms for the answer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <win/types.h>
#include <zan/exports.h>
#include <zan/records.h>

namespace screen {

// PWS.list_state: the list and its caller on the calling thread write it,
// other threads look at it (every access is atomic).
constexpr uint16_t LS_STOP_ASKED = 0x2;  // the user asked to stop the filling
constexpr uint16_t LS_FILLED = 0x4;      // the caller stopped filling
constexpr uint16_t LS_ANSWERED = 0x8;    // the list answered: list_record_id holds the pick
// PWS.list_flags.
constexpr uint32_t LF_COMPLETE = 0x100;      // with list_add: the caller has completed the list
constexpr uint32_t LF_BUILT = 0x200;         // a working context's list was built (list_signal follows)
constexpr uint32_t LF_PICK = 0x20000;        // a pick list
constexpr uint32_t LF_CHECKED = 0x40000000;  // at the answer: rows were checked
// PWS.list_kinds of a column.
constexpr uint32_t LIST_KIND_DATA = 0x40000;      // the row's data, not shown
constexpr uint32_t LIST_KIND_CHECK = 0x40000022;  // a check box a row

ZAN_API int16_t list_open(PWS* p);
ZAN_API int16_t list_add(PWS* p);
ZAN_API int16_t list_row(PWS* p);
ZAN_API bool list_has(const PWS* p, uint64_t id);
ZAN_API void list_keep(PWS* p, uint64_t owner, const char* text1, const char* text2);
// The n-th checked row (from 0) of the list answered last on `p`: its id,
// owner id and kept texts. False past the last.
struct CheckedRow {
  uint64_t id = 0, owner = 0;
  std::string text1, text2;
};
ZAN_API bool list_checked(const PWS* p, uint32_t n, CheckedRow* out);
// A cell of the row picked in the list answered last ("" when none).
ZAN_API std::string list_picked_cell(const PWS* p, uint16_t column);
ZAN_API void list_signal(PWS* p);
ZAN_API bool list_wait(PWS* p, uint32_t ms);

// Waits for the answer of the list on `p` the way the list gives it: until
// LS_ANSWERED is set, or at once when no list is open on `p` (nothing would
// answer). `pause_ms` is called with 1 between looks; it has to take the
// calling thread's window messages, as the list's window lives on this
// thread (nucleus::pause_ms). Returns the pick (list_record_id, 0 when
// nothing answered) and clears list_state.
ZAN_API uint64_t list_wait_answer(PWS* p, void (*pause_ms)(uint16_t));

// A scripted answer for tests: the list of `p` makes no window and, at its
// last call, picks the first row whose id is `pick_id` or one of whose cells
// holds `pick_text` (markup included), after checking the rows whose ids are
// in `check`. It asks to stop (LS_STOP_ASKED) once `stop_after` rows were
// added, and queues `key` on the screen at the `key_at_row`-th per-row call.
// What the list was given is kept in the script.
struct ListScript {
  uint64_t pick_id = 0;
  std::string pick_text;
  std::vector<uint64_t> check;
  int stop_after = 0;
  int key_at_row = 0;
  uint16_t key = 0;
  // Filled by the list.
  int opened = 0, row_calls = 0;
  std::vector<std::string> titles;
  std::vector<uint16_t> widths;
  std::vector<uint32_t> kinds;
  std::vector<std::vector<std::string>> rows;
  std::vector<uint64_t> ids;
  bool completed = false;
};
ZAN_API void set_list_script(const PWS* p, ListScript* script);  // null: none

// What the list of `p` shows, for tests; false when it has no open list.
struct ListView {
  win::HWND hwnd = nullptr;
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> rows;  // the cells of every column
  std::vector<uint64_t> ids;
  int selected = -1;  // row index, -1 none
  int top = 0;        // first row shown
  int visible = 0;    // rows shown at once
};
ZAN_API bool list_view(const PWS* p, ListView* out);
ZAN_API bool list_is_open(const PWS* p);
// The rows of the last list without a window that answered on `p` (a working
// context's, read by the service that asked for it); false when none.
ZAN_API bool list_kept(const PWS* p, ListView* out);

}  // namespace screen
