// Fixed system information, monitors, environment variables, the beep and
// the help call.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "user.h"

namespace win {
namespace detail {
namespace {
const RECT kDefaultMonitor{0, 0, 1920, 1080};
// Holds at least one entry at all times, because set_monitors swaps an empty list for the default,
// so front() and handle_of(0) need no check. Entry 0 is the primary monitor.
std::vector<RECT> monitors{kDefaultMonitor};  // world lock

// Guards beeps and helps below; it is separate from the world lock, so logging does not wait for
// window work.
std::mutex log_mutex;
std::vector<UINT> beeps;
std::vector<HelpCall> helps;

// A handle is just a position in the list: index 0 gives 0x70010, index 1 gives 0x70020. After
// set_monitors an old handle names whatever monitor now stands at that position.
HMONITOR handle_of(size_t index) {
  return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x70000 + 0x10 * (index + 1)));
}

// Undoes handle_of, with the world lock held: 0x70020 gives 0x20 / 0x10 - 1 = 1. A value below
// 0x70010, one between two steps such as 0x70018, or an index past the end of the list gives -1.
long index_of(HMONITOR h) {
  auto v = reinterpret_cast<uintptr_t>(h);
  if (v < 0x70010 || (v - 0x70000) % 0x10 != 0) return -1;
  size_t i = (v - 0x70000) / 0x10 - 1;
  return i < monitors.size() ? static_cast<long>(i) : -1;
}

// Shared area, 0 when the rectangles are apart or merely touch. {0, 0, 100, 100} and {90, 80, 200,
// 200} share 10 * 20 = 200.
LONG overlap(const RECT& a, const RECT& b) {
  LONG w = std::min(a.right, b.right) - std::max(a.left, b.left);
  LONG h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return (w > 0 && h > 0) ? w * h : 0;
}

// Sum of the horizontal and vertical gaps, not the straight line; 0 on an axis where the two meet.
// A rectangle starting at x = 2000 beside a monitor ending at 1920 is 80 away.
LONG distance(const RECT& a, const RECT& b) {
  LONG dx = std::max<LONG>({0, a.left - b.right, b.left - a.right});
  LONG dy = std::max<LONG>({0, a.top - b.bottom, b.top - a.bottom});
  return dx + dy;
}

// Lock held.
HMONITOR monitor_for(const RECT& r, DWORD flags) {
  // Stays -1 until an overlap above zero is found. The strict comparison below lets the earlier
  // monitor win a tie.
  long best = -1;
  LONG best_area = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    LONG a = overlap(r, monitors[i]);
    if (a > best_area) {
      best_area = a;
      best = static_cast<long>(i);
    }
  }
  if (best >= 0) return handle_of(static_cast<size_t>(best));
  // The flags matter only from here on, when the rectangle overlaps no monitor.
  if (flags == MONITOR_DEFAULTTOPRIMARY) return handle_of(0);
  if (flags == MONITOR_DEFAULTTONEAREST) {
    size_t near = 0;
    for (size_t i = 1; i < monitors.size(); ++i)
      if (distance(r, monitors[i]) < distance(r, monitors[near])) near = i;
    return handle_of(near);
  }
  return nullptr;
}
}  // namespace

RECT primary_monitor() { return monitors.front(); }

// Takes no lock itself, so the caller must hold the world lock. No room is taken off for a task
// bar: the whole monitor is the work area.
RECT work_area_of(const RECT& r) {
  long i = index_of(monitor_for(r, MONITOR_DEFAULTTONEAREST));
  return monitors[i < 0 ? 0 : static_cast<size_t>(i)];
}

std::mutex& env_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace detail

using namespace detail;

DWORD GetEnvironmentVariableA(const char* name, char* out, DWORD size) {
  // Held until the value is copied, since a setenv on another thread could invalidate the pointer
  // getenv gives.
  std::lock_guard g(env_mutex());
  const char* v = name ? std::getenv(name) : nullptr;
  if (!v) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  DWORD n = static_cast<DWORD>(std::strlen(v));
  // The two results differ by the NUL. For "abc", a size of 3 writes nothing and returns 4, the
  // size needed; a size of 4 copies four bytes and returns 3.
  if (!out || size <= n) return n + 1;
  std::memcpy(out, v, n + 1);
  return n;
}

BOOL SetEnvironmentVariableA(const char* name, const char* value) {
  if (!name || !*name || std::strchr(name, '=')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard g(env_mutex());
  // An empty value is stored as an empty string; a null one removes the variable, and removing one
  // that is not set still succeeds.
  if (value) setenv(name, value, 1);
  else unsetenv(name);
  return TRUE;
}

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 2;
  info->dwBuildNumber = 9200;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

BOOL MessageBeep(UINT type) {
  std::lock_guard g(log_mutex);
  beeps.push_back(type);
  return TRUE;
}

BOOL WinHelpA(HWND hwnd, const char* file, UINT command, ULONG_PTR data) {
  std::lock_guard g(log_mutex);
  // A null file is logged as an empty string.
  helps.push_back(HelpCall{hwnd, file ? file : "", command, data});
  return TRUE;
}

std::vector<UINT> beep_log() {
  std::lock_guard g(log_mutex);
  return beeps;
}

std::vector<HelpCall> help_log() {
  std::lock_guard g(log_mutex);
  return helps;
}

void clear_host_logs() {
  std::lock_guard g(log_mutex);
  beeps.clear();
  helps.clear();
}

int GetSystemMetrics(int index) {
  Lock lk(world());
  RECT p = monitors.front();
  LONG w = p.right - p.left, h = p.bottom - p.top;
  // Grows from the primary monitor to the box around the whole list. With a second monitor {-1280,
  // 0, 0, 1024} it becomes {-1280, 0, 1920, 1080}: left edge -1280, width 3200.
  RECT all = p;
  for (const RECT& m : monitors) {
    all.left = std::min(all.left, m.left);
    all.top = std::min(all.top, m.top);
    all.right = std::max(all.right, m.right);
    all.bottom = std::max(all.bottom, m.bottom);
  }
  switch (index) {
    case SM_CXSCREEN: case SM_CXFULLSCREEN: return w;
    case SM_CYSCREEN: return h;
    case SM_CYFULLSCREEN: return h - kCaption;
    case SM_CXVSCROLL: case SM_CYHSCROLL: return 17;
    case SM_CYCAPTION: return kCaption;
    case SM_CXBORDER: case SM_CYBORDER: return kBorder;
    case SM_CXDLGFRAME: case SM_CYDLGFRAME: return kDialogFrame;
    case SM_CYMENU: return kMenuBar;
    case SM_CXFRAME: case SM_CYFRAME: return kFrame;
    case SM_CXEDGE: case SM_CYEDGE: return kClientEdge;
    case SM_CXPADDEDBORDER: return kPaddedBorder;
    case SM_CXMAXIMIZED: return w + 2 * kThickFrame;
    case SM_CYMAXIMIZED: return h + 2 * kThickFrame;
    case SM_XVIRTUALSCREEN: return all.left;
    case SM_YVIRTUALSCREEN: return all.top;
    case SM_CXVIRTUALSCREEN: return all.right - all.left;
    case SM_CYVIRTUALSCREEN: return all.bottom - all.top;
    case SM_CMONITORS: return static_cast<int>(monitors.size());
    case SM_CXDOUBLECLK: case SM_CYDOUBLECLK: return kDoubleClickBox;
    default: return 0;
  }
}

UINT GetDoubleClickTime() { return kDoubleClickTime; }

BOOL EnumDisplayMonitors(HDC hdc, const RECT* clip, MONITORENUMPROC proc, LPARAM lparam) {
  if (!proc) return FALSE;
  std::vector<RECT> list;
  {
    // The list is copied so that the callback runs without this lock and a change of monitors
    // during the walk does not disturb it.
    Lock lk(world());
    list = monitors;
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (clip && !overlap(*clip, list[i])) continue;
    // The callback gets the full monitor rectangle, not the part inside clip, and in a copy it may
    // change.
    RECT r = list[i];
    if (!proc(handle_of(i), hdc, &r, lparam)) break;
  }
  return TRUE;
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (!rect) return nullptr;
  Lock lk(world());
  return monitor_for(*rect, flags);
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  Lock lk(world());
  long i = index_of(monitor);
  // The order matters: info is tested for null before its size is read. A bad handle and a bad
  // structure give the same error.
  if (i < 0 || !info || info->cbSize < sizeof(MONITORINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->rcMonitor = monitors[static_cast<size_t>(i)];
  info->rcWork = info->rcMonitor;
  info->dwFlags = i == 0 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

void set_monitors(const std::vector<RECT>& list) {
  Lock lk(world());
  monitors = list.empty() ? std::vector<RECT>{kDefaultMonitor} : list;
}

}  // namespace win
