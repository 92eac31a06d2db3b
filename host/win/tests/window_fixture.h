// What the window tests share: the win types they name bare, and a window
// class registered once however many tests ask for it.
#pragma once
#include <gtest/gtest.h>
#include <win/win.h>

namespace wintest {

using win::BOOL;
using win::FALSE;
using win::TRUE;
using win::HWND;
using win::LPARAM;
using win::LRESULT;
using win::UINT;
using win::WPARAM;

inline void ensure_class(const char* name, win::WNDPROC proc) {
  win::WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  if (!win::RegisterClassA(&wc)) {
    ASSERT_EQ(win::GetLastError(), win::ERROR_CLASS_ALREADY_EXISTS);
  }
}

}  // namespace wintest
