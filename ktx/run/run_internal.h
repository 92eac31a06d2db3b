// Shared inside the run-time library.
#pragma once
#include <atomic>
#include <cstdint>
#include <ktx/machine.h>
#include <ktx/run_block.h>
#include <zan/records.h>

namespace run {

GBL* gbl();
// The calling thread's current context.
PWS* current();
// True when the block is asked to stop or the program is exiting.
bool stop_wanted(RUN_BLOCK* b, GBL* g);

// Element separator of texts and lists; the DEFAULTS record's number.
constexpr uint8_t kMark = 0xFF;
constexpr uint16_t kDefaults = 10;

// The debugger's tables: breakpoints (100 plain entries, then the temporary
// one at 101); a conditional entry: length + 2, offset, hit flag; a watch:
// length + 2, offset.
constexpr int kPlain = 100, kTemporary = 101;
constexpr uint16_t kConditionWords = 3, kWatchWords = 2;

// The run routine THREAD_RUN: one program run in context `p`.
void thread_run(PWS* p);
// The instruction loop over the context's current run block.
void loop(PWS* p, RUN_BLOCK* b);

// Foreign calls (foreign.cpp): the export an instruction names, and the call.
ktx::ForeignExport foreign_resolve(ktx::Machine& m, uint32_t* words);
bool foreign_invoke(PWS* p, RUN_BLOCK* b, ktx::Machine& m, const zan::ExportEntry& e,
                    const uint32_t* words, const zan::ExportValue* args, int count,
                    zan::ExportValue* result);
// F5_BUFFER_IS_RECORD: ELBUF results of foreign calls copied as lists.
bool buffer_is_record(PWS* p);

// Select handles and record slots (select.cpp): the opcodes, and the release
// of a block's handles, slots and walk record.
bool select_opcode(PWS* p, RUN_BLOCK* b, ktx::Machine& m, uint8_t op);
// A record slot's buffer freed (its held mark cleared first) and the slot emptied.
void free_record_slot(RUN_BLOCK* b, int s);
constexpr uint16_t kRecordHeld = 0x400;  // a record buffer the interpreter holds
void release_selects(RUN_BLOCK* b);

// Data access (data.cpp): the record part of opcode 82.
ktx::Access data_access(PWS* p, RUN_BLOCK* b, ktx::Machine& m, int code, bool list, uint32_t& dest);

// Runs compiled snippet code (word 0 unused) inside the block's program, as
// run_debug does with a module.
void run_snippet(PWS* p, RUN_BLOCK* b, const void* code, uint32_t size);
// LINE's debugger work at source line `line` (false ends the loop).
bool debug_line(PWS* p, RUN_BLOCK* b, ktx::Machine& m, uint32_t line);
// A bare line end of a print: the watch output's current text or the terminal.
void print_line_end(RUN_BLOCK* b);

// The debugger's breakpoint, condition and watch tables of a block freed.
void free_debug_tables(RUN_BLOCK* b);
// A snippet's print line into element RUN_BLOCK.watch_subfield of field 2 of
// the block's watch-output record (made when missing).
void watch_print(RUN_BLOCK* b, const char* line);

// RUN_BLOCK.stop_request value of set_runvars (1): end at the next poll
// keeping _DONE.
constexpr uint8_t kStopKeepingDone = 2;

// The flag-word helpers of zan/flags.h.
using zan::clear_flag;
using zan::flag_word;
using zan::set_flag;

// PWS.run_block, which other threads may look at while a worker runs.
inline void set_run_block(PWS* p, RUN_BLOCK* b) {
  std::atomic_ref<RUN_BLOCK*>(p->run_block).store(b, std::memory_order_release);
}

// Adds to a use count under GBL.screen_lock.
void add_under_lock(int16_t& word, int delta);
void add_under_lock(uint16_t& word, int delta);

}  // namespace run
