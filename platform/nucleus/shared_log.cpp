/*
 * Appends text to a shared file under a byte-0 lock that only cooperating writers respect.
 */
#include <nucleus/shared_log.h>

#include <win/files.h>

namespace nucleus {

bool append_shared(win::HANDLE file, const char* text, size_t n) {
  win::OVERLAPPED at{};  // byte 0, length 1
  if (!win::LockFileEx(file, win::LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return false;
  // Sought only once locked, since another writer may have moved the end.
  bool ok = win::SetFilePointer(file, 0, nullptr, win::FILE_END) != win::INVALID_SET_FILE_POINTER;
  win::DWORD done = 0;
  ok = ok && win::WriteFile(file, text, static_cast<win::DWORD>(n), &done, nullptr) && done == n;
  win::UnlockFileEx(file, 0, 1, 0, &at);
  return ok;
}

}  // namespace nucleus
