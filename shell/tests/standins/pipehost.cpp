// A stand-in pipe host for the pipe-server threads' tests: counts the calls
// of each server loop and notes their parameter.
#include <atomic>
#include <cstdint>
#include <zan/exports.h>

namespace standin {
namespace {
std::atomic<uint32_t> runs{0}, alt_runs{0};
std::atomic<uint64_t> last_param{~0ull};
}  // namespace

void psrv_run(void* param) {
  last_param = reinterpret_cast<uintptr_t>(param);
  ++runs;
}
void psrv_run_alt(void* param) {
  last_param = reinterpret_cast<uintptr_t>(param);
  ++alt_runs;
}
// Calls of psrv_run (0) or psrv_run_alt (1).
uint32_t psrv_runs(uint16_t which) { return which ? alt_runs.load() : runs.load(); }
uint64_t psrv_last_param() { return last_param.load(); }
// Forgets the calls so far, as at the start of a new process.
void psrv_reset() {
  runs = 0;
  alt_runs = 0;
  last_param = ~0ull;
}
}  // namespace standin

namespace {
const zan::ExportEntry entries[] = {
    zan::make_entry<void(void*)>(200, "psrv_run", &standin::psrv_run),
    zan::make_entry<void(void*)>(201, "psrv_run_alt", &standin::psrv_run_alt),
    zan::make_entry<uint32_t(uint16_t)>(210, "psrv_runs", &standin::psrv_runs),
    zan::make_entry<uint64_t()>(211, "psrv_last_param", &standin::psrv_last_param),
    zan::make_entry<void()>(212, "psrv_reset", &standin::psrv_reset),
};
}  // namespace

extern "C" ZAN_API const zan::ExportTable pipehost_exports = {"pipehost", 5, entries};
