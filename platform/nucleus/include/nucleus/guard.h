// The guard around thread bodies, window procedures and risky calls: a
// hardware fault inside abandons the guarded routine. The fault object
// travels from the faulting frame to the guard, so every destructor between
// runs (trace pops, lock releases, use counts); then, outside the guard and
// in normal context, the crash handler reports it (exception_trap, through
// its late import) and the thread goes on after the guard.
#pragma once
#include <win/fault.h>
#include <zan/exports.h>

namespace nucleus {
// Hands a fault that a guard caught to exception_trap.
ZAN_API void report_fault(const win::Fault& fault);
}  // namespace nucleus

namespace zan {

// Runs `body` under the guard; false when a fault abandoned it and `trap`
// (called with the fault once the guard is left) reported it.
template <class Body, class Trap>
bool guarded(Body&& body, Trap&& trap) {
  win::Fault caught(0, nullptr, nullptr);
  {
    win::FaultCatcher catcher;
    try {
      body();
      return true;
    } catch (const win::Fault& fault) {
      caught = fault;
    }
  }
  trap(caught);
  return false;
}

template <class Body>
bool guarded(Body&& body) {
  return guarded(static_cast<Body&&>(body), nucleus::report_fault);
}

}  // namespace zan
