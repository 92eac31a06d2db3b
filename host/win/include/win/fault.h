// Hardware faults as structured exceptions: a SIGSEGV, SIGBUS, SIGFPE or
// SIGILL becomes a C++ exception (win::Fault) thrown out of the faulting
// instruction (everything is built with -fnon-call-exceptions), carrying the
// Windows exception code and the faulting instruction's address. Only the
// nearest guard catches it, so destructors between the two run.
//
// Rules:
// 1. The handler runs on an alternate signal stack: the loading thread gets
//    one when win.so loads, every CreateThread thread at its start (and gives
//    it back at its end); other threads fault on their own stack.
// 2. A fault throws only where someone catches: on a thread inside a
//    FaultCatcher scope, or anywhere while a ThrowAllFaults scope lives.
//    Elsewhere the handler that was installed before ours (the sanitizer's,
//    or the default) is put back and the instruction runs again, so the
//    process ends as it would have without us.
// 3. A fault on a thread's stack guard page (0xC00000FD) never throws: the
//    stack-overflow hook writes its report from the alternate stack and the
//    process ends with exit code kStackOverflowExit.
#pragma once
#include <cstdint>
#include <exception>
#include <win/types.h>

namespace win {

constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091;
constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;
constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FD;

constexpr int kStackOverflowExit = 253;

// The exception record and what an exception filter receives. The context
// is not kept: ContextRecord is null.
struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  void* ExceptionAddress;  // the faulting instruction
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[15];  // access violation: [0] 0 read / 1 write, [1] data address
};
struct EXCEPTION_POINTERS {
  EXCEPTION_RECORD* ExceptionRecord;
  void* ContextRecord;
};

// The fault object.
class WIN_API Fault : public std::exception {
 public:
  Fault(DWORD code, void* instruction, void* data);
  const char* what() const noexcept override;
  DWORD code() const { return record_.ExceptionCode; }
  void* address() const { return record_.ExceptionAddress; }
  // A filter's view of the fault; valid while the object lives.
  EXCEPTION_POINTERS* pointers() const {
    pointers_ = {&record_, nullptr};
    return &pointers_;
  }

 private:
  mutable EXCEPTION_RECORD record_;
  mutable EXCEPTION_POINTERS pointers_;
};

// A frame of this thread catches win::Fault while the scope lives.
class WIN_API FaultCatcher {
 public:
  FaultCatcher();
  ~FaultCatcher();
  FaultCatcher(const FaultCatcher&) = delete;
  FaultCatcher& operator=(const FaultCatcher&) = delete;
};

// While one lives, faults throw on every thread (tests that catch them
// themselves).
class WIN_API ThrowAllFaults {
 public:
  ThrowAllFaults();
  ~ThrowAllFaults();
  ThrowAllFaults(const ThrowAllFaults&) = delete;
  ThrowAllFaults& operator=(const ThrowAllFaults&) = delete;
};

// Gives the calling thread an alternate signal stack for the scope (none is
// made when it already has ours); what it had before comes back at the end.
class WIN_API FaultStack {
 public:
  FaultStack();
  ~FaultStack();
  FaultStack(const FaultStack&) = delete;
  FaultStack& operator=(const FaultStack&) = delete;

 private:
  void* mine_ = nullptr;
  void* old_sp_ = nullptr;
  size_t old_size_ = 0;
  int old_flags_ = 0;
};

// Called on the alternate stack for a stack overflow, before the process
// ends. Null: none (the process just ends).
using StackOverflowHook = void (*)(const Fault& fault);
WIN_API void set_stack_overflow_hook(StackOverflowHook hook);

}  // namespace win
