// A second process for the tests.
//   helper reg-get <name>          prints the per-user value <name>
//   helper reg-put <name> <text>   writes it
//   helper restart <marker>        starts its own executable again (the
//                                  restart) and reports what it saw; the
//                                  second generation writes <marker>.
#include <cstdio>
#include <cstring>
#include <string>
#include <win/win.h>

namespace {
const char* const kKey = "SOFTWARE\\BRENLOWE\\VARNO";

int reg_get(const char* name) {
  win::HKEY key;
  if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, kKey, 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
    return 2;
  char buf[1000] = {};
  win::DWORD size = sizeof buf - 1;
  win::LONG r = win::RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<win::BYTE*>(buf), &size);
  win::RegCloseKey(key);
  if (r != win::ERROR_SUCCESS) return 3;
  std::printf("%s", buf);
  return 0;
}

int reg_put(const char* name, const char* text) {
  win::HKEY key;
  if (win::RegCreateKeyExA(win::HKEY_CURRENT_USER, kKey, 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                           &key, nullptr) != win::ERROR_SUCCESS)
    return 2;
  win::LONG r = win::RegSetValueExA(key, name, 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text),
                                    static_cast<win::DWORD>(std::strlen(text) + 1));
  win::RegCloseKey(key);
  return r == win::ERROR_SUCCESS ? 0 : 3;
}

int restart(const char* marker) {
  char generation[8] = {};
  if (win::GetEnvironmentVariableA("ZAN_RESTART_GENERATION", generation, sizeof generation) && generation[0] == '2') {
    std::FILE* f = std::fopen(marker, "w");
    if (!f) return 4;
    std::fprintf(f, "second generation");
    std::fclose(f);
    return 0;
  }
  char self[4096];
  if (!win::GetModuleFileNameExA(win::GetCurrentProcess(), nullptr, self, sizeof self)) return 2;
  win::SetEnvironmentVariableA("ZAN_RESTART_GENERATION", "2");
  win::STARTUPINFOA si{};
  si.cb = sizeof si;
  win::PROCESS_INFORMATION pi{};
  // Like the session thread: the executable's own path, no command line.
  if (!win::CreateProcessA(self, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, &si, &pi)) return 3;
  win::DWORD waited = win::WaitForSingleObject(pi.hProcess, 20000);
  win::DWORD code = 99;
  win::GetExitCodeProcess(pi.hProcess, &code);
  auto log = win::launch_log();
  std::printf("started=%d pid_match=%d waited=%u exit=%u argc=%zu\n", log.size() == 1 && log[0].started,
              log.size() == 1 && log[0].process_id == pi.dwProcessId, waited, code,
              log.empty() ? 0 : log[0].argv.size());
  win::CloseHandle(pi.hProcess);
  win::CloseHandle(pi.hThread);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "reg-get") == 0) return reg_get(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "reg-put") == 0) return reg_put(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "restart") == 0) return restart(argv[2]);
  if (argc == 1) {
    // The restarted generation has no command line; its marker path comes
    // through the environment.
    char marker[4096] = {};
    if (win::GetEnvironmentVariableA("ZAN_RESTART_MARKER", marker, sizeof marker)) return restart(marker);
  }
  return 1;
}
