// System information with fixed answers (so that logs and layouts are the
// same on every machine), environment variables, the beep and the help call.
#pragma once
#include <string>
#include <vector>
#include <win/window.h>

namespace win {

// Environment variables of the process (the C library's environment).
WIN_API DWORD GetEnvironmentVariableA(const char* name, char* out, DWORD size);
WIN_API BOOL SetEnvironmentVariableA(const char* name, const char* value);  // null deletes

// The version is always 6.2 build 9200, Windows NT, no service pack.
struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
WIN_API BOOL GetVersionExA(OSVERSIONINFOA* info);

// The beep makes no sound; it is logged (beep_log).
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONASTERISK = 0x00000040;
WIN_API BOOL MessageBeep(UINT type);

// Help opens nothing; the call is logged (help_log) and answered TRUE.
constexpr UINT HELP_CONTEXT = 0x0001;
constexpr UINT HELP_QUIT = 0x0002;
WIN_API BOOL WinHelpA(HWND hwnd, const char* file, UINT command, ULONG_PTR data);

// System metrics: the primary monitor's size and the fixed non-client sizes
// of <win/window.h>.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CXVSCROLL = 2;
constexpr int SM_CYHSCROLL = 3;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CYMENU = 15;
constexpr int SM_CXDOUBLECLK = 36;  // a second press within this box centred on the first
constexpr int SM_CYDOUBLECLK = 37;
constexpr int SM_CXFULLSCREEN = 16;
constexpr int SM_CYFULLSCREEN = 17;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;
constexpr int SM_CXMAXIMIZED = 61;
constexpr int SM_CYMAXIMIZED = 62;
constexpr int SM_XVIRTUALSCREEN = 76;
constexpr int SM_YVIRTUALSCREEN = 77;
constexpr int SM_CXVIRTUALSCREEN = 78;
constexpr int SM_CYVIRTUALSCREEN = 79;
constexpr int SM_CMONITORS = 80;
constexpr int SM_CXPADDEDBORDER = 92;
WIN_API int GetSystemMetrics(int index);
// The most milliseconds between the presses of a double click (500).
WIN_API UINT GetDoubleClickTime();

// Monitors: by default one, 1920 x 1080 at (0, 0), whose work area is the
// whole monitor.
struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
constexpr DWORD MONITORINFOF_PRIMARY = 0x1;
constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
using MONITORENUMPROC = BOOL (*)(HMONITOR, HDC, RECT*, LPARAM);
WIN_API BOOL EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC proc, LPARAM lparam);
WIN_API HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
WIN_API BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info);

// --- host hooks (not Windows calls) ----------------------------------------

// Replaces the monitors (the first is the primary one); an empty list brings
// back the default. The desktop window takes the primary monitor's rectangle.
WIN_API void set_monitors(const std::vector<RECT>& monitors);

struct HelpCall {
  HWND hwnd;
  std::string file;
  UINT command;
  ULONG_PTR data;
};
// The beeps and help calls made since the start or the last clear_host_logs.
WIN_API std::vector<UINT> beep_log();
WIN_API std::vector<HelpCall> help_log();
WIN_API void clear_host_logs();

}  // namespace win
