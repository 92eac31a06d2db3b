// The KTX compiler's records: the per-context compiler block, its counters and
// options, variable definitions, labels and label references. The compiler
// driver and the statement code generator both read and write them; the
// fixed-size ones are stored byte for byte in the debug tail of a program.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <zan/records.h>

namespace ktx {

// Counters and positions of one compile.
#pragma pack(push, 2)
struct COMPILE_STATE {
  uint32_t statement;  // always 0: the pointer lives in KTX_COMPILER
  uint16_t line_scratch1;
  int16_t depth;
  int16_t open_last;
  int16_t line_scratch2;
  uint16_t if_pending;
  int32_t label_count;
  int32_t labelref_count;
  int32_t operator_top;
  int32_t vardef_last;
  int32_t var_used;
  int32_t operand_top;
  int32_t addr_count;
  int32_t line_count;
  int32_t source_line;
  int32_t last_line_word;
  // Temporary counters: types 1 to 8, short and long FLSTR, ELBUF, HANDLE,
  // pointer types 13 to 22.
  uint16_t temp_counts[22];
  uint16_t block_if_count;
  uint16_t page_given, page_length, body_length, page_width;
  uint16_t line_is_if;
  uint16_t cmpil_depth;
  int32_t pc;
  int32_t line_pc;
  int32_t last_temp;
  int32_t last_operator_pc;
  uint8_t spare[60];
};
#pragma pack(pop)
static_assert(sizeof(COMPILE_STATE) == 188);

// Indices into COMPILE_STATE.temp_counts.
constexpr int kTempFlstrShort = 8, kTempFlstrLong = 9, kTempElbuf = 10, kTempHandle = 11,
              kTempPointerFirst = 12;  // type 13 at 12 ... type 22 at 21

constexpr int kOpenEntries = 32;
constexpr int kOperators = 208;
constexpr int kOperands = 291;

struct COMPILE_OPTIONS {
  char operators[kOperators];
  char program_name[64];
  char header_label[34], footer_label[34], finish_label[34], screen_label[34];
  uint8_t open_kind[kOpenEntries];
  uint8_t open_level[kOpenEntries];
  char switches[10];
  uint16_t sw_C, sw_P, sw_D, sw_S, sw_L;
  uint16_t stmt_mode;
  uint16_t mode;
  uint16_t default_text_len;
  uint16_t folded;
  int32_t code_size;
  int32_t vardef_capacity, label_capacity;
  int32_t var_size;
  int32_t labelref_capacity;
  int32_t assign_target;
  int32_t operands[kOperands];
  uint32_t open_target[kOpenEntries];
};
static_assert(sizeof(COMPILE_OPTIONS) == 1816);
static_assert(offsetof(COMPILE_OPTIONS, code_size) == 500);

// One variable definition (entries from 1).
struct VARDEF {
  char name[66];
  uint8_t type;  // value type in the low 5 bits
  uint8_t temp_mark;
  uint32_t address;
  uint32_t size;
  uint32_t elements;
  uint8_t rest[528];  // the code generator's
};
static_assert(sizeof(VARDEF) == 608);
static_assert(offsetof(VARDEF, address) == 68);

struct LABEL_ENTRY {
  char name[36];
  int32_t position;  // word index; -1 undefined
};
static_assert(sizeof(LABEL_ENTRY) == 40);

struct LABEL_REF {
  uint32_t label;
  uint32_t word;
};
static_assert(sizeof(LABEL_REF) == 8);

// The compiler block of a context (PWS.gblocks slot GB_BASIC).
struct KTX_COMPILER {
  int32_t log_file;
  uint16_t system_area;
  uint16_t batch;
  uint16_t busy;
  uint16_t mode;
  uint16_t pane;
  uint16_t quit;
  uint16_t own_window;
  uint16_t running;
  uint32_t* code;
  char texts[3][128];
  char text4[64];
  int32_t append_start;
  int32_t vars_handed, code_handed;
  MMD* source;
  MMD* state_mem;
  MMD* options_mem;
  MMD* code_space;
  MMD* vardef_space;
  MMD* var_space;
  MMD* label_space;
  MMD* labelref_space;
  MMD* image;
  MMD* line_buffer;
  MMD* program;
  MMD* debug_source;
  COMPILE_STATE* state;
  COMPILE_OPTIONS* options;
  VARDEF* vardefs;
  char* statement;  // the statement being compiled
  uint16_t no_codegen;  // a statement found no code generator: nothing is stored
  int32_t append_vardefs;  // in-memory mode: the first variable definition of the text appended last
};

// Bytes of the data of a memory module.
inline uint32_t module_size(const MMD* m) {
  uint32_t s = 0;
  if (m && m->block) std::memcpy(&s, m->block + 8, 4);
  return s;
}

// Placing a new variable after the last definition: where it goes and what
// `var_used` becomes. `flstr_one` is the system-variable rule (one NUL after
// a FLSTR whatever its elements); otherwise one NUL per element.
struct Placement {
  uint32_t address;
  bool grow_vars;  // the variable space must grow first
};
inline Placement place_after(const COMPILE_STATE& s, const COMPILE_OPTIONS& o, const VARDEF* defs,
                             bool flstr_one = false) {
  uint32_t used = uint32_t(s.var_used);
  if (s.vardef_last > 0) {
    const VARDEF& last = defs[s.vardef_last];
    used += last.size;
    if ((last.type & 0x1F) == 9) used += flstr_one ? 1 : (last.elements ? last.elements : 1);
  }
  return {used, used > uint32_t(o.var_size)};
}

}  // namespace ktx
