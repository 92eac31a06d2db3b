// The shared records: PWS (one per screen or working context), GBL (one per
// process), MMD (memory-module descriptor) and TRACE_REC (a thread's trace
// record). Fields keep the names and widths the system uses; texts keep their
// buffer sizes. Layouts are plain and standard, so every library reads the
// same fields.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <win/types.h>
#include <zan/modules.h>

struct PWS;
struct MMD;
struct GBLOCK;  // a module's private block; each module defines its own
struct RUN_BLOCK;  // the KTX run-time's loaded program (ktx/run_block.h)

// Screen-library records; each ends in a zero guard word that the kernel
// checks. The screen library's fields precede the guard.
struct PROMPT {
  uint32_t flags;  // the prompt's flag word
  uint32_t cookie;
};
struct BUTTON {
  uint32_t cookie;
};
struct BITMAP {
  uint32_t cookie;
};
struct FONT {
  uint32_t cookie;
};

// ---------------------------------------------------------------------------
// TRACE_REC: the trace stack of one thread.
constexpr int kTraceEntries = 202;  // 101 pairs of (trace id, caller's position)
constexpr uint16_t kTraceFinished = 0xFFFF;

struct TRACE_REC {
  uint16_t depth;     // entries pushed (even between calls); may exceed capacity
  uint16_t step;      // position of the running routine; 0xFFFF: thread finished
  uint16_t lib;       // library number of a library call in progress
  uint16_t entry;     // entry number of that call
  uint16_t capacity;  // entries the stack holds; 0 stands for kTraceEntries
  uint16_t shared;    // 1 on the kernel's fallback record, which stores nothing
  uint16_t* stack;    // the entries below; null on a zero-filled record
  uint16_t entries[kTraceEntries];
};

// Entries a record's stack holds, and where that stack lies. Another thread
// may dump a record while its own thread pushes and pops: depth, step and the
// stack entries are written and read through relaxed std::atomic_ref.
inline uint32_t trace_capacity(const TRACE_REC* r) { return r->capacity ? r->capacity : kTraceEntries; }
inline uint16_t* trace_stack(TRACE_REC* r) { return r->stack ? r->stack : r->entries; }
inline const uint16_t* trace_stack(const TRACE_REC* r) { return r->stack ? r->stack : r->entries; }

// ---------------------------------------------------------------------------
// MMD: memory-module descriptor. Pointers are native; the block layout is
//   0  MMD*  back pointer      8  u32 data size s     12  u32 flag word
//   16 data (s bytes)          16+s  MMD* trailing guard (the descriptor's address)
struct MMD {
  uint8_t* block;        // heap block; null while the descriptor is free
  uint32_t spare1;
  MMD* child;            // module chained to this one, freed with it
  MMD* next_free;        // free chain
  uint8_t* header;       // block header (same address as block)
  char* data;            // block + 16
  char* record_area;     // record buffers: kept by the record library
  char* cursor;          // second data pointer (record buffers: the record header)
  uint16_t flags;        // MMDF_* bits
  uint16_t database;     // database number of the record held
  uint32_t serial;       // GBL.mmd_serial at allocation
  PWS* owner;            // PWS that allocated the module
  uint16_t owner_tag;    // GBL.owner_pws when the owner override was on
  uint32_t spare2;
};

constexpr uint16_t MMDF_ENLARGING = 0x1;
constexpr uint16_t MMDF_HELD = 0x2;
constexpr uint16_t MMDF_FREE_HELD = 0x8;
constexpr uint16_t MMDF_SAVED_AREA = 0x40;
constexpr uint16_t MMDF_CLEARED_BY_FREE = 0x1000;

struct MMD_HEADER {
  MMD* owner;
  uint32_t size;   // data size s
  uint32_t flags;  // bit 0: the module holds a record lock
};
static_assert(sizeof(MMD_HEADER) == 16);
constexpr uint32_t MMDH_LOCKED = 0x1;

constexpr int kMmdPool = 10000;

// ---------------------------------------------------------------------------
// PWS: the per-screen context.
constexpr int kPwsGuards = 15;
constexpr int kGblocksLow = 41;

// The module block slots, in two groups with a zero guard between them.
struct GblockSlots {
  GBLOCK* low[kGblocksLow];
  uint64_t guard_mid;
  GBLOCK* high[zan::kGblockSlots - kGblocksLow];

  GBLOCK*& operator[](size_t slot) { return slot < kGblocksLow ? low[slot] : high[slot - kGblocksLow]; }
  GBLOCK* operator[](size_t slot) const { return slot < kGblocksLow ? low[slot] : high[slot - kGblocksLow]; }
};

// KEY_STATE: the keyboard library's state block of one screen (PWS.key_state).
// The shell's window procedure sets the members below it on key presses.
constexpr int kEditText = 2059;
struct KEY_STATE {
  uint8_t key_seen;      // cleared at every key press
  uint16_t fkey_down;    // 1 when any of F1 to F16 went down
  uint8_t f2_held, f3_held, f4_held;
  uint8_t f9_pressed;    // F9 arrived as code 319
  uint8_t esc_pressed;   // Esc arrived as a character
  uint8_t entry_mode;    // numeric entry mode of the keyboard library
  uint8_t entry_mode_ack;
  uint8_t entry_flag;    // the entry flag the shell reads
  uint8_t pending_set;   // pending_value holds a value of the numeric entry
  int64_t pending_value; // numeric entry: the value waiting for the next key
  uint32_t last_input_ms;
  uint32_t button_time;  // cleared at a left-button release
  int16_t idle_busy;     // -1 idle procedures off for this screen, 1 while one runs
  char edit_text[kEditText];  // text of the prompt being edited
};

constexpr int kKeyQueue = 24;   // entries of the type-ahead queue
constexpr int kKeyQueueUsed = 20;
constexpr int kListColumns = 20;
constexpr int kChoiceButtons = 10;  // buttons of query_with_buttons at most

struct PWS {
  char screen_name[80];  // first: a PWS pointer also points at the screen name
  uint64_t guard0;

  PWS* next;    // list of all PWS, head GBL.pws_list
  PWS* parent;  // the opener's PWS
  PWS* linked;  // moves, shows and hides with this one
  uint16_t kind;
  int16_t use_count;  // users besides the owner thread; under GBL.screen_lock
  uint16_t database;
  int16_t scale_x, scale_y;
  uint16_t working;  // made by scrn_new_pws
  PROMPT** prompts;
  BUTTON** buttons;
  BITMAP** bitmaps;
  uint64_t guard1;

  char arg_text[100];
  uint16_t tile_flag, tile_lib, tile_entry, tile_pending;
  uint16_t field, row;
  uint16_t command;
  uint16_t event;
  uint16_t edit_state;  // 2: the current prompt holds typed text being edited
  uint64_t guard2;

  char gkout[2049];
  uint64_t guard3;
  char gkout_old[2049];
  uint64_t guard4;

  uint16_t modal_depth;
  uint8_t page;
  uint8_t click_state;
  uint8_t layout_busy;
  win::HDC window_dc, draw_dc, mem_dc;
  int32_t excluded_area_on;
  int32_t excluded_area[4];
  int32_t invalid_rect[4];
  uint16_t mouse_field, mouse_row;
  uint32_t tick;
  uint16_t return_field, return_row;
  uint64_t relation;
  uint64_t guard5;

  GblockSlots gblocks;  // its middle guard is guard 6
  uint64_t guard7;

  MMD* run_tiles[2];
  uint16_t run_tile_uses[2];
  int16_t query_box[4];
  win::HWND hwnd;
  win::HANDLE run_event[2];
  uint32_t run_deadline;
  // The KTX run-time: the block in use, keep it after the run, run the next
  // on a worker, the worker context's second event, a further run word, and
  // the byte set while a program runs in this context.
  RUN_BLOCK* run_block;
  uint16_t run_keep;
  uint16_t run_new_thread;
  win::HANDLE run_event2;
  uint32_t run_word;
  uint8_t run_running;
  uint64_t guard8;

  uint16_t key_code, key_mods;
  uint16_t key_queue[kKeyQueue];
  uint16_t key_queue_mods[kKeyQueue];
  uint16_t key_count;
  uint32_t key_lock;     // spin word over the queue, its modifiers and count
  KEY_STATE* key_state;  // null: no key is queued
  int16_t key_repeat;    // F2/F3 key-downs since the last release
  PWS* key_redirect;     // one shot: the next key goes there
  uint16_t char_mode;
  uint16_t last_char;
  char hotkey_letters[28];
  uint16_t hotkey_char;
  uint16_t last_input;   // code of the last key or mouse event the window saw
  int16_t mouse_pos[2], press_pos[2], down_pos[2], up_pos[2];
  uint8_t right_down, mouse_moved, shift_mark, arrow_mark;
  uint8_t copy_request;  // Ctrl+C: the numeric entry copies its value
  MMD* entry_mod;        // the numeric entry's module, freed on a Ctrl release
  uint64_t guard9;

  int32_t win_rect[4];
  uint32_t win_style;
  int32_t design_size[2];
  int32_t client_size[2];
  win::HANDLE heap;
  // The window and its drawing surfaces.
  char title[60];
  int32_t rect[4];       // window rectangle in MDI-client coordinates
  int32_t base_size[2];
  uint32_t saved_style;
  int16_t shown, minimized, caret_height, resized;
  int16_t paint_state;   // -1 never painted by the shell, 0 painted, 1 re-layout handed on, 2 with its owner
  win::HDC own_dc, mem_dc2, work_dc;
  win::HBITMAP back_bitmap;  // mem_dc's back buffer
  win::HGDIOBJ prev_bitmap;  // what mem_dc held before it
  uint32_t trans_colour;
  int32_t update_area[4];  // the screen library's pending update (x, y, width, height)
  uint32_t layout_word, paint_word;  // the screen library's layout and paint words
  // Quitting and the idle procedure, kept by the screen library.
  int16_t quit_needed, quit_exempt;
  int16_t idle_wanted;
  void (*idle_proc)(PWS*);
  uint32_t idle_due;
  // Message boxes and questions.
  void* msgbox;  // MSGBOX_STATE of the box now up
  int32_t msgbox_rect[4];
  MMD* hot_spot;
  int16_t hot_spot_pos[2];  // where the clicked hot spot is, in design units
  uint16_t alt_char;        // character of the window's last Alt-key combination
  void (*button_proc)(PWS*);
  uint8_t question_default;
  uint16_t question_buttons[3];
  int16_t button_place[3];
  uint16_t buttons_remove;   // the button procedure only removes the question buttons
  uint32_t question_thread;  // id of the thread whose question is up, 0 when none
  uint8_t input_mode;        // the screen's key-loop mode
  int16_t answer_offset[2];
  // The screen library's own state of a running screen: its handlers,
  // prompts, buttons and queued display requests.
  void* screen_state;
  uint64_t guard10;

  // LIST_BLOCK: the pick-list request area.
  uint32_t list_flags;
  uint16_t list_columns;
  uint16_t list_state;
  char** list_titles;
  char** list_cells;
  uint16_t list_widths[kListColumns];
  uint32_t list_kinds[kListColumns];
  uint64_t list_record_id;
  uint64_t guard11;

  uint32_t msg_lock;
  uint32_t flags[15];
  MMD* screen_rec;
  MMD* data_record;  // the screen's data record: record 0 of field calls
  uint64_t guard12;

  uint16_t ret_field;
  char ret_number[100];
  char ret_name[100];
  uint16_t ret_flag;
  uint64_t guard13;

  uint32_t input_wait, input_thread;
  int16_t caret_pos[2];  // where the screen wants its caret
  uint8_t exercise_kind;  // the document kind the exerciser makes
  // The KTX compiler: the source line being compiled (or the text of an
  // in-memory compile), the screen window is open, the size mode.
  char* compile_line;
  uint16_t window_open;
  int16_t size_mode;
  const char* module_name;
  uint32_t web_flags;
  // Accounting support: the screen's currencies, the site's client code, the
  // supervisor mark and the random generator with its result area (the text
  // kind writes up to 255 characters and the NUL; kind 4 uses the first 8
  // bytes as a 64-bit slot).
  char base_currency[50];
  char doc_currency[50];
  char client_code[30];
  uint16_t supervisor_ok;
  uint32_t random_seed;
  uint16_t random_ready;
  alignas(8) char random_result[256];
  // Questions with buttons of their own: the middle button of Quit/Void/
  // Delete ('V' or 'U') and the ids of the buttons added; the caller's
  // buttons of query_with_buttons (keys, NUL-ended captions, default, the
  // answer, ids); the answer field's x and y, set by the message box.
  char void_kind;
  uint16_t qvd_buttons[3];
  uint16_t choice_count, choice_width;
  char* choice_default;
  char* choice_keys;
  char* choice_captions;
  char choice_answer[2];
  uint16_t choice_buttons[kChoiceButtons];
  int16_t answer_pos[2];
  // The clock prompt: tick of its last refresh and the text shown.
  uint32_t time_tick;
  char clock_text[10];
  // The printer library: the chosen printer's device and memory contexts,
  // its attribute bits as the print run-time sees them (0x10 is the
  // run-time's), margins (-1 in top or left: none), the copies the run-time
  // makes itself, lines per inch and pitch, and the run-time's two position
  // words.
  win::HDC printer_dc, printer_memdc;
  uint32_t print_flags;
  int16_t margin_top, margin_left, margin_right, margin_bottom;
  uint16_t copies;
  uint16_t lines_per_inch, pitch;
  uint32_t print_pos[2];
  uint16_t list_size;  // rows of the pick list window
  // A working context without a window (the exchange service's): its pick
  // lists keep their rows and answer nothing at their last call.
  uint16_t work_context;
  // The seed library serving another company's request on this context: the
  // request's kind and the look-up status bits it made (kept here, not in
  // GBL, so a user's look-up is never touched).
  uint32_t request_kind;
  uint64_t request_status;
  uint32_t repaint_thread;  // id of the repaint thread while it lays this screen out
  uint64_t guard14;

  uint32_t cookie;  // the PWS's own guard word; 0 while sound
};

// Offsets of the fifteen 8-byte guard fields, in check order.
constexpr size_t kPwsGuardOffset[kPwsGuards] = {
    offsetof(PWS, guard0),  offsetof(PWS, guard1),
    offsetof(PWS, guard2),  offsetof(PWS, guard3),
    offsetof(PWS, guard4),  offsetof(PWS, guard5),
    offsetof(PWS, gblocks) + offsetof(GblockSlots, guard_mid),
    offsetof(PWS, guard7),  offsetof(PWS, guard8),
    offsetof(PWS, guard9),  offsetof(PWS, guard10),
    offsetof(PWS, guard11), offsetof(PWS, guard12),
    offsetof(PWS, guard13), offsetof(PWS, guard14),
};

static_assert(offsetof(PWS, screen_name) == 0);
static_assert(offsetof(PWS, guard0) == 80, "the first guard follows the screen name");
static_assert(std::is_standard_layout_v<PWS>);

// The bits of PWS.flags, PWS.web_flags and the other flag words are in
// zan/flags.h (included at the end).

// Window commands (WM_COMMAND codes, lParam the PWS) that screen threads and
// libraries send to the GUI thread.
constexpr uint16_t APPCMD_CREATE_WINDOW = 200;
constexpr uint16_t APPCMD_MENU_TREE = 201;
constexpr uint16_t APPCMD_DESTROY_WINDOW = 202;
constexpr uint16_t APPCMD_RESTORE = 206;

// GBL.exit_state and GBL.run_state.
constexpr int16_t EXIT_NONE = 0;
constexpr int16_t EXIT_REQUESTED = 1;
constexpr int16_t EXIT_CLOSING = 2;
constexpr int16_t EXIT_CLOSED = 3;
constexpr int16_t EXIT_DONE = 999;
constexpr uint8_t APP_RUNNING = 1;
constexpr uint8_t APP_END_LOOP = 2;

// MSGBOX_STATE: the state of the message box now up (PWS.msgbox), the data
// of a memory module marked MMDF_MSGBOX. The error library makes it; the
// screen library takes the box away at its next drawing: it copies the saved
// area back (save_dc, width by height, to x, y) and calls release.
constexpr uint16_t MMDF_MSGBOX = 0x2000;
struct MSGBOX_STATE {
  int16_t line_height;
  int16_t line_count;
  int16_t input_dx, input_dy;
  int32_t x, y, width, height;  // window pixels once placed
  uint32_t flags;
  int32_t scroll_top;
  int32_t scroll_lines;
  int32_t scroll_fixed;
  int32_t scroll_begun;
  win::HDC text_dc, save_dc;
  win::HBITMAP save_bitmaps[2];  // [1], in save_dc, holds the area under the box
  win::HGDIOBJ old_bitmaps[2];
  char* text;
  char* answer;
  char* accepted;
  MMD* text_mod;
  MMD* answer_mod;
  MMD* accepted_mod;
  // Frees the contexts, the bitmaps, the copies and the state itself.
  void (*release)(MSGBOX_STATE*);
};

// ---------------------------------------------------------------------------
// GBL: the process-wide record.
constexpr int kDatabases = 25;  // database numbers 1 to 25
constexpr int kThreadSlots = 100;
constexpr int kDllCache = 1000;
constexpr int kPathText = 260;
constexpr int kRecLocks = 100;  // entries of GBL.rec_locks

// An entry of the table of locks this station holds (GBL.rec_locks).
struct REC_LOCK {
  uint64_t id;     // the lock key: a record's id, 2n + 100 for one-of-a-kind n, or a named key
  int16_t in_use;  // 1 while the entry names a held lock
};

// The application files of one database as GBL.files keeps them: each
// named file's number and the handles of its indexes. storehub_open fills
// them from the dictionary, storehub_close clears them (and frees the
// handles).
constexpr int kFileIndexes = 12;  // index handles kept per file
struct APP_FILE {
  uint16_t number;              // 0: the database has no such file
  MMD* idx_open[kFileIndexes];  // [i] index i + 1; 0: none (passed over)
};
struct APP_FILES {  // dictionary names in the comments
  APP_FILE file_gl;        // GL
  APP_FILE file_name;      // NAME
  APP_FILE file_rcv;       // RCV
  APP_FILE file_cd;        // CD
  APP_FILE file_cr;        // CR
  APP_FILE file_pj;        // PJ
  APP_FILE file_tj;        // TJ
  APP_FILE file_gj;        // GJ
  APP_FILE file_si;        // SI
  APP_FILE file_pi;        // PI
  APP_FILE file_so;        // SO
  APP_FILE file_po;        // PO
  APP_FILE file_item;      // INVENTORY
  APP_FILE file_lot;       // LOT
  APP_FILE file_location;  // LOCATION
  APP_FILE file_apmulticontract;  // APMULTICONTRACT
  APP_FILE file_salescontract;    // SALESCONTRACT
  APP_FILE file_land;             // LAND
  APP_FILE file_crop;             // CROP
};

struct GBL {
  // Memory modules.
  MMD* mmd_table;
  MMD* mmd_free;
  uint32_t mmd_taken;
  uint32_t mmd_in_use;
  uint32_t mmd_bytes;
  uint8_t mmd_low_warned;
  uint32_t mmd_serial;
  int16_t mmd_tracking;  // 0 off, 1 on, 2 stopping
  MMD* mmd_track_table;
  char mmd_track_tag[120];
  int16_t leak_test_state;
  uint32_t leak_test_base;
  uint32_t leak_list[10];
  win::HANDLE heap;
  uint16_t owner_pws;

  // Libraries and databases.
  uint16_t search_libs[3];
  MMD* dd_by_name[kDatabases + 1];
  MMD* dd_by_number[kDatabases + 1];
  uint16_t lib_handles[kDatabases + 1];
  int32_t database_handles[kDatabases + 1];  // OS file handle of each open database (-1 none)
  MMD* libnames;
  uint16_t last_lib_slot;
  uint8_t lib_kind[kDatabases + 1];
  char opened_name[kPathText];
  win::HMODULE dll_cache[kDllCache];
  uint16_t lib_file_date, lib_file_time;
  char version_text[9];
  uint16_t version_flags;

  // Session.
  char program_dir[kPathText];
  char data_dir[kPathText];
  char drive[kPathText];
  char help_path[kPathText];
  char database_name[kPathText];
  char user_id[40];
  char station_id[40];
  uint32_t options;
  uint32_t feature_flags;
  uint32_t sys_flags;
  uint32_t sys_flags2;
  int16_t exit_state;
  uint8_t run_state;

  win::HMODULE modules[zan::kModuleSlots];

  // Threads and trace records.
  uint32_t tls_trace;  // thread-local slot of the trace record; 0 = none
  uint32_t tls_extra[2];  // the shell's two further thread-local slots; 0 = none
  TRACE_REC* threads[kThreadSlots];
  int16_t trace_busy;
  int16_t trace_slot;  // 1-based slot of threads chosen for a dump; 0 = trace_dump
  TRACE_REC* trace_dump;
  int16_t trace_dumping;

  // Logs and probes.
  win::HANDLE error_log, session_log;
  int16_t log_busy;
  char log_station[6];
  int16_t probe_stopped;
  uint8_t probe_number;
  win::HANDLE probe_file, probe_control;
  int16_t hires_on;
  uint64_t hires_start[20];
  uint64_t hires_total[20];

  // KTX.
  uint32_t ktx_line;
  uint16_t run_worker;
  uint16_t box_shown;
  int16_t loop_break;
  uint16_t ktx_load_only;   // the next run only loads its program
  char* ktx_data_trace;     // set by the debugger: 400 bytes each data access is described in

  // Screens.
  uint32_t screen_lock;
  uint32_t test_pws_lock;
  PWS* pws_list;
  FONT** fonts;
  uint32_t colors[64];
  // Terminal output: text colour, back colour, font (0: the context's) and the
  // brush that clears; words wide enough for the two handles.
  uint64_t trm_colors[4];
  int16_t caret_on;  // the terminal's text caret is shown
  uint16_t msg_line_height;
  win::HDC popup_dc;
  uint32_t gui_thread2;
  // The file-dialog filter: its 16 entries take 571 bytes (500 would cut the
  // last two off).
  char file_dialog_filter[600];
  uint16_t session_date;
  // Per-user registry key (0 until first opened) and the outside programs:
  // viewer_paths 0 PDF reader, 1 word processor, 2 spreadsheet, 3 picture
  // viewer, 4 web browser; 5, 6, 7 the folders of PDF, word-processing and
  // spreadsheet file names; image_folder the folder of pictures.
  win::HKEY reg_key;
  char viewer_paths[8][200];
  char image_folder[200];
  uint64_t open_arg;
  uint64_t call_args[2];
  win::HWND frame_wnd, mdi_client, base_screen, base_screen2;
  // Vertical splitter, first and second horizontal splitters, middle, upper
  // and lower pane of the frame's left column.
  win::HWND panes[6];
  uint16_t pending_cmd;  // a window command left for the GUI thread's main loop
  PWS* pending_pws;      // its PWS
  int16_t session_state, session_state2;
  int16_t paint_block;
  int32_t design_size[2];
  uint16_t row_height, col_width;
  uint16_t msg_font;
  uint32_t msg_style[2];  // background and text colour of message boxes
  uint32_t pane_color;
  win::HDC dcs[3];

  // Locks this station holds, kept by the record library: up to 100 of them
  // listed, and how many there are in all (the final close reports them).
  REC_LOCK rec_locks[kRecLocks];
  int16_t lock_count;

  // The last time of day string_time made ("hh:mmam" and the NUL).
  char time_text[10];

  // The shell: start-up, the frame and its windows, carets and exit.
  uint64_t start_time;
  int16_t other_instance;
  uint32_t gui_thread;
  void* window_class;  // the screen window class description (WNDCLASSA)
  win::HINSTANCE main_instance;
  int16_t odbc_on;
  uint16_t odbc_env, odbc_conn;
  uint8_t startup_flag;
  uint16_t os_major, os_minor;
  char frame_class[10];
  win::HDC frame_dc, frame_mem_dc[2];
  int32_t frame_client_size[2];
  uint32_t screen_style;
  win::HBITMAP monitor_bitmap, popup_bitmap;
  win::RECT client_rect;
  int16_t caret_pending;
  PWS* caret_pws;
  int16_t caret_visible, caret_shown;
  uint32_t idle_lock;
  PWS* current_screen;
  PWS* previous_screen;
  PWS* docked_screen;
  PWS* dock_request;
  char next_title[60];
  uint8_t help_open;
  int16_t exit_blocked;
  int16_t restart;
  int16_t lib_state;
  uint16_t key_map[2][10];  // from-codes (a 0 ends them), then the to-codes
  uint16_t fixed_children;
  uint16_t menu_request;
  win::HCURSOR custom_cursor;
  int16_t close_kind;
  uint32_t idle_clock, idle_mark;
  int16_t idle_all;    // idle procedures wanted on every screen
  int16_t pipe_state;  // the exchange pipe: -1 connecting, 0 given up, 1 connected, else failed
  uint32_t pipe_seq;   // the exchange's last request number (atomic increments)
  win::HANDLE shutdown_event;
  // Events that threads wait on, set twice at shutdown (0: none).
  win::HANDLE thread_events[100];

  // Seed counts: 1 grams per thousand seeds, 2 seeds per kilogram, else seeds per pound.
  int16_t seed_count_mode;

  // The G/L account that is the profit centre of the whole run (0: none).
  uint64_t profit_center;

  // Accounting support: per database slot the file numbers of "ee" and
  // "MEMORIZE" (0: not looked up yet) and the MEMORIZE index by document,
  // all cleared by the record library when the slot closes or opens;
  // the memory-module warning given; the scale's port; the version shown in
  // the main window's title.
  uint16_t file_ee[kDatabases + 1];
  uint16_t file_memdoc[kDatabases + 1];
  MMD* memdoc_index[kDatabases + 1];
  uint32_t mmd_warned;  // exchanged atomically
  uint16_t scale_open;
  win::HANDLE scale_port;
  char version_label[40];
  // The printer library: the current printer (an entry of the list, 0 none),
  // the process-wide printer list (a work record without owner), the default
  // printer's profile id (0: the computer's default), the list's sorted mark,
  // the hand-shake with the printer-list worker, the profiles added, the two
  // screen fonts, and the text stored with a saved profile.
  uint16_t printer_no;
  MMD* printer_defs;
  uint32_t default_printer_id;
  int16_t printer_list_sorted;
  int16_t printer_list_request, printer_list_done;
  uint16_t printer_tally;
  char font_face1[32];
  uint16_t font_size1;
  char font_face2[32];
  uint16_t font_size2;
  char save_stamp[40];
  // Set by the printer-list worker after each answer (auto-reset), so that
  // the thread waiting for a rebuild wakes at once.
  win::HANDLE printer_list_answer;

  // Application files of each open database (APP_FILES above), by database
  // number. Seed counts (seed_count_mode above): the pounds per kilogram the
  // conversion uses (0: lbs_per_kg), and "POUNDS PER KILOGRAM" as read once
  // per process (0 until read).
  APP_FILES files[kDatabases + 1];
  double seed_count_factor;
  double lbs_per_kg;
  // The shell: id of the repaint thread; 1 when screens realise the palette.
  uint32_t repaint_thread;
  int16_t palette_mode;
  // The status bits of the last seed look-up (LOOKUP_* in zan/flags.h);
  // read and written through its accessors only.
  uint64_t lookup_flags;
  // 1 once the menu library has filled the menu tree and the screen list
  // (atomic: the script runner waits for it).
  int16_t menu_shown;
};

static_assert(std::is_standard_layout_v<GBL>);

// The flag bits of both records and the helpers over their flag words.
#include <zan/flags.h>
