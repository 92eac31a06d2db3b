// Library attach: fetch GBL once and register in module slot 0.
#include <zan/library.h>
#include <ledgerkit/ledgerkit.h>
#include "globals_exports.h"

namespace ledgerkit {
namespace {
GBL* attached_gbl = nullptr;

__attribute__((constructor)) void attach() {
  if (attached_gbl) return;
  attached_gbl = globals::gbl_get();
  zan::register_module(attached_gbl, zan::MOD_LEDGERKIT, reinterpret_cast<const void*>(&attach));
}
}  // namespace

GBL* gbl() { return attached_gbl; }
}  // namespace ledgerkit
