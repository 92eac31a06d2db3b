// libFuzzer target: the input is field 3 of a program record. It is loaded
// with the loader's checks and run on this thread with an instruction budget.
#include <cstddef>
#include <cstdint>
#include <ktx/machine.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ktx::Machine* m = new ktx::Machine;
  if (m->load(data, size) != ktx::LoadError::none) return 0;
  m->budget = 20'000;
  m->worker = size & 1;
  m->run();
  return 0;
}
