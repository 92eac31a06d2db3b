// Files with byte-range locks and file times, over POSIX files.
//
// Names: a backslash is taken as a path separator. Share modes are accepted
// and not enforced. Byte-range locks are open-file-description locks: they
// keep apart every handle that opened the file on its own, in this process or
// another, and are shared by a handle and its duplicates (DuplicateHandle).
// Like Windows locks they bind the lockers only; reads and writes are not
// checked against them. A lock a handle already holds cannot be taken again
// through it or a duplicate (LockFileEx then waits in host/win's own waits);
// a wait for another handle's lock is the system's own wait, during which the
// thread counts as running for the clock rules of <win/kernel.h>.
#pragma once
#include <win/sync.h>

namespace win {

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;  // writes reach the disk before returning

struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};

// CREATE_ALWAYS and OPEN_ALWAYS on an existing file set ERROR_ALREADY_EXISTS
// while succeeding. INVALID_HANDLE_VALUE on failure.
WIN_API HANDLE CreateFileA(const char* name, DWORD access, DWORD share,
                           SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                           HANDLE template_file);
// Synchronous only: `overlapped` must be null.
WIN_API BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* done, OVERLAPPED* overlapped);
WIN_API BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytes, DWORD* done,
                       OVERLAPPED* overlapped);
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
WIN_API DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
WIN_API BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position,
                              DWORD method);
WIN_API BOOL SetEndOfFile(HANDLE file);
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
WIN_API DWORD GetFileSize(HANDLE file, DWORD* size_high);
WIN_API BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
WIN_API BOOL FlushFileBuffers(HANDLE file);

// Byte-range locks. LockFile never waits (ERROR_LOCK_VIOLATION when another
// handle holds an overlapping range); LockFileEx waits unless told to fail at
// once. UnlockFile must name a range this handle locked.
constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;
WIN_API BOOL LockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD bytes_low,
                      DWORD bytes_high);
WIN_API BOOL UnlockFile(HANDLE file, DWORD offset_low, DWORD offset_high, DWORD bytes_low,
                        DWORD bytes_high);
WIN_API BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytes_low,
                        DWORD bytes_high, OVERLAPPED* overlapped);
WIN_API BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytes_low, DWORD bytes_high,
                          OVERLAPPED* overlapped);

// File times: creation is the inode's change time, which POSIX keeps in its
// place.
WIN_API BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* access, FILETIME* write);
WIN_API BOOL FileTimeToSystemTime(const FILETIME* time, SYSTEMTIME* out);
WIN_API BOOL FileTimeToLocalFileTime(const FILETIME* time, FILETIME* out);

WIN_API DWORD GetFileAttributesA(const char* name);
WIN_API BOOL DeleteFileA(const char* name);
WIN_API BOOL CopyFileA(const char* from, const char* to, BOOL fail_if_exists);
// MoveFileA fails when the target exists; MoveFileExA replaces it when told.
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
WIN_API BOOL MoveFileA(const char* from, const char* to);
WIN_API BOOL MoveFileExA(const char* from, const char* to, DWORD flags);

}  // namespace win
