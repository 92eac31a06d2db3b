// Processes: starting programs, enumerating processes and their modules.
//
// Starting a program (CreateProcessA, WinExec) never goes through a shell:
// the command line is split into an argument vector by the Windows rules
// (split_command_line). Every start is written to the launch log. The
// program's own executable (the same file as /proc/self/exe) is really
// started, with posix_spawn; any other program is an outside program of the
// Windows world (a viewer, the editor, a support tool) and is only logged: the
// call succeeds and the program then stands among the running processes, with
// its path as its one module, until the launch log is cleared.
//
// A started child's handle is signalled when the child ends, which host/win
// learns outside its own waits: under a manual clock (<win/kernel.h>) a wait
// with a time-out on it may run out first.
//
// The running processes are this process, the children it really started
// and have not ended, and the logged outside programs. Module paths come from
// /proc: the executable first, then every other mapped file that holds code.
#pragma once
#include <string>
#include <vector>
#include <win/sync.h>

namespace win {

struct STARTUPINFOA {
  DWORD cb;
  char* lpReserved;
  char* lpDesktop;
  char* lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;  // the main thread: signalled when the process ends
  DWORD dwProcessId;
  DWORD dwThreadId;
};

constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD PROCESS_VM_READ = 0x0010;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

// `application` null: the program is the command line's first word. The
// program receives the command line's words after its first, behind its own
// path. `environment` is a block of "NAME=value" texts ending in an empty
// one (null: this process's environment); `directory` the working directory.
// Flags and start-up data are accepted and not used.
WIN_API BOOL CreateProcessA(const char* application, char* command_line,
                            SECURITY_ATTRIBUTES* process_attributes,
                            SECURITY_ATTRIBUTES* thread_attributes, BOOL inherit_handles,
                            DWORD flags, void* environment, const char* directory,
                            STARTUPINFOA* startup, PROCESS_INFORMATION* info);
// Above 31 on success; ERROR_FILE_NOT_FOUND when the command line is empty
// or the program cannot be started.
WIN_API UINT WinExec(const char* command_line, UINT show);
WIN_API BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code);

// Process enumeration (PSAPI).
WIN_API HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
WIN_API BOOL EnumProcesses(DWORD* ids, DWORD bytes, DWORD* bytes_needed);
WIN_API BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes,
                                DWORD* bytes_needed);
// The path of `module` (null: the executable) in `process`.
WIN_API DWORD GetModuleFileNameExA(HANDLE process, HMODULE module, char* out, DWORD size);

// --- host hooks (not Windows calls) ----------------------------------------

// The Windows splitting of a command line: words are separated by blanks and
// tabs; double quotes group and are dropped; 2n backslashes before a quote
// give n backslashes and the quote groups, 2n+1 give n backslashes and a
// literal quote; backslashes before anything else are literal; inside quotes
// a doubled quote gives one literal quote. The first word (the program) is
// read without the backslash rules, up to the first blank outside quotes.
WIN_API std::vector<std::string> split_command_line(const std::string& command_line);

struct Launch {
  std::string program;               // the program's path as the call named it
  std::vector<std::string> argv;     // as split; argv[0] the program
  std::string directory;             // empty: the current directory
  bool started;                      // really started (the program's own executable)
  DWORD process_id;
};
// Every start since the process began or the last clear_launch_log. When the
// environment variable ZAN_LAUNCH_LOG names a file, each start is also
// appended to it as one line: "started" or "logged", then each argument in
// square brackets.
WIN_API std::vector<Launch> launch_log();
// Also ends the logged outside programs and forgets the removed ones.
WIN_API void clear_launch_log();
// An outside program that was removed: from now on a start of `program`
// (the path as a start names it, letter case ignored) fails with
// ERROR_FILE_NOT_FOUND and is not logged, and its logged copies leave the
// running processes.
WIN_API void remove_program(const std::string& program);

}  // namespace win
