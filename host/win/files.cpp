// Files over POSIX descriptors, with Windows byte-range locks made of
// open-file-description locks plus a list of the ranges each file object
// holds (a second lock of a held range through the same handle fails, as on
// Windows).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win/serial.h>
#include "internal.h"

namespace win {
namespace detail {
namespace {
// Implements the Windows file calls on POSIX descriptors and reports failures through the
// last-error value. A handle leads to a shared FileObject, which owns the descriptor, the access
// the caller asked for and the list of locked ranges. The world lock guards handle lookup and that
// list, while reads, writes and fcntl calls run outside it. Byte-range locks therefore go through
// two stages, first the object's own list and then the kernel. CreateFileA, ReadFile and WriteFile
// hand serial ports over to separate port functions before any file work.
constexpr int64_t kEpochDiff = 11644473600LL;  // seconds from 1601 to 1970

// Covers the bytes from start up to, but not including, start + length.
struct Range {
  uint64_t start;
  uint64_t length;
  bool exclusive;
};

// Closes its descriptor when the last shared reference goes, so a call still using the file keeps
// it open. can_read and can_write record the requested access, because the descriptor itself may
// have been opened with more.
struct FileObject final : KObject {
  FileObject() : KObject(Kind::file) {}
  ~FileObject() override {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  bool can_read = false;
  bool can_write = false;
  std::vector<Range> ranges;  // world lock
};

// Holds the world lock for the lookup only; the returned reference is what keeps the object alive
// afterwards. On null the last error is already set, so callers just return.
std::shared_ptr<FileObject> file_of(HANDLE h) {
  Lock lk(world());
  auto f = object_as<FileObject>(h, KObject::Kind::file);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

// Reads errno, so call it straight after the failing system call, before anything else can change
// the value.
BOOL fail_errno() {
  SetLastError(error_from_errno(errno));
  return FALSE;
}

// Counts 100-nanosecond ticks since 1601. One second and 500 ns after the 1970 epoch gives
// 11644473601 * 10000000 + 5 = 116444736010000005, split into two 32-bit halves.
FILETIME to_filetime(const timespec& t) {
  uint64_t v = static_cast<uint64_t>(t.tv_sec + kEpochDiff) * 10000000ULL +
               static_cast<uint64_t>(t.tv_nsec / 100);
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

uint64_t value_of(const FILETIME& f) {
  return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

// Ranges that only touch do not overlap: bytes 0 to 9 against start 10 fails the first test, as 10
// < 10 is false.
bool overlaps(const Range& a, uint64_t start, uint64_t length) {
  return start < a.start + a.length && a.start < start + length;
}

// Takes or releases an OFD lock; false with the Windows error set.
bool ofd_lock(int fd, short type, uint64_t start, uint64_t length, bool wait) {
  // Zeroed because open-file-description locks require l_pid to be 0.
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  uint64_t max = static_cast<uint64_t>(INT64_MAX);
  // Windows offsets are unsigned 64-bit but off_t is signed, so both values are clamped to keep
  // the end within INT64_MAX. Start 100 with the largest length becomes a length of INT64_MAX -
  // 100.
  fl.l_start = static_cast<off_t>(std::min(start, max));
  fl.l_len = static_cast<off_t>(std::min(length, max - std::min(start, max)));
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    // EAGAIN and EACCES both mean that another holder has a conflicting lock.
    SetLastError((errno == EAGAIN || errno == EACCES) ? ERROR_LOCK_VIOLATION : error_from_errno(errno));
    return false;
  }
  return true;
}

// Claims the range in the object's list, then takes the kernel lock. The list is needed because
// the kernel never reports a conflict between locks on the same open file description; it would
// convert the old lock instead. The world lock is dropped before fcntl, which may block for long.
BOOL lock(HANDLE h, uint64_t start, uint64_t length, bool exclusive, bool wait) {
  auto f = file_of(h);
  if (!f) return FALSE;
  // Must not reach fcntl, where a length of 0 means everything up to the end of the file.
  if (length == 0) return TRUE;
  {
    // A range this file object holds already: wait for it here, or fail.
    Lock lk(world());
    // Two shared ranges may overlap; an exclusive one on either side conflicts.
    auto conflict = [&] {
      for (const Range& r : f->ranges)
        if (overlaps(r, start, length) && (exclusive || r.exclusive)) return true;
      return false;
    };
    if (conflict()) {
      if (!wait) {
        SetLastError(ERROR_LOCK_VIOLATION);
        return FALSE;
      }
      // Has no time limit; it relies on unlock, or a failed lock attempt, calling wake_waiters
      // after removing a range.
      block(lk, [&] { return !conflict(); }, kNoDeadline, {f.get()});
    }
    // Recorded under the same world lock as the conflict test, so no other thread can claim an
    // overlapping range in between.
    f->ranges.push_back(Range{start, length, exclusive});
  }
  if (ofd_lock(f->fd, exclusive ? F_WRLCK : F_RDLCK, start, length, wait)) return TRUE;
  // The kernel refused, so the claim made above is withdrawn and threads waiting for the range are
  // woken. The last error from ofd_lock is the one meant for the caller.
  Lock lk(world());
  for (auto it = f->ranges.begin(); it != f->ranges.end(); ++it)
    if (it->start == start && it->length == length) {
      f->ranges.erase(it);
      break;
    }
  f->wake_waiters();
  return FALSE;
}

// The range must match a held one exactly: after locking 100 bytes at 0, unlocking 50 bytes at 0
// fails with ERROR_NOT_LOCKED. Splitting a held range is not supported.
BOOL unlock(HANDLE h, uint64_t start, uint64_t length) {
  auto f = file_of(h);
  if (!f) return FALSE;
  {
    Lock lk(world());
    auto it = std::find_if(f->ranges.begin(), f->ranges.end(),
                           [&](const Range& r) { return r.start == start && r.length == length; });
    if (it == f->ranges.end()) {
      SetLastError(ERROR_NOT_LOCKED);
      return FALSE;
    }
    f->ranges.erase(it);
    f->wake_waiters();
  }
  return ofd_lock(f->fd, F_UNLCK, start, length, false) ? TRUE : FALSE;
}

// Builds a 64-bit value from its halves: low 5 and high 1 give 4294967301.
uint64_t join(DWORD low, DWORD high) { return (static_cast<uint64_t>(high) << 32) | low; }
}  // namespace
}  // namespace detail

using namespace detail;

// The unnamed parameters (share mode, security attributes, template file) have no effect. A
// nonzero port number sends the call to open_port before the name is treated as a path.
HANDLE CreateFileA(const char* name, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD disposition,
                   DWORD flags, HANDLE) {
  if (const int port = serial::port_number(name)) return open_port(port, disposition);
  std::string path = posix_path(name);
  int create;
  switch (disposition) {
    case CREATE_NEW: create = O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: create = O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: create = 0; break;
    case OPEN_ALWAYS: create = O_CREAT; break;
    case TRUNCATE_EXISTING: create = O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Looked up before open, which may create the file; the answer only affects the last error
  // reported on success.
  struct stat st;
  bool existed = ::stat(path.c_str(), &st) == 0;
  int extra = O_CLOEXEC | ((flags & FILE_FLAG_WRITE_THROUGH) ? O_DSYNC : 0);
  // Read and write when allowed, so that every kind of lock can be taken.
  int fd = ::open(path.c_str(), O_RDWR | create | extra, 0666);
  // The read-write open was refused, as for a read-only file, a directory or a read-only file
  // system, so try again with just the access requested.
  if (fd < 0 && (errno == EACCES || errno == EISDIR || errno == EROFS)) {
    int mode = (access & GENERIC_WRITE) ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    fd = ::open(path.c_str(), mode | create | extra, 0666);
  }
  if (fd < 0) {
    DWORD e = error_from_errno(errno);
    // When the disposition allows creating the file, ENOENT points to a missing directory rather
    // than a missing file.
    if (errno == ENOENT && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING)
      e = ERROR_PATH_NOT_FOUND;
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  auto f = std::make_shared<FileObject>();
  f->fd = fd;
  f->can_read = (access & GENERIC_READ) != 0;
  f->can_write = (access & GENERIC_WRITE) != 0;
  HANDLE h;
  {
    Lock lk(world());
    h = add_handle(f);
  }
  // The last error is set on success too, so a caller can tell an opened file from a newly created
  // one.
  SetLastError((existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS))
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return h;
}

// Loops until the buffer is full or the file ends. Reaching the end is success with a smaller
// count: asking for 100 bytes with 60 left returns TRUE and sets done to 60.
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* done, OVERLAPPED* overlapped) {
  if (done) *done = 0;
  if (!overlapped && is_port(file)) return port_read(file, buffer, bytes, done);
  auto f = file_of(file);
  if (!f) return FALSE;
  // The descriptor may allow reading even when the caller did not ask for it, so the recorded
  // access decides.
  if (overlapped || !f->can_read) {
    SetLastError(overlapped ? ERROR_NOT_SUPPORTED : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD total = 0;
  while (total < bytes) {
    ssize_t n = ::read(f->fd, static_cast<char*>(buffer) + total, bytes - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (done) *done = total;
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes, DWORD* done, OVERLAPPED* overlapped) {
  if (done) *done = 0;
  if (!overlapped && is_port(file)) return port_write(file, buffer, bytes, done);
  auto f = file_of(file);
  if (!f) return FALSE;
  if (overlapped || !f->can_write) {
    SetLastError(overlapped ? ERROR_NOT_SUPPORTED : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD total = 0;
  while (total < bytes) {
    ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + total, bytes - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes written before the error are in the file already, so the caller is told how many.
      if (done) *done = total;
      return fail_errno();
    }
    total += static_cast<DWORD>(n);
  }
  if (done) *done = total;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method) {
  auto f = file_of(file);
  if (!f) return FALSE;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  off_t at = ::lseek(f->fd, static_cast<off_t>(distance.QuadPart), whence);
  if (at < 0) return fail_errno();
  if (position) position->QuadPart = at;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  LARGE_INTEGER d, at;
  // With a high half, the low half is taken as unsigned: distance -1 and high 0 mean 4294967295.
  // Without one, the distance keeps its sign and -1 moves back one byte.
  d.QuadPart = distance_high ? static_cast<LONGLONG>(join(static_cast<DWORD>(distance),
                                                          static_cast<DWORD>(*distance_high)))
                             : distance;
  if (!SetFilePointerEx(file, d, &at, method)) return INVALID_SET_FILE_POINTER;
  if (distance_high) *distance_high = at.HighPart;
  // A valid low half can equal INVALID_SET_FILE_POINTER, so a cleared last error is what tells
  // success from failure.
  SetLastError(ERROR_SUCCESS);
  return at.LowPart;
}

// Cuts or extends the file at the current file position, so callers seek first.
BOOL SetEndOfFile(HANDLE file) {
  auto f = file_of(file);
  if (!f) return FALSE;
  off_t at = ::lseek(f->fd, 0, SEEK_CUR);
  if (at < 0 || ::ftruncate(f->fd, at) != 0) return fail_errno();
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto f = file_of(file);
  if (!f || !size) return FALSE;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return fail_errno();
  size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* size_high) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s)) return INVALID_FILE_SIZE;
  if (size_high) *size_high = static_cast<DWORD>(s.HighPart);
  // Cleared for the same reason as in SetFilePointer: a real low half may equal INVALID_FILE_SIZE.
  SetLastError(ERROR_SUCCESS);
  return s.LowPart;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = file_of(file);
  if (!f) return FALSE;
  return ::fsync(f->fd) == 0 ? TRUE : fail_errno();
}

BOOL LockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD bytes_low, DWORD bytes_high) {
  return lock(file, join(offset_low, offset_high), join(bytes_low, bytes_high), true, false);
}

BOOL UnlockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD bytes_low, DWORD bytes_high) {
  return unlock(file, join(offset_low, offset_high), join(bytes_low, bytes_high));
}

// Uses the OVERLAPPED only for its offset. The call is synchronous: without
// LOCKFILE_FAIL_IMMEDIATELY it blocks the calling thread until the range is free.
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD bytes_low, DWORD bytes_high,
                OVERLAPPED* overlapped) {
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return lock(file, join(overlapped->Offset, overlapped->OffsetHigh), join(bytes_low, bytes_high),
              (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0, !(flags & LOCKFILE_FAIL_IMMEDIATELY));
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD bytes_low, DWORD bytes_high, OVERLAPPED* overlapped) {
  if (!overlapped) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return unlock(file, join(overlapped->Offset, overlapped->OffsetHigh), join(bytes_low, bytes_high));
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write) {
  auto f = file_of(file);
  if (!f) return FALSE;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return fail_errno();
  if (creation) *creation = to_filetime(st.st_ctim);
  if (access) *access = to_filetime(st.st_atim);
  if (write) *write = to_filetime(st.st_mtim);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out) {
  if (!time || !out) return FALSE;
  uint64_t v = value_of(*time);
  std::time_t secs = static_cast<std::time_t>(v / 10000000ULL) - kEpochDiff;
  std::tm t{};
  if (!gmtime_r(&secs, &t)) return FALSE;
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  // Takes the part below one second: 12345678 ticks are 1234 ms, so one whole second and 234 ms.
  out->wMilliseconds = static_cast<WORD>((v / 10000ULL) % 1000);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* time, FILETIME* out) {
  if (!time || !out) return FALSE;
  uint64_t v = value_of(*time);
  std::time_t secs = static_cast<std::time_t>(v / 10000000ULL) - kEpochDiff;
  std::tm t{};
  if (!localtime_r(&secs, &t)) return FALSE;
  // Uses the zone offset in force at that time, daylight saving included, and leaves the fraction
  // of a second alone. Two hours east adds 7200 * 10000000 ticks; a negative offset wraps as
  // unsigned and so subtracts.
  v += static_cast<uint64_t>(static_cast<int64_t>(t.tm_gmtoff) * 10000000LL);
  *out = FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
  return TRUE;
}

DWORD GetFileAttributesA(const char* name) {
  std::string path = posix_path(name);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    SetLastError(error_from_errno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // Read-only here means that the process may not write the file, whatever the reason.
  return ::access(path.c_str(), W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL DeleteFileA(const char* name) {
  std::string path = posix_path(name);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return ::unlink(path.c_str()) == 0 ? TRUE : fail_errno();
}

BOOL CopyFileA(const char* from, const char* to, BOOL fail_if_exists) {
  std::string src = posix_path(from), dst = posix_path(to);
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail_errno();
  struct stat st;
  ::fstat(in, &st);
  // O_EXCL makes the existence check part of the creation, so a file that appears at the last
  // moment is not overwritten. The new file takes the source's permission bits, subject to the
  // umask.
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (fail_if_exists ? O_EXCL : 0),
                   st.st_mode & 0777);
  if (out < 0) {
    // Saved because close may change errno.
    int e = errno;
    ::close(in);
    SetLastError(e == EEXIST ? ERROR_FILE_EXISTS : error_from_errno(e));
    return FALSE;
  }
  char buf[65536];
  BOOL ok = TRUE;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) ok = fail_errno();
      break;
    }
    // A write may accept only part of the block, so the rest is retried from where it stopped.
    for (ssize_t put = 0; put < n;) {
      ssize_t w = ::write(out, buf + put, static_cast<size_t>(n - put));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = fail_errno();
        break;
      }
      put += w;
    }
    // The break after a failed write leaves only the inner loop; this one ends the copy, and both
    // descriptors still get closed.
    if (!ok) break;
  }
  ::close(in);
  ::close(out);
  return ok;
}

BOOL MoveFileExA(const char* from, const char* to, DWORD flags) {
  std::string src = posix_path(from), dst = posix_path(to);
  if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
    // Refuses an existing target and renames in one atomic step.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
    if (errno != EINVAL && errno != ENOSYS) {
      SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : error_from_errno(errno));
      return FALSE;
    }
    // EINVAL or ENOSYS means the kernel or file system lacks that flag, so fall back to a separate
    // check followed by the plain rename below.
    struct stat st;
    if (::stat(dst.c_str(), &st) == 0) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
  }
  return ::rename(src.c_str(), dst.c_str()) == 0 ? TRUE : fail_errno();
}

BOOL MoveFileA(const char* from, const char* to) { return MoveFileExA(from, to, 0); }

}  // namespace win
