// THREAD_COMPIL: the compile thread, its prompt, batch lists, switches, and
// the entries that start it.
#include <atomic>
#include <cctype>
#include <cstring>
#include <string>
#include <nucleus/guard.h>
#include <nucleus/late.h>
#include <nucleus/trace.h>
#include <win/kernel.h>
#include <win/sync.h>
#include <win/message.h>
#include <zan/messages.h>
#include <zan/thread_trace.h>
#include "basic_exports.h"
#include "basic_internal.h"
#include "error_exports.h"
#include "field_exports.h"
#include "keyin_exports.h"
#include "nucleus_exports.h"
#include "record_exports.h"
#include "screen_exports.h"
#include "textfiles_exports.h"

namespace basic {
namespace {

// Runs compiles on a thread of their own, from the file name to pass 2. start() creates the thread
// and waits for busy to drop; compile_main() selects the context and runs CompileThread::go()
// under a fault guard. go() loops: it prepares fresh state, takes a name from the argument, the
// prompt or a batch list, and hands it to one_name(), whose Next value picks another round or the
// end. With the in-memory flag set, it compiles one text from compile_line instead. The compiler
// block is shared with the starting thread through busy and running.
constexpr uint16_t kModeSetUp = 2, kModeReady = 3;

// A name without a point in its last part gets ".KTX".
std::string with_extension(const std::string& name) {
  // Only a point after the last separator counts: "src.v2/PROG" becomes "src.v2/PROG.KTX", while
  // "src/PROG.TXT" stays as it is.
  const size_t base_at = name.find_last_of("/\\:");
  if (name.find('.', base_at == std::string::npos ? 0 : base_at + 1) == std::string::npos) return name + ".KTX";
  return name;
}

class CompileThread {
 public:
  CompileThread(PWS* p, KTX_COMPILER* k) : p_(p), k_(k), g_(gbl()) {}
  void go();
  void end_all();
  void release();

 private:
  enum class Next { prompt, batch_line, end, end_quiet };
  bool in_memory() const { return p_->flags[10] & F10_IN_MEMORY; }
  Next fresh();
  Next one_name(std::string name);
  bool open_pane();
  bool ask(std::string& name);
  void free_all_spaces();

  PWS* p_;
  KTX_COMPILER* k_;
  GBL* g_;
  // Set when the name came with the call: the thread then ends after that file or list instead of
  // prompting again.
  bool one_file_ = false;
  int32_t list_ = -1;
};

bool CompileThread::open_pane() {
  // Modes from kModeSetUp up run without a pane. Otherwise a context with no window gets one
  // first, and own_window tells release() to destroy it again.
  if (k_->pane || k_->options->mode >= kModeSetUp) return true;
  if (!p_->window_open && !test_hooks().pane) {
    late::send_message(g_->base_screen2, p_, win::WM_COMMAND, APPCMD_CREATE_WINDOW,
                       int64_t(reinterpret_cast<intptr_t>(p_)));
    k_->own_window = 1;
    p_->size_mode = -1;
  }
  if (!test_hooks().pane) k_->pane = uint16_t(error::message_window_ini(0, 1, 1, 800, 32, "Compiler Status"));
  return true;
}

bool CompileThread::ask(std::string& name) {
  for (;;) {
    char answer[64] = {};
    char prompt[] = "Enter KTX filename or [Q]uit: ~                                   ";
    const TestHooks& h = test_hooks();
    if (h.ask) h.ask(h.ctx, prompt, answer, sizeof answer);
    else error::query(0x180B00, prompt, 120, 100, answer, nullptr);
    answer[63] = 0;
    name = answer;
    if (!trim(name).empty()) return true;
  }
}

void CompileThread::free_all_spaces() {
  for (MMD** m : {&k_->code_space, &k_->vardef_space, &k_->var_space, &k_->image, &k_->line_buffer, &k_->state_mem,
                  &k_->options_mem})
    free_space(*m);
  k_->code = nullptr;
  k_->vardefs = nullptr;
  // go() takes a state and code space that are still present for a compile to append to, so these
  // pointers must not outlive their memory.
  k_->state = nullptr;
  k_->options = nullptr;
}

// Step 22 items 1 to 3.
void CompileThread::end_all() {
  p_->flags[0] |= F0_COMPILE_ENDED;
  if (k_->pane) error::message_window_ini(k_->pane, 0, 0, 0, 0, nullptr);
  k_->pane = 0;
  if (p_->modal_depth) --p_->modal_depth;
  // Reads the options, so end_all() has to run before release(), which may free them.
  g_->open_arg = (k_->options && k_->options->sw_D && k_->quit) ? 1 : 0;
}

// Step 22 items 3 to 5 (the trace record goes with the thread).
void CompileThread::release() {
  if (k_->own_window) {
    k_->own_window = 0;
    late::send_message(p_->hwnd, p_, win::WM_COMMAND, APPCMD_DESTROY_WINDOW, int64_t(reinterpret_cast<intptr_t>(p_)));
    p_->window_open = 0;
    p_->hwnd = nullptr;
  }
  // An in-memory compile keeps its spaces, since the next text is appended to them.
  if (!in_memory()) free_all_spaces();
  zan::clear_bits(p_->flags[7], F7_COMPILING);
  if (p_->input_thread == win::GetCurrentThreadId()) p_->input_wait = 0;
}

// Steps 5 to 8 for a fresh compile.
CompileThread::Next CompileThread::fresh() {
  free_space(k_->state_mem);
  free_space(k_->options_mem);
  k_->state_mem = nucleus::getmod(int32_t(sizeof(COMPILE_STATE)));
  k_->options_mem = nucleus::getmod(int32_t(sizeof(COMPILE_OPTIONS)));
  if (!k_->state_mem || !k_->options_mem) return Next::end_quiet;
  k_->state = reinterpret_cast<COMPILE_STATE*>(k_->state_mem->data);
  k_->options = reinterpret_cast<COMPILE_OPTIONS*>(k_->options_mem->data);
  reset_compile(k_);
  // Has to follow reset_compile(), which gives the options fresh values.
  if (g_->sys_flags & SYS_DEBUG_ALWAYS) k_->options->sw_D = 1;
  return Next::prompt;
}

CompileThread::Next CompileThread::one_name(std::string name) {
  COMPILE_OPTIONS& o = *k_->options;
  name = trim(name);
  if (name == "Q") return Next::end;
  if (!name.empty() && name[0] == '-') {
    delete_program(k_, p_, p_->database, trim(name.substr(1)).c_str());
    return one_file_ ? Next::end : Next::prompt;
  }
  // Switches follow the last "/" (a name may hold directories): up to nine
  // letters, when the whole name is not a file.
  const size_t slash = name.rfind('/');
  std::string rest = slash == std::string::npos ? "" : trim(name.substr(slash + 1));
  // "PROG/DL" gives the candidate "DL". If "PROG/DL.KTX" opens as a file, the text is a path and
  // there are no switches; otherwise the name is "PROG" with switches D and L.
  bool switches = !rest.empty() && rest.size() <= 9;
  for (char c : rest) switches = switches && (std::isalpha(uint8_t(c)) || blank(c));
  if (switches) {
    const int32_t whole = textfiles::seq_open(with_extension(name).c_str());
    if (whole > 0) {
      textfiles::seq_close(whole);
      switches = false;
    }
  }
  std::string unknown;  // letters that are no switch (lower case too), reported once compiling
  if (switches) {
    const std::string sw = trim(name.substr(slash + 1, 9));
    name = trim(name.substr(0, slash));
    std::memset(o.switches, 0, sizeof o.switches);
    std::memcpy(o.switches, sw.data(), sw.size());
    for (size_t i = 0; i < sw.size(); ++i) {
      // A switch holds its position counted from 1, so that 0 means not given: "DL" sets sw_D to 1
      // and sw_L to 2.
      const uint16_t at = uint16_t(i + 1);
      switch (sw[i]) {
        case 'C': o.sw_C = at; break;
        case 'P': o.sw_P = at; break;
        case 'D': o.sw_D = at; break;
        case 'S': o.sw_S = at; break;
        case 'L': o.sw_L = at; break;
        default:
          if (!blank(sw[i])) unknown += sw[i];
          break;
      }
    }
  }
  // The file: as named (".KTX" added without a point), else in the program directory.
  const std::string file = with_extension(name);
  int32_t f = textfiles::seq_open(file.c_str());
  if (f <= 0) {
    // The length is bounded by the array, as the directory may fill it without a closing zero.
    std::string dir(g_->program_dir, strnlen(g_->program_dir, sizeof g_->program_dir));
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (!dir.empty()) f = textfiles::seq_open((dir + file).c_str());
  }
  if (f <= 0) {
    say(k_, "\r\n" + file + "\r\n{File not found}");
    wait_key(k_, false);
    // A wrong name that came with the call leads to the prompt instead of ending the thread; a
    // batch goes on with its next line.
    one_file_ = false;
    return k_->batch ? Next::batch_line : Next::prompt;
  }
  std::memset(o.program_name, 0, sizeof o.program_name);
  std::string kept = trim(name.substr(0, 63));
  if (kept.find(".R$G") != std::string::npos || kept.find(".r$g") != std::string::npos) o.mode = 1;
  // The program name is the last path part up to its first point: "SRC/INV.NEW.KTX" gives "INV". A
  // colon counts as separator only when there is no slash or backslash.
  size_t cut = kept.find_last_of("/\\");
  if (cut == std::string::npos) cut = kept.find_last_of(':');
  std::string program = cut == std::string::npos ? kept : kept.substr(cut + 1);
  const size_t dot = program.find('.');
  if (dot != std::string::npos) program.resize(dot);
  std::memcpy(o.program_name, program.data(), std::min<size_t>(program.size(), 63));
  // Only a plain compile asks before adding a new program; with the D switch or a nonzero mode it
  // goes ahead. Declining closes the source and drops waiting keys, so that none of them answers
  // the next prompt.
  if (!o.sw_D && o.mode == 0) {
    std::string up = program;
    for (char& c : up) c = char(std::toupper(uint8_t(c)));
    if (!dictionary_id(p_->database, up, 32)) {
      std::string q = program + "\rProgram has not been compiled into this\rlibrary before. Add it now";
      const TestHooks& h = test_hooks();
      char yes[4] = {};
      if (h.ask) h.ask(h.ctx, q.c_str(), yes, sizeof yes);
      if (h.ask ? yes[0] != 'Y' : error::noyes(0x100400, q.data(), 12, 17) != 1) {
        textfiles::seq_close(f);
        keyin::inp_flush();
        return Next::prompt;
      }
    }
  }
  say(k_, "\r\nCompiling " + program + "\r\n");
  for (char c : unknown) say(k_, std::string("\r\n{Unknown switch:} ") + c);
  k_->state->line_count = 0;
  if (o.sw_D) {
    free_space(k_->debug_source);
    k_->debug_source = record::rec_new_buffer();
  }
  prepare_source(k_, p_, f);
  textfiles::seq_close(f);
  if (!setup_spaces(k_, false)) return Next::end_quiet;
  if (!compile_lines(k_, p_)) {
    // The user's quit ends this file only, without pass 2. Left set, it would carry over into the
    // next compile.
    k_->quit = 0;
    return k_->batch ? Next::batch_line : Next::prompt;
  }
  pass2(k_, p_, p_->database);
  if (k_->quit) k_->quit = 0;
  if (k_->batch) return Next::batch_line;
  return one_file_ ? Next::end : Next::prompt;
}

void CompileThread::go() {
  zan::store_word(k_->running, 1);
  k_->pane = 0;
  k_->quit = 0;
  k_->batch = 0;
  // Room for the longest line, kLineMax (4096), and four bytes more. The buffer is kept when the
  // block already has one.
  if (!k_->line_buffer) k_->line_buffer = nucleus::getmod(4100);
  // Lets start() return; from here on the starting thread runs alongside the compile.
  set_busy(k_, 0);
  Next next = Next::prompt;
  for (;;) {
    // Step 4: a text appended to the compile in hand.
    if (in_memory() && k_->state && k_->code_space) {
      // Marks where the new text's code and variables begin: with pc at 120, its first word is
      // 121. fresh() is not called here, as it would throw away the state being appended to.
      k_->append_start = k_->state->pc + 1;
      k_->append_vardefs = k_->state->vardef_last + 1;
      k_->state->line_count = 0;
      store_text_source(k_, p_, p_->compile_line);
      if (g_->sys_flags & SYS_DEBUG_ALWAYS) k_->options->sw_D = 1;
      if (compile_lines(k_, p_)) pass2(k_, p_, p_->database);
      k_->quit = 0;
      release();
      return;
    }
    // In a batch the fresh state is made further down, once the list has yielded a name.
    if (!k_->batch || next != Next::batch_line) {
      if (fresh() == Next::end_quiet) {
        release();
        return;
      }
    }
    // Refers to the present options block. The batch branch calls fresh(), which replaces that
    // block, so code after it must go through k_->options.
    COMPILE_OPTIONS& o = *k_->options;
    if (in_memory()) {
      store_text_source(k_, p_, p_->compile_line);
      if (!setup_spaces(k_, true)) {
        release();
        return;
      }
      if (compile_lines(k_, p_)) pass2(k_, p_, p_->database);
      k_->quit = 0;
      release();
      return;
    }
    std::string name;
    if (!k_->batch) {
      keyin::inp_flush();
      o.mode = k_->mode;
      if (o.mode == kModeSetUp) std::strcpy(p_->arg_text, "1");
      for (char& c : p_->arg_text)
        if (uint8_t(c) == 0xFE) c = char(0xFF);
      name = trim(std::string(p_->arg_text, strnlen(p_->arg_text, 63)));
      // The argument is used up, so a later round prompts instead of compiling the same name
      // again.
      p_->arg_text[0] = 0;
      if (o.mode < kModeSetUp) open_pane();
      if (!name.empty()) one_file_ = true;
      else if (o.mode != kModeSetUp) ask(name);
      if (o.mode == kModeSetUp) {
        // Set-up only prepares the spaces and leaves without release(), which would free them. The
        // mode moves on to kModeReady only if that succeeded.
        if (setup_spaces(k_, false)) k_->mode = kModeReady;
        free_space(k_->line_buffer);
        zan::clear_bits(p_->flags[7], F7_COMPILING);
        return;
      }
      name = trim(name);
      if (!name.empty() && name[0] == '@') {
        const std::string list = trim(name.substr(1));
        list_ = textfiles::seq_open(list.c_str());
        if (list_ <= 0) {
          next = Next::prompt;
          continue;
        }
        k_->batch = 1;
        k_->log_file = textfiles::seq_create("COMPIL.LOG");
        // The next round skips fresh() and reads the first name of the list.
        next = Next::batch_line;
        continue;
      }
    } else {
      // Step 9: the next name of the list.
      char line[65] = {};
      bool got = false;
      while (textfiles::seq_read_line(list_, line, 64) >= 0) {
        std::string t = trim(line);
        // Blank lines and those starting with "!" or "REM " hold no name.
        if (t.empty() || t[0] == '!' || t.rfind("REM ", 0) == 0) continue;
        name = t;
        got = true;
        break;
      }
      if (!got) {
        textfiles::seq_close(list_);
        // Both messages come before batch is cleared, because say() writes to the log only while
        // it is set.
        say(k_, "Batch compile process is done.");
        say(k_, "Compile log file is 'COMPIL.LOG'.");
        k_->batch = 0;
        textfiles::seq_close(k_->log_file);
        k_->log_file = 0;
        list_ = -1;
        next = Next::prompt;
        if (one_file_) {
          end_all();
          release();
          return;
        }
        continue;
      }
      fresh();
      // fresh() has just reset the options, so the mode is copied in again for each file.
      k_->options->mode = k_->mode;
    }
    next = one_name(name);
    if (next == Next::end || next == Next::end_quiet) {
      // end_quiet, the way out when memory ran short, skips the closing steps of end_all().
      if (next == Next::end) end_all();
      release();
      return;
    }
  }
}

win::DWORD compile_main(void* arg) {
  PWS* p = static_cast<PWS*>(arg);
  KTX_COMPILER* k = compiler_of(p);
  GBL* g = gbl();
  if (const TestHooks& h = test_hooks(); h.thread_began) h.thread_began(h.ctx, win::GetCurrentThreadId());
  // Makes p this thread's context, which current_pws() and current() rely on during the compile.
  screen::scrn_select_pws(p);
  if (p->database == 0) p->database = 1;
  {
    zan::ThreadTraceSlot trace(g);
    // Stands outside the guarded call, so that end_all() can still be used after a fault.
    CompileThread t(p, k);
    const bool ok = zan::guarded([&] {
      zan::Trace tr(zan::TraceId::THREAD_COMPIL);
      t.go();
    });
    if (!ok) {
      // A fault: the thread ends, and nobody waits for it for ever.
      set_busy(k, 0);
      t.end_all();
      zan::clear_bits(p->flags[7], F7_COMPILING);
    }
  }
  // Last: whoever waits for the end finds the thread's trace slot given back.
  zan::store_word(k->running, 0);
  return 0;
}

// Starts the compile thread and waits until it has taken over.
void start(PWS* p, KTX_COMPILER* k) {
  // Set before the thread exists; set later, it could overwrite the 0 by which go() reports that
  // it has taken over.
  set_busy(k, 1);
  if (p->input_thread == win::GetCurrentThreadId()) p->input_wait = 0;
  // Set here as well as in go(), so that compil_from_rg() cannot find 0 before the thread has
  // begun and take the compile for finished.
  zan::store_word(k->running, 1);
  win::DWORD id = 0;
  win::HANDLE thread = win::CreateThread(nullptr, 0, compile_main, p, 0, &id);
  if (!thread) {
    set_busy(k, 0);
    zan::store_word(k->running, 0);
    return;
  }
  while (is_busy(k) && win::WaitForSingleObject(thread, 0) != win::WAIT_OBJECT_0) nucleus::pause_ms(1);
  // Closing the handle does not stop the thread, which may still be compiling.
  win::CloseHandle(thread);
}

}  // namespace

void compil() {
  PWS* p = current_pws();
  KTX_COMPILER* k = compiler_of(p);
  if (!k) return;
  start(p, k);
}

void compil_from_rg(uint16_t mode) {
  PWS* p = current_pws();
  KTX_COMPILER* k = compiler_of(p);
  if (!k) return;
  k->mode = mode;
  // Mode 0 is only stored; no thread is started.
  if (mode == 0) return;
  start(p, k);
  while (zan::load_word(k->running)) nucleus::pause_ms(5);
  // Mode 1 holds for a single call. A mode that set-up moved to kModeReady stays for later
  // compiles, until close_compil() or another call changes it.
  if (k->mode == 1) k->mode = 0;
}

}  // namespace basic
