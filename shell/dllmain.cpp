// Library attach: fetch GBL once and register in module slot 90.
#include <zan/library.h>
#include "globals_exports.h"
#include "state.h"

namespace zantor {
namespace {
GBL* attached_gbl = nullptr;

__attribute__((constructor)) void attach() {
  if (attached_gbl) return;
  attached_gbl = globals::gbl_get();
  zan::register_module(attached_gbl, zan::MOD_ZANTOR, reinterpret_cast<const void*>(&attach));
}
}  // namespace

GBL* gbl() { return attached_gbl ? attached_gbl : globals::gbl_get(); }
}  // namespace zantor
