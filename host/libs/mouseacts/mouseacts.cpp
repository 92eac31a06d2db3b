// A command from a menu queued for the current screen (GBL.current_screen)
// as if its key had been typed.
#include <atomic>
#include "globals_exports.h"
#include "keyin_exports.h"
#include "mouseacts_exports.h"

namespace mouseacts {

void mouse_command(uint16_t code) {
  GBL* g = globals::gbl_get();
  PWS* p = std::atomic_ref<PWS*>(g->current_screen).load();
  if (p && code) keyin::inp_push_key(p, code);
}

}  // namespace mouseacts
