// Stand-ins for the KTX statement run-time. The statements themselves are not
// carried: each refuses with a message and stops the run. The break takes the
// waiting key; Escape stops the run, other keys are dropped.
#include <ktx/run_block.h>
#include <runstmt/calls.h>
#include <zan/keys.h>
#include <zan/messages.h>
#include <zan/standin.h>
#include "error_exports.h"
#include "internal.h"
#include "keyin_exports.h"
#include "runstmt_exports.h"
#include "screen_exports.h"

namespace runstmt {

ZAN_CALL_LOG()

void log_call(std::string call) { log().add(std::move(call)); }

namespace {

RUN_BLOCK* current_block() {
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  return p ? p->run_block : nullptr;
}

void refuse(const char* name) {
  log().add(name);
  error::message(zan::MSG_KTX, "KTX statement not supported");
  if (RUN_BLOCK* b = current_block()) b->stop_state = 1;
}

}  // namespace

// A run starts: its context's accumulator and status line start afresh.
void rt_init() {
  log().add("rt_init");
  PWS* p = nullptr;
  screen::scrn_get_pws(&p);
  forget_run(p);
}

void rt_break() {
  log().add("rt_break");
  if (!keyin::inp_key_waiting()) return;
  if (keyin::inp_get_key() != zan::kEsc) return;
  if (RUN_BLOCK* b = current_block()) b->stop_state = 1;
}

void rt_op37() { refuse("rt_op37"); }
void rt_op47() { refuse("rt_op47"); }
void rt_op95() { refuse("rt_op95"); }
void rt_op105() { refuse("rt_op105"); }
void rt_op108() { refuse("rt_op108"); }
void rt_op109() { refuse("rt_op109"); }
void rt_op110() { refuse("rt_op110"); }
void rt_op111() { refuse("rt_op111"); }

}  // namespace runstmt
