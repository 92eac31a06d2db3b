// The probe files: time-stamped lines appended to "probe1.txt" ...
// "probe10.txt" of the data directory, shared by every station.
//
// The control file "probe.txt" holds the current file's number in byte 0,
// and the lock on that byte serialises switching files. A file is full past
// 399,999 bytes; the station that finds it full moves every station on to the
// next number (after 10, 1), emptying that file. A file beginning "STOP"
// stops probing for the rest of the process.
//
// A file is emptied, not deleted, at a switch: another station may still
// hold it open and append to it, and its lines must land in the file the
// others use.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <nucleus/late_services.h>
#include <nucleus/nucleus.h>
#include <nucleus/shared_log.h>
#include <nucleus/trace.h>
#include <win/files.h>
#include <win/kernel.h>
#include <win/sync.h>
#include "diag_internal.h"

namespace nucleus {
namespace diag {

constexpr size_t kStationMax = sizeof(GBL::log_station);
constexpr const char* kNoStation = "No_ID";

std::string station(GBL* g) {
  if (!g->log_station[0]) {
    char id[kStationMax + 2] = {};
    late::get_reg_value("STATION ID", id, kStationMax + 1);  // the size with its NUL
    std::string s(id, strnlen(id, kStationMax));
    if (s.empty()) s.assign(g->user_id, strnlen(g->user_id, kStationMax));
    if (s.empty()) s = kNoStation;
    std::memset(g->log_station, 0, kStationMax);
    std::memcpy(g->log_station, s.data(), s.size());
  }
  return std::string(g->log_station, strnlen(g->log_station, kStationMax));
}

void drop_unknown_station(GBL* g) {
  if (station(g) == kNoStation) std::memset(g->log_station, 0, kStationMax);
}

std::string data_file(const GBL* g, const std::string& name) {
  std::string path(g->data_dir, strnlen(g->data_dir, sizeof g->data_dir));
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path + name;
}

}  // namespace diag

namespace {

constexpr win::DWORD kFullAbove = 399999;
constexpr uint8_t kFiles = 10;

std::atomic_ref<int16_t> stopped(GBL* g) { return std::atomic_ref<int16_t>(g->probe_stopped); }

// The C library's standard time text of the local time, line feed included.
std::string time_text() {
  win::SYSTEMTIME t{};
  win::GetLocalTime(&t);
  using namespace std::chrono;
  const year_month_day ymd{year(t.wYear), month(t.wMonth), day(t.wDay)};
  const unsigned weekday_index = weekday(sys_days(ymd)).c_encoding();
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char out[64];
  std::snprintf(out, sizeof out, "%s %s %2u %02u:%02u:%02u %u\n", kDays[weekday_index % 7],
                kMonths[(t.wMonth + 11) % 12], unsigned(t.wDay), unsigned(t.wHour), unsigned(t.wMinute),
                unsigned(t.wSecond), unsigned(t.wYear));
  return out;
}

win::HANDLE open_file(const std::string& path, win::DWORD flags) {
  win::HANDLE h = win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_ALWAYS,
                                   flags, nullptr);
  return h == win::INVALID_HANDLE_VALUE ? nullptr : h;
}

void close(win::HANDLE& h) {
  if (h) win::CloseHandle(h);
  h = nullptr;
}

// Byte 0 of a file: the lock between stations.
class ByteZeroLock {
 public:
  explicit ByteZeroLock(win::HANDLE h) : h_(h) { win::LockFileEx(h_, win::LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at_); }
  ~ByteZeroLock() { win::UnlockFileEx(h_, 0, 1, 0, &at_); }
  ByteZeroLock(const ByteZeroLock&) = delete;
  ByteZeroLock& operator=(const ByteZeroLock&) = delete;

 private:
  win::HANDLE h_;
  win::OVERLAPPED at_{};
};

bool read_at_start(win::HANDLE h, void* out, win::DWORD n) {
  win::DWORD done = 0;
  return win::SetFilePointer(h, 0, nullptr, win::FILE_BEGIN) == 0 && win::ReadFile(h, out, n, &done, nullptr) &&
         done == n;
}

void store_number(win::HANDLE control, uint8_t n) {
  win::DWORD done = 0;
  if (win::SetFilePointer(control, 0, nullptr, win::FILE_BEGIN) == 0) win::WriteFile(control, &n, 1, &done, nullptr);
}

std::string probe_path(const GBL* g, uint8_t n) { return diag::data_file(g, "probe" + std::to_string(n) + ".txt"); }

bool full(win::HANDLE h) {
  win::DWORD high = 0;
  const win::DWORD low = win::GetFileSize(h, &high);
  return high != 0 || (low != win::INVALID_FILE_SIZE && low > kFullAbove);
}

// Empties a probe file under its own byte-0 lock.
void empty(win::HANDLE h) {
  ByteZeroLock lock(h);
  if (win::SetFilePointer(h, 0, nullptr, win::FILE_BEGIN) == 0) win::SetEndOfFile(h);
}

// With the control file locked: moves on to the file the control byte names
// (past `just_filled`); false when there is none to write to or probing
// stopped.
bool take_current(GBL* g, uint8_t just_filled) {
  for (int pass = 0; pass <= kFiles + 1; ++pass) {
    uint8_t n = 0;
    bool is_switch = false;
    if (!read_at_start(g->probe_control, &n, 1) || n < 1 || n > kFiles) {
      n = 1;
      store_number(g->probe_control, n);
      is_switch = true;
    }
    if (n == just_filled) {
      n = uint8_t(n % kFiles + 1);
      store_number(g->probe_control, n);
      is_switch = true;
    }
    win::HANDLE h = open_file(probe_path(g, n), 0);
    if (!h) return false;
    if (n != g->probe_number || is_switch) {
      char head[4] = {};
      if (read_at_start(h, head, 4) && std::memcmp(head, "STOP", 4) == 0) {
        win::CloseHandle(h);
        stopped(g).store(1);
        return false;
      }
    }
    if (is_switch) empty(h);
    g->probe_file = h;
    g->probe_number = n;
    if (!full(h)) return true;
    close(g->probe_file);
    just_filled = n;
  }
  return false;
}

// Steps to an open probe file that is not full.
bool ready(GBL* g) {
  if (g->probe_file && !full(g->probe_file)) return true;
  const uint8_t just_filled = g->probe_file ? g->probe_number : 0;
  close(g->probe_file);
  if (!g->probe_control) g->probe_control = open_file(diag::data_file(g, "probe.txt"), win::FILE_FLAG_WRITE_THROUGH);
  if (!g->probe_control) return false;
  ByteZeroLock lock(g->probe_control);
  return take_current(g, just_filled);
}

}  // namespace

void outprobe(const char* text) {
  zan::Trace trace(zan::TraceId::OUTPROBE);
  GBL* g = gbl();
  if (!g || stopped(g).load()) return;
  LogBusy busy(g);
  if (!busy.held() || stopped(g).load()) return;
  const std::string when = time_text();
  const std::string line = diag::station(g) + " " + when + " " + (text ? text : "") + "\r\n";
  if (ready(g)) append_shared(g->probe_file, line.data(), line.size());
  diag::drop_unknown_station(g);
}

void outprobe_close() {
  GBL* g = gbl();
  if (!g) return;
  for (;;) {
    LogBusy busy(g);
    if (busy.held()) {
      close(g->probe_file);
      close(g->probe_control);
      g->probe_number = 0;
      return;
    }
    win::Sleep(1);
  }
}

uint16_t handles_available() {
  constexpr uint16_t kMost = 200;
  std::string name = (std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  name += "/zanXXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) return 0;
  ::close(fd);
  win::HANDLE handles[kMost] = {};
  uint16_t held = 0;
  handles[0] = win::CreateFileA(name.c_str(), win::GENERIC_READ, win::FILE_SHARE_READ, nullptr, win::OPEN_EXISTING,
                                0, nullptr);
  if (handles[0] != win::INVALID_HANDLE_VALUE) {
    held = 1;
    while (held < kMost && win::DuplicateHandle(win::GetCurrentProcess(), handles[0], win::GetCurrentProcess(),
                                                &handles[held], 0, 0, win::DUPLICATE_SAME_ACCESS))
      ++held;
  }
  for (uint16_t i = 0; i < held; ++i) win::CloseHandle(handles[i]);
  win::DeleteFileA(name.c_str());
  return held;
}

}  // namespace nucleus
