// Library attach: fetch GBL once and register in module slot 30.
#include <zan/library.h>
#include "globals_exports.h"
#include <error/error.h>
#include "error_internal.h"

namespace error {
GBL* gbl = nullptr;

namespace {
__attribute__((constructor)) void attach() {
  if (gbl) return;
  gbl = globals::gbl_get();
  zan::register_module(gbl, zan::MOD_ERROR, reinterpret_cast<const void*>(&attach));
}
}  // namespace
}  // namespace error
