// Processes: the launch of programs (a real start of the program's own
// executable, a logged one of every other), the launch log, and the
// enumeration of processes and their modules.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include "internal.h"

// CreateProcessA starts a real child only when the program is this process's own executable; for
// every other program it hands out a made-up process id and a log entry, and nothing runs. Both
// kinds become a ProcessObject, listed in one shared Processes record under the world() lock and
// reached through handles or, by id, through find_process. A detached reap thread for each such
// child waits for its end, stores the exit code and wakes the waiters. Module queries read /proc
// for real processes and give one fixed entry for the others. start_helper stands apart: it runs
// and logs a program but makes no ProcessObject.
extern char** environ;

namespace win {
namespace detail {
namespace {

// pid, real and program are set before the object gets a handle and then stay fixed, so they can
// be read without the lock. ended and exit_code are changed by reap and need it.
struct ProcessObject final : KObject {
  ProcessObject() : KObject(Kind::process) {}
  bool signalled() const override { return ended; }
  DWORD pid = 0;
  bool real = true;  // a process of the system; false: a logged outside program
  bool ended = false;
  DWORD exit_code = STILL_ACTIVE;
  std::string program;  // an outside program's path
};

// Guarded by world(): hold that lock for as long as the lists from procs() are in use.
struct Processes {
  std::vector<std::shared_ptr<ProcessObject>> children;  // really started, not ended
  std::vector<std::shared_ptr<ProcessObject>> outside;   // logged outside programs
  std::vector<Launch> log;
  std::vector<std::string> removed;  // outside programs that cannot start, upper case
  // Counts up and is not reset by clear_launch_log, so an id from before a clear is not handed out
  // again for a new program.
  DWORD next_outside = 0x7F000000;
};

std::string upper_case(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
// Allocated once and not destroyed, so detached reap threads can still use it while the process
// exits.
Processes& procs() {
  static Processes* p = new Processes;
  return *p;
}

// Needs the world() lock. A child that has ended is no longer found, because reap takes it out of
// children; an outside program is found until clear_launch_log or remove_program drops it.
std::shared_ptr<ProcessObject> find_process(DWORD pid) {
  Processes& p = procs();
  auto own = std::static_pointer_cast<ProcessObject>(current_process_object());
  if (pid == own->pid) return own;
  for (auto& c : p.children)
    if (c->pid == pid) return c;
  for (auto& o : p.outside)
    if (o->pid == pid) return o;
  return nullptr;
}

// Compares device and inode, so two spellings of a path, or a link and its target, count as the
// same file. A path that cannot be read matches nothing.
bool same_file(const std::string& a, const char* b) {
  struct stat x, y;
  return ::stat(a.c_str(), &x) == 0 && ::stat(b, &y) == 0 && x.st_dev == y.st_dev &&
         x.st_ino == y.st_ino;
}

std::string link_target(const std::string& path) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  // readlink adds no terminating zero, so the length comes from its result. A failure gives an
  // empty string.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void write_log_file(const Launch& l) {
  std::string path;
  {
    // The lock covers getenv and the copy of its text, which a change to the environment could
    // otherwise invalidate.
    std::lock_guard g(env_mutex());
    if (const char* p = std::getenv("ZAN_LAUNCH_LOG")) path = p;
  }
  if (path.empty()) return;
  std::string line = l.started ? "started" : "logged";
  for (const std::string& a : l.argv) line += " [" + a + "]";
  line += "\n";
  // Append mode and a single write keep each launch on a line of its own when several processes
  // share the log, such as "logged [C:\X.EXE] [/p]".
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

// Waits for a started child and signals its object when it ends.
void reap(std::shared_ptr<ProcessObject> p) {
  int status = 0;
  // A signal can interrupt the wait, so EINTR tries again. The world() lock is taken only
  // afterwards, or every other call would stall until the child ended.
  while (::waitpid(static_cast<pid_t>(p->pid), &status, 0) < 0 && errno == EINTR) {
  }
  Lock lk(world());
  p->ended = true;
  // A child killed by a signal has no exit code of its own and reports 128 plus the signal number:
  // signal 9 gives 137.
  p->exit_code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                   : static_cast<DWORD>(128 + WTERMSIG(status));
  std::erase(procs().children, p);
  p->wake_waiters();
}

// Starts the program for real; 0 on failure.
pid_t spawn(const std::string& path, const std::vector<std::string>& argv, const char* environment,
            const char* directory) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_copy;
  {
    std::lock_guard g(env_mutex());
    if (environment) {
      // The block is a run of zero-terminated strings closed by an empty one, so each step skips
      // the text and its zero.
      for (const char* e = environment; *e; e += std::strlen(e) + 1) env_copy.emplace_back(e);
    } else {
      for (char** e = environ; *e; ++e) env_copy.emplace_back(*e);
    }
  }
  // Pointers are collected only once env_copy is complete; adding strings could move the earlier
  // ones and leave the pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string dir = posix_path(directory);
  // The directory change happens in the child alone; this process keeps its current directory.
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so rc is translated rather than errno.
  if (rc != 0) {
    SetLastError(error_from_errno(rc));
    return 0;
  }
  return pid;
}

// Modules of a process: (base, path), the executable first.
std::vector<std::pair<HMODULE, std::string>> modules_of(const ProcessObject& p) {
  std::vector<std::pair<HMODULE, std::string>> out;
  if (!p.real) {
    out.emplace_back(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000)), p.program);
    return out;
  }
  std::string dir = "/proc/" + std::to_string(p.pid);
  std::string exe = link_target(dir + "/exe");
  std::ifstream maps(dir + "/maps");
  std::map<std::string, uintptr_t> base;
  std::vector<std::string> order;
  std::map<std::string, bool> code;
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields, path);
    // The path is the rest of the line, so spaces inside it survive. An anonymous mapping has
    // none, and the erase then leaves an empty string.
    path.erase(0, path.find_first_not_of(' '));
    if (path.empty() || path[0] != '/') continue;
    uintptr_t start = std::strtoull(range.c_str(), nullptr, 16);
    // A file is mapped in several pieces, listed by rising address, so the first piece gives the
    // base. Later pieces only add to the code flag.
    if (!base.count(path)) {
      base[path] = start;
      order.push_back(path);
    }
    if (perms.find('x') != std::string::npos) code[path] = true;
  }
  if (!exe.empty()) {
    // When the executable's path is not in the map list, it still comes first, with the same base
    // that outside programs get.
    uintptr_t b = base.count(exe) ? base[exe] : 0x400000;
    out.emplace_back(reinterpret_cast<HMODULE>(b), exe);
  }
  // Files mapped without any executable piece, such as data files, are not modules and are left
  // out.
  for (const std::string& path : order)
    if (code[path] && path != exe) out.emplace_back(reinterpret_cast<HMODULE>(base[path]), path);
  return out;
}

std::shared_ptr<ProcessObject> process_of(HANDLE h) {
  return object_as<ProcessObject>(h, KObject::Kind::process);
}
}  // namespace

std::shared_ptr<KObject> current_process_object() {
  static auto* own = [] {
    auto p = std::make_shared<ProcessObject>();
    p->pid = static_cast<DWORD>(::getpid());
    return new std::shared_ptr<ProcessObject>(p);
  }();
  return *own;
}

void start_helper(const std::vector<std::string>& argv) {
  // Shared by all helpers: the first failure in the process is printed and later ones stay silent.
  static std::once_flag named;
  const std::string program = argv[0];
  // Captures the name by value because the detached thread below may run after argv is gone.
  auto fail = [program](const std::string& why) {
    std::call_once(named, [&] { std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str()); });
  };
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_copy;
  {
    std::lock_guard g(env_mutex());
    for (char** e = environ; *e; ++e) env_copy.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), envp.data());
  if (rc != 0) {
    fail(std::string("cannot start: ") + std::strerror(rc));
    return;
  }
  Launch launch{argv[0], argv, "", true, static_cast<DWORD>(pid)};
  {
    Lock lk(world());
    procs().log.push_back(launch);
  }
  write_log_file(launch);
  // Waiting for the helper here keeps it from staying a zombie, and the caller does not block on
  // it.
  std::thread([pid, fail] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      fail("failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status)
                                                                : 128 + WTERMSIG(status)) +
           ")");
  }).detach();
}

}  // namespace detail

using namespace detail;

BOOL CreateProcessA(const char* application, char* command_line, SECURITY_ATTRIBUTES*,
                    SECURITY_ATTRIBUTES*, BOOL, DWORD, void* environment, const char* directory,
                    STARTUPINFOA*, PROCESS_INFORMATION* info) {
  // At least one word is expected back, even for an empty line: words[0] and words.begin() + 1
  // below rely on it.
  std::vector<std::string> words = split_command_line(command_line ? command_line : "");
  std::string program = application ? application : words[0];
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string path = posix_path(program.c_str());
  bool own = same_file(path, "/proc/self/exe");
  if (!own) {
    Lock lk(world());
    const auto& removed = procs().removed;
    // Only outside programs can be removed; the own executable skips this check. The whole text is
    // compared without case, so "c:\a.exe" matches "C:\A.EXE" but not "A.EXE".
    if (std::find(removed.begin(), removed.end(), upper_case(program)) != removed.end()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
  }
  Launch launch{program, {own ? path : program}, directory ? directory : "", own, 0};
  // The first word of the command line is replaced by the program. With application "C:\A.EXE" and
  // the line "a /x", argv becomes "C:\A.EXE", "/x".
  launch.argv.insert(launch.argv.end(), words.begin() + 1, words.end());

  auto p = std::make_shared<ProcessObject>();
  p->real = own;
  p->program = program;
  if (own) {
    pid_t pid = spawn(path, launch.argv, static_cast<const char*>(environment), directory);
    // spawn has already set the last error. Nothing is logged or listed for a failed start.
    if (!pid) return FALSE;
    p->pid = static_cast<DWORD>(pid);
  }
  HANDLE process, thread;
  {
    Lock lk(world());
    Processes& ps = procs();
    if (!own) p->pid = ps.next_outside++;
    launch.process_id = p->pid;
    (own ? ps.children : ps.outside).push_back(p);
    ps.log.push_back(launch);
    process = add_handle(p);
    // Both handles lead to the same object, so a wait on the thread handle also ends when the
    // process does.
    thread = add_handle(p);
  }
  // Started after the child is in the list; otherwise a quick exit could run the erase in reap
  // before the entry was added, and it would stay there for good.
  if (own) std::thread(reap, p).detach();
  write_log_file(launch);
  if (info) {
    *info = PROCESS_INFORMATION{process, thread, p->pid, p->pid};
  } else {
    // Without info nobody could close the handles, so they are closed here. The process runs on
    // and stays listed.
    CloseHandle(process);
    CloseHandle(thread);
  }
  return TRUE;
}

UINT WinExec(const char* command_line, UINT) {
  // CreateProcessA takes a writable command line, so it gets a copy.
  std::string cmd = command_line ? command_line : "";
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
    return ERROR_FILE_NOT_FOUND;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  // WinExec reports success by a value above 31; the error returned above is 2.
  return 33;
}

// Only reap sets ended, so an outside program and the current process report STILL_ACTIVE each
// time.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code) {
  Lock lk(world());
  auto p = process_of(process);
  if (!p || !exit_code) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exit_code = p->ended ? p->exit_code : STILL_ACTIVE;
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD process_id) {
  Lock lk(world());
  auto p = find_process(process_id);
  if (!p) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return add_handle(p);
}

BOOL EnumProcesses(DWORD* ids, DWORD bytes, DWORD* bytes_needed) {
  if (!ids || !bytes_needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<DWORD> all{GetCurrentProcessId()};
  {
    Lock lk(world());
    for (auto& c : procs().children) all.push_back(c->pid);
    for (auto& o : procs().outside) all.push_back(o->pid);
  }
  // Whole ids only: with three processes and 10 bytes, two ids are stored and bytes_needed becomes
  // 8, the size stored rather than the size wanted.
  size_t n = std::min<size_t>(all.size(), bytes / sizeof(DWORD));
  std::copy(all.begin(), all.begin() + static_cast<long>(n), ids);
  *bytes_needed = static_cast<DWORD>(n * sizeof(DWORD));
  return TRUE;
}

BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, DWORD* bytes_needed) {
  std::shared_ptr<ProcessObject> p;
  bool ended = false;
  {
    Lock lk(world());
    p = process_of(process);
    ended = p && p->ended;
  }
  if (!p || ended || !bytes_needed) {
    SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Runs without the world() lock, since reading /proc can take a while and modules_of uses only
  // fields that stay fixed.
  auto list = modules_of(*p);
  *bytes_needed = static_cast<DWORD>(list.size() * sizeof(HMODULE));
  // bytes_needed has the full size even when fewer fit: three 8-byte handles and 20 bytes store
  // two and report 24. A null modules pointer just asks for the size.
  for (size_t i = 0; modules && i < list.size() && (i + 1) * sizeof(HMODULE) <= bytes; ++i)
    modules[i] = list[i].first;
  return TRUE;
}

DWORD GetModuleFileNameExA(HANDLE process, HMODULE module, char* out, DWORD size) {
  std::shared_ptr<ProcessObject> p;
  {
    Lock lk(world());
    p = process_of(process);
  }
  if (!p || !out || size == 0) {
    SetLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  for (auto& [base, path] : modules_of(*p)) {
    // A null module takes the first entry, which is the executable.
    if (module && base != module) continue;
    // A long path is cut to leave room for the zero: size 5 stores four characters and returns 4.
    size_t n = std::min<size_t>(path.size(), size - 1);
    std::memcpy(out, path.data(), n);
    out[n] = 0;
    return static_cast<DWORD>(n);
  }
  SetLastError(ERROR_INVALID_HANDLE);
  out[0] = 0;
  return 0;
}

std::vector<Launch> launch_log() {
  Lock lk(world());
  return procs().log;
}

// Real children stay listed, because their reap threads still remove them.
void clear_launch_log() {
  Lock lk(world());
  procs().log.clear();
  procs().outside.clear();
  procs().removed.clear();
}

// Also drops matching outside programs already listed, so their ids stop being found. The name
// stays barred until clear_launch_log.
void remove_program(const std::string& program) {
  Lock lk(world());
  Processes& ps = procs();
  const std::string name = upper_case(program);
  ps.removed.push_back(name);
  std::erase_if(ps.outside, [&](const auto& o) { return upper_case(o->program) == name; });
}

}  // namespace win
