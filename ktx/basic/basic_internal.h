// Shared inside the compiler driver.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <ktx/compiler.h>
#include <zan/records.h>

namespace basic {

using ktx::COMPILE_OPTIONS;
using ktx::COMPILE_STATE;
using ktx::KTX_COMPILER;
using ktx::LABEL_ENTRY;
using ktx::LABEL_REF;
using ktx::VARDEF;

// Source text: the longest line, blanks (space and tab), capitals, trims.
constexpr size_t kLineMax = 4096;
inline bool blank(char c) { return c == ' ' || c == '\t'; }
std::string upper(std::string s);
std::string trim_left(const std::string& s);
std::string trim(const std::string& s);
// True when `s` begins with `word` (in capitals), case ignored.
bool starts_nocase(const std::string& s, const char* word);

GBL* gbl();
PWS* current_pws();
// The compiler block of `p`, made (and the version registered) when missing.
KTX_COMPILER* compiler_of(PWS* p);
// The block of the calling thread's current context, made when missing.
KTX_COMPILER* current();

// Test seams: what goes into the status pane, and keys for the waits.
struct TestHooks {
  void (*pane)(void* ctx, const char* text) = nullptr;
  uint16_t (*key)(void* ctx) = nullptr;
  // Questions and the file-name prompt: the answer into `answer`.
  void (*ask)(void* ctx, const char* text, char* answer, size_t size) = nullptr;
  // A compile thread began (its id), so that a test can wait for its end.
  void (*thread_began)(void* ctx, uint32_t id) = nullptr;
  void* ctx = nullptr;
};
TestHooks& test_hooks();

// `busy`, which the thread that started the compile watches.
inline void set_busy(KTX_COMPILER* k, uint16_t v) {
  std::atomic_ref<uint16_t>(k->busy).store(v, std::memory_order_release);
}
inline bool is_busy(KTX_COMPILER* k) { return std::atomic_ref<uint16_t>(k->busy).load(std::memory_order_acquire); }

// A text into the pane (and the log while a batch runs).
void say(KTX_COMPILER* k, const std::string& text);
// As say(), but the log (in a batch) receives `logged` instead.
void say(KTX_COMPILER* k, const std::string& text, const std::string& logged);
// An error: the text is shown and `busy` set.
void report(KTX_COMPILER* k, const std::string& text);
// The "Press Enter" wait of the pane.
void wait_key(KTX_COMPILER* k, bool allow_quit);

// Code: room for 200 more bytes, and one word at the next position.
void code_room(KTX_COMPILER* k);
void emit(KTX_COMPILER* k, uint32_t word);
inline uint32_t* code(KTX_COMPILER* k) { return reinterpret_cast<uint32_t*>(k->code_space->data); }
inline LABEL_ENTRY* labels(KTX_COMPILER* k) { return reinterpret_cast<LABEL_ENTRY*>(k->label_space->data); }
inline LABEL_REF* labelrefs(KTX_COMPILER* k) { return reinterpret_cast<LABEL_REF*>(k->labelref_space->data); }
inline uint8_t* vars(KTX_COMPILER* k) { return reinterpret_cast<uint8_t*>(k->var_space->data); }

// The code generator (codegen 1); false when there is none.
bool cg_compile(char* text, uint16_t flags);

// Spaces.
bool setup_spaces(KTX_COMPILER* k, bool in_memory);  // false: out of memory (freed)
void free_space(MMD*& m);
void define_system_variables(KTX_COMPILER* k);
int32_t place_variable(KTX_COMPILER* k, const char* name, int type, uint32_t size, uint32_t elements);
void reset_compile(KTX_COMPILER* k);  // fresh state and options

// Exports used inside.
uint16_t nxtone(const char* text, char c);
uint16_t gettrm(const char* text);
void cknode(uint16_t kind);
void close_all_open(KTX_COMPILER* k);
void vspaceerr(uint16_t kind);
uint16_t cmpil(uint16_t database, char* text, uint16_t mode);
uint16_t doldol(uint16_t database, const char* text);
void arita(uint8_t cls);
void cktype(uint16_t mode, uint16_t target);
uint16_t cktypa(uint16_t from, uint16_t to, int16_t* text_flag);
uint32_t maketype(uint16_t mode, uint16_t target);
int32_t tmpvar(uint16_t type, uint16_t length);
uint32_t fndvar(const char* name);
void mw_wait(uint16_t pane, uint16_t allow_quit);

// The source: preparing a file, and compiling its lines.
bool is_name_char(uint8_t c, bool word);
void prepare_source(KTX_COMPILER* k, PWS* p, int32_t file);
void store_text_source(KTX_COMPILER* k, PWS* p, const char* text);
// Compiles the lines of the source; false when the user quit.
bool compile_lines(KTX_COMPILER* k, PWS* p);
// Rewrites the block IF at the element `element` of the source.
void rewrite_block_if(KTX_COMPILER* k, PWS* p, uint16_t element);
// Texts of the source elements.
std::string element(KTX_COMPILER* k, uint16_t n);

// The id of the dictionary record of `name` (in capitals, 30 characters) and
// `kind` in database `db`; 0 when there is none.
uint64_t dictionary_id(uint16_t db, const std::string& name, uint16_t kind);

// Pass 2: after a compile, and for a delete request ("-" name).
void pass2(KTX_COMPILER* k, PWS* p, uint16_t database);
void delete_program(KTX_COMPILER* k, PWS* p, uint16_t database, const char* name);


}  // namespace basic
