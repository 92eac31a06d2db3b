// libFuzzer target: the input is field 3 of a program record. It is loaded
// with the loader's checks and run on this thread with an instruction budget.
// LINE, line ends and the single-step counter go to a small host; the
// run-time's own opcodes (calls, data access, selects) stay illegal here.
#include <cstddef>
#include <cstdint>
#include <ktx/machine.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ktx::Machine* m = new ktx::Machine;
  static uint16_t step = 0;
  if (m->load(data, size) != ktx::LoadError::none) return 0;
  m->budget = 20'000;
  m->worker = size & 1;
  m->snippet = size & 2;
  step = 0;
  m->host = ktx::Host{};
  m->host.single_step = &step;
  m->host.line_end = [](void*) {};
  // Some lines set the counter, every seventh ends the run.
  m->host.line = [](void*, ktx::Machine&, uint32_t line) {
    if (line % 5 == 0) step = uint16_t(line % 3);
    return line % 7 != 0;
  };
  m->run();
  return 0;
}
