#include <testkit/fault.h>

#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

// AddressSanitizer keeps its own SIGSEGV handler unless told to let tests
// install theirs. The leak check must not follow __tls_get_addr: for a
// thread-local block of a library opened with dlopen that happens to start 16
// bytes into a page, this runtime reads the block's size and start from the
// bytes before it and scans wherever they point, and the check at exit crashes.
// The blocks stay reachable through the thread's vector of them anyway.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "allow_user_segv_handler=1:intercept_tls_get_addr=0";
}

namespace testkit {

NoAccessPage::NoAccessPage() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
  void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
  base_ = static_cast<uint8_t*>(p);
  mprotect(base_ + page_, page_, PROT_NONE);
}

NoAccessPage::~NoAccessPage() { munmap(base_, 2 * page_); }

}  // namespace testkit
