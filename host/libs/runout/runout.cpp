// Stand-ins for the KTX output run-time: the set-up, start, control and
// printer choice calls are kept; the output statement refuses with a message
// and stops the run. The printer calls are in printer.cpp.
#include <string>
#include <ktx/run_block.h>
#include <runout/calls.h>
#include <zan/messages.h>
#include <zan/standin.h>
#include "error_exports.h"
#include "runout_exports.h"
#include "screen_exports.h"

namespace runout {

ZAN_CALL_LOG()

void note(std::string call) { log().add(std::move(call)); }

void pout_init() { log().add("pout_init"); }
void pout_end_run() { log().add("pout_end_run"); }

void pout_start(int32_t a, int32_t b) {
  log().add("pout_start " + std::to_string(a) + " " + std::to_string(b));
}

void pout_control(uint16_t database, uint16_t mode) {
  log().add("pout_control " + std::to_string(database) + " " + std::to_string(mode));
}

void pout_op104() {
  log().add("pout_op104");
  error::message(zan::MSG_KTX, "KTX statement not supported");
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  if (p && p->run_block) p->run_block->stop_state = 1;
}

}  // namespace runout
