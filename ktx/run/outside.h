// The outside routines a run calls that live in libraries above the run-time
// or not built yet. Each is a late import: while its library or ordinal is
// missing the call is recorded (and the statement run-times refuse, see
// runcode.cpp). `resolved` tells whether a routine is there.
#pragma once
#include <cstdint>

namespace run::outside {

// runstmt
void rt_init();
bool rt_break();  // false when it is not there
bool rt_op(int opcode);  // 37, 47, 95, 105, 108 to 111; false when not there
// runout
void pout_init();
void pout_start(int32_t a, int32_t b);
void pout_end_run();
void pout_control(uint16_t database, uint16_t mode);
bool pout_op104();
void pout_select(const char* printer);
// debug
void dbg_print(const char* line);
void dbg_close();
void dbg_line(uint32_t line);
void dbg_watch_hit(uint16_t index);
// resets at the start of a run
void storehub_init();
void storehub_end_run();
void rec_init();
void look_init();
void seq_init();
void inp_begin_poll();
uint16_t inp_last_key();
// change tracking
void chg_end_a();
void chg_end_b();
// printers
void ini_G_printers();
void ptr_enter();
void ptr_leave();
// the report generator, run in place of a screen entry
void rg_run();
// storehub: after a stopped entry's wait
void storehub_call21();
// ledgerkit: the time of day, 12-hour clock text (null while missing)
const char* string_time();

}  // namespace run::outside
