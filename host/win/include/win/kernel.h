// The kernel part of the Windows subset: thread-local slots, heaps, time,
// thread ids and key state, with Win32 names and documented semantics.
#pragma once
#include <cstdint>
#include <win/types.h>

#define WIN_API __attribute__((visibility("default")))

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
WIN_API SIZE_T HeapSize(HANDLE heap, DWORD flags, const void* block);

// Time. All of it reads the process clock, which tests may replace.
WIN_API void Sleep(DWORD milliseconds);
WIN_API DWORD GetTickCount();
WIN_API uint64_t GetTickCount64();
WIN_API void GetLocalTime(SYSTEMTIME* out);
WIN_API void GetSystemTime(SYSTEMTIME* out);

// Threads.
WIN_API DWORD GetCurrentThreadId();

// Keyboard. Until input exists every key reads "not pressed".
constexpr int VK_CANCEL = 0x03;
constexpr int VK_EXECUTE = 0x2B;
WIN_API SHORT GetAsyncKeyState(int virtual_key);

// Spin waits on threads other than the GUI thread keep their window messages
// flowing through this call. It returns the number of messages handled.
WIN_API int DispatchThreadMessages();

// --- host hooks (not Windows calls) ----------------------------------------

// The process clock. The real one follows the system; tests install one they
// fix or advance, so that no test waits for real time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t tick_ms() = 0;                 // milliseconds since an origin
  virtual void sleep_ms(DWORD ms) = 0;
  virtual void local_time(SYSTEMTIME* out) = 0;
  virtual void system_time(SYSTEMTIME* out) = 0;  // UTC
};
// Installs `clock` (null restores the real clock). The caller keeps it alive.
WIN_API void set_clock(Clock* clock);

// Installs the handler DispatchThreadMessages calls (null: none).
using MessagePump = int (*)();
WIN_API void set_message_pump(MessagePump pump);

}  // namespace win
