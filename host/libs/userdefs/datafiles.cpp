/*
 * Reads and replaces whole files in the data directory and serialises their updates between
 * threads and processes. A name checked by safe_name becomes a path through data_path, which
 * read_file and replace_file then take. Neither of these locks anything, so a caller that reads,
 * changes and rewrites a file keeps one FileUpdate alive across all three steps.
 */
#include <userdefs/datafiles.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nucleus/nucleus.h>

namespace userdefs {
namespace {
// One mutex per file, so a writer waiting for another station's lock on one
// file does not hold up updates of the others.
std::mutex& update_mutex(const std::string& path) {
  static std::mutex registry;
  // Entries are never removed, so the returned reference stays valid after the registry is
  // unlocked.
  static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
  std::lock_guard lock(registry);
  auto& m = mutexes[path];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  // "/d/a" gives "/d", "/a" gives "/", and "a" gives ".".
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}
}  // namespace

bool safe_name(const char* name, size_t max) {
  if (!name || !*name) return false;
  size_t n = std::strlen(name);
  if (n > max) return false;
  if (std::strstr(name, "..")) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

std::string data_path(const std::string& name) {
  const GBL* g = nucleus::gbl();
  if (!g || !g->data_dir[0]) return {};
  // The length is bounded by the array, so a data_dir filled to its last byte needs no NUL.
  std::string dir(g->data_dir, strnlen(g->data_dir, sizeof g->data_dir));
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  return dir + name;
}

// Stops at max_bytes and still returns true, so a longer file comes back cut. After a read error,
// out keeps what was read so far.
bool read_file(const std::string& path, std::string& out, size_t max_bytes) {
  out.clear();
  if (path.empty()) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[8192];
  bool ok = true;
  while (out.size() < max_bytes) {
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (r < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (r == 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return ok;
}

// Only ENOENT counts as missing; a file that cannot be examined for another reason gives false.
bool file_missing(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The text is synced under a temporary name before the rename, so path holds either the old
// contents or the complete new ones.
bool replace_file(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  std::string temp = path + ".NEW";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
  // The close comes first in the condition so that it also runs after a failed write.
  ok = (::close(fd) == 0) && ok;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the directory.
  int dir = ::open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

FileUpdate::FileUpdate(const std::string& path) : thread_lock_(update_mutex(path)) {
  if (path.empty()) return;
  // The lock sits on a file of its own because replace_file puts a new file at path, and a lock on
  // the old one would no longer exclude later openers.
  std::string lock = path + ".LCK";
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

// The body runs before the members are destroyed, so the file lock goes before the thread lock.
FileUpdate::~FileUpdate() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Folds ASCII letters only, whatever the locale; bytes from 0x80 up must match exactly.
bool same_nocase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace userdefs
