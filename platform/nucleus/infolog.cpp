// The critical information log: "<database>.LOG" in the data directory, one
// line per event, appended by every station, and the handlers of the screen
// that shows it (field 7: its lines, one element each; field 13: the user's
// check mark, whose state the setting "INFO LOG USERS" keeps as one entry per
// user: "+" or "-" (checked), the user id and "|").
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <nucleus/late.h>
#include <nucleus/late_services.h>
#include <nucleus/nucleus.h>
#include <nucleus/shared_log.h>
#include <nucleus/trace.h>
#include <zan/days.h>
#include <win/files.h>
#include <win/kernel.h>
#include "diag_internal.h"
#include "screen_exports.h"
#include "textfiles_exports.h"

namespace nucleus {
namespace {

constexpr int16_t kLinesField = 7;
constexpr int16_t kCheckField = 13;
constexpr const char* kCheckMark = "{{b=checkmark,w.20,d.16}}";
constexpr const char* kUsersKey = "INFO LOG USERS";
constexpr const char* kUsersLabel = "Info Log Users";
constexpr int32_t kLineMax = 2000;
constexpr uint16_t kUsersMax = 4000;

// The folder goes first, so a dot in a folder name is not taken for the extension: "v1.2/MAIN.APL"
// becomes "MAIN.APL", then "MAIN", then "MAIN.LOG". strnlen stops at the array's end when the name
// fills it without a NUL.
std::string log_path(const GBL* g) {
  std::string name(g->database_name, strnlen(g->database_name, sizeof g->database_name));
  const size_t base = name.find_last_of("/\\");
  if (base != std::string::npos) name.erase(0, base + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return diag::data_file(g, name + ".LOG");
}

// Creates the file when it is absent, and shares reading and writing so that other stations can
// hold it open too. Failure comes back as null, so callers can test the handle directly; a handle
// they get is theirs to close.
win::HANDLE open_log(const GBL* g) {
  win::HANDLE h = win::CreateFileA(log_path(g).c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                                   win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_ALWAYS,
                                   win::FILE_FLAG_WRITE_THROUGH, nullptr);
  return h == win::INVALID_HANDLE_VALUE ? nullptr : h;
}

std::string user_of(const GBL* g) { return std::string(g->user_id, strnlen(g->user_id, sizeof g->user_id)); }

std::string users_setting() {
  std::vector<char> value(kUsersMax + 1, '\0');
  late::usr_setting_max(nullptr, 0, kUsersKey, value.data(), kUsersMax);
  return value.data();
}

// The setting without `user`'s entry; `checked` tells whether it was "-".
std::string without_user(const std::string& users, const std::string& user, bool* checked) {
  // For BOB, "+ANN|-BOB|" gives "+ANN|" and raises `checked`, while "-BOBBY|" stays, since the
  // whole id must match. The flag is never lowered here, so the caller must start it at false.
  // Empty entries are dropped, and a last entry without its bar gains one.
  std::string out;
  size_t at = 0;
  while (at < users.size()) {
    size_t end = users.find('|', at);
    if (end == std::string::npos) end = users.size();
    const std::string entry = users.substr(at, end - at);
    const bool own = entry.size() > 1 && (entry[0] == '+' || entry[0] == '-') && entry.substr(1) == user;
    if (own && checked) *checked = *checked || entry[0] == '-';
    if (!own && !entry.empty()) out += entry + "|";
    at = end + 1;
  }
  return out;
}

std::string field_text(int16_t field, uint16_t element) {
  const char* s = late::fld_get(nullptr, field, element);
  return s ? s : "";
}

}  // namespace

void OutInfoLog(const char* text) {
  zan::Trace trace(zan::TraceId::OUTPROBE);
  GBL* g = gbl();
  if (!g || !text) return;
  // The text up to its first 0xFF byte (an element of a field ends there), on
  // a copy: the caller's stays as it is.
  std::string body(text);
  // Without a 0xFF byte find gives npos, and erase throws on a start beyond the size; the smaller
  // value makes it erase nothing.
  body.erase(std::min(body.find('\xFF'), body.size()));
  if (body.empty()) return;
  LogBusy busy(g);
  if (!busy.held()) return;

  std::string line;
  // A body that already holds the separator counts as a finished line and is kept as it is.
  // WriteInfoLogEntry depends on this to put old lines back without a second stamp.
  if (body.find(" | ") != std::string::npos) {
    line = body + "\r\n";
  } else {
    const zan::CivilDate today = zan::date_of_day(late::zan_date());
    win::SYSTEMTIME utc{};
    win::GetSystemTime(&utc);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%02u/%02u/%04u %02u:%02u.%02u", unsigned(today.month), unsigned(today.day),
                  unsigned(today.year), unsigned(utc.wMinute), unsigned(utc.wSecond), unsigned(utc.wMilliseconds));
    line = diag::station(g) + " " + stamp + " | " + body + "\r\n";
  }
  if (win::HANDLE h = open_log(g)) {
    append_shared(h, line.data(), line.size());
    win::CloseHandle(h);
  }
  diag::drop_unknown_station(g);
}

void LoadInfoLog() {
  GBL* g = gbl();
  if (!g) return;
  late::fld_put(nullptr, kLinesField, 0, "");
  const int32_t file = textfiles::seq_open(log_path(g).c_str());
  if (file > 0) {
    std::vector<char> line(kLineMax + 1, '\0');
    // Stopping before 65535 keeps the 16-bit counter from wrapping to 0, so at most 65534 lines
    // are loaded.
    for (uint16_t element = 1; element < UINT16_MAX && textfiles::seq_read_line(file, line.data(), kLineMax) >= 0;
         ++element)
      late::fld_put(nullptr, kLinesField, element, line.data());
    textfiles::seq_close(file);
  }
  bool checked = false;
  without_user(users_setting(), user_of(g), &checked);
  if (checked) {
    late::fld_put(nullptr, kCheckField, 1, kCheckMark);
    screen::scrn_show_field(0, uint16_t(kCheckField));
  }
}

void WriteInfoLogEntry() {
  GBL* g = gbl();
  if (!g) return;
  if (win::HANDLE h = open_log(g)) {
    win::OVERLAPPED at{};
    if (win::LockFileEx(h, win::LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      // The lock is on the byte that append_shared locks, so no append is under way during the
      // cut. SetEndOfFile cuts wherever the pointer stands, hence the check that it reached 0.
      if (win::SetFilePointer(h, 0, nullptr, win::FILE_BEGIN) == 0) win::SetEndOfFile(h);
      win::UnlockFileEx(h, 0, 1, 0, &at);
    }
    // Lock and handle must be gone before the loop below: OutInfoLog appends through a handle of
    // its own and would wait for this lock.
    win::CloseHandle(h);
  }
  const uint16_t count = late::fld_count(nullptr, kLinesField);
  // Stamped lines go back unchanged, other text gets a new stamp, and empty elements vanish
  // because OutInfoLog ignores them.
  for (uint16_t element = 1; element <= count; ++element) OutInfoLog(field_text(kLinesField, element).c_str());
  late::fld_put(nullptr, kLinesField, 0, "");
  LoadInfoLog();
}

void DeleteInfoLog() {
  GBL* g = gbl();
  if (!g) return;
  win::DeleteFileA(log_path(g).c_str());
  late::fld_put(nullptr, kLinesField, 0, "");
  screen::scrn_show_field(0, uint16_t(kLinesField));
}

void InfoLogOnOff() {
  GBL* g = gbl();
  if (!g) return;
  const std::string user = user_of(g);
  std::string users = without_user(users_setting(), user, nullptr);
  // The mark on the screen decides the direction, not the stored entry. Switching it on for BOB
  // turns "+ANN|+BOB|" into "+ANN|-BOB|".
  if (field_text(kCheckField, 1).empty()) {
    late::fld_put(nullptr, kCheckField, 1, kCheckMark);
    users += "-" + user + "|";
  } else {
    late::fld_put(nullptr, kCheckField, 0, "");
    users += "+" + user + "|";
  }
  screen::scrn_show_field(0, uint16_t(kCheckField));
  const PWS* p = current_pws();
  late::usr_setting_put(p ? p->database : 0, 0, kUsersLabel, users.c_str());
}

}  // namespace nucleus
