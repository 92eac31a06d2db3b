// The menu library's host interface (not in the export table): the menu file,
// the entry look-up the screen library uses, and what tests read back.
//
// The menu file "MENU.TXT" in the data directory (GBL.data_dir) is plain
// text that a person can edit, one item a line:
//   ; a comment (also "#")
//   [General Ledger]                 a title: a group of the menu tree
//   Chart of Accounts = GLACCOUNTS   an entry: caption = screen name
// Entries belong to the title above them (before the first title they stand
// at the top of the tree). Entries are numbered 1, 2, ... in file order; that
// number is the item's value in the menu tree, and titles have the value 0.
// Blank lines and blanks around texts do not count. A file that breaks any
// rule below is refused whole, and the menu stays empty.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <zan/exports.h>

namespace menu {

inline constexpr const char* kMenuFile = "MENU.TXT";
constexpr size_t kFileMax = 65536;  // bytes
constexpr size_t kLineMax = 255;    // characters of a line, blanks included
constexpr size_t kCaptionMax = 59;  // a caption becomes GBL.next_title (char[60])
constexpr size_t kNameMax = 79;     // a screen name fits PWS.screen_name (char[80])
constexpr size_t kItemsMax = 999;   // titles and entries together

struct MenuItem {
  std::string caption;
  std::string screen;  // empty for a title
  uint32_t value;      // 0 for a title
};

struct MenuParse {
  bool ok = false;
  size_t line = 0;  // the offending line (0: the file as a whole)
  std::string error;
  std::vector<MenuItem> items;  // empty unless ok
};

// Reads a menu file's text: a text in UTF-8 (win::is_utf8_text) is made
// Windows-1252 first, any other is taken as Windows-1252, so limits count
// characters. Refused: a file over kFileMax bytes; a NUL or
// other control character (the tab aside); a line over kLineMax characters;
// a title without its closing "]" or with nothing inside; a line that is
// neither comment, title nor "caption = screen name"; an empty caption or
// screen name; a caption over kCaptionMax or a screen name over kNameMax
// characters; a screen name with a character outside printable ASCII or
// with "=", "/" or "\"; more than kItemsMax items.
ZAN_API MenuParse parse_menu(const std::string& text);

// The screen name of the entry with that item value, copied into `name`
// (`size` bytes, the terminator included). False for 0, an unknown value or
// a name that does not fit; `name` is then emptied when it has room.
ZAN_API bool resolve_entry(uint32_t value, char* name, uint16_t size);

// The last middle-pane selection handed to menu_pane_select; false when
// there was none.
ZAN_API bool last_pane_select(uint32_t* value, uint16_t* database);

// Forgets the loaded menu, the tracked screens and the last selection, as at
// the start of a new process. For tests, whose every case starts afresh.
ZAN_API void reset_state();

}  // namespace menu
