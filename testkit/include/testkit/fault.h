// Faults taken as C++ exceptions, as the system's fault handler will take
// them: while a FaultsThrow lives, a SIGSEGV or SIGBUS on any thread throws
// testkit::Fault out of the faulting instruction (the libraries are built
// with -fnon-call-exceptions), so a test can show that a routine interrupted
// by a fault leaves no lock held.
#pragma once
#include <cstddef>
#include <cstdint>
#include <signal.h>
#include <stdexcept>

namespace testkit {

struct Fault : std::runtime_error {
  Fault() : std::runtime_error("memory fault") {}
};

class FaultsThrow {
 public:
  FaultsThrow();
  ~FaultsThrow();
  FaultsThrow(const FaultsThrow&) = delete;
  FaultsThrow& operator=(const FaultsThrow&) = delete;

 private:
  struct sigaction old_segv_ {}, old_bus_ {};
};

// A page no access reaches, with an accessible page before it: at(n) is the
// address n bytes into the inaccessible page.
class NoAccessPage {
 public:
  NoAccessPage();
  ~NoAccessPage();
  NoAccessPage(const NoAccessPage&) = delete;
  NoAccessPage& operator=(const NoAccessPage&) = delete;
  uint8_t* at(size_t offset) const { return base_ + page_ + offset; }

 private:
  uint8_t* base_ = nullptr;
  size_t page_ = 0;
};

}  // namespace testkit
