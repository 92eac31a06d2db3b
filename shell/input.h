// Keys and mouse on screen windows: turned into key codes and queued for the
// screen's thread.
#pragma once
#include <win/types.h>
#include <zan/records.h>

namespace zantor {
// True when the message was an input message and is answered (`answer`).
bool input_message(win::HWND h, PWS* p, win::UINT m, win::WPARAM w, win::LPARAM l, win::LRESULT* answer);
}  // namespace zantor
