// ktxtool: compiles KTX source into a company database and runs its
// programs, in a process without a window.
//
//   ktxtool compile DB FILE[/SWITCHES]   compile FILE into database DB as a
//                                        batch of that one file; prints the
//                                        compiler's log and leaves it in the
//                                        current folder (COMPIL.LOG)
//   ktxtool run DB NAME [ARG...]         run program NAME of DB on this
//                                        thread; every line it prints goes
//                                        to standard output as it is printed
//
// Options (--help) come before the program's name: what follows the name is
// the program's. The database is opened as a session opens its company
// database (zanini), so that a program calls the libraries its dictionary
// registers by number and ordinal as it does inside the program. Nobody
// answers the working-date question here: the working date is the company's
// system date. The run-time's program-name prompt is asked on standard error
// and answered from standard input; the end of the input answers "Q".
//
// The statement language: docs/ktx.md. Messages the system shows go to
// standard error. Exit codes: 0 done, 1 failed (a compile error, a program
// not stored, a program not found, not started, or ended by a run error),
// 2 bad arguments.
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
// The modules of which a user needs one to run programs (the run-time asks
// usr_module_access for them).
constexpr uint32_t kRunRight = 0x70000;
constexpr const char* kSettingsFile = "USERDEFS.INI";

constexpr const char* kUsageText =
    "usage: ktxtool compile DB FILE[/SWITCHES]  compile FILE into database DB (switches C, P,\n"
    "                                           D, S, L as the compiler takes them) and print\n"
    "                                           what the compiler reported; the log is left\n"
    "                                           as COMPIL.LOG in the current folder\n"
    "       ktxtool run DB NAME [ARG...]        run program NAME of DB; each line it prints\n"
    "                                           goes to standard output as it is printed;\n"
    "                                           the arguments are its _ARGS(1) to _ARGS(6)\n"
    "       ktxtool --help                      this text\n"
    "Options come before the program's name: everything after NAME is the program's.\n"
    "Messages go to standard error. When the run-time asks for a program name (the\n"
    "program cannot be loaded), the answer is read from standard input; the end of\n"
    "the input answers Q and ends the run.\n"
    "Exit codes: 0 done; 1 a compile error, a program not stored, not found or not\n"
    "started, or a run that ended on a run error; 2 bad arguments.\n"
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

// Every message box is a message on standard error, closed at once.
void on_dialog(const win::DialogShown& shown, const std::string&) {
  std::string text = shown.text;
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  std::fprintf(stderr, "message: %s\n", text.c_str());
}

// Every print line of a run on standard output as it is printed, its line
// ends as "\n"; flushed, so that a long run shows its lines as it goes.
void print_line(const char* line) {
  std::string out = line;
  for (size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at)) out.erase(at, 1);
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

// The run-time's program-name prompt: asked on standard error, answered by
// the next line of standard input. The end of the input answers "Q", which
// ends the run: a prompt nobody can answer must not wait for ever.
void answer_prompt(void*, char* answer, size_t size) {
  std::fputs("Enter program name or [Q]uit: ", stderr);
  std::string line;
  int c = 0;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line += char(c);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (c == EOF && line.empty()) line.push_back('Q');
  // A terminal shows what was typed; otherwise the answer is shown here.
  if (!isatty(STDIN_FILENO)) std::fprintf(stderr, "%s\n", line.c_str());
  std::snprintf(answer, size, "%s", line.c_str());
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
  // be written beside the database; the log is copied to the current folder
  // at the end.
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
    if (!answered && zan::test_bits(p->flags[8], F8_BOX_UP)) {
      keyin::inp_push_key(p, 'Y');
      answered = true;
    }
    if (std::atomic_ref<uint64_t>(g->call_args[0]).exchange(0) == 1) keyin::inp_push_key(p, zan::kEnter);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  p->key_state = nullptr;
  win::CloseHandle(p->run_event[0]);
  p->run_event[0] = nullptr;
  // The log is left in the current folder, where the compile was asked for.
  const fs::path kept = fs::current_path(ec) / "COMPIL.LOG";
  fs::copy_file(folder / "COMPIL.LOG", kept, fs::copy_options::overwrite_existing, ec);
  if (ec) std::fprintf(stderr, "ktxtool: cannot write %s: %s\n", kept.string().c_str(), ec.message().c_str());
  bool error = false;
  std::vector<std::string> not_stored;
  std::ifstream log(folder / "COMPIL.LOG");
  for (std::string line; std::getline(log, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (line.empty()) continue;
    std::printf("%s\n", line.c_str());
    const bool braced = line.find('{') != std::string::npos;  // every compile error is written in braces
    error = error || braced;
    if (braced && line.find("not stored") != std::string::npos) {
      std::erase(line, '{');
      std::erase(line, '}');
      not_stored.push_back(line);
    }
  }
  fs::remove_all(folder, ec);
  // Why the program is not in the database: the compile's own words.
  for (const std::string& why : not_stored) std::fprintf(stderr, "ktxtool: %s: %s\n", name.c_str(), why.c_str());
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
  run::test_hooks().prompt = answer_prompt;
  const debug::PrintSink before = debug::set_print_sink(print_line);
  run::run();
  debug::set_print_sink(before);
  run::test_hooks().prompt = nullptr;
  if (!p->run_block || !p->run_block->machine) {
    run::free_kept_blocks(p);
    if (!userdefs::usr_module_access(kRunRight)) return failed("the program did not start: " + no_right(g));
    return failed("the program did not start");
  }
  // A run fails when it stopped (a run error, a break) or ended as at END
  // after a run error (an illegal subscript); a notice that a called
  // routine showed is no error of the run.
  const ktx::Machine& m = *p->run_block->machine;
  const bool failed_run = m.stop == 1 || m.run_error;
  run::free_kept_blocks(p);
  return failed_run ? kFailed : kDone;
}

bool is_help(const std::string& x) { return x == "--help" || x == "-h"; }

// Where the arguments that ktxtool reads end: for run, after the program's
// name, since what follows it is the program's own.
size_t own_arguments(const std::vector<std::string>& a) {
  if (a.empty() || a[0] != "run") return a.size();
  for (size_t i = 1, operands = 0; i < a.size(); ++i)
    if (!is_help(a[i]) && ++operands == 2) return i + 1;
  return a.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  const size_t own = own_arguments(a);
  for (size_t i = 0; i < own; ++i)
    if (is_help(a[i])) return usage();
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
