// Library attach: fetch GBL once and register in module slot 92.
#include <zan/library.h>
#include "globals_exports.h"
#include "screen_exports.h"
#include <nucleus/nucleus.h>
#include "attached.h"

namespace nucleus {
GBL* attached_gbl = nullptr;

namespace {
__attribute__((constructor)) void attach() {
  if (attached_gbl) return;
  attached_gbl = globals::gbl_get();
  zan::register_module(attached_gbl, zan::MOD_NUCLEUS, reinterpret_cast<const void*>(&attach));
}
}  // namespace

GBL* gbl() { return attached_gbl; }

PWS* current_pws() {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  return p;
}
}  // namespace nucleus
