// Handles of kernel objects, the last error, and small helpers the parts
// share.
#include <cerrno>
#include <unistd.h>
#include <unordered_map>
#include "internal.h"

namespace win {
namespace detail {
namespace {
// Neither value can clash with a table handle, since those are multiples of 4. object_of resolves
// both without a lookup, and CloseHandle accepts them and does nothing.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Handle values count up from 0x100 in steps of 4 and are never reused.
struct Table {
  std::unordered_map<uintptr_t, std::shared_ptr<KObject>> objects;
  uintptr_t next = 0x100;
};
// Allocated once and not deleted, so the table stays usable while static objects are being
// destroyed at exit.
Table& table() {
  static Table* t = new Table;
  return *t;
}

thread_local DWORD last_error = 0;

// Made on the thread's first request and kept in its ThreadState, so later calls on that thread
// return the same object.
std::shared_ptr<ThreadObject> current_thread_object() {
  ThreadState& me = self();
  if (!me.object) {
    me.object = std::make_shared<ThreadObject>();
    me.object->id = me.id;
  }
  return me.object;
}
}  // namespace

// Takes no lock itself; DuplicateHandle calls it with world() held. The first handle is 0x100, the
// next 0x104.
HANDLE add_handle(std::shared_ptr<KObject> object) {
  Table& t = table();
  uintptr_t h = t.next;
  t.next += 4;
  t.objects[h] = std::move(object);
  return reinterpret_cast<HANDLE>(h);
}

// The shared pointer keeps the object alive even if the handle is closed meanwhile. An unknown
// handle gives null, and kCurrentThread means whichever thread is calling.
std::shared_ptr<KObject> object_of(HANDLE handle) {
  if (handle == kCurrentProcess) return current_process_object();
  if (handle == kCurrentThread) return current_thread_object();
  auto& objects = table().objects;
  auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == objects.end() ? nullptr : it->second;
}

DWORD error_from_errno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EROFS: case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOSPC: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    default: return ERROR_GEN_FAILURE;
  }
}

// Null becomes an empty string. Only the separators change: C:\DIR\a.txt becomes C:/DIR/a.txt,
// with drive and case kept.
std::string posix_path(const char* name) {
  std::string p = name ? name : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

}  // namespace detail

using namespace detail;

DWORD GetLastError() { return last_error; }
void SetLastError(DWORD error) { last_error = error; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
HANDLE GetCurrentProcess() { return kCurrentProcess; }
HANDLE GetCurrentThread() { return kCurrentThread; }

BOOL CloseHandle(HANDLE object) {
  if (object == kCurrentProcess || object == kCurrentThread) return TRUE;
  std::shared_ptr<KObject> dropped;  // released after the lock
  Lock lk(world());
  auto& objects = table().objects;
  auto it = objects.find(reinterpret_cast<uintptr_t>(object));
  if (it == objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Erasing an entry that still owned the last reference would run the object's destructor with
  // world() held.
  dropped = std::move(it->second);
  objects.erase(it);
  lk.unlock();
  return TRUE;
}

BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, HANDLE* target,
                     DWORD, BOOL, DWORD options) {
  Lock lk(world());
  auto own = current_process_object();
  // Compares objects, not handle values, so a table handle to this process passes as well as
  // kCurrentProcess.
  if (object_of(source_process) != own || object_of(target_process) != own || !target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both handles share one object. Duplicating kCurrentThread gives a table handle that stays tied
  // to this thread, whoever uses it.
  auto o = object_of(source);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = add_handle(o);
  // CloseHandle takes world() itself, so it is released first.
  lk.unlock();
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
  return TRUE;
}

}  // namespace win
