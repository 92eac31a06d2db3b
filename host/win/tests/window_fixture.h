// What the window tests share: the win types they name bare, and a window
// class registered once however many tests ask for it.
#pragma once
#include <fstream>
#include <string>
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

// Points ZAN_PRINTERS at a printers file in `dir` listing "Office Printer":
// letter at 150 dots per inch, no unprintable edge, pictures of its pages.
inline void use_office_printer(const std::string& dir) {
  const std::string path = dir + "/printers.ini";
  std::ofstream(path) << "[Office Printer]\ndefault = yes\nresolution = 150\noffset = 0, 0\n"
                         "pictures = yes\n";
  ASSERT_TRUE(win::SetEnvironmentVariableA("ZAN_PRINTERS", path.c_str()));
}

}  // namespace wintest
