// message: the one road by which the system reports an internal fault or an
// important event. It shows a system message box and logs a record to the
// shared error log, each as the flags say; the short message window, the
// demonstration message and the silence switch live here too.
//
// One message at a time in the whole process: the nesting count is taken on
// entry and given back on every exit (a scope object, so a fault that
// abandons a message cannot leave every later one silenced); a message that
// finds it taken is dropped.
#include <atomic>
#include <cstring>
#include <string>
#include <win/dialogs.h>
#include <win/kernel.h>
#include <win/window.h>
#include <zan/keys.h>
#include <zan/messages.h>
#include <nucleus/late.h>
#include <nucleus/nucleus.h>
#include "keyin_exports.h"
#include "screen_exports.h"
#include "zanini_exports.h"
#include <error/error.h>
#include "error_exports.h"
#include "error_internal.h"

namespace error {
namespace {

constexpr size_t kTextMax = 4001;
constexpr size_t kDumpRoom = 8192;  // a whole trace stack dumped behind the text
constexpr uint32_t kLogged = zan::MSG_SEVERE | zan::MSG_INFO | zan::MSG_IMPORTANT | zan::MSG_TRACE;
constexpr uint32_t kPassSilence = zan::MSG_SEVERE | zan::MSG_INFO | zan::MSG_SHOW;

std::atomic<uint16_t> nesting{0};

// Takes the nesting count for a scope; `first()` says whether this message
// was the only one in progress.
class Nesting {
 public:
  Nesting() : before_(nesting.fetch_add(1)) {}
  ~Nesting() { nesting.fetch_sub(1); }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  bool first() const { return before_ == 0; }
  uint16_t before() const { return before_; }

 private:
  uint16_t before_;
};

// The PWS bits a message changes, put back on every exit: F7_HELD_BY_MESSAGE
// held clear, F10_MESSAGE_ACTIVE set.
class InProgress {
 public:
  explicit InProgress(PWS* p) : p_(p) {
    if (!p_) return;
    held_ = (clear_bits(p_->flags[7], F7_HELD_BY_MESSAGE) & F7_HELD_BY_MESSAGE) != 0;
    set_bits(p_->flags[10], F10_MESSAGE_ACTIVE);
  }
  ~InProgress() {
    if (!p_) return;
    if (held_) set_bits(p_->flags[7], F7_HELD_BY_MESSAGE);
    clear_bits(p_->flags[10], F10_MESSAGE_ACTIVE);
  }
  InProgress(const InProgress&) = delete;
  InProgress& operator=(const InProgress&) = delete;

 private:
  PWS* p_;
  bool held_ = false;
};

bool silenced(PWS* p, uint32_t flags) {
  if (!p) return false;
  if (test_bits(p->flags[0], F0_QUIET_UPDATE) && !(flags & kPassSilence)) return true;
  return test_bits(p->flags[4], F4_NO_MESSAGES) || test_bits(p->flags[10], F10_NO_MESSAGES) ||
         test_bits(p->flags[8], F8_NO_MESSAGES);
}

bool silent_screen(PWS* p) { return p && test_bits(p->flags[10], F10_SILENT); }

void delay(PWS* p, const GBL* g) {
  if (p && p->event == zan::kEventEnter && p->command == zan::kF1) return;
  if (silent_screen(p)) return;
  const uint32_t d = g ? (g->options & OPT_MESSAGE_DELAY) : 0;
  win::Sleep((d ? d - 1 : 2) * 1000);
}

uint32_t box_type(uint32_t flags) {
  if (flags & (zan::MSG_SEVERE | zan::MSG_STOP)) return 0x1010;
  if (flags & zan::MSG_IMPORTANT) return 0x1030;
  if (flags & zan::MSG_PLAIN) return 0x1020;
  if (flags & zan::MSG_NOTE_ICON) return 0x1040;
  return 0x1020;
}

std::string window_title(win::HWND h, size_t max) {
  if (!h) return {};
  char title[64] = {};
  win::GetWindowTextA(h, title, int(max + 1));
  return title;
}

std::string caption(PWS* p, const GBL* g) {
  if (!p || (g && (load_word(g->sys_flags) & SYS_IN_WINDOW_PROC))) return {};
  return window_title(p->hwnd, 39);
}

// Appends the calling thread's trace dump to `text`.
void append_trace(std::string& text) {
  std::string buffer(text.size() + kDumpRoom, '\0');
  std::memcpy(buffer.data(), text.data(), text.size());
  guarded_trace(buffer.data());
  text.assign(buffer.c_str());
}

// While the owner thread waits for input on its screen, a message takes the
// wait away; afterwards the display requests it caused are carried out.
void wait_for_display(PWS* p) {
  while (screen::scrn_pending(p) > 1) win::Sleep(1);
}

}  // namespace

std::string with_escapes(const char* text, size_t max) {
  std::string out;
  if (!text) return out;
  const size_t n = strnlen(text, max);
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '\\' && i + 1 < n && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += '\r';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

int16_t message(uint32_t flags, const char* text) {
  Nesting nest;
  if (!nest.first()) return static_cast<int16_t>(nest.before());
  GBL* g = gbl;
  PWS* p = current_pws();
  InProgress in_progress(p);

  if (!silenced(p, flags)) {
    bool took_wait = false;
    if (p && p->input_wait && p->input_thread == win::GetCurrentThreadId()) {
      p->input_wait = 0;
      took_wait = true;
    }
    if (flags & zan::MSG_DELAY) delay(p, g);

    std::string shown = with_escapes(text, kTextMax);
    if (flags & zan::MSG_SEVERE) shown += "\rCan't continue.\rPress [Enter] to exit now.";
    if (flags & zan::MSG_TRACE) append_trace(shown);
    const uint32_t type = box_type(flags);
    const std::string title = caption(p, g);

    if ((flags & kLogged) && !(flags & zan::MSG_NOLOG)) {
      std::string logged = shown;
      if (!(flags & (zan::MSG_TRACE | zan::MSG_NOTRACE))) append_trace(logged);
      const uint32_t sys = g ? load_word(g->sys_flags) : 0;
      if ((sys & (SYS_TRACE_RUNNING | SYS_DUMPED_FINISHED)) != (SYS_TRACE_RUNNING | SYS_DUMPED_FINISHED))
        write_log(flags, logged);
      if (!(flags & zan::MSG_TRACE)) shown = with_escapes(text, kTextMax);
    }

    if (!((flags & zan::MSG_INFO) && !(flags & zan::MSG_SHOW))) {
      nucleus::bpt(10);
      if (!(p && (p->web_flags & PWS_WEB_CONTEXT)) && !silent_screen(p))
        win::MessageBoxA(nullptr, shown.c_str(), title.c_str(), type);
      nucleus::bpt(10);
      if (g && g->run_worker) g->box_shown = 1;
    }

    if ((flags & zan::MSG_SEVERE) && !silent_screen(p)) {
      zanini::ses_exit();
      nucleus::pause_ms(100);
      if (p) set_bits(p->flags[6], F6_ENDED_SEVERE);
    }
    if (p) {
      p->click_state = 0;
      if (took_wait) wait_for_display(p);
    }
  }
  return -1;
}

void log_only(uint32_t flags, const char* text) {
  if (silenced(current_pws(), flags)) return;
  std::string logged = with_escapes(text, kTextMax);
  if (flags & zan::MSG_TRACE) append_trace(logged);
  write_log(flags, logged);
}

void noerrormsg_on() {
  if (PWS* p = current_pws()) set_bits(p->flags[0], F0_QUIET_UPDATE);
}

void noerrormsg_off() {
  if (PWS* p = current_pws()) clear_bits(p->flags[0], F0_QUIET_UPDATE);
}

void msg_window(char* text, int16_t row, int16_t column, uint16_t seconds) {
  if (!text) return;
  for (char* c = text; c[0] && c[1]; ++c) {
    if (c[0] == '\\' && c[1] == 'r') {
      c[0] = ' ';
      c[1] = '\r';
      ++c;
    }
  }
  char none[1] = "";
  errmsg(0x100C00, text, uint16_t(row), uint16_t(column), none, "");
  if (seconds) {
    nucleus::pause(uint16_t(seconds * 100));
    keyin::inp_flush();
  }
}

int32_t demo_message(uint32_t flags, const char* text, int16_t row, int16_t column) {
  static constexpr int kDemoColors[10] = {6, 4, 1, 0, 14, 4, 1, 1, 0, 4};
  PWS* p = current_pws();
  MESSAGE_BLOCK* b = message_block(p);
  GBL* g = gbl;
  if (!b || !g) return 0;
  for (int i = 0; i < 10; ++i) b->demo_colors[i] = g->colors[kDemoColors[i]];
  const uint16_t height = g->msg_line_height;
  g->msg_line_height = 20;
  b->demo = 1;
  char none[1] = "";
  errmsg(flags, text, uint16_t(row), uint16_t(column), none, "");
  b->demo = 0;
  g->msg_line_height = height;
  return b->box_width;
}

}  // namespace error
