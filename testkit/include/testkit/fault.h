// Faults taken as C++ exceptions by the system's own fault handler
// (<win/fault.h>): while a FaultsThrow lives, a hardware fault on any thread
// throws testkit::Fault (the fault object) out of the faulting instruction,
// so a test can show that a routine interrupted by a fault leaves no lock
// held.
#pragma once
#include <cstddef>
#include <cstdint>
#include <win/fault.h>

namespace testkit {

using Fault = win::Fault;

class FaultsThrow {
 public:
  FaultsThrow() = default;
  FaultsThrow(const FaultsThrow&) = delete;
  FaultsThrow& operator=(const FaultsThrow&) = delete;

 private:
  win::ThrowAllFaults all_;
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
