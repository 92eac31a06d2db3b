// exception_trap: the crash handler that every guard hands its fault to, in
// normal context after the guarded routine was abandoned (or, for a stack
// overflow, on the alternate stack before the process ends). It names the
// library whose code faulted from GBL.modules (the nearest load base at or
// below the faulting instruction), shows and logs the crash report, and asks
// what the user was doing; a stack overflow's report is only logged, since
// the process ends without waiting for anyone. It always answers 1: abandon
// the routine.
#include <cstdio>
#include <cstring>
#include <string>
#include <win/fault.h>
#include <win/files.h>
#include <zan/keys.h>
#include <zan/messages.h>
#include <nucleus/guard.h>
#include "keyin_exports.h"
#include <error/error.h>
#include "error_exports.h"
#include "error_internal.h"

namespace error {

std::atomic<uint32_t> box_in_progress{0};

namespace {

constexpr size_t kReportMax = 299;
constexpr size_t kAnswerMax = 299;
constexpr uint16_t kAnswerChars = 73;

const char* exception_name(uint32_t code) {
  static constexpr struct {
    uint32_t code;
    const char* name;
  } kNames[] = {
      {0x80000001, "GUARD PAGE"},
      {0x80000002, "DATATYPE MISALIGNMENT"},
      {0x80000003, "BREAKPOINT"},
      {0x80000004, "SINGLE STEP"},
      {0xC0000005, "ACCESS VIOLATION"},
      {0xC0000006, "IN PAGE ERROR"},
      {0xC0000008, "INVALID HANDLE"},
      {0xC000001D, "ILLEGAL INSTRUCTION"},
      {0xC0000025, "NONCONTINUABLE EXCEPTION"},
      {0xC0000026, "INVALID DISPOSITION"},
      {0xC000008C, "ARRAY BOUNDS EXCEEDED"},
      {0xC000008D, "FLOAT DENORMAL OPERAND"},
      {0xC000008E, "FLOAT DIVIDE BY ZERO"},
      {0xC000008F, "FLOAT INEXACT RESULT"},
      {0xC0000090, "FLOAT INVALID OPERATION"},
      {0xC0000091, "FLOAT OVERFLOW"},
      {0xC0000092, "FLOAT STACK CHECK"},
      {0xC0000093, "FLOAT UNDERFLOW"},
      {0xC0000094, "INTEGER DIVIDE BY ZERO"},
      {0xC0000095, "INTEGER OVERFLOW"},
      {0xC0000096, "PRIVILEGED INSTRUCTION"},
      {0xC00000FD, "STACK OVERFLOW"},
  };
  for (const auto& n : kNames)
    if (n.code == code) return n.name;
  return "UNKNOWN ERROR";
}

// The library whose code holds `address`: its name and the offset from its
// base (the address itself, and an empty name, when no base lies below it).
void faulting_library(const GBL* g, uintptr_t address, std::string* name, uintptr_t* offset) {
  int best = -1;
  uintptr_t base = 0;
  for (int i = 0; i < zan::kModuleSlots; ++i) {
    const uintptr_t b = reinterpret_cast<uintptr_t>(g->modules[i]);
    if (b && b <= address && b >= base) {
      base = b;
      best = i;
    }
  }
  if (best < 0) {
    name->clear();
    *offset = address;
    return;
  }
  const char* n = zan::module_name(best);
  *name = n ? n : "UNKNOWN";
  *offset = address - base;
}

// The description question, modal on the screen; the answer (at most 299
// characters) in `answer`. The screen's state it changes comes back as it was.
void ask_description(PWS* p, char* answer) {
  MESSAGE_BLOCK* b = message_block(p);
  set_bits(p->flags[8], F8_CRASH_DESCRIPTION);
  ++p->modal_depth;
  const uint8_t layout_busy = p->layout_busy;
  p->layout_busy = 0;
  const uint32_t flags0 = clear_bits(p->flags[0], F0_QUIET_UPDATE);
  const uint32_t flags2 = clear_bits(p->flags[2], F2_ALT_F4 | F2_BUSY);
  const uint16_t event = p->event;
  if (b) b->answer_width = kAnswerChars * 5;
  std::memset(answer, 0, kAnswerMax + 1);
  errmsg(0x2080800,
         "Please give the name of the screen or report you were in and\r"
         "describe what you were doing when this error occured:\r ~",
         0, 0, answer, "");
  if (p->event == zan::kEventQuit && !test_bits(p->flags[12], F12_KEEP_EVENT)) p->event = event;
  keyin::inp_flush();
  store_word(p->flags[0], flags0);
  store_word(p->flags[2], flags2);
  p->layout_busy = layout_busy;
  --p->modal_depth;
  if (b) b->answer_width = 0;
  clear_bits(p->flags[8], F8_CRASH_DESCRIPTION);
}

}  // namespace

int32_t exception_trap(uint32_t code, void* information) {
  GBL* g = gbl;
  if (!g) return 1;
  if (g->session_log) win::FlushFileBuffers(g->session_log);
  if (load_word(g->sys_flags2) & SYS2_SEVERE_ENDED) {
    set_bits(g->sys_flags2, SYS2_FAULT_AFTER);
    return 1;
  }
  if (g->exit_state != 0) return 1;
  if (std::atomic_ref<int16_t>(g->trace_dumping).exchange(0) != 0) return 1;
  // A stack overflow ends the process as soon as this returns (it runs on
  // the alternate signal stack): its report is logged, and nothing waits for
  // a key.
  const bool overflow = code == win::EXCEPTION_STACK_OVERFLOW;
  if (g->loop_break && !overflow) {
    message(zan::MSG_TRACE, "Press Enter to break from loop.");
    return 1;
  }

  uintptr_t address = 0;
  if (auto* info = static_cast<win::EXCEPTION_POINTERS*>(information); info && info->ExceptionRecord)
    address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
  std::string name;
  uintptr_t offset = 0;
  faulting_library(g, address, &name, &offset);
  char hex[24];
  std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(offset));

  std::string report = "!!! Varno encountered an error !!!\rPlease write down the following\r"
                       "information and notify Brenlowe.\rProgram Name: " +
                       name + ".DLL\rMemory Offset: " + hex + "\rError Type: " + exception_name(code) +
                       "\r\rExit Varno as soon as possible.\r";
  if (report.size() > kReportMax) report.resize(kReportMax);
  set_bits(g->sys_flags, SYS_LOGGED_SERIOUS);
  if (overflow) {
    log_only(zan::MSG_IMPORTANT | zan::MSG_TRACE, report.c_str());
    return 1;
  }
  // A report dropped because another message is up (a crash on a second
  // thread while a box shows) is abandoned whole: no question either.
  if (message(zan::MSG_IMPORTANT | zan::MSG_TRACE, report.c_str()) != -1) return 1;

  set_bits(g->sys_flags, SYS_TRACE_RUNNING);
  char answer[kAnswerMax + 1] = {};
  PWS* p = current_pws();
  if (p && box_in_progress.load() == 0) ask_description(p, answer);
  clear_bits(g->sys_flags, SYS_TRACE_RUNNING);
  if (answer[0]) {
    std::string text = "Description of error above:\r" + std::string(answer);
    if (text.size() > kAnswerMax) text.resize(kAnswerMax);
    message(zan::MSG_INFO | zan::MSG_NOTRACE, text.c_str());
  }
  return 1;
}

void trap(const win::Fault& fault) { exception_trap(fault.code(), fault.pointers()); }

}  // namespace error
