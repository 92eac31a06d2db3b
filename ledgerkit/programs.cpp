// Finding the outside programs that open documents, and starting them.
//
// A viewer is found once per process while it works: from its setting
// (scope -1), else from its per-user registry value, else among the running
// processes, whose find is kept in the registry value. GBL.viewer_paths is
// process-wide; this library reads and writes it under one lock.
#include "programs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <ledgerkit/ledgerkit.h>
#include <win/process.h>
#include <win/registry.h>
#include "userdefs_exports.h"

namespace ledgerkit {
namespace {

// Room for 2500 process ids of 4 bytes each; on a machine with more processes, the rest are not
// looked at.
constexpr win::DWORD kProcessBytes = 10000;
constexpr size_t kProcessPath = 200;

std::mutex viewer_lock;  // GBL.viewer_paths

// Setting and registry value of each slot.
constexpr const char* kValueName[kViewers] = {"ACROBAT PATH", "WINWORD PATH", "EXCEL PATH", "PHOTOS PATH",
                                              "WEB BROWSER PATH"};
constexpr const char* kClassCommand = "acrobat\\shell\\open\\command";

// The order inside a list matters only for one process whose path matches several names; between
// processes, the first one enumerated wins. The SOFFICE.EXE pairs turn the suite's launcher into
// the program for this kind of document.
std::string running_for(int slot) {
  switch (slot) {
    case kPdfReader:
      return running_program({{"ACRORD32.EXE"}, {"FOXITREADER.EXE"}, {"MICROSOFTEDGECP.EXE"}, {"GLCND.EXE"}});
    case kSpreadsheet:
      return running_program({{"EXCEL.EXE"}, {"SCALC.EXE"}, {"SOFFICE.EXE", "SCALC.EXE"}});
    case kWordProcessor:
      return running_program({{"WINWORD.EXE"}, {"SWRITER.EXE"}, {"SOFFICE.EXE", "SWRITER.EXE"}});
    case kPictureViewer:
      return running_program({{"MSPAINT.EXE"}, {"SDRAW.EXE"}, {"SOFFICE.EXE", "SDRAW.EXE"}, {"EXPLORER.EXE"}});
    default:
      return running_program(
          {{"FIREFOX.EXE"}, {"CHROME.EXE"}, {"OPERA.EXE"}, {"MICROSOFTEDGECP.EXE"}, {"IEXPLORER.EXE"}});
  }
}

std::string setting(const char* name) {
  char value[kViewerPath + 1] = {};
  userdefs::usr_setting_max(nullptr, -1, name, value, kViewerPath);
  return value;
}

std::string registry_value(const char* name) {
  char value[kViewerPath + 1] = {};
  get_reg_value(name, value, sizeof value);
  return value;
}

// The PDF reader that the file association names: the key's first value,
// without double quotes and cut after ".EXE".
std::string associated_reader() {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExA(win::HKEY_CLASSES_ROOT, kClassCommand, 0, win::KEY_READ, &key) != 0) return {};
  char name[256] = {};
  char data[kViewerPath + 1] = {};
  // The size passed is one byte less than the zeroed buffer, so the data stays terminated even
  // when the registry text has no NUL of its own.
  win::DWORD name_size = sizeof name, type = 0, size = kViewerPath;
  win::LONG rc = win::RegEnumValueA(key, 0, name, &name_size, nullptr, &type,
                                    reinterpret_cast<win::BYTE*>(data), &size);
  win::RegCloseKey(key);
  if (rc != 0 || type != win::REG_SZ) return {};
  std::string path(data, strnlen(data, size));
  // Quotes go before the cut: "C:\R\A.exe" "%1" becomes C:\R\A.exe %1 and then C:\R\A.exe, with no
  // closing quote left at the end.
  std::erase(path, '"');
  return cut_after_exe(path);
}

}  // namespace

std::string upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // accented characters have where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string cut_after_exe(const std::string& command) {
  // Upper-casing keeps the length, so the position found in the copy is also right in the original
  // text.
  const size_t at = upper(command).find(".EXE");
  if (at == std::string::npos) return command;
  size_t end = at + 4;
  if (end < command.size() && command[end] == '"') ++end;
  return command.substr(0, end);
}

std::string in_folder(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  // A folder that holds a backslash gets another one, C:\Docs giving C:\Docs\a.pdf; otherwise a
  // slash is used, docs giving docs/a.pdf.
  return folder + (folder.find('\\') != std::string::npos ? "\\" : "/") + name;
}

std::string running_program(std::initializer_list<Wanted> names) {
  std::vector<win::DWORD> ids(kProcessBytes / sizeof(win::DWORD));
  win::DWORD bytes = 0;
  if (!win::EnumProcesses(ids.data(), kProcessBytes, &bytes)) return {};
  for (size_t i = 0; i < bytes / sizeof(win::DWORD); ++i) {
    win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, 0, ids[i]);
    // Processes this user may not open are passed over, as are those whose path can't be read
    // below.
    if (!process) continue;
    char path[kProcessPath] = {};
    win::DWORD n = win::GetModuleFileNameExA(process, nullptr, path, sizeof path);
    win::CloseHandle(process);
    if (n == 0) continue;
    std::string program(path, n);
    const std::string key = upper(program);
    for (const Wanted& w : names) {
      const size_t at = key.find(w.name);
      if (at == std::string::npos) continue;
      // With SOFFICE.EXE and SCALC.EXE, C:\LO\soffice.exe gives C:\LO\SCALC.EXE; the folder keeps
      // its letter case because it is cut from the original path.
      return w.replace ? program.substr(0, at) + w.replace : program;
    }
  }
  return {};
}

std::string viewer(int slot) {
  GBL* g = gbl();
  if (!g || slot < 0 || slot >= kViewers) return {};
  std::lock_guard lock(viewer_lock);
  // Returns a copy made under the lock, so the caller's text can't change when another thread sets
  // the slot.
  return std::string(g->viewer_paths[slot], strnlen(g->viewer_paths[slot], sizeof g->viewer_paths[slot]));
}

void set_viewer(int slot, const std::string& path) {
  GBL* g = gbl();
  if (!g || slot < 0 || slot >= kViewers) return;
  std::lock_guard lock(viewer_lock);
  char* out = g->viewer_paths[slot];
  // Longer paths are cut to 199 characters, leaving the slot's byte 199 for the NUL.
  const size_t n = std::min(path.size(), kViewerPath);
  std::memcpy(out, path.data(), n);
  out[n] = 0;
}

// The slot must be 0 to 4, since it indexes kValueName directly. The lock is taken only inside
// viewer and set_viewer; holding it across the search would deadlock, as the mutex is not
// recursive. Two threads may therefore search at once, and the last result stays.
bool find_viewer(int slot) {
  if (!viewer(slot).empty()) return true;
  const char* name = kValueName[slot];
  std::string path = setting(name);
  if (path.empty() && slot == kPdfReader) path = setting("ACROBAT");
  if (path.empty()) path = registry_value(name);
  if (path.empty()) {
    path = running_for(slot);
    // Cut to the slot's length, so that forget_viewer can later recognise the value as the same
    // program.
    if (!path.empty()) put_reg_value(name, path.substr(0, kViewerPath).c_str());
  }
  if (path.empty() && slot == kPdfReader) {
    path = associated_reader();
    if (!path.empty()) put_reg_value(name, path.c_str());
  }
  // An empty result is stored too, which leaves the slot open for a new search at the next call.
  set_viewer(slot, path);
  return !path.empty();
}

void forget_viewer(int slot, const std::string& path) {
  set_viewer(slot, "");
  // A registry value naming another program is kept.
  if (registry_value(kValueName[slot]) == path.substr(0, kViewerPath)) put_reg_value(kValueName[slot], "");
}

win::DWORD start_program(const char* application, const std::string& command_line, win::DWORD flags) {
  // CreateProcessA may write into the command line, so it gets a private, writable copy.
  std::string line = command_line;
  win::STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  win::PROCESS_INFORMATION info{};
  if (!win::CreateProcessA(application, line.data(), nullptr, nullptr, 0, flags, nullptr, nullptr, &startup,
                           &info)) {
    const win::DWORD error = win::GetLastError();
    // Zero means success to the caller, so a failure without an error code is reported as file not
    // found.
    return error ? error : win::ERROR_FILE_NOT_FOUND;
  }
  // Closing the handles doesn't end the program; it runs on and is not waited for.
  win::CloseHandle(info.hProcess);
  win::CloseHandle(info.hThread);
  return 0;
}

}  // namespace ledgerkit
