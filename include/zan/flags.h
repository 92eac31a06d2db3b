// The bits of the flag words of PWS and GBL, each named once, and the one
// set of atomic helpers that read and change them.
//
// Names: F<n>_ for PWS.flags[n]; SYS_ for GBL.sys_flags, SYS2_ for
// GBL.sys_flags2, FEATURE_ for GBL.feature_flags, OPT_ for GBL.options,
// VERSION_ for GBL.version_flags, LOOKUP_ for GBL.lookup_flags (and
// PWS.request_status), ATTR_ and PRINT_ for PWS.print_flags, PWS_WEB_ for
// PWS.web_flags, PWS_KIND_ for PWS.kind. The pick list's words (list_flags,
// list_state) belong to the list window (screen/list.h).
//
// Rules the tables keep:
// 1. A bit has one name per meaning. Where the system gives one bit two
//    meanings, both names stand side by side with a comment.
// 2. A name that covers several bits (a combination, a mask, a number field)
//    says so; where its bits have names of their own it is made of them.
// 3. Flag words are plain integers. Every access from more than one thread
//    goes through the helpers at the end (over std::atomic_ref), so the
//    records stay copyable and free of data races.
//
// records.h includes this header at its end; this header needs the complete
// PWS for its flag-word helpers.
#pragma once
#include <atomic>
#include <cstdint>
#include <type_traits>
#include <zan/records.h>

// ---------------------------------------------------------------------------
// PWS.flags[0]
constexpr uint32_t F0_COMPILE_ENDED = 0x1;   // set by the KTX compiler as it ends
constexpr uint32_t F0_LEAVE = 0x10;          // leave the screen (also after a wrong developer password)
constexpr uint32_t F0_STAY = 0x20;           // stay in the current prompt (a program or handler set it)
constexpr uint32_t F0_LINE_SET = 0x40;       // a KTX program set the row of the prompt too
constexpr uint32_t F0_NEXT_ID_ONLY = 0x10000;  // one shot: the next KTX select reads record ids only
constexpr uint32_t F0_BOX_KEPT = 0x20000;    // errmsg handed its box state to the caller
constexpr uint32_t F0_TYPED = 0x80000;       // a digit was typed into a control of the printer definition
constexpr uint32_t F0_DEBUG_SAVED = 0x100000;  // the KTX debugger saved its state for this screen
constexpr uint32_t F0_FREEING_CHAIN = 0x10000000;  // a chained module is being freed (its lock stays with the chain)
constexpr uint32_t F0_QUIET_UPDATE = 0x20000000;   // programmatic update: handlers and messages stay quiet
constexpr uint32_t F0_NOT_CHANGED = 0x80000000;    // the record on screen changed and is not yet marked so

// PWS.flags[1]
constexpr uint32_t F1_CLEARED_BY_SUPPORT_END = 0x2;  // cleared when live support is quit
constexpr uint32_t F1_GO_ON = 0x10;          // a message box was left by a key that goes on (F1, a key in its pause)
constexpr uint32_t F1_NO_OFFER = 0x20;       // a seed look-up offers no new lot
constexpr uint32_t F1_FIND_DORMANT = 0x40;   // seed look-ups find dormant records
constexpr uint32_t F1_REDISPLAY = 0x8000;    // the screen is drawn: values put later are shown again
constexpr uint32_t F1_POPUP_UP = 0x10000;    // a hot spot's popup was shown
constexpr uint32_t F1_SIZING = 0x1000000;    // the window is being sized
constexpr uint32_t F1_NO_IDLE = 0x4000000;   // no idle procedure runs (set while errmsg runs)
constexpr uint32_t F1_REFUSE = 0x8000000;    // refuse or close the screen (also after a wrong developer password)
constexpr uint32_t F1_NO_BOX_NOTICE = 0x20000000;  // a message box gives the screen library no notice

// PWS.flags[2]
constexpr uint32_t F2_BOX_BUTTONS = 0x40;    // the message box up has buttons
constexpr uint32_t F2_BUSY = 0x800;          // a print selection, a title or a hot spot's popup is under way
constexpr uint32_t F2_CLEARED_FOR_WORKER = 0x1000 | 0x20000;  // the caller's states a worker context starts without
constexpr uint32_t F2_BOX_CALL = 0x2000;     // errmsg runs (cleared while a hot spot acts, kept over a layout)
constexpr uint32_t F2_CLOSE_REQUEST = 0x4000;  // the window's close box was used
constexpr uint32_t F2_NEW_LOGIN = 0x8000;    // the session logs in again
constexpr uint32_t F2_RESTART = F2_CLOSE_REQUEST | F2_NEW_LOGIN;  // a restart or a new login is under way
constexpr uint32_t F2_WINDOW_MADE = 0x40000;  // the screen's window was made and selected
constexpr uint32_t F2_BOX_STARTED = 0x80000;  // set by errmsg; cleared when a new box replaces one still up
constexpr uint32_t F2_CLEARED_BY_BOX = 0x400000;  // cleared as a message box starts and for a worker context
constexpr uint32_t F2_QUESTION = 0x800000;   // a yes-or-no question is up
constexpr uint32_t F2_BROUGHT_BACK = 0x8000000;  // the screen was brought back from the lower pane
constexpr uint32_t F2_ALT_F4 = 0x10000000;   // Alt+F4 was pressed, or an exit asked from a deep box
constexpr uint32_t F2_MOUSE_CLOSES_BOX = 0x40000000;  // mouse keys close a scrolling box; type-ahead stays

// PWS.flags[3]
constexpr uint32_t F3_CANCEL_SHOWN = 0x800;   // the KTX program's cancel button is shown
constexpr uint32_t F3_PROGRAM_RUNS = 0x4000;  // a KTX program runs in this context
constexpr uint32_t F3_REDISPLAY = 0x8000;     // the field shown next is shown again in full
constexpr uint32_t F3_OPENER_MARK = 0x10000;  // a mark of the opener, kept over a screen it opens
constexpr uint32_t F3_BOX_NOTICE = 0x80000;   // the screen library is being told of a message box
constexpr uint32_t F3_HOME_AS_CTRL = 0x200000;  // Home and End act as Ctrl+Home and Ctrl+End
constexpr uint32_t F3_SCROLL_CLICK = 0x800000;  // a release on a multi-line prompt scrolls it to the line
constexpr uint32_t F3_PROGRAMMATIC = 0x20000000;  // the screen shows what a program puts (cleared by a box)

// PWS.flags[4]
constexpr uint32_t F4_CLIPPED = 0x1;          // a clipping region is in force on the window context
constexpr uint32_t F4_SYSOP = 0x4;            // the user holds the module's system-operator right
constexpr uint32_t F4_IN_BOX = 0x80;          // errmsg runs on this screen
constexpr uint32_t F4_PAYROLL_CHECK = 0x40000;  // the payroll right is being asked for
constexpr uint32_t F4_BOX_STAYS = 0x80000;    // the box up stays without taking keys (it is drawn again)
constexpr uint32_t F4_OWN_SOUND = 0x100000;   // the box's text plays its own sound: no beep
constexpr uint32_t F4_SKIP_BOX = 0x4000000;   // one shot: the next errmsg shows nothing
constexpr uint32_t F4_NO_MESSAGES = 0x40000000;  // no messages on this screen

// PWS.flags[5]
constexpr uint32_t F5_WALK = 0x20;            // KTX selects walk the index list of the defaults
constexpr uint32_t F5_BUFFER_IS_RECORD = 0x100;  // ELBUF results of foreign calls are copied as lists
constexpr uint32_t F5_ADD_MODE = 0x2000;      // add mode
constexpr uint32_t F5_NO_HOT_SPOT = 0x20000;  // the answer line's text has no hot spot
constexpr uint32_t F5_HOTKEY = 0x400000;      // an Alt-key of the screen's hot-key letters was pressed
constexpr uint32_t F5_CLEARED_BY_CALL = 0x20000000;  // cleared as a KTX foreign call begins
constexpr uint32_t F5_KEEP_KEY = 0x80000000;  // one shot: a backward KTX read keeps the key matched

// PWS.flags[6]
constexpr uint32_t F6_RAW_OUTPUT = 0x1;       // terminal output is drawn as it comes (no scrolling, no wrap)
constexpr uint32_t F6_ENTRY_COMMAND = 0x4;    // a KTX entry came with the command F2 to F4 at a pick list's end
constexpr uint32_t F6_CLICK_CHANGED = 0x10;   // a move ended a click (PWS.click_state was set)
constexpr uint32_t F6_NO_TRACK = 0x80;        // one shot: do not track the next memory module
constexpr uint32_t F6_RELEASE_SKIP = 0x100;   // the next left release is not queued
constexpr uint32_t F6_BUSY = 0x2000;          // a question waits while the screen is busy
constexpr uint32_t F6_FOREIGN_CURRENCY = 0x400000;  // foreign-currency screen
constexpr uint32_t F6_NO_BEEP = 0x800000;     // message boxes do not beep
constexpr uint32_t F6_CLEARED_BY_ENTRY = 0x2000000;  // cleared for a hot spot's entry call
constexpr uint32_t F6_ENDED_SEVERE = 0x4000000;  // the program was ended by a severe message

// PWS.flags[7]
constexpr uint32_t F7_REPAINT_ON_DOCK = 0x2;  // the screen is laid out again when docked
constexpr uint32_t F7_CLEARED_BY_BOX = 0x8;   // cleared as a message box starts
constexpr uint32_t F7_BUSY = 0x100;           // the screen's thread is busy: the repaint thread waits
constexpr uint32_t F7_HELD_BY_MESSAGE = 0x80000;  // held clear while a message is in progress
constexpr uint32_t F7_WORKER = 0x200000;      // the context runs its KTX program on a worker thread
constexpr uint32_t F7_DRAW_IN_MEMORY = 0x400000;  // the screen draws into its memory context
constexpr uint32_t F7_POPUP = 0x2000000;      // a frameless pop-up
constexpr uint32_t F7_SIZABLE = 0x8000000;    // a pop-up that can be sized
// One bit, two meanings: the shell shows the arrow cursor over the screen;
// the KTX compiler clears it as its thread ends.
constexpr uint32_t F7_ARROW_CURSOR = 0x20000000;
constexpr uint32_t F7_COMPILING = 0x20000000;

// PWS.flags[8]
constexpr uint32_t F8_BESIDE_TREE = 0x2;      // painted as beside the menu tree, never docked
constexpr uint32_t F8_BITMAP_DIR = 0x40;      // the hot bitmap's directory was asked for
constexpr uint32_t F8_IN_IDLE = 0x80;         // an idle procedure runs (input waits 10 ms)
constexpr uint32_t F8_COPY_PAINT = 0x400;     // a paint beside the tree copies the back buffer
constexpr uint32_t F8_NO_INPUT = 0x800;       // keys and clicks are dropped
constexpr uint32_t F8_NO_PAINT = 0x1000;      // paints are left alone
constexpr uint32_t F8_TRANSLATE = 0x2000;     // key presses are translated into characters
constexpr uint32_t F8_NO_MESSAGES = 0x4000;   // no messages on this screen
constexpr uint32_t F8_PAINT_DUE = 0x40000;    // a paint is due; cleared with F8_REPAINTING when it is done
constexpr uint32_t F8_REPAINTING = 0x80000;   // the repaint thread lays the screen out
constexpr uint32_t F8_BLOCKING_INPUT = 0x400000;  // the screen waits for an answer (input or a question)
constexpr uint32_t F8_ABANDON_BOX = 0x800000;  // the box being drawn is abandoned
constexpr uint32_t F8_ADDING_LOT = 0x2000000;  // a seed look-up is adding a lot
constexpr uint32_t F8_LEFT_MOVE_PLAIN = 0x4000000;  // a move with the left button down is no drag
// One bit, two meanings: the crash description is asked for; a query is up.
constexpr uint32_t F8_CRASH_DESCRIPTION = 0x20000000;
constexpr uint32_t F8_QUERY = 0x20000000;
constexpr uint32_t F8_KEEP_SEARCH_KEYS = 0x40000000;  // keep the search keys
constexpr uint32_t F8_BOX_UP = 0x80000000;    // a message box or question is up

// PWS.flags[9]
constexpr uint32_t F9_EVENT_WANTED = 0x2;     // the screen wants an event after its next layout
constexpr uint32_t F9_EVENT_GIVEN = 0x4;      // that event was given
constexpr uint32_t F9_CALLER_THREAD = 0x80;   // the KTX program runs on the caller's thread
constexpr uint32_t F9_HEADER_WRITE = 0x100;   // one shot: a raw write may change the database header
constexpr uint32_t F9_RELAYOUT = 0x800;       // handed to the repaint thread, until it is done
constexpr uint32_t F9_DRAGGED = 0x1000;       // the pop-up was dragged (a mouse move clears it)
constexpr uint32_t F9_DOCKED = 0x2000;        // the screen is docked
constexpr uint32_t F9_LAYING_OUT = 0x10000;   // the repaint thread runs the layout
constexpr uint32_t F9_PICTURE_READY = 0x20000;  // the back buffer holds a picture to copy
constexpr uint32_t F9_NO_BOX_NOTICE = 0x40000;  // a message box gives the screen library no notice
constexpr uint32_t F9_PAINT_IN_MEMORY = 0x80000;  // beside the tree the screen draws into its memory context
constexpr uint32_t F9_BUTTON_COLUMN = 0x2000000;  // the caller's question buttons stand in a column
constexpr uint32_t F9_DOCK_LAYOUT = 0x8000000;  // laid out again after docking
constexpr uint32_t F9_REMOTE_SUPPORT = 0x20000000;  // the remote-support program was started from here

// PWS.flags[10]
// One bit, two meanings: no messages on this screen; the seed library serves
// another company's request on this context (which shows no messages).
constexpr uint32_t F10_NO_MESSAGES = 0x8;
constexpr uint32_t F10_SERVING = 0x8;
constexpr uint32_t F10_WORLDWIDE = 0x10;      // the next seed look-up searches worldwide
constexpr uint32_t F10_CLEARED_AT_POLL = 0x20;  // cleared at each poll of a KTX program
constexpr uint32_t F10_UNDOCKED = 0x40;       // the screen was undocked with the others
constexpr uint32_t F10_BOX_SHOWN = 0x100;     // the error library's box stands inside the screen
constexpr uint32_t F10_MESSAGE_ACTIVE = 0x400;  // a message is in progress
constexpr uint32_t F10_DOCKING = 0x1000;      // the screen is being docked
constexpr uint32_t F10_INI_OPEN = 0x8000;     // the status lists open their INI files
constexpr uint32_t F10_RESTORED = 0x40000;    // the window was restored or its picture copied
constexpr uint32_t F10_START_PENDING = 0x80000;  // a worker context has not yet taken over
constexpr uint32_t F10_UNLINKED = 0x100000;   // the linked screen is not painted with this one
constexpr uint32_t F10_GUARD_REPORT = 0x200000;  // a PWS guard report is in progress
constexpr uint32_t F10_IN_MEMORY = 0x10000000;  // the KTX compiler compiles in memory
constexpr uint32_t F10_SILENT = 0x20000000;   // silent screen: messages are logged, no box is shown

// PWS.flags[11]
constexpr uint32_t F11_NO_BOX = 0x1;          // errmsg shows nothing on this screen
constexpr uint32_t F11_REPEAT_PUSH = 0x8;     // a held F2 or F3 is pushed again (or a key goes on)
constexpr uint32_t F11_FOREIGN_CALL = 0x10;   // a KTX foreign call is in progress

// PWS.flags[12]
constexpr uint32_t F12_KEEP_EVENT = 0x4;      // a quit event during a question or query stays
constexpr uint32_t F12_RELEASE_INPUT = 0x8;   // the KTX program lets its input wait go for display requests
constexpr uint32_t F12_DRILL_DOWN = 0x10;     // a drill-down runs: the KTX program waits at its poll
constexpr uint32_t F12_QUIT = 0x200;          // the question has a third button, Quit
constexpr uint32_t F12_ALL = 0x400;           // the question has a third button, All

// ---------------------------------------------------------------------------
// PWS.kind: the window kind bits.
constexpr uint16_t PWS_KIND_IN_PARENT = 0x400;    // with PWS_KIND_OWN_WINDOW: see PWS_KIND_CHILD_WINDOW
constexpr uint16_t PWS_KIND_LINKED = 0x2000;      // linked to the screen that opened it
constexpr uint16_t PWS_KIND_OWN_WINDOW = 0x4000;  // a window of its own (a message box's)
// A child window whose KTX program runs in the parent's context.
constexpr uint16_t PWS_KIND_CHILD_WINDOW = PWS_KIND_OWN_WINDOW | PWS_KIND_IN_PARENT;

// PWS.web_flags.
constexpr uint32_t PWS_WEB_CONTEXT = 0x4;     // the context serves a web request: no message box

// PWS.print_flags: the chosen printer's attribute bits (also a profile's
// PRINTER_STATE.attributes, list element 7) and the print run-time's bit.
constexpr uint32_t PRINT_FIXED_PITCH = 0x10;  // the run-time's: the program prints in a fixed-pitch font
constexpr uint32_t ATTR_PITCH12 = 0x20;
constexpr uint32_t ATTR_PITCH15 = 0x40;
constexpr uint32_t ATTR_PITCH17 = 0x80;
constexpr uint32_t ATTR_DEFAULT = 0x100;
constexpr uint32_t ATTR_LPI8 = 0x200;
constexpr uint32_t ATTR_LPI10 = 0x400;
constexpr uint32_t ATTR_LANDSCAPE = 0x800;

// ---------------------------------------------------------------------------
// GBL.sys_flags
constexpr uint32_t SYS_PARTNER = 0x1;         // a partner of the shutdown hand-shake is there
constexpr uint32_t SYS_OWNER_OVERRIDE = 0x2;  // new memory modules take the owner tag GBL.owner_pws
constexpr uint32_t SYS_QUIET_DICTIONARY = 0x4;  // a dictionary look-up stays quiet
constexpr uint32_t SYS_HANDSHAKE = 0x10;      // the shutdown waits for its partner to clear this
constexpr uint32_t SYS_DOCKED_LATELY = 0x40;  // a screen was docked a moment ago
constexpr uint32_t SYS_IN_WINDOW_PROC = 0x100;  // a window procedure runs (message boxes get no caption)
constexpr uint32_t SYS_TRACE_RUNNING = 0x200;   // a thread trace or crash description is in progress
constexpr uint32_t SYS_DUMPED_FINISHED = 0x400;  // a trace record in the dump was marked finished
constexpr uint32_t SYS_REPORT_GENERATOR = 0x800;  // the report generator takes the KTX entries
constexpr uint32_t SYS_START_EXCHANGE = 0x1000;      // the frame starts the exchange thread
constexpr uint32_t SYS_START_PIPE_SERVER1 = 0x2000;  // the frame starts the first pipe server
constexpr uint32_t SYS_EXCHANGE_STOP = 0x4000;       // the exchange thread stops connecting
constexpr uint32_t SYS_STACK_OVERFLOWED = 0x8000;    // the trace stack of some thread overflowed
constexpr uint32_t SYS_NO_DOCK = 0x10000;     // screens are not docked (nor laid out beside the tree)
constexpr uint32_t SYS_SCREEN_TRACKER = 0x20000;   // the open-screens tracker is active
constexpr uint32_t SYS_KEEP_SESSION_LOG = 0x40000;  // the session log stays after exit
constexpr uint32_t SYS_START_PIPE_SERVER2 = 0x80000;  // the frame starts the second pipe server
constexpr uint32_t SYS_DEBUGGER = 0x100000;   // the KTX debugger is active
constexpr uint32_t SYS_DEBUG_ALWAYS = 0x200000;  // every KTX compile is a debug compile
constexpr uint32_t SYS_LOGGED_SERIOUS = 0x400000;  // a severe, important or trace message or a crash was logged

// GBL.sys_flags2
constexpr uint32_t SYS2_PAYROLL_VIEW = 0x400;    // the user may view payroll (asked once)
constexpr uint32_t SYS2_SEVERE_ENDED = 0x40000;  // a severe error ended the session
constexpr uint32_t SYS2_FAULT_AFTER = 0x80000;   // a fault came after that

// GBL.feature_flags
constexpr uint32_t FEATURE_CURRENCIES = 0x80;        // screens offer their currencies
constexpr uint32_t FEATURE_PRODUCT_LOGO = 0x40000;   // the product's own logo
// The developer (VAR) tools: two bits, set together; either one stands for
// both.
constexpr uint32_t FEATURE_DEVELOPER_TOOL1 = 0x2000000;
constexpr uint32_t FEATURE_DEVELOPER_TOOL2 = 0x4000000;
constexpr uint32_t FEATURE_DEVELOPER_TOOLS = FEATURE_DEVELOPER_TOOL1 | FEATURE_DEVELOPER_TOOL2;
constexpr uint32_t FEATURE_OUTSIDE_PERIOD = 0x10000000;  // filing outside the period is allowed

// GBL.options
constexpr uint32_t OPT_MESSAGE_DELAY = 0xF;   // the message delay in seconds (a number, not bits)
constexpr uint32_t OPT_NO_BEEP = 0x200;       // message boxes do not beep
constexpr uint32_t OPT_PERIOD_CHECK = 0x4000000;  // dates outside the current period are refused

// GBL.version_flags
constexpr uint16_t VERSION_GIVEN = 0x1;       // a module's version_info ran

// GBL.lookup_flags (and PWS.request_status for a request served on the
// context): the seed look-up settled exactly, opened the lot directory, was
// not accepted.
constexpr uint64_t LOOKUP_EXACT = 0x1000;
constexpr uint64_t LOOKUP_DIRECTORY = 0x2000;
constexpr uint64_t LOOKUP_REFUSED = 0x8000;
constexpr uint64_t LOOKUP_STATUS = 0xF000;  // the status nibble those bits stand in

// ---------------------------------------------------------------------------
// The helpers: every flag word shared between threads is read and changed
// through these. They take the word itself (any integer width); set_bits and
// clear_bits give back the word as it was.
namespace zan {

template <class T>
using BitsOf = std::type_identity_t<T>;

template <class T>
T load_word(const T& w, std::memory_order order = std::memory_order_seq_cst) {
  // The records are never const objects: only the view of them is.
  return std::atomic_ref<T>(const_cast<T&>(w)).load(order);
}
template <class T>
void store_word(T& w, BitsOf<T> value, std::memory_order order = std::memory_order_seq_cst) {
  std::atomic_ref<T>(w).store(value, order);
}
template <class T>
T set_bits(T& w, BitsOf<T> bits, std::memory_order order = std::memory_order_seq_cst) {
  return std::atomic_ref<T>(w).fetch_or(bits, order);
}
template <class T>
T clear_bits(T& w, BitsOf<T> bits, std::memory_order order = std::memory_order_seq_cst) {
  return std::atomic_ref<T>(w).fetch_and(static_cast<T>(~bits), order);
}
// True when any of `bits` is set.
template <class T>
bool test_bits(const T& w, BitsOf<T> bits, std::memory_order order = std::memory_order_seq_cst) {
  return (load_word(w, order) & bits) != 0;
}

// PWS.flags[k] by its number.
inline uint32_t flag_word(const PWS* p, int k) { return load_word(p->flags[k]); }
inline void set_flag(PWS* p, int k, uint32_t bits) { set_bits(p->flags[k], bits); }
inline void clear_flag(PWS* p, int k, uint32_t bits) { clear_bits(p->flags[k], bits); }
inline bool has_flag(const PWS* p, int k, uint32_t bits) { return test_bits(p->flags[k], bits); }

}  // namespace zan

// GBL.lookup_flags, read and written through these only.
inline uint64_t lookup_flags(GBL* g) { return zan::load_word(g->lookup_flags); }
inline void set_lookup_flags(GBL* g, uint64_t bits) { zan::set_bits(g->lookup_flags, bits); }
inline void clear_lookup_flags(GBL* g, uint64_t bits = ~uint64_t(0)) { zan::clear_bits(g->lookup_flags, bits); }
