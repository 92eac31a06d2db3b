// The script runner of zantor.exe: a scripted session, one step a line.
//
//   key NAME [COUNT]    a key pressed COUNT times (1): "F9", "Enter", "Alt+F4", "a"
//   text "..."          characters typed ("\"" and "\\" inside)
//   menu ID             a command of the frame's menu picked
//   answer KIND ANSWER  the next dialog of that kind answered: message (yes, no,
//                       ok, cancel, abort, retry, ignore), open, save, folder
//                       (a path), dialog (a number); "cancel" closes any kind
//   picture FILE        the frame's picture saved as PNG
//   wait-screen NAME    waits until a screen of that name runs
//
// Blank lines and lines starting with "#" are skipped. The steps run on a
// thread of their own once the menu tree exists; each first waits until the
// GUI thread's queue is empty and no screen has display requests pending.
#pragma once
#include <string>
#include <vector>

namespace zantor_script {

struct Step {
  int line = 0;
  std::string verb;
  std::vector<std::string> args;
};

// The steps of `text`; false with `error` ("line N: ...") for a bad line.
bool parse(const std::string& text, std::vector<Step>& steps, std::string& error);

// Reads the script named by ZAN_SCRIPT, if any, and replaces ZAN_SCRIPT in
// the environment by ZAN_SCRIPT_NEXT (removing both when that is unset), so a
// restarted program runs the next script or none. False with `error` when the
// script cannot be read or parsed; `wanted` tells whether one was named.
bool take_script(std::vector<Step>& steps, bool& wanted, std::string& error);

// Starts the runner thread (once the menu tree exists it runs the steps).
// Unanswered dialogs get their default answer and are written to stderr. A
// step that fails, or the program ending before the steps ran, is written to
// stderr and ends the process with status 1.
void start(std::vector<Step> steps);
// Without a script and without a window: dialogs get their default answer
// and are written to stderr, as in a scripted run.
void answer_dialogs_by_default();
// Message boxes of the error library that wait in a screen for a key with
// none queued get Esc, the key of a person closing them, and a line on
// stderr; the runner does this before a step that neither types (key, text)
// nor looks (picture) nor scripts a dialog's answer, and after the last step,
// so a headless run never hangs on a box the script does not answer. `next`
// is the step about to run (null: none). Returns the boxes answered.
int answer_waiting_boxes(const Step* next);
// Waits for the runner after the main loop ended.
void finish();

}  // namespace zantor_script
