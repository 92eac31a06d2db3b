#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <win/fault.h>
#include <zan/modules.h>
#include <zan/records.h>

namespace error {
extern GBL* gbl;  // fetched at attach

// Set while errmsg draws a box (the crash handler then asks no question).
extern std::atomic<uint32_t> box_in_progress;

// The message block: the error library's module block in PWS.gblocks, one
// per screen, zero-filled on PWS.heap by ini_G_error. Packed to 4 so that
// its guard word is the block's last (pointers are native 64-bit).
#pragma pack(push, 4)
struct MessagePane {
  uint16_t in_use;
  uint16_t button;  // id of the hot button the pane draws in
  uint16_t count;   // lines held
  uint16_t top;     // first line shown
  uint16_t rows;
  uint16_t spare;
  MMD* lines;  // field 1: one element per line
};
constexpr int kPanes = 6;
struct MESSAGE_BLOCK {
  uint16_t version_warned;
  uint16_t answer_width;  // of an answer field for errmsg
  uint16_t demo;          // set while demo_message draws
  int32_t box_width;      // of the last box, as errmsg records it
  MessagePane panes[kPanes];
  uint32_t demo_colors[10];
  uint32_t pending;       // the screen library's pending word
  MMD* kept;              // a module the screen library keeps here; hot spots renew it
  int32_t box_height;     // of the last box, as errmsg records it
  int32_t drag_total;     // vertical drag of a scrolling box, design units
  int32_t drag_y;         // the mouse's last y while dragging, pixels
  uint8_t renderer[4];
  uint32_t guard;
};
#pragma pack(pop)
static_assert(sizeof(MESSAGE_BLOCK) == 204);
static_assert(offsetof(MESSAGE_BLOCK, kept) % 8 == 0, "the pointer is aligned in a block from the heap");
ZAN_GBLOCK_GUARD_IS_LAST(MESSAGE_BLOCK, guard);

// The calling thread's PWS (null when it has none) and its message block,
// made by ini_G_error when missing (null without a PWS or heap).
PWS* current_pws();
MESSAGE_BLOCK* message_block(PWS* p);

// The flag-word helpers of zan/flags.h.
using zan::clear_bits;
using zan::load_word;
using zan::set_bits;
using zan::store_word;
using zan::test_bits;

// errmsg (error 1) reached by its ordinal, so that a stand-in library can
// answer the questions in tests; the renderer itself otherwise.
uint64_t ask_errmsg(uint32_t flags, const char* text, uint16_t row, uint16_t column, char* answer,
                    const char* accepted);

// The button procedure of yes-or-no questions (PWS.button_proc): removes the
// question buttons, and unless PWS.buttons_remove is set adds them again.
void question_buttons(PWS* p);

// The error-log writer: one record for `text` with the levels of `flags`.
void write_log(uint32_t flags, const std::string& text);
// The parts of a record, for the writer and its tests.
std::string window_name(PWS* p);
std::string windows_version();

// The logging half of `message` for a report that nobody may be asked to
// read first (a stack overflow, after which the process ends): the record,
// with the trace dump for MSG_TRACE, unless the context's messages are
// silenced; no box, and no nesting count (a box shown on another thread
// does not drop it: the log writer has its own lock).
void log_only(uint32_t flags, const char* text);

// The dump under the guard: a fault while dumping ends it quietly.
void guarded_trace(char* text);

// A fault the guard of this library caught, to exception_trap.
void trap(const win::Fault& fault);

// Turns every two-character escape "\r" or "\n" of `text` into a carriage
// return.
std::string with_escapes(const char* text, size_t max);
}  // namespace error
