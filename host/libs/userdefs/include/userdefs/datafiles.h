// Files of the data directory (GBL.data_dir) that the session libraries keep:
// the settings file, the per-station saved values, the session log. Names
// that go into a path are checked, and a file is replaced whole so that a
// reader never sees half of it.
#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <zan/exports.h>

namespace userdefs {

// A name that may become part of a file name (a user or station id): not
// empty, at most `max` characters, no path separator ('/' or '\'), no drive
// colon, no "..", no control character.
ZAN_API bool safe_name(const char* name, size_t max = 39);

// The full path of `name` in GBL.data_dir; empty when there is no data
// directory (nothing is then read or written anywhere else).
ZAN_API std::string data_path(const std::string& name);

// The whole file, or its first `max_bytes` bytes; false when it cannot be
// read (a missing file included).
ZAN_API bool read_file(const std::string& path, std::string& out,
                       size_t max_bytes = static_cast<size_t>(-1));

// True when no file of that name exists (as opposed to one that cannot be
// read).
ZAN_API bool file_missing(const std::string& path);

// Replaces the file with `text`: a new file beside it is written and synced,
// then renamed over it. On failure the old file stays as it was. Callers
// hold a FileUpdate of the path.
ZAN_API bool replace_file(const std::string& path, const std::string& text);

// Holds a read-modify-write of a data file apart from every other one of the
// same file: threads of this process by a mutex, other processes (stations)
// by a lock on "<path>.LCK". `held()` is false when the lock file could not
// be made; the caller then writes nothing.
class ZAN_API FileUpdate {
 public:
  explicit FileUpdate(const std::string& path);
  ~FileUpdate();
  FileUpdate(const FileUpdate&) = delete;
  FileUpdate& operator=(const FileUpdate&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  std::unique_lock<std::mutex> thread_lock_;
  int fd_ = -1;
};

// Blanks and tabs off both ends.
ZAN_API std::string trim(const std::string& s);
// Equal ignoring the case of ASCII letters.
ZAN_API bool same_nocase(const std::string& a, const std::string& b);

}  // namespace userdefs
