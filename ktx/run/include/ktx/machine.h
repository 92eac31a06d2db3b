// The KTX machine: a loaded program's data and code spaces, its stacks and
// tokens, and the instruction loop over them. Outside effects (messages,
// print lines, output and statement run-times, polls) go through Host.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>
#include <ktx/program.h>
#include <zan/exports.h>

namespace ktx {

struct Machine;

// What a foreign call's instruction names once resolved: the export and the
// base name of its library (for messages).
// What the host's part of a data access (opcode 82) came to.
enum class Access { convert, stored, leave, bad };

struct ForeignExport {
  const zan::ExportEntry* entry = nullptr;
  const char* library = "";
};

// Number and text helpers shared with the tests.
int32_t text_to_long(const char* s);
double text_to_double(const char* s);
// %.7g (FLOAT) or %.15g (DOUBLE) without trailing zeros, at most `max` characters.
void double_to_text(double v, bool is_float, char* out, uint32_t max);
// Division rounded half away from zero; 0 for a zero divisor; wraps at INT64_MIN / -1.
int64_t rounded_div(int64_t a, int64_t b);

// The loop's number and text conversions: the machine's own by default; the
// run-time points them at the string library and the kernel's s8 routines.
struct Numbers {
  int32_t (*to_long)(const char* s) = text_to_long;
  double (*to_double)(const char* s) = text_to_double;
  void (*from_double)(double v, bool is_float, char* out, uint32_t max) = double_to_text;
  int64_t (*div_rounded)(int64_t a, int64_t b) = rounded_div;
};

// What the loop asks of its surroundings. Every member may be null.
struct Host {
  void* ctx = nullptr;
  void (*message)(void* ctx, uint32_t flags, const char* text) = nullptr;
  // A print line (for outtrm and the debugger's transcript).
  void (*print)(void* ctx, const char* line) = nullptr;
  // An outside routine by name with two arguments ("pout_control", "xtcrt",
  // "pout_start", "rt_op37", ...). Statement routines may set the stop state.
  void (*outside)(void* ctx, Machine& m, const char* routine, int32_t a, int32_t b) = nullptr;
  // The poll every 1000 instructions (keys, exit state, cross-thread tests).
  void (*poll)(void* ctx, Machine& m) = nullptr;
  // Dates and times: the session date's day number, the minute of the day,
  // a date text's day number (0 for none) and a day as MMDDYYYY.
  uint16_t (*today)(void* ctx) = nullptr;
  uint16_t (*minute)(void* ctx) = nullptr;
  uint16_t (*to_day)(const char* text) = nullptr;
  char* (*day_text)(uint16_t day, char* out) = nullptr;
  // Foreign calls (opcode 79). `words` are the instruction's operand words
  // (+0 onwards); the host may rewrite +2 and +3. A null entry: no call (the
  // host has said why and set the stop state).
  ForeignExport (*resolve)(void* ctx, Machine& m, uint32_t* words) = nullptr;
  // Makes the call; null: the entry's invoker is called directly. The
  // machine's stop state afterwards is the routine's when it set one.
  bool (*invoke)(void* ctx, Machine& m, const zan::ExportEntry& e, const uint32_t* words,
                 const zan::ExportValue* args, int count, zan::ExportValue* result) = nullptr;
  // Bytes a returned pointer of type PMMD, PPWS or PGBL reaches (0: none).
  uint32_t (*extent)(void* ctx, int type, const void* p) = nullptr;
  // True while text results of return type 10 are copied as lists.
  bool (*list_results)(void* ctx) = nullptr;
  // Select handles and record slots (opcodes 36, 83, 96 to 101, 116), after
  // the decode; false for a reference outside the spaces.
  bool (*records)(void* ctx, Machine& m, uint8_t op) = nullptr;
  // Data access (opcode 82): reads the instruction's words and subfield
  // entries, pushes the destination (into `dest`) and sets the current data;
  // `code` is the conversion code, `list` the list form.
  Access (*data)(void* ctx, Machine& m, int code, bool list, uint32_t& dest) = nullptr;
  // A bare line end (print form 3); null: print ("\r\n").
  void (*line_end)(void* ctx) = nullptr;
  // LINE (opcode 102) at source line `line`, its word read: the debugger's
  // breakpoints, watches and wait. False ends the loop (stop state 2 unless
  // the host set one). Null: the line word is only skipped.
  bool (*line)(void* ctx, Machine& m, uint32_t line) = nullptr;
  // The debugger's single-step counter: a GOSUB adds 1 to a nonzero one, a
  // RETURN takes 1 from one above 1.
  uint16_t* single_step = nullptr;
};

// An object a token or an address slot stands for.
struct Extent {
  uint8_t* base = nullptr;
  uint32_t size = 0;
};

enum class LoadError { none, short_value, bad_data_end, bad_code_end, truncated };

struct Machine {
  static constexpr uint32_t kStack = 64, kGosub = 128, kPollEvery = 1000;
  static constexpr uint32_t kScratch = 512, kSlots = 256, kMaxTokens = 65536;

  // Spaces. The data space is followed by one zero byte that no write reaches.
  std::vector<uint8_t> data;
  uint32_t data_size = 0;
  std::vector<uint32_t> code;  // the code space as words (spare bytes rounded up)
  uint32_t data_end = 0, code_end = 0;

  // Interpreter state.
  uint32_t stack[kStack + 2] = {};
  uint32_t sp = kStack;
  uint32_t gosub[kGosub] = {};
  uint32_t gsp = kGosub;
  uint32_t pc = 0;
  int type = 0;
  uint8_t* x = nullptr;
  uint8_t* y = nullptr;
  uint32_t xroom = 0, yroom = 0;  // bytes from X and Y to the end of their object
  uint32_t xref = 0, yref = 0;
  uint32_t countdown = 2;  // first poll after 2 instructions
  uint32_t stop = 0;       // 0 running, 1 stopped, 2 ended, 3 break
  // The run ended on a run error that the run-time reported (fail(), an
  // illegal subscript, a call or record buffer refused), whether it stopped
  // or ended as at END. Cleared when a run or an entry begins.
  bool run_error = false;
  bool returned_to_zero = false;  // the last run() ended at a RETURN that popped position 0
  uint16_t error_trap = 0;
  uint16_t end_of_list = 0;
  uint32_t data_length = 0;
  uint16_t paging = 0;
  bool snippet = false;      // a debugger's snippet runs: print lines have no "\r\n" tail
  bool first_row = true;
  bool worker = false;       // GBL.run_worker: a bad subscript goes on with 1
  uint8_t* current_data = nullptr;
  uint32_t current_room = 0;          // bytes at current_data (a NUL follows them)
  std::vector<uint8_t> field_data;    // a field value read by a data access
  // Set by other threads: the run ends at the next poll with _DONE 0, or
  // keeping _DONE for kStopKeepingDone.
  static constexpr uint32_t kStopKeepingDone = 2;
  std::atomic<uint32_t> stop_request{0};
  // Instructions left before the run stops (tests and fuzzing); 0 = no limit.
  uint64_t budget = 0;

  // Tokens: 32-bit stand-ins for native pointers (0 is null).
  std::vector<Extent> tokens{Extent{}};
  std::unordered_map<uint8_t*, uint32_t> token_of;
  // Absolute-reference slots; slot 0 is the scratch cell.
  Extent slots[kSlots] = {};
  uint32_t next_slot = 1;
  alignas(8) uint8_t scratch[2][kScratch + 1] = {};

  Host host;
  Numbers numbers;

  // Builds the spaces from field 3 of a program record. `load_only` adds 500
  // spare bytes to the data space.
  LoadError load(const uint8_t* value, size_t length, bool load_only = false);
  // Runs from the program counter until END, a stop or an error.
  void run();

  uint32_t token_for(uint8_t* base, uint32_t size);
  // For the host's opcodes: the address of a reference and the room behind it
  // (null outside; an empty absolute slot gives scratch cell `which`), the
  // next code word, and the operand stack (false on overflow or underflow,
  // with the run stopped).
  uint8_t* address(uint32_t ref, uint32_t& room, int which = 0);
  bool next_word(uint32_t& w);
  bool push_ref(uint32_t ref);
  bool pop_ref(uint32_t& ref);
  void message(const char* text);
  // A run error: its message, and the run stopped.
  void fail(const char* text) {
    message(text);
    run_error = true;
    stop = 1;
  }
};

}  // namespace ktx
