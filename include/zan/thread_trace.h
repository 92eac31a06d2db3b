// The trace record of a thread the system starts (a KTX worker, the compile
// thread): made on the C heap, put into the first free slot of GBL.threads
// (none free: only the thread-local slot holds it) and into the trace
// thread-local slot, and removed and freed when the thread ends.
#pragma once
#include <atomic>
#include <win/kernel.h>
#include <zan/records.h>

namespace zan {

class ThreadTraceSlot {
 public:
  explicit ThreadTraceSlot(GBL* g) : ThreadTraceSlot(g, new TRACE_REC{}, nullptr) {}
  // A record the caller made (null: none), given back through `release`
  // instead of being deleted.
  using Release = void (*)(GBL* g, TRACE_REC* rec);
  ThreadTraceSlot(GBL* g, TRACE_REC* rec, Release release) : g_(g), rec_(rec), release_(release) {
    if (!rec_) return;
    rec_->stack = rec_->entries;
    rec_->step = 1;
    for (int i = 0; i < kThreadSlots && slot_ < 0; ++i) {
      TRACE_REC* expected = nullptr;
      if (std::atomic_ref<TRACE_REC*>(g_->threads[i]).compare_exchange_strong(expected, rec_)) slot_ = i;
    }
    if (g_->tls_trace && !win::TlsSetValue(g_->tls_trace, rec_)) g_->tls_trace = 0;
  }
  ~ThreadTraceSlot() {
    if (!rec_) return;
    if (g_->tls_trace) win::TlsSetValue(g_->tls_trace, nullptr);
    if (slot_ >= 0) {
      TRACE_REC* expected = rec_;
      std::atomic_ref<TRACE_REC*>(g_->threads[slot_]).compare_exchange_strong(expected, nullptr);
    }
    if (release_)
      release_(g_, rec_);
    else
      delete rec_;
  }
  ThreadTraceSlot(const ThreadTraceSlot&) = delete;
  ThreadTraceSlot& operator=(const ThreadTraceSlot&) = delete;

 private:
  GBL* g_;
  TRACE_REC* rec_ = nullptr;
  Release release_ = nullptr;
  int slot_ = -1;
};

}  // namespace zan
