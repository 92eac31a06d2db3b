// The main program's own state and the helpers its parts share.
#pragma once
#include <cstdint>
#include <win/types.h>
#include <zan/records.h>

namespace zantor {

// GBL, fetched once.
GBL* gbl();

// The latest enumeration of the MDI client's children: at most 499 handles
// followed by a 0, and their count.
constexpr int kChildMax = 499;
struct ChildList {
  win::HWND windows[kChildMax + 1];
  uint16_t count;
};

// Enumerates the MDI client's children into `out` (the caller's own list)
// and, once complete, copies it into the shared list under child_list_lock.
void enumerate_children(ChildList& out);
// A copy of the shared list as the latest complete enumeration left it.
void latest_children(ChildList& out);
uint16_t latest_child_count();

// True for the windows that are not screens: the MDI client, the first base
// window, the three panes and the three splitters.
bool fixed_window(const GBL* g, win::HWND h);

// The PWS a window call acts on: the given one, else the window's user
// data, else the calling thread's current PWS.
PWS* window_pws(win::HWND h, PWS* given);

// change_caret's work, for the callers that already know a change is pending.
void carry_out_caret();

}  // namespace zantor
