// The kernel part of the Windows subset: thread-local slots, heaps, time,
// thread ids, the last error and key state, with Win32 names and documented
// semantics. Kernel objects (events, threads, waits), files, processes and the
// registry have headers of their own; <win/win.h> includes everything.
#pragma once
#include <atomic>
#include <cstdint>
#include <win/types.h>

namespace win {

// Thread-local slots. Index 0 is never handed out, so 0 can mean "none".
constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;
WIN_API DWORD TlsAlloc();
WIN_API BOOL TlsFree(DWORD index);
WIN_API void* TlsGetValue(DWORD index);
WIN_API BOOL TlsSetValue(DWORD index, void* value);

// Heaps. A destroyed heap releases every block still on it.
constexpr DWORD HEAP_NO_SERIALIZE = 0x1;
constexpr DWORD HEAP_ZERO_MEMORY = 0x8;
constexpr DWORD HEAP_REALLOC_IN_PLACE_ONLY = 0x10;
WIN_API HANDLE GetProcessHeap();
WIN_API HANDLE HeapCreate(DWORD options, SIZE_T initial, SIZE_T maximum);
WIN_API BOOL HeapDestroy(HANDLE heap);
WIN_API void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
WIN_API void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, SIZE_T bytes);
WIN_API BOOL HeapFree(HANDLE heap, DWORD flags, void* block);
// Size of a block of `heap`; (SIZE_T)-1 when the block is not one of its.
// Takes no lock.
WIN_API SIZE_T HeapSize(HANDLE heap, DWORD flags, const void* block);
// The heap's identity: a number no other heap, live or destroyed, ever had;
// 0 for a handle that is no live heap (a destroyed heap's handle included).
WIN_API uint64_t HeapIdentity(HANDLE heap);
// What a live block's header says, read without a lock: the heap it is on,
// that heap's identity, its size and the bytes it holds without moving (an
// in-place HeapReAlloc may grow it that far). FALSE when `block` is no heap
// block. The caller holds the block: nothing else frees or resizes it meanwhile.
struct HEAP_BLOCK_INFO {
  HANDLE heap;
  uint64_t identity;
  SIZE_T size;
  SIZE_T capacity;
};
inline BOOL HeapBlockInfo(const void* block, HEAP_BLOCK_INFO* info);
// Raised by every HeapDestroy before it releases anything. Whoever read it
// unchanged since it took a heap's identity knows that heap is still there,
// without asking again.
WIN_API const std::atomic<uint64_t>& HeapDestroyCount();

// The head of every heap object and the header in front of every block, as
// the heap keeps them; HeapBlockInfo reads them in place, so that a caller on
// a hot path makes no call for it.
constexpr uint64_t HEAP_BLOCK_MAGIC = 0x5A414E48454150ull;  // "ZANHEAP"
struct HEAP_OBJECT_HEAD {
  std::atomic<uint64_t> magic;     // HEAP_BLOCK_MAGIC while the heap lives
  std::atomic<uint64_t> identity;  // see HeapIdentity
};
struct alignas(16) HEAP_BLOCK_HEADER {
  uint64_t magic;  // HEAP_BLOCK_MAGIC while the block lives
  HEAP_OBJECT_HEAD* heap;
  HEAP_BLOCK_HEADER* prev;  // the heap's list, under its shard's mutex
  HEAP_BLOCK_HEADER* next;
  SIZE_T size;
  SIZE_T capacity;
  uint32_t shard;
};

inline BOOL HeapBlockInfo(const void* block, HEAP_BLOCK_INFO* info) {
  if (!block || !info) return FALSE;
  const HEAP_BLOCK_HEADER* b = static_cast<const HEAP_BLOCK_HEADER*>(block) - 1;
  if (b->magic != HEAP_BLOCK_MAGIC) return FALSE;
  info->heap = b->heap;
  info->identity = b->heap->identity.load(std::memory_order_relaxed);
  info->size = b->size;
  info->capacity = b->capacity;
  return TRUE;
}

// Time. All of it reads the process clock, which tests may replace.
WIN_API void Sleep(DWORD milliseconds);
WIN_API DWORD GetTickCount();
WIN_API uint64_t GetTickCount64();
WIN_API void GetLocalTime(SYSTEMTIME* out);
WIN_API void GetSystemTime(SYSTEMTIME* out);
// The performance counter counts microseconds: its frequency is always
// 1,000,000.
WIN_API BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
WIN_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// Threads.
WIN_API DWORD GetCurrentThreadId();
WIN_API DWORD GetCurrentProcessId();

// The calling thread's last error.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_NOT_LOCKED = 158;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_INVALID_MENU_HANDLE = 1401;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_TIMEOUT = 1460;
WIN_API DWORD GetLastError();
WIN_API void SetLastError(DWORD error);

// Keyboard: the key's state right now (bit 15: down; bit 0: pressed since the
// previous call, which this call clears). Keys change only through the input
// injection of <win/input.h>.
constexpr int VK_CANCEL = 0x03;
constexpr int VK_EXECUTE = 0x2B;
WIN_API SHORT GetAsyncKeyState(int virtual_key);

// Spin waits on threads other than the GUI thread keep their window messages
// flowing through this call: it dispatches the calling thread's pending sent,
// posted and input messages and timers (not paints: those belong to the
// thread's own message loop), then calls the installed pump hook. A WM_QUIT met
// on the way stays pending for the thread's own loop. It returns the number of
// messages handled, the hook's count included.
WIN_API int DispatchThreadMessages();

// --- host hooks (not Windows calls) ----------------------------------------

// The process clock. The real one follows the system; tests install one they
// fix or advance, so that no test waits for real time.
//
// How time moves under a replaced clock (manual() true):
// - Sleep returns at once after sleep_ms, which moves the clock on.
// - A wait with a time-out (WaitForSingleObject, WaitForMultipleObjects,
//   MsgWaitForMultipleObjects, GetMessage while a timer runs) never sleeps for
//   real. It blocks until its object is signalled or the clock passes its
//   deadline, and host/win moves the clock itself (advance()) when nothing else
//   can happen: when every thread it counts is blocked in one of its waits, the
//   clock jumps to the earliest deadline among them and that waiter times out.
//   A test that advances the clock by hand wakes the waiters whose deadlines
//   passed within a few milliseconds of real time.
// - The threads counted, each until it ends: those made by CreateThread (from
//   the moment CreateThread returns), those that called CreateThread, the one
//   that installed the manual clock (the test's own thread), and every thread
//   that has once blocked in a host/win wait. A thread that is counted and
//   runs, or blocks outside host/win (std::thread::join, a pipe), holds the
//   clock still. A thread host/win does not count cannot hold it: make threads
//   that will signal a waiter with CreateThread, so that a waiter never times
//   out while they are still on their way.
// Under the real clock every wait simply waits.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t tick_ms() = 0;                 // milliseconds since an origin
  virtual void sleep_ms(DWORD ms) = 0;
  virtual void local_time(SYSTEMTIME* out) = 0;
  virtual void system_time(SYSTEMTIME* out) = 0;  // UTC
  // Microseconds since the same origin (the performance counter).
  virtual uint64_t tick_us() { return tick_ms() * 1000; }
  // True for a clock that moves only when told to (every replaced clock,
  // unless it says otherwise).
  virtual bool manual() const { return true; }
  // Moves a manual clock on by `ms`, as host/win's waits do. The default
  // sleeps; testkit's FakeClock advances without counting a sleep.
  virtual void advance(uint64_t ms) {
    while (ms > 0) {
      DWORD step = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
      sleep_ms(step);
      ms -= step;
    }
  }
};
// Installs `clock` (null restores the real clock). The caller keeps it alive.
WIN_API void set_clock(Clock* clock);

// Installs the handler DispatchThreadMessages calls (null: none).
using MessagePump = int (*)();
WIN_API void set_message_pump(MessagePump pump);

}  // namespace win
