// Small kernel services: the kernel's initialisation, the pauses that keep a
// thread's window messages flowing, the process lock, the debugger hook, the
// remote-support program, a rename and the connection test.
//
// Every wait loop here compares the calling thread with the kernel's copy of
// the GUI thread's id (taken by each ini_G_nucleus): the GUI thread never
// dispatches messages inside them; every other thread does. `pause` is the
// exception and dispatches on any thread.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <win/files.h>
#include <win/kernel.h>
#include <win/process.h>
#include <zan/messages.h>
#include <zan/spin.h>
#include <zan/trace_ids.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <nucleus/trace.h>
#include "attached.h"

namespace nucleus {
namespace {

constexpr const char* kVersion = "15.0(B)";
constexpr const char* kSystemLibrary = "RIVEZI.LIB";

std::atomic<uint32_t> gui_thread{0};
std::atomic<bool> initialised{false};
uint32_t process_lock = 0;  // lock_thread's spin word
std::atomic<uint32_t> micro_passes{0};

bool on_gui_thread() { return win::GetCurrentThreadId() == gui_thread.load(std::memory_order_relaxed); }

// Reading the two keys clears their pressed-since-last-call bits.
void read_interrupt_keys() {
  win::GetAsyncKeyState(win::VK_CANCEL);
  win::GetAsyncKeyState(win::VK_EXECUTE);
}

void dispatch_unless_gui() {
  if (!on_gui_thread()) win::DispatchThreadMessages();
}

// The file-dialog filter: a description and a pattern per entry.
constexpr const char* kFilter[16][2] = {
    {"Data Files (*.APL)", "*.apl"},
    {"Library Files (*.LIB)", "*.lib"},
    {"Source Files (*.KTX)", "*.ktx"},
    {"Graphics Files (*.BMP,*.JPG,*.PNG,*.TIF,*.PDF)", "*.bmp;*.jpg;*.png;*.tif;*.pdf"},
    {"Bitmap Files (*.BMP)", "*.bmp"},
    {"JPEG Files (*.JPG)", "*.jpg"},
    {"PNG Files (*.PNG)", "*.png"},
    {"TIFF Files (*.TIF)", "*.tif"},
    {"Acrobat Files (*.PDF)", "*.pdf"},
    {"Excel Files (*.XLSX,*.XLS)", "*.xlsx;*.xls"},
    {"Word Files (*.DOC)", "*.doc"},
    {"ReadMe Files (*.ME)", "read.me"},
    {"Text Files (*.TXT)", "*.txt"},
    {"Web Page Files (*.HTML,*.PHP)", "*.html;*.php"},
    {"Viewer Files (*.JPG,*.PNG,*.TIF,*.PDF,*.XLSX,*.DOC,*.HTML)", "*.jpg;*.png;*.tif;*.pdf;*.xlsx;*.doc;*.html"},
    {"All Files (*.*)", "*.*"},
};

// Every part ends in a NUL, the whole in one more.
void build_file_filter(char (&out)[sizeof(GBL::file_dialog_filter)]) {
  std::memset(out, 0, sizeof out);
  size_t at = 0;
  for (const auto& entry : kFilter) {
    for (const char* part : entry) {
      const size_t n = std::strlen(part);
      if (at + n + 2 > sizeof out) return;  // the whole stays NUL-ended twice
      std::memcpy(out + at, part, n);
      at += n + 1;
    }
  }
}

// A directory ready for a file name to follow.
std::string as_dir(std::string dir) {
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir;
}

std::string program_dir(const GBL* g) { return as_dir(std::string(g->drive) + g->program_dir); }

// A setting of the remote-support program, or its default.
std::string support_setting(const char* key, const char* fallback) {
  char value[40] = {};
  const char* got = late::usr_setting(nullptr, 0, key, value);
  return got && *got ? std::string(got) : std::string(fallback);
}

bool exists(const std::string& path) { return win::GetFileAttributesA(path.c_str()) != win::INVALID_FILE_ATTRIBUTES; }

// Starts `path` without waiting for it; 0, or the reason it could not start.
// A file the program directory does not hold cannot start (as at home).
win::DWORD start(const std::string& path, const std::string& directory) {
  if (!exists(path)) return win::ERROR_FILE_NOT_FOUND;
  std::string line = "\"" + path + "\"";
  win::STARTUPINFOA si{};
  si.cb = sizeof si;
  win::PROCESS_INFORMATION pi{};
  if (!win::CreateProcessA(path.c_str(), line.data(), nullptr, nullptr, win::FALSE, 0, nullptr,
                           directory.c_str(), &si, &pi))
    return win::GetLastError() ? win::GetLastError() : win::ERROR_FILE_NOT_FOUND;
  win::CloseHandle(pi.hProcess);
  win::CloseHandle(pi.hThread);
  return 0;
}

// Opens and closes a file through the record library; false when it cannot
// be opened.
bool opens(const std::string& path) {
  const int32_t h = late::rec_open_file(path.c_str(), 0);
  if (h < 0) return false;
  late::rec_close_file(h);
  return true;
}

}  // namespace

uint32_t ini_G_nucleus() {
  late::version_error(kVersion, "NUCLEUS");
  GBL* g = attached_gbl;
  bool first = false;
  if (g && initialised.compare_exchange_strong(first, true)) {
    // The pool word needs no clearing: it is zero from load and every holder
    // lets it go through a scope object.
    zan::spin_release(process_lock);
    g->mmd_bytes = 480000;
    build_file_filter(g->file_dialog_filter);
  }
  const uint32_t gui = g ? g->gui_thread2 : 0;
  gui_thread.store(gui);
  return gui;
}

void bpt(uint16_t n) {
  // Tests replace the debugger: with late imports intercepted every hook call
  // is recorded, so a test sees where the system would stop.
  if (late::intercepted()) late::record_call({"nucleus", 2, "bpt", {std::to_string(n)}});
  if (n == 10) late::dbg_enter();
}

int16_t pause(uint16_t n) {
  if (n) win::Sleep(uint32_t(n) * 10);
  win::DispatchThreadMessages();
  return 0;
}

void pause_ms(uint16_t milliseconds) {
  win::Sleep(milliseconds);
  read_interrupt_keys();
  dispatch_unless_gui();
}

void pause_ms_safe(uint16_t milliseconds) {
  win::Sleep(milliseconds);
  dispatch_unless_gui();
}

uint32_t pause_micro(uint32_t microseconds) {
  if (microseconds == 0) {
    win::Sleep(0);
    return 0;
  }
  win::LARGE_INTEGER start{}, now{}, frequency{};
  win::QueryPerformanceFrequency(&frequency);
  const uint64_t per_second = frequency.QuadPart > 0 ? uint64_t(frequency.QuadPart) : 1000000;
  win::QueryPerformanceCounter(&start);
  uint64_t passed = 0;
  for (int pass = 0;; ++pass) {
    win::QueryPerformanceCounter(&now);
    passed = uint64_t(now.QuadPart - start.QuadPart) * 1000000 / per_second;
    if (passed >= microseconds) break;
    if (pass < 2 && micro_passes.fetch_add(1) + 1 <= 100) {
      win::Sleep(0);
    } else {
      if (pass < 2) micro_passes.store(0);
      win::Sleep(1);
    }
  }
  return passed > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(passed);
}

void lock_thread() {
  while (!zan::spin_try(process_lock)) {
    win::Sleep(1);
    read_interrupt_keys();
    dispatch_unless_gui();
  }
}

void unlock_thread() { zan::spin_release(process_lock); }

int32_t LongRename(const char* from, const char* to) {
  if (!from || !to || !*from || !*to) return 0;
  return win::MoveFileA(from, to) ? 1 : 0;
}

void live_support() {
  GBL* g = attached_gbl;
  PWS* p = current_pws();
  if (!g || !p) return;
  if (zan::test_bits(p->flags[9], F9_REMOTE_SUPPORT)) return;
  const std::string dir = program_dir(g);
  const std::string program = support_setting("LIVE HELP PROGRAM", "BRENLOWE_LIVE_HELP.EXE");
  const std::string copy = support_setting("LIVE HELP COPY", "BRENLOWE_LIVE_HELP.CPY");
  const std::string batch = support_setting("LIVE HELP BATCH", "BRENLOWE_LIVE_HELP.BAT");
  win::CopyFileA((dir + copy).c_str(), (dir + program).c_str(), win::FALSE);
  if (start(dir + program, dir) != 0) {
    const win::DWORD err = start(dir + batch, dir);
    if (err != 0) {
      const std::string text = "Could not execute " + program + ", err=" + std::to_string(err);
      late::message(zan::MSG_IMPORTANT | zan::MSG_NOTRACE, text.c_str());
    }
  }
  zan::set_bits(p->flags[9], F9_REMOTE_SUPPORT);
}

void quit_live_support() {
  PWS* p = current_pws();
  if (!p) return;
  zan::set_bits(p->flags[0], F0_LEAVE);
  zan::clear_bits(p->flags[1], F1_CLEARED_BY_SUPPORT_END);
  zan::clear_bits(p->flags[9], F9_REMOTE_SUPPORT);
}

int32_t test_connection() {
  const GBL* g = attached_gbl;
  if (!g) return 0;
  if (!opens(program_dir(g) + kSystemLibrary)) return 0;
  return opens(as_dir(g->data_dir) + g->database_name) ? 1 : 0;
}

}  // namespace nucleus
