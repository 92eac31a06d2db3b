/*
 * Forwards calls to routines found by library name and ordinal at run time, so the program can run
 * while some are missing. Each wrapper keeps one function-local import, built on its first call,
 * and asks it for a target. With a target the arguments go straight through; without one the call
 * is recorded with its arguments as text, and the wrapper returns nothing, false, 0 or null.
 */
#include "outside.h"

#include <string>
#include <ktx/program.h>
#include <nucleus/late.h>

namespace run::outside {
namespace {

// A late import of a routine without arguments and result.
#define PLAIN(lib, ordinal, fn)                                   \
  void fn() {                                                     \
    static late::Import<void()> imp(lib, ordinal, #fn);           \
    if (auto* f = imp.target()) return f();                       \
    imp.record({});                                               \
  }
// The same, telling whether the routine was there.
#define PRESENT(lib, ordinal, fn)                                 \
  bool fn() {                                                     \
    static late::Import<void()> imp(lib, ordinal, #fn);           \
    if (auto* f = imp.target()) { f(); return true; }             \
    imp.record({});                                               \
    return false;                                                 \
  }

// True means only that the routine was found and called. Its effect comes back through the run
// block, which on_outside fills before the call and reads again after it.
PRESENT("runstmt", 204, rt_op37)
PRESENT("runstmt", 205, rt_op47)
PRESENT("runstmt", 206, rt_op95)
PRESENT("runstmt", 207, rt_op105)
PRESENT("runstmt", 208, rt_op108)
PRESENT("runstmt", 209, rt_op109)
PRESENT("runstmt", 210, rt_op110)
PRESENT("runstmt", 211, rt_op111)
}  // namespace

// A missing PLAIN routine goes unnoticed by its caller. The false of rt_break makes on_poll take
// the key itself, and that of pout_op104 makes on_outside fail the run.
PLAIN("runstmt", 202, rt_init)
PRESENT("runstmt", 203, rt_break)
PLAIN("runout", 200, pout_init)
PLAIN("runout", 202, pout_end_run)
PRESENT("runout", 204, pout_op104)
PLAIN("debug", 202, dbg_close)
PLAIN("storehub", 202, storehub_init)
PLAIN("storehub", 203, storehub_end_run)
PLAIN("storehub", 204, storehub_call21)
PLAIN("reportgen", 200, rg_run)
PLAIN("record", 213, rec_init)
PLAIN("get", 201, look_init)
PLAIN("textfiles", 201, seq_init)
PLAIN("keyin", 23, inp_begin_poll)
PLAIN("changed", 200, chg_end_a)
PLAIN("changed", 201, chg_end_b)
PLAIN("printers", 27, ini_G_printers)
PLAIN("printers", 25, ptr_enter)
PLAIN("printers", 26, ptr_leave)
#undef PLAIN
#undef PRESENT

bool rt_op(int opcode) {
  // The routine "rt_op95" arrives as OP_STMT95 and ends at ordinal 206. A name that
  // statement_opcode does not know arrives as 0 and takes the default.
  switch (opcode) {
    case ktx::OP_STMT37: return rt_op37();
    case ktx::OP_STMT47: return rt_op47();
    case ktx::OP_STMT95: return rt_op95();
    case ktx::OP_STMT105: return rt_op105();
    case ktx::OP_STMT108: return rt_op108();
    case ktx::OP_STMT109: return rt_op109();
    case ktx::OP_STMT110: return rt_op110();
    case ktx::OP_STMT111: return rt_op111();
    // Nothing is recorded here, yet the caller sees the same false as for a missing routine.
    default: return false;
  }
}

void pout_start(int32_t a, int32_t b) {
  static late::Import<void(int32_t, int32_t)> imp("runout", 201, "pout_start");
  if (auto* f = imp.target()) return f(a, b);
  imp.record({std::to_string(a), std::to_string(b)});
}

// on_outside narrows the mode to 16 bits, so -1 arrives, and is recorded, as 65535.
void pout_control(uint16_t database, uint16_t mode) {
  static late::Import<void(uint16_t, uint16_t)> imp("runout", 203, "pout_control");
  if (auto* f = imp.target()) return f(database, mode);
  imp.record({std::to_string(database), std::to_string(mode)});
}

void pout_select(const char* printer) {
  static late::Import<void(const char*)> imp("runout", 205, "pout_select");
  if (auto* f = imp.target()) return f(printer);
  // A std::string must not be built from a null pointer, so null is recorded as the text "(null)".
  imp.record({printer ? printer : "(null)"});
}

void dbg_print(const char* line) {
  static late::Import<void(const char*)> imp("debug", 201, "dbg_print");
  if (auto* f = imp.target()) return f(line);
  imp.record({line ? line : "(null)"});
}

void dbg_line(uint32_t line) {
  static late::Import<void(uint32_t)> imp("debug", 203, "dbg_line");
  if (auto* f = imp.target()) return f(line);
  imp.record({std::to_string(line)});
}

void dbg_watch_hit(uint16_t index) {
  static late::Import<void(uint16_t)> imp("debug", 204, "dbg_watch_hit");
  if (auto* f = imp.target()) return f(index);
  imp.record({std::to_string(index)});
}

uint16_t inp_last_key() {
  static late::Import<uint16_t()> imp("keyin", 209, "inp_last_key");
  if (auto* f = imp.target()) return f();
  imp.record({});
  // 0 is neither 'C' nor 'c', so on_poll sees no cancel key while the routine is missing.
  return 0;
}

const char* string_time() {
  static late::Import<char*()> imp("ledgerkit", 33, "string_time");
  // The library's pointer is passed on without a copy, now read-only.
  if (auto* f = imp.target()) return f();
  imp.record({});
  return nullptr;
}

}  // namespace run::outside
