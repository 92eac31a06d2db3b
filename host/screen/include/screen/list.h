// The pick-list window over a PWS list block (PWS.list_flags to
// list_record_id), for storehub's list operations.
//
// - list_open makes the window on the calling thread from the block's columns
//   (list_columns, list_titles, list_widths in design units, list_kinds; a
//   column of kind 0x40000 holds the row's data and is not shown) and shows
//   PWS.list_size rows (16 when 0). The window takes the keyboard focus. A
//   list still open on the PWS is closed first, answering nothing.
// - list_add adds the row in list_cells with the id list_record_id and draws
//   it; with list flag 0x100 it notes that the caller has completed the list.
//   It handles the keys that wait for the window, so the user can stop a long
//   filling. 0 when the PWS has no open list.
// - Titles and cells are drawn in their markup: "{{c=...}}" colours (the
//   colour names, "rgb(r,g,b)", empty for the default), "{{b=checkmark...}}"
//   a check mark; other attributes draw nothing, "{x}" shows x, "\x" shows x.
// - Keys: Up, Down, Page Up, Page Down, Home and End move the selection;
//   Enter picks the selected row, answered once the filling has ended (list
//   flag 0x100 added, or list_state bit 4 set by the caller); Esc while the
//   filling goes on asks to stop (list_state bit 2), afterwards it closes
//   with nothing picked. A click selects a row, a double click picks it, the
//   wheel scrolls.
// - The answer: list_record_id := the picked row's id (0 for none), then
//   list_state bit 8; the window goes and the focus returns to the window
//   that had it. The window also answers with nothing picked when it is
//   closed, when its screen's window is gone, or when its screen is asked to
//   end (flags[0] bit 0x10, flags[2] bits 0x4000 and 0x10000000), or the
//   program is closing (GBL.exit_state 2): checked every 50 ms.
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

ZAN_API int16_t list_open(PWS* p);
ZAN_API int16_t list_add(PWS* p);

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

}  // namespace screen
