// Library attach: fetch GBL once, register in module slot 92 and hand the
// screen library its record calls.
#include <zan/library.h>
#include "globals_exports.h"
#include "screen_exports.h"
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include <screen/run.h>
#include "nucleus_exports.h"
#include "attached.h"

namespace nucleus {
GBL* attached_gbl = nullptr;

namespace {
void release_record(MMD* record) { fremod(record); }

__attribute__((constructor)) void attach() {
  if (attached_gbl) return;
  attached_gbl = globals::gbl_get();
  zan::register_module(attached_gbl, zan::MOD_NUCLEUS, reinterpret_cast<const void*>(&attach));
  // Running screens get their definition records through the record
  // libraries, which the screen library cannot reach.
  screen::RecordCalls calls;
  calls.make = &late::rec_new_buffer;
  calls.put = &late::fld_put;
  calls.release = &release_record;
  calls.get = &late::fld_get;
  screen::set_record_calls(calls);
}
}  // namespace

GBL* gbl() { return attached_gbl; }

PWS* current_pws() {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  return p;
}
}  // namespace nucleus
