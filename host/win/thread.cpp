// Threads: ids, CreateThread on real threads, exit codes and priorities, and
// the list of live threads for the tests' watchdog.
#include <algorithm>
#include <system_error>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <win/fault.h>
#include "internal.h"

namespace win {
namespace {
using namespace detail;

// Filled on the first GetCurrentThreadId call in each thread, which saves later system calls. 0
// means not asked yet, as no Linux thread has that id.
thread_local DWORD thread_id = 0;

// Threads made by CreateThread that have not ended; lock held.
std::vector<std::shared_ptr<ThreadObject>>& made() {
  // Allocated and never freed, so a detached thread that is still ending while the process exits
  // doesn't find the list destroyed.
  static auto* list = new std::vector<std::shared_ptr<ThreadObject>>;
  return *list;
}

// The new thread tells its creator its id.
struct StartGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool known = false;
};

// The body of every thread CreateThread starts: it publishes its id, waits if created suspended,
// runs the caller's routine, then records the end under the lock.
void run(std::shared_ptr<ThreadObject> t, std::shared_ptr<StartGate> gate) {
  {
    Lock lk(world());
    ThreadState& me = self();
    adopt_count(me);
    me.object = t;
    t->id = me.id;
    {
      // Taken while the world lock is held. That can't deadlock, because CreateThread has released
      // the world lock before it waits on the gate.
      std::lock_guard g(gate->mutex);
      gate->known = true;
    }
    gate->cv.notify_one();
    // The gate is already open here, so CreateThread can return a suspended thread's handle for
    // ResumeThread to use.
    if (t->suspended) block(lk, [&] { return !t->suspended; }, kNoDeadline, {t.get()});
  }
  DWORD code;
  {
    FaultStack fault_stack;  // the fault handler's stack for the thread's life
    // Runs without the world lock, since the routine may call functions here that take it.
    code = t->start(t->parameter);
  }
  Lock lk(world());
  // Set before ended and under the same lock, so GetExitCodeThread can't see a finished thread
  // without its code.
  t->exit_code = code;
  end_own_thread_locked();  // signals t
  t->ended = true;
  std::erase(made(), t);
  t->wake_waiters();
}

std::shared_ptr<ThreadObject> thread_of(HANDLE h) {
  return object_as<ThreadObject>(h, KObject::Kind::thread);
}
}  // namespace

DWORD GetCurrentThreadId() {
  if (thread_id == 0) thread_id = static_cast<DWORD>(syscall(SYS_gettid));
  return thread_id;
}

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD flags, DWORD* id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto t = std::make_shared<ThreadObject>();
  t->made_here = true;
  t->start = start;
  t->parameter = parameter;
  t->suspended = (flags & CREATE_SUSPENDED) != 0;
  auto gate = std::make_shared<StartGate>();
  HANDLE handle;
  {
    Lock lk(world());
    // Both counts are made before the thread starts. If starting fails, the handler below takes
    // back the new thread's count, its list entry and its handle.
    count_self();  // the creator drives the new thread: it counts too
    count_new_thread();
    made().push_back(t);
    handle = add_handle(t);
  }
  try {
    std::thread(run, t, gate).detach();
  } catch (const std::system_error&) {
    Lock lk(world());
    uncount_new_thread();
    std::erase(made(), t);
    lk.unlock();
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::unique_lock g(gate->mutex);
    // The flag is checked before waiting, so a notification sent earlier isn't lost. Afterwards
    // t->id is set.
    gate->cv.wait(g, [&] { return gate->known; });
  }
  if (id) {
    Lock lk(world());
    *id = t->id;
  }
  return handle;
}

DWORD ResumeThread(HANDLE thread) {
  Lock lk(world());
  auto t = thread_of(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  // Suspension is a flag, not a count, so the previous count returned is 0 or 1.
  if (!t->suspended) return 0;
  t->suspended = false;
  t->wake_waiters();
  return 1;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code) {
  Lock lk(world());
  auto t = thread_of(thread);
  if (!t || !exit_code) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exit_code = t->ended ? t->exit_code : STILL_ACTIVE;
  return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  Lock lk(world());
  auto t = thread_of(thread);
  if (!t || priority < -15 || priority > 15) {
    SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  t->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  Lock lk(world());
  auto t = thread_of(thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return t->priority;
}

std::vector<ThreadInfo> live_threads() {
  Lock lk(world());
  std::vector<ThreadInfo> out;
  // Copies the details under the lock, so the result stays usable after these threads end. Threads
  // not started by CreateThread aren't listed.
  for (auto& t : made()) out.push_back({t->id, t->start, t->parameter});
  return out;
}

}  // namespace win
