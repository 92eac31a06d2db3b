// Load-time registration of a library: what DllMain does at home. Each library
// fetches GBL once and stores its load base in its slot of GBL.modules.
#pragma once
#include <dlfcn.h>
#include <zan/records.h>

namespace zan {
inline void register_module(GBL* g, int number, const void* anchor) {
  Dl_info info{};
  if (g && number >= 0 && number < kModuleSlots && dladdr(anchor, &info)) g->modules[number] = info.dli_fbase;
}
}  // namespace zan
