// The error-log writer: records in "VARNO_ERROR.LOG" of the data directory,
// which every station appends to and nothing truncates.
//
// 1. One writer at a time in the process: GBL.log_busy, shared with the probe
//    files and the information log. A record that finds it set is dropped,
//    not delayed (its message box still shows).
// 2. Stations are kept apart by the lock on byte 0 that every writer of a
//    shared text file takes (nucleus::append_shared); a record goes whole.
// 3. A record is at most 3,999 characters before its carriage returns get
//    their line feeds; a long message text is cut so that the trailer (tile,
//    KTX line and the rule) stays.
#include <cstdio>
#include <cstring>
#include <string>
#include <win/files.h>
#include <win/kernel.h>
#include <win/system.h>
#include <win/window.h>
#include <zan/messages.h>
#include <nucleus/late.h>
#include <nucleus/shared_log.h>
#include <nucleus/tile.h>
#include <error/error.h>
#include "error_internal.h"

namespace error {
namespace {

constexpr size_t kRecordMax = 3999;
constexpr const char* kLogName = "VARNO_ERROR.LOG";

std::string field(const char* s, size_t max) { return std::string(s, strnlen(s, max)); }

std::string stamp() {
  win::SYSTEMTIME t{};
  win::GetLocalTime(&t);
  char out[64];
  std::snprintf(out, sizeof out, "Dt: %02u/%02u/%04u, Tm: %02u:%02u:%02u.%u", t.wMonth, t.wDay, t.wYear,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return out;
}

std::string levels(uint32_t flags) {
  static constexpr struct {
    uint32_t bit;
    const char* name;
  } kLevels[] = {{zan::MSG_SEVERE, "Severe"},
                 {zan::MSG_IMPORTANT, "Important"},
                 {zan::MSG_TRACE, "Trace"},
                 {zan::MSG_INFO, "Info"}};
  std::string out;
  for (const auto& l : kLevels) {
    if (!(flags & l.bit)) continue;
    if (!out.empty()) out += ", ";
    out += l.name;
  }
  return out;
}

std::string title_of(win::HWND h) {
  if (!h) return {};
  char title[60] = {};
  win::GetWindowTextA(h, title, sizeof title);
  return title;
}

// What follows the message text: the library call in progress, the KTX line
// and the rule.
std::string trailer(const GBL* g) {
  std::string out;
  const TRACE_REC* r = g->tls_trace ? static_cast<TRACE_REC*>(win::TlsGetValue(g->tls_trace)) : nullptr;
  if (r && r->lib) {
    char name[40];
    if (nucleus::tile_file_name(r->lib, name)) out += "\rTile: " + std::string(name) + " - " + std::to_string(r->entry);
  }
  if (g->ktx_line) out += "\rKTX Line Number: " + std::to_string(g->ktx_line);
  out += "\r" + std::string(60, '-') + "\r\r";
  return out;
}

std::string record_of(const GBL* g, uint32_t flags, const std::string& text) {
  const char* version = late::get_current_version();
  std::string head = stamp() + ", Typ: " + levels(flags) + ", Vers: " + (version ? version : "") +
                     ", Win: " + windows_version() + ",\rDb: " + field(g->database_name, kPathText) +
                     ", UID: " + field(g->user_id, sizeof g->user_id) +
                     ", SID: " + field(g->station_id, sizeof g->station_id) +
                     ", Window: " + window_name(current_pws()) + "\r\r";
  const std::string tail = trailer(g);
  std::string body = text;
  const size_t room = kRecordMax > head.size() + tail.size() ? kRecordMax - head.size() - tail.size() : 0;
  if (body.size() > room) body.resize(room);
  return head + body + tail;
}

std::string with_line_feeds(const std::string& record) {
  std::string out;
  out.reserve(record.size() + record.size() / 8);
  for (char c : record) {
    out += c;
    if (c == '\r') out += '\n';
  }
  return out;
}

bool open_log(GBL* g) {
  if (g->error_log) return true;
  std::string path(g->data_dir, strnlen(g->data_dir, sizeof g->data_dir));
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += kLogName;
  win::HANDLE h = win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_ALWAYS,
                                   win::FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) return false;
  g->error_log = h;
  return true;
}

}  // namespace

std::string windows_version() {
  win::OSVERSIONINFOA v{};
  v.dwOSVersionInfoSize = sizeof v;
  if (!win::GetVersionExA(&v)) return {};
  if (v.dwMajorVersion < 5) return "Less than XP/2000";
  if (v.dwMajorVersion == 5) {
    switch (v.dwMinorVersion) {
      case 1: return "Win XP";
      case 2: return "Win 2003";
      default: return "Win 2000";
    }
  }
  if (v.dwMajorVersion == 6) {
    switch (v.dwMinorVersion) {
      case 0: return "Vista/2008";
      case 1: return "2008/Win7";
      default: return "Vista";
    }
  }
  return {};
}

std::string window_name(PWS* p) {
  if (!p) return "Unknown";
  const GBL* g = gbl;
  const bool in_window_proc = g && (load_word(g->sys_flags) & SYS_IN_WINDOW_PROC);
  std::string name;
  if (!in_window_proc) {
    name = title_of(p->hwnd);
    PWS* opener = p->parent;
    if (name.empty() && opener && opener->hwnd) {
      name = title_of(opener->hwnd);
      if (name.empty()) name = field(opener->screen_name, sizeof opener->screen_name);
    }
  }
  if (name.empty()) name = field(p->screen_name, sizeof p->screen_name);
  return name.empty() ? "Unknown" : name;
}

void write_log(uint32_t flags, const std::string& text) {
  GBL* g = gbl;
  if (!g) return;
  nucleus::LogBusy busy(g);
  if (!busy.held()) return;  // lost: another write is in progress
  if (flags & (zan::MSG_SEVERE | zan::MSG_IMPORTANT | zan::MSG_TRACE))
    set_bits(g->sys_flags, SYS_LOGGED_SERIOUS);
  const std::string record = with_line_feeds(record_of(g, flags, text));
  if (!open_log(g)) return;
  nucleus::append_shared(g->error_log, record.data(), record.size());
}

}  // namespace error
