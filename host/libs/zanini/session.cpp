// Session start and end: the company database and the per-user session log.
#include <zanini/session.h>
#include <zanini/printer_worker.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <userdefs/datafiles.h>
#include <userdefs/session.h>
#include <win/files.h>
#include <win/kernel.h>
#include <zan/messages.h>
#include "storehub_exports.h"
#include "userdefs_exports.h"
#include "zanini_exports.h"

namespace zanini {
namespace {

// Results of ses_start.
constexpr int16_t kStarted = 0;
constexpr int16_t kAlreadyStarted = 1;
constexpr int16_t kBadUser = 2;
constexpr int16_t kNoDatabase = 3;
constexpr int16_t kNoLog = 4;

// The shell deletes the log by a name of at most 199 characters.
constexpr size_t kLogPathMax = 199;

std::mutex mutex;  // guards what follows
bool started = false;
uint16_t company_db = 0;

void report(const std::string& text) { late::message(zan::MSG_IMPORTANT, text.c_str()); }

// The company database `name` (a file of the data directory, or a full
// path) opened and entered in the open-library table under its full name, so
// that the calls by ordinal (tile, entrypoint, a KTX program's CALL) find the
// libraries its dictionary registers; 0 when it cannot be opened.
uint16_t open_company(const char* name) {
  uint16_t db = 0;
  storehub::storehub_open(name, &db);
  if (db) nucleus::register_library(db, storehub::storehub_file_name(db));
  return db;
}

// Taken out of the table before it closes: then the number is free again.
void close_company(uint16_t* db) {
  if (!*db) return;
  nucleus::register_library(*db, "");
  storehub::storehub_close(db);
}

std::string start_line(const GBL* g, const std::string& user) {
  win::SYSTEMTIME t{};
  win::GetLocalTime(&t);
  char when[64];
  std::snprintf(when, sizeof when, "%02u/%02u/%04u %02u:%02u:%02u", t.wMonth, t.wDay, t.wYear,
                t.wHour, t.wMinute, t.wSecond);
  std::string station(g->station_id, strnlen(g->station_id, sizeof g->station_id));
  return std::string("Session start ") + when + ", user " + user + ", station " + station + "\r\n";
}

}  // namespace

void forget_session() {
  std::lock_guard lock(mutex);
  stop_printer_worker();
  started = false;
}

// Starts the session once per process; 0 when it started. Every later call
// returns 1 and does nothing (the final close calls it a second time), also
// after a start that failed. Otherwise non-zero, with a message saying why:
//   2  the user id (GBL.user_id, else the company setting "USER", else
//      "DEMO") is empty, too long, or holds a path separator ('/' or '\'),
//      a colon, ".." or a control character: it becomes part of a file name
//      that is deleted at the end of the session;
//   3  no data directory, or the company database, named by the company
//      setting "DATABASE" as a file of the data directory (a bare file name,
//      checked like a user id), is not named or cannot be opened;
//   4  the session log cannot be made.
// On success: the database is open, entered in the open-library table and
// current on the calling thread's PWS, the printer-list worker has made its
// first list (GBL.printer_defs), GBL.database_name holds its name,
// GBL.user_id the user, and GBL.session_log the session log "VARNO_" + user
// + ".LOG" of the data directory, opened (made when missing; a log kept from
// a session that ended in a severe error is appended to, not emptied) with
// one start line written.
int16_t ses_start() {
  std::lock_guard lock(mutex);
  if (started) return kAlreadyStarted;
  started = true;
  GBL* g = nucleus::gbl();

  const std::string user = userdefs::login_user();
  if (!userdefs::safe_name(user.c_str(), sizeof g->user_id - 1)) {
    report("The session cannot start: the user id cannot be used.");
    return kBadUser;
  }
  if (!g->data_dir[0]) {
    report("The session cannot start: there is no data directory.");
    return kNoDatabase;
  }
  char setting[1024];  // whole, so that a name too long is refused rather than cut
  userdefs::usr_setting_max(nullptr, 0, "DATABASE", setting, sizeof setting - 1);
  const std::string name = userdefs::trim(setting);
  if (name.empty() || !userdefs::safe_name(name.c_str(), sizeof g->database_name - 1)) {
    report("The session cannot start: name the company database file in the data directory "
           "as DATABASE in the [COMPANY] section of USERDEFS.INI.");
    return kNoDatabase;
  }
  uint16_t db = open_company(name.c_str());
  if (!db) {
    report("The session cannot start: the company database " + name + " cannot be opened.");
    return kNoDatabase;
  }

  const std::string log = userdefs::data_path(kLogPrefix + user + kLogSuffix);
  win::HANDLE h = win::INVALID_HANDLE_VALUE;
  if (log.size() <= kLogPathMax)
    h = win::CreateFileA(log.c_str(), win::GENERIC_READ | win::GENERIC_WRITE,
                         win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr, win::OPEN_ALWAYS,
                         win::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == win::INVALID_HANDLE_VALUE) {
    close_company(&db);
    report("The session cannot start: the session log " + log + " cannot be made.");
    return kNoLog;
  }
  win::SetFilePointer(h, 0, nullptr, win::FILE_END);
  const std::string line = start_line(g, user);
  win::DWORD done = 0;
  win::WriteFile(h, line.data(), static_cast<win::DWORD>(line.size()), &done, nullptr);

  std::memcpy(g->user_id, user.c_str(), user.size() + 1);
  std::memcpy(g->database_name, name.c_str(), name.size() + 1);
  g->session_log = h;
  storehub::storehub_select(db);
  company_db = db;
  start_printer_worker(db);
  return kStarted;
}

// For a process that runs no session (the command-line tools): opens the
// company database `name` as ses_start does, entered in the open-library
// table, and makes it current on the calling thread's PWS; ses_end closes
// it. 0, with nothing said, when it cannot be opened or a company database
// is open already.
uint16_t ses_open_company(const char* name) {
  std::lock_guard lock(mutex);
  if (company_db || !name || !*name) return 0;
  company_db = open_company(name);
  if (company_db) storehub::storehub_select(company_db);
  return company_db;
}

// Stops the printer-list worker and closes the company database. The session log stays open: the session
// thread flushes, closes and deletes it afterwards.
void ses_end() {
  std::lock_guard lock(mutex);
  stop_printer_worker();
  close_company(&company_db);
}

// Ends the session and the program after a severe error: marks that a severe
// error ended the session (SYS2_SEVERE_ENDED), flushes the session log,
// and asks for the exit (GBL.exit_state 1, unless an exit is already under
// way); the session thread then closes the program.
void ses_exit() {
  GBL* g = nucleus::gbl();
  zan::set_bits(g->sys_flags2, SYS2_SEVERE_ENDED);
  if (g->session_log) win::FlushFileBuffers(g->session_log);
  int16_t none = 0;
  std::atomic_ref<int16_t>(g->exit_state).compare_exchange_strong(none, 1);
}

// Palette messages belong to 256-colour displays, which this system does not
// run on: there is no palette to realise or to follow.
void ses_palette_realize() {}
void ses_palette_changed() {}

}  // namespace zanini
