// The service threads that start on request: the exchange thread that keeps
// the connection to the Sablo data-exchange service, the printer-setup
// thread and the two pipe-server threads; and the frame's serving of the
// start requests other threads leave in GBL.sys_flags.
#include <atomic>
#include <new>
#include <string>
#include <win/kernel.h>
#include <win/sync.h>
#include <nucleus/guard.h>
#include <nucleus/late.h>
#include <nucleus/trace.h>
#include <zan/messages.h>
#include <zan/thread_trace.h>
#include "screen_exports.h"
#include "state.h"
#include "storehub_exports.h"
#include <zantor/shell.h>

namespace zantor {
namespace {
constexpr win::DWORD kKeepAliveMs = 300000;
constexpr win::DWORD kRetryMs = 30000;
constexpr int16_t kGivenUp = 0, kConnected = 1;

std::atomic<int16_t> exchange_started{0}, pipe_server1_started{0}, pipe_server2_started{0};

std::string pointer_text(const void* p) { return std::to_string(reinterpret_cast<uintptr_t>(p)); }

// The outside pipe library and pipe host, and the printer library's setup.
void pipe_connect(const char* text) {
  static late::Import<void(const char*)> imp("pipe", 200, "pipe_connect");
  if (auto* f = imp.target()) return f(text);
  imp.record({text});
}

void pipe_keepalive() {
  static late::Import<void()> imp("pipe", 202, "pipe_keepalive");
  if (auto* f = imp.target()) return f();
  imp.record({});
}

void psrv_run(void* param) {
  static late::Import<void(void*)> imp("pipehost", 200, "psrv_run");
  if (auto* f = imp.target()) return f(param);
  imp.record({pointer_text(param)});
}

void psrv_run_alt(void* param) {
  static late::Import<void(void*)> imp("pipehost", 201, "psrv_run_alt");
  if (auto* f = imp.target()) return f(param);
  imp.record({pointer_text(param)});
}

void ptr_setup(uint32_t mode) {
  static late::Import<void(uint32_t)> imp("printers", 3, "ptr_setup");
  if (auto* f = imp.target()) return f(mode);
  imp.record({std::to_string(mode)});
}


// Connects until the pipe library gives up or the stop bit is set: while
// connected a keep-alive every 300,000 ms, after a failure a new try after
// 30,000 ms.
void keep_exchange(GBL* g, zan::Trace& trace) {
  std::atomic_ref<int16_t> state(g->pipe_state);
  state.store(-1);
  while (!test_bits(g->sys_flags, SYS_EXCHANGE_STOP)) {
    trace.at(2);
    pipe_connect("");
    const int16_t now = state.load();
    if (now == kGivenUp) return;
    if (now == kConnected) {
      while (state.load() == kConnected) {
        trace.at(3);
        win::Sleep(kKeepAliveMs);
        trace.at(4);
        pipe_keepalive();
      }
      if (test_bits(g->sys_flags, SYS_EXCHANGE_STOP)) return;
      trace.at(5);
      pipe_disconnect();
      continue;
    }
    trace.at(6);
    win::Sleep(kRetryMs);
  }
}

win::DWORD exchange_thread(void*) {
  if (exchange_started.exchange(1)) return 0;
  GBL* g = gbl();
  zan::guarded([&] {
    zan::ThreadTraceSlot slot(g);
    zan::Trace trace(zan::TraceId::THREAD_CONNECT_FROM_WEB);
    keep_exchange(g, trace);
  });
  return 0;
}

// The printer-setup thread's trace record comes from GBL.heap and goes back
// there.
TRACE_REC* heap_record(GBL* g) {
  void* block = win::HeapAlloc(g->heap, win::HEAP_ZERO_MEMORY, sizeof(TRACE_REC));
  return block ? new (block) TRACE_REC{} : nullptr;
}

void free_heap_record(GBL* g, TRACE_REC* rec) {
  if (!win::HeapFree(g->heap, 0, rec)) late::message(zan::MSG_IMPORTANT, "HeapFree memory error.");
}

// The setup works on the frame's PWS, the thread's parameter: it becomes the
// thread's current PWS.
win::DWORD printer_setup_thread(void* param) {
  GBL* g = gbl();
  zan::guarded([&] {
    zan::ThreadTraceSlot slot(g, heap_record(g), free_heap_record);
    zan::Trace trace(zan::TraceId::PTR_SETUP);
    screen::scrn_select_pws(static_cast<PWS*>(param));
    ptr_setup(1);
  });
  return 0;
}

win::DWORD pipe_server1_thread(void* param) {
  if (pipe_server1_started.exchange(1)) return 0;
  zan::guarded([&] { psrv_run(param); });
  return 0;
}

win::DWORD pipe_server2_thread(void* param) {
  if (pipe_server2_started.exchange(1)) return 0;
  zan::guarded([&] { psrv_run_alt(param); });
  return 0;
}
}  // namespace

void pipe_disconnect() {
  static late::Import<void()> imp("pipe", 203, "pipe_disconnect");
  if (auto* f = imp.target()) return f();
  imp.record({});
}

void reset_service_threads() {
  exchange_started.store(0);
  pipe_server1_started.store(0);
  pipe_server2_started.store(0);
}

void start_exchange(PWS* p) {
  if (p) storehub::storehub_select(p->database);
  start_thread(exchange_thread, nullptr);
}

void start_printer_setup(PWS* p) { start_thread(printer_setup_thread, p); }

void start_pipe_server(int which) { start_thread(which == 1 ? pipe_server1_thread : pipe_server2_thread, nullptr); }

bool serve_thread_request(PWS* p) {
  GBL* g = gbl();
  for (const uint32_t bit : {SYS_START_PIPE_SERVER1, SYS_START_PIPE_SERVER2, SYS_START_EXCHANGE}) {
    if (!(clear_bits(g->sys_flags, bit) & bit)) continue;
    if (bit == SYS_START_PIPE_SERVER1)
      start_pipe_server(1);
    else if (bit == SYS_START_PIPE_SERVER2)
      start_pipe_server(2);
    else
      start_exchange(p);
    return true;
  }
  return false;
}

}  // namespace zantor
