// The presenter: shows the frame window in an X11 window and sends the X
// keyboard and mouse input back to it as host/win input. Linked only by
// zantor.exe, so nothing else needs X.
#pragma once
#include <win/types.h>

#define PRESENT_API __attribute__((visibility("default")))

namespace present {

using FrameOf = win::HWND (*)();

// Opens the display named by DISPLAY and starts the X thread, which maps an
// X window as soon as `frame()` names a visible window. False, with the
// reason on standard error, when there is no display or it has no 24- or
// 32-bit TrueColor visual: the program then runs without a window.
PRESENT_API bool attach(FrameOf frame);
// Ends the X thread and closes the display; nothing when not attached.
PRESENT_API void detach();

}  // namespace present
