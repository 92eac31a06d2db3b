// Ordinary files and devices for callers outside the databases: open, read,
// seek, close, and finding a file by a name pattern.
#include "record_exports.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <zan/records.h>
#include <nucleus/trace.h>
#include <store/buffer.h>
#include <store/database.h>

namespace record {
using namespace store;

namespace {
// Handles made by rec_open_file: only these are read, moved and closed here,
// so a stray number cannot close a database file.
std::mutex handles_mutex;
std::set<int> handles;

bool known(int h) {
  std::lock_guard<std::mutex> g(handles_mutex);
  return handles.count(h) != 0;
}

constexpr int32_t kModeReadWrite = 0, kModeWrite = 4, kModeDevice = 32;
}  // namespace

int32_t rec_open_file(const char* path, int32_t mode) {
  zan::Trace t(zan::TraceId::ZANOPEN);
  set_error(ERR_NONE);
  if (!path || !*path) return fail(ERR_BAD_ARGUMENT, -1);
  int fd = -1;
  switch (mode) {
    case kModeReadWrite:
      fd = ::open(path, O_RDWR | O_CLOEXEC);
      // A file that may not be written is still opened for reading.
      if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(path, O_RDONLY | O_CLOEXEC);
      break;
    case kModeWrite:
      fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      break;
    case kModeDevice: {
      // A device: the open does not wait (a FIFO would), and only a
      // character device is kept.
      fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
      struct stat st {};
      if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))) {
        ::close(fd);
        return fail(ERR_BAD_ARGUMENT, -1);
      }
      break;
    }
    default:
      return fail(ERR_BAD_ARGUMENT, -1);
  }
  if (fd < 0) return fail(ERR_IO, -1);
  std::lock_guard<std::mutex> g(handles_mutex);
  handles.insert(fd);
  return fd;
}

int32_t rec_read_file_bytes(int32_t handle, void* buffer, int32_t count) {
  zan::Trace t(zan::TraceId::ZANIN);
  set_error(ERR_NONE);
  if (!known(handle) || count < 0 || (count > 0 && !buffer)) return fail(ERR_BAD_ARGUMENT, -1);
  auto* p = static_cast<uint8_t*>(buffer);
  int32_t total = 0;
  while (total < count) {
    const ssize_t got = ::read(handle, p + total, size_t(count - total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(ERR_IO, total > 0 ? total : -1);
    if (got == 0) break;
    total += int32_t(got);
  }
  return total;
}

int64_t rec_seek_file(int32_t handle, uint32_t pos_low, uint32_t pos_high, int32_t whence) {
  zan::Trace t(zan::TraceId::ZANINB);
  set_error(ERR_NONE);
  static const int whences[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (!known(handle) || whence < 0 || whence > 2) return fail(ERR_BAD_ARGUMENT, -1);
  const auto offset = static_cast<int64_t>((uint64_t(pos_high) << 32) | pos_low);
  const off_t at = ::lseek(handle, static_cast<off_t>(offset), whences[whence]);
  if (at < 0) return fail(ERR_IO, -1);
  return at;
}

int32_t rec_close_file(int32_t handle) {
  zan::Trace t(zan::TraceId::ZANOUT);
  set_error(ERR_NONE);
  {
    std::lock_guard<std::mutex> g(handles_mutex);
    if (!handles.erase(handle)) return fail(ERR_BAD_ARGUMENT, 0);
  }
  // Bytes written through the handle are seen by every open database of the
  // file: they drop what they cached of it.
  struct stat st;
  const bool known_file = ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
  const bool closed = ::close(handle) == 0;
  if (known_file) touch_open(uint64_t(st.st_dev), uint64_t(st.st_ino));
  return closed ? 1 : 0;
}

char* rec_find_os_file(const char* path, char* out) {
  zan::Trace t(zan::TraceId::ZANOPEN);
  set_error(ERR_NONE);
  if (!out) return out;
  out[0] = '\0';
  if (!path || !*path) return out;
  const std::string whole(path);
  const size_t slash = whole.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : whole.substr(0, slash));
  const std::string pattern = slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (pattern.empty()) return out;

  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::string> found;
  while (const dirent* e = ::readdir(d)) {
    if (::fnmatch(pattern.c_str(), e->d_name, FNM_PERIOD) != 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && !S_ISDIR(st.st_mode)) found.emplace_back(e->d_name);
  }
  ::closedir(d);
  if (found.empty()) return out;
  const std::string& first = *std::min_element(found.begin(), found.end());
  const size_t n = std::min(first.size(), size_t(kPathText - 1));
  std::memcpy(out, first.data(), n);
  out[n] = '\0';
  return out;
}

}  // namespace record
