// Kernel objects: handles, events, waits, threads, critical sections and
// interlocked operations. Waits move the clock as <win/kernel.h> describes.
#pragma once
#include <vector>
#include <win/kernel.h>

namespace win {

// Handles. The pseudo handles of the current process and thread stand for
// them in DuplicateHandle and the thread calls; CloseHandle ignores them.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
WIN_API HANDLE GetCurrentProcess();  // pseudo handle (HANDLE)-1
WIN_API HANDLE GetCurrentThread();   // pseudo handle (HANDLE)-2
WIN_API BOOL CloseHandle(HANDLE object);
// A second handle to the same object (file position and locks included).
// Only the current process is supported on either side.
constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;
WIN_API BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process,
                             HANDLE* target, DWORD access, BOOL inherit, DWORD options);

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  void* lpSecurityDescriptor;
  BOOL bInheritHandle;
};

// Events. Names are accepted and ignored: every event is private to the
// process.
WIN_API HANDLE CreateEventA(SECURITY_ATTRIBUTES* attributes, BOOL manual_reset,
                            BOOL initial_state, const char* name);
WIN_API BOOL SetEvent(HANDLE event);
WIN_API BOOL ResetEvent(HANDLE event);

// Waits. An auto-reset event is reset by the wait it satisfies; a thread or
// process handle is signalled once it has ended.
constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
WIN_API DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
WIN_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL wait_all,
                                     DWORD milliseconds);

// Threads run on real threads. The routine's result is the exit code.
using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);
constexpr DWORD CREATE_SUSPENDED = 0x4;
constexpr DWORD STILL_ACTIVE = 259;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;
WIN_API HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stack_size,
                            LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                            DWORD* thread_id);
// Starts a thread made with CREATE_SUSPENDED; returns the previous suspend
// count (1), 0 for a running thread, (DWORD)-1 for a bad handle.
WIN_API DWORD ResumeThread(HANDLE thread);
WIN_API BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code);
// Priorities are kept and reported, not applied: every thread runs at the
// scheduler's normal priority.
WIN_API BOOL SetThreadPriority(HANDLE thread, int priority);
WIN_API int GetThreadPriority(HANDLE thread);

// Critical sections: recursive locks of one process. A thread blocked in
// EnterCriticalSection counts as waiting for the clock's sake.
struct CRITICAL_SECTION {
  void* impl;
};
WIN_API void InitializeCriticalSection(CRITICAL_SECTION* section);
WIN_API void DeleteCriticalSection(CRITICAL_SECTION* section);
WIN_API void EnterCriticalSection(CRITICAL_SECTION* section);
WIN_API BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
WIN_API void LeaveCriticalSection(CRITICAL_SECTION* section);

// Interlocked operations (sequentially consistent). Each returns what the
// Win32 call of the same name returns.
inline LONG InterlockedIncrement(volatile LONG* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(volatile LONG* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(volatile LONG* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline void* InterlockedExchangePointer(void* volatile* p, void* v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// --- host hooks (not Windows calls) ----------------------------------------

// The threads made by CreateThread that have not ended, for the tests'
// watchdog.
struct ThreadInfo {
  DWORD id;
  LPTHREAD_START_ROUTINE start;
  void* parameter;
};
WIN_API std::vector<ThreadInfo> live_threads();

}  // namespace win
