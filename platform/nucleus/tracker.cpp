// The open-screens tracker: the names of the screens now open, each
// upper-cased behind a comma, mirrored in the per-user registry value
// "OPEN SCREENS", so that the next start can report what was open when the
// program died. GBL.sys_flags SYS_SCREEN_TRACKER: the tracker is active.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <nucleus/late.h>
#include <nucleus/late_services.h>
#include <nucleus/nucleus.h>
#include <win/kernel.h>
#include <win/process.h>
#include <zan/messages.h>
#include <zan/spin.h>

namespace nucleus {
namespace {

constexpr size_t kListMax = 399;
constexpr const char* kValue = "OPEN SCREENS";

uint32_t tracker_word = 0;
std::string open_list;  // under tracker_word

bool active(GBL* g) { return zan::test_bits(g->sys_flags, SYS_SCREEN_TRACKER); }

std::string upper(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Another running process with a module named "...ZANTOR.EXE...".
bool other_copy_runs() {
  constexpr size_t kMost = 1024;
  win::DWORD ids[kMost] = {};
  win::DWORD bytes = 0;
  if (!win::EnumProcesses(ids, sizeof ids, &bytes)) return false;
  const win::DWORD self = win::GetCurrentProcessId();
  for (size_t i = 0; i < bytes / sizeof(win::DWORD); ++i) {
    if (ids[i] == self) continue;
    win::HANDLE process = win::OpenProcess(win::PROCESS_QUERY_INFORMATION | win::PROCESS_VM_READ, 0, ids[i]);
    if (!process) continue;
    win::HMODULE modules[64] = {};
    win::DWORD needed = 0;
    size_t count = 0;
    if (win::EnumProcessModules(process, modules, sizeof modules, &needed))
      count = std::min<size_t>(needed / sizeof(win::HMODULE), 64);
    bool found = false;
    for (size_t m = 0; m <= count && !found; ++m) {
      char path[300] = {};
      // m == count: the program itself, for a process that lists no modules.
      const win::DWORD n = win::GetModuleFileNameExA(process, m < count ? modules[m] : nullptr, path, sizeof path);
      found = n && upper(path).find("ZANTOR.EXE") != std::string::npos;
    }
    win::CloseHandle(process);
    if (found) return true;
  }
  return false;
}

// The first entry ",NAME" that is the whole entry (followed by a comma or the
// end), so that removing "AB" leaves ",ABC" alone.
size_t entry_of(const std::string& list, const std::string& name) {
  const std::string entry = "," + name;
  for (size_t at = list.find(entry); at != std::string::npos; at = list.find(entry, at + 1)) {
    const size_t end = at + entry.size();
    if (end == list.size() || list[end] == ',') return at;
  }
  return std::string::npos;
}

void store() { late::put_reg_value(kValue, open_list.c_str()); }

}  // namespace

void reg_screen_tracker(uint16_t kind, const char* name) {
  GBL* g = gbl();
  if (!g) return;
  zan::SpinGuard lock(tracker_word, g);
  switch (kind) {
    case 0:
      if (!active(g)) return;
      {
        const std::string entry = "," + upper(name);
        if (open_list.size() + entry.size() > kListMax) return;
        open_list += entry;
      }
      store();
      return;
    case 1: {
      if (!active(g) || !name || !*name) return;
      const std::string wanted = upper(name);
      const size_t at = entry_of(open_list, wanted);
      if (at == std::string::npos) return;
      open_list.erase(at, wanted.size() + 1);
      store();
      return;
    }
    case 2: {
      char value[kListMax + 2] = {};
      late::get_reg_value(kValue, value, kListMax + 1);
      open_list.assign(value, strnlen(value, kListMax));
      if (!open_list.empty() && !other_copy_runs()) {
        const std::string screens = open_list[0] == ',' ? open_list.substr(1) : open_list;
        late::message(zan::MSG_INFO | zan::MSG_NOTRACE, ("Varno crashed! These screens were open:\r" + screens).c_str());
        open_list.clear();
        store();
      }
      zan::set_bits(g->sys_flags, SYS_SCREEN_TRACKER);
      return;
    }
    case 3:
      if (!active(g)) return;
      open_list.clear();
      store();
      return;
    default:
      return;
  }
}

}  // namespace nucleus
