// The fault handler (rules in <win/fault.h>). It is installed once, when
// win.so loads, for SIGSEGV, SIGBUS, SIGFPE and SIGILL, always on the
// alternate stack and without blocking the signal while it runs: it never
// returns to a throwing fault, and the next fault must reach it again.
#include <win/fault.h>

#include <atomic>
#include <csignal>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

namespace win {
namespace {

constexpr size_t kAltStackBytes = 256 * 1024;  // room for a stack-overflow report
constexpr uintptr_t kOverflowReach = 64 * 1024;  // below the stack: still its guard area

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previous[4];

std::atomic<int> throw_all{0};
uintptr_t page_size = 4096;  // read once at load, not in the handler
std::atomic<StackOverflowHook> overflow_hook{nullptr};

// Per thread; touched first outside the handler (FaultStack, FaultCatcher).
thread_local int catchers = 0;
thread_local uintptr_t stack_low = 0;  // lowest usable address of the thread's stack
thread_local void* own_alt = nullptr;  // the alternate stack FaultStack gave the thread

int slot_of(int sig) {
  for (int i = 0; i < 4; ++i)
    if (kSignals[i] == sig) return i;
  return 0;
}

DWORD code_of(int sig, const siginfo_t* si) {
  if (sig == SIGFPE) {
    switch (si->si_code) {
      case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
      case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
      case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
      case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
      case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
      case FPE_FLTINV: return EXCEPTION_FLT_INVALID_OPERATION;
      default: return EXCEPTION_INT_DIVIDE_BY_ZERO;
    }
  }
  if (sig == SIGILL) return si->si_code == ILL_PRVOPC ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
  return EXCEPTION_ACCESS_VIOLATION;
}

void* instruction_of(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

// A memory fault at the bottom of the thread's stack or just below it: the
// stack ran into its guard.
bool on_stack_guard(int sig, const siginfo_t* si) {
  if ((sig != SIGSEGV && sig != SIGBUS) || !stack_low) return false;
  const uintptr_t a = reinterpret_cast<uintptr_t>(si->si_addr);
  return a < stack_low + page_size && a + kOverflowReach >= stack_low;
}

void on_fault(int sig, siginfo_t* si, void* context) {
  void* ip = instruction_of(context);
  if (on_stack_guard(sig, si)) {
    Fault fault(EXCEPTION_STACK_OVERFLOW, ip, si->si_addr);
    if (StackOverflowHook hook = overflow_hook.load()) hook(fault);
    _exit(kStackOverflowExit);
  }
  if (catchers == 0 && throw_all.load(std::memory_order_relaxed) == 0) {
    // Nobody catches: the handler before ours takes the fault when the
    // instruction runs again.
    sigaction(sig, &previous[slot_of(sig)], nullptr);
    return;
  }
  throw Fault(code_of(sig, si), ip, si->si_addr);
}

void note_stack_bounds() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &base, &size) == 0) stack_low = reinterpret_cast<uintptr_t>(base);
  pthread_attr_destroy(&attr);
}

__attribute__((constructor)) void install() {
  page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction sa {};
  sa.sa_sigaction = &on_fault;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &sa, &previous[i]);
  // The loading thread's, for the life of the process (never destroyed).
  alignas(FaultStack) static unsigned char storage[sizeof(FaultStack)];
  new (storage) FaultStack;
}

}  // namespace

Fault::Fault(DWORD code, void* instruction, void* data) : record_{}, pointers_{} {
  record_.ExceptionCode = code;
  record_.ExceptionAddress = instruction;
  if (code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_STACK_OVERFLOW) {
    record_.NumberParameters = 2;
    record_.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(data);
  }
}

const char* Fault::what() const noexcept { return "hardware fault"; }

FaultCatcher::FaultCatcher() { ++catchers; }
FaultCatcher::~FaultCatcher() { --catchers; }

ThrowAllFaults::ThrowAllFaults() { throw_all.fetch_add(1); }
ThrowAllFaults::~ThrowAllFaults() { throw_all.fetch_sub(1); }

FaultStack::FaultStack() {
  (void)catchers;
  stack_t old{};
  sigaltstack(nullptr, &old);
  if (own_alt && old.ss_sp == own_alt) return;  // the thread has ours already
  const size_t page = page_size;
  void* p = mmap(nullptr, kAltStackBytes + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  mprotect(p, page, PROT_NONE);  // an overflow of the alternate stack faults too
  stack_t st{};
  st.ss_sp = static_cast<char*>(p) + page;
  st.ss_size = kAltStackBytes;
  if (sigaltstack(&st, nullptr) != 0) {
    munmap(p, kAltStackBytes + page);
    return;
  }
  mine_ = p;
  own_alt = st.ss_sp;
  old_sp_ = old.ss_sp;
  old_size_ = old.ss_size;
  old_flags_ = old.ss_flags;
  note_stack_bounds();
}

FaultStack::~FaultStack() {
  if (!mine_) return;
  stack_t st{};
  st.ss_sp = old_sp_;
  st.ss_size = old_size_;
  st.ss_flags = (old_flags_ & SS_DISABLE) ? SS_DISABLE : 0;
  sigaltstack(&st, nullptr);
  own_alt = nullptr;
  stack_low = 0;
  munmap(mine_, kAltStackBytes + page_size);
}

void set_stack_overflow_hook(StackOverflowHook hook) { overflow_hook.store(hook); }

}  // namespace win
