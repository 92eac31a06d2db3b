// The crash handler's side of the guard: a caught fault and a stack overflow
// both reach exception_trap with the fault's exception record.
#include <nucleus/guard.h>
#include <nucleus/late.h>

namespace nucleus {

void report_fault(const win::Fault& fault) { late::exception_trap(fault.code(), fault.pointers()); }

namespace {
// Runs on the alternate signal stack; the process ends after it.
void report_overflow(const win::Fault& fault) { report_fault(fault); }

__attribute__((constructor)) void install_overflow_report() { win::set_stack_overflow_hook(&report_overflow); }
}  // namespace

}  // namespace nucleus
