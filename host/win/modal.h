// Modal windows drawn for a person at a presenter: message boxes, the file
// and folder dialogs and dialog boxes, answered by keys and clicks.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include <win/dialogs.h>

namespace win::modal {

// The label of a standard button ("OK", "Cancel", "Yes", ...).
const char* button_label(int id);

struct Form {
  std::string caption;
  std::vector<std::string> lines;  // text above the field and the buttons
  bool field = false;              // a one-line field the person types into
  std::string typed;               // in: the text proposed (replaced by the first key); out: the text
  std::vector<int> buttons;        // button ids, left to right
  int default_button = 0;          // index into `buttons`: Enter presses it while the field has focus
  int cancel = 0;                  // what Esc and the close box press; 0: they do nothing
  std::vector<std::pair<char, int>> letters;  // a letter pressing a button (message boxes)
  // A button pressed: true closes the window with `result`, false keeps it
  // open (`status` then shown under the field). Null: closes with the id.
  std::function<bool(Form& form, int id)> press;
  // Called after every message the window's loop dispatches: true closes it
  // with `result` (a dialog box ended from its procedure).
  std::function<bool(Form& form)> ended;
  // Messages the window does not handle go to this procedure first.
  DLGPROC user_proc = nullptr;
  // The window to show the form in (a dialog box's own); null: a new one,
  // destroyed after.
  HWND window = nullptr;

  std::string status;
  INT_PTR result = 0;
  bool closed = false;
};

// Shows `form` centred on the top-level window of `owner` (or the active
// window), takes the focus and runs its loop until a button closes it; keys
// and clicks for other windows wait meanwhile. Gives the focus back. False
// when the window could not be made or a WM_QUIT ended the loop (posted again).
bool run(HWND owner, Form& form);

}  // namespace win::modal
