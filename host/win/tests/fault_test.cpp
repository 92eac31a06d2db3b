// Hardware faults as the fault object: the Windows code of each signal, the
// faulting instruction's address, catching only where a frame catches, and
// an alternate signal stack on every thread CreateThread makes.
#include <csignal>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <win/fault.h>
#include <win/sync.h>

namespace {

// The noipa attribute keeps the compiler from inlining or analysing the call, so the faulting read
// really sits inside load's own code, which the address check in the first test needs. The
// volatile pointer forces the read although the callers drop its result.
__attribute__((noipa)) int load(const volatile int* p) { return *p; }
// Division by zero is undefined in C++, so the sanitizer is switched off here and the division
// reaches the processor. With noipa the constant arguments 1 and 0 cannot be folded into the body.
__attribute__((noipa, no_sanitize_undefined)) int quotient(int a, int b) { return a / b; }
__attribute__((noipa)) void trap() { __builtin_trap(); }

// A page that faults on any access.
struct NoAccess {
  NoAccess() : page(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~NoAccess() { munmap(page, 4096); }
  void* page;
};

template <class F>
win::Fault caught(F f) {
  // Must be constructed before f runs, because the catch below can only see a fault that is turned
  // into a throw while this object lives.
  win::FaultCatcher catcher;
  try {
    f();
  } catch (const win::Fault& fault) {
    return fault;
  }
  // Code 0 stands for "f returned normally"; the last check of the first test relies on it.
  return win::Fault(0, nullptr, nullptr);
}

TEST(FaultTest, EachSignalGivesItsCodeAndTheFaultingAddress) {
  NoAccess no;
  const win::Fault segv = caught([&] { load(static_cast<volatile int*>(no.page)); });
  EXPECT_EQ(segv.code(), win::EXCEPTION_ACCESS_VIOLATION);
  // For an access violation, element 1 of ExceptionInformation holds the data address that was
  // touched, here the start of the protected page.
  EXPECT_EQ(segv.pointers()->ExceptionRecord->ExceptionInformation[1], reinterpret_cast<uintptr_t>(no.page));
  const uintptr_t at = reinterpret_cast<uintptr_t>(segv.address());
  const uintptr_t fn = reinterpret_cast<uintptr_t>(&load);
  // 512 is only an upper bound on the size of load's machine code.
  EXPECT_TRUE(at >= fn && at < fn + 512) << "the faulting instruction lies in the routine";

  EXPECT_EQ(caught([] { quotient(1, 0); }).code(), win::EXCEPTION_INT_DIVIDE_BY_ZERO);
  EXPECT_EQ(caught([] { trap(); }).code(), win::EXCEPTION_ILLEGAL_INSTRUCTION);
  EXPECT_EQ(caught([] {}).code(), 0u) << "nothing faulted";
}

TEST(FaultTest, FaultsThrowOnAnyThreadWhileAllAreToThrow) {
  // The new thread has no FaultCatcher of its own, so this object has to stay alive until the
  // join.
  win::ThrowAllFaults all;
  NoAccess no;
  win::DWORD code = 0;
  std::thread t([&] {
    try {
      load(static_cast<volatile int*>(no.page));
    } catch (const win::Fault& f) {
      code = f.code();
    }
  });
  t.join();
  EXPECT_EQ(code, win::EXCEPTION_ACCESS_VIOLATION);
}

win::DWORD alt_stack_size(void* out) {
  stack_t st{};
  // A null first argument changes nothing and reports the calling thread's stack, so this has to
  // run on the thread being examined.
  sigaltstack(nullptr, &st);
  *static_cast<size_t*>(out) = (st.ss_flags & SS_DISABLE) ? 0 : st.ss_size;
  return 0;
}

TEST(FaultTest, ThreadsOfCreateThreadGetAnAlternateStack) {
  size_t size = 0;
  win::HANDLE h = win::CreateThread(nullptr, 0, &alt_stack_size, &size, 0, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(win::WaitForSingleObject(h, win::INFINITE), win::WAIT_OBJECT_0);
  win::CloseHandle(h);
  EXPECT_GE(size, 256u * 1024);
  size_t main_size = 0;
  // A plain call, so it reports the main thread's stack.
  alt_stack_size(&main_size);
  EXPECT_GE(main_size, 256u * 1024) << "the loading thread's, given at load";
}

}  // namespace
