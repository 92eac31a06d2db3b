// RUN_BLOCK: the state of one loaded KTX program, one memory module of a
// context's two run-block slots (PWS.run_tiles). The statement and output
// run-times and the debugger read and write it; the interpreter's own state
// (spaces, stacks, tokens) is the machine the block points at, and the loop
// copies program counter, operands, type, stacks and stop state into the
// block before it calls an outside run-time and back afterwards.
#pragma once
#include <cstdint>
#include <win/types.h>
#include <zan/records.h>

namespace ktx {
struct Machine;
}

constexpr int kRunSelects = 24;
constexpr int kRunRecordSlots = 72;
constexpr int kRunKeyBuffer = 256;

// A select handle's words beside the RUN_BLOCK arrays (open flag, reverse
// flag, direction, key length, keys, index handle and last id).
constexpr int kRunSegments = 20;
struct RUN_SELECT {
  uint32_t file_ref;   // data offset of the file-name text; 0 when closed
  uint32_t index_sel;  // 0xFFFFFFFF no index, 1 index 1, else the index name's data offset
  uint8_t slot;        // record slot of the handle's records
  uint8_t file;        // file number in the dictionary
  uint8_t match;       // match mode 0 to 7
  uint8_t key_type;    // value type of the wanted key
  uint8_t compare_length;
  uint8_t flags;       // 0x2 ids only, 0x4 walks several databases
  uint8_t segments;
  int16_t subfield_offset, database_offset;  // -1 when none
  uint16_t kinds[kRunSegments];
  uint8_t lengths[kRunSegments];
};

struct RUN_BLOCK {
  uint16_t change_tracking;
  uint16_t operand_type;
  uint16_t page_length, page_width, body_lines, bottom_margin;
  uint16_t snippet_mode;
  uint16_t error_trap;
  uint16_t report_dest;
  uint16_t page_line_reset;
  int16_t minus_one;  // -1 at load
  uint16_t cancel_button;
  uint16_t out_page_length, out_page_width, out_body_lines;
  uint16_t font_size;  // 12 at load
  uint16_t watch_subfield;
  uint16_t db_walk;
  uint16_t print_width;
  uint16_t single_step;
  uint16_t saved_database;
  uint16_t nesting_marker[16];
  uint16_t nesting;
  uint16_t output_open;
  uint16_t entry_mode;
  uint16_t break_reason;
  uint16_t end_waiter;  // a thread waits for the run to end (end_waiter_thread)
  uint16_t report_flags;
  int16_t statement_word;
  uint16_t entry_options;
  // Select handles.
  uint16_t sel_criteria[kRunSelects];
  uint16_t sel_key_lengths[kRunSelects];
  uint16_t sel_open[kRunSelects];
  uint16_t sel_reverse[kRunSelects];
  uint16_t sel_direction[kRunSelects];
  uint8_t sel_keys[kRunSelects][2][kRunKeyBuffer];
  uint16_t autorun;
  uint16_t active_runs;  // under GBL.screen_lock
  uint32_t debug_wait_line;  // the line LINE waits at until the debugger clears it
  uint16_t debug_command;    // the debugger's answer (2 to 7)
  char output_dest[64];
  char name[32];
  // Run flags, one byte each.
  uint8_t first_row_done, output_flag1, output_flag2, loading, resume, stop_at_line, debug_run,
      run_count;
  uint8_t stop_request;  // set by other threads
  int8_t stop_state;     // 0 running, 1 stopped, 2 ended, 3 break that continues
  uint8_t stop_ack;
  uint8_t* x;
  uint8_t* y;
  char temp_file[260];
  uint8_t* this_field;
  uint8_t* this_data;
  MMD* sel_index[kRunSelects];
  MMD* record_slots[kRunRecordSlots];
  // Spaces and work buffers.
  ktx::Machine* machine;  // the data and code spaces, stacks and tokens
  MMD* work[4];
  MMD* current_record;
  MMD* program_record;  // kept only for debug runs under the debugger
  MMD* list_buffer;
  MMD* breakpoints;
  MMD* watches;
  MMD* result_mmd;
  MMD* debug_record;
  uint16_t paging;
  uint16_t countdown;
  uint16_t end_of_list, last_data_length;
  uint16_t watch_count;
  char session_date[9];
  uint32_t code_base;
  uint32_t pc;
  uint8_t* current_data;
  int32_t page_number;
  uint32_t gosub[128];
  uint32_t stack[64];
  uint32_t gosub_index;  // 128 = empty
  uint32_t stack_index;  // 64 = empty
  uint64_t sel_last_id[kRunSelects];
  uint64_t current_id;
  win::HANDLE entry_handle;
  intptr_t file_handle;   // -1 none
  intptr_t extra_handle;  // -1 none
  win::HANDLE events[2];
  // Doc and page state of the output run-time.
  uint8_t doc_open, page_open;
  uint32_t output_busy;
  uint16_t output_mode;
  // Select handles (the words above are theirs too) and the database walk's
  // list of databases.
  RUN_SELECT selects[kRunSelects];
  MMD* walk_record;
  // The window-title stack of the running program: the current level (0 no
  // title), each level's text and the nine slots they point into; the
  // statement run-time's input-action pointer.
  uint8_t title_level;
  char* title_text[10];
  char title_slots[9][500];
  void* input_action;
  // 1 when the program was compiled for debugging (its entries are laid out
  // with a LINE each); kept for the block's life, unlike debug_run.
  uint8_t debug_code;
  MMD* conditions;    // the conditional-breakpoint table
  MMD* watch_output;  // field 2 element i: the printed value of watch i
  // Spin word over the breakpoint, condition and watch tables: the
  // debugger's exports change them while LINE reads them.
  uint32_t debug_lock;
  // The elements the list form of a data access takes next (0: not in use):
  // A for a relation list read into slot 0, B for the other list subfields.
  uint16_t list_a, list_b;
  // The id of the thread that waits for the run to end (set with
  // end_waiter): the end of the run does not wait when that is its own.
  uint32_t end_waiter_thread;
};
