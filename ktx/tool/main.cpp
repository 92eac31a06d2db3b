// ktxtool: compiles KTX source into a company database and runs its
// programs, in a process without a window.
//
//   ktxtool compile DB FILE[/SWITCHES]   compile FILE into database DB as a
//                                        batch of that one file; prints the
//                                        compiler's log (COMPIL.LOG)
//   ktxtool run DB NAME [ARG...]         run program NAME of DB on this
//                                        thread; prints its transcript
//
// The database is opened as a session opens its company database (zanini),
// so that a program calls the libraries its dictionary registers by number
// and ordinal as it does inside the program. Nobody answers the working-date
// question here: the working date is the company's system date.
//
// The statement language: docs/ktx.md. Messages the system shows go to
// standard error. Exit codes: 0 done, 1 failed (a compile error, a program
// not found, not started, or ended by an error), 2 bad arguments.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#include <debug/transcript.h>
#include <ktx/compiler.h>
#include <ktx/machine.h>
#include <ktx/run.h>
#include <ktx/run_block.h>
#include <ledgerkit/defaults.h>
#include <nucleus/late.h>
#include <userdefs/datafiles.h>
#include <win/dialogs.h>
#include <win/sync.h>
#include <workload/runtime.h>
#include <zan/keys.h>
#include <zan/modules.h>
#include "field_exports.h"
#include "keyin_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "run_exports.h"
#include "string_exports.h"
#include "userdefs_exports.h"
#include "zanini_exports.h"

namespace {

namespace fs = std::filesystem;
constexpr int kDone = 0, kFailed = 1, kUsage = 2;
constexpr uint32_t kBoxShown = 0x80000000;  // PWS.flags word 8: a message box or question is up
// The modules of which a user needs one to run programs (the run-time asks
// usr_module_access for them).
constexpr uint32_t kRunRight = 0x70000;
constexpr const char* kSettingsFile = "USERDEFS.INI";

constexpr const char* kUsageText =
    "usage: ktxtool compile DB FILE[/SWITCHES]  compile FILE into database DB (switches C, P,\n"
    "                                           D, S, L as the compiler takes them) and print\n"
    "                                           what the compiler reported\n"
    "       ktxtool run DB NAME [ARG...]        run program NAME of DB and print its output;\n"
    "                                           the arguments are its _ARGS(1) to _ARGS(6)\n"
    "The KTX statement language is described in docs/ktx.md.\n";

int usage(const std::string& why = "") {
  if (!why.empty()) std::fprintf(stderr, "ktxtool: %s\n", why.c_str());
  std::fputs(kUsageText, why.empty() ? stdout : stderr);
  return why.empty() ? kDone : kUsage;
}

int failed(const std::string& why) {
  std::fprintf(stderr, "ktxtool: %s\n", why.c_str());
  return kFailed;
}

// Messages shown so far: a run that shows one ended on an error.
std::atomic<int> messages_shown{0};

// Every message box is a message on standard error, closed at once.
void on_dialog(const win::DialogShown& shown, const std::string&) {
  std::string text = shown.text;
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  std::fprintf(stderr, "message: %s\n", text.c_str());
  messages_shown.fetch_add(1);
}

// The session a command works in: the context, the database, the user.
struct Session {
  workload::Runtime rt{"KTXTOOL"};
  uint16_t db = 0;

  bool open(const std::string& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    if (ec || !fs::exists(full)) return false;
    GBL* g = rt.gbl();
    std::snprintf(g->data_dir, sizeof g->data_dir, "%s", full.parent_path().string().c_str());
    // The rights are those of the login user, from the folder's USERDEFS.INI.
    std::string user = std::getenv("USER") ? std::getenv("USER") : "";
    for (char& c : user) c = char(std::toupper(uint8_t(c)));
    std::snprintf(g->user_id, sizeof g->user_id, "%s", user.c_str());
    db = zanini::ses_open_company(full.string().c_str());  // current on rt's PWS
    return db != 0;
  }
  ~Session() {
    if (db) zanini::ses_end();
  }
};

// The answer the working-date question (ledgerkit's system_date) offers when
// no working date is set: the company's system date. Left unset when the
// company has no valid one.
void take_working_date(GBL* g, uint16_t db) {
  namespace dflt = ledgerkit::defaults;
  if (g->session_date) return;
  MMD* r = record::rec_read_oneofakind(db, dflt::kRecord);
  if (!r) return;
  const char* text = field::fld_get(r, dflt::kField, dflt::kSystemDate);
  if (text) g->session_date = string::str_to_day(text);
  nucleus::fremod(r);
}

// Why the run-time refused the program, in one line: the user, the settings
// file read (or that there is none) and what grants the right.
std::string no_right(const GBL* g) {
  const std::string user(g->user_id, strnlen(g->user_id, sizeof g->user_id));
  const std::string file = userdefs::data_path(kSettingsFile);
  char mask[16];
  std::snprintf(mask, sizeof mask, "0x%X", kRunRight);
  if (user.empty())
    return std::string("USER is not set, so no user's rights are read from ") + file + " (set USER to a user " +
           "whose section [RIGHTS <user>] there holds MODULES=" + mask + ")";
  const std::string grant = std::string("MODULES=") + mask + " in its section [RIGHTS " + user + "] grants it";
  std::string text;
  if (userdefs::file_missing(file)) return "user " + user + " has no right to run programs: no " + file +
                                           " was found (" + grant + ")";
  if (!userdefs::read_file(file, text)) return "user " + user + " has no right to run programs: " + file +
                                               " cannot be read (" + grant + ")";
  return "user " + user + " has no right to run programs in " + file + " (" + grant + ")";
}

bool program_exists(GBL* g, uint16_t db, const std::string& name) {
  uint8_t key[60] = {};
  std::string up = name.substr(0, 30);
  for (char& c : up) c = char(std::toupper(uint8_t(c)));
  std::memcpy(key, up.data(), up.size());
  const uint16_t kind = 32;
  std::memcpy(key + 30, &kind, 2);
  const uint64_t id = record::rec_find_from(db, g->dd_by_name[db], key);
  uint16_t found;
  std::memcpy(&found, key + 30, 2);
  return id && found == kind && std::strncmp(reinterpret_cast<char*>(key), up.c_str(), 30) == 0;
}

int compile(const std::string& db_path, const std::string& arg) {
  // FILE and its switches: the switches follow the last "/" when they are
  // letters only.
  std::string file = arg, switches;
  if (const size_t slash = arg.rfind('/'); slash != std::string::npos) {
    const std::string rest = arg.substr(slash + 1);
    bool letters = !rest.empty() && rest.size() <= 9 && !fs::exists(arg);
    for (char c : rest) letters = letters && std::isalpha(uint8_t(c));
    if (letters) {
      file = arg.substr(0, slash);
      switches = "/" + rest;
    }
  }
  if (!fs::is_regular_file(file)) return failed("cannot read " + file);
  Session s;
  if (!s.open(db_path)) return failed("cannot open database " + db_path);
  // The batch works in a folder of its own: the list, a copy of the source
  // (the program is named by the file) and COMPIL.LOG, which would otherwise
  // be written beside the database.
  char work_template[] = "/tmp/ktxtool.XXXXXX";
  const char* work = mkdtemp(work_template);
  if (!work) return failed("cannot make a work folder");
  const fs::path folder = work;
  const std::string name = fs::path(file).filename().string();
  std::error_code ec;
  fs::copy_file(file, folder / name, ec);
  std::ofstream(folder / "ktxtool.lst") << name << switches << "\n";
  // Relative names (the list, the source, COMPIL.LOG) lie in the data folder.
  std::snprintf(s.rt.gbl()->data_dir, sizeof s.rt.gbl()->data_dir, "%s", folder.string().c_str());
  PWS* p = s.rt.pws();
  // The context takes keys, so that the compiler's question and its waits
  // can be answered (below).
  KEY_STATE keys{};
  p->key_state = &keys;
  p->run_event[0] = win::CreateEventA(nullptr, win::FALSE, win::FALSE, nullptr);
  std::snprintf(p->arg_text, sizeof p->arg_text, "@ktxtool.lst");
  static late::Import<void()> compil("basic", 1, "compil");
  auto* f = compil.target();
  if (!f) {
    fs::remove_all(folder, ec);
    return failed("the compiler (basic.so) is missing");
  }
  f();
  // The person at the keyboard: Y when the compiler asks whether a new
  // program may be added, Enter at every "Press Enter" wait after an error.
  auto* k = reinterpret_cast<ktx::KTX_COMPILER*>(p->gblocks[zan::GB_BASIC]);
  GBL* g = s.rt.gbl();
  bool answered = false;
  while (k && std::atomic_ref<uint16_t>(k->running).load() != 0) {
    if (!answered && (std::atomic_ref<uint32_t>(p->flags[8]).load() & kBoxShown)) {
      keyin::inp_push_key(p, 'Y');
      answered = true;
    }
    if (std::atomic_ref<uint64_t>(g->call_args[0]).exchange(0) == 1) keyin::inp_push_key(p, zan::kEnter);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  p->key_state = nullptr;
  win::CloseHandle(p->run_event[0]);
  p->run_event[0] = nullptr;
  bool error = false;
  std::ifstream log(folder / "COMPIL.LOG");
  for (std::string line; std::getline(log, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    std::printf("%s\n", line.c_str());
    error = error || line.find('{') != std::string::npos;  // every compile error is written in braces
  }
  fs::remove_all(folder, ec);
  return error ? kFailed : kDone;
}

int run_program(const std::string& db_path, const std::string& name, const std::vector<std::string>& args) {
  Session s;
  if (!s.open(db_path)) return failed("cannot open database " + db_path);
  GBL* g = s.rt.gbl();
  if (!program_exists(g, s.db, name)) return failed("no program " + name + " in " + db_path);
  take_working_date(g, s.db);
  PWS* p = s.rt.pws();
  std::string command = name;
  for (const std::string& a : args) command += char(0xFF) + a;
  if (command.size() >= sizeof p->arg_text) return failed("the arguments are too long");
  std::memset(p->arg_text, 0, sizeof p->arg_text);
  std::memcpy(p->arg_text, command.data(), command.size());
  debug::clear_transcript();
  const int shown_before = messages_shown.load();
  run::run();
  if (!p->run_block || !p->run_block->machine) {
    run::free_kept_blocks(p);
    if (!userdefs::usr_module_access(kRunRight)) return failed("the program did not start: " + no_right(g));
    return failed("the program did not start");
  }
  for (const std::string& line : debug::transcript()) {
    std::string out = line;
    for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at)) out.erase(at, 1);
    std::fputs(out.c_str(), stdout);
  }
  // Most errors stop the machine; some end the run as END does, after their
  // message (an illegal subscript).
  const bool stopped = p->run_block->machine->stop == 1 || messages_shown.load() != shown_before;
  run::free_kept_blocks(p);
  return stopped ? kFailed : kDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  for (const std::string& x : a)
    if (x == "--help" || x == "-h") return usage();
  if (a.empty()) return usage("a command is needed");
  win::set_unexpected_dialog_handler(on_dialog);
  late::set_intercept(false);
  if (a[0] == "compile") {
    if (a.size() != 3) return usage("compile takes DB and FILE");
    return compile(a[1], a[2]);
  }
  if (a[0] == "run") {
    if (a.size() < 3) return usage("run takes DB and NAME");
    if (a.size() > 3 + 6) return usage("at most six arguments");
    return run_program(a[1], a[2], std::vector<std::string>(a.begin() + 3, a.end()));
  }
  return usage("unknown command " + a[0]);
}
