// The registry as files shared between processes: one text file per root,
// read whole for every call, changed under an OFD lock on "registry.lock" and
// replaced by renaming a temporary file.
//
// File format: the line "zan-registry 1", then for every key a line
// "K :<path>" followed by one line "V :<name> <type> :<hex data>" per value.
// Texts are percent-encoded (blanks, '%', ':' and bytes outside 0x21-0x7E).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include "internal.h"

namespace win {
namespace {
using namespace detail;

struct Value {
  std::string name;
  DWORD type;
  std::string data;
};

// Keys form a flat list with no tree: the path is the full one from the root, parts joined by
// backslashes, so a parent is found only by its own entry.
struct Key {
  std::string path;
  std::vector<Value> values;
};

using Hive = std::vector<Key>;  // the root key ("") is always there

// A handle stands for a root and a path, not for loaded data: each call loads the file again and
// looks the path up, so changes by other processes are seen.
struct OpenKey {
  int root;  // 0 classes root, 1 current user
  std::string path;
};

std::mutex key_mutex;
std::unordered_map<uintptr_t, OpenKey> open_keys;
// Handles run 0x90000, 0x90004 and so on, and are not reused after a close. Guarded by key_mutex,
// as is the table.
uintptr_t next_key = 0x90000;

// Indexed by OpenKey::root, so the order here must match the numbers there.
const char* const kRootFiles[] = {"HKEY_CLASSES_ROOT.reg", "HKEY_CURRENT_USER.reg"};

std::string lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool same(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

// The leading ':' keeps an empty text visible as a word when load() splits the line at blanks. "A
// B" becomes ":A%20B" and "" becomes ":".
std::string encode(const std::string& s) {
  std::string r = ":";
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == ':') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      r += buf;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r;
}

std::string decode(const std::string& s) {
  std::string r;
  for (size_t i = s.empty() || s[0] != ':' ? 0 : 1; i < s.size(); ++i) {
    // An escape needs both digits; a '%' too near the end is kept as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      r += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      r += s[i];
    }
  }
  return r;
}

// ZAN_REGISTRY_DIR wins, then a folder under HOME, then one under the current directory. An empty
// or overlong variable counts as unset.
std::string store_dir() {
  char buf[4096];
  DWORD n = GetEnvironmentVariableA("ZAN_REGISTRY_DIR", buf, sizeof buf);
  if (n > 0 && n < sizeof buf) return buf;
  n = GetEnvironmentVariableA("HOME", buf, sizeof buf);
  std::string home = (n > 0 && n < sizeof buf) ? buf : ".";
  return home + "/.zantor/registry";
}

bool make_dirs(const std::string& dir) {
  // Each prefix that ends before a slash is made in turn, then the whole: "/a/b" makes "/a" and
  // "/a/b". Starting at 1 skips the empty prefix before a leading slash.
  for (size_t at = 1; at <= dir.size(); ++at) {
    if (at < dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    // EEXIST is no failure, as another process may have made the folder first.
    if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Takes no lock: save() replaces the file by a rename, so a reader gets either the old text or the
// new one, whole. A file that cannot be opened gives a hive with just the root key.
Hive load(const std::string& dir, int root) {
  Hive hive{Key{"", {}}};
  std::ifstream in(dir + "/" + kRootFiles[root]);
  std::string line;
  // An index, not a pointer, because push_back may move the keys.
  size_t current = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    // The heading line matches neither tag and is passed over.
    if (tag == "K") {
      std::string path;
      words >> path;
      path = decode(path);
      // The root key is already at 0, so its "K :" line adds no second entry and its values land
      // there.
      current = 0;
      if (!path.empty()) {
        hive.push_back(Key{path, {}});
        current = hive.size() - 1;
      }
    } else if (tag == "V") {
      std::string name, hex;
      DWORD type = REG_NONE;
      words >> name >> type >> hex;
      hex = decode(hex);
      std::string data;
      // Two digits make one byte, so "0A1F" gives 0x0A and 0x1F; an odd last digit is dropped.
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        data += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
      hive[current].values.push_back(Value{decode(name), type, data});
    }
  }
  return hive;
}

bool save(const std::string& dir, int root, const Hive& hive) {
  std::ostringstream out;
  out << "zan-registry 1\n";
  for (const Key& k : hive) {
    out << "K " << encode(k.path) << "\n";
    for (const Value& v : k.values) {
      std::string hex;
      char buf[3];
      // The unsigned type matters: a negative char would be widened and print more than two
      // digits.
      for (unsigned char c : v.data) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        hex += buf;
      }
      out << "V " << encode(v.name) << " " << v.type << " " << encode(hex) << "\n";
    }
  }
  std::string file = dir + "/" + kRootFiles[root];
  // Process and thread numbers keep writers from sharing a temporary file; it sits beside the
  // target because a rename works only within one file system.
  std::string temp = file + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(GetCurrentThreadId());
  std::string text = out.str();
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // The data is flushed before the rename, so that a crash does not leave the real name on a
  // half-written file. A short write counts as a failure.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Compares without regard to case. The pointer goes into the hive and is void once a key is added.
Key* find_key(Hive& hive, const std::string& path) {
  for (Key& k : hive)
    if (same(k.path, path)) return &k;
  return nullptr;
}

Value* find_value(Key& key, const std::string& name) {
  for (Value& v : key.values)
    if (same(v.name, name)) return &v;
  return nullptr;
}

// Reads, changes and writes a root's file under the store's lock.
LONG change(int root, const std::function<LONG(Hive&)>& edit) {
  std::string dir = store_dir();
  if (!make_dirs(dir)) return ERROR_ACCESS_DENIED;
  int lock = ::open((dir + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock < 0) return static_cast<LONG>(error_from_errno(errno));
  // Zeroed on purpose: OFD locks require l_pid to be 0, and l_len 0 covers the whole file.
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // The lock belongs to this open file description. As each call opens the file anew, threads of
  // one process shut each other out just as processes do.
  while (fcntl(lock, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) {
      ::close(lock);
      return ERROR_LOCK_VIOLATION;
    }
  }
  // Loaded only once the lock is held; an earlier load could miss another writer's change and then
  // overwrite it.
  Hive hive = load(dir, root);
  LONG r = edit(hive);
  // An edit that returns an error leaves the file untouched, whatever it did to the hive.
  if (r == ERROR_SUCCESS && !save(dir, root, hive)) r = ERROR_ACCESS_DENIED;
  ::close(lock);  // releases the lock
  return r;
}

// Outer backslashes are stripped: "Software" and "\Foo\" give "Software\Foo". A null or empty
// subkey means the base key itself.
std::string join(const std::string& base, const char* sub) {
  std::string s = sub ? sub : "";
  while (!s.empty() && s.front() == '\\') s.erase(s.begin());
  while (!s.empty() && s.back() == '\\') s.pop_back();
  if (s.empty()) return base;
  return base.empty() ? s : base + "\\" + s;
}

// Copies the entry out under the lock, so a close in another thread cannot pull it away from the
// caller.
bool resolve(HKEY key, OpenKey* out) {
  if (key == HKEY_CLASSES_ROOT) {
    *out = OpenKey{0, ""};
    return true;
  }
  if (key == HKEY_CURRENT_USER) {
    *out = OpenKey{1, ""};
    return true;
  }
  std::lock_guard g(key_mutex);
  auto it = open_keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == open_keys.end()) return false;
  *out = it->second;
  return true;
}

HKEY add_key(const OpenKey& k) {
  std::lock_guard g(key_mutex);
  uintptr_t h = next_key;
  next_key += 4;
  open_keys[h] = k;
  return reinterpret_cast<HKEY>(h);
}

LONG copy_data(const Value& v, DWORD* type, BYTE* data, DWORD* size) {
  if (type) *type = v.type;
  DWORD need = static_cast<DWORD>(v.data.size());
  // Without a buffer the call only reports type and size. With one that is too small, say 4 bytes
  // for 10, it sets the size to 10 and copies nothing.
  if (data) {
    if (!size) return ERROR_INVALID_PARAMETER;
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, v.data.data(), need);
  }
  if (size) *size = need;
  return ERROR_SUCCESS;
}
}  // namespace

namespace detail {
std::string registry_dir() { return store_dir(); }
bool make_folders(const std::string& dir) { return make_dirs(dir); }
}  // namespace detail

LONG RegOpenKeyExA(HKEY key, const char* subkey, DWORD, DWORD, HKEY* result) {
  OpenKey base;
  if (!result) return ERROR_INVALID_PARAMETER;
  if (!resolve(key, &base)) return ERROR_INVALID_HANDLE;
  OpenKey k{base.root, join(base.path, subkey)};
  Hive hive = load(store_dir(), k.root);
  Key* found = find_key(hive, k.path);
  if (!found) return ERROR_FILE_NOT_FOUND;
  // The stored spelling replaces the caller's, which may differ in case.
  k.path = found->path;
  *result = add_key(k);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyExA(HKEY key, const char* subkey, DWORD, char*, DWORD, DWORD,
                     SECURITY_ATTRIBUTES*, HKEY* result, DWORD* disposition) {
  OpenKey base;
  if (!result) return ERROR_INVALID_PARAMETER;
  if (!resolve(key, &base)) return ERROR_INVALID_HANDLE;
  OpenKey k{base.root, join(base.path, subkey)};
  bool created = false;
  // The lambda changes k and created by reference; change() runs it before it returns, so both are
  // final below.
  LONG r = change(k.root, [&](Hive& hive) -> LONG {
    if (Key* found = find_key(hive, k.path)) {
      k.path = found->path;
      return ERROR_SUCCESS;
    }
    // The key and every missing key above it.
    for (size_t at = 0; at != std::string::npos;) {
      at = k.path.find('\\', at + 1);
      std::string part = k.path.substr(0, at);
      if (!find_key(hive, part)) hive.push_back(Key{part, {}});
    }
    created = true;
    return ERROR_SUCCESS;
  });
  // No handle is given out unless the file was saved.
  if (r != ERROR_SUCCESS) return r;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = add_key(k);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // The roots have no table entry, so closing them does nothing and they stay usable.
  if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  std::lock_guard g(key_mutex);
  return open_keys.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  OpenKey k;
  if (!resolve(key, &k)) return ERROR_INVALID_HANDLE;
  Hive hive = load(store_dir(), k.root);
  Key* found = find_key(hive, k.path);
  // A null name means the unnamed value. A missing key and a missing value give the same error.
  Value* v = found ? find_value(*found, name ? name : "") : nullptr;
  if (!v) return ERROR_FILE_NOT_FOUND;
  return copy_data(*v, type, data, size);
}

LONG RegSetValueExA(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  OpenKey k;
  if (!resolve(key, &k)) return ERROR_INVALID_HANDLE;
  if (!data && size) return ERROR_INVALID_PARAMETER;
  std::string bytes(reinterpret_cast<const char*>(data), data ? size : 0);
  std::string value_name = name ? name : "";
  return change(k.root, [&](Hive& hive) -> LONG {
    Key* found = find_key(hive, k.path);
    // Setting a value does not create its key.
    if (!found) return ERROR_FILE_NOT_FOUND;
    if (Value* v = find_value(*found, value_name)) {
      // Changing the value in place keeps its index for RegEnumValueA.
      v->type = type;
      v->data = bytes;
    } else {
      found->values.push_back(Value{value_name, type, bytes});
    }
    return ERROR_SUCCESS;
  });
}

// The index counts values in file order. The file is loaded for each call, so a deletion between
// two calls shifts the later values down.
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* name_size, DWORD*, DWORD* type,
                   BYTE* data, DWORD* size) {
  OpenKey k;
  if (!resolve(key, &k)) return ERROR_INVALID_HANDLE;
  if (!name || !name_size) return ERROR_INVALID_PARAMETER;
  Hive hive = load(store_dir(), k.root);
  Key* found = find_key(hive, k.path);
  if (!found || index >= found->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = found->values[index];
  // On entry the size includes the closing zero, on return it does not: a name of 5 characters
  // needs 6 and reports 5.
  if (v.name.size() + 1 > *name_size) return ERROR_MORE_DATA;
  std::memcpy(name, v.name.c_str(), v.name.size() + 1);
  *name_size = static_cast<DWORD>(v.name.size());
  return copy_data(v, type, data, size);
}

LONG RegDeleteValueA(HKEY key, const char* name) {
  OpenKey k;
  if (!resolve(key, &k)) return ERROR_INVALID_HANDLE;
  std::string value_name = name ? name : "";
  return change(k.root, [&](Hive& hive) -> LONG {
    Key* found = find_key(hive, k.path);
    if (!found) return ERROR_FILE_NOT_FOUND;
    auto n = std::erase_if(found->values, [&](const Value& v) { return same(v.name, value_name); });
    // With nothing erased, the error also spares the file a rewrite.
    return n ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

}  // namespace win
