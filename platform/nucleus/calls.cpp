// Calls by library and entry: `tile` by library number and entry number
// (tile records), `entrypoint` by library name and entry name (entry-point
// records), both through the handle cache GBL.dll_cache.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <nucleus/tile.h>
#include <nucleus/trace.h>
#include <zan/days.h>
#include <zan/exports.h>
#include <zan/messages.h>
#include "attached.h"
#include "libtable.h"

namespace nucleus {
namespace {
using Routine = void (*)();
constexpr int kCacheSize = kDllCache;
constexpr size_t kNameKey = 36;
constexpr size_t kKeyName = 30;  // name bytes of a name key; the name is at most 29 characters

std::atomic_ref<win::HMODULE> cached(GBL* g, uint16_t lib) { return std::atomic_ref<win::HMODULE>(g->dll_cache[lib]); }

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A name from a record is a file name: one that could reach another folder is not loaded.
bool plain_file_name(const char* name) {
  return name[0] && !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

// The export table of a loaded library: "<base>_exports", base being its
// file name up to the first '.'.
const zan::ExportTable* table_of(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return nullptr;
  std::string base = map->l_name;
  if (size_t slash = base.rfind('/'); slash != std::string::npos) base = base.substr(slash + 1);
  base = base.substr(0, base.find('.'));
  return static_cast<const zan::ExportTable*>(dlsym(handle, (base + "_exports").c_str()));
}

// The routine at `ordinal` of a loaded library; only a routine taking and
// returning nothing counts as exported.
Routine routine_of(void* handle, uint16_t ordinal) {
  if (!handle || ordinal == 0) return nullptr;
  const zan::ExportEntry* e = zan::find_export(table_of(handle), ordinal);
  if (!e || std::strcmp(e->signature, zan::signature_of<void()>()) != 0) return nullptr;
  return reinterpret_cast<Routine>(e->function);
}

// The open slot at or after `from` (otherlib's enumeration), 0 after the last.
uint16_t next_slot(int from) { return otherlib(nullptr, int16_t(from), 0); }

void* load(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE); }

// The routine runs with the library and entry in the thread's trace record.
void run(zan::Trace& t, uint16_t lib, uint16_t entry, Routine fn) {
  TRACE_REC* rec = t.record();
  const bool own = !rec->shared;
  if (own) {
    std::atomic_ref<uint16_t>(rec->lib).store(lib, std::memory_order_relaxed);
    std::atomic_ref<uint16_t>(rec->entry).store(entry, std::memory_order_relaxed);
  }
  fn();
  if (own) {
    std::atomic_ref<uint16_t>(rec->lib).store(0, std::memory_order_relaxed);
    std::atomic_ref<uint16_t>(rec->entry).store(0, std::memory_order_relaxed);
  }
}


// Upper case, blanks around dropped, cut to what a name key holds; false
// when the name was longer than that.
bool key_name(const char* text, uint8_t* out) {
  std::string s = text ? text : "";
  while (!s.empty() && s.back() == ' ') s.pop_back();
  s = s.substr(std::min(s.find_first_not_of(' '), s.size()));
  const bool fits = s.size() < kKeyName;
  s = s.substr(0, kKeyName - 1);
  std::memset(out, 0, kKeyName);
  for (size_t i = 0; i < s.size(); ++i) out[i] = uint8_t(std::toupper(static_cast<unsigned char>(s[i])));
  return fits;
}

// A name-key search in `slot`: the id of an entry with exactly `name`, kind
// and owner; its value in `value`. 0 when none.
uint64_t find_name(GBL* g, uint16_t slot, const uint8_t* name, uint16_t kind, uint16_t owner, uint16_t* value) {
  MMD* index = g->dd_by_name[slot];
  if (!index) return 0;
  uint8_t key[kNameKey + kIdBytes] = {};
  std::memcpy(key, name, kKeyName);
  std::memcpy(key + 30, &kind, 2);
  std::memcpy(key + 32, &owner, 2);
  const uint64_t id = late::rec_find_from(slot, index, key);
  if (!id || std::memcmp(key, name, kKeyName) != 0 || word_at(key + 30) != kind || word_at(key + 32) != owner)
    return 0;
  *value = word_at(key + 34);
  return id;
}

// The folder of the database file of `slot`, with its final '/'.
std::string database_folder(uint16_t slot) {
  std::string path = late::storehub_file_name(slot);
  path = path.substr(0, 127);
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind(':');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// A base name read as a library file: ".so" added unless it holds '.', a
// final ".DLL" read as ".so".
std::string library_file(const char* base) {
  std::string name = lower(base);
  if (name.find('.') == std::string::npos) return name + ".so";
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) return name.substr(0, name.size() - 4) + ".so";
  return name;
}

// The stat road: the library file's date and time of last change.
int32_t file_stamp(GBL* g, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const std::string text = "CreateFile() failed for " + path + "\rwith error " + std::to_string(errno);
    late::message(zan::MSG_IMPORTANT, text.c_str());
    return 1;
  }
  struct stat st{};
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok) return 1;
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  g->lib_file_date = uint16_t(zan::day_number(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
  g->lib_file_time = uint16_t(tm.tm_hour * 60 + tm.tm_min);
  return 0;
}

// Library `lib` loaded from the tile record in slot `s` (the handle cached);
// null when the slot has none or its file does not load. `name` gets the
// base name read, and keeps the one before when the slot has none.
void* load_in_slot(GBL* g, uint16_t s, uint16_t lib, char* name) {
  char found[kBaseNameMax + 1];
  if (!tile_name_in_slot(g, s, lib, found)) return nullptr;
  std::strcpy(name, found);
  if (!plain_file_name(found)) return nullptr;
  void* h = load(late::library_folder() + "/" + library_file(found));
  if (h) cached(g, lib).store(h, std::memory_order_release);
  return h;
}

void not_found(uint16_t lib, uint16_t entry, const char* name, void* handle) {
  const std::string shown = name[0] ? name : std::to_string(lib);
  const std::string text =
      entry == 0 ? "Ordinal is zero in DLL tile call (" + shown + ")"
                 : "DLL library not found (" + shown + ").\nLibrary: " +
                       std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(handle))) +
                       " Entryno: " + std::to_string(entry);
  late::message(zan::MSG_TRACE, text.c_str());
}

}  // namespace

void tile(PWS* pws) {
  zan::Trace t(zan::TraceId::TILE);
  GBL* g = attached_gbl;
  if (!pws || !g) return;
  const uint16_t lib = pws->tile_lib, entry = pws->tile_entry;
  const uint16_t start = pws->tile_flag == 0 ? kSystemA : 1;
  char name[kBaseNameMax + 1] = "";
  void* handle = nullptr;
  Routine fn = nullptr;
  bool retry = true;
  auto spend = [&retry] { return std::exchange(retry, false); };

  if (lib < kCacheSize) {
    uint16_t from = start;
    handle = cached(g, lib).load(std::memory_order_acquire);
    if (handle) {
      t.at(2);
      fn = routine_of(handle, entry);
      spend();
    }
    while (!fn) {
      t.at(3);
      for (uint16_t s = next_slot(from); s; s = next_slot(s + 1)) {
        void* h = load_in_slot(g, s, lib, name);
        if (!h) continue;
        handle = h;
        if ((fn = routine_of(h, entry))) break;
        if (!spend()) break;
      }
      if (fn || !spend()) break;
      from = 1;
    }
  }

  pws->tile_pending = 0;
  if (!fn) {
    t.at(4);
    not_found(lib, entry, name, handle);
    return;
  }
  t.at(5);
  run(t, lib, entry, fn);
}

void* load_tile_library(uint16_t lib, char* name) {
  name[0] = '\0';
  GBL* g = attached_gbl;
  if (!g || lib >= kCacheSize) return nullptr;
  for (uint16_t s = next_slot(1); s; s = next_slot(s + 1))
    if (void* h = load_in_slot(g, s, lib, name)) return h;
  return nullptr;
}

const zan::ExportTable* library_exports(void* handle) { return handle ? table_of(handle) : nullptr; }

int16_t release_tiles() {
  zan::Trace t(zan::TraceId::TILE);
  GBL* g = attached_gbl;
  if (!g) return 0;
  // The code stays mapped: a resolved call may still point into it.
  for (uint16_t lib = 0; lib < kCacheSize; ++lib) cached(g, lib).store(nullptr, std::memory_order_release);
  return 0;
}

uint64_t dictionary_find(uint16_t slot, const char* name, uint16_t kind, uint16_t owner, uint16_t* value) {
  GBL* g = attached_gbl;
  if (!g || slot > kDatabases) return 0;
  uint8_t key[kKeyName];
  key_name(name, key);
  uint16_t found = 0;
  const uint64_t id = find_name(g, slot, key, kind, owner, &found);
  if (id && value) *value = found;
  return id;
}

win::HMODULE* get_libhandle_array() {
  GBL* g = attached_gbl;
  return g ? g->dll_cache : nullptr;
}

int32_t entrypoint(const char* library, const char* entry, const char* argument) {
  zan::Trace t(zan::TraceId::ENTRYPOINT);
  GBL* g = attached_gbl;
  if (!g || !library) return 1;
  uint8_t lib_name[kKeyName];
  key_name(library, lib_name);  // a library name is compared on its first 29 characters
  const bool stat_road = (!entry || !*entry) && (!argument || !*argument);
  uint16_t lib = 0;
  bool known = false;
  for (uint16_t s = next_slot(1); s && !known; s = next_slot(s + 1)) {
    uint16_t value = 0;
    const uint64_t id = find_name(g, s, lib_name, kTileKind, 0, &value);
    if (!id) continue;
    if (!stat_road) {
      lib = value;
      known = true;
      break;
    }
    t.at(2);
    char base[kBaseNameMax + 1];
    if (!record_name(s, id, base) || !plain_file_name(base)) continue;
    const std::string path = database_folder(s) + library_file(base);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) continue;  // as a failed load
    return file_stamp(g, path);
  }
  if (!known || lib >= kCacheSize) return 1;

  t.at(3);
  uint8_t entry_name[kKeyName];
  if (!key_name(entry, entry_name)) return 1;  // cut, it would name another entry
  for (uint16_t s = next_slot(1); s; s = next_slot(s + 1)) {
    char base[kBaseNameMax + 1];
    if (!tile_name_in_slot(g, s, lib, base)) continue;
    uint16_t value = 0;
    if (!find_name(g, s, entry_name, kEntryKind, lib, &value)) continue;
    const uint16_t ordinal = value & 0x3FFF;
    void* handle = cached(g, lib).load(std::memory_order_acquire);
    if (!handle) {
      if (!plain_file_name(base)) continue;
      handle = load(database_folder(s) + library_file(base));
      if (!handle) continue;
    }
    t.at(4);
    cached(g, lib).store(handle, std::memory_order_release);
    Routine fn = routine_of(handle, ordinal);
    if (!fn) return 1;
    if (argument) {
      PWS* pws = current_pws();
      if (pws) {
        std::strncpy(pws->arg_text, argument, sizeof pws->arg_text - 1);
        pws->arg_text[sizeof pws->arg_text - 1] = '\0';
      }
    }
    run(t, lib, ordinal, fn);
    return 0;
  }
  return 1;
}

}  // namespace nucleus
